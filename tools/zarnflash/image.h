// The image zarnflash sends: the one built into the program (the window's image) by default,
// or a file read once, whatever it is (a regular file, a pipe, a FIFO, /dev/stdin). Held whole
// in memory: exactly these bytes are measured, hashed and sent. Info gives what `zarnflash
// info` prints and what every result record names (database version, SHA-256).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "flash/protocol.h"

// Largest image any device takes: the largest flash, 16 MiB less 4096 bytes.
extern const uint32_t kLargestImage;

struct Image {
  std::string source;          // "built-in" or the file's path
  std::vector<uint8_t> bytes;

  uint32_t Length() const { return static_cast<uint32_t>(bytes.size()); }
  // The database version from the header (offset 8, little-endian); false when the image is
  // too short to hold one.
  bool DatabaseVersion(int32_t* version) const;
  uint32_t Blocks() const;
  // Whether the image fits the flash of size code 1, 2 or 3.
  bool FitsSizeCode(int code) const;
  // Hex SHA-256 of the bytes.
  std::string Sha256() const;
};

// The built-in image, copied from the program's own data.
void LoadBuiltInImage(Image* image);

enum class ImageRead { kRead, kUnreadable, kTooLarge, kInterrupted };
// Reads a file once. kUnreadable with a reason in *error when it cannot be read (the OS's
// words); kTooLarge as soon as more than kLargestImage bytes have come; kInterrupted once
// *interrupted (may be null) is set while it opens or reads.
ImageRead ReadImageFile(const std::string& path, Image* image, std::string* error,
                        const std::atomic<bool>* interrupted);
// The same, for callers that only need to know whether it was read: 1 read, 0 not.
int LoadImageFile(const std::string& path, Image* image, std::string* error);
