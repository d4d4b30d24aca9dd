// The pasteboard the clipboard builtins read and write. The host supplies it (SDL's
// clipboard while a window is open, else a text kept by the process); the table is
// constant, so it is complete before any code runs.
#pragma once
#include <string>

struct ClipboardHostOps
{
    bool (*hasText)();
    // The text as UTF-8; false (text untouched) when there is none.
    bool (*getText)(std::string* text);
    // A null text sets nothing.
    void (*setText)(const char* text);
};
extern const ClipboardHostOps g_ClipboardHostOps;
