// Windows, controls and message boxes as a user sees them, written into the driver's answers.
#include "describe.h"

#include <commctrl.h>

#include <string>

#include "window_lookup.h"

namespace {

void AddRect(Json &j, const RECT &r)
{
    j["x"] = r.left;
    j["y"] = r.top;
    j["w"] = r.right - r.left;
    j["h"] = r.bottom - r.top;
}

Json TextOrNull(HWND hwnd)
{
    std::wstring text;
    return TextOf(hwnd, &text) ? Json(Utf8(text)) : Json(nullptr);
}

// The stock icon a static control shows ("hand", "exclamation", ...), as its process tells.
Json IconOf(HWND ctl, HookClient &hook)
{
    UiHookReply icon;
    return hook.Ask(ctl, kUiHookIcon, &icon) ? Json(Utf8(icon.face)) : Json(nullptr);
}

bool IsClass(const std::wstring &cls, const wchar_t *name) { return lstrcmpiW(cls.c_str(), name) == 0; }

Json Box(HWND box, HookClient &hook)
{
    Json j;
    AddWindow(j, box, hook);
    Json buttons = Json::array();
    for (HWND c : Children(box)) {
        if (IsClass(ClassOf(c), L"Button") && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) {
            std::wstring caption;
            TextOf(c, &caption);
            buttons.push_back(Json{{"id", GetDlgCtrlID(c)}, {"text", Utf8(caption)}});
        }
    }
    j["buttons"] = std::move(buttons);
    // The text is the static without an id of its own, else the first static that answers.
    std::wstring text;
    bool haveText = false;
    bool haveIcon = false;
    for (HWND c : Children(box)) {
        if (!IsClass(ClassOf(c), L"Static"))
            continue;
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            haveIcon = true;
            j["icon"] = IconOf(c, hook);
        } else if (!haveText || GetDlgCtrlID(c) == 0xFFFF || GetDlgCtrlID(c) == -1) {
            haveText = TextOf(c, &text);
        }
    }
    if (!haveIcon)
        j["icon"] = nullptr;
    j["text"] = haveText ? Json(Utf8(text)) : Json(nullptr);
    return j;
}

}  // namespace

void AddWindow(Json &j, HWND hwnd, HookClient &hook)
{
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
    std::wstring title;
    TextOf(hwnd, &title);
    RECT outer, client;
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
    j["hwnd"] = (LONG_PTR)hwnd;
    j["pid"] = pid;
    j["tid"] = tid;
    j["class"] = Utf8(ClassOf(hwnd));
    j["title"] = Utf8(title);
    GUITHREADINFO gti;
    j["active"] = ThreadInfo(hwnd, &gti) && gti.hwndActive == hwnd;
    j["foreground"] = GetForegroundWindow() == hwnd;
    j["visible"] = IsWindowVisible(hwnd) != 0;
    j["enabled"] = IsWindowEnabled(hwnd) != 0;
    AddRect(j["rect"], outer);
    AddRect(j["client"], client);
    j["screen"] = Json{{"w", GetSystemMetrics(SM_CXSCREEN)}, {"h", GetSystemMetrics(SM_CYSCREEN)}};
    UiHookReply lang;
    j["langid"] = hook.Ask(hwnd, kUiHookLangId, &lang) ? Json(lang.height) : Json(nullptr);
}

void AddFocus(Json &j, HWND hwnd)
{
    HWND focus = FocusOf(hwnd);
    j["focus"] = focus && focus != hwnd && IsChild(hwnd, focus) ? Json(GetDlgCtrlID(focus)) : Json(nullptr);
}

Json Control(HWND parent, HWND ctl, HookClient &hook)
{
    std::wstring cls = ClassOf(ctl);
    LONG style = GetWindowLongW(ctl, GWL_STYLE);
    RECT r;
    GetWindowRect(ctl, &r);
    MapWindowPoints(NULL, parent, (POINT *)&r, 2);
    Json j;
    j["hwnd"] = (LONG_PTR)ctl;
    j["id"] = GetDlgCtrlID(ctl);
    j["class"] = Utf8(cls);
    j["text"] = TextOrNull(ctl);
    AddRect(j, r);
    j["style"] = (unsigned long)style;
    j["visible"] = (style & WS_VISIBLE) != 0;
    j["enabled"] = IsWindowEnabled(ctl) != 0;
    UiHookReply font;
    if (hook.Ask(ctl, kUiHookFont, &font)) {
        j["font"] = Utf8(font.face);
        j["font_realized"] = Utf8(font.realized);
        j["font_height"] = font.height;
        j["font_weight"] = font.weight;
    } else {
        j["font"] = nullptr;
    }
    if (IsClass(cls, PROGRESS_CLASSW)) {
        DWORD_PTR lo = 0, hi = 0, pos = 0;
        Send(ctl, PBM_GETRANGE, TRUE, 0, &lo);
        Send(ctl, PBM_GETRANGE, FALSE, 0, &hi);
        Send(ctl, PBM_GETPOS, 0, 0, &pos);
        j["range"] = Json::array({(int)lo, (int)hi});
        j["pos"] = (int)pos;
    }
    if (IsClass(cls, L"Static") && (style & SS_TYPEMASK) == SS_ICON)
        j["icon"] = IconOf(ctl, hook);
    return j;
}

Json Boxes(HWND main, HookClient &hook)
{
    Json boxes = Json::array();
    for (HWND b : BoxesOf(main))
        boxes.push_back(Box(b, hook));
    return boxes;
}
