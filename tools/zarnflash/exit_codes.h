// zarnflash's exit codes: one for each class of failure, so that scripts can tell them apart.
// With several devices the code is that of the first device, in the order given, that failed.
#pragma once
#include <string>

#include "i18n/language.h"

enum ExitCode {
  kExitOk = 0,             // every device got the whole image (or the command did its job)
  kExitUsage = 2,          // the command line is wrong, or what it names cannot serve: a --log
                           // that cannot be appended to, a --baud rate the port refuses
  kExitNoDevice = 3,       // no device found, or several where one was expected
  kExitPortUnusable = 4,   // a port could not be opened: absent, busy, no permission, or
                           // settings it refuses
  kExitLinkError = 5,      // the device did not answer as it should, went silent or away
  kExitReadError = 6,      // the image file could not be read
  kExitRejected = 7,       // the device refused the image or cancelled the transfer
  kExitSizeError = 8,      // the image is empty or too large, or does not fit the device
  kExitUntrusted = 9,      // not the maker's image: its signature is missing, bad or not by a
                           // trusted key, or its SHA-256 is not the one --sha256 pins
  kExitInterrupted = 130,  // stopped by Ctrl-C (or SIGTERM); never a success
};

// The codes with a line each, for --help (and, in English, the README).
std::string ExitCodeTable(i18n::Language language);
