// The version handshake as a probe: the update core's handshake, run by its driver.
#include "discovery/probe.h"

#include <thread>

#include "flash/update_driver.h"

int ProbePort(const std::string& port, ProbeResult* result, int timeoutMs,
              const std::atomic<bool>* stop) {
  *result = ProbeResult();
  CSerialPort serial;
  if (!OpenPort(&serial, port, proto::kLineBaud, &result->failure)) {
    result->outcome = ProbeResult::kCannotOpen;
    return 0;
  }
  // The core's handshake, run by the driver until the transfer would begin: an empty image is
  // measured, and nothing but the query is written.
  MemoryImage none(nullptr, 0);
  SystemClock clock;
  UpdateDriver driver(&serial, &none, &clock, stop);
  uint32_t address = 0;
  proto::UpdateOutcome outcome;
  driver.RunHandshake(proto::ProbeProfile(timeoutMs / proto::kHandshakePollMs),
                      proto::kUpdatePacket, nullptr, &address, &outcome);
  // A reply is a device, whatever its size code; no reply in time, the query not written, a
  // line that hung up or a stop are none.
  if (!outcome.haveReply || outcome.cause == proto::Cause::kStopped) return 0;
  result->outcome = ProbeResult::kDevice;
  result->major = outcome.reply.major;
  result->minor = outcome.reply.minor;
  result->sizeCode = outcome.reply.sizeCode;
  return 1;
}

int ProbePorts(const std::vector<Candidate>& candidates, std::vector<ProbeResult>* results,
               int timeoutMs, const std::atomic<bool>* stop) {
  results->assign(candidates.size(), ProbeResult());
  std::vector<std::thread> probes;
  for (size_t i = 0; i < candidates.size(); ++i)
    probes.emplace_back([&, i] { ProbePort(candidates[i].port, &(*results)[i], timeoutMs, stop); });
  for (std::thread& probe : probes) probe.join();
  int devices = 0;
  for (const ProbeResult& r : *results) devices += r.outcome == ProbeResult::kDevice;
  return devices;
}
