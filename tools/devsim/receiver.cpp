// The XMODEM-1K receiver both modes share: headers, packets, repeats, the EOTs, the time-outs of
// a transfer, the packet faults of the table, and the record of each update.
#include "tools/devsim/receiver.h"

#include <cstring>

#include "flash/device_codec.h"

namespace devsim {
namespace {

using Ms = std::chrono::milliseconds;

// 'C' is repeated this often until the first packet starts, this many times in all.
constexpr Ms kStartInterval{1000};
constexpr int kMaxStartRequests = 5;
// A packet whose next byte is this late is taken as lost and NAKed.
constexpr Ms kPacketByteTimeout{1000};
// After the first EOT the updater sends three more at once; they are counted until the line
// has been quiet this long, then the update is closed.
constexpr Ms kEndingQuiet{100};
// An update that waits on a silent updater ends after this (see devsim.h).
constexpr Ms kUpdaterQuiet{kUpdaterQuietMs};

std::vector<uint8_t> BytesOf(const char* text) {
  return text ? std::vector<uint8_t>(text, text + std::strlen(text)) : std::vector<uint8_t>();
}

}  // namespace

Receiver::Receiver(const Options& options, const std::vector<uint8_t>* expected)
    : m_opt(options), m_expected(expected), m_epoch(Clock::now()) {}

void Receiver::Close() {
  if (m_state == State::kEnding) EndUpdate();
}

void Receiver::Feed(const uint8_t* data, size_t length, TimePoint now,
                    std::vector<Action>* out) {
  for (size_t i = 0; i < length; ++i) {
    // The loop feeds a chunk once the paced line has carried it: byte i began to arrive the
    // line time of the bytes from i to the end before `now`.
    m_byteBegan = now;
    if (m_opt.lineRate > 0)
      m_byteBegan -= std::chrono::microseconds(static_cast<int64_t>(length - i) * 1000000 /
                                               m_opt.lineRate);
    Byte(data[i], now, out);
  }
}

void Receiver::Byte(uint8_t b, TimePoint now, std::vector<Action>* out) {
  TimePoint previous = m_lastByte;
  m_lastByte = now;
  switch (m_state) {
    case State::kFrontEnd:
      FrontByte(b, now, out);
      return;
    case State::kWaitHeader:
      if (const char* why = Abandons(b)) {
        m_awaitingFirst = false;
        Error(std::string("transfer abandoned: ") + why);
        EndUpdate();
        FrontByte(b, now, out);
        return;
      }
      Count(1, m_byteBegan);
      HeaderByte(b, now, out);
      return;
    case State::kPacket:
      Count(1, m_byteBegan);
      m_buf.push_back(b);
      if (m_buf.size() == m_need) Packet(now, out);
      return;
    case State::kDrain:
      Count(1, m_byteBegan);
      return;
    case State::kEnding:
      if (b == proto::kEOT) {
        Count(1, m_byteBegan);
        ++m_cur.eots;
      } else if (BeginsNextUpdate(b)) {
        EndUpdate();
        FrontByte(b, now, out);
      } else {
        Count(1, m_byteBegan);
      }
      return;
    case State::kMuted:
    case State::kGone:
      m_lastByte = previous;
      return;
  }
}

// (Re)starts the transfer: asks for CRC mode with 'C' and expects packet 1.
void Receiver::StartStream(TimePoint now, std::vector<Action>* out) {
  ResetTransfer();
  m_awaitingFirst = true;
  m_startRequests = 1;
  m_startSent = now;
  Send(out, {proto::kCrcMode});
}

// Nothing stored, packet 1 expected next.
void Receiver::ResetTransfer() {
  m_cur.data.clear();
  m_cur.bytes = 0;
  m_cur.packets = 0;
  m_expectedSeq = 1;
  m_haveLast = false;
  m_lastBlock = 0;
  m_state = State::kWaitHeader;
}

void Receiver::HeaderByte(uint8_t b, TimePoint now, std::vector<Action>* out) {
  m_awaitingFirst = false;
  if (const int length = proto::PacketLength(b)) {
    m_buf.assign(1, b);
    m_need = static_cast<size_t>(length);
    m_state = State::kPacket;
    return;
  }
  if (b == proto::kEOT) {
    ++m_cur.eots;
    m_cur.completed = true;
    Send(out, {proto::kACK});
    Log("EOT after %u packets", m_cur.packets);
    m_state = State::kEnding;
    return;
  }
  if (OtherHeader(b, now, out)) return;
  Log("unexpected byte 0x%02X instead of a packet header", b);
  m_state = State::kDrain;
}

void Receiver::Packet(TimePoint now, std::vector<Action>* out) {
  const proto::PacketCheck packet = proto::CheckPacket(m_buf.data(), m_buf.size());
  if (packet.verdict != proto::PacketVerdict::kOk) {
    Log("bad packet (sequence %u/%u, CRC 0x%04X/0x%04X)", packet.sequence, packet.complement,
        packet.crcSent, packet.crcComputed);
    m_state = State::kDrain;
    return;
  }
  const uint8_t seq = packet.sequence;
  m_state = State::kWaitHeader;
  if (m_haveLast && seq == m_lastSeq) {
    ++m_cur.duplicates;
    Log("duplicate of packet %u", m_cur.packets);
    Send(out, {proto::kACK});
    return;
  }
  if (seq != m_expectedSeq) {
    Error("packet sequence " + std::to_string(seq) + ", expected " +
          std::to_string(m_expectedSeq));
    SendCancel(out);
    EndUpdate();
    return;
  }

  // Packet k meets its fault instead of being stored and ACKed, or with its ACK.
  const unsigned number = m_cur.packets + 1;
  const AnswerAct* stored = nullptr;
  const FaultRow* row = Armed(Moment::kPacket);
  if (row && static_cast<int>(number) == m_opt.faultPacket &&
      m_faultUses < (row->answer.counted ? m_opt.faultCount : 1)) {
    if (row->answer.after != AnswerAct::kStore) {
      ++m_faultUses;
      Take(Moment::kPacket);
      Log("packet %u: %s", number, row->name);
      Act(row->answer, " at packet " + std::to_string(number), now, out);
      return;
    }
    stored = &row->answer;
  }

  m_cur.data.insert(m_cur.data.end(), packet.data, packet.data + packet.dataLength);
  m_cur.packets = number;
  m_cur.bytes = m_cur.data.size() < m_cur.length || !LengthOnTheWire() ? m_cur.data.size()
                                                                       : m_cur.length;
  m_lastBlock = static_cast<size_t>(packet.dataLength);
  m_lastSeq = seq;
  m_haveLast = true;
  m_expectedSeq = static_cast<uint8_t>(seq + 1);
  if (stored) {
    StoredFault(*stored, number, out);
    return;
  }
  Send(out, {proto::kACK});
}

// The ACK of a stored packet, with the fault's bytes around it.
void Receiver::StoredFault(const AnswerAct& act, unsigned number, std::vector<Action>* out) {
  ++m_faultUses;
  Take(Moment::kPacket);
  Log("packet %u: %s", number, FaultName(m_opt.fault));
  std::vector<uint8_t> answer = BytesOf(act.lead);
  answer.push_back(static_cast<uint8_t>(act.answer));
  const std::vector<uint8_t> trail = BytesOf(act.trail);
  if (act.trailPauseMs == 0) answer.insert(answer.end(), trail.begin(), trail.end());
  Send(out, answer);
  if (act.trailPauseMs == 0 || trail.empty()) return;
  Pause(out, act.trailPauseMs);
  Send(out, trail);
}

bool Receiver::Act(const AnswerAct& act, const std::string& where, TimePoint now,
                   std::vector<Action>* out) {
  if (act.answer == proto::kNAK)
    Nak(out);
  else if (act.answer == proto::kCAN)
    SendCancel(out);
  else if (act.answer >= 0)
    Send(out, {static_cast<uint8_t>(act.answer)});
  if (act.note) m_cur.note = act.note + where;
  switch (act.after) {
    case AnswerAct::kUsual:
    case AnswerAct::kResend:
    case AnswerAct::kStore:  // StoredFault's
      return true;
    case AnswerAct::kStartOver:
      ++m_cur.restarts;
      StartStream(now, out);
      return false;
    case AnswerAct::kEnd:
      break;
    case AnswerAct::kMute:
      m_state = State::kMuted;
      break;
    case AnswerAct::kHangUp:
      HangUp(out);
      break;
  }
  EndUpdate();
  return false;
}

// The time-out of the state itself: a packet left unfinished, a 'C' unanswered, a bad packet
// drained, the EOTs counted, or the front end's own.
bool Receiver::StateDeadline(TimePoint* when) const {
  switch (m_state) {
    case State::kFrontEnd:
      return FrontDeadline(when);
    case State::kWaitHeader:
      if (!m_awaitingFirst) return false;
      *when = m_startSent + kStartInterval;
      return true;
    case State::kPacket:
      *when = m_lastByte + kPacketByteTimeout;
      return true;
    case State::kDrain:
      *when = m_lastByte + kDrainQuiet;
      return true;
    case State::kEnding:
      *when = m_lastByte + kEndingQuiet;
      return true;
    default:
      return false;
  }
}

// True while an update has answered all the updater sent and waits for its next bytes. A
// silent device owes answers it never gives, so the updater's silence says nothing there; and
// while 'C' goes unanswered the start's own repeats decide.
bool Receiver::AwaitsUpdater() const {
  if (!m_inUpdate || Silent()) return false;
  switch (m_state) {
    case State::kFrontEnd:
      return FrontAwaitsUpdater();
    case State::kPacket:
    case State::kDrain:
      return true;
    case State::kWaitHeader:
      return !m_awaitingFirst;
    default:
      return false;
  }
}

bool Receiver::NextDeadline(TimePoint* when) const {
  TimePoint due;
  bool any = StateDeadline(&due);
  if (AwaitsUpdater() && (!any || m_lastByte + kUpdaterQuiet < due)) {
    due = m_lastByte + kUpdaterQuiet;
    any = true;
  }
  if (any) *when = due;
  return any;
}

void Receiver::Tick(TimePoint now, std::vector<Action>* out) {
  TimePoint due;
  if (StateDeadline(&due) && now >= due) StateTimeout(now, out);
  if (AwaitsUpdater() && now >= m_lastByte + kUpdaterQuiet) {
    Log("the updater sent nothing for %lld ms", static_cast<long long>(kUpdaterQuiet.count()));
    m_cur.updaterQuiet = true;
    m_cur.note = m_cur.download ? "updater went quiet after " + std::to_string(m_cur.packets) +
                                      " packets"
                                : "updater went quiet before the download command";
    EndUpdate();
  }
}

void Receiver::StateTimeout(TimePoint now, std::vector<Action>* out) {
  switch (m_state) {
    case State::kFrontEnd:
      FrontTimeout(now, out);
      return;
    case State::kWaitHeader:
      if (m_startRequests >= kMaxStartRequests) {
        m_awaitingFirst = false;
        Error("no packet after " + std::to_string(m_startRequests) + " 'C'");
        EndUpdate();
        return;
      }
      ++m_startRequests;
      m_startSent = now;
      Log("'C' again (%d)", m_startRequests);
      Send(out, {proto::kCrcMode});
      return;
    case State::kPacket:
      Log("packet cut short after %zu of %zu bytes", m_buf.size(), m_need);
      m_state = State::kWaitHeader;
      Nak(out);
      return;
    case State::kDrain:
      m_state = State::kWaitHeader;
      Nak(out);
      return;
    case State::kEnding:
      // The updater reads nothing after its EOTs: the answers to its last packet and to EOT
      // would otherwise wait in the pty for its next update.
      Flush(out);
      EndUpdate();
      return;
    default:
      return;
  }
}

}  // namespace devsim
