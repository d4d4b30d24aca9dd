// The dialog host (see the header).
#include "Host/Host_Dialogs.h"
#include "Host/Host_DialogWindow.h"

#include "Files/Debug/InputQuery.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <type_traits>

#if __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>
#define HOST_HAVE_SDL_HEADERS 1
#endif

namespace
{
HostDialogResponder s_responder;
std::vector<HostDialogShown> s_presented;

char* CopyText(const std::string& text)
{
    char* copy = (char*)MemMgr_Alloc(text.size() + 1);
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The responder's answer to one dialog; false when there is no responder (answered
// stays false) or it refused.
bool Respond(const HostDialogShown& shown, HostDialogAnswer* answer, bool* answered)
{
    *answered = false;
    if (!s_responder) return false;
    s_presented.push_back(shown);
    *answered = s_responder(shown, answer);
    return true;
}

// About 90 characters of SDL's message font are 650 to 860 pixels, depending on
// the X fonts installed: a box of that width stays on a 1024-pixel screen.
constexpr size_t DIALOG_COLUMNS = 90;
} // namespace

std::string HostDialogs_FitText(const std::string& text, int width, int height)
{
    // SDL sizes its box to the text: at most 10 pixels a character and 18 a line in
    // the fonts it finds, inside margins and above a row of buttons.
    const size_t columns = std::clamp<size_t>(width > 60 ? (size_t)(width - 60) / 10 : 0, 20, DIALOG_COLUMNS);
    const size_t rows = std::max<size_t>(height > 120 ? (size_t)(height - 120) / 18 : 0, 3);
    std::string wrapped = HostDialogs_WrapLines(text, columns);
    size_t at = 0;
    for (size_t line = 0; line + 1 < rows && at != std::string::npos; ++line)
    {
        at = wrapped.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= wrapped.size()) return wrapped;
    const size_t more = (size_t)std::count(wrapped.begin() + (std::ptrdiff_t)at, wrapped.end(), '\n') +
                        (wrapped.back() == '\n' ? 0 : 1);
    wrapped.resize(at);
    return wrapped + "... and " + std::to_string(more) + " more lines";
}

namespace
{
#ifdef HOST_HAVE_SDL_HEADERS
int (*s_showMessageBox)(const SDL_MessageBoxData*, int*) = nullptr;
const char* (*s_getError)() = nullptr;
SDL_Window* s_window = nullptr;
// What places the box on the game's display (each may be missing: the box is then
// centred on the window, as SDL does).
int (*s_windowDisplay)(SDL_Window*) = nullptr;
int (*s_usableBounds)(int, SDL_Rect*) = nullptr;
SDL_Window* (*s_createWindow)(const char*, int, int, int, int, Uint32) = nullptr;
void (*s_destroyWindow)(SDL_Window*) = nullptr;

// The part of the game's display the box may cover (without panels and docks);
// false when SDL cannot tell.
bool DisplayArea(SDL_Rect* area)
{
    if (!s_window || !s_windowDisplay || !s_usableBounds) return false;
    const int display = s_windowDisplay(s_window);
    return display >= 0 && s_usableBounds(display, area) == 0 && area->w > 0 && area->h > 0;
}

// SDL's modal message box with the buttons given (the first is the default for
// Return, the last for Escape); the id of the button pressed, -1 when closed
// without one, -2 when SDL could not show it. The text is fitted to the game's
// display, and the box centred on it: SDL centres a box on its parent window,
// which may run past the screen's edge (SDL 2.26 even counts the window's offset
// twice), so a hidden window covering the display stands in as the parent.
int MessageBox(const char* title, const char* rawText, const SDL_MessageBoxButtonData* buttons, int count)
{
    if (!s_showMessageBox) return -2;
    SDL_Rect area{0, 0, 1024, 768};
    const bool placed = DisplayArea(&area);
    const std::string text = HostDialogs_FitText(rawText ? rawText : "", area.w, area.h);
    SDL_Window* placer = placed && s_createWindow ? s_createWindow("", area.x, area.y, area.w, area.h,
                                                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS)
                                                  : nullptr;
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.window = placer ? placer : s_window;
    data.title = title ? title : "";
    data.message = text.c_str();
    data.numbuttons = count;
    data.buttons = buttons;
    int pressed = -1;
    bool shown = s_showMessageBox(&data, &pressed) == 0;
    // SDL finds the message system through the parent window's driver details,
    // which some video drivers do not give: without a parent it tries each system.
    if (!shown && data.window)
    {
        data.window = nullptr;
        shown = s_showMessageBox(&data, &pressed) == 0;
    }
    if (placer && s_destroyWindow) s_destroyWindow(placer);
    if (shown) return pressed;
    fprintf(stderr, "runner: no message box (%s)\n", s_getError ? s_getError() : "SDL failed");
    return -2;
}

bool WindowShow(int32_t kind, const char* title, const char* rawText)
{
    const char* text = rawText ? rawText : "";
    static const SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"}};
    static const SDL_MessageBoxButtonData yesNo[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                                     {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"}};
    switch (kind)
    {
    case eHostDialog_Message:
        if (MessageBox(title, text, ok, 1) == -2) return false;
        InputQuery_AnswerMessage();
        return true;
    case eHostDialog_Blocking: return MessageBox(title, text, ok, 1) != -2;
    case eHostDialog_Question:
    {
        const int pressed = MessageBox(title, text, yesNo, 2);
        if (pressed == -2) return false;
        InputQuery_AnswerQuestion(pressed == 1);
        return true;
    }
    default: return false; // text entry, login and file dialogs are the window's own
    }
}
#else
bool WindowShow(int32_t, const char*, const char*)
{
    return false;
}
#endif
} // namespace

void HostDialogs_SetResponder(HostDialogResponder responder)
{
    s_responder = std::move(responder);
    s_presented.clear();
}

HostDialogResponder HostDialogs_Answers(std::vector<HostDialogAnswer> answers)
{
    auto next = std::make_shared<size_t>(0);
    return [answers = std::move(answers), next](const HostDialogShown&, HostDialogAnswer* out)
    {
        if (*next >= answers.size()) return false;
        *out = answers[(*next)++];
        return true;
    };
}

const std::vector<HostDialogShown>& HostDialogs_Presented()
{
    return s_presented;
}

std::string HostDialogs_WrapLines(const std::string& text, size_t columns)
{
    if (columns == 0) return text;
    std::string out;
    out.reserve(text.size() + text.size() / columns + 1);
    size_t lineStart = 0;
    while (lineStart <= text.size())
    {
        size_t lineEnd = text.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        size_t at = lineStart;
        while (lineEnd - at > columns)
        {
            size_t cut = text.rfind(' ', at + columns);
            if (cut == std::string::npos || cut <= at) cut = at + columns;
            out.append(text, at, cut - at);
            out += '\n';
            at = cut;
            while (at < lineEnd && text[at] == ' ') ++at;
        }
        out.append(text, at, lineEnd - at);
        if (lineEnd == text.size()) break;
        // the break itself: CR LF or a lone CR or LF, kept as written
        size_t next = lineEnd + 1;
        if (text[lineEnd] == '\r' && next < text.size() && text[next] == '\n') ++next;
        out.append(text, lineEnd, next - lineEnd);
        lineStart = next;
    }
    return out;
}

void HostDialogs_AttachWindow(void* sdlLibrary, void* window)
{
#ifdef HOST_HAVE_SDL_HEADERS
    s_showMessageBox = sdlLibrary ? (int (*)(const SDL_MessageBoxData*, int*))dlsym(sdlLibrary, "SDL_ShowMessageBox")
                                  : nullptr;
    s_getError = sdlLibrary ? (const char* (*)())dlsym(sdlLibrary, "SDL_GetError") : nullptr;
    s_window = sdlLibrary ? (SDL_Window*)window : nullptr;
    auto bind = [sdlLibrary](auto& fn, const char* name)
    { fn = sdlLibrary ? (std::remove_reference_t<decltype(fn)>)dlsym(sdlLibrary, name) : nullptr; };
    bind(s_windowDisplay, "SDL_GetWindowDisplayIndex");
    bind(s_usableBounds, "SDL_GetDisplayUsableBounds");
    bind(s_createWindow, "SDL_CreateWindow");
    bind(s_destroyWindow, "SDL_DestroyWindow");
#endif
}

static bool Show(int32_t kind, const char* caption, const char* text, const char* defaultText)
{
    HostDialogShown shown;
    shown.kind = kind;
    if (kind == eHostDialog_Login)
        shown.text = caption ? caption : ""; // the user name; the password stays out of the record
    else
    {
        shown.title = caption ? caption : "";
        shown.text = text ? text : "";
        shown.defaultText = defaultText ? defaultText : "";
    }
    HostDialogAnswer answer;
    bool answered = false;
    if (Respond(shown, &answer, &answered))
    {
        if (!answered) return false;
        switch (kind)
        {
        case eHostDialog_Text: InputQuery_AnswerText(answer.text.c_str()); break;
        case eHostDialog_Question: InputQuery_AnswerQuestion(answer.accept); break;
        case eHostDialog_Message: InputQuery_AnswerMessage(); break;
        default:
            if (answer.accept)
                InputQuery_AnswerLogin(answer.userName.c_str(), answer.password.c_str());
            else
                InputQuery_CancelLogin();
            break;
        }
        return true;
    }
    // SDL has no text entry or login: the window draws them itself.
    if (kind == eHostDialog_Text) return HostDialogWindow_ShowText(text, defaultText);
    if (kind == eHostDialog_Login) return HostDialogWindow_ShowLogin(caption, text);
    return WindowShow(kind, shown.title.c_str(), shown.text.c_str());
}

static bool ShowBlocking(const char* title, const char* text)
{
    HostDialogShown shown;
    shown.kind = eHostDialog_Blocking;
    shown.title = title ? title : "";
    shown.text = text ? text : "";
    HostDialogAnswer answer;
    bool answered = false;
    if (Respond(shown, &answer, &answered)) return answered;
    return WindowShow(eHostDialog_Blocking, shown.title.c_str(), shown.text.c_str());
}

static char* ChooseFile(bool save, const char* title, const char* filter, const char* defaultName,
                        const char* directory)
{
    HostDialogShown shown;
    shown.kind = save ? eHostDialog_SaveFile : eHostDialog_OpenFile;
    shown.title = title ? title : "";
    shown.text = filter ? filter : "";
    shown.defaultText = defaultName ? defaultName : "";
    HostDialogAnswer answer;
    bool answered = false;
    if (Respond(shown, &answer, &answered)) return answered && answer.accept ? CopyText(answer.text) : nullptr;
    // SDL has no file dialog: the window draws one.
    std::string name;
    if (HostDialogWindow_ChooseFile(save, shown.title.c_str(), shown.text.c_str(), shown.defaultText.c_str(),
                                    directory, &name) &&
        !name.empty())
        return CopyText(name);
    return nullptr;
}

bool HostDialogs_AskYesNo(const char* title, const char* text, bool* yes)
{
    HostDialogShown shown;
    shown.kind = eHostDialog_Question;
    shown.title = title ? title : "";
    shown.text = text ? text : "";
    HostDialogAnswer answer;
    bool answered = false;
    if (Respond(shown, &answer, &answered))
    {
        if (answered && yes) *yes = answer.accept;
        return answered;
    }
#ifdef HOST_HAVE_SDL_HEADERS
    static const SDL_MessageBoxButtonData yesNo[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                                     {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"}};
    const int pressed = MessageBox(shown.title.c_str(), shown.text.c_str(), yesNo, 2);
    if (pressed == -2) return false;
    if (yes) *yes = pressed == 1;
    return true;
#else
    return false;
#endif
}

// Before main, so that every program that links the host presents its dialogs
// the same way.
static const bool s_dialogHostOpsFilled = []
{
    g_DialogHostOps = {Show, ShowBlocking, ChooseFile};
    return true;
}();
