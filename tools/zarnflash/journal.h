// The system journal in station mode: one entry per device result, with fields a plant's log
// shipping can select on (ZARN_PORT, ZARN_USB_SERIAL, ZARN_IMAGE_SHA256, ZARN_RESULT, ...).
// Sending is the platform's: journal_linux.cpp writes through libsystemd, journal_win32.cpp
// has no journal to write to. Nothing here throws; a journal that is absent or refuses an
// entry is said once on stderr, and station mode goes on with its other outputs.
#pragma once
#include <string>
#include <vector>

#include "i18n/text.h"
#include "tools/zarnflash/image.h"
#include "tools/zarnflash/job.h"
#include "tools/zarnflash/station.h"

struct JournalField {
  std::string name;   // upper-case letters, digits and '_', as the journal takes them
  std::string value;
};

// Every result entry carries this MESSAGE_ID, so `journalctl MESSAGE_ID=...` finds them all.
extern const char kResultMessageId[];

// What zarnflash says about its audit log (it failed, it was started anew) carries this
// MESSAGE_ID: a plant's alerting can watch for it.
extern const char kAuditLogMessageId[];
// syslog's levels, as the journal's PRIORITY field takes them.
enum JournalPriority { kPriorityCritical = 2, kPriorityError = 3, kPriorityWarning = 4, kPriorityInfo = 6 };

// The fields of one device's result, with the station's (ZARN_HOST, ZARN_STATION). Fields the
// system does not know (a pty's USB serial, the database version of an image whose bytes 8 to
// 11 read as none, a station without a name) are left out rather than sent empty.
std::vector<JournalField> ResultJournalFields(const DevicePlace& place, const JobResult& result,
                                              const Image& image, const StationIdentity& station);

// An entry about the audit log: the words said on stderr, the log's path (ZARN_AUDIT_LOG)
// and the port whose result the words concern.
std::vector<JournalField> AuditLogJournalFields(const std::string& message, JournalPriority priority,
                                                const std::string& logPath, const std::string& port);

// Sends one entry. 0 and the system's reason in *error when the journal is absent or refuses it.
int SendJournalEntry(const std::vector<JournalField>& fields, std::string* error);

// Writes each result to the journal; says on stderr, once, when it cannot (in `language`),
// and goes on.
class ResultJournal {
public:
  explicit ResultJournal(i18n::Language language) : m_language(language) {}
  void Record(const DevicePlace& place, const JobResult& result, const Image& image,
              const StationIdentity& station);
  void Send(const std::vector<JournalField>& fields);

private:
  i18n::Language m_language;
  bool m_failureSaid = false;
};
