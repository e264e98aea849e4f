// What zarnflash shows while it works: a live line per device on a terminal that moves its
// cursor (fitted to its width as it is now, drawn again only when it changes, gone once its
// device is done or failed: the result line says which), plain lines elsewhere (progress at
// each new 10 % and the last byte), nothing but failures with --quiet, or one JSON object per
// line per event with --json (format "zarnflash", version 1, progress at each new 1 % and the
// last byte: see docs/zarnflash.md). Every progress figure is the bytes the device has
// acknowledged, the same in every output. --verbose adds the
// line trace; --log appends one JSON result per device to an audit file, each on the disk
// before its result is shown (a line that could not be kept is said loudly, in every output
// and the journal, and counted), --journal writes each result to the system journal too, and
// watch --metrics keeps the station's figures in a file for Prometheus, replaced whole at each
// device's start and result (a file that cannot be written is said once; flashing goes on).
// Every result names the station: its host, and its name with --station.
// Lines for people are in the user's language (OutputSettings::language); JSON events, the
// audit log and the journal keep the English, whatever the language.
// Every method may be called from any job's thread.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "i18n/text.h"
#include "tools/zarnflash/job.h"
#include "tools/zarnflash/journal.h"
#include "tools/zarnflash/metrics.h"
#include "tools/zarnflash/progress_line.h"
#include "tools/zarnflash/station.h"

struct OutputSettings {
  enum Mode { kAuto, kPlain, kJson, kQuiet };
  Mode mode = kAuto;
  bool verbose = false;
  std::string logPath;  // empty: no audit log
  bool journal = false; // each result also as a system journal entry
  StationIdentity station;
  std::string metricsPath;  // empty: no metrics file
  unsigned baud = proto::kLineBaud;
  i18n::Language language = i18n::Language::kEnglish;  // of the lines for people
};

class Output : public JobListener {
public:
  Output(const OutputSettings& settings, const Image* image);

  // A line for people (plain and terminal modes) or an event (JSON). Warnings go to stderr.
  void Info(const i18n::Text& text);
  void Warning(const DevicePlace* place, const i18n::Text& text);
  // A failure of the command itself (not of one device): stderr, or a JSON "error" event.
  void Error(const i18n::Text& text, ExitCode code);
  // A device found by `list`, with its version reply or why it could not be probed (empty).
  void Device(const DevicePlace& place, int major, int minor, int sizeCode,
              const i18n::Text& problem);
  // One finding of `doctor`.
  void Finding(bool ok, const std::string& check, const std::string& subject,
               const i18n::Text& text, const i18n::Text& advice);
  // The table of results of several devices.
  void Summary(const std::vector<std::pair<DevicePlace, JobResult>>& results);
  // A device the job starts on.
  void Starting(const DevicePlace& place);

  void OnVersion(const DevicePlace& place, int major, int minor) override;
  void OnNoVersionReply(const DevicePlace& place) override;
  void OnProgress(const DevicePlace& place, uint32_t bytes, uint32_t length, int64_t elapsedMs) override;
  void OnRestart(const DevicePlace& place) override;
  void OnTrace(const DevicePlace& place, int64_t elapsedMs, const std::string& text) override;
  void OnResult(const DevicePlace& place, const JobResult& result) override;

  bool Json() const { return m_mode == OutputSettings::kJson; }
  // How many results the audit log misses so far, and why the last one is missing.
  int AuditLogMisses();
  i18n::Text AuditLogFailure();
  // A failure of the audit log that ends the run: said as Error does, and to the journal.
  void AuditLogError(const i18n::Text& text);
  // The image the jobs send, named in lines, the audit log and the metrics.
  void SetImage(const Image* image);
  // Says in lines what was checked of an image about to be sent: its signer, an unsigned image
  // allowed, its pin (nothing where nothing was checked). JSON and the records carry the same
  // on every result.
  void ImageChecked(const Image& image);
  // Writes the metrics file as the figures stand (with --metrics): at the station's start, so
  // that a scrape finds it before the first device.
  void PublishMetrics();

private:
  struct Bar {
    std::string port;
    bool started = false;  // a figure came
    ProgressFigures figures;
    ProgressPace pace;
  };
  Bar& BarFor(const std::string& port);
  void Line(FILE* stream, const std::string& text);  // with the bars kept below it
  std::vector<std::string> BarLines(int columns) const;
  // Draws the bars when they differ from what the screen shows (or `always`).
  void DrawBars(bool always);
  void EraseBars();
  void Emit(const std::string& json);
  // Appends the result to the audit log; says what befell the log there, if anything.
  void Audit(const DevicePlace& place, const JobResult& r, const std::string& line);
  // Words about the audit log: stderr (or a JSON event), and the journal with --journal.
  void SayAboutLog(const DevicePlace* place, const i18n::Text& text, bool failure);
  // A sentence in the language of the lines for people.
  std::string Say(const i18n::Text& text) const { return text.In(m_language); }
  bool m_programTold = false;  // the first JSON event names the program's build
  // Replaces the metrics file; says the first failure after a success (or the start) once.
  void WriteMetricsLocked();

  OutputSettings::Mode m_mode;
  i18n::Language m_language;
  bool m_verbose;
  std::string m_logPath;
  bool m_journalOn;
  ResultJournal m_journal;
  unsigned m_baud;
  const Image* m_image;
  StationIdentity m_station;
  std::string m_metricsPath;
  std::mutex m_metricsMutex;  // the figures and their file: taken after m_logMutex, before m_mutex
  StationMetrics m_metrics;
  bool m_metricsFailing = false;
  // Held from a result's log line to its report, so that the log's order is the reports';
  // apart from m_mutex, so that other devices' progress goes on during the disk's flush.
  std::mutex m_logMutex;
  int m_logMisses = 0;
  i18n::Text m_logFailure;
  std::mutex m_mutex;
  std::vector<Bar> m_bars;
  std::vector<std::string> m_drawn;  // the bar lines on the screen now, below the cursor's line
  int m_drawnColumns = 0;
  int64_t m_lastDraw = 0;
};

// "link-error", "ok", ...: the class name of an exit code, as JSON shows it (and, in the
// reader's language, the summary).
const char* ExitClassName(ExitCode code);
