// zarnflash's output: terminal bars, plain lines, JSON events, the audit log, the journal.
#include "tools/zarnflash/output.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

#include "i18n/columns.h"
#include "tools/zarnflash/about.h"
#include "tools/zarnflash/host.h"
#include "tools/zarnflash/image_info.h"

using i18n::Text;
using nlohmann::json;

namespace {

// Written into every JSON event beside "format": "zarnflash", so a reader can tell which layout of
// the events it is reading.
constexpr int kJsonFormatVersion = 1;
// The live lines are drawn at most this often, and plain and JSON progress say a figure at
// each new step of this many percent (and always the last byte).
constexpr int64_t kRedrawMs = 100;
// Handed to ProgressPace in BarFor, which picks one step or the other by the mode at the moment a
// port's bar is made.
constexpr int kPlainStep = 10;
constexpr int kJsonStep = 1;
// The width taken when a terminal does not say its own.
constexpr int kDefaultColumns = 80;

// The fields every event shares: format, version, the event's name and the local time. Callers add
// their own fields and then pass the event through Stamped and Emit.
json Event(const char* name) {
  return json{{"format", "zarnflash"}, {"version", kJsonFormatVersion}, {"event", name},
              {"time", LocalTimestamp()}};
}

// The event as a line; the first one of the run also says which build of zarnflash wrote it.
std::string Stamped(json event, bool* told) {
  // `told` is m_programTold, which each caller reaches with m_mutex held. So only the first event
  // of the run carries "program", and a reader must keep that first line to know the build.
  if (!*told) {
    event["program"] = ProgramFields();
    *told = true;
  }
  // dump() without an indent writes the whole event on one line and escapes any line feed inside
  // strings. That keeps the output one event per line.
  return event.dump();
}

void AddPlace(json* event, const DevicePlace& place) {
  (*event)["port"] = place.port;
  // The "usb" object appears only where a location or a vendor id is known. A port with neither
  // gives only "port".
  if (!place.usbLocation.empty() || !place.vendorId.empty()) {
    (*event)["usb"] = json{{"vendor_id", place.vendorId}, {"product_id", place.productId},
                           {"serial", place.serial}, {"location", place.usbLocation}};
  }
}

// For example, major 1 and minor 5 give "V1.05". The minor always takes at least two digits.
std::string Version(int major, int minor) {
  char text[16];
  std::snprintf(text, sizeof text, "V%d.%02d", major, minor);
  return text;
}

// "1 NAK", "2 NAKs": one sentence for one, another for any other count.
Text Count(unsigned n, const char* one, const char* other) {
  // Only a count of exactly 1 takes the singular. For example, 0 gives "{count} NAKs", which reads
  // as "0 NAKs".
  return Text(n == 1 ? one : other).With("count", std::to_string(n));
}

// The figure with one decimal, as the end line says seconds and rates.
std::string OneDecimal(double value) {
  char text[32];
  // For example, 12.34 gives "12.3".
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Bytes per second over the wire at `baud`, 8-N-1: ten bits a byte.
double LineRate(unsigned baud) { return baud / 10.0; }

// The share of the line's rate a transfer of `rate` bytes a second reached, or a negative
// number where it went faster than the line can carry: then the line did not pace it (a pty,
// a native USB device that ignores the baud rate) and a share would only read like a fault.
double LineShare(double rate, unsigned baud) {
  // At 115200 baud the line carries 11520 bytes a second. A rate of 9216 gives 0.8. A rate of
  // 50000 gives -1. A baud of 0 gives -1 too, so no share is shown and the JSON efficiency is
  // null.
  const double line = LineRate(baud);
  return line > 0 && rate <= line ? rate / line : -1;
}

}  // namespace

// These strings become the JSON "class" and the metrics' result label. StationMetrics seeds only
// some of them, so classes such as usage or no-device make their series the first time they occur.
const char* ExitClassName(ExitCode code) {
  // Marked for the catalogues too: the summary's table shows them in the reader's language.
  switch (code) {
    case kExitOk: return N_("ok");
    case kExitUsage: return N_("usage");
    case kExitNoDevice: return N_("no-device");
    case kExitPortUnusable: return N_("port-unusable");
    case kExitLinkError: return N_("link-error");
    case kExitReadError: return N_("read-error");
    case kExitRejected: return N_("rejected");
    case kExitSizeError: return N_("size-error");
    case kExitUntrusted: return N_("untrusted-image");
    case kExitInterrupted: return N_("interrupted");
  }
  // Reached only by a value outside the listed ExitCode enumerators.
  return N_("failure");
}

Output::Output(const OutputSettings& settings, const Image* image)
    : m_mode(settings.mode), m_language(settings.language), m_verbose(settings.verbose),
      m_logPath(settings.logPath), m_journalOn(settings.journal), m_journal(settings.language),
      m_baud(settings.baud),
      m_image(image),
      m_station(settings.station), m_metricsPath(settings.metricsPath),
      m_metrics(settings.station.name) {
  // After this, kAuto means live bars on a terminal. Piped or redirected output falls back to
  // plain lines and never receives cursor escapes.
  if (m_mode == OutputSettings::kAuto && !LiveTerminal(stdout)) m_mode = OutputSettings::kPlain;
}

void Output::SetImage(const Image* image) {
  // Only the pointer is kept. The image must stay alive while Starting and OnResult dereference
  // it.
  m_image = image;
  if (m_metricsPath.empty()) return;
  // An unrecognised header gives an empty database version, which leaves the database_version
  // label out of the metrics' image line.
  const DatabaseHeader header = ReadDatabaseHeader(*image);
  std::lock_guard<std::mutex> lock(m_metricsMutex);
  // Held because Starting and OnResult change m_metrics from other threads.
  m_metrics.SetImage(image->Sha256(), header.recognised ? std::to_string(header.value) : "");
}

void Output::ImageChecked(const Image& image) {
  // JSON readers get the image's trust from every result event (AddImageTrust), so no separate
  // line is written.
  if (m_mode == OutputSettings::kJson) return;
  const ImageTrust& t = image.trust;
  const bool pinned = !t.pin.empty();
  Text text;
  // There are three cases worth saying: a good signature, unsigned but allowed, or only a --sha256
  // pin. Any other state says nothing here.
  if (t.state == "good")
    text = Text(pinned ? N_("{image}: signature {file} good, by key {signer}; SHA-256 as --sha256 "
                            "pins it")
                       : N_("{image}: signature {file} good, by key {signer}"))
               .With("file", t.signatureFile)
               .With("signer", t.Signer());
  else if (t.state == "unsigned-allowed")
    text = Text(pinned ? N_("{image}: unsigned, sent as --allow-unsigned says: nothing shows it "
                            "is the maker's image; SHA-256 as --sha256 pins it")
                       : N_("{image}: unsigned, sent as --allow-unsigned says: nothing shows it "
                            "is the maker's image"));
  else if (pinned)
    text = Text(N_("{image}: SHA-256 as --sha256 pins it"));
  else
    return;
  Info(text.With("image", image.Name()));
}

void Output::PublishMetrics() {
  // WriteMetricsLocked expects m_metricsMutex held; this is the entry point for callers that do
  // not hold it.
  std::lock_guard<std::mutex> lock(m_metricsMutex);
  WriteMetricsLocked();
}

void Output::WriteMetricsLocked() {
  if (m_metricsPath.empty()) return;
  Text error;
  // The file is rewritten whole from the current counts after each change. A reader therefore
  // never sees a half-written set of figures.
  if (ReplaceFileWhole(m_metricsPath, m_metrics.Text(), &error)) {
    m_metricsFailing = false;
    return;
  }
  // A later success clears m_metricsFailing. A failure after that warns again.
  if (m_metricsFailing) return;  // said already: once, not at every device
  m_metricsFailing = true;
  // This runs with m_metricsMutex held and takes m_mutex inside Warning. Code that holds m_mutex
  // must therefore never take m_metricsMutex, or the two could deadlock.
  Warning(nullptr, Text(N_("the station's metrics are not kept: {reason}. Flashing goes on; "
                           "give --metrics a file in a folder this user may write to."))
                       .With("reason", error));
}

void Output::Emit(const std::string& json) {
  WriteText(stdout, json + "\n");
  // Flushed at once so a program reading the pipe sees each event as it happens, not when the
  // buffer fills.
  std::fflush(stdout);
}

namespace {

int Columns() {
  const int columns = TerminalColumns(stdout);
  // A terminal that reports no width (0 or less) is taken as 80 columns.
  return columns > 0 ? columns : kDefaultColumns;
}

}  // namespace

void Output::EraseBars() {
  // Up to the first bar, then clear to the end of the screen. A terminal made narrower since
  // may have wrapped the lines drawn before: each takes as many rows as it now fills.
  const size_t columns = static_cast<size_t>(Columns());
  size_t rows = 0;
  for (const std::string& line : m_drawn) {
    const size_t width = i18n::DisplayColumns(line);
    // An empty line still takes a row. For example, a 100-column line on an 80-column terminal
    // takes (100 + 79) / 80 = 2 rows.
    rows += width == 0 ? 1 : (width + columns - 1) / columns;
  }
  // "\033[nF" moves the cursor up n rows to the first column, and "\033[J" clears from there to
  // the end of the screen. When nothing is drawn, no escape is written.
  if (rows) std::printf("\033[%zuF\033[J", rows);
  // Cleared so a second erase before the next draw moves nothing.
  m_drawn.clear();
}

std::vector<std::string> Output::BarLines(int columns) const {
  std::vector<std::string> lines;
  // One line per bar, in the order the ports were first seen. A bar shows "waiting for the device"
  // until its first progress.
  for (const Bar& bar : m_bars)
    lines.push_back(bar.started ? FitProgressLine(bar.port, bar.figures, columns, m_language)
                                : FitStatusLine(bar.port, Say(Text(N_("waiting for the device"))),
                                                columns));
  return lines;
}

void Output::DrawBars(bool always) {
  const int columns = Columns();
  std::vector<std::string> lines = BarLines(columns);
  // Skips output when neither the text nor the width changed. Line passes always=true because it
  // has just erased the bars and they must come back even when unchanged.
  if (!always && lines == m_drawn && columns == m_drawnColumns) return;
  EraseBars();
  for (const std::string& line : lines) WriteText(stdout, line + "\n");
  m_drawn = lines;
  m_drawnColumns = columns;
  std::fflush(stdout);
}

void Output::Line(FILE* stream, const std::string& text) {
  // In kAuto the bars are erased first and stdout is flushed, so a message sent to stderr lands
  // where the bars were. The bars are then drawn again below it. Callers hold m_mutex.
  if (m_mode == OutputSettings::kAuto) {
    EraseBars();
    std::fflush(stdout);
    WriteText(stream, "zarnflash: " + text + "\n");
    std::fflush(stream);
    DrawBars(true);
  } else {
    WriteText(stream, "zarnflash: " + text + "\n");
    std::fflush(stream);
  }
}

Output::Bar& Output::BarFor(const std::string& port) {
  // A linear search by port. A port not seen before gets a new, unstarted bar whose pace step
  // follows the current mode.
  for (Bar& bar : m_bars)
    if (bar.port == port) return bar;
  Bar bar{port, false, ProgressFigures(),
          ProgressPace(m_mode == OutputSettings::kJson ? kJsonStep : kPlainStep)};
  m_bars.push_back(bar);
  return m_bars.back();
}

void Output::Info(const Text& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // JSON carries the English text whatever the reader's language. Terminal lines go through Say
  // into that language.
  if (m_mode == OutputSettings::kJson) {
    json e = Event("info");
    e["message"] = text.English();
    Emit(Stamped(e, &m_programTold));
  } else if (m_mode != OutputSettings::kQuiet) {
    Line(stdout, Say(text));
  }
}

// `place` may be null for a station-wide warning, such as the metrics file failing. The line then
// names no port.
void Output::Warning(const DevicePlace* place, const Text& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("warning");
    if (place) AddPlace(&e, *place);
    e["message"] = text.English();
    Emit(Stamped(e, &m_programTold));
  } else if (m_mode != OutputSettings::kQuiet) {
    Line(stderr, Say(place ? Text(N_("warning: {port}: {message}")).With("port", place->port)
                                 .With("message", text)
                           : Text(N_("warning: {message}")).With("message", text)));
  }
}

void Output::Error(const Text& text, ExitCode code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Unlike Info and Warning, errors are shown in quiet mode too.
  if (m_mode == OutputSettings::kJson) {
    json e = Event("error");
    e["message"] = text.English();
    e["exit_code"] = static_cast<int>(code);
    e["class"] = ExitClassName(code);
    Emit(Stamped(e, &m_programTold));
  } else {
    Line(stderr, Say(text));
  }
}

// JSON carries either the firmware and size code or the problem, never both. Either is decided by
// whether `problem` is empty.
void Output::Device(const DevicePlace& place, int major, int minor, int sizeCode,
                    const Text& problem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("device");
    AddPlace(&e, place);
    if (problem.Empty()) {
      e["firmware"] = json{{"major", major}, {"minor", minor}, {"text", Version(major, minor)}};
      e["size_code"] = sizeCode;
    } else {
      e["problem"] = problem.English();
    }
    Emit(Stamped(e, &m_programTold));
    return;
  }
  // The port leads, then what was found, then where the device is: columns a reader scans.
  std::string line = place.port + "  ";
  if (problem.Empty())
    line += Say(Text(N_("firmware {version}  flash size code {code}"))
                    .With("version", Version(major, minor))
                    .With("code", std::to_string(sizeCode)));
  else
    line += Say(problem);
  if (!place.vendorId.empty())
    line += "  " + Say((place.serial.empty() ? Text(N_("usb {id}"))
                                             : Text(N_("usb {id} serial {serial}")).With("serial", place.serial))
                           .With("id", place.vendorId + ":" + place.productId));
  if (!place.usbLocation.empty())
    line += "  " + Say(Text(N_("at {location}")).With("location", place.usbLocation));
  // Written directly rather than through Line: no "zarnflash: " prefix and no bar handling. Device
  // lists are shown in quiet mode too.
  WriteText(stdout, line + "\n");
  std::fflush(stdout);
}

void Output::Finding(bool ok, const std::string& check, const std::string& subject,
                     const Text& text, const Text& advice) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("finding");
    e["ok"] = ok;
    e["check"] = check;
    if (!subject.empty()) e["subject"] = subject;
    e["message"] = text.English();
    if (!advice.Empty()) e["advice"] = advice.English();
    Emit(Stamped(e, &m_programTold));
    return;
  }
  // Quiet mode hides only the findings that passed. Problems are always shown.
  if (ok && m_mode == OutputSettings::kQuiet) return;
  // "PROBLEM  /dev/ttyACM0: what was found. What to do: the advice." The subject (a port, a
  // group) leads the line; the finding and the advice are sentences of their own.
  const Text lead = check == "group" ? Text(N_("group {group}")).With("group", subject)
                                     : Text::Verbatim(subject);
  std::string line = Say(subject.empty() ? Text(N_("{finding}.")).With("finding", text)
                                         : Text(N_("{subject}: {finding}."))
                                               .With("subject", lead).With("finding", text));
  if (!advice.Empty()) {
    // An advice that is a sentence of its own ends with its own stop.
    const std::string said = Say(advice);
    // EndsWithStop keeps an advice that already ends a sentence from gaining a second stop.
    line = i18n::JoinSentences(line, Say((i18n::EndsWithStop(said) ? Text(N_("What to do: {advice}"))
                                                                   : Text(N_("What to do: {advice}.")))
                                             .With("advice", said)));
  }
  // The label is padded to 8 display columns, so findings line up under "ok" and "PROBLEM" in any
  // language.
  WriteText(stdout, i18n::PadRight(Say(Text(ok ? N_("ok") : N_("PROBLEM"))), 8) + " " + line + "\n");
  std::fflush(stdout);
}

void Output::Starting(const DevicePlace& place) {
  // The flashing gauge rises and the file is written before anything is shown. A scrape during the
  // transfer therefore counts this device.
  if (!m_metricsPath.empty()) {
    std::lock_guard<std::mutex> lock(m_metricsMutex);
    m_metrics.Started();
    WriteMetricsLocked();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("found");
    AddPlace(&e, place);
    Emit(Stamped(e, &m_programTold));
  } else if (m_mode == OutputSettings::kAuto) {
    // Makes the port's waiting bar. Its figures come with OnProgress.
    BarFor(place.port);
    DrawBars(false);
  } else if (m_mode == OutputSettings::kPlain) {
    // Dereferences m_image, so an image must be set before the first device starts in plain mode.
    Line(stdout, Say(Text(N_("{port}: flashing {image} ({length} bytes)"))
                         .With("port", place.port)
                         .With("image", m_image->Name())
                         .With("length", std::to_string(m_image->Length()))));
  }
}

void Output::OnVersion(const DevicePlace& place, int major, int minor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("version");
    AddPlace(&e, place);
    e["firmware"] = json{{"major", major}, {"minor", minor}, {"text", Version(major, minor)}};
    Emit(Stamped(e, &m_programTold));
  } else if (m_mode != OutputSettings::kQuiet) {
    Line(stdout, Say(Text(N_("{port}: device firmware {version}"))
                         .With("port", place.port)
                         .With("version", Version(major, minor))));
  }
}

void Output::OnNoVersionReply(const DevicePlace& place) {
  const Text text(N_("no valid version reply: taken for an older loader, the image goes to its "
                     "address 0x1B0000"));
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("warning");
    AddPlace(&e, place);
    // The "warning" key tells this case apart from other warnings for tools that read the events.
    e["warning"] = "no-version-reply";
    e["message"] = text.English();
    Emit(Stamped(e, &m_programTold));
  } else if (m_mode != OutputSettings::kQuiet) {
    Line(stderr, Say(Text(N_("warning: {port}: {message}")).With("port", place.port)
                         .With("message", text)));
  }
}

void Output::OnProgress(const DevicePlace& place, uint32_t bytes, uint32_t length, int64_t elapsedMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kQuiet) return;
  Bar& bar = BarFor(place.port);
  bar.started = true;
  bar.figures.bytes = bytes;
  bar.figures.length = length;
  // For example, 57600 bytes in 5000 ms give 11520 bytes a second. With no time elapsed yet, the
  // rate is 0.
  bar.figures.rate = elapsedMs > 0 ? bytes * 1000.0 / elapsedMs : 0;
  const int percent = PercentOf(bytes, length);
  if (m_mode == OutputSettings::kAuto) {
    const int64_t now = MonotonicMs();
    // m_lastDraw is shared by every port, so one redraw at most each 100 ms shows all bars. The
    // last byte always redraws, so each bar reaches 100%.
    if (now - m_lastDraw >= kRedrawMs || bytes == length) {
      m_lastDraw = now;
      DrawBars(false);
    }
    return;
  }
  // Plain and JSON output speak only when the bar's pace says a new step has been reached.
  if (!bar.pace.Due(bytes, length)) return;
  if (m_mode == OutputSettings::kJson) {
    const double rate = bar.figures.rate;
    json e = Event("progress");
    AddPlace(&e, place);
    e["bytes"] = bytes;
    e["length"] = length;
    e["percent"] = percent;
    e["rate_bps"] = static_cast<int64_t>(rate);
    // This rounds to the nearest second. For example, 115200 bytes in all, 57600 sent, at 11520
    // bytes a second gives 57600 / 11520 + 0.5 = 5.5, written as 5.
    e["seconds_left"] = static_cast<int64_t>(rate > 0 ? (length - bytes) / rate + 0.5 : 0);
    Emit(Stamped(e, &m_programTold));
  } else {
    Line(stdout, Say(Text(N_("{port}: {percent}% ({bytes} of {length} bytes)"))
                         .With("port", place.port)
                         .With("percent", std::to_string(percent))
                         .With("bytes", std::to_string(bytes))
                         .With("length", std::to_string(length))));
  }
}

void Output::OnRestart(const DevicePlace& place) {
  const Text text(N_("the device started the transfer over; sending the image again from its "
                     "start"));
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    json e = Event("restart");
    AddPlace(&e, place);
    e["message"] = text.English();
    Emit(Stamped(e, &m_programTold));
  } else if (m_mode != OutputSettings::kQuiet) {
    Bar& bar = BarFor(place.port);
    // The pace starts over, so plain progress again says each step from the image's start.
    bar.pace.Start();
    Line(stdout, Say(Text(N_("{port}: {message}")).With("port", place.port).With("message", text)));
  }
}

void Output::OnTrace(const DevicePlace& place, int64_t elapsedMs, const std::string& text) {
  // Checked before the lock, so silent traces cost no locking.
  if (!m_verbose) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  char stamp[32];
  // For example, 12345 ms gives "12.345".
  std::snprintf(stamp, sizeof stamp, "%lld.%03lld", static_cast<long long>(elapsedMs / 1000),
                static_cast<long long>(elapsedMs % 1000));
  if (m_mode == OutputSettings::kJson) {
    json e = Event("trace");
    AddPlace(&e, place);
    e["ms"] = elapsedMs;
    e["line"] = text;
    Emit(Stamped(e, &m_programTold));
  } else {
    Line(stderr, place.port + ": " + stamp + " " + text);
  }
}

void Output::OnResult(const DevicePlace& place, const JobResult& r) {
  const double seconds = r.durationMs / 1000.0;
  // The rate counts only acknowledged bytes, over the whole duration. For example, 115200 bytes in
  // 10000 ms give 11520 bytes a second.
  const double rate = r.durationMs > 0 ? r.bytesAcknowledged * 1000.0 / r.durationMs : 0;
  const double share = LineShare(rate, m_baud);
  json stats = {{"packets", r.counts.sent},     {"naks", r.counts.resends},
                {"restarts", r.counts.restarts}, {"timeouts", r.counts.timeouts},
                {"rate_bps", static_cast<int64_t>(rate)},
                {"line_rate_bps", static_cast<int64_t>(LineRate(m_baud))},
                {"efficiency", share >= 0 ? json(share) : json(nullptr)}};
  json e = Event("result");
  AddPlace(&e, place);
  if (!m_station.host.empty()) e["host"] = m_station.host;
  if (!m_station.name.empty()) e["station"] = m_station.name;
  e["ok"] = r.code == kExitOk;
  e["exit_code"] = static_cast<int>(r.code);
  e["class"] = ExitClassName(r.code);
  if (!r.sentence.Empty()) e["message"] = r.sentence.English();
  // A negative major means no version was read, so the firmware object is left out.
  if (r.major >= 0)
    e["firmware"] = json{{"major", r.major}, {"minor", r.minor}, {"text", Version(r.major, r.minor)}};
  e["version_reply"] = r.versionReplied;
  e["bytes"] = r.bytesAcknowledged;
  e["duration_ms"] = r.durationMs;
  AddImageTrust(&e, m_image->trust);
  e["stats"] = stats;

  // The result is on the disk before it is shown, and the next one waits for both.
  std::lock_guard<std::mutex> logLock(m_logMutex);
  if (!m_logPath.empty()) {
    // Only the audit line gets the image's source, length, hash and database header. The shown
    // event keeps just its trust.
    json audit = e;
    audit["image"] = json{{"source", m_image->source}, {"length", m_image->Length()},
                          {"sha256", m_image->Sha256()}};
    const DatabaseHeader header = ReadDatabaseHeader(*m_image);
    if (header.present) audit["image"]["database_header_bytes"] = HeaderBytesText(header);
    if (header.recognised) audit["image"]["database_version"] = header.value;
    Audit(place, r, audit.dump());
  }
  if (m_journalOn) m_journal.Record(place, r, *m_image, m_station);
  if (!m_metricsPath.empty()) {
    // A timestamp, not a duration: the last success's metric is calendar time, as Prometheus'
    // *_timestamp_seconds are; the update's duration comes from the monotonic clock.
    const double now = std::chrono::duration<double>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> lock(m_metricsMutex);
    // A failure counts under its class but leaves the duration histogram and the last success
    // untouched.
    m_metrics.Finished(ExitClassName(r.code), r.durationMs, now);
    WriteMetricsLocked();
  }
  // Taken last, after the log, the journal and the metrics. A result is therefore never on screen
  // before it is recorded.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == OutputSettings::kJson) {
    Emit(Stamped(e, &m_programTold));
    return;
  }
  // The device's live line gives way to its result line.
  for (auto bar = m_bars.begin(); bar != m_bars.end(); ++bar)
    if (bar->port == place.port) {
      m_bars.erase(bar);
      break;
    }
  if (r.code == kExitOk) {
    // Quiet mode hides successes, but a failure below is still shown.
    if (m_mode == OutputSettings::kQuiet) return;
    Text done = share >= 0
                    ? Text(N_("{port}: done, {bytes} bytes in {seconds} s ({rate} kB/s, {share}% "
                              "of the line), {naks}, {restarts}"))
                          .With("share", std::to_string(static_cast<int>(share * 100)))
                    : Text(N_("{port}: done, {bytes} bytes in {seconds} s ({rate} kB/s), {naks}, "
                              "{restarts}"));
    Line(stdout, Say(done.With("port", place.port)
                         .With("bytes", std::to_string(r.bytesAcknowledged))
                         .With("seconds", OneDecimal(seconds))
                         .With("rate", OneDecimal(rate / 1000))
                         .With("naks", Count(r.counts.resends, N_("{count} NAK"), N_("{count} NAKs")))
                         .With("restarts", Count(r.counts.restarts, N_("{count} restart"),
                                                 N_("{count} restarts")))));
  } else {
    Line(stderr, Say(Text(N_("{port}: failed: {sentence}")).With("port", place.port)
                         .With("sentence", r.sentence)));
  }
}

void Output::Audit(const DevicePlace& place, const JobResult& r, const std::string& line) {
  LineAppended done;
  Text error;
  // Called from OnResult with m_logMutex held, so lines from several devices never interleave in
  // the log.
  const int kept = AppendDurableLine(m_logPath, line, &done, &error);
  // Said before the result itself, which is then shown all the same.
  if (done.created)
    SayAboutLog(&place, Text(N_("the audit log {log} was gone (removed or moved away while "
                                "zarnflash ran): a new one is started with the result of "
                                "{port}."))
                            .With("log", m_logPath).With("port", place.port), false);
  if (done.tornBytes)
    SayAboutLog(&place, Text(N_("the audit log {log} ended in {count} bytes of a line cut short "
                                "(a writer stopped mid-line, or a power cut): taken off before "
                                "the result of {port}."))
                            .With("log", m_logPath)
                            .With("count", std::to_string(done.tornBytes))
                            .With("port", place.port), false);
  // A non-zero `kept` means the line was written.
  if (kept) return;
  // Each result left out of the log is counted. The last reason is kept for AuditLogMisses and
  // AuditLogFailure.
  ++m_logMisses;
  m_logFailure = error;
  SayAboutLog(&place, Text(N_("AUDIT LOG FAILED: {reason}. The result of {port} ({class}) is not "
                              "in the log."))
                          .With("reason", error)
                          .With("port", place.port)
                          .With("class", ExitClassName(r.code)), true);
}

void Output::SayAboutLog(const DevicePlace* place, const Text& text, bool failure) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == OutputSettings::kJson) {
      // A log failure goes out as an error whose class is usage. A log warning goes out as a
      // warning tagged "audit-log".
      json e = Event(failure ? "error" : "warning");
      if (place) AddPlace(&e, *place);
      e["message"] = text.English();
      if (failure) {
        e["exit_code"] = static_cast<int>(kExitUsage);
        e["class"] = ExitClassName(kExitUsage);
      } else {
        e["warning"] = "audit-log";
      }
      Emit(Stamped(e, &m_programTold));
    } else if (failure || m_mode != OutputSettings::kQuiet) {
      Line(stderr, failure ? Say(text) : Say(Text(N_("warning: {message}")).With("message", text)));
    }
  }
  // Sent after m_mutex is released, with critical priority for failures and warning priority
  // otherwise.
  if (m_journalOn)
    m_journal.Send(AuditLogJournalFields(text.English(), failure ? kPriorityCritical : kPriorityWarning,
                                         m_logPath, place ? place->port : ""));
}

int Output::AuditLogMisses() {
  // This waits for any result still being written, so the count includes it.
  std::lock_guard<std::mutex> logLock(m_logMutex);
  return m_logMisses;
}

i18n::Text Output::AuditLogFailure() {
  std::lock_guard<std::mutex> logLock(m_logMutex);
  return m_logFailure;
}

void Output::AuditLogError(const Text& text) {
  // Holding m_logMutex keeps this message from landing between another result's log line and its
  // display.
  std::lock_guard<std::mutex> logLock(m_logMutex);
  SayAboutLog(nullptr, text, true);
}

void Output::Summary(const std::vector<std::pair<DevicePlace, JobResult>>& results) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int failed = 0;
  // Each result that did not end in kExitOk counts as failed.
  for (const auto& pr : results) failed += pr.second.code != kExitOk;
  if (m_mode == OutputSettings::kJson) {
    json e = Event("summary");
    e["devices"] = results.size();
    e["failed"] = failed;
    Emit(Stamped(e, &m_programTold));
    return;
  }
  // A quiet run prints a summary only when something failed.
  if (m_mode == OutputSettings::kQuiet && failed == 0) return;
  EraseBars();
  // The bars are cleared along with the screen lines, because the summary ends the live view.
  m_bars.clear();
  // Columns padded by the width a terminal gives each character, so that they line up in
  // every language.
  const auto row = [](const std::string& port, const std::string& result, const std::string& seconds,
                      const std::string& bytes, const std::string& detail) {
    const size_t secondsWidth = i18n::DisplayColumns(seconds), bytesWidth = i18n::DisplayColumns(bytes);
    // The port is padded to 28 columns and the result to 14. Seconds are right-aligned in 8
    // columns and bytes in 10. For example, "12.3" gets four leading spaces.
    WriteText(stdout, i18n::PadRight(port, 28) + " " + i18n::PadRight(result, 14) + " " +
                          std::string(secondsWidth < 8 ? 8 - secondsWidth : 0, ' ') + seconds + " " +
                          std::string(bytesWidth < 10 ? 10 - bytesWidth : 0, ' ') + bytes + "  " +
                          detail + "\n");
  };
  row(Say(Text(N_("port"))), Say(Text(N_("result"))), Say(Text(N_("seconds"))),
      Say(Text(N_("bytes"))), Say(Text(N_("detail"))));
  for (const auto& pr : results) {
    const JobResult& r = pr.second;
    // The detail column carries the failure's sentence and stays empty for a success.
    row(pr.first.port, Say(Text(ExitClassName(r.code))), OneDecimal(r.durationMs / 1000.0),
        std::to_string(r.bytesAcknowledged), r.code == kExitOk ? "" : Say(r.sentence));
  }
  // Succeeded is the device count minus the failures, so every device counts as exactly one of the
  // two.
  WriteText(stdout, Say(Text(N_("{devices} devices, {succeeded} succeeded, {failed} failed"))
                            .With("devices", std::to_string(results.size()))
                            .With("succeeded", std::to_string(results.size() - failed))
                            .With("failed", std::to_string(failed))) + "\n");
  // Flushed because the summary is usually the last output before the program exits.
  std::fflush(stdout);
}
