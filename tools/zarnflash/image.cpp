// The image zarnflash sends: built in or read once from a file, its header and its SHA-256.
#include "tools/zarnflash/image.h"

#include <cstdio>

#include "tools/zarnflash/host.h"
#include "tools/zarnflash/sha256.h"

// The built-in image, linked in by embedded_image.S.
extern "C" const uint8_t zarn_embedded_image[];
extern "C" const uint8_t zarn_embedded_image_end[];


// Set at program start from the protocol's largest flash; ReadImageFile uses it as the read limit.
const uint32_t kLargestImage = proto::LargestImage();

namespace {

const char kBuiltInSource[] = "built-in";

}  // namespace

DatabaseHeader ReadDatabaseHeader(const Image& image) {
  DatabaseHeader h;
  // If DatabaseVersion fails, the all-default header comes back: present and recognised false,
  // bytes and value zero.
  if (!proto::DatabaseVersion(image.bytes.data(), image.bytes.size(), &h.value)) return h;
  h.present = true;
  for (int i = 0; i < 4; ++i) h.bytes[i] = image.bytes[proto::kDatabaseVersionOffset + i];
  // Splits the decimal value as YYYYMMDD: 20180911 gives year 2018, month 9, day 11; 20181311
  // gives month 13 and is not recognised.
  const uint32_t year = h.value / 10000, month = h.value / 100 % 100, day = h.value % 100;
  h.recognised = year >= 1990 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 &&
                 day <= 31;
  return h;
}

std::string HeaderBytesText(const DatabaseHeader& header) {
  // Eleven characters and the terminator fit in 16.
  char text[16];
  std::snprintf(text, sizeof text, "%02x %02x %02x %02x", header.bytes[0], header.bytes[1],
                header.bytes[2], header.bytes[3]);
  return text;
}

ExitCode ImageRefusal(const Image& image, i18n::Text* refusal) {
  // A file larger than any flash is refused while it is read (ReadImageFile).
  if (proto::JudgeImageLength(image.bytes.size()) != proto::ImageLength::kEmpty) return kExitOk;
  if (refusal)
    *refusal = i18n::Text(N_("{image} is empty: there is nothing to write. Give an image file "
                             "with --image.")).With("image", image.Name());
  return kExitSizeError;
}

uint32_t Image::Blocks() const {
  return proto::PlanTransfer(Length(), proto::kUpdatePacket.blockSize).blocks;
}

bool Image::FitsSizeCode(int code) const {
  // An empty image fits no code, whatever ImageFits would say of length 0.
  return ImageRefusal(*this, nullptr) == kExitOk && proto::ImageFits(code, Length());
}

i18n::Text Image::Name() const {
  // A path is shown verbatim, never translated.
  return builtIn ? i18n::Text(N_("built-in")) : i18n::Text::Verbatim(source);
}

std::string ImageTrust::Signer() const {
  if (keyFingerprint.empty()) return "";
  // With fingerprint "SHA256:abc" and comment "lab" this gives "SHA256:abc (lab)"; with no
  // comment, just the fingerprint.
  return keyComment.empty() ? keyFingerprint : keyFingerprint + " (" + keyComment + ")";
}

std::string Image::Sha256() const { return Sha256Hex(bytes.data(), bytes.size()); }

void LoadBuiltInImage(Image* image) {
  image->source = kBuiltInSource;
  image->builtIn = true;
  // The length is the distance between the two linked symbols; trust is left as it was.
  image->bytes.assign(zarn_embedded_image, zarn_embedded_image_end);
}

ImageRead ReadImageFile(const std::string& path, Image* image, i18n::Text* error,
                        const std::atomic<bool>* interrupted) {
  // Read into a local vector so that on any failure *image keeps its source and bytes untouched.
  std::vector<uint8_t> bytes;
  switch (ReadWholeFile(path, kLargestImage, interrupted, &bytes, error)) {
    case FileRead::kRead: break;
    case FileRead::kFailed: return ImageRead::kUnreadable;
    case FileRead::kTooLarge: return ImageRead::kTooLarge;
    case FileRead::kInterrupted: return ImageRead::kInterrupted;
  }
  image->source = path;
  // Swap hands over the bytes without a second copy.
  image->bytes.swap(bytes);
  return ImageRead::kRead;
}

int LoadImageFile(const std::string& path, Image* image, i18n::Text* error) {
  // Every outcome but kRead, too large included, gives 0, and no interrupt flag is passed.
  return ReadImageFile(path, image, error, nullptr) == ImageRead::kRead ? 1 : 0;
}
