// Finding the windows a user would see, and reading them as they answer for themselves.
#include "window_lookup.h"

std::wstring Widen(const std::string &utf8)
{
    // A zero-length input returns at once, so the two-pass conversion below never runs on zero
    // bytes.
    if (utf8.empty())
        return std::wstring();
    // The first call only measures the UTF-16 length and the second fills a string of exactly that
    // size; Utf8 below works the same way in the other direction.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &s[0], n, NULL, NULL);
    return s;
}

bool Send(HWND hwnd, UINT msg, WPARAM w, LPARAM l, DWORD_PTR *result)
{
    // Fails on a timeout as well as on an error, so a window that stops answering costs at most
    // kSendTimeoutMs and gives false.
    return SendMessageTimeoutW(hwnd, msg, w, l, SMTO_NORMAL, kSendTimeoutMs, result) != 0;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[256] = L"";
    // A name longer than the buffer is cut to fit; when the call fails, the buffer stays empty and
    // an empty string is returned.
    GetClassNameW(hwnd, name, 256);
    return name;
}

// The text as the window itself answers WM_GETTEXT.
bool TextOf(HWND hwnd, std::wstring *text)
{
    DWORD_PTR len = 0;
    if (!Send(hwnd, WM_GETTEXTLENGTH, 0, 0, &len))
        return false;
    // Two more than the reported length leaves room for the terminating null. For "OK" the buffer
    // holds 4, and WM_GETTEXT copies 2 characters and reports got = 2.
    std::vector<wchar_t> buf(len + 2, L'\0');
    DWORD_PTR got = 0;
    if (!Send(hwnd, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), &got))
        return false;
    text->assign(buf.data(), got);
    return true;
}

bool ThreadInfo(HWND hwnd, GUITHREADINFO *gti)
{
    ZeroMemory(gti, sizeof *gti);
    // GetGUIThreadInfo requires cbSize to be set first; a window with no thread (tid 0) returns
    // false without asking.
    gti->cbSize = sizeof *gti;
    DWORD tid = GetWindowThreadProcessId(hwnd, NULL);
    return tid && GetGUIThreadInfo(tid, gti);
}

HWND FocusOf(HWND hwnd)
{
    GUITHREADINFO gti;
    // The focus is the one held by the window's thread, which may sit in another of that thread's
    // windows; NULL when nothing has it or the query fails.
    return ThreadInfo(hwnd, &gti) ? gti.hwndFocus : NULL;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> out;
    // Only direct children, in Z order from the top; grandchildren are not included.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

namespace {

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param)
{
    ((std::vector<HWND> *)param)->push_back(hwnd);
    // Returning TRUE keeps EnumWindows going until every top-level window is collected.
    return TRUE;
}

}  // namespace

std::vector<HWND> TopLevel()
{
    std::vector<HWND> out;
    EnumWindows(CollectTopLevel, (LPARAM)&out);
    return out;
}

// The class the system gives dialog boxes, message boxes included.
bool IsDialog(HWND hwnd) { return ClassOf(hwnd) == L"#32770"; }

std::vector<HWND> BoxesOf(HWND main)
{
    DWORD mainPid = 0;
    GetWindowThreadProcessId(main, &mainPid);
    std::vector<HWND> out;
    for (HWND w : TopLevel()) {
        if (w == main || !IsDialog(w) || !IsWindowVisible(w))
            continue;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        // When mainPid is 0 (main gone), only ownership can qualify a dialog; otherwise any
        // visible dialog of the same process counts, owned or not.
        if (GetWindow(w, GW_OWNER) == main || (mainPid && pid == mainPid))
            out.push_back(w);
    }
    return out;
}
