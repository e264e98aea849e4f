// The driver's commands: a table from each command's name to its handler.
//
// Commands (hwnd and ids in decimal or 0x hex; timeouts in milliseconds). Each answers one JSON
// object with ok, and error when ok is false.
//   ping                         the driver's own process id and system language id
//   desktop <name> <timeout>     look at the windows of that desktop (Wine's virtual desktop)
//   find <timeout> [prefix]      wait for a new visible, unowned dialog whose title starts with
//                                prefix; every window found is claimed and not found again, and
//                                watched at once (as watch); answers also next, and t and ms: the
//                                driver's clocks when it found the window
//   dump <hwnd>                  title, rectangles, focus and every child control
//   control <hwnd> <id>          one child control
//   focus <hwnd>                 id of the control that has the keyboard focus
//   key <hwnd> esc|enter|tab|space   key down and up, posted to the focused control
//   click <hwnd> <id>            press a button as the mouse would; refused when disabled or hidden
//   command <hwnd> <id>          post WM_COMMAND BN_CLICKED straight to the window
//   activate <hwnd>              bring the window to the front (for screenshots)
//   close <hwnd>                 the close box (WM_SYSCOMMAND SC_CLOSE)
//   altf4 <hwnd>                 Alt+F4, posted to the focused control
//   boxes <hwnd>                 message boxes of the window: caption, text, icon, buttons
//   waitbox <hwnd> <timeout>     wait until the window shows a message box, then as boxes
//   answer <box> [id]            press a message box's button (IDOK by default)
//   waitgone <hwnd> <timeout>    wait until the window no longer exists
//   waitexit <pid> <timeout>     wait until a process ends; its exit code
//   watch <hwnd>                 log what the window's thread does to its controls from now on
//                                (text, progress position, enabling), the button commands its
//                                windows receive and the message boxes it shows; answers the
//                                next number
//   events <from> [pid]          logged events from number <from> on, of one process if given;
//                                each with t (the program's GetTickCount) and ms (its
//                                performance counter, in milliseconds with a fraction)
//   now                          the same two clocks as the driver reads them now (they are the
//                                system's, the same in every process) and the log's next number
//   settext <hwnd> <id> <text>   set a control's text (a file dialog's file name)
//   process <hwnd>               the window's process as it sees itself: open handles, private
//                                bytes and working set (-1 where it cannot tell)
//   quit
#include "commands.h"

#include <string.h>

#include "describe.h"
#include "event_log.h"
#include "window_lookup.h"

namespace {

const DWORD kPollMs = 20;

void Ok(Json &a) { a["ok"] = true; }

void Fail(Json &a, const char *error)
{
    a["ok"] = false;
    a["error"] = error;
}

// A waiting command looks again every kPollMs until done() or timeout ms have passed.
template <typename Done>
bool PollUntil(DWORD timeout, Done done)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= timeout)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

void PostKey(HWND target, UINT down, UINT up, WPARAM vk, LPARAM flags)
{
    UINT scan = MapVirtualKeyW((UINT)vk, 0 /* MAPVK_VK_TO_VSC */);
    LPARAM base = 1 | ((LPARAM)scan << 16) | flags;
    PostMessageW(target, down, vk, base);
    PostMessageW(target, up, vk, base | (1u << 30) | (1u << 31));
}

// Keys go where a user's keyboard would send them: the control with the focus.
HWND KeyTarget(HWND hwnd)
{
    HWND focus = FocusOf(hwnd);
    return focus ? focus : hwnd;
}

// --- commands on their own ---------------------------------------------------------------

void Quit(DriverState &, const Request &, Json &a) { Ok(a); }

void Ping(DriverState &s, const Request &, Json &a)
{
    Ok(a);
    a["pid"] = GetCurrentProcessId();
    a["langid"] = GetSystemDefaultLangID();
    a["hook"] = s.hook != NULL;
}

void Desktop(DriverState &, const Request &r, Json &a)
{
    // Windows of a Wine virtual desktop are only seen from a thread attached to it; this must
    // come before the driver has hooked anything. The desktop may still be starting.
    std::wstring name = Widen(r.Word(1) ? r.Word(1) : "");
    DWORD error = 0;
    bool attached = PollUntil(r.Unsigned(2), [&] {
        HDESK desk = OpenDesktopW(name.c_str(), 0, FALSE, GENERIC_ALL);
        if (desk && SetThreadDesktop(desk))
            return true;
        error = GetLastError();
        if (desk)
            CloseDesktop(desk);
        return false;
    });
    if (attached) {
        Ok(a);
    } else {
        Fail(a, "cannot attach to that desktop");
        a["winerror"] = error;
    }
}

void Now(DriverState &s, const Request &, Json &a)
{
    Ok(a);
    AddClocks(a, s.log);
}

void Find(DriverState &s, const Request &r, Json &a)
{
    std::wstring prefix = Widen(r.rest);
    HWND found = NULL;
    PollUntil(r.Unsigned(1), [&] {
        for (HWND w : TopLevel()) {
            if (s.claimed.count(w) || !IsDialog(w) || !IsWindowVisible(w) || GetWindow(w, GW_OWNER))
                continue;
            std::wstring title;
            if (TextOf(w, &title) && title.compare(0, prefix.size(), prefix) == 0) {
                found = w;
                return true;
            }
        }
        return false;
    });
    if (!found)
        return Fail(a, "no window");
    s.claimed.insert(found);
    // Watched before anything else is asked, so that its first moves are logged.
    Ok(a);
    AddClocks(a, s.log);
    a["watched"] = s.log && s.hook && s.hook->Watch(found);
    AddWindow(a, found, *s.hook);
}

void Events(DriverState &s, const Request &r, Json &a)
{
    if (!s.log)
        return Fail(a, "no event log");
    Ok(a);
    AddEvents(a, *s.log, r.Signed(1), r.Unsigned(2));
}

void WaitExit(DriverState &, const Request &r, Json &a)
{
    // Asked before the process ends (a program in Wine's virtual desktop is no child of whoever
    // started it): afterwards its id may be gone.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, r.Unsigned(1));
    if (!process)
        return Fail(a, "no such process");
    DWORD code = STILL_ACTIVE;
    bool ended = WaitForSingleObject(process, r.Unsigned(2)) == WAIT_OBJECT_0;
    if (ended)
        GetExitCodeProcess(process, &code);
    CloseHandle(process);
    Ok(a);
    a["ended"] = ended;
    if (ended)
        a["code"] = code;
}

void WaitGone(DriverState &, const Request &r, Json &a)
{
    HWND hwnd = r.Window();
    PollUntil(r.Unsigned(2), [&] { return !IsWindow(hwnd); });
    Ok(a);
    a["gone"] = !IsWindow(hwnd);
}

// --- commands on a window that exists ----------------------------------------------------

void Dump(DriverState &s, const Request &r, Json &a)
{
    HWND hwnd = r.Window();
    Ok(a);
    AddWindow(a, hwnd, *s.hook);
    AddFocus(a, hwnd);
    Json controls = Json::array();
    for (HWND c : Children(hwnd))
        controls.push_back(Control(hwnd, c, *s.hook));
    a["controls"] = std::move(controls);
}

void ControlCommand(DriverState &s, const Request &r, Json &a)
{
    HWND ctl = GetDlgItem(r.Window(), (int)r.Signed(2));
    if (!ctl)
        return Fail(a, "no such control");
    Ok(a);
    a["control"] = Control(r.Window(), ctl, *s.hook);
}

void Watch(DriverState &s, const Request &r, Json &a)
{
    if (!s.log || !s.hook->Watch(r.Window()))
        return Fail(a, "cannot watch that window");
    Ok(a);
    a["next"] = s.log->count;
}

void SetText(DriverState &, const Request &r, Json &a)
{
    HWND ctl = GetDlgItem(r.Window(), (int)r.Signed(2));
    if (!ctl)
        return Fail(a, "no such control");
    // The text is everything after the id, blanks kept.
    size_t at = r.rest.find(' ');
    std::wstring text = Widen(at == std::string::npos ? std::string() : r.rest.substr(at + 1));
    DWORD_PTR ignored;
    if (!Send(ctl, WM_SETTEXT, 0, (LPARAM)text.c_str(), &ignored))
        return Fail(a, "the control did not take the text");
    Ok(a);
}

void Process(DriverState &s, const Request &r, Json &a)
{
    UiHookReply counts;
    if (!s.hook->Ask(r.Window(), kUiHookProcess, &counts))
        return Fail(a, "the window's process did not answer");
    Ok(a);
    a["handles"] = counts.handles;
    a["private_bytes"] = counts.privateBytes;
    a["working_set"] = counts.workingSet;
}

void Focus(DriverState &, const Request &r, Json &a)
{
    Ok(a);
    AddFocus(a, r.Window());
}

void Key(DriverState &, const Request &r, Json &a)
{
    static const struct {
        const char *name;
        WPARAM vk;
    } kKeys[] = {
        {"esc", VK_ESCAPE}, {"enter", VK_RETURN}, {"tab", VK_TAB}, {"space", VK_SPACE},
    };
    for (const auto &k : kKeys) {
        if (r.Word(2) && strcmp(r.Word(2), k.name) == 0) {
            HWND target = KeyTarget(r.Window());
            PostKey(target, WM_KEYDOWN, WM_KEYUP, k.vk, 0);
            Ok(a);
            a["target"] = GetDlgCtrlID(target);
            return;
        }
    }
    Fail(a, "unknown key");
}

void AltF4(DriverState &, const Request &r, Json &a)
{
    // The context bit (1 << 29) says Alt is held, which is what makes F4 a close request.
    PostKey(KeyTarget(r.Window()), WM_SYSKEYDOWN, WM_SYSKEYUP, VK_F4, 1 << 29);
    Ok(a);
}

void Activate(DriverState &, const Request &r, Json &a)
{
    SetForegroundWindow(r.Window());
    Ok(a);
    a["foreground"] = GetForegroundWindow() == r.Window();
}

void Close(DriverState &, const Request &r, Json &a)
{
    PostMessageW(r.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    Ok(a);
}

void Click(DriverState &, const Request &r, Json &a)
{
    HWND ctl = GetDlgItem(r.Window(), (int)r.Signed(2));
    if (!ctl)
        return Fail(a, "no such control");
    // A user cannot press a button that is hidden or disabled.
    bool can = (GetWindowLongW(ctl, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(ctl);
    if (can)
        PostMessageW(ctl, BM_CLICK, 0, 0);
    Ok(a);
    a["clicked"] = can;
}

// Posts a button's command to its dialog as the button itself would send it.
void PostCommand(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

void Command(DriverState &, const Request &r, Json &a)
{
    PostCommand(r.Window(), (int)r.Signed(2));
    Ok(a);
}

void BoxesCommand(DriverState &s, const Request &r, Json &a)
{
    Ok(a);
    a["boxes"] = Boxes(r.Window(), *s.hook);
}

void WaitBox(DriverState &s, const Request &r, Json &a)
{
    HWND hwnd = r.Window();
    PollUntil(r.Unsigned(2), [&] { return !BoxesOf(hwnd).empty() || !IsWindow(hwnd); });
    if (BoxesOf(hwnd).empty())
        return Fail(a, "no message box");
    Ok(a);
    a["boxes"] = Boxes(hwnd, *s.hook);
}

void Answer(DriverState &, const Request &r, Json &a)
{
    int id = r.Word(2) ? (int)r.Signed(2) : IDOK;
    if (!GetDlgItem(r.Window(), id))
        return Fail(a, "no such button");
    PostCommand(r.Window(), id);
    Ok(a);
}

typedef void (*Handler)(DriverState &state, const Request &request, Json &answer);

struct CommandEntry {
    const char *name;
    bool onWindow;  // the first argument must name a window that exists
    Handler handler;
};

const CommandEntry kCommands[] = {
    {"quit", false, Quit},
    {"ping", false, Ping},
    {"desktop", false, Desktop},
    {"now", false, Now},
    {"find", false, Find},
    {"events", false, Events},
    {"waitexit", false, WaitExit},
    {"waitgone", false, WaitGone},
    {"dump", true, Dump},
    {"control", true, ControlCommand},
    {"watch", true, Watch},
    {"settext", true, SetText},
    {"process", true, Process},
    {"focus", true, Focus},
    {"key", true, Key},
    {"altf4", true, AltF4},
    {"activate", true, Activate},
    {"close", true, Close},
    {"click", true, Click},
    {"command", true, Command},
    {"boxes", true, BoxesCommand},
    {"waitbox", true, WaitBox},
    {"answer", true, Answer},
};

}  // namespace

bool RunCommand(DriverState &state, const Request &request, Json &answer)
{
    const std::string &name = request.words[0];
    for (const CommandEntry &command : kCommands) {
        if (name != command.name)
            continue;
        HWND hwnd = request.Window();
        if (command.onWindow && !(hwnd && IsWindow(hwnd)))
            Fail(answer, "no such window");
        else
            command.handler(state, request, answer);
        return command.handler != Quit;  // quit is answered, and then nothing more is read
    }
    Fail(answer, "unknown command");
    return true;
}
