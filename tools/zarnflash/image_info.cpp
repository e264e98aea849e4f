// `zarnflash info`: length, database version, blocks, the flash size codes it fits, SHA-256.
#include "tools/zarnflash/image_info.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "flash/protocol.h"
#include "i18n/columns.h"
#include "i18n/text.h"
#include "tools/zarnflash/about.h"
#include "tools/zarnflash/host.h"

using i18n::Text;

namespace {

// The database version line: the version where bytes 8 to 11 read as one, else those bytes
// as they are (and as numbers), so that a technician sees exactly what the file holds there.
Text DatabaseLine(const DatabaseHeader& h) {
  if (!h.present) return Text(N_("none: shorter than its 12-byte header"));
  if (h.recognised) return Text::Verbatim(std::to_string(h.value));
  return Text(N_("none recognised: bytes 8 to 11 hold {bytes} ({value}, signed {signed}), which "
                 "is no date YYYYMMDD"))
      .With("bytes", HeaderBytesText(h))
      .With("value", std::to_string(h.value))
      .With("signed", std::to_string(static_cast<int32_t>(h.value)));
}

// "label             value": the labels padded to one column in every language.
void Row(i18n::Language language, const char* label, const std::string& value) {
  WriteText(stdout, i18n::PadRight(i18n::Translate(language, label), 17) + " " + value + "\n");
}

}  // namespace

void PrintImageInfo(const Image& image, bool json, i18n::Language language) {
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
    WriteText(stdout, e.dump() + "\n");
    std::fflush(stdout);
    return;
  }
  const auto say = [language](const Text& text) { return text.In(language); };
  Row(language, N_("image"), say(image.Name()));
  Row(language, N_("length"),
      say(Text(N_("{length} bytes")).With("length", std::to_string(image.Length()))));
  Row(language, N_("database version"), say(DatabaseLine(header)));
  Row(language, N_("blocks"), say(Text(N_("{blocks} of {size} bytes"))
                                      .With("blocks", std::to_string(image.Blocks()))
                                      .With("size", std::to_string(proto::kUpdatePacket.blockSize))));
  std::string codes;
  for (int code : fits)
    codes += (codes.empty() ? "" : ", ") +
             say(Text(N_("{code} (up to {limit} bytes)"))
                     .With("code", std::to_string(code))
                     .With("limit", std::to_string(proto::FlashSizeLimit(code))));
  if (codes.empty())
    codes = say(refused ? Text(N_("none: it is empty")) : Text(N_("none: too large for every device")));
  Row(language, N_("fits size codes"), codes);
  Row(language, N_("sha256"), image.Sha256());
  std::fflush(stdout);
}
