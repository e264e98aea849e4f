// One update: the handshake and the sender joined, with the answer time-out on the caller's
// clock, the blocks cut exactly from the announced image, and the events of the way.
#include "flash/update.h"

#include <algorithm>
#include <cstring>

#include "flash/status_codes.h"

namespace proto {

// The sender built here has image length 0; OnImageLength replaces it with one built on the
// measured length before any transfer step is taken from it.
Update::Update(const UpdateProfile& profile, const PacketFormat& format, UpdateObserver* observer)
    : m_profile(profile), m_format(format), m_observer(observer), m_handshake(profile.assembly, profile.handshakePolls),
      m_sender(0, format.blockSize), m_block(), m_frame() {
  // With kFinish pending, a write, read, wait or block event that comes before Start or
  // StartTransfer matches no pending action and gets this step back unchanged.
  m_pending.action = Action::kFinish;
}

// Every field of m_pending is reset, so bytes, want, rewind or closeLine of the previous step
// never carry over; callers fill in the new action's own fields after this call.
Update::Step Update::Do(Action action) {
  m_pending = Step();
  m_pending.action = action;
  return m_pending;
}

// The bytes stay in m_pending until the driver writes them; for a command, packet or resend they
// point into m_frame, which must not be rebuilt before OnWritten.
Update::Step Update::Write(WriteKind kind, const uint8_t* bytes, int length) {
  Do(Action::kWrite);
  m_pending.write = kind;
  m_pending.bytes = bytes;
  m_pending.length = length;
  return m_pending;
}

// Each event takes a snapshot of the packets sent, the sequence, the bytes acknowledged and the
// handshake's last reply; with no observer, nothing is told.
void Update::Emit(UpdateEvent::Kind kind, int reportCode, uint32_t reportValue) {
  UpdateEvent event;
  event.kind = kind;
  event.packet = m_sender.GetCounts().sent;
  event.sequence = m_sequence;
  event.bytesAcknowledged = m_outcome.bytesAcknowledged;
  event.reply = m_outcome.reply;
  event.reportCode = reportCode;
  event.reportValue = reportValue;
  if (m_observer) m_observer->OnEvent(event);
}

void Update::Acknowledged(uint32_t packets) {
  // The product is taken in 64 bits and capped at the image length, because the last block is
  // padded: a 1000-byte image in 128-byte blocks gives 8 packets, 1024 bytes, reported as 1000.
  const uint64_t bytes = uint64_t(packets) * static_cast<uint32_t>(m_format.blockSize);
  m_outcome.bytesAcknowledged =
      static_cast<uint32_t>(std::min<uint64_t>(bytes, m_outcome.imageLength));
  Emit(UpdateEvent::Kind::kAcknowledged);
}

Update::Step Update::End(bool success, Cause cause, int reportCode, uint32_t reportValue) {
  m_phase = Phase::kEnded;
  m_outcome.ended = true;
  m_outcome.success = success;
  // Each answer and time-out records a packet number, so a success clears it to leave no failure
  // packet behind.
  if (success) m_outcome.packet = 0;
  m_outcome.cause = cause;
  m_outcome.failure = FailureOf(cause);
  m_outcome.reportCode = reportCode;
  m_outcome.reportValue = reportValue;
  m_outcome.counts = m_sender.GetCounts();
  Emit(UpdateEvent::Kind::kEnd, reportCode, reportValue);
  // The kEnd event goes out before the finishing step is returned. The line is closed only if the
  // transfer began, so a handshake that ended on its own leaves it open.
  Do(Action::kFinish);
  m_pending.closeLine = m_outcome.transferBegun;
  return m_pending;
}

Update::Step Update::Start(int64_t now) {
  // m_started is shared with StartTransfer: whichever comes first takes effect, and a second call
  // only repeats the pending step.
  if (m_started) return m_pending;
  m_started = true;
  m_now = now;
  return FromHandshake(m_handshake.Start());
}

Update::Step Update::StartTransfer(uint32_t address, int64_t now) {
  if (m_started) return m_pending;
  m_started = true;
  m_now = now;
  m_outcome.address = address;
  // The handshake is skipped; the address comes from the caller.
  return BeginTransfer();
}

Update::Step Update::BeginTransfer() {
  m_phase = Phase::kTransfer;
  m_outcome.transferBegun = true;
  // The image is opened next; OnImageLength then builds the sender on its length and starts it.
  return Do(Action::kOpenImage);
}

Update::Step Update::FromHandshake(const Handshake::Step& step) {
  // The reply is copied on every handshake step, so the size check below and the events see the
  // newest one.
  m_outcome.haveReply = m_handshake.HaveReply();
  m_outcome.reply = m_handshake.LastReply();
  if (step.reportCode == STATUS_DEVICE_VERSION)
    Emit(UpdateEvent::Kind::kVersion, step.reportCode, step.reportValue);
  switch (step.action) {
    case Handshake::Action::kSendQuery:
      return Write(WriteKind::kQuery, m_handshake.Query(), m_handshake.QueryLength());
    case Handshake::Action::kRead:
      Do(Action::kRead);
      m_pending.waitMs = step.waitMs;
      return m_pending;
    case Handshake::Action::kMeasureImage:
      return Do(Action::kMeasureImage);
    case Handshake::Action::kFinish:
      break;
  }
  // Reached only when the handshake finished; its result decides between the transfer and an end.
  switch (step.result) {
    case Handshake::Result::kCurrent:
      m_outcome.currentReply = true;
      m_outcome.address = step.address;
      return BeginTransfer();
    case Handshake::Result::kLegacy:
      m_outcome.address = step.address;
      Emit(UpdateEvent::Kind::kNoVersionReply);
      // This ends before transferBegun is set, so nothing is sent and the line is not closed.
      if (m_profile.requireCurrentReply)
        return End(false, Cause::kNoCurrentReply, STATUS_LINK_ERROR, 0);
      return BeginTransfer();
    case Handshake::Result::kReadError:
      return End(false, Cause::kImageUnreadable, step.reportCode, 0);
    case Handshake::Result::kSizeError:
      // A size code FlashSizeLimit knows means the image is too large for it; any other code is
      // unknown.
      return End(false, FlashSizeLimit(m_outcome.reply.sizeCode) ? Cause::kImageTooLarge
                                                                 : Cause::kUnknownSizeCode,
                 step.reportCode, 0);
    case Handshake::Result::kHungUp:
      return End(false, Cause::kHungUp, step.reportCode, 0);
    default:
      // Any result not named above is taken as the query not being written.
      return End(false, Cause::kQueryNotWritten, step.reportCode, 0);
  }
}

// failureCause is used only when the sender finishes without success; a successful finish always
// has Cause::kNone.
Update::Step Update::FromSender(const Sender::Step& step, Cause failureCause) {
  switch (step.action) {
    case Sender::Action::kSendCommand:
      // The command is built on the address and the measured length, in m_frame.
      m_frameLength = BuildDownloadCommand(m_frame, m_outcome.address, m_outcome.imageLength);
      return Write(WriteKind::kCommand, m_frame, m_frameLength);
    case Sender::Action::kWaitAnswer:
      // The time-out runs from the time of the event that led here, on the caller's clock.
      m_waitStart = m_now;
      return Do(Action::kWaitAnswer);
    case Sender::Action::kRewindAndReadBlock:
    case Sender::Action::kReadBlock: {
      const bool rewind = step.action == Sender::Action::kRewindAndReadBlock;
      // A rewind (the first block, or a restart) reads from the image's start again, so the offset
      // goes back to 0.
      if (rewind) m_offset = 0;
      Do(Action::kReadBlock);
      m_pending.block = m_block;
      // The last block asks only for what is left: a 1000-byte image in 128-byte blocks has offset
      // 896 after seven blocks, so the eighth wants 104.
      m_pending.want = std::min<uint32_t>(static_cast<uint32_t>(m_format.blockSize),
                                          m_outcome.imageLength - m_offset);
      m_pending.rewind = rewind;
      return m_pending;
    }
    case Sender::Action::kSendPacket:
      m_sequence = step.sequence;
      m_frameLength = BuildPacket(m_frame, m_format.head, m_sequence, m_block, m_format.blockSize,
                                  m_format.packetSize);
      return Write(WriteKind::kPacket, m_frame, m_frameLength);
    case Sender::Action::kResendPacket:
      // m_frame still holds the packet the NAK answered, because nothing has been read or built
      // since.
      return Write(WriteKind::kResend, m_frame, m_frameLength);
    case Sender::Action::kSendEot:
      // From the first EOT on, a stop no longer writes the cancel.
      m_underway = false;
      // m_pending still holds the step just carried out; for the second and later EOTs that is an
      // EOT write, so kEotPhase is told only once.
      if (m_pending.write != WriteKind::kEot) Emit(UpdateEvent::Kind::kEotPhase);
      return Write(WriteKind::kEot, &m_eot, 1);
    case Sender::Action::kFinish:
      break;
  }
  return End(step.success, step.success ? Cause::kNone : failureCause, step.reportCode,
             step.reportValue);
}

Update::Step Update::OnWritten(bool ok, int64_t now) {
  if (m_pending.action != Action::kWrite) return m_pending;
  m_now = now;
  if (m_observer) {
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::kWritten;
    // The sender does not yet count a packet whose write is being reported, so one is added for
    // it.
    event.packet = m_sender.GetCounts().sent + (m_pending.write == WriteKind::kPacket ? 1 : 0);
    event.sequence = m_sequence;
    event.write = m_pending.write;
    event.bytes = m_pending.bytes;
    event.length = m_pending.length;
    event.written = ok;
    m_observer->OnEvent(event);
  }
  // After the cancel write, whether it went out or not, the update ends as stopped, with no
  // report.
  if (m_cancelling) return End(false, Cause::kStopped, 0, 0);
  if (m_phase == Phase::kHandshake) return FromHandshake(m_handshake.OnWritten(ok));
  const WriteKind kind = m_pending.write;
  // Taken before the sender sees the outcome, since that call may change the count.
  const uint32_t sent = m_sender.GetCounts().sent;
  Sender::Step step = m_sender.OnWritten(ok);
  if (!ok) {
    // With 3 packets sent, a failed new packet is packet 4, and a failed resend is packet 3 (it
    // was already counted); a failed command or EOT concerns no packet.
    m_outcome.packet = kind == WriteKind::kPacket ? sent + 1 : kind == WriteKind::kResend ? sent : 0;
    const Cause cause = kind == WriteKind::kCommand ? Cause::kCommandNotWritten
                        : kind == WriteKind::kEot   ? Cause::kEotNotWritten
                                                    : Cause::kPacketNotWritten;
    return FromSender(step, cause);
  }
  if (kind == WriteKind::kCommand) {
    // From here until the first EOT, a stop writes the cancel.
    m_underway = true;
    Emit(UpdateEvent::Kind::kTransferStart);
  }
  if (kind == WriteKind::kResend) Emit(UpdateEvent::Kind::kPacketResent);
  if (kind == WriteKind::kPacket) {
    // The progress report due after this packet goes with it.
    Emit(UpdateEvent::Kind::kPacketSent, step.reportCode, step.reportValue);
    step.reportCode = 0;
  }
  return FromSender(step, Cause::kNone);
}

// During the handshake, bytes count only while a read is pending; during the transfer, only while
// an answer is awaited, and an empty read is handled as a tick.
Update::Step Update::OnBytes(const uint8_t* data, size_t length, int64_t now) {
  m_now = now;
  if (m_phase == Phase::kHandshake) {
    if (m_pending.action != Action::kRead) return m_pending;
    return FromHandshake(m_handshake.OnRead(data, length));
  }
  if (m_pending.action != Action::kWaitAnswer) return m_pending;
  if (length == 0) return OnTick(now);
  // When several bytes came together, the newest is the device's answer.
  const uint8_t answer = data[length - 1];
  m_outcome.lastAnswer = answer;
  const Sender::Counts before = m_sender.GetCounts();
  // Taken before OnAnswer, which moves the sender on from this phase.
  const bool firstAnswer = m_sender.GetPhase() == Sender::Phase::kWaitingFirstAnswer;
  const Sender::Step step = m_sender.OnAnswer(answer);
  m_outcome.packet = before.sent;
  // The cause is chosen by the answer byte and used only if the sender finishes on it: NAK to the
  // command is a refusal, a later NAK can only end the transfer once too many come in a row, and
  // 'C' can only end it once too many restarts have been taken.
  Cause cause = Cause::kUnexpectedAnswer;
  if (answer == kNAK) cause = firstAnswer ? Cause::kDownloadRefused : Cause::kTooManyNaks;
  if (answer == kCAN) cause = Cause::kCancelled;
  if (answer == kCrcMode) cause = Cause::kTooManyRestarts;
  if (step.action != Sender::Action::kFinish) {
    // An ACK to the download command (no packet sent yet) reports no progress.
    if (answer == kACK && before.sent > 0) Acknowledged(before.sent);
    // A restart shows as a grown restart counter; what was acknowledged before no longer stands.
    if (m_sender.GetCounts().restarts > before.restarts) {
      m_outcome.bytesAcknowledged = 0;
      Emit(UpdateEvent::Kind::kRestart);
    }
  }
  return FromSender(step, cause);
}

Update::Step Update::OnHangUp(int64_t now) {
  m_now = now;
  if (m_phase == Phase::kEnded) return m_pending;
  // The profile decides whether a hang-up ends the update or counts as silence.
  if (!m_profile.hangUpEnds) {
    // Nothing came: the handshake polls on, the transfer waits out its time-out.
    if (m_phase == Phase::kHandshake) return OnBytes(nullptr, 0, now);
    return OnTick(now);
  }
  // A hang-up ends the update only while a read or an answer is awaited.
  if (m_pending.action != Action::kRead && m_pending.action != Action::kWaitAnswer) return m_pending;
  m_outcome.packet = m_sender.GetCounts().sent;
  return End(false, Cause::kHungUp, STATUS_LINK_ERROR, 0);
}

Update::Step Update::OnTick(int64_t now) {
  m_now = now;
  // The time-out needs more than kAnswerTimeoutMs: with the wait started at 5000, a tick at 15000
  // still waits and one at 15001 times out.
  if (m_pending.action != Action::kWaitAnswer || now - m_waitStart <= kAnswerTimeoutMs)
    return m_pending;
  // With no packet sent yet, 0 names the download command.
  m_outcome.packet = m_sender.GetCounts().sent;
  Emit(UpdateEvent::Kind::kTimeout);
  return FromSender(m_sender.OnTimeout(), Cause::kTimeout);
}

Update::Step Update::OnImageLength(bool ok, uint32_t length, int64_t now) {
  m_now = now;
  if (m_pending.action != Action::kMeasureImage && m_pending.action != Action::kOpenImage)
    return m_pending;
  // The length is kept only when the image was opened; a failed measure leaves the last one.
  if (ok) m_outcome.imageLength = length;
  if (m_pending.action == Action::kMeasureImage)
    return FromHandshake(m_handshake.OnImageMeasured(ok, length));
  if (!ok) return End(false, Cause::kImageUnreadable, STATUS_READ_ERROR, 0);
  // A fresh sender on the measured length replaces the one built in the constructor, so its counts
  // start at zero.
  m_sender = Sender(length, m_format.blockSize);
  return FromSender(m_sender.Start(), Cause::kNone);
}

Update::Step Update::OnBlockRead(bool ok, int64_t now) {
  m_now = now;
  if (m_pending.action != Action::kReadBlock) return m_pending;
  const unsigned want = m_pending.want;
  if (ok) {
    // The offset moves on only after a good read, so a failed read leaves it where it was.
    m_offset += want;
    const unsigned size = static_cast<unsigned>(m_format.blockSize);
    // The bytes past want, up to the block size, are filled in, so the last short block still
    // makes a full packet.
    FillBlock(m_block, want, size);
  } else {
    // The block being read belongs to the next packet, one past those sent.
    m_outcome.packet = m_sender.GetCounts().sent + 1;
  }
  return FromSender(m_sender.OnBlockRead(ok), Cause::kImageUnreadable);
}

Update::Step Update::OnStop(int64_t now) {
  m_now = now;
  // A second stop, or one after the end, changes nothing.
  if (m_phase == Phase::kEnded || m_cancelling) return m_pending;
  m_outcome.packet = m_sender.GetCounts().sent;
  if (m_profile.cancelOnStop && m_underway) {
    // The cancel is the last write; whether it went out or not, the update then ends.
    m_cancelling = true;
    // OnWritten then ends the update through m_cancelling, whatever the write's result.
    return Write(WriteKind::kCancel, kCancelBytes, sizeof kCancelBytes);
  }
  return End(false, Cause::kStopped, 0, 0);
}

}  // namespace proto
