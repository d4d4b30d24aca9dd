// The pasteboard the clipboard builtins use: SDL's clipboard while an SDL window
// is open (the desktop's), else a text kept by the process (headless and
// offscreen runs, tests).
#pragma once
#include <string>

bool HostClipboard_HasText();
// The text as UTF-8; false (text untouched) when there is none.
bool HostClipboard_GetText(std::string* text);
// A null text sets nothing.
void HostClipboard_SetText(const char* text);
// Forgets the process's own text (tests).
void HostClipboard_Reset();
