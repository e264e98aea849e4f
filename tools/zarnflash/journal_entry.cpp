// The journal entries of a device's result and of the audit log's troubles, and the once-only
// word when the journal fails.
#include "tools/zarnflash/journal.h"

#include <cstdio>

#include "tools/zarnflash/host.h"
#include "tools/zarnflash/output.h"

const char kResultMessageId[] = "5facd1263ba54095a9da2a655245d287";
const char kAuditLogMessageId[] = "02f70e0346554454aadf1614653bac3d";

namespace {

// Fields with an empty value are left out, so a pty without a USB serial or a station without a
// name adds no field at all rather than an empty one.
void AddKnown(std::vector<JournalField>* fields, const char* name, const std::string& value) {
  if (!value.empty()) fields->push_back({name, value});
}

}  // namespace

// MESSAGE comes first, then the fixed fields, then the optional USB and image fields, and the
// result's figures last.
std::vector<JournalField> ResultJournalFields(const DevicePlace& place, const JobResult& r,
                                              const Image& image, const StationIdentity& station) {
  // Only kExitOk counts as success; it picks both the MESSAGE form and PRIORITY (6 for info, 3 for
  // error).
  const bool ok = r.code == kExitOk;
  std::string message = place.port + ": ";
  if (ok) {
    char text[96];
    // For example, 65536 bytes in 12340 ms gives "ok, 65536 bytes in 12.3 s"; the 96-byte buffer
    // holds any such line.
    std::snprintf(text, sizeof text, "ok, %u bytes in %.1f s", r.bytesAcknowledged,
                  r.durationMs / 1000.0);
    message += text;
  } else {
    // In English, as every field here: the journal is read by the plant's queries and by
    // people of every language alike, and the sentence matches what the audit log keeps.
    message += std::string("failed (") + ExitClassName(r.code) + "): " + r.sentence.English();
  }
  // These five fields are in every result entry, whatever is known about the device.
  std::vector<JournalField> fields = {
      {"MESSAGE", message},
      {"MESSAGE_ID", kResultMessageId},
      {"PRIORITY", std::to_string(ok ? kPriorityInfo : kPriorityError)},
      {"SYSLOG_IDENTIFIER", "zarnflash"},
      {"ZARN_PORT", place.port},
  };
  // The host, station name and USB identity go through AddKnown because any of them may be
  // unknown.
  AddKnown(&fields, "ZARN_HOST", station.host);
  AddKnown(&fields, "ZARN_STATION", station.name);
  AddKnown(&fields, "ZARN_USB_VENDOR_ID", place.vendorId);
  AddKnown(&fields, "ZARN_USB_PRODUCT_ID", place.productId);
  AddKnown(&fields, "ZARN_USB_SERIAL", place.serial);
  AddKnown(&fields, "ZARN_USB_LOCATION", place.usbLocation);
  AddKnown(&fields, "ZARN_USB_INTERFACE", place.usbInterface);
  // The image's source, length, SHA-256 and signature state are pushed without the emptiness
  // check; only the signer and pin details are optional.
  fields.push_back({"ZARN_IMAGE_SOURCE", image.source});
  fields.push_back({"ZARN_IMAGE_LENGTH", std::to_string(image.Length())});
  fields.push_back({"ZARN_IMAGE_SHA256", image.Sha256()});
  fields.push_back({"ZARN_IMAGE_SIGNATURE", image.trust.state});
  AddKnown(&fields, "ZARN_IMAGE_SIGNER", image.trust.keyFingerprint);
  AddKnown(&fields, "ZARN_IMAGE_SIGNER_COMMENT", image.trust.keyComment);
  AddKnown(&fields, "ZARN_IMAGE_PIN", image.trust.pin);
  // present and recognised are separate: the header's raw bytes can be sent while no database
  // version is read from them.
  const DatabaseHeader header = ReadDatabaseHeader(image);
  if (header.present) fields.push_back({"ZARN_DATABASE_HEADER_BYTES", HeaderBytesText(header)});
  if (header.recognised) fields.push_back({"ZARN_DATABASE_VERSION", std::to_string(header.value)});
  // major stays -1 when no version was reported, which leaves ZARN_FIRMWARE out; major 2, minor 5
  // gives "V2.05".
  if (r.major >= 0) {
    char firmware[16];
    std::snprintf(firmware, sizeof firmware, "V%d.%02d", r.major, r.minor);
    fields.push_back({"ZARN_FIRMWARE", firmware});
  }
  fields.push_back({"ZARN_RESULT", ExitClassName(r.code)});
  fields.push_back({"ZARN_EXIT_CODE", std::to_string(static_cast<int>(r.code))});
  fields.push_back({"ZARN_BYTES", std::to_string(r.bytesAcknowledged)});
  fields.push_back({"ZARN_DURATION_MS", std::to_string(r.durationMs)});
  return fields;
}

// The priority goes as its number, so kPriorityWarning is sent as "4".
std::vector<JournalField> AuditLogJournalFields(const std::string& message, JournalPriority priority,
                                                const std::string& logPath, const std::string& port) {
  return {{"MESSAGE", message},
          {"MESSAGE_ID", kAuditLogMessageId},
          {"PRIORITY", std::to_string(priority)},
          {"SYSLOG_IDENTIFIER", "zarnflash"},
          {"ZARN_AUDIT_LOG", logPath},
          {"ZARN_PORT", port}};
}

void ResultJournal::Record(const DevicePlace& place, const JobResult& result, const Image& image,
                           const StationIdentity& station) {
  Send(ResultJournalFields(place, result, image, station));
}

void ResultJournal::Send(const std::vector<JournalField>& fields) {
  std::string error;
  // A nonzero return means the journal took the entry; a failed entry is not retried.
  if (SendJournalEntry(fields, &error)) return;
  // The stderr notice comes only at the first failure for this ResultJournal; later failures are
  // silent.
  if (m_failureSaid) return;
  m_failureSaid = true;
  WriteText(stderr, "zarnflash: " +
                        i18n::Text(N_("no system journal ({reason}): results go on to the other "
                                      "outputs only."))
                            .With("reason", error)
                            .In(m_language) +
                        "\n");
}
