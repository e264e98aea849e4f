// The outcome's words: the causes' table, the answer names and the sentences.
#include "flash/outcome_words.h"

#include <cstdarg>
#include <cstdio>

#include "flash/handshake.h"
#include "flash/image_rules.h"
#include "flash/sender.h"

namespace proto {

namespace {

struct CauseRow {
  Cause cause;
  Failure failure;
  const char* name;
};

const CauseRow kCauses[] = {
    {Cause::kNone, Failure::kNone, "none"},
    {Cause::kQueryNotWritten, Failure::kLink, "query not written"},
    {Cause::kNoCurrentReply, Failure::kLink, "no current reply"},
    {Cause::kCommandNotWritten, Failure::kLink, "command not written"},
    {Cause::kPacketNotWritten, Failure::kLink, "packet not written"},
    {Cause::kEotNotWritten, Failure::kLink, "EOT not written"},
    {Cause::kTimeout, Failure::kLink, "time-out"},
    {Cause::kUnexpectedAnswer, Failure::kLink, "unexpected answer"},
    {Cause::kTooManyNaks, Failure::kLink, "too many NAKs"},
    {Cause::kTooManyRestarts, Failure::kLink, "too many restarts"},
    {Cause::kImageUnreadable, Failure::kRead, "image unreadable"},
    {Cause::kDownloadRefused, Failure::kRejected, "download refused"},
    {Cause::kCancelled, Failure::kRejected, "cancelled"},
    {Cause::kUnknownSizeCode, Failure::kSize, "unknown size code"},
    {Cause::kImageTooLarge, Failure::kSize, "image too large"},
    {Cause::kHungUp, Failure::kHungUp, "hung up"},
    {Cause::kStopped, Failure::kStopped, "stopped"},
};

const CauseRow& RowOf(Cause cause) {
  for (const CauseRow& row : kCauses)
    if (row.cause == cause) return row;
  return kCauses[0];
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // As long as it comes out: a sentence may carry a long path whole.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Whole seconds of a limit kept in milliseconds, as a sentence says them.
int Seconds(int64_t ms) { return static_cast<int>(ms / 1000); }

}  // namespace

Failure FailureOf(Cause cause) { return RowOf(cause).failure; }

const char* CauseName(Cause cause) { return RowOf(cause).name; }

const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::kNone: return "ok";
    case Failure::kLink: return "link";
    case Failure::kRead: return "read";
    case Failure::kRejected: return "rejected";
    case Failure::kSize: return "size";
    case Failure::kHungUp: return "hung up";
    case Failure::kStopped: return "stopped";
  }
  return "?";
}

std::string AnswerName(uint8_t answer) {
  switch (answer) {
    case kACK: return "ACK";
    case kNAK: return "NAK";
    case kCAN: return "CAN";
    case kCrcMode: return "'C'";
    case kEOT: return "EOT";
    default: return Format("0x%02X", answer);
  }
}

std::string OutcomeSentence(const UpdateOutcome& o, const std::string& port,
                            const std::string& image) {
  // The packet an answer failure concerns; the download command's answer counts as packet 1's.
  const uint32_t packet = o.packet ? o.packet : 1;
  switch (o.cause) {
    case Cause::kNone:
      return std::string();
    case Cause::kStopped:
      return o.transferBegun ? Format("interrupted at packet %u; the device does not hold the whole "
                                      "image: flash it again.", packet)
                             : "interrupted before the transfer began.";
    case Cause::kHungUp:
      return Format("%s disconnected%s. Check the cable and the device, then flash again.",
                    port.c_str(),
                    o.transferBegun ? Format(" at packet %u", packet).c_str()
                                    : " during the version handshake");
    case Cause::kImageTooLarge:
      return Format("the image (%u bytes) is larger than the device's flash allows (size code %u: "
                    "%u bytes). Use an image made for this device.",
                    o.imageLength, o.reply.sizeCode, FlashSizeLimit(o.reply.sizeCode));
    case Cause::kUnknownSizeCode:
      return Format("the device reported an unknown flash size code (%u); nothing was written. "
                    "Check the device's firmware.", o.reply.sizeCode);
    case Cause::kImageUnreadable:
      return Format("cannot read the image %s%s. Check the file and try again.", image.c_str(),
                    o.transferBegun ? Format(" at packet %u", packet).c_str() : "");
    case Cause::kDownloadRefused:
      return "the device refused the download command (NAK). Check that the image is meant for "
             "this device.";
    case Cause::kCancelled:
      return Format("the device cancelled the transfer at packet %u (CAN). Check that the image "
                    "is meant for this device, then try again.", packet);
    case Cause::kQueryNotWritten:
      return Format("could not write the version query to %s. Check the port.", port.c_str());
    case Cause::kNoCurrentReply:
      return Format("%s gave no valid version reply within %d seconds; not flashed, as "
                    "--require-version asks. Check that the device is in its loader and that "
                    "nothing else uses the port.", port.c_str(),
                    Seconds(int64_t(kHandshakePolls) * kHandshakePollMs));
    case Cause::kTimeout:
      return Format("no answer from the device for %d seconds at packet %u. Check the cable and "
                    "that the device is in its loader, then flash again.",
                    Seconds(kAnswerTimeoutMs), packet);
    case Cause::kTooManyNaks:
      return Format("the device refused packet %u %d times in a row. Check the cable or try a "
                    "lower --baud.", packet, kMaxNaksInARow);
    case Cause::kTooManyRestarts:
      return Format("the device started the transfer over %u times (the last at packet %u). "
                    "Check the cable or try a lower --baud.", o.counts.restarts, packet);
    case Cause::kUnexpectedAnswer:
      return Format("the device answered packet %u with %s instead of ACK. Check the cable or "
                    "try a lower --baud.", packet, AnswerName(o.lastAnswer).c_str());
    case Cause::kCommandNotWritten:
      return Format("could not write the download command to %s. Check the cable and the port.",
                    port.c_str());
    case Cause::kPacketNotWritten:
      return Format("could not write packet %u to %s. Check the cable and the port.", packet,
                    port.c_str());
    case Cause::kEotNotWritten:
      return Format("could not write the end of the transfer to %s; the device may not keep the "
                    "image. Flash it again.", port.c_str());
  }
  return "the update did not finish.";
}

}  // namespace proto
