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
  // Under 12 bytes there is nothing at offsets 8 to 11 to show.
  if (!h.present) return Text(N_("none: shorter than its 12-byte header"));
  if (h.recognised) return Text::Verbatim(std::to_string(h.value));
  // Bytes ff ff ff ff, for instance, show as value 4294967295, signed -1, so either reading of the
  // four bytes is visible.
  return Text(N_("none recognised: bytes 8 to 11 hold {bytes} ({value}, signed {signed}), which "
                 "is no date YYYYMMDD"))
      .With("bytes", HeaderBytesText(h))
      .With("value", std::to_string(h.value))
      .With("signed", std::to_string(static_cast<int32_t>(h.value)));
}

// What was checked of the image's origin, in a line.
Text SignatureLine(const ImageTrust& t) {
  if (t.state == "good")
    return Text(N_("good, by key {signer} ({file})"))
        .With("signer", t.Signer())
        .With("file", t.signatureFile);
  if (t.state == "not-checked")
    return Text(N_("not checked: this zarnflash carries no maker's key, and none was given with "
                   "--trusted-key"));
  if (t.state == "built-in") return Text(N_("built in: part of this program, taken as it is"));
  if (t.state == "unsigned-allowed") return Text(N_("none, and allowed by --allow-unsigned"));
  // Any other state, such as "other-sha256" or "unreadable-signature" from CheckImage, is a
  // refusal and is shown by its name.
  return Text(N_("refused ({state})")).With("state", t.state);
}

// "label             value": the labels padded to one column in every language.
void Row(i18n::Language language, const char* label, const std::string& value) {
  // The label is translated before padding, so every translation lines up at 17 columns plus a
  // space.
  WriteText(stdout, i18n::PadRight(i18n::Translate(language, label), 17) + " " + value + "\n");
}

}  // namespace

void AddImageTrust(nlohmann::json* event, const ImageTrust& trust) {
  // Assignment replaces any earlier "signature" object; key, comment and file are added only when
  // a fingerprint exists, which CheckImage sets only for a good signature.
  nlohmann::json& signature = (*event)["signature"] = {{"state", trust.state}};
  if (!trust.keyFingerprint.empty()) {
    signature["key"] = trust.keyFingerprint;
    signature["comment"] = trust.keyComment;
    signature["file"] = trust.signatureFile;
  }
  // pin is set only after the image matched --sha256, so its presence means pinned and matched.
  if (!trust.pin.empty()) (*event)["pin"] = trust.pin;
}

void PrintImageInfo(const Image& image, bool json, i18n::Language language) {
  const DatabaseHeader header = ReadDatabaseHeader(image);
  // refused only chooses the reason printed when no size code fits.
  const bool refused = ImageRefusal(image, nullptr) != kExitOk;
  std::vector<int> fits;
  // FitsSizeCode already answers false for an empty image, so fits is empty then.
  for (int code : proto::kSizeCodes)
    if (image.FitsSizeCode(code)) fits.push_back(code);
  if (json) {
    // source is the raw path or "built-in", never the translated Name.
    nlohmann::json e = {{"format", "zarnflash"}, {"version", 1}, {"event", "image"},
                        {"source", image.source}, {"length", image.Length()},
                        {"blocks", image.Blocks()}, {"fits_size_codes", fits},
                        {"sha256", image.Sha256()}, {"program", ProgramFields()}};
    if (header.present) e["database_header_bytes"] = HeaderBytesText(header);
    // database_header_bytes appears whenever the 12-byte header exists, database_version only when
    // it reads as a date.
    if (header.recognised) e["database_version"] = header.value;
    AddImageTrust(&e, image.trust);
    // One JSON object per line, flushed at once.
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
  // Joined with commas, each code followed by its byte limit from FlashSizeLimit.
  for (int code : fits)
    codes += (codes.empty() ? "" : ", ") +
             say(Text(N_("{code} (up to {limit} bytes)"))
                     .With("code", std::to_string(code))
                     .With("limit", std::to_string(proto::FlashSizeLimit(code))));
  if (codes.empty())
    codes = say(refused ? Text(N_("none: it is empty")) : Text(N_("none: too large for every device")));
  Row(language, N_("fits size codes"), codes);
  Row(language, N_("sha256"), image.Sha256());
  Row(language, N_("signature"), say(SignatureLine(image.trust)));
  // The pinned row appears only when --sha256 was given and matched.
  if (!image.trust.pin.empty())
    Row(language, N_("pinned"), say(Text(N_("yes: the SHA-256 --sha256 names"))));
  std::fflush(stdout);
}
