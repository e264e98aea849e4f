// UI driver for the Wine tests: reads one command per line on stdin, looks at or acts on the
// updater's window the way a user would, and answers each command with one JSON line on stdout
// (the commands and their answers: commands.cpp).
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "event_log.h"

namespace {

// Words are split at blanks; rest is everything after the second word, blanks kept, for a
// title prefix or a text that may contain them.
Request Parse(const char *line)
{
    Request request;
    const char *p = line;
    while (*p) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        if (request.words.size() == 2)
            request.rest = p;
        const char *start = p;
        while (*p && *p != ' ')
            ++p;
        request.words.emplace_back(start, p);
    }
    return request;
}

}  // namespace

int main()
{
    // Answers go to a pipe: no CR LF translation, and each line flushed as soon as written.
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, NULL, _IOFBF, 1 << 16);
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);  // for the progress bar's messages and class name
    HookClient hook;
    DriverState state{&hook, CreateEventLog(), {}};

    static char line[8192];
    while (fgets(line, sizeof line, stdin)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        Request request = Parse(line);
        if (request.words.empty())
            continue;
        Json answer = Json::object();
        bool more = RunCommand(state, request, answer);
        // ASCII only, every other character escaped (\u and its UTF-16 code units), so that
        // CR, LF, trailing blanks and every non-ASCII character arrive exactly as the window
        // holds them; a lone surrogate arrives as U+FFFD, never as an exception.
        fputs(answer.dump(-1, ' ', true, Json::error_handler_t::replace).c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
        if (!more)
            break;
    }
    return 0;
}
