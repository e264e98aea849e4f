// Asking a candidate port whether the device is behind it: the update's version handshake (the
// query, then the reply read as the tools read it), with nothing else sent.
//
// ProbePort returns 1 when the port answered with a valid version reply (a device), 0 when it
// did not (no reply in time, or it could not be opened); *result says which. It never throws.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "discovery/candidate.h"
#include "discovery/port_open.h"
#include "flash/handshake.h"

// As long as the loader waits for the reply: about 2 s.
constexpr int kProbeTimeoutMs = proto::kHandshakePolls * proto::kHandshakePollMs;

struct ProbeResult {
  enum Outcome { kDevice, kNoReply, kCannotOpen };
  Outcome outcome = kNoReply;
  int major = 0, minor = 0, sizeCode = 0;  // with kDevice
  OpenFailure failure;                     // with kCannotOpen
};

// Opens `port` and runs the version handshake for up to `timeoutMs`, a reply assembled across
// reads: a current reply (major 2 or more) ends the probe, an older one is kept while the
// window is waited out for a current one; a line that hangs up ends it at once, and so does a
// `stop` (may be null) at the next poll, as no reply. The port is closed again before return.
int ProbePort(const std::string& port, ProbeResult* result, int timeoutMs = kProbeTimeoutMs,
              const std::atomic<bool>* stop = nullptr);

// Probes every candidate at once, one thread each (a silent port costs the whole time-out, so
// probing one after another would add them up). results[i] is for candidates[i]. Returns the
// number of devices found.
int ProbePorts(const std::vector<Candidate>& candidates, std::vector<ProbeResult>* results,
               int timeoutMs = kProbeTimeoutMs, const std::atomic<bool>* stop = nullptr);
