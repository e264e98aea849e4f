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
#include "i18n/text.h"
#include "tools/zarnflash/exit_codes.h"

// Largest image any device takes: the largest flash, 16 MiB less 4096 bytes.
extern const uint32_t kLargestImage;

// What was checked of an image before it was sent (image_signature.h), as every output names it.
struct ImageTrust {
  std::string state = "not-checked";  // "good", "built-in", "unsigned-allowed", "not-checked"
  std::string signatureFile;          // the signature checked, for "good"
  std::string keyFingerprint;         // the signer's key, "SHA256:...", for "good"
  std::string keyComment;             // the name the maker gave that key
  std::string pin;                    // the SHA-256 --sha256 pinned (and the image has), or ""

  // "SHA256:... (comment)": the signer as people read it ("" when nothing was signed).
  std::string Signer() const;
};

struct Image {
  std::string source;          // "built-in" or the file's path, as machines read it
  bool builtIn = false;        // the program's own, whatever a file may be called
  std::vector<uint8_t> bytes;
  ImageTrust trust;

  uint32_t Length() const { return static_cast<uint32_t>(bytes.size()); }
  uint32_t Blocks() const;
  // Whether the image fits the flash of size code 1, 2 or 3 (an image that ImageRefusal
  // refuses fits none).
  bool FitsSizeCode(int code) const;
  // Hex SHA-256 of the bytes.
  std::string Sha256() const;
  // The source as people read it: "built-in" in their language, or the path.
  i18n::Text Name() const;
};

// Bytes 8 to 11 of an image, where a database image keeps its version (little-endian), and
// whether they read as one. Nothing in an image marks it as a database image, so the version
// is recognised by its form: a date, YYYYMMDD (the built-in image's is 20180911). Any other
// value is no version but whatever the file holds there, and is shown as those bytes.
struct DatabaseHeader {
  bool present = false;     // the image has the 12 bytes that hold it
  uint8_t bytes[4] = {};    // bytes 8 to 11 as the file has them
  uint32_t value = 0;       // the same, read little-endian
  bool recognised = false;  // value reads as a date YYYYMMDD (years 1990 to 2099)
};
DatabaseHeader ReadDatabaseHeader(const Image& image);
// "af ef 33 01": the four bytes as the file has them.
std::string HeaderBytesText(const DatabaseHeader& header);

// Whether a device could be given the image at all, as flash decides before it opens a port
// and info says: kExitOk, or the refusal's exit code with its sentence in *refusal (may be
// null). An empty image is refused.
ExitCode ImageRefusal(const Image& image, i18n::Text* refusal);

// The built-in image, copied from the program's own data.
void LoadBuiltInImage(Image* image);

enum class ImageRead { kRead, kUnreadable, kTooLarge, kInterrupted };
// Reads a file once. kUnreadable with a reason in *error when it cannot be read (the OS's
// words); kTooLarge as soon as more than kLargestImage bytes have come; kInterrupted once
// *interrupted (may be null) is set while it opens or reads.
ImageRead ReadImageFile(const std::string& path, Image* image, i18n::Text* error,
                        const std::atomic<bool>* interrupted);
// The same, for callers that only need to know whether it was read: 1 read, 0 not.
int LoadImageFile(const std::string& path, Image* image, i18n::Text* error);
