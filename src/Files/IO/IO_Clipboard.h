// The pasteboard the clipboard builtins read and write. The host supplies it (SDL's
// clipboard while a window is open, else a text kept by the process) by filling
// this floor's table before main; with an entry empty the pasteboard holds nothing
// and takes nothing.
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
extern ClipboardHostOps g_ClipboardHostOps;

bool Clipboard_HasText();
bool Clipboard_GetText(std::string* text);
void Clipboard_SetText(const char* text);
