// The log that the hooks in the watched programs write, and the system's two clocks its
// events carry: t (GetTickCount) and ms (the performance counter in milliseconds).
#pragma once
#include <windows.h>

#include "answer.h"
#include "uihook.h"

// The log shared with every hook; null when it cannot be made.
UiHookLog *CreateEventLog();

// Adds t and ms as the driver reads them now (they are the system's, the same in every
// process) and next, the number the log gives its next event (0 without a log).
void AddClocks(Json &answer, const UiHookLog *log);

// Adds events: those from number `from` on (older ones that the log no longer holds are
// skipped), of one process when pid is not 0; and next, the number to ask from next time.
void AddEvents(Json &answer, const UiHookLog &log, LONG from, DWORD pid);
