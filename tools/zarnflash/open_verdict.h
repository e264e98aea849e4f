// What a flash makes of a port that would not open: its exit class and its one sentence. A
// rate the port does not take is the command line's to mend (--baud), so it is a usage error;
// every other reason is the port's.
#pragma once
#include <string>

#include "discovery/port_diagnosis.h"
#include "i18n/text.h"
#include "tools/zarnflash/exit_codes.h"

struct OpenVerdict {
  ExitCode code = kExitPortUnusable;
  i18n::Text sentence;  // what happened and what to do
};

OpenVerdict JudgeOpenFailure(const std::string& port, const Diagnosis& diagnosis);
