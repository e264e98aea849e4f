// devsim: the device on a pty for manual runs and scripted tests. Prints the pty's path, serves
// updates (or plain XMODEM transfers), prints one summary line per update and exits 0 when the
// image was verified. --faults prints the fault table instead.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <CLI/CLI.hpp>

#include "build_info.h"
#include "tools/devsim/devsim.h"

namespace {

// Upper bound of the counting options: far beyond any transfer (16 MiB in 128-byte packets is
// 131072 of them), so that a fault can still be put past the end of an image.
constexpr int kMaxCount = 1000000;
// Bounds of the line options: 100 MB/s, and a whole minute before each answer.
constexpr int kMaxRate = 100000000;
constexpr int kMaxLatencyUs = 60000000;
// How long a device whose update has ended waits, before it leaves, for the updater to read
// what it was sent.
constexpr int kUnreadLimitMs = 2000;

// Waits up to `ms` for SIGINT or SIGTERM (blocked in every thread); true when one came.
bool SignalArrived(const sigset_t& set, int ms) {
  timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  int sig = sigtimedwait(&set, nullptr, &ts);
  return sig == SIGINT || sig == SIGTERM;
}

}  // namespace

int main(int argc, char** argv) {
  devsim::Options opt;
  std::string faultName = "none";
  int rate = 0;       // taken signed, so that a negative value meets the range check
  int latencyUs = 0;
  bool repeat = false;
  bool once = false;
  std::string listing;  // --faults: the fault table, printed instead of serving

  CLI::App app{"devsim: plays the device's loader on a pseudo-terminal and checks what the "
               "updater sends. Prints the pty path first, a summary line per update last."};
  app.set_version_flag("-V,--version",
                       std::string("devsim ") + ZARN_VERSION +
                           (*ZARN_REVISION ? std::string("\nrevision ") + ZARN_REVISION : ""),
                       "print devsim's version and build, and exit");
  app.add_option("--major", opt.major, "firmware major version in the version reply")
      ->capture_default_str()->check(CLI::Range(0, 255));
  app.add_option("--minor", opt.minor, "firmware minor version in the version reply")
      ->capture_default_str()->check(CLI::Range(0, 255));
  app.add_option("--size-code", opt.sizeCode, "flash size code in the version reply")
      ->capture_default_str()->check(CLI::Range(0, 255));
  app.add_option("--verify", opt.verifyFile, "compare the received image with FILE")
      ->check(CLI::ExistingFile);
  app.add_option("--fault", faultName, "fault to inject (see the list below)")
      ->capture_default_str()->check(CLI::IsMember(devsim::FaultNames()));
  app.add_option("--fault-packet", opt.faultPacket, "packet K the fault applies to (from 1)")
      ->capture_default_str()->check(CLI::Range(1, kMaxCount));
  app.add_option("--fault-count", opt.faultCount,
                 "times packet K is NAKed (nak-packet) or answered with 'C' (restart)")
      ->capture_default_str()->check(CLI::Range(0, kMaxCount));
  app.add_option("--fault-update", opt.faultUpdate,
                 "only update N gets the fault (0: every update)")
      ->capture_default_str()->check(CLI::Range(0, kMaxCount));
  app.add_option("--rate", rate, "line rate in bytes per second (0: unpaced)")
      ->capture_default_str()->check(CLI::Range(0, kMaxRate));
  app.add_option("--latency-us", latencyUs, "delay before every answer, microseconds")
      ->capture_default_str()->check(CLI::Range(0, kMaxLatencyUs));
  app.add_option("--link", opt.linkPath,
                 "make a symlink to the pty here (e.g. a Wine COM port), locked by PATH.lock; "
                 "refused while another devsim holds it");
  auto* onceFlag = app.add_flag("--once", once,
                                "serve one update, then exit (default); a version query alone "
                                "(a probe) does not count");
  app.add_flag("--repeat", repeat, "serve update after update until SIGTERM/SIGINT")
      ->excludes(onceFlag);
  app.add_flag("--xmodem", opt.xmodem,
               "play a standard XMODEM-CRC/1K receiver (as for sx -k): no command frames; 'C' "
               "as soon as a sender opens the line; 128- and 1024-byte blocks; one EOT ends");
  app.add_flag("-v,--verbose", opt.verbose, "log every event to stderr");
  app.add_option("--faults", listing,
                 "print the fault table (what each fault does, the modes that take it, when it "
                 "acts, what an updater makes of it) as json or markdown, and exit")
      ->check(CLI::IsMember({"json", "markdown"}));
  app.footer(devsim::FaultHelpList() + "\nEach summary line also says fault=NAME fired=0|1 (whether the "
             "fault acted in that update), quiet=0|1 (the update ended because the updater "
             "sent nothing for " + std::to_string(devsim::kUpdaterQuietMs / 1000) + " s), and "
             "what went over the line: rx=N bytes received, tx=N bytes sent, answers=N writes "
             "(each paced once: its bytes at --rate, then --latency-us) and span_ms=N.N from "
             "the update's first byte to the end of its last answer.\n"
             "With --xmodem an update is one transfer: it begins with the sender's first byte "
             "(the inviting 'C' is in none of the counts), length= is the file's when "
             "verified, and verified=1 when the data is the file followed by 0x1A fill shorter "
             "than the last block.\n");
  CLI11_PARSE(app, argc, argv);
  if (!listing.empty()) {
    std::fputs((listing == "json" ? devsim::FaultsJson() : devsim::FaultsMarkdown()).c_str(),
               stdout);
    return 0;
  }
  devsim::ParseFault(faultName, &opt.fault);
  opt.lineRate = static_cast<uint32_t>(rate);
  opt.latencyUs = static_cast<uint32_t>(latencyUs);

  // Signals are taken by sigtimedwait here; the device's thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  devsim::Device device(opt);
  if (!device.Start()) {
    std::fprintf(stderr, "devsim: %s\n", device.Error().c_str());
    return 2;
  }
  std::printf("%s\n", device.SlavePath().c_str());
  std::fflush(stdout);

  // A device that went quiet stays on the line, silent, until it is told to go: leaving would
  // hang the port up, which the updater would see as a different failure.
  const devsim::FaultRow& fault = devsim::RowOf(opt.fault);
  const bool staysSilent = fault.when == devsim::Moment::kAlways ||
                           fault.answer.after == devsim::AnswerAct::kMute;
  bool ok = opt.verifyFile.empty();
  bool allVerified = true;
  size_t printed = 0;
  size_t served = 0;  // updates that were more than a probe
  // Prints the next ended update; returns 1 when it was a version query alone (a probe, such as
  // `zarnflash list`), which leaves the one update of the default mode still to be served.
  auto printNext = [&] {
    devsim::Result r = device.Updates()[printed++];
    for (const std::string& e : r.errors) std::fprintf(stderr, "devsim: error: %s\n", e.c_str());
    std::printf("%s\n", devsim::Summary(r).c_str());
    std::fflush(stdout);
    const bool probe = r.versionQuery && !r.download && r.errors.empty();
    if (!probe && r.verifyRequested && !r.verified) allVerified = false;
    if (!probe) ++served;
    return probe;
  };
  bool interrupted = false;
  for (;;) {
    if (device.WaitDone(0, static_cast<int>(printed) + 1)) {
      const bool probe = printNext();
      if (!repeat && !staysSilent && !probe) break;
      continue;
    }
    if (device.Gone()) break;
    if (SignalArrived(signals, 50)) {
      interrupted = true;
      break;
    }
  }
  // Leaving hangs the line up, which throws away what the updater has not read yet: the last
  // answer of an update that ended (a refused download command, a cancel) reaches it first,
  // however late a busy machine runs it. An updater that reads no more is not waited for long.
  if (!interrupted) {
    for (int waited = 0; device.Unread() > 0 && waited < kUnreadLimitMs; waited += 10)
      if (SignalArrived(signals, 10)) break;
  }
  // Stopping ends a completed update that was still counting its EOTs: it is reported like
  // any other, not as an interruption.
  device.Stop();
  if (repeat || staysSilent || printed == 0) {
    while (printed < device.Updates().size()) printNext();
  }
  if (printed == 0) {
    // Stopped before any update ended: report what was seen so far.
    devsim::Result r = device.GetResult();
    std::printf("%s%s\n", devsim::Summary(r).c_str(), interrupted ? " interrupted=1" : "");
    std::fflush(stdout);
  }
  // A probe verifies nothing: with only probes seen, the image was not verified.
  if (!opt.verifyFile.empty()) ok = served > 0 && allVerified;
  return ok ? 0 : 1;
}
