// Which build of zarnflash this is: its version, the source revision it was built from and what
// the build put in that a user may need to tell apart (the USB ids it is made for), for
// --version, doctor's first line and the first JSON event.
#pragma once
#include <map>
#include <string>

#include "i18n/text.h"

// "2.0.0": the package's version.
const char* ProgramVersion();
// The checkout's revision ("0a8395d1c2e4-dirty"); empty for a build from a source archive.
const char* ProgramRevision();
// --version's lines: "zarnflash 2.0.0", "revision ...", "USB ids ...", in `language`.
std::string VersionText(i18n::Language language);
// One line, as doctor's first: "version 2.0.0 (revision 0a8395d1c2e4)".
i18n::Text VersionLine();
// The program's name, version and revision, as the first JSON event of a run carries them.
std::map<std::string, std::string> ProgramFields();
