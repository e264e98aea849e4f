// The journal entry of one device's result, and the once-only word when the journal fails.
#include "tools/zarnflash/journal.h"

#include <cstdio>

#include "tools/zarnflash/output.h"

const char kResultMessageId[] = "5facd1263ba54095a9da2a655245d287";

namespace {

// syslog's levels, as the journal's PRIORITY field takes them.
constexpr int kPriorityError = 3;
constexpr int kPriorityInfo = 6;

void AddKnown(std::vector<JournalField>* fields, const char* name, const std::string& value) {
  if (!value.empty()) fields->push_back({name, value});
}

}  // namespace

std::vector<JournalField> ResultJournalFields(const DevicePlace& place, const JobResult& r,
                                              const Image& image) {
  const bool ok = r.code == kExitOk;
  std::string message = place.port + ": ";
  if (ok) {
    char text[96];
    std::snprintf(text, sizeof text, "ok, %u bytes in %.1f s", r.bytesAcknowledged,
                  r.durationMs / 1000.0);
    message += text;
  } else {
    message += std::string("failed (") + ExitClassName(r.code) + "): " + r.sentence;
  }
  std::vector<JournalField> fields = {
      {"MESSAGE", message},
      {"MESSAGE_ID", kResultMessageId},
      {"PRIORITY", std::to_string(ok ? kPriorityInfo : kPriorityError)},
      {"SYSLOG_IDENTIFIER", "zarnflash"},
      {"ZARN_PORT", place.port},
  };
  AddKnown(&fields, "ZARN_USB_VENDOR_ID", place.vendorId);
  AddKnown(&fields, "ZARN_USB_PRODUCT_ID", place.productId);
  AddKnown(&fields, "ZARN_USB_SERIAL", place.serial);
  AddKnown(&fields, "ZARN_USB_LOCATION", place.usbLocation);
  AddKnown(&fields, "ZARN_USB_INTERFACE", place.usbInterface);
  fields.push_back({"ZARN_IMAGE_SOURCE", image.source});
  fields.push_back({"ZARN_IMAGE_LENGTH", std::to_string(image.Length())});
  fields.push_back({"ZARN_IMAGE_SHA256", image.Sha256()});
  const DatabaseHeader header = ReadDatabaseHeader(image);
  if (header.present) fields.push_back({"ZARN_DATABASE_HEADER_BYTES", HeaderBytesText(header)});
  if (header.recognised) fields.push_back({"ZARN_DATABASE_VERSION", std::to_string(header.value)});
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

void ResultJournal::Record(const DevicePlace& place, const JobResult& result, const Image& image) {
  std::string error;
  if (SendJournalEntry(ResultJournalFields(place, result, image), &error)) return;
  if (m_failureSaid) return;
  m_failureSaid = true;
  std::fprintf(stderr,
               "zarnflash: no system journal (%s): results go on to the other outputs only.\n",
               error.c_str());
}
