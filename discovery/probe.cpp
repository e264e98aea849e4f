// The version handshake as a probe: the loader's handshake, ended by the first reply.
#include "discovery/probe.h"

#include <chrono>
#include <thread>

#include "flash/handshake.h"

int ProbePort(const std::string& port, ProbeResult* result, int timeoutMs,
              const std::atomic<bool>* stop) {
  *result = ProbeResult();
  CSerialPort serial;
  if (!OpenPort(&serial, port, proto::kLineBaud, &result->failure)) {
    result->outcome = ProbeResult::kCannotOpen;
    return 0;
  }
  // The handshake decides; this loop only moves bytes between the port and it.
  proto::Handshake handshake(proto::ReplyAssembly::kAcrossChunks,
                             timeoutMs / proto::kHandshakePollMs);
  for (proto::Handshake::Step step = handshake.Start();;) {
    switch (step.action) {
      case proto::Handshake::Action::kSendQuery:
        step = handshake.OnWritten(
            serial.Write(handshake.Query(), static_cast<unsigned>(handshake.QueryLength())) != 0);
        break;
      case proto::Handshake::Action::kRead: {
        if (stop && stop->load()) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(step.waitMs));
        unsigned char chunk[proto::kReplyChunk];
        const unsigned got = serial.Read(chunk, sizeof chunk);
        step = got == 0 && serial.LastError() == CSerialPort::kHungUp ? handshake.OnHangUp()
                                                                      : handshake.OnRead(chunk, got);
        break;
      }
      case proto::Handshake::Action::kMeasureImage: {
        // A reply has come: that is all a probe asks; there is no image to measure.
        const proto::VersionReply& reply = handshake.LastReply();
        result->outcome = ProbeResult::kDevice;
        result->major = reply.major;
        result->minor = reply.minor;
        result->sizeCode = reply.sizeCode;
        return 1;
      }
      case proto::Handshake::Action::kFinish:
        return 0;  // no reply in time, the query not written, or the line hung up
    }
  }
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
