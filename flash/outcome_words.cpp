// The outcome's words: the causes' table, the answer names and the sentences.
#include "flash/outcome_words.h"

#include <cstdarg>
#include <cstdio>

#include "flash/handshake.h"
#include "flash/image_rules.h"
#include "flash/sender.h"

namespace proto {

namespace {

// One row per cause: the failure class it counts as and the name CauseName gives it.
struct CauseRow {
  Cause cause;
  Failure failure;
  const char* name;
};

// The kNone row must stay first, as RowOf falls back to kCauses[0]; rows are searched in order, so
// a cause listed twice would get its first row.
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

// A linear search over the 17 rows; a cause with no row gets the kNone row, so FailureOf says
// kNone and CauseName says "none".
const CauseRow& RowOf(Cause cause) {
  for (const CauseRow& row : kCauses)
    if (row.cause == cause) return row;
  return kCauses[0];
}

// The format attribute lets the compiler check each call's arguments against its printf format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // As long as it comes out: a sentence may carry a long path whole.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // This first pass only measures and uses up args, which is why the copy is kept for the second
  // pass.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative length, vsnprintf's sign of an encoding error, leaves the string empty.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // size() + 1 counts the terminator vsnprintf writes, which lands in the string's own terminating
  // slot.
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Whole seconds of a limit kept in milliseconds, as a sentence says them.
int Seconds(int64_t ms) { return static_cast<int>(ms / 1000); }

}  // namespace

// FailureOf and CauseName both go through RowOf, so they always read the same row for a cause.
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
  // Reached only for a value outside the listed enumerators, since every case returns.
  return "?";
}

std::string AnswerName(uint8_t answer) {
  switch (answer) {
    case kACK: return "ACK";
    case kNAK: return "NAK";
    case kCAN: return "CAN";
    case kCrcMode: return "'C'";
    case kEOT: return "EOT";
    // Any other byte is written as two hex digits: 0x55 reads "0x55", 7 reads "0x07".
    default: return Format("0x%02X", answer);
  }
}

i18n::Text OutcomeSentence(const UpdateOutcome& o, const std::string& port,
                           const std::string& image) {
  using i18n::Text;
  // The packet an answer failure concerns; the download command's answer counts as packet 1's.
  const std::string packet = std::to_string(o.packet ? o.packet : 1);
  // Each listed cause returns its own sentence; kNone alone gives an empty Text, which is how a
  // success has no sentence.
  switch (o.cause) {
    case Cause::kNone:
      return Text();
    case Cause::kStopped:
      // transferBegun picks the sentence; only the one for a transfer already under way names a
      // packet.
      return o.transferBegun ? Text(N_("interrupted at packet {packet}; the device does not hold "
                                       "the whole image: flash it again.")).With("packet", packet)
                             : Text(N_("interrupted before the transfer began."));
    case Cause::kHungUp:
      // The port is filled in after the choice, so both sentences get it, while only the first
      // takes the packet.
      return (o.transferBegun
                  ? Text(N_("{port} disconnected at packet {packet}. Check the cable and the "
                            "device, then flash again.")).With("packet", packet)
                  : Text(N_("{port} disconnected during the version handshake. Check the cable "
                            "and the device, then flash again.")))
          .With("port", port);
    case Cause::kImageTooLarge:
      // The limit comes from the reply's own size code: code 2 with a 9000000-byte image says
      // 8384512 bytes.
      return Text(N_("the image ({length} bytes) is larger than the device's flash allows (size "
                     "code {code}: {limit} bytes). Use an image made for this device."))
          .With("length", std::to_string(o.imageLength))
          .With("code", std::to_string(o.reply.sizeCode))
          .With("limit", std::to_string(FlashSizeLimit(o.reply.sizeCode)));
    case Cause::kUnknownSizeCode:
      return Text(N_("the device reported an unknown flash size code ({code}); nothing was "
                     "written. Check the device's firmware."))
          .With("code", std::to_string(o.reply.sizeCode));
    case Cause::kImageUnreadable:
      // As with a hang-up, the image name is filled into whichever sentence was picked.
      return (o.transferBegun ? Text(N_("cannot read the image {image} at packet {packet}. Check "
                                        "the file and try again.")).With("packet", packet)
                              : Text(N_("cannot read the image {image}. Check the file and try "
                                        "again.")))
          .With("image", image);
    case Cause::kDownloadRefused:
      return Text(N_("the device refused the download command (NAK). Check that the image is "
                     "meant for this device."));
    case Cause::kCancelled:
      return Text(N_("the device cancelled the transfer at packet {packet} (CAN). Check that the "
                     "image is meant for this device, then try again.")).With("packet", packet);
    case Cause::kQueryNotWritten:
      return Text(N_("could not write the version query to {port}. Check the port."))
          .With("port", port);
    case Cause::kNoCurrentReply:
      // The seconds come from kHandshakePolls and kHandshakePollMs: 200 times 10 ms is 2000 ms,
      // said as 2; the 64-bit product avoids int overflow.
      return Text(N_("{port} gave no valid version reply within {seconds} seconds; not flashed, "
                     "as --require-version asks. Check that the device is in its loader and "
                     "that nothing else uses the port."))
          .With("port", port)
          .With("seconds", std::to_string(Seconds(int64_t(kHandshakePolls) * kHandshakePollMs)));
    case Cause::kTimeout:
      // Seconds drops any part of a second: 1500 ms would read as 1.
      return Text(N_("no answer from the device for {seconds} seconds at packet {packet}. Check "
                     "the cable and that the device is in its loader, then flash again."))
          .With("seconds", std::to_string(Seconds(kAnswerTimeoutMs)))
          .With("packet", packet);
    case Cause::kTooManyNaks:
      // The count said here is the limit kMaxNaksInARow, not a number taken from the outcome.
      return Text(N_("the device refused packet {packet} {count} times in a row. Check the cable "
                     "or try a lower --baud."))
          .With("packet", packet)
          .With("count", std::to_string(kMaxNaksInARow));
    case Cause::kTooManyRestarts:
      // Unlike the NAK sentence, this count is the one recorded in the outcome, o.counts.restarts.
      return Text(N_("the device started the transfer over {count} times (the last at packet "
                     "{packet}). Check the cable or try a lower --baud."))
          .With("count", std::to_string(o.counts.restarts))
          .With("packet", packet);
    case Cause::kUnexpectedAnswer:
      // AnswerName gives the last answer byte's name, or its hex for a byte without one.
      return Text(N_("the device answered packet {packet} with {answer} instead of ACK. Check the "
                     "cable or try a lower --baud."))
          .With("packet", packet)
          .With("answer", AnswerName(o.lastAnswer));
    case Cause::kCommandNotWritten:
      return Text(N_("could not write the download command to {port}. Check the cable and the "
                     "port.")).With("port", port);
    case Cause::kPacketNotWritten:
      return Text(N_("could not write packet {packet} to {port}. Check the cable and the port."))
          .With("packet", packet)
          .With("port", port);
    case Cause::kEotNotWritten:
      return Text(N_("could not write the end of the transfer to {port}; the device may not keep "
                     "the image. Flash it again.")).With("port", port);
  }
  // Reached only for a Cause value that none of the cases above lists.
  return Text(N_("the update did not finish."));
}

}  // namespace proto
