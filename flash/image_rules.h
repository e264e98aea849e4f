// The image's rules, in one place for every front end (the window, zarnflash, the page,
// devsim): where an image keeps its database version, which lengths a flash of each size code
// takes and which no device takes at all, and how a block read short is filled.
#pragma once
#include <cstddef>
#include <cstdint>

namespace proto {

// An image starts with a 16-byte header; its database version stands at bytes 8 to 11,
// little-endian.
constexpr int kImageHeaderLength = 16;
constexpr int kDatabaseVersionOffset = 8;
// The byte that fills a block short of its size: the last packet of an image, and a header
// read from a file too short for it.
constexpr uint8_t kPadByte = 0x1A;

// The flash size codes a device may report, the smallest flash first.
constexpr int kSizeCodes[] = {1, 2, 3};

// Largest image a flash size code allows (1: 4 MiB, 2: 8 MiB, 3: 16 MiB, each less 4096 bytes
// that the device keeps for itself); 0 for an unknown code.
uint32_t FlashSizeLimit(int sizeCode);
// True when an image of `length` bytes fits the flash of `sizeCode`.
bool ImageFits(int sizeCode, uint32_t length);
// The largest image any device takes: the largest flash's (the last size code's).
uint32_t LargestImage();

// Whether any device could be given an image of `length` bytes, before a device has said
// which flash it has: an empty image has nothing to write, a larger one than LargestImage()
// fits no flash.
enum class ImageLength { kOk, kEmpty, kTooLarge };
ImageLength JudgeImageLength(uint64_t length);

// The database version of an image whose first `length` bytes are `bytes`: true with it in
// *version when they reach past byte 11.
bool DatabaseVersion(const uint8_t* bytes, size_t length, uint32_t* version);
// The database version as the window reads it from the file: the header's bytes the file
// lacks read as kPadByte, so only an empty file has none. `got` bytes of `header` were read.
uint32_t DatabaseVersionOfHeader(uint8_t* header, size_t got);

// Fills bytes `got` to `size` of `block` with kPadByte.
void FillBlock(uint8_t* block, size_t got, size_t size);

}  // namespace proto
