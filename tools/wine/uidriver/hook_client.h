// The driver's side of the hook library: puts it on a window's thread and asks it what only
// the window's own process can tell.
#pragma once
#include <windows.h>

#include <map>

#include "uihook.h"

class HookClient {
public:
    HookClient();

    // Puts the hook on the thread of the window (once per thread); false when it cannot.
    bool Watch(HWND hwnd);
    // Returns false when the program could not be asked (no hook library, window gone).
    bool Ask(HWND hwnd, int kind, UiHookReply *out);

private:
    struct Hook {
        HHOOK hook;
        HHOOK getMessage;
        DWORD pid;
    };
    HMODULE m_module = NULL;
    HOOKPROC m_proc = NULL;
    HOOKPROC m_getMessage = NULL;
    UINT m_query = 0;
    HANDLE m_mapping = NULL;
    UiHookReply *m_reply = NULL;
    std::map<DWORD, Hook> m_hooks;  // by thread
};
