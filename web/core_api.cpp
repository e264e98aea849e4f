// The C API the web page drives: one update core (tools' profile) over an image held here, the
// window's text table and its reactions to the status reports. JavaScript only moves bytes
// between the port and these calls; every rule of the protocol stays in the core.
//
// The image's signature is checked by the same rules as zarnflash's (signature/sshsig.*), the
// page bringing WebCrypto's hashes and Ed25519: zw_trust_key for each of the maker's keys,
// zw_signature_begin, and while it answers "pending" the digest and the verify it asks for.
//
// The page's loop: zw_start, then carry out the action each call returns until ZW_FINISH:
//   ZW_WRITE  write zw_write_data()/zw_write_length(), then zw_written(ok, now);
//   ZW_READ   wait zw_wait_ms(), then zw_bytes() with up to 16 bytes read (0 when none);
//   ZW_WAIT   zw_bytes() with what came, zw_tick(now) while nothing comes;
// and zw_hangup(now) when the port is gone, zw_stop(now) to give up (its last action may be a
// write: the cancel, when the transfer is under way) (zw_probe_start runs the
// version query alone the same way). The image's own actions (measure, open, read a block) are
// carried out here, from memory. Each status report the core makes is queued for the page
// (zw_next_report), which shows it as the window's reaction does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <emscripten/emscripten.h>

#include "flash/status_codes.h"
#include "flash/update.h"
#include "i18n/catalog.h"
#include "signature/sshsig.h"
#include "ui/texts.h"
#include "ui/update_state.h"

namespace {

enum PageAction { ZW_WRITE = 1, ZW_READ = 2, ZW_WAIT = 3, ZW_FINISH = 4 };

struct Reports : proto::UpdateObserver {
  std::deque<std::pair<int, uint32_t>> queue;
  bool noVersionReply = false;
  void OnEvent(const proto::UpdateEvent& e) override {
    if (e.reportCode) queue.emplace_back(e.reportCode, e.reportValue);
    if (e.kind == proto::UpdateEvent::Kind::kNoVersionReply) noVersionReply = true;
  }
};

std::vector<uint8_t> g_image;
size_t g_position = 0;  // the next image byte a block is read from
std::vector<uint8_t> g_input(4096);
Reports g_reports;
proto::Update* g_update = nullptr;
proto::Update::Step g_step;
std::pair<int, uint32_t> g_report;
// The run is the version query alone, when the page connects: the handshake ends it, with
// nothing but the query written.
bool g_probing = false;

// Carries out the image's actions from memory until the core asks the page for something.
int Settle(proto::Update::Step step, int64_t now) {
  using A = proto::Update::Action;
  for (;;) {
    if (g_probing && g_update->GetPhase() == proto::Update::Phase::kTransfer) return ZW_FINISH;
    switch (step.action) {
      case A::kMeasureImage:
      case A::kOpenImage: {
        // A probe measures no image: whether the device answers is all it asks.
        const size_t length = g_probing ? 0 : g_image.size();
        step = g_update->OnImageLength(true, static_cast<uint32_t>(length), now);
        break;
      }
      case A::kReadBlock: {
        // The core reads blocks in order from the start (again after a rewind).
        if (step.rewind) g_position = 0;
        const bool ok = g_position + step.want <= g_image.size();
        if (ok) std::memcpy(step.block, g_image.data() + g_position, step.want);
        g_position += ok ? step.want : 0;
        step = g_update->OnBlockRead(ok, now);
        break;
      }
      default:
        g_step = step;
        if (step.action == A::kWrite) return ZW_WRITE;
        if (step.action == A::kRead) return ZW_READ;
        if (step.action == A::kWaitAnswer) return ZW_WAIT;
        return ZW_FINISH;
    }
  }
}

// The maker's keys and namespace as the page's build_config.js gives them, and the check of
// the image in hand.
std::vector<sig::PublicKey> g_keys;
std::string g_namespace;
std::string g_signatureFile;
sig::SignatureCheck g_check({}, "");
sig::Bytes g_digest;
sig::Bytes g_signedData;
std::string g_fingerprint;

}  // namespace

extern "C" {

// Room for an image of `length` bytes, which the page copies in before zw_start.
EMSCRIPTEN_KEEPALIVE uint8_t* zw_image_buffer(uint32_t length) {
  g_image.assign(length, 0);
  return g_image.data();
}
// Room for bytes read, up to zw_input_size() of them at a time.
EMSCRIPTEN_KEEPALIVE uint8_t* zw_input_buffer() { return g_input.data(); }
EMSCRIPTEN_KEEPALIVE int zw_input_size() { return static_cast<int>(g_input.size()); }

// The version query alone, as zarnflash probes a port (the update's handshake, with the same
// rule for an older reply): ZW_FINISH comes with zw_probe_answered().
EMSCRIPTEN_KEEPALIVE int zw_probe_start() {
  delete g_update;
  g_probing = true;
  g_update = new proto::Update(proto::ProbeProfile(proto::kHandshakePolls), proto::kUpdatePacket,
                               nullptr);
  return Settle(g_update->Start(0), 0);
}
EMSCRIPTEN_KEEPALIVE int zw_probe_answered() {
  return g_probing && g_update && g_update->Outcome().haveReply &&
         g_update->Outcome().cause != proto::Cause::kStopped;
}

EMSCRIPTEN_KEEPALIVE int zw_start(double now) {
  delete g_update;
  g_probing = false;
  g_reports.queue.clear();
  g_reports.noVersionReply = false;
  g_update = new proto::Update(proto::kToolProfile, proto::kUpdatePacket, &g_reports);
  g_position = 0;
  return Settle(g_update->Start(static_cast<int64_t>(now)), static_cast<int64_t>(now));
}
EMSCRIPTEN_KEEPALIVE int zw_written(int ok, double now) {
  return Settle(g_update->OnWritten(ok != 0, static_cast<int64_t>(now)), static_cast<int64_t>(now));
}
EMSCRIPTEN_KEEPALIVE int zw_bytes(int length, double now) {
  const int64_t ms = static_cast<int64_t>(now);
  return Settle(g_update->OnBytes(g_input.data(), static_cast<size_t>(length), ms), ms);
}
EMSCRIPTEN_KEEPALIVE int zw_tick(double now) {
  return Settle(g_update->OnTick(static_cast<int64_t>(now)), static_cast<int64_t>(now));
}
EMSCRIPTEN_KEEPALIVE int zw_hangup(double now) {
  return Settle(g_update->OnHangUp(static_cast<int64_t>(now)), static_cast<int64_t>(now));
}
EMSCRIPTEN_KEEPALIVE int zw_stop(double now) {
  return Settle(g_update->OnStop(static_cast<int64_t>(now)), static_cast<int64_t>(now));
}

EMSCRIPTEN_KEEPALIVE const uint8_t* zw_write_data() { return g_step.bytes; }
EMSCRIPTEN_KEEPALIVE int zw_write_length() { return g_step.length; }
EMSCRIPTEN_KEEPALIVE int zw_wait_ms() { return g_step.waitMs; }
// Bytes the handshake reads at a time.
EMSCRIPTEN_KEEPALIVE int zw_reply_chunk() { return proto::kReplyChunk; }
// The device's line rate, which the page opens the port at.
EMSCRIPTEN_KEEPALIVE unsigned zw_line_baud() { return proto::kLineBaud; }

// The next queued status report: 1 and zw_report_code/zw_report_value, or 0 when none is left.
EMSCRIPTEN_KEEPALIVE int zw_next_report() {
  if (g_reports.queue.empty()) return 0;
  g_report = g_reports.queue.front();
  g_reports.queue.pop_front();
  return 1;
}
EMSCRIPTEN_KEEPALIVE int zw_report_code() { return g_report.first; }
EMSCRIPTEN_KEEPALIVE uint32_t zw_report_value() { return g_report.second; }

// The window's reaction to a report of `code`.
EMSCRIPTEN_KEEPALIVE int zw_reaction_status_text(int code) {
  return ReactionToStatus(code).statusText;
}
EMSCRIPTEN_KEEPALIVE int zw_reaction_box_text(int code) { return ReactionToStatus(code).boxText; }
EMSCRIPTEN_KEEPALIVE int zw_reaction_success(int code) {
  return ReactionToStatus(code).box == StatusReaction::Box::kSuccess;
}
EMSCRIPTEN_KEEPALIVE int zw_reaction_rewrites_version(int code) {
  return ReactionToStatus(code).rewritesVersion;
}
EMSCRIPTEN_KEEPALIVE int zw_reaction_final(int code) { return ReactionToStatus(code).final; }
// The bar after a report carrying `value`: 0-100, or -1 when the bar stays as it is.
EMSCRIPTEN_KEEPALIVE int zw_reaction_bar(int code, uint32_t value) {
  int position = 0;
  return ReactionToStatus(code).BarPosition(value, &position) ? position : -1;
}

// Whether the handshake's time ran out without a current reply (the transfer then goes to the
// older loader's address): the page warns.
EMSCRIPTEN_KEEPALIVE int zw_no_version_reply() { return g_reports.noVersionReply; }

// Whether the image may be sent at all: 0 yes, else the status report its refusal makes (an
// empty image, or one larger than the largest flash, is a size error as in zarnflash).
EMSCRIPTEN_KEEPALIVE int zw_image_refusal() {
  return proto::JudgeImageLength(g_image.size()) == proto::ImageLength::kOk ? 0 : STATUS_SIZE_ERROR;
}
// Largest image any device takes (the largest flash's).
EMSCRIPTEN_KEEPALIVE uint32_t zw_largest_image() { return proto::LargestImage(); }
// The database version from an image's header, -1 when the image is too short to hold one.
EMSCRIPTEN_KEEPALIVE double zw_database_version() {
  uint32_t version = 0;
  if (!proto::DatabaseVersion(g_image.data(), g_image.size(), &version)) return -1;
  return static_cast<int32_t>(version);
}

// The page's own sentence `english` in the window's language `langId`, UTF-8 (English when the
// catalogues have none): the same catalogues as zarnflash's. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* zw_translate(int langId, const char* english) {
  static std::string said;
  said = i18n::Translate(i18n::LanguageOfLangId(static_cast<unsigned short>(langId)), english);
  return said.c_str();
}

// The maker's keys, one .pub line at a time: 1 when the line is an ssh-ed25519 key.
EMSCRIPTEN_KEEPALIVE int zw_trust_key(const char* line) {
  sig::PublicKey key;
  std::string error;
  if (!sig::ParsePublicKeyLine(line, &key, &error)) return 0;
  g_keys.push_back(key);
  return 1;
}
EMSCRIPTEN_KEEPALIVE void zw_trust_namespace(const char* nameSpace) { g_namespace = nameSpace; }
// Room for a signature file of `length` bytes, which the page copies in before the check.
EMSCRIPTEN_KEEPALIVE uint8_t* zw_signature_buffer(uint32_t length) {
  g_signatureFile.assign(length, '\0');
  return reinterpret_cast<uint8_t*>(&g_signatureFile[0]);
}
// Begins the check of an image with the signature file in the buffer (or none): the verdict's
// name ("good", "unsigned", ...), or "pending" when the page is to digest and verify.
EMSCRIPTEN_KEEPALIVE const char* zw_signature_begin(int haveSignature) {
  g_check = sig::SignatureCheck(g_keys, g_namespace);
  return sig::VerdictName(g_check.Begin(haveSignature ? &g_signatureFile : nullptr, false));
}
// The hash the image is to be digested with: 512 (SHA-512) or 256 (SHA-256).
EMSCRIPTEN_KEEPALIVE int zw_signature_hash_bits() {
  return g_check.HashAlgorithm() == "sha512" ? 512 : 256;
}
// Room for the image's digest; then the bytes to verify, made from it.
EMSCRIPTEN_KEEPALIVE uint8_t* zw_digest_buffer(uint32_t length) {
  g_digest.assign(length, 0);
  return g_digest.data();
}
EMSCRIPTEN_KEEPALIVE const uint8_t* zw_signed_data() {
  g_signedData = g_check.DataToVerify(g_digest);
  return g_signedData.data();
}
EMSCRIPTEN_KEEPALIVE int zw_signed_data_length() { return static_cast<int>(g_signedData.size()); }
// The signer's 32-byte Ed25519 key and the 64-byte signature to verify.
EMSCRIPTEN_KEEPALIVE const uint8_t* zw_signer_key() { return g_check.Signer().key.data(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* zw_signature_bytes() {
  return g_check.Found().signature.data();
}
// The verify's answer: the verdict's name, "good" or "bad".
EMSCRIPTEN_KEEPALIVE const char* zw_signature_finish(int verified) {
  return sig::VerdictName(g_check.Finish(verified != 0));
}
// The key the signature names (a trusted one's or not), which the page hashes for its
// fingerprint; its comment when it is one of the maker's.
EMSCRIPTEN_KEEPALIVE const uint8_t* zw_signature_key_blob() {
  return g_check.Found().keyBlob.data();
}
EMSCRIPTEN_KEEPALIVE int zw_signature_key_blob_length() {
  return static_cast<int>(g_check.Found().keyBlob.size());
}
EMSCRIPTEN_KEEPALIVE const char* zw_signer_comment() {
  return g_check.Result() == sig::Verdict::kGood ? g_check.Signer().comment.c_str() : "";
}
// "SHA256:...", the fingerprint of a key blob whose SHA-256 is at `sha256`.
EMSCRIPTEN_KEEPALIVE const char* zw_fingerprint(const uint8_t* sha256) {
  g_fingerprint = sig::FingerprintText(sha256);
  return g_fingerprint.c_str();
}
// What the signature file was found to be: the namespace it signs for, and why it is none.
EMSCRIPTEN_KEEPALIVE const char* zw_signature_namespace() {
  return g_check.Found().nameSpace.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* zw_signature_problem() {
  return sig::ParseProblemName(g_check.Problem());
}
EMSCRIPTEN_KEEPALIVE const char* zw_signature_key_type() { return g_check.KeyType().c_str(); }
EMSCRIPTEN_KEEPALIVE int zw_trusted_key_count() { return static_cast<int>(g_keys.size()); }

// The window's language for a browser's language tag, as the window picks its table from the
// system's language: Simplified Chinese, Traditional Chinese, Russian, else English.
EMSCRIPTEN_KEEPALIVE int zw_language_of(const char* tag) {
  std::string t(tag);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  auto starts = [&](const char* p) { return t.compare(0, std::strlen(p), p) == 0; };
  if (starts("zh")) {
    if (starts("zh-tw") || starts("zh-hk") || starts("zh-mo") || starts("zh-hant")) return 0x0404;
    return 0x0804;
  }
  if (t == "ru" || starts("ru-")) return 0x0419;
  return 0x0409;
}

// The version line after a version report carrying `value`, with the image's database
// version read as the window reads it from its file: UTF-16, valid until the next call.
EMSCRIPTEN_KEEPALIVE const char16_t* zw_version_line(uint32_t value) {
  static std::u16string line;
  uint8_t header[proto::kImageHeaderLength];
  const size_t got = std::min(g_image.size(), sizeof header);
  std::copy(g_image.begin(), g_image.begin() + got, header);
  line = VersionLine(value, static_cast<int32_t>(proto::DatabaseVersionOfHeader(header, got)));
  return line.c_str();
}
// The warning that the device gave no valid version reply, in language `langId`.
EMSCRIPTEN_KEEPALIVE const char16_t* zw_no_version_reply_warning(int langId) {
  return NoVersionReplyWarning(static_cast<unsigned short>(langId));
}

// Row `row` of the text table in language `langId`: UTF-16, NUL-terminated, with the window's
// CR LF line breaks; an empty text for a row outside the table.
EMSCRIPTEN_KEEPALIVE const char16_t* zw_text(int langId, int row) {
  if (row < 0 || row >= kTextRows) return u"";
  return TextForLanguage(static_cast<unsigned short>(langId), row);
}

}  // extern "C"
