// One device's update: the update core on a thread of its own, its events turned into
// zarnflash events, and its outcome in one sentence.
#include "tools/zarnflash/job.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "discovery/port_diagnosis.h"
#include "discovery/port_open.h"
#include "flash/outcome_words.h"
#include "flash/update_driver.h"
#include "tools/zarnflash/host.h"
#include "tools/zarnflash/open_verdict.h"
#include "tools/zarnflash/report_text.h"
#include "tools/zarnflash/watched_line.h"

// What the job's thread tells while the update runs: the core's events as zarnflash events,
// the trace of what passes with --verbose.
struct Job::State : public proto::UpdateObserver, public LineTracer {
  Job* job = nullptr;
  int64_t start = 0;

  int64_t Elapsed() const { return MonotonicMs() - start; }

  void OnTrace(const std::string& text) override { job->m_listener->OnTrace(job->m_place, Elapsed(), text); }

  void OnEvent(const proto::UpdateEvent& e) override {
    JobResult& r = job->m_result;
    if (job->m_settings.trace) {
      if (e.kind == proto::UpdateEvent::Kind::kWritten) OnTrace(DescribeWrite(e));
      if (e.reportCode) OnTrace("report: " + DescribeReport(e.reportCode, e.reportValue));
    }
    switch (e.kind) {
      case proto::UpdateEvent::Kind::kVersion:
        r.major = e.reply.major;
        r.minor = e.reply.minor;
        if (r.major >= 2) r.versionReplied = true;
        job->m_listener->OnVersion(job->m_place, r.major, r.minor);
        break;
      case proto::UpdateEvent::Kind::kNoVersionReply:
        // With --require-version no image goes to the older loader's address: the refusal is
        // the only word about it.
        if (!job->m_settings.requireVersion) job->m_listener->OnNoVersionReply(job->m_place);
        break;
      case proto::UpdateEvent::Kind::kAcknowledged:
        r.bytesAcknowledged = e.bytesAcknowledged;
        job->m_listener->OnProgress(job->m_place, r.bytesAcknowledged, job->m_image->Length(), Elapsed());
        break;
      case proto::UpdateEvent::Kind::kRestart:
        r.bytesAcknowledged = 0;
        job->m_listener->OnRestart(job->m_place);
        break;
      default:
        break;
    }
  }
};

Job::Job(DevicePlace place, const Image* image, JobSettings settings, JobListener* listener)
    : m_place(std::move(place)), m_image(image), m_settings(settings), m_listener(listener),
      m_state(new State) {
  m_state->job = this;
}

Job::~Job() {
  Stop();
  Join();
}

void Job::Start() { m_thread = std::thread(&Job::Run, this); }

void Job::Stop() { m_stop.store(true); }

void Job::Join() {
  if (m_thread.joinable()) m_thread.join();
}

namespace {

ExitCode ExitCodeOf(proto::Failure failure) {
  switch (failure) {
    case proto::Failure::kNone: return kExitOk;
    case proto::Failure::kRead: return kExitReadError;
    case proto::Failure::kRejected: return kExitRejected;
    case proto::Failure::kSize: return kExitSizeError;
    case proto::Failure::kStopped: return kExitInterrupted;
    case proto::Failure::kLink:
    case proto::Failure::kHungUp: break;
  }
  return kExitLinkError;
}

}  // namespace

void Job::Run() {
  State& s = *m_state;
  JobResult& r = m_result;
  const std::string& port = m_place.port;
  s.start = MonotonicMs();

  CSerialPort serial;
  OpenFailure failure;
  if (!OpenPort(&serial, port, m_settings.baud, &failure)) {
    const OpenVerdict verdict = JudgeOpenFailure(port, DiagnoseOpenFailure(port, failure));
    r.code = verdict.code;
    r.sentence = verdict.sentence;
  } else {
    // Exactly the bytes that were read and hashed go to the device, from memory.
    WatchedLine line(&serial, &s, m_settings.trace);
    MemoryImage source(m_image->bytes);
    SystemClock clock;
    UpdateDriver driver(&line, &source, &clock, &m_stop);
    proto::UpdateProfile profile = proto::kToolProfile;
    profile.requireCurrentReply = m_settings.requireVersion;
    const proto::UpdateOutcome outcome = driver.Run(profile, proto::kUpdatePacket, &s);
    line.Close();
    r.transferStarted = outcome.transferBegun;
    r.counts = outcome.counts;
    r.bytesAcknowledged = outcome.bytesAcknowledged;
    r.code = ExitCodeOf(outcome.failure);
    r.sentence = proto::OutcomeSentence(outcome, port, m_image->source);
  }
  r.durationMs = s.Elapsed();
  m_listener->OnResult(m_place, r);
}
