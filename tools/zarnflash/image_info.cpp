// `zarnflash info`: length, database version, blocks, the flash size codes it fits, SHA-256.
#include "tools/zarnflash/image_info.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "flash/protocol.h"
#include "tools/zarnflash/about.h"

namespace {

// The database version line: the version where bytes 8 to 11 read as one, else those bytes
// as they are (and as numbers), so that a technician sees exactly what the file holds there.
std::string DatabaseLine(const DatabaseHeader& h) {
  if (!h.present) return "none: shorter than its 12-byte header";
  if (h.recognised) return std::to_string(h.value);
  return "none recognised: bytes 8 to 11 hold " + HeaderBytesText(h) + " (" +
         std::to_string(h.value) + ", signed " + std::to_string(static_cast<int32_t>(h.value)) +
         "), which is no date YYYYMMDD";
}

// What was checked of the image's origin, in a line.
std::string SignatureLine(const ImageTrust& t) {
  if (t.state == "good") return "good, by key " + t.Signer() + " (" + t.signatureFile + ")";
  if (t.state == "not-checked")
    return "not checked: this zarnflash carries no maker's key, and none was given with "
           "--trusted-key";
  if (t.state == "built-in") return "built in: part of this program, taken as it is";
  if (t.state == "unsigned-allowed") return "none, and allowed by --allow-unsigned";
  return "refused (" + t.state + ")";
}

}  // namespace

void AddImageTrust(nlohmann::json* event, const ImageTrust& trust) {
  nlohmann::json& signature = (*event)["signature"] = {{"state", trust.state}};
  if (!trust.keyFingerprint.empty()) {
    signature["key"] = trust.keyFingerprint;
    signature["comment"] = trust.keyComment;
    signature["file"] = trust.signatureFile;
  }
  if (!trust.pin.empty()) (*event)["pin"] = trust.pin;
}

void PrintImageInfo(const Image& image, bool json) {
  const DatabaseHeader header = ReadDatabaseHeader(image);
  const bool refused = ImageRefusal(image, nullptr) != kExitOk;
  std::vector<int> fits;
  for (int code : proto::kSizeCodes)
    if (image.FitsSizeCode(code)) fits.push_back(code);
  if (json) {
    nlohmann::json e = {{"format", "zarnflash"}, {"version", 1}, {"event", "image"},
                        {"source", image.source}, {"length", image.Length()},
                        {"blocks", image.Blocks()}, {"fits_size_codes", fits},
                        {"sha256", image.Sha256()}, {"program", ProgramFields()}};
    if (header.present) e["database_header_bytes"] = HeaderBytesText(header);
    if (header.recognised) e["database_version"] = header.value;
    AddImageTrust(&e, image.trust);
    std::printf("%s\n", e.dump().c_str());
    std::fflush(stdout);
    return;
  }
  std::printf("image             %s\n", image.source.c_str());
  std::printf("length            %u bytes\n", image.Length());
  std::printf("database version  %s\n", DatabaseLine(header).c_str());
  std::printf("blocks            %u of %d bytes\n", image.Blocks(), proto::kUpdatePacket.blockSize);
  std::string codes;
  for (int code : fits) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%d (up to %u bytes)", codes.empty() ? "" : ", ", code,
                  proto::FlashSizeLimit(code));
    codes += text;
  }
  if (codes.empty()) codes = refused ? "none: it is empty" : "none: too large for every device";
  std::printf("fits size codes   %s\n", codes.c_str());
  std::printf("sha256            %s\n", image.Sha256().c_str());
  std::printf("signature         %s\n", SignatureLine(image.trust).c_str());
  if (!image.trust.pin.empty()) std::printf("pinned            yes: the SHA-256 --sha256 names\n");
  std::fflush(stdout);
}
