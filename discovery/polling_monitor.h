// A monitor over any list of present ports: it looks again at an interval and reports the
// ports that were not in the previous look.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <set>

#include "discovery/monitor.h"

class PollingMonitor : public PortMonitor {
public:
  // `look` appends the ports present now; it returns 0 when it cannot tell (that look is
  // skipped, nothing is taken as gone).
  using Look = std::function<int(std::vector<Candidate>*)>;
  PollingMonitor(Look look, int intervalMs);

  int WaitHandle() const override { return -1; }
  int NextAdded(Candidate* added, int timeoutMs) override;

private:
  void LookAgain();

  Look m_look;
  int m_intervalMs;
  // When the next look is due, on the monotonic clock: a caller that asks more often than the
  // interval (to look at its stop between waits) does not make the monitor look more often.
  std::chrono::steady_clock::time_point m_nextLook;
  std::set<std::string> m_present;  // canonical ports of the last look
  std::deque<Candidate> m_arrived;  // seen in a look, not yet reported
};
