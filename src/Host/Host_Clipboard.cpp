// The pasteboard (see the header). SDL is the library the window host loaded:
// its clipboard entry points are looked up in it while the window is open.
#include "Host/Host_Clipboard.h"

#include "Files/IO/IO_Clipboard.h"

#include "Host/Host_Window.h"

#include <dlfcn.h>

#include <optional>

namespace
{
std::optional<std::string> g_localText;

struct SDLClipboard
{
    int (*HasClipboardText)() = nullptr; // SDL_bool
    char* (*GetClipboardText)() = nullptr;
    int (*SetClipboardText)(const char*) = nullptr;
    void (*Free)(void*) = nullptr;
};

// The entry points of the SDL the window host runs on; null while no window is open.
const SDLClipboard* Desktop()
{
    if (!HostWindow_IsOpen()) return nullptr;
    static SDLClipboard api;
    static bool bound = false;
    if (!bound)
    {
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return nullptr;
        api.HasClipboardText = (int (*)())dlsym(lib, "SDL_HasClipboardText");
        api.GetClipboardText = (char* (*)())dlsym(lib, "SDL_GetClipboardText");
        api.SetClipboardText = (int (*)(const char*))dlsym(lib, "SDL_SetClipboardText");
        api.Free = (void (*)(void*))dlsym(lib, "SDL_free");
        dlclose(lib); // the window host keeps its own reference
        bound = api.HasClipboardText && api.GetClipboardText && api.SetClipboardText && api.Free;
        if (!bound) return nullptr;
    }
    return &api;
}
} // namespace

bool HostClipboard_HasText()
{
    if (const SDLClipboard* sdl = Desktop()) return sdl->HasClipboardText() != 0;
    return g_localText.has_value();
}

bool HostClipboard_GetText(std::string* text)
{
    if (const SDLClipboard* sdl = Desktop())
    {
        if (!sdl->HasClipboardText()) return false;
        char* t = sdl->GetClipboardText();
        if (!t) return false;
        *text = t;
        sdl->Free(t);
        return true;
    }
    if (!g_localText) return false;
    *text = *g_localText;
    return true;
}

void HostClipboard_SetText(const char* text)
{
    if (!text) return;
    if (const SDLClipboard* sdl = Desktop())
    {
        sdl->SetClipboardText(text);
        return;
    }
    g_localText = text;
}

void HostClipboard_Reset() { g_localText.reset(); }

static const bool s_clipboardHostOpsFilled = []
{
    g_ClipboardHostOps = {HostClipboard_HasText, HostClipboard_GetText, HostClipboard_SetText};
    return true;
}();
