// Which build of zarnflash this is, from the build's generated header.
#include "tools/zarnflash/about.h"

#include "build_info.h"

const char* ProgramVersion() { return ZARN_VERSION; }

const char* ProgramRevision() { return ZARN_REVISION; }

std::string VersionText(i18n::Language language) {
  using i18n::Text;
  // The version line is always present; the next two depend on the build.
  std::string text = std::string("zarnflash ") + ZARN_VERSION + "\n";
  // A source-archive build has an empty revision, and its first character is then the terminator,
  // so the line is left out.
  if (*ZARN_REVISION)
    text += Text(N_("revision {revision}")).With("revision", ZARN_REVISION).In(language) + "\n";
  text += Text(N_("USB ids {ids} (the udev rule's; any with --usb)"))
              .With("ids", ZARN_USB_IDS_TEXT).In(language) + "\n";
  return text;
}

std::map<std::string, std::string> ProgramFields() {
  // The revision key is present even when its value is empty.
  return {{"name", "zarnflash"}, {"version", ZARN_VERSION}, {"revision", ZARN_REVISION}};
}

i18n::Text VersionLine() {
  using i18n::Text;
  // Both templates are given both values; the one without {revision} simply leaves it unused.
  return (*ZARN_REVISION ? Text(N_("version {version} (revision {revision})"))
                         : Text(N_("version {version}")))
      .With("version", ZARN_VERSION)
      .With("revision", ZARN_REVISION);
}
