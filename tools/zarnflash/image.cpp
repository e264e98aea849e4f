// The image zarnflash sends: built in or read once from a file, its header and its SHA-256.
#include "tools/zarnflash/image.h"

#include "tools/zarnflash/host.h"
#include "tools/zarnflash/sha256.h"

// The built-in image, linked in by embedded_image.S.
extern "C" const uint8_t zarn_embedded_image[];
extern "C" const uint8_t zarn_embedded_image_end[];


const uint32_t kLargestImage = proto::FlashSizeLimit(3);

bool Image::DatabaseVersion(int32_t* version) const {
  if (bytes.size() < 12) return false;
  *version = static_cast<int32_t>(proto::GetLe32(bytes.data() + 8));
  return true;
}

uint32_t Image::Blocks() const {
  return proto::PlanTransfer(Length(), proto::kUpdatePacket.blockSize).blocks;
}

bool Image::FitsSizeCode(int code) const { return proto::ImageFits(code, Length()); }

std::string Image::Sha256() const { return Sha256Hex(bytes.data(), bytes.size()); }

void LoadBuiltInImage(Image* image) {
  image->source = "built-in";
  image->bytes.assign(zarn_embedded_image, zarn_embedded_image_end);
}

ImageRead ReadImageFile(const std::string& path, Image* image, std::string* error,
                        const std::atomic<bool>* interrupted) {
  std::vector<uint8_t> bytes;
  switch (ReadWholeFile(path, kLargestImage, interrupted, &bytes, error)) {
    case FileRead::kRead: break;
    case FileRead::kFailed: return ImageRead::kUnreadable;
    case FileRead::kTooLarge: return ImageRead::kTooLarge;
    case FileRead::kInterrupted: return ImageRead::kInterrupted;
  }
  image->source = path;
  image->bytes.swap(bytes);
  return ImageRead::kRead;
}

int LoadImageFile(const std::string& path, Image* image, std::string* error) {
  return ReadImageFile(path, image, error, nullptr) == ImageRead::kRead ? 1 : 0;
}
