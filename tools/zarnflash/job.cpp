// One device's update: the update core on a thread of its own, its events turned into
// zarnflash events, and its outcome in one sentence.
#include "tools/zarnflash/job.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "discovery/port_diagnosis.h"
#include "discovery/port_open.h"
#include "flash/update_driver.h"
#include "tools/zarnflash/host.h"
#include "tools/zarnflash/open_verdict.h"
#include "tools/zarnflash/report_text.h"
#include "tools/zarnflash/watched_line.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // As long as it comes out: a sentence may carry a long path whole.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

// What the job's thread tells while the update runs: the core's events as zarnflash events,
// the trace of what passes with --verbose.
struct Job::State : public proto::UpdateObserver, public LineTracer {
  Job* job = nullptr;
  WatchedLine* line = nullptr;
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
      case proto::UpdateEvent::Kind::kTransferStart:
        line->SetTransferUnderway(true);
        break;
      case proto::UpdateEvent::Kind::kEotPhase:
        line->SetTransferUnderway(false);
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

// What happened, in one sentence a user can act on, from the update's outcome.
std::string Sentence(const proto::UpdateOutcome& o, const std::string& port, const Image& image) {
  // The packet an answer failure concerns; the download command's answer counts as packet 1's.
  const uint32_t packet = o.packet ? o.packet : 1;
  switch (o.cause) {
    case proto::Cause::kNone:
      return std::string();
    case proto::Cause::kStopped:
      return o.transferBegun ? Format("interrupted at packet %u; the device does not hold the whole "
                                      "image: flash it again.", packet)
                             : "interrupted before the transfer began.";
    case proto::Cause::kHungUp:
      return Format("%s disconnected%s. Check the cable and the device, then flash again.",
                    port.c_str(),
                    o.transferBegun ? Format(" at packet %u", packet).c_str()
                                    : " during the version handshake");
    case proto::Cause::kImageTooLarge:
      return Format("the image (%u bytes) is larger than the device's flash allows (size code %u: "
                    "%u bytes). Use an image made for this device.",
                    o.imageLength, o.reply.sizeCode, proto::FlashSizeLimit(o.reply.sizeCode));
    case proto::Cause::kUnknownSizeCode:
      return Format("the device reported an unknown flash size code (%u); nothing was written. "
                    "Check the device's firmware.", o.reply.sizeCode);
    case proto::Cause::kImageUnreadable:
      return Format("cannot read the image %s%s. Check the file and try again.", image.source.c_str(),
                    o.transferBegun ? Format(" at packet %u", packet).c_str() : "");
    case proto::Cause::kDownloadRefused:
      return "the device refused the download command (NAK). Check that the image is meant for "
             "this device.";
    case proto::Cause::kCancelled:
      return Format("the device cancelled the transfer at packet %u (CAN). Check that the image "
                    "is meant for this device, then try again.", packet);
    case proto::Cause::kQueryNotWritten:
      return Format("could not write the version query to %s. Check the port.", port.c_str());
    case proto::Cause::kNoCurrentReply:
      return Format("%s gave no valid version reply within 2 seconds; not flashed, as "
                    "--require-version asks. Check that the device is in its loader and that "
                    "nothing else uses the port.", port.c_str());
    case proto::Cause::kTimeout:
      return Format("no answer from the device for 10 seconds at packet %u. Check the cable and "
                    "that the device is in its loader, then flash again.", packet);
    case proto::Cause::kTooManyNaks:
      return Format("the device refused packet %u %d times in a row. Check the cable or try a "
                    "lower --baud.", packet, proto::kMaxNaksInARow);
    case proto::Cause::kTooManyRestarts:
      return Format("the device started the transfer over %u times (the last at packet %u). "
                    "Check the cable or try a lower --baud.", o.counts.restarts, packet);
    case proto::Cause::kUnexpectedAnswer:
      return Format("the device answered packet %u with %s instead of ACK. Check the cable or "
                    "try a lower --baud.", packet, AnswerName(o.lastAnswer).c_str());
    case proto::Cause::kCommandNotWritten:
      return Format("could not write the download command to %s. Check the cable and the port.",
                    port.c_str());
    case proto::Cause::kPacketNotWritten:
      return Format("could not write packet %u to %s. Check the cable and the port.", packet,
                    port.c_str());
    case proto::Cause::kEotNotWritten:
      return Format("could not write the end of the transfer to %s; the device may not keep the "
                    "image. Flash it again.", port.c_str());
  }
  return "the update did not finish.";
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
    line.CancelOnStop(&m_stop);
    s.line = &line;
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
    r.sentence = Sentence(outcome, port, *m_image);
  }
  r.durationMs = s.Elapsed();
  m_listener->OnResult(m_place, r);
}
