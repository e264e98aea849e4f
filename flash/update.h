// One update as a pure state machine: the version handshake, then the image transfer, driven
// by events (a write done or failed, bytes read, a hung-up line, a tick of the caller's clock,
// the image measured or opened, a block read, a stop) and answering each with the next action.
// It does no I/O and reads no clock: every event carries the time on the caller's clock, and
// the answer time-out is measured on it. What happens is told to an observer as typed events,
// each with the status report that goes with it; the update ends with one outcome.
//
// Rules it keeps, beside the handshake's (handshake.h) and the sender's (sender.h):
//   - the transfer starts with the image opened and measured (not opened: a read error) and
//     goes to the address the handshake chose;
//   - the device has kAnswerTimeoutMs for each answer of the transfer;
//   - each block is exactly the image's bytes the download command announced, filled up with
//     0x1A to the block size; an image that no longer holds them is a read error;
//   - a stop ends the update at once, without a report; where the profile says so, a stop
//     while the transfer is under way (from the download command written to the first EOT)
//     first writes the cancel, two CANs, so that the device stops waiting for the next packet
//     at once instead of at its own time-out (a receiver takes a lone CAN for noise);
//   - how a reply is assembled, whether a hung-up line ends the update (else it is waited out
//     like a silent one), whether the older loader's address is refused and whether a stop
//     cancels are chosen once, for the front end, by its profile.
// Once ended, the machine stays ended: every further event returns the finishing step again.
#pragma once
#include <cstddef>
#include <cstdint>
#include "flash/handshake.h"
#include "flash/protocol.h"
#include "flash/sender.h"

namespace proto {

// How long the device may take to answer a data packet or the download command.
constexpr int64_t kAnswerTimeoutMs = 10000;

struct UpdateProfile {
  ReplyAssembly assembly;
  bool hangUpEnds;           // a hung-up line ends the update at once
  bool requireCurrentReply;  // no reply with major 2 or more: refused, nothing sent
  bool cancelOnStop;         // a stop during the transfer writes the cancel before it ends
  int handshakePolls = kHandshakePolls;  // the handshake's window, in polls of kHandshakePollMs
};
// The window: each chunk by itself, a hung-up line waited out like a silent device, a stop
// ends the update without a word to the device.
constexpr UpdateProfile kWindowProfile = {ReplyAssembly::kEachChunk, false, false, false};
// Tools and the page: a reply carried across reads, a hung-up line ends it at once, a stop
// during the transfer cancels it.
constexpr UpdateProfile kToolProfile = {ReplyAssembly::kAcrossChunks, true, false, true};

// A probe: the tools' handshake alone (run until the transfer would begin), in a window of
// `polls` polls. An older reply is reported and the window waited out for a current one, as in
// an update.
constexpr UpdateProfile ProbeProfile(int polls) {
  return {ReplyAssembly::kAcrossChunks, true, false, false, polls};
}

// The cancel a stop writes: two CANs.
constexpr uint8_t kCancelBytes[] = {kCAN, kCAN};

enum class Failure { kNone, kLink, kRead, kRejected, kSize, kHungUp, kStopped };

// Why an update failed, for those who tell a user more than the class.
enum class Cause {
  kNone,
  kQueryNotWritten,    // link
  kNoCurrentReply,     // link: the profile refuses the older loader's address
  kCommandNotWritten,  // link
  kPacketNotWritten,   // link: Outcome::packet
  kEotNotWritten,      // link: not even the first EOT went out
  kTimeout,            // link: no answer to Outcome::packet (0: the download command)
  kUnexpectedAnswer,   // link: Outcome::lastAnswer
  kTooManyNaks,        // link
  kTooManyRestarts,    // link
  kImageUnreadable,    // read: not opened, or a block (Outcome::packet) not read
  kDownloadRefused,    // rejected: NAK to the download command
  kCancelled,          // rejected: CAN at Outcome::packet
  kUnknownSizeCode,    // size: Outcome::reply
  kImageTooLarge,      // size: Outcome::reply and Outcome::imageLength
  kHungUp,             // hung up
  kStopped,            // stopped
};

// The class a cause belongs to (outcome_words.cpp keeps the table).
Failure FailureOf(Cause cause);

struct UpdateOutcome {
  bool ended = false;
  bool success = false;
  Failure failure = Failure::kNone;
  Cause cause = Cause::kNone;
  bool transferBegun = false;  // the handshake let it go ahead: the line is closed at the end
  uint32_t packet = 0;         // the data packet a failure concerns (of the current pass), 0 none
  uint8_t lastAnswer = 0;      // the last answer byte of the transfer, 0 when none came
  bool haveReply = false;      // a version reply was accepted (also one refused for its size)
  VersionReply reply = {};     // the last one
  bool currentReply = false;   // a reply with major 2 or more chose the address
  uint32_t address = 0;        // the address the download command carries, once chosen
  uint32_t imageLength = 0;
  uint32_t bytesAcknowledged = 0;
  Sender::Counts counts;
  int reportCode = 0;          // the final report (STATUS_FINISHED or the failure's; 0 none)
  uint32_t reportValue = 0;
};

// What a write of the update carries.
enum class WriteKind { kNone, kQuery, kCommand, kPacket, kResend, kEot, kCancel };

struct UpdateEvent {
  enum class Kind {
    kWritten,         // a write was carried out (`written`: it went out): `write`, `bytes`
    kVersion,         // a version reply accepted and the image fits it: reply
    kNoVersionReply,  // the handshake's time ran out without one of major 2 or more
    kTransferStart,   // the download command went out
    kPacketSent,      // packet `packet` written, with `sequence`
    kPacketResent,    // packet `packet` written again after a NAK
    kAcknowledged,    // packet `packet` acknowledged: `bytesAcknowledged` of the image
    kRestart,         // the device asked for the image from its start again
    kTimeout,         // no answer within kAnswerTimeoutMs
    kEotPhase,        // every packet acknowledged: the EOTs go out
    kEnd,             // the update ended; Update::Outcome() says how
  };
  Kind kind = Kind::kEnd;
  uint32_t packet = 0;
  uint8_t sequence = 0;
  uint32_t bytesAcknowledged = 0;
  VersionReply reply = {};
  WriteKind write = WriteKind::kNone;
  const uint8_t* bytes = nullptr;  // kWritten: what was written, valid during the call
  int length = 0;
  bool written = false;
  int reportCode = 0;  // the status report that goes with the event, 0 for none
  uint32_t reportValue = 0;
};

class UpdateObserver {
public:
  // Called before the action that follows the event is carried out.
  virtual void OnEvent(const UpdateEvent& event) = 0;

protected:
  ~UpdateObserver() {}
};

class Update {
public:
  enum class Phase { kHandshake, kTransfer, kEnded };

  enum class Action {
    kWrite,         // write Step::bytes (Step::length of them), feed OnWritten
    kRead,          // wait Step::waitMs, read up to kReplyChunk bytes, feed OnBytes or OnHangUp
    kMeasureImage,  // open, measure and close the image, feed OnImageLength
    kOpenImage,     // open and measure the image and keep it open, feed OnImageLength
    kWaitAnswer,    // feed the answer with OnBytes, OnTick while none comes, OnHangUp
    kReadBlock,     // read exactly Step::want image bytes into Step::block (from the start
                    // when Step::rewind), feed OnBlockRead
    kFinish,        // close the image (and the line when Step::closeLine); Outcome() says how
  };

  using WriteKind = proto::WriteKind;

  struct Step {
    Action action = Action::kFinish;
    WriteKind write = WriteKind::kNone;  // kWrite: what is written
    const uint8_t* bytes = nullptr;
    int length = 0;
    int waitMs = 0;       // kRead
    uint8_t* block = nullptr;  // kReadBlock
    unsigned want = 0;
    bool rewind = false;
    bool closeLine = false;  // kFinish
  };

  Update(const UpdateProfile& profile, const PacketFormat& format, UpdateObserver* observer);

  // The whole update: the handshake, then the transfer.
  Step Start(int64_t now);
  // The transfer alone, to `address` (the handshake was run before, by another Update).
  Step StartTransfer(uint32_t address, int64_t now);

  Step OnWritten(bool ok, int64_t now);
  Step OnBytes(const uint8_t* data, size_t length, int64_t now);
  Step OnHangUp(int64_t now);
  Step OnTick(int64_t now);
  Step OnImageLength(bool ok, uint32_t length, int64_t now);
  Step OnBlockRead(bool ok, int64_t now);
  Step OnStop(int64_t now);

  Phase GetPhase() const { return m_phase; }
  const UpdateOutcome& Outcome() const { return m_outcome; }

private:
  Step FromHandshake(const Handshake::Step& step);
  Step FromSender(const Sender::Step& step, Cause failureCause);
  Step BeginTransfer();
  Step End(bool success, Cause cause, int reportCode, uint32_t reportValue);
  Step Write(WriteKind kind, const uint8_t* bytes, int length);
  Step Do(Action action);
  void Emit(UpdateEvent::Kind kind, int reportCode = 0, uint32_t reportValue = 0);
  void Acknowledged(uint32_t packets);

  UpdateProfile m_profile;
  PacketFormat m_format;
  UpdateObserver* m_observer;
  Phase m_phase = Phase::kHandshake;
  bool m_started = false;
  Step m_pending;
  int64_t m_now = 0;
  int64_t m_waitStart = 0;
  Handshake m_handshake;
  Sender m_sender;
  uint32_t m_offset = 0;  // image bytes read into blocks so far
  uint8_t m_sequence = 0;
  uint8_t m_eot = kEOT;
  bool m_underway = false;  // the download command went out and the EOTs have not begun
  bool m_cancelling = false;
  UpdateOutcome m_outcome;
  uint8_t m_block[kMaxBlockSize];
  uint8_t m_frame[kMaxPacketSize];
  int m_frameLength = 0;
};

}  // namespace proto
