// The plain-XMODEM front end: the invitation of each sender, and the sender's cancel.
#include "tools/devsim/plain_xmodem.h"

#include "flash/device_codec.h"

namespace devsim {
namespace {

// Plain XMODEM has no command to start on: the receiver sends 'C' until a sender answers. But a
// 'C' nobody read waits in the pty, and a sender that finds two reads the second as the answer
// to its first block (a NAK: the block goes twice). So the first 'C' goes when the loop reports
// that a sender opened the line (it watches openings), right after a flush of any unread one;
// and it is repeated, again after a flush, only while the line is held open with nothing sent,
// for a sender that missed it (one that flushed its input while setting up). Without reports of
// openings a fresh 'C' is kept waiting at this pace instead.
constexpr std::chrono::milliseconds kInviteInterval{1000};

}  // namespace

// A sender opened the line: it gets a fresh 'C' at once. An update still on is over (its sender
// gave up or a new one takes the line); one whose EOT was answered ends as completed. Another
// opening while the line is held between updates (a shell opens it for input, then for output)
// finds the first one's 'C': a second could meet the sender's first block.
void PlainXmodem::LineOpened(TimePoint now) {
  ++m_holders;
  if (m_state == State::kMuted || m_state == State::kGone) return;
  if (m_inUpdate) {
    if (!m_cur.completed && m_cur.note.empty())
      m_cur.note = "the line was opened again after " + std::to_string(m_cur.packets) +
                   " packets";
    EndUpdate();
  } else if (m_holders > 1) {
    return;
  }
  m_nextInvite = now;
}

// The last holder gone: a 'C' it left unread must not meet the next sender. (One that opens the
// line at the very moment, before this runs, may still read it, and then a second.)
void PlainXmodem::LineClosed(std::vector<Action>* out) {
  if (m_holders > 0) --m_holders;
  if (m_holders > 0 || m_state != State::kFrontEnd || m_inUpdate) return;
  Flush(out);
}

void PlainXmodem::UpdateEnded() {
  m_cancels = 0;
  // A sender still on the line after its update gets a 'C' only once it has had time to leave.
  m_nextInvite = m_lastByte + kInviteInterval;
}

void PlainXmodem::FrontByte(uint8_t b, TimePoint now, std::vector<Action>* out) {
  if (m_cancels > 0) {
    Count(1, m_byteBegan);
    CancelByte(b, now, out);
  } else {
    InviteByte(b, now, out);
  }
}

bool PlainXmodem::FrontDeadline(TimePoint* when) const {
  if (m_cancels > 0) {
    *when = m_lastByte + kDrainQuiet;
    return true;
  }
  if (Silent()) return false;
  if (m_opensReported && m_holders == 0) return false;
  *when = m_nextInvite;
  return true;
}

void PlainXmodem::FrontTimeout(TimePoint now, std::vector<Action>* out) {
  if (m_cancels == 0) {
    // Replaces an unread 'C' with a new one (see kInviteInterval).
    Flush(out);
    Send(out, {proto::kCrcMode});
    m_nextInvite = now + kInviteInterval;
    Log("'C' for a sender");
    return;
  }
  if (m_cancels < 2) {  // a lone CAN, then nothing: a header lost to noise
    m_cancels = 0;
    m_state = State::kWaitHeader;
    Nak(out);
    return;
  }
  Error("transfer cancelled by the sender");
  EndUpdate();
}

// After the EOTs, the next sender's first block.
bool PlainXmodem::BeginsNextUpdate(uint8_t b) const { return proto::PacketLength(b) != 0; }

bool PlainXmodem::OtherHeader(uint8_t b, TimePoint, std::vector<Action>*) {
  if (b != proto::kCAN) return false;
  m_cancels = 1;
  m_state = State::kFrontEnd;
  return true;
}

// Between plain-XMODEM updates: the first byte of a block, EOT or CAN begins an update; other
// bytes are noise before any sender answered.
void PlainXmodem::InviteByte(uint8_t b, TimePoint now, std::vector<Action>* out) {
  if (Silent()) return;  // a sender that did not wait for 'C' gets nothing
  if (!proto::PacketLength(b) && b != proto::kEOT && b != proto::kCAN) {
    Log("byte 0x%02X before a transfer, dropped", b);
    return;
  }
  BeginUpdate();
  ResetTransfer();
  Count(1, m_byteBegan);
  HeaderByte(b, now, out);
}

// After a CAN that came instead of a packet: a second one in a row cancels, and the rest of the
// sender's cancel (more CANs, backspaces) is dropped until the line is quiet; any other byte
// means the lone CAN was noise, and that byte is a header.
void PlainXmodem::CancelByte(uint8_t b, TimePoint now, std::vector<Action>* out) {
  if (b == proto::kCAN) {
    ++m_cancels;
  } else if (m_cancels < 2) {
    Log("a lone CAN before 0x%02X taken as noise", b);
    m_cancels = 0;
    m_state = State::kWaitHeader;
    HeaderByte(b, now, out);
  }
}

}  // namespace devsim
