// zarnflash: writes an update image into devices on serial ports, for production lines,
// service benches and scripts. Subcommands: list, flash, watch, info, doctor. The exit code
// says how it went (see exit_codes.h); every failure is one sentence a user can act on.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/candidates.h"
#include "discovery/discovery.h"
#include "discovery/doctor.h"
#include "discovery/monitor.h"
#include "flash/protocol.h"
#include "i18n/text.h"
#include "tools/zarnflash/about.h"
#include "tools/zarnflash/exit_codes.h"
#include "tools/zarnflash/host.h"
#include "tools/zarnflash/image.h"
#include "tools/zarnflash/image_info.h"
#include "tools/zarnflash/image_signature.h"
#include "tools/zarnflash/job.h"
#include "tools/zarnflash/output.h"

namespace {

using i18n::Text;

std::atomic<bool> g_interrupted{false};
// The user's language, read once at the start: every line for people is said in it.
i18n::Language g_language = i18n::Language::kEnglish;

std::string Say(const Text& text) { return text.In(g_language); }
// A --help description in the user's language.
std::string Help(const char* english) { return i18n::Translate(g_language, english); }
// A usage error, said before any Output exists: "zarnflash: " and the sentence, on stderr.
int UsageError(const Text& text) {
  WriteText(stderr, "zarnflash: " + Say(text) + "\n");
  return kExitUsage;
}
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }
// How long any wait of the main thread lasts before it looks at Ctrl-C again.
constexpr int kInterruptCheckMs = 50;

struct Options {
  OutputSettings output;
  std::string imageFile;
  std::vector<std::string> ports;     // --port
  CandidateFilter find;               // --ports, --usb, --probe-all
  std::string usbId;
  bool all = false;
  bool requireVersion = false;
  bool skipSilent = false;            // --all flashes the devices found even when ports
                                      // named by --ports did not answer
  bool continueWithoutLog = false;    // watch flashes on after the audit log failed
  std::string infoFile;
  TrustSettings trust;                // the maker's keys, the signature, the pin
  std::vector<sig::PublicKey> keys;   // built in and --trusted-key
};

// A line speed: a whole number of bits per second above 0 (the line says whether it takes it).
bool ParseBaud(const std::string& text, unsigned* baud) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *baud = static_cast<unsigned>(std::stoul(text));
  return *baud > 0;
}

// The ports named by --port, each device once: two names of one device (a link and its
// target, COM7 and \\.\COM7) are a usage error, said before any port is opened.
int NamedPlaces(const Options& o, Output* out, std::vector<DevicePlace>* places) {
  std::map<std::string, std::string> seen;  // the device's own name -> the name given first
  for (const std::string& port : o.ports) {
    const std::string device = CanonicalPort(port);
    const auto earlier = seen.find(device);
    if (earlier != seen.end()) {
      // The device's own name is said when it is neither of the names given.
      const bool third = device != port && device != earlier->second;
      out->Error((third ? Text(N_("--port {port} names the same device as --port {earlier} "
                                  "({device}): name each device once."))
                        : Text(N_("--port {port} names the same device as --port {earlier}: "
                                  "name each device once.")))
                     .With("port", port)
                     .With("earlier", earlier->second)
                     .With("device", device),
                 kExitUsage);
      return 0;
    }
    seen[device] = port;
    DevicePlace place;
    place.port = port;
    places->push_back(place);
  }
  return 1;
}

// The audit log is opened before any device is touched: a result that could not be kept is
// a flash that should not happen.
int AuditLogReady(const Options& o, Output* out) {
  Text error;
  if (o.output.logPath.empty() || OpenAppendable(o.output.logPath, &error)) return 1;
  out->Error(Text(N_("cannot keep the audit log: {reason}; nothing was flashed. Give --log a "
                  "file that can be created or appended to.")).With("reason", error),
             kExitUsage);
  return 0;
}

// A run whose audit log misses a result did less than it was asked: it never ends as a
// success, though each device's result stands as it was shown.
int AuditLogVerdict(const Options& o, size_t results, int code, Output* out) {
  const int misses = out->AuditLogMisses();
  if (!misses) return code;
  out->AuditLogError(Text(N_("the audit log {log} misses {missed} of {results} results "
                            "({reason}); the devices' results stand as shown, but the run does "
                            "not count as a success."))
                         .With("log", o.output.logPath)
                         .With("missed", std::to_string(misses))
                         .With("results", std::to_string(results))
                         .With("reason", out->AuditLogFailure()));
  return code == kExitOk ? kExitUsage : code;
}

// The built-in image when `file` is empty, else the file, read once; Ctrl-C ends the read.
// A failure is said and its exit code returned.
int ReadImage(const std::string& file, Image* image, Output* out) {
  if (file.empty()) {
    LoadBuiltInImage(image);
    return kExitOk;
  }
  Text error;
  switch (ReadImageFile(file, image, &error, &g_interrupted)) {
    case ImageRead::kRead:
      return kExitOk;
    case ImageRead::kUnreadable:
      out->Error(Text(N_("{reason}. Check the path and that the file is readable."))
                     .With("reason", error), kExitReadError);
      return kExitReadError;
    case ImageRead::kTooLarge:
      out->Error(Text(N_("{file} has more than {limit} bytes, more than any device's flash "
                         "takes. Check that it is an update image."))
                     .With("file", file)
                     .With("limit", std::to_string(kLargestImage)),
                 kExitSizeError);
      return kExitSizeError;
    case ImageRead::kInterrupted:
      break;
  }
  out->Error(Text(N_("interrupted while reading {file}; nothing was sent.")).With("file", file),
             kExitInterrupted);
  return kExitInterrupted;
}

// Whether the image may go: a size any device takes, then the maker's signature and the pin.
// A refusal comes with its sentence in *refusal.
ExitCode ImageVerdict(const Options& o, Image* image, Text* refusal) {
  const ExitCode refused = ImageRefusal(*image, refusal);
  return refused != kExitOk ? refused : CheckImage(image, o.trust, o.keys, refusal);
}

// The image to send, refused before a byte is sent (before any port is opened) when no device
// could take it or it is not the maker's. What was checked is said once.
int LoadImage(const Options& o, Image* image, Output* out) {
  const int code = ReadImage(o.imageFile, image, out);
  if (code != kExitOk) return code;
  Text refusal;
  const ExitCode refused = ImageVerdict(o, image, &refusal);
  if (refused != kExitOk) out->Error(refusal, refused);
  else out->ImageChecked(*image);
  return refused;
}

// Runs one job per place at once and waits for them all; Ctrl-C stops them at their next
// answer. Returns the exit code of the first failed place, in order.
int RunJobs(const std::vector<DevicePlace>& places, const Image& image, const Options& o,
            Output* out, std::vector<std::pair<DevicePlace, JobResult>>* results) {
  JobSettings settings;
  settings.baud = o.output.baud;
  settings.requireVersion = o.requireVersion;
  settings.trace = o.output.verbose;
  std::vector<std::unique_ptr<Job>> jobs;
  for (const DevicePlace& place : places) {
    jobs.emplace_back(new Job(place, &image, settings, out));
    out->Starting(place);
  }
  for (auto& job : jobs) job->Start();
  // Ctrl-C comes in a signal handler, which can only set a flag: a thread looks at it between
  // waits, and is woken as soon as the last job has ended rather than at its next look.
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread stopper([&] {
    std::unique_lock<std::mutex> held(lock);
    while (!done) {
      if (g_interrupted.load())
        for (auto& job : jobs) job->Stop();
      ended.wait_for(held, std::chrono::milliseconds(kInterruptCheckMs));
    }
  });
  for (auto& job : jobs) job->Join();
  {
    std::lock_guard<std::mutex> held(lock);
    done = true;
  }
  ended.notify_one();
  stopper.join();
  int code = kExitOk;
  for (auto& job : jobs) {
    results->emplace_back(job->Place(), job->Result());
    if (code == kExitOk && job->Result().code != kExitOk) code = job->Result().code;
  }
  if (g_interrupted.load()) code = kExitInterrupted;
  return code;
}

// What a port that did not open says in a list: the reason, who holds it, what to do.
Text OpenProblem(const std::string& reason, const Text& advice) {
  // The advice names the holders or the owning group itself: said once.
  return Text(N_("cannot open: {reason}. {advice}")).With("reason", reason).With("advice", advice);
}

// Every candidate probed; 0 and a sentence when the candidates cannot be found, or when
// Ctrl-C cut the probes short (the exit code is then that of an interruption).
int FindDevices(const Options& o, Output* out, std::vector<PortReport>* reports) {
  std::string error;
  if (!ListPorts(o.find, reports, &error, kProbeTimeoutMs, &g_interrupted)) {
    out->Error(Text(N_("cannot look for devices: {reason}.")).With("reason", error), kExitNoDevice);
    return 0;
  }
  if (g_interrupted.load()) {
    out->Error(Text(N_("interrupted while looking for devices; nothing was sent.")),
               kExitInterrupted);
    return 0;
  }
  return 1;
}

// The ports that --ports names (their own names): a silence there is news, where a system
// port's is not.
std::set<std::string> NamedByPatterns(const Options& o) {
  std::vector<Candidate> named;
  std::string error;
  PatternCandidates(o.find.patterns, &named, &error);
  std::set<std::string> names;
  for (const Candidate& c : named) names.insert(CanonicalPort(c.port));
  return names;
}

bool SilentNamedPort(const PortReport& r, const std::set<std::string>& named) {
  return r.probe.outcome == ProbeResult::kNoReply && named.count(CanonicalPort(r.candidate.port));
}

const char kNoAnswer[] = N_("no answer: no device in its loader behind it");

int List(const Options& o, Output* out) {
  std::vector<PortReport> reports;
  if (!FindDevices(o, out, &reports)) return g_interrupted.load() ? kExitInterrupted : kExitNoDevice;
  int devices = 0, unusable = 0;
  const std::set<std::string> named = NamedByPatterns(o);
  for (const PortReport& r : reports) {
    if (SilentNamedPort(r, named)) out->Device(r.candidate, 0, 0, 0, Text(kNoAnswer));
    if (r.probe.outcome == ProbeResult::kDevice) {
      out->Device(r.candidate, r.probe.major, r.probe.minor, r.probe.sizeCode, Text());
      ++devices;
    } else if (r.probe.outcome == ProbeResult::kCannotOpen) {
      out->Device(r.candidate, 0, 0, 0, OpenProblem(r.probe.failure.text, r.diagnosis.advice));
      ++unusable;
    }
  }
  if (devices == 0 && unusable == 0) {
    out->Error(Text(N_("no device found. Check that it is plugged in and in its loader; "
                    "zarnflash doctor tells what keeps this host from reaching it.")),
               kExitNoDevice);
    return kExitNoDevice;
  }
  return devices ? kExitOk : kExitPortUnusable;
}

int Flash(const Options& o, Output* out) {
  Image image;
  int code = LoadImage(o, &image, out);
  if (code != kExitOk) return code;
  out->SetImage(&image);
  std::vector<DevicePlace> places;
  if (!NamedPlaces(o, out, &places) || !AuditLogReady(o, out)) return kExitUsage;
  if (places.empty()) {
    std::vector<PortReport> reports;
    if (!FindDevices(o, out, &reports)) return g_interrupted.load() ? kExitInterrupted : kExitNoDevice;
    std::vector<std::string> names;
    const std::set<std::string> named = NamedByPatterns(o);
    std::string silent;
    for (const PortReport& r : reports) {
      if (SilentNamedPort(r, named)) silent += (silent.empty() ? "" : ", ") + r.candidate.port;
      if (r.probe.outcome == ProbeResult::kDevice) {
        places.push_back(r.candidate);
        names.push_back(r.candidate.port);
      } else if (r.probe.outcome == ProbeResult::kCannotOpen) {
        out->Warning(&r.candidate, OpenProblem(r.probe.failure.text, r.diagnosis.advice));
      }
    }
    if (places.empty()) {
      out->Error(Text(N_("no device found. Plug one in (in its loader), name its port with "
                      "--port, or run zarnflash doctor.")),
                 kExitNoDevice);
      return kExitNoDevice;
    }
    if (o.all && !silent.empty() && !o.skipSilent) {
      out->Error(Text(N_("{ports}: {problem}; nothing was flashed. Check those ports, or flash "
                         "the devices that answered with --skip-silent."))
                     .With("ports", silent)
                     .With("problem", Text(kNoAnswer)),
                 kExitNoDevice);
      return kExitNoDevice;
    }
    if (places.size() > 1 && !o.all) {
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      out->Error(Text(N_("found {count} devices ({ports}): name one with --port, or flash them "
                         "all with --all."))
                     .With("count", std::to_string(places.size()))
                     .With("ports", list),
                 kExitNoDevice);
      return kExitNoDevice;
    }
  }
  std::vector<std::pair<DevicePlace, JobResult>> results;
  code = RunJobs(places, image, o, out, &results);
  if (results.size() > 1) out->Summary(results);
  return AuditLogVerdict(o, results.size(), code, out);
}

int Watch(const Options& o, Output* out) {
  Image image;
  int code = LoadImage(o, &image, out);
  if (code != kExitOk) return code;
  out->SetImage(&image);
  if (!AuditLogReady(o, out)) return kExitUsage;
  out->PublishMetrics();
  // Ports a simulator or an unusual adapter makes raise no system events: with --ports the
  // patterns are polled instead.
  std::string error;
  std::unique_ptr<PortMonitor> monitor =
      o.find.patterns.empty() ? MakeSystemMonitor(o.find, &error) : MakePatternMonitor(o.find.patterns);
  if (!monitor) {
    out->Error(Text(N_("cannot watch for devices: {reason}.")).With("reason", error), kExitNoDevice);
    return kExitNoDevice;
  }
  out->Info(Text(N_("waiting for devices; Ctrl-C ends")));
  std::vector<std::pair<DevicePlace, JobResult>> results;
  std::map<std::string, int> served;  // station slots (USB location, else port) flashed so far
  while (!g_interrupted.load()) {
    Candidate arrived;
    if (!monitor->NextAdded(&arrived, kInterruptCheckMs)) continue;
    ProbeResult probe;
    ProbePort(arrived.port, &probe, kProbeTimeoutMs, &g_interrupted);
    if (probe.outcome == ProbeResult::kCannotOpen) {
      out->Warning(&arrived, OpenProblem(probe.failure.text,
                                         DiagnoseOpenFailure(arrived.port, probe.failure).advice));
      continue;
    }
    if (probe.outcome != ProbeResult::kDevice) continue;  // something else on that port
    const std::string key = DeviceKey(arrived);
    if (served[key]++) out->Info(Text(N_("{device}: replugged, flashing again")).With("device", key));
    std::vector<std::pair<DevicePlace, JobResult>> one;
    RunJobs({arrived}, image, o, out, &one);
    results.insert(results.end(), one.begin(), one.end());
    // A station that cannot record what it flashes stops before the next device, unless
    // told to go on without the record.
    if (out->AuditLogMisses() && !o.continueWithoutLog) {
      out->AuditLogError(Text(N_("the station takes no more devices: its audit log {log} cannot "
                                 "keep their results ({reason}). Make room for the log, or mend "
                                 "its folder, and start the station again; "
                                 "--continue-without-log flashes on without the record."))
                             .With("log", o.output.logPath)
                             .With("reason", out->AuditLogFailure()));
      out->Summary(results);
      return kExitUsage;
    }
  }
  out->Summary(results);
  return kExitInterrupted;
}

int Info(const Options& o, Output* out) {
  Image image;
  const int code = ReadImage(o.infoFile, &image, out);
  if (code != kExitOk) return code;
  // What flash would say of it, in the same words and with the same exit code.
  Text refusal;
  const ExitCode refused = ImageVerdict(o, &image, &refusal);
  PrintImageInfo(image, out->Json(), g_language);
  if (refused != kExitOk) out->Error(refusal, refused);
  return refused;
}

int Doctor(const Options& o, Output* out) {
  std::vector<Candidate> candidates;
  std::string error;
  if (!FindCandidates(o.find, &candidates, &error)) {
    out->Error(Text(N_("cannot look for ports: {reason}.")).With("reason", error), kExitNoDevice);
    return kExitNoDevice;
  }
  // A report of what is wrong names the build it came from first.
  out->Info(VersionLine());
  DoctorOptions options;
  options.haveUsbId = o.find.narrowToId;
  options.usbId = o.find.id;
  std::vector<Finding> findings;
  RunDoctor(candidates, options, &findings);
  int problems = 0;
  for (const Finding& f : findings) {
    problems += f.kind == Finding::kProblem;
    out->Finding(f.kind == Finding::kOk, f.check, f.subject, f.text, f.advice);
  }
  return problems ? kExitPortUnusable : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  g_language = i18n::UserLanguage();
  Options o;
  CLI::App app{Help(N_("zarnflash: writes the update image into devices on serial ports."))};
  app.footer(std::string("\n") + ExitCodeTable(g_language));
  // CLI11's own words around the descriptions, in the same language (the values' kinds, TEXT,
  // stay as CLI11 pads them: by bytes).
  auto format = app.get_formatter();
  format->label("Usage", Help(N_("Usage")));
  format->label("OPTIONS", Help(N_("OPTIONS")));
  format->label("SUBCOMMAND", Help(N_("SUBCOMMAND")));
  format->label("SUBCOMMANDS", Help(N_("SUBCOMMANDS")));
  format->label("Positionals", Help(N_("Positionals")));
  format->label("REQUIRED", Help(N_("REQUIRED")));
  app.option_defaults()->group(Help(N_("Options")));
  app.set_help_flag("-h,--help", Help(N_("print this help and exit")));
  app.require_subcommand(1);
  std::string version = VersionText(g_language);
  version.pop_back();  // the version flag ends its text with a line break of its own
  app.set_version_flag("-V,--version", version, Help(N_("print zarnflash's version and build, and exit")));
  app.fallthrough();  // the output options may stand after the subcommand too
  bool json = false, quiet = false, plain = false;
  std::string baudText;
  app.add_flag("--json", json, Help(N_("one JSON object per line per event (format \"zarnflash\", version 1)")));
  app.add_flag("-q,--quiet", quiet, Help(N_("print nothing but failures")));
  app.add_flag("--plain", plain, Help(N_("plain lines even on a terminal")));
  app.add_flag("-v,--verbose", o.output.verbose, Help(N_("add a time-stamped hex trace of frames and answers")));
  app.add_option("--log", o.output.logPath, Help(N_("append one JSON result per device to FILE (audit trail)")));

  auto addFind = [&](CLI::App* sub) {
    sub->add_option("--ports", o.find.patterns,
                    Help(N_("also take ports matching PATTERN as candidates (a glob such as "
                            "'/dev/ttyUSB*', or a folder of links to devices: "
                            "'/srv/station/ports/*')")));
    sub->add_option("--usb", o.usbId, Help(N_("only USB ports with this VID:PID (hex)")));
    sub->add_flag("--probe-all", o.find.probeAll,
                  Say(Text(N_("probe every USB serial port, not only native USB CDC ones. {why}"))
                          .With("why", Text(CandidateScopeHelp()))));
  };
  // Each subcommand is made with its options in the language's words and its own help flag.
  auto addSubcommand = [&](const char* name, const char* description) {
    CLI::App* sub = app.add_subcommand(name, Help(description));
    sub->group(Help(N_("Subcommands")));
    sub->set_help_flag("-h,--help", Help(N_("print this help and exit")));
    return sub;
  };
  CLI::App* list = addSubcommand("list", N_("list the devices found, with their firmware versions"));
  addFind(list);
  CLI::App* flash = addSubcommand("flash", N_("flash the image into a device (or every device with --all)"));
  flash->add_option("--port", o.ports, Help(N_("the device's port (/dev/ttyACM0, COM7); may repeat")));
  flash->add_flag("--all", o.all, Help(N_("flash every device found at once")));
  flash->add_flag("--skip-silent", o.skipSilent,
                  Help(N_("with --all: flash the devices found even when ports named by --ports "
                          "did not answer (else nothing is flashed)")));
  addFind(flash);
  CLI::App* watch = addSubcommand("watch", N_("station mode: flash each device as it is plugged in"));
  addFind(watch);
  watch->add_flag("--journal", o.output.journal,
                  Help(N_("also write each result to the system journal, with fields to select "
                          "on (ZARN_PORT, ZARN_USB_SERIAL, ZARN_IMAGE_SHA256, ZARN_RESULT, ...)")));
  watch->add_flag("--continue-without-log", o.continueWithoutLog,
                  Help(N_("go on flashing when the --log file cannot be written (a full disk); "
                          "by default the station stops taking devices then, and exits 2")));
  watch->add_option("--metrics", o.output.metricsPath,
                    Help(N_("keep the station's figures in FILE for Prometheus (node_exporter's "
                            "textfile collector: /var/lib/prometheus/node-exporter/zarnflash.prom), "
                            "replaced whole at each device")));
  for (CLI::App* sub : {flash, watch}) {
    sub->add_option("--station", o.output.station.name,
                    Help(N_("the station's name (a line, a bench), carried by every result with "
                            "the host's")));
    sub->add_option("--image", o.imageFile, Help(N_("send FILE instead of the built-in image")));
    sub->add_option("--baud", baudText,
                    Say(Text(N_("line speed in bits per second, any rate the line takes (default "
                                "{baud}; lower for USB-UART bridges)"))
                            .With("baud", std::to_string(proto::kLineBaud))));
    sub->add_flag("--require-version", o.requireVersion,
                  Help(N_("refuse a device that gives no valid version reply instead of sending "
                          "the image to the older loader's address")));
  }
  CLI::App* info = addSubcommand("info", N_("describe an image: length, version, blocks, sizes, SHA-256"));
  info->add_option("file", o.infoFile, Help(N_("the image (default: the built-in one)")));
  for (CLI::App* sub : {flash, watch, info}) {
    sub->add_option("--sha256", o.trust.pin,
                    Help(N_("take the image only if its SHA-256 is HEX (the built-in one too); "
                            "else exit 9 before any port is opened")));
    sub->add_option("--signature", o.trust.signatureFile,
                    Help(N_("the image's OpenSSH signature (default: IMAGE.sig beside it; an "
                            "image from a pipe needs this)")));
    sub->add_option("--trusted-key", o.trust.keyFiles,
                    Help(N_("also take signatures by the ssh-ed25519 key(s) in this .pub FILE (a "
                            "lab's own); may repeat")));
    sub->add_flag("--allow-unsigned", o.trust.allowUnsigned,
                  Help(N_("send an image without signature even though this zarnflash knows the "
                          "maker's keys (by default it is refused, exit 9)")));
  }
  CLI::App* doctor = addSubcommand("doctor", N_("check what keeps this host from flashing"));
  addFind(doctor);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help or --version, written as every other line is
      if (dynamic_cast<const CLI::CallForVersion*>(&e))
        WriteText(stdout, std::string(e.what()) + "\n");
      else
        WriteText(stdout, app.help("", dynamic_cast<const CLI::CallForAllHelp*>(&e)
                                           ? CLI::AppFormatMode::All
                                           : CLI::AppFormatMode::Normal));
      return 0;
    }
    // The first word that is no option names the subcommand: one that is not one is said so,
    // and so is a command line without one.
    bool named = false;
    for (int i = 1; i < argc && !named; ++i) {
      if (std::string(argv[i]) == "--log") ++i;  // its value
      if (i >= argc || argv[i][0] == '-') continue;
      named = true;
      bool known = false;
      for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        known = known || sub->get_name() == argv[i];
      if (!known)
        return UsageError(Text(N_("{word} is not a subcommand; the subcommands are list, flash, "
                                  "watch, info and doctor (zarnflash --help)."))
                              .With("word", argv[i]));
    }
    if (!named && dynamic_cast<const CLI::RequiredError*>(&e))
      return UsageError(Text(N_("name a subcommand: list, flash, watch, info or doctor "
                                "(zarnflash --help).")));
    // CLI11's own words for what it refused, which name the option as it was given.
    return UsageError(Text(N_("{problem}. Run zarnflash --help for the subcommands and options."))
                          .With("problem", e.what()));
  }
  if (json + quiet + plain > 1)
    return UsageError(Text(N_("--json, --quiet and --plain exclude one another.")));
  if (!o.usbId.empty()) {
    if (!ParseUsbId(o.usbId, &o.find.id))
      return UsageError(Text(N_("--usb takes VID:PID in hex, such as 1a86:55d4, not {value}."))
                            .With("value", o.usbId));
    o.find.narrowToId = true;
  }
  if (!baudText.empty() && !ParseBaud(baudText, &o.output.baud))
    return UsageError(Text(N_("--baud takes a line speed in bits per second, such as 115200; "
                              "\"{value}\" is not one.")).With("value", baudText));
  if (!o.trust.pin.empty() && !ValidPin(o.trust.pin))
    return UsageError(Text(N_("--sha256 takes a SHA-256 in 64 hex digits (as zarnflash info and "
                              "sha256sum print it), not {value}.")).With("value", o.trust.pin));
  Text keyError;
  if (!LoadTrustedKeys(o.trust.keyFiles, &o.keys, &keyError))
    return UsageError(Text(N_("{problem}: give an OpenSSH public key file (\"ssh-ed25519 BASE64 "
                              "comment\").")).With("problem", keyError));
  o.output.mode = json ? OutputSettings::kJson
                       : quiet ? OutputSettings::kQuiet
                               : plain ? OutputSettings::kPlain : OutputSettings::kAuto;
  o.output.language = g_language;
  o.output.station.host = HostName();
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);

  Image none;
  Output out(o.output, &none);
  if (*list) return List(o, &out);
  if (*info) return Info(o, &out);
  if (*doctor) return Doctor(o, &out);
  if (*flash) return Flash(o, &out);
  return Watch(o, &out);
}
