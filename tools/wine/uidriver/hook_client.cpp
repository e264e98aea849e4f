// The driver's side of the hook library: puts it on a window's thread and asks it what only
// the window's own process can tell.
#include "hook_client.h"

#include <wchar.h>

#include "window_lookup.h"

HookClient::HookClient()
{
    m_module = LoadLibraryW(L"uihook.dll");
    if (!m_module) {
        // Beside the driver, wherever the current directory is.
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
        while (n && path[n - 1] != L'\\' && path[n - 1] != L'/')
            --n;
        wcscpy(path + n, L"uihook.dll");
        m_module = LoadLibraryW(path);
    }
    m_proc = m_module ? (HOOKPROC)(void *)GetProcAddress(m_module, "UiHookProc") : NULL;
    m_getMessage = m_module ? (HOOKPROC)(void *)GetProcAddress(m_module, "UiHookGetMessageProc") : NULL;
    m_query = RegisterWindowMessageW(kUiHookQueryMessage);
    wchar_t name[64];
    UiHookReplyName(name, GetCurrentProcessId());
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(UiHookReply), name);
    m_reply = m_mapping ? (UiHookReply *)MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, sizeof(UiHookReply)) : NULL;
}

bool HookClient::Watch(HWND hwnd)
{
    if (!m_proc || !m_getMessage)
        return false;
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
    if (!tid)
        return false;
    auto it = m_hooks.find(tid);
    if (it == m_hooks.end() || it->second.pid != pid) {
        // A thread id seen before may now belong to another process.
        if (it != m_hooks.end()) {
            UnhookWindowsHookEx(it->second.hook);
            UnhookWindowsHookEx(it->second.getMessage);
            m_hooks.erase(it);
        }
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, m_proc, m_module, tid);
        if (!hook)
            return false;
        HHOOK getMessage = SetWindowsHookExW(WH_GETMESSAGE, m_getMessage, m_module, tid);
        if (!getMessage) {
            UnhookWindowsHookEx(hook);
            return false;
        }
        m_hooks[tid] = Hook{hook, getMessage, pid};
    }
    return true;
}

bool HookClient::Ask(HWND hwnd, int kind, UiHookReply *out)
{
    if (!m_reply || !Watch(hwnd))
        return false;
    ZeroMemory(m_reply, sizeof *m_reply);
    DWORD_PTR ignored;
    if (!Send(hwnd, m_query, kind, GetCurrentProcessId(), &ignored) || !m_reply->answered)
        return false;
    *out = *m_reply;
    return true;
}
