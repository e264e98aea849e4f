// Finding the windows a user would see, and reading them as they answer for themselves.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// A window's thread gets this long to answer a message; a hung window is an error, not a hang.
const DWORD kSendTimeoutMs = 3000;

std::wstring Widen(const std::string &utf8);
std::string Utf8(const std::wstring &text);

bool Send(HWND hwnd, UINT msg, WPARAM w, LPARAM l, DWORD_PTR *result);
std::wstring ClassOf(HWND hwnd);
bool TextOf(HWND hwnd, std::wstring *text);
bool ThreadInfo(HWND hwnd, GUITHREADINFO *gti);
HWND FocusOf(HWND hwnd);

std::vector<HWND> Children(HWND parent);
std::vector<HWND> TopLevel();
bool IsDialog(HWND hwnd);
// The message boxes of a window: other visible dialogs that it owns, or that its process shows.
std::vector<HWND> BoxesOf(HWND main);
