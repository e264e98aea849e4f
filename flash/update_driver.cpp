// The update driver: the core's actions carried out on a line, an image and a clock.
#include "flash/update_driver.h"

#include <algorithm>
#include <cstring>

#include "framework/thread.h"

namespace {

// Each write is tried up to this many times, with a 1 ms pause after each failed attempt.
constexpr int kWriteAttempts = 5;

}  // namespace

int MemoryImage::Open(uint32_t* length) {
  m_open = true;
  // Opening always succeeds and starts reading at the first byte.
  m_position = 0;
  *length = static_cast<uint32_t>(m_length);
  return 1;
}

int MemoryImage::Rewind() {
  m_position = 0;
  // The position goes back even when the image is closed, but only an open image reports success.
  return m_open ? 1 : 0;
}

int MemoryImage::Read(uint8_t* buffer, unsigned size, unsigned* got) {
  *got = 0;
  // Near the end a read returns fewer bytes than asked, and at the end it returns 0 with nothing
  // read; the driver takes a short read as a failure.
  if (!m_open || m_position >= m_length) return 0;
  const size_t n = std::min<size_t>(size, m_length - m_position);
  std::memcpy(buffer, m_bytes + m_position, n);
  m_position += n;
  *got = static_cast<unsigned>(n);
  return 1;
}

int64_t SystemClock::NowMs() {
  // The platform's tick wraps after 49 days; the differences between readings do not.
  const uint32_t tick = TickMs();
  // The first call only records the tick. Afterwards the unsigned difference survives a wrap: a
  // tick of 0xFFFFFFF0 followed by 0x10 adds 32.
  if (m_started) m_now += static_cast<uint32_t>(tick - m_lastTick);
  m_started = true;
  m_lastTick = tick;
  return m_now;
}

void SystemClock::SleepMs(unsigned ms) { PauseMs(ms); }

int WriteWithRetries(SerialLine* line, UpdateClock* clock, const uint8_t* data, int length) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    if (line->Write(data, static_cast<unsigned>(length))) return 1;
    clock->SleepMs(1);
  }
  return 0;
}

UpdateDriver::UpdateDriver(SerialLine* line, ImageSource* image, UpdateClock* clock,
                           const std::atomic<bool>* stop)
    : m_line(line), m_image(image), m_clock(clock), m_stop(stop) {}

// Once a stop is set, it returns false without sleeping; a stop set during the sleep is seen only
// on the next call.
bool UpdateDriver::Pause(unsigned ms) {
  if (Stopped()) return false;
  m_clock->SleepMs(ms);
  return true;
}

proto::UpdateOutcome UpdateDriver::Run(const proto::UpdateProfile& profile,
                                       const proto::PacketFormat& format,
                                       proto::UpdateObserver* observer) {
  proto::Update update(profile, format, observer);
  Drive(&update, update.Start(m_clock->NowMs()), false);
  return update.Outcome();
}

bool UpdateDriver::RunHandshake(const proto::UpdateProfile& profile,
                                const proto::PacketFormat& format,
                                proto::UpdateObserver* observer, uint32_t* address,
                                proto::UpdateOutcome* outcome) {
  proto::Update update(profile, format, observer);
  // Driven with untilTransfer, the loop returns as soon as the phase becomes kTransfer, before the
  // image is opened or anything is sent, so the line stays open for RunTransfer.
  Drive(&update, update.Start(m_clock->NowMs()), true);
  if (outcome) *outcome = update.Outcome();
  // The outcome is copied out even when the handshake ended, so the caller can tell why.
  if (update.GetPhase() != proto::Update::Phase::kTransfer) return false;
  *address = update.Outcome().address;
  return true;
}

proto::UpdateOutcome UpdateDriver::RunTransfer(const proto::UpdateProfile& profile,
                                               const proto::PacketFormat& format,
                                               proto::UpdateObserver* observer, uint32_t address) {
  proto::Update update(profile, format, observer);
  Drive(&update, update.StartTransfer(address, m_clock->NowMs()), false);
  return update.Outcome();
}

proto::Update::Step UpdateDriver::Drive(proto::Update* update, proto::Update::Step step,
                                        bool untilTransfer) {
  using Action = proto::Update::Action;
  // A stop set before the first step ends the update before anything is carried out.
  if (Stopped()) step = update->OnStop(m_clock->NowMs());
  for (;;) {
    // Checked at the top of each round, so a handshake that hands over to the transfer returns at
    // once with the kOpenImage step uncarried.
    if (untilTransfer && update->GetPhase() == proto::Update::Phase::kTransfer) return step;
    switch (step.action) {
      case Action::kWrite: {
        const bool ok = WriteWithRetries(m_line, m_clock, step.bytes, step.length) != 0;
        step = update->OnWritten(ok, m_clock->NowMs());
        break;
      }
      case Action::kRead: {
        // A stop seen at the pause before a read ends the update instead of reading.
        if (step.waitMs && !Pause(static_cast<unsigned>(step.waitMs))) {
          step = update->OnStop(m_clock->NowMs());
          break;
        }
        uint8_t chunk[proto::kReplyChunk];
        const unsigned got = m_line->Read(chunk, sizeof chunk);
        // Only an empty read on a hung-up line counts as a hang-up; other empty reads go to
        // OnBytes as silence.
        step = got == 0 && m_line->HungUp() ? update->OnHangUp(m_clock->NowMs())
                                            : update->OnBytes(chunk, got, m_clock->NowMs());
        break;
      }
      case Action::kMeasureImage:
      case Action::kOpenImage: {
        uint32_t length = 0;
        const bool ok = m_image->Open(&length) != 0;
        // Measured and closed before the report that follows: the window reads the image's
        // header meanwhile.
        if (step.action == Action::kMeasureImage) m_image->Close();
        step = update->OnImageLength(ok, length, m_clock->NowMs());
        break;
      }
      case Action::kWaitAnswer: {
        // A stop is checked before each wait for an answer, so it acts at the latest after one
        // wait.
        if (Stopped()) {
          step = update->OnStop(m_clock->NowMs());
          break;
        }
        uint8_t answer = 0;
        // Answers reach the update one byte at a time; a wait with no byte becomes a tick, and the
        // update decides when its time-out has run out.
        if (m_line->WaitByte(&answer, kAnswerWaitMs))
          step = update->OnBytes(&answer, 1, m_clock->NowMs());
        else if (m_line->HungUp())
          step = update->OnHangUp(m_clock->NowMs());
        else
          step = update->OnTick(m_clock->NowMs());
        break;
      }
      case Action::kReadBlock: {
        unsigned got = 0;
        // The image is rewound only when the step asks; a failed rewind or a short read fails the
        // block.
        const bool ok = (!step.rewind || m_image->Rewind()) &&
                        m_image->Read(step.block, step.want, &got) && got == step.want;
        step = update->OnBlockRead(ok, m_clock->NowMs());
        break;
      }
      case Action::kFinish:
        // The image is closed on every finish; the line only when the step says so.
        m_image->Close();
        if (step.closeLine) m_line->Close();
        return step;
    }
  }
}
