// The exit code table, as --help and the README print it.
#include "tools/zarnflash/exit_codes.h"

#include <cstdio>

#include "i18n/catalog.h"

namespace {

// One row a line: the Windows package's readme reads them from here (packaging/CMakeLists.txt).
struct CodeRow {
  int code;
  // An untranslated catalogue key, translated only when the table is printed.
  const char* meaning;
};

// The table prints the rows in this order; each code appears once.
const CodeRow kCodes[] = {
    {kExitOk, N_("success: every device got the whole image")},
    {kExitUsage, N_("usage: a wrong command line, an unwritable --log, or a --baud rate the port refuses")},
    {kExitNoDevice, N_("no device found, or several where one was expected")},
    {kExitPortUnusable, N_("a port could not be opened: absent, busy or no permission (doctor found a problem)")},
    {kExitLinkError, N_("link error: the device did not answer as it should, went silent or away")},
    {kExitReadError, N_("read error: the image file could not be read")},
    {kExitRejected, N_("rejected: the device refused the image or cancelled the transfer")},
    {kExitSizeError, N_("size error: the image is empty, too large, or does not fit the device")},
    {kExitUntrusted, N_("not the maker's image: unsigned, a bad or untrusted signature, or another --sha256")},
    {kExitInterrupted, N_("interrupted by Ctrl-C (or stopped as a service); never a success")},
};

}  // namespace

std::string ExitCodeTable(i18n::Language language) {
  std::string table = std::string(i18n::Translate(language, N_("Exit codes:"))) + "\n";
  for (const CodeRow& row : kCodes) {
    char code[16];
    // Two spaces and the code padded to four columns, so every meaning starts at column 7: "  2
    // usage..." and "  130  interrupted...".
    std::snprintf(code, sizeof code, "  %-4d ", row.code);
    // The meaning is looked up in the chosen language at this point, not when the row was defined.
    table += code + std::string(i18n::Translate(language, row.meaning)) + "\n";
  }
  // The closing note repeats the rule that picks the code when there are several devices.
  return table + i18n::Translate(language, N_("With several devices, the code is that of the "
                                              "first one (in the order given) that failed.")) +
         "\n";
}
