// A line and a clock in one, between the update core's driver and devsim's session: the
// device's answers arrive when their time has come, and every wait of either side only moves
// the clock. No pty, no thread, no sleep. A bound on the simulated time
// makes a run that never ends fail instead of hanging.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "flash/update_driver.h"
#include "tools/devsim/session.h"

class SimulatedLine : public SerialLine, public UpdateClock {
public:
  // Far beyond any update the core runs (its longest wait is the ten-second answer time-out).
  static constexpr int64_t kMaxSimulatedMs = 10 * 60 * 1000;

  explicit SimulatedLine(devsim::Session* device)
      : m_device(device), m_epoch(devsim::Clock::now()) {}

  // The clock.
  int64_t NowMs() override { return m_nowMs; }
  void SleepMs(unsigned ms) override { Advance(m_nowMs + ms); }

  // The line.
  int IsOpen() const override { return m_open; }
  void Close() override { m_open = false; }
  int Write(const unsigned char* data, unsigned length) override {
    if (!m_open || m_hungUp) return 0;
    std::vector<devsim::Action> actions;
    m_device->Feed(data, length, Time(m_nowMs), &actions);
    Perform(actions);
    return 1;
  }
  unsigned Read(unsigned char* buffer, unsigned max) override {
    unsigned n = 0;
    while (n < max && !m_input.empty() && m_input.front().first <= m_nowMs) {
      buffer[n++] = m_input.front().second;
      m_input.pop_front();
    }
    return n;
  }
  int WaitByte(unsigned char* out, unsigned timeoutMs) override {
    // A wait for input as the port's own: up to its limit, less when an answer is due.
    const int64_t limit = m_nowMs + timeoutMs;
    if (!Due()) Advance(m_input.empty() ? limit : std::min(m_input.front().first, limit));
    unsigned char chunk[10];
    const unsigned got = Read(chunk, sizeof chunk);
    *out = got ? chunk[got - 1] : 0;
    return got ? 1 : 0;
  }
  int HungUp() const override { return m_hungUp && !Due(); }

  // Lets the device's clock run on, so that it closes an update after the line went quiet.
  void Idle(int ms) { Advance(m_nowMs + ms); }
  // The run went past kMaxSimulatedMs: the line was cut to end it.
  bool Overran() const { return m_overran; }

private:
  devsim::TimePoint Time(int64_t ms) const { return m_epoch + std::chrono::milliseconds(ms); }
  bool Due() const { return !m_input.empty() && m_input.front().first <= m_nowMs; }
  void Advance(int64_t to) {
    m_nowMs = to;
    if (m_nowMs > kMaxSimulatedMs) {
      m_overran = m_hungUp = true;
      m_input.clear();
      return;
    }
    std::vector<devsim::Action> actions;
    m_device->Tick(Time(m_nowMs), &actions);
    Perform(actions);
  }
  void Perform(const std::vector<devsim::Action>& actions) {
    int64_t at = m_nowMs;
    for (const devsim::Action& a : actions) {
      if (a.kind == devsim::Action::kWrite)
        for (uint8_t b : a.bytes) m_input.emplace_back(at, b);
      if (a.kind == devsim::Action::kPause) at += a.pauseMs;
      if (a.kind == devsim::Action::kFlushInput) m_input.clear();
      if (a.kind == devsim::Action::kHangUp) m_hungUp = true;
    }
  }

  devsim::Session* m_device;
  devsim::TimePoint m_epoch;
  int64_t m_nowMs = 0;
  std::deque<std::pair<int64_t, uint8_t>> m_input;  // when each byte arrives
  bool m_open = true;
  bool m_hungUp = false;
  bool m_overran = false;
};
