// The driver's commands: a table from each command's name to its handler.
#pragma once
#include <windows.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "answer.h"
#include "hook_client.h"
#include "uihook.h"

// One command line: words split at blanks, the first the command's name.
struct Request {
    std::vector<std::string> words;
    std::string rest;  // everything after the second word, blanks kept (a title, a text)

    const char *Word(size_t i) const { return i < words.size() ? words[i].c_str() : NULL; }
    // A number in decimal or 0x hex; 0 when the word is missing.
    unsigned long Unsigned(size_t i) const { return strtoul(Word(i) ? Word(i) : "0", NULL, 0); }
    long Signed(size_t i) const { return strtol(Word(i) ? Word(i) : "0", NULL, 0); }
    // The window most commands act on: the first argument.
    HWND Window() const { return (HWND)(ULONG_PTR)Unsigned(1); }
};

// What the driver keeps from one command to the next.
struct DriverState {
    HookClient *hook;
    UiHookLog *log;          // null when the log could not be made
    std::set<HWND> claimed;  // the windows "find" has given out, never given out again
};

// Runs one command and writes its answer; false when it was the last (quit).
bool RunCommand(DriverState &state, const Request &request, Json &answer);
