// The image's rules: its header, the flash sizes, the fill byte.
#include "flash/image_rules.h"

#include <cstring>

namespace proto {

namespace {

uint32_t Le32(const uint8_t* in) {
  // Lowest byte first: the bytes 01 02 03 04 read as 0x04030201.
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

}  // namespace

uint32_t FlashSizeLimit(int sizeCode) {
  switch (sizeCode) {
    case 1: return 0x3FF000;
    case 2: return 0x7FF000;
    case 3: return 0xFFF000;
    default: return 0;
  }
}

bool ImageFits(int sizeCode, uint32_t length) {
  const uint32_t limit = FlashSizeLimit(sizeCode);
  // An unknown code gives limit 0, so nothing fits it, not even an empty image.
  return limit != 0 && length <= limit;
}

uint32_t LargestImage() {
  // The last entry of kSizeCodes is code 3, so this is 0xFFF000.
  return FlashSizeLimit(kSizeCodes[sizeof kSizeCodes / sizeof kSizeCodes[0] - 1]);
}

ImageLength JudgeImageLength(uint64_t length) {
  if (length == 0) return ImageLength::kEmpty;
  // The 64-bit length lets a file past 4 GiB be compared whole rather than cut to 32 bits.
  return length > LargestImage() ? ImageLength::kTooLarge : ImageLength::kOk;
}

bool DatabaseVersion(const uint8_t* bytes, size_t length, uint32_t* version) {
  // Twelve bytes are needed: offset 8 plus the field's four.
  if (length < kDatabaseVersionOffset + 4) return false;
  *version = Le32(bytes + kDatabaseVersionOffset);
  return true;
}

uint32_t DatabaseVersionOfHeader(uint8_t* header, size_t got) {
  // header must hold kImageHeaderLength bytes; once padded, all four bytes of the field are there
  // to read.
  FillBlock(header, got, kImageHeaderLength);
  return Le32(header + kDatabaseVersionOffset);
}

void FillBlock(uint8_t* block, size_t got, size_t size) {
  if (got < size) std::memset(block + got, kPadByte, size - got);
}

}  // namespace proto
