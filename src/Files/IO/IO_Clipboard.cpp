// The pasteboard's table and its callers' guard (see the header).
#include "Files/IO/IO_Clipboard.h"

ClipboardHostOps g_ClipboardHostOps;

bool Clipboard_HasText()
{
    return g_ClipboardHostOps.hasText && g_ClipboardHostOps.hasText();
}

bool Clipboard_GetText(std::string* text)
{
    return g_ClipboardHostOps.getText && g_ClipboardHostOps.getText(text);
}

void Clipboard_SetText(const char* text)
{
    if (g_ClipboardHostOps.setText) g_ClipboardHostOps.setText(text);
}
