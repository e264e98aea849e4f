// The log that the hooks in the watched programs write, and the system's two clocks its
// events carry: t (GetTickCount) and ms (the performance counter in milliseconds).
#include "event_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "window_lookup.h"

namespace {

// In milliseconds with three decimals, rounded as printf rounds them (a 10 MHz counter puts many
// values exactly half-way between two microseconds).
double CounterMs(LONGLONG counter)
{
    // The counter runs at the same rate in every process of the system.
    LARGE_INTEGER perSecond;
    double frequency = QueryPerformanceFrequency(&perSecond) && perSecond.QuadPart ? (double)perSecond.QuadPart : 1e3;
    char text[48];
    snprintf(text, sizeof text, "%.3f", counter * 1000.0 / frequency);
    // The digits without the point are whole microseconds, and their quotient by 1000 is the
    // double nearest to the decimal text, as any reader of the text gets it.
    char *point = strchr(text, '.');
    if (point)
        memmove(point, point + 1, strlen(point));
    return strtoll(text, NULL, 10) / 1000.0;
}

const char *KindName(LONG kind)
{
    static const char *const kKinds[] = {"?", "text", "pos", "enable", "command", "box", "close", "destroy"};
    return kKinds[kind >= 1 && kind <= kUiEventDestroy ? kind : 0];
}

}  // namespace

UiHookLog *CreateEventLog()
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(UiHookLog), kUiHookLogName);
    return mapping ? (UiHookLog *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(UiHookLog)) : NULL;
}

void AddClocks(Json &answer, const UiHookLog *log)
{
    LARGE_INTEGER counter;
    if (!QueryPerformanceCounter(&counter))
        counter.QuadPart = 0;
    answer["t"] = GetTickCount();
    answer["ms"] = CounterMs(counter.QuadPart);
    answer["next"] = log ? log->count : 0;
}

void AddEvents(Json &answer, const UiHookLog &log, LONG from, DWORD pid)
{
    LONG count = log.count;
    if (from < count - kUiHookLogCapacity)
        from = count - kUiHookLogCapacity;
    if (from < 0)
        from = 0;
    Json events = Json::array();
    LONG n = from;
    for (; n < count; ++n) {
        const UiHookEvent &e = log.events[n % kUiHookLogCapacity];
        if (e.seq != n + 1)
            break;  // still being written: the next call gets it
        if (pid && e.pid != pid)
            continue;
        Json event;
        event["n"] = n;
        event["t"] = e.tick;
        event["ms"] = CounterMs(e.counter);
        event["pid"] = e.pid;
        event["id"] = e.id;
        event["kind"] = KindName(e.kind);
        if (e.kind == kUiEventText || e.kind == kUiEventBox) {
            wchar_t text[kUiHookEventText + 1];
            memcpy(text, e.text, sizeof e.text);
            text[kUiHookEventText] = 0;
            event["text"] = Utf8(text);
        } else {
            event["value"] = e.value;
        }
        events.push_back(std::move(event));
    }
    answer["events"] = std::move(events);
    answer["next"] = n;
}
