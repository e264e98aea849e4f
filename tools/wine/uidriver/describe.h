// Windows, controls and message boxes as a user sees them, written into the driver's answers.
#pragma once
#include <windows.h>

#include "answer.h"
#include "hook_client.h"

// Adds the window's own fields: hwnd, pid, tid, class, title, active, foreground, visible,
// enabled, rect, client, screen and langid (the system language its process sees).
void AddWindow(Json &answer, HWND hwnd, HookClient &hook);
// Adds focus: the id of the child control with the keyboard focus, else null.
void AddFocus(Json &answer, HWND hwnd);
// One child control: where it is in the parent's client area, its text, whether it shows, and
// for the kinds that have them, font, range and position, icon.
Json Control(HWND parent, HWND ctl, HookClient &hook);
// The window's message boxes: each as a window, with its buttons, icon and text.
Json Boxes(HWND main, HookClient &hook);
