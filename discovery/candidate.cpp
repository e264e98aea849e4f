// Candidate keys, USB ids and the filter that keeps probes off ports that are not the device's.
#include "discovery/candidate.h"

#include <cstdio>

#include "i18n/catalog.h"

const char kNativeCdcDriver[] = "cdc_acm";

// The key is chosen in a fixed order: the by-path link, then the kernel's interface name prefixed
// with "usb:", then the bare port. For example, a candidate with no by-path link and usbInterface
// "1-1.2:1.0" gets "usb:1-1.2:1.0". The prefix keeps that key from matching a port name such as
// "/dev/ttyACM0".
std::string DeviceKey(const Candidate& candidate) {
  if (!candidate.usbLocation.empty()) return candidate.usbLocation;
  if (!candidate.usbInterface.empty()) return "usb:" + candidate.usbInterface;
  return candidate.port;
}

namespace {

// Returns 1 and sets *value only for one to four hex digits, in either case. Empty, longer or
// non-hex text returns 0 and leaves *value alone. Four digits at most keeps v within 16 bits, so
// "55d4" gives 5*4096 + 5*256 + 13*16 + 4 = 21972.
int ParseHexPart(const std::string& text, uint16_t* value) {
  if (text.empty() || text.size() > 4) return 0;
  unsigned v = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return 0;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  *value = static_cast<uint16_t>(v);
  return 1;
}

}  // namespace

// Splits at the first colon, so any second colon falls into the product part and fails there as a
// non-hex character. *id is written only when both halves parse.
int ParseUsbId(const std::string& text, UsbId* id) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return 0;
  UsbId parsed;
  if (!ParseHexPart(text.substr(0, colon), &parsed.vendor) ||
      !ParseHexPart(text.substr(colon + 1), &parsed.product))
    return 0;
  *id = parsed;
  return 1;
}

std::string FormatUsbIdPart(uint16_t value) {
  char text[8];
  // Pads to four lowercase digits: 0x1A86 gives "1a86" and 0x2e gives "002e". The eight-byte
  // buffer holds those four digits and the terminator.
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

bool Admits(const CandidateFilter& filter, const Candidate& candidate) {
  // The driver test runs first. Without probeAll, any driver other than cdc_acm is refused, and so
  // is an empty driver.
  if (!filter.probeAll && candidate.driver != kNativeCdcDriver) return false;
  if (!filter.narrowToId) return true;
  // udev spells ids in lowercase; compare through the parser so "1A86" from elsewhere matches.
  UsbId id;
  // Joining and reparsing means an empty vendorId or productId fails the parse and the port is
  // refused. "1A86" and "1a86" both yield 0x1a86.
  return ParseUsbId(candidate.vendorId + ":" + candidate.productId, &id) &&
         id.vendor == filter.id.vendor && id.product == filter.id.product;
}

const char* CandidateScopeHelp() {
  return N_("Finding a device means opening ports and sending a version query into them. Opening "
         "a port raises DTR, which resets many boards (Arduino-style USB-serial adapters), and "
         "the query's bytes reach whatever listens there. So by default only native USB CDC "
         "ports (driver cdc_acm, as the device is) are probed; --usb VID:PID narrows that to "
         "the product's USB ids, --probe-all widens it to every USB serial port, and --ports "
         "PATTERN probes exactly the ports it names (simulators, unusual adapters).");
}
