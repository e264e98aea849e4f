// Fuzzes the update core with an arbitrary stream of events (reads of any bytes, hang-ups,
// ticks of the clock, writes and block reads that fail, stops) in either profile, and checks
// what it must keep whatever comes: one end, the right report for its outcome, no time-out
// before ten seconds, packets that carry exactly the image's announced bytes filled with 0x1A,
// success only with every byte acknowledged, and an end once the line goes quiet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flash/status_codes.h"
#include "flash/update.h"
#include "fuzz/fuzz_input.h"

namespace {

using proto::Update;
using proto::UpdateEvent;
using Action = Update::Action;

[[noreturn]] void Fail(const char* what, unsigned step) {
  std::fprintf(stderr, "update: %s (step %u)\n", what, step);
  std::abort();
}

uint8_t ImageByte(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + (offset >> 10) + 3); }

int ReportOf(proto::Failure failure) {
  switch (failure) {
    case proto::Failure::kNone: return STATUS_FINISHED;
    case proto::Failure::kRead: return STATUS_READ_ERROR;
    case proto::Failure::kRejected: return STATUS_REJECTED;
    case proto::Failure::kSize: return STATUS_SIZE_ERROR;
    case proto::Failure::kStopped: return 0;
    case proto::Failure::kLink:
    case proto::Failure::kHungUp: break;
  }
  return STATUS_LINK_ERROR;
}

class Run : public proto::UpdateObserver {
public:
  Run(const uint8_t* data, size_t size) : m_in{data, size} {}

  void OnEvent(const UpdateEvent& e) override {
    if (m_ended) Fail("an event after the end", m_steps);
    if (e.kind == UpdateEvent::Kind::kEnd) m_ended = true;
    if (e.kind == UpdateEvent::Kind::kTimeout && m_now - m_waitStart <= proto::kAnswerTimeoutMs)
      Fail("a time-out before ten seconds", m_steps);
    if (e.kind == UpdateEvent::Kind::kEotPhase) m_eotPhase = true;
    if (e.reportCode == STATUS_FINISHED && e.kind != UpdateEvent::Kind::kEnd)
      Fail("success reported before the end", m_steps);
  }

  void Go() {
    const int a = m_in.Next(), b = m_in.Next();
    const proto::UpdateProfile profile = (a & 1) ? proto::kToolProfile : proto::kWindowProfile;
    // Up to 20 blocks, so that quiet endings stay short.
    m_length = (a < 0 ? 0u : uint32_t(a) >> 1 << 8 | uint32_t(b < 0 ? 0 : b)) % (20u * 1024u + 1);
    Update update(profile, proto::kUpdatePacket, this);
    Update::Step step = update.Start(m_now);
    unsigned quiet = 0;  // steps since the input was used up
    while (step.action != Action::kFinish) {
      ++m_steps;
      if (!m_in.More() && ++quiet > 2000) Fail("no end once the line went quiet", m_steps);
      step = Next(&update, step);
      if (step.action == Action::kWaitAnswer && m_pending != Action::kWaitAnswer) m_waitStart = m_now;
      m_pending = step.action;
    }
    const proto::UpdateOutcome& o = update.Outcome();
    if (!m_ended || !o.ended) Fail("finished without an end event", m_steps);
    if (o.reportCode != ReportOf(o.failure)) Fail("the final report does not fit the outcome", m_steps);
    if (o.success && (!m_eotPhase || o.bytesAcknowledged != m_length || o.imageLength != m_length))
      Fail("success without every byte acknowledged", m_steps);
    if (step.closeLine != o.transferBegun) Fail("the line closed or kept against the phase", m_steps);
    // Ended stays ended.
    const uint8_t ack = proto::kACK;
    if (update.OnBytes(&ack, 1, m_now).action != Action::kFinish ||
        update.OnTick(m_now + 20000).action != Action::kFinish)
      Fail("moved after the end", m_steps);
  }

private:
  Update::Step Next(Update* update, const Update::Step& step) {
    const int choice = m_in.Next();
    switch (step.action) {
      case Action::kWrite:
        if (step.write == proto::WriteKind::kPacket) CheckPacket(step);
        return update->OnWritten(choice < 0 || choice % 16 != 0, m_now);
      case Action::kRead: {
        m_now += step.waitMs;
        if (choice < 0) return update->OnBytes(nullptr, 0, m_now);
        if (choice % 16 == 0) return update->OnHangUp(m_now);
        if (choice % 16 == 1) return update->OnStop(m_now);
        const std::vector<uint8_t> chunk = m_in.Bytes(size_t(choice) % (proto::kReplyChunk + 1));
        return update->OnBytes(chunk.data(), chunk.size(), m_now);
      }
      case Action::kMeasureImage:
      case Action::kOpenImage:
        return update->OnImageLength(choice < 0 || choice % 16 != 0, m_length, m_now);
      case Action::kReadBlock: {
        if (step.rewind) m_position = 0;
        if (m_position + step.want > m_length) Fail("a block read past the announced image", m_steps);
        for (unsigned i = 0; i < step.want; ++i) step.block[i] = ImageByte(m_position + i);
        m_blockStart = m_position;
        m_blockBytes = step.want;
        m_position += step.want;
        return update->OnBlockRead(choice < 0 || choice % 16 != 0, m_now);
      }
      case Action::kWaitAnswer: {
        if (choice < 0) {
          m_now += 1000;  // the line is quiet: only the clock moves
          return update->OnTick(m_now);
        }
        switch (choice % 8) {
          case 0: m_now += uint32_t(m_in.Byte()) * 100; return update->OnTick(m_now);
          case 1: return update->OnHangUp(m_now);
          case 2: if (choice & 0x80) return update->OnStop(m_now); return update->OnTick(m_now);
          default: {
            const std::vector<uint8_t> bytes = m_in.Bytes(1 + size_t(choice >> 3) % 4);
            return update->OnBytes(bytes.data(), bytes.size(), m_now);
          }
        }
      }
      case Action::kFinish:
        break;
    }
    Fail("stepped a finished update", m_steps);
  }

  // A packet carries the block just read: exactly the announced image's bytes from where the
  // block began, then 0x1A to the block size.
  void CheckPacket(const Update::Step& step) {
    if (step.length != proto::kMaxPacketSize) Fail("a packet of the wrong size", m_steps);
    if (uint8_t(step.bytes[1] + step.bytes[2]) != 0xFF) Fail("a wrong complement", m_steps);
    for (int i = 0; i < proto::kMaxBlockSize; ++i) {
      const uint8_t want = unsigned(i) < m_blockBytes ? ImageByte(m_blockStart + i) : proto::kPadByte;
      if (step.bytes[3 + i] != want) Fail("a packet's data is not the image's block", m_steps);
    }
    const uint16_t crc = proto::Crc16(step.bytes + 3, proto::kMaxBlockSize);
    if (step.bytes[1027] != crc >> 8 || step.bytes[1028] != (crc & 0xFF)) Fail("a wrong CRC", m_steps);
  }

  fuzz::Input m_in;
  uint32_t m_length = 0;
  int64_t m_now = 0;
  int64_t m_waitStart = 0;
  Action m_pending = Action::kWrite;
  uint32_t m_position = 0;
  uint32_t m_blockStart = 0;
  unsigned m_blockBytes = 0;
  unsigned m_steps = 0;
  bool m_ended = false;
  bool m_eotPhase = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size).Go();
  return 0;
}
