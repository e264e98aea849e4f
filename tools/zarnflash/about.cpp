// Which build of zarnflash this is, from the build's generated header.
#include "tools/zarnflash/about.h"

#include "build_info.h"

const char* ProgramVersion() { return ZARN_VERSION; }

const char* ProgramRevision() { return ZARN_REVISION; }

std::string VersionText() {
  std::string text = std::string("zarnflash ") + ZARN_VERSION + "\n";
  if (*ZARN_REVISION) text += std::string("revision ") + ZARN_REVISION + "\n";
  text += std::string("USB ids ") + ZARN_USB_IDS_TEXT + " (the udev rule's; any with --usb)\n";
  return text;
}

std::map<std::string, std::string> ProgramFields() {
  return {{"name", "zarnflash"}, {"version", ZARN_VERSION}, {"revision", ZARN_REVISION}};
}

std::string VersionLine() {
  std::string line = std::string("version ") + ZARN_VERSION;
  if (*ZARN_REVISION) line += std::string(" (revision ") + ZARN_REVISION + ")";
  return line;
}
