// The words for an update's outcome, one table for every front end and its tests: each
// cause's name and the class of failure it belongs to, the answer bytes by name, and the one
// sentence a user reads of an outcome, with what to do about it.
#pragma once
#include <cstdint>
#include <string>

#include "flash/update.h"
#include "i18n/text.h"

namespace proto {

// "time-out", "too many NAKs", ...: a cause by name, as devsim's table and the tests say it.
const char* CauseName(Cause cause);
// "link", "read", "rejected", "size", "hung up", "stopped", "ok": a class of failure by name.
const char* FailureName(Failure failure);
// "ACK", "NAK", "CAN", "'C'", "EOT", "0x55": an answer byte by name.
std::string AnswerName(uint8_t answer);

// What happened, in one sentence a user can act on ("no answer from the device for 10 seconds
// at packet 3. Check the cable ..."), from an update's outcome, the port's name and the image's
// (a path, or "built-in"). Empty for a success. Its English is the source of every language's:
// a front end shows it in its reader's language, and gives machines the English.
i18n::Text OutcomeSentence(const UpdateOutcome& outcome, const std::string& port,
                           const std::string& image);

}  // namespace proto
