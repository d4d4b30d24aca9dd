// The interaction family's dialog, file-name and high-score builtins (see the header).
#include "Files/Function/Function_Interaction.h"
#include "Files/Debug/Debug_NetworkInterface.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_Keyboard.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Score.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <string>

namespace
{
// Connects script calls for message boxes, prompts, file choosers and the high-score table to the
// dialog, text and score modules. The async dialogs copy their text arguments, start a dialog and
// return the number it gives, while the older blocking names only show a notice that points to a
// replacement. File choosers wait for the answer within the call and let a name through only if it
// resolves into the save area or the bundle. The high-score builtins share a load-once flag, which
// is reset at each start so that the saved table is read on first use.
#define INTERACTION_FN(name)                                                                                 \
    void F_##name(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

// Long enough for the longest pair of names with the notice's text.
char g_notice[256];
// True once the table in memory is the one to work with, either because loading was tried or
// because the game cleared it.
bool g_highScoreLoaded = false;

// A missing argument reads as empty text, not null. Callers copy the result into a std::string
// before they convert another argument or open a dialog, since its storage may be reused.
const char* Text(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGS(args, i) : "";
}

// Turns a null caption into empty text, so the dialog calls get a real string as their title.
const char* Caption()
{
    const char* caption = GR_Window_GetCaption();
    return caption ? caption : "";
}

void Deprecated(const char* name, const char* replacement)
{
    // The text goes into a static buffer, which stays valid after the call returns while the
    // dialog is still open. Longer text would be cut to fit.
    snprintf(g_notice, sizeof g_notice, "'%s' has been deprecated on this platform.\nPlease use '%s' instead.",
             name, replacement);
    InputQuery_ShowMessageAsync(Caption(), g_notice);
    IO_ClearAll();
}

void LoadHighScores()
{
    if (g_highScoreLoaded) return;
    // Raised before the load, so a load that finds nothing is not tried again until the next
    // start.
    g_highScoreLoaded = true;
    HighScore_Load();
}

// The four blocking names read no arguments and leave the result as they found it; a script gets
// no answer from them, just the notice.
INTERACTION_FN(show_message)
{
    Deprecated("show_message", "show_message_async");
}
INTERACTION_FN(show_question)
{
    Deprecated("show_question", "show_question_async");
}
INTERACTION_FN(get_string)
{
    Deprecated("get_string", "get_string_async");
}
INTERACTION_FN(get_integer)
{
    Deprecated("get_integer", "get_integer_async");
}

INTERACTION_FN(show_message_async)
{
    const std::string message = Text(args, argc, 0);
    RValue_SetReal(result, InputQuery_ShowMessageAsync(Caption(), message.c_str()));
    IO_ClearAll();
}
INTERACTION_FN(show_question_async)
{
    const std::string question = Text(args, argc, 0);
    RValue_SetReal(result, InputQuery_ShowQuestionAsync(Caption(), question.c_str()));
    IO_ClearAll();
}
// get_string_async and get_integer_async: the answer's "value" carries the number.
INTERACTION_FN(get_string_async)
{
    // Both texts are needed at the same moment, so each gets its own copy; the second conversion
    // may overwrite what the first returned.
    const std::string prompt = Text(args, argc, 0), initial = Text(args, argc, 1);
    RValue_SetReal(result, InputQuery_GetStringAsync(Caption(), prompt.c_str(), initial.c_str()));
}
INTERACTION_FN(get_login_async)
{
    const std::string user = Text(args, argc, 0), password = Text(args, argc, 1);
    RValue_SetReal(result, InputQuery_GetLoginAsync(user.c_str(), password.c_str()));
}

INTERACTION_FN(show_error)
{
    const std::string message = Text(args, argc, 0);
    // The second argument is converted but its value is dropped: it does not change how the error
    // is raised.
    if (argc > 1) VXGB(args, 1);
    Debug_LogEvent(1, "Show error");
    // Passed through "%s" so that percent signs in the game's message are printed as they are and
    // not read as format codes.
    VM_Error("%s", message.c_str());
}
INTERACTION_FN(show_info)
{
    g_ConsoleOutput.Output("show_info(str) not supported\n");
    IO_ClearAll();
}
INTERACTION_FN(load_info)
{
    g_ConsoleOutput.Output("load_info(str) not supported\n");
    RValue_SetReal(result, 0);
}

// ---- file choosers --------------------------------------------------------------------

// The chooser's name as a path inside the save area or the bundle; "" (with a
// console line) when it lies anywhere else.
std::string ConfinedChoice(const char* builtin, bool save, const char* chosen)
{
    char path[LOADSAVE_PATH_MAX];
    // Stays empty when neither branch below applies, and an empty path is what marks a refused
    // name.
    path[0] = 0;
    // A name to save under need not exist yet, so it goes straight to the save area. A name to
    // open must exist, and the save area is asked first: a file there hides a bundle file of the
    // same name.
    if (save || LoadSave_SaveFileExists(chosen))
        LoadSave_GetSavePath(path, chosen);
    else if (LoadSave_BundleFileExists(chosen))
        LoadSave_GetBundlePath(path, chosen);
    if (!path[0])
        g_ConsoleOutput.Output("%s: the chosen file \"%s\" is not %s; no name returned\n", builtin, chosen,
                               save ? "a place in the save area" : "a file of the save area or the bundle");
    return path;
}

// Shared body of the four choosers. The arguments are filter and name, and for the ext forms also
// directory and title; an empty title falls back to the window's caption. A script gets empty text
// both for an unanswered dialog and for a refused choice, and the console line tells them apart.
void ChooseFile(RValue& result, const char* builtin, bool save, int32_t argc, RValue* args, bool ext)
{
    const std::string filter = Text(args, argc, 0), name = Text(args, argc, 1);
    const std::string directory = ext ? Text(args, argc, 2) : "", title = ext ? Text(args, argc, 3) : "";
    std::string path;
    char* chosen = HostDialogs_ChooseFile(save, title.empty() ? Caption() : title.c_str(), filter.c_str(),
                                          name.c_str(), directory.c_str());
    if (chosen)
        path = ConfinedChoice(builtin, save, chosen);
    else
        g_ConsoleOutput.Output("%s: no file dialog was answered here; no name returned\n", builtin);
    // The chosen name belongs to this function and is freed only after ConfinedChoice has built
    // its own string from it.
    MemMgr_Free(chosen);
    RValue_SetString(&result, path.c_str());
    IO_ClearAll();
}

INTERACTION_FN(get_open_filename)
{
    ChooseFile(result, "get_open_filename", false, argc, args, false);
}
INTERACTION_FN(get_save_filename)
{
    ChooseFile(result, "get_save_filename", true, argc, args, false);
}
INTERACTION_FN(get_open_filename_ext)
{
    ChooseFile(result, "get_open_filename_ext", false, argc, args, true);
}
INTERACTION_FN(get_save_filename_ext)
{
    ChooseFile(result, "get_save_filename_ext", true, argc, args, true);
}

// ---- high scores ----------------------------------------------------------------------

INTERACTION_FN(highscore_clear)
{
    // Marks the table as loaded without reading it. Otherwise the next high-score call would load
    // the saved scores again, over the table just cleared.
    g_highScoreLoaded = true;
    HighScore_Clear();
}
INTERACTION_FN(highscore_add)
{
    const std::string name = Text(args, argc, 0);
    const int32_t score = ArgI(args, argc, 1);
    // The saved scores must be in the table before the new one is added, so that it is ranked
    // among them.
    LoadHighScores();
    HighScore_Add(name.c_str(), score);
}
INTERACTION_FN(highscore_value)
{
    const int32_t place = ArgI(args, argc, 0);
    LoadHighScores();
    RValue_SetReal(result, HighScore_GetValue(place));
}
INTERACTION_FN(highscore_name)
{
    const int32_t place = ArgI(args, argc, 0);
    LoadHighScores();
    RValue_SetString(&result, HighScore_GetName(place));
}
INTERACTION_FN(draw_highscore)
{
    const int32_t x1 = ArgI(args, argc, 0), y1 = ArgI(args, argc, 1), x2 = ArgI(args, argc, 2),
                  y2 = ArgI(args, argc, 3);
    LoadHighScores();
    // The box height is split into ten rows: from 0 to 205 the step is 20, and the 5 left over
    // stay unused at the bottom. A y2 above y1 gives a negative step and the list runs upwards.
    // The 10 has to agree with HIGHSCORE_PLACES for the rows to fill the box. Subtracting in 64
    // bits avoids overflow for far-apart coordinates.
    const int32_t step = (int32_t)(((int64_t)y2 - y1) / 10);
    // Kept in 64 bits because the loop adds the step once more after the last row, which could
    // pass the 32-bit range.
    int64_t y = y1;
    for (int32_t place = 1; place <= HIGHSCORE_PLACES; ++place, y += step)
    {
        GR_Text_Draw(HighScore_GetName(place), -1, -1, (float)x1, (float)y);
        char score[16];
        snprintf(score, sizeof score, "%d", (int)HighScore_GetValue(place));
        // Right-aligns the score: with x2 at 300 and a text 24 wide it starts at 276. The name
        // above starts at x1 instead.
        GR_Text_Draw(score, -1, -1, (float)((int64_t)x2 - GR_Text_GetWidth(score, -1, -1, 0)), (float)y);
    }
}
#undef INTERACTION_FN
} // namespace

void InitInteractionFunctions()
{
    // The window's caption, and so every dialog's title, until a game sets one.
    GR_Window_SetCaption("Made with Ludoforge");
    // Each start loads the saved table again (it cleared the table): a relaunched
    // game that adds a score must not save over the scores it never read.
    g_highScoreLoaded = false;
    // Each row gives the script name, its handler and its argument count. Handlers still guard
    // against fewer arguments through argc, so a new row needs a handler that does so too.
    static const BuiltinEntry entries[] = {
        {"show_message", F_show_message, 1},
        {"show_question", F_show_question, 1},
        {"show_message_async", F_show_message_async, 1},
        {"show_question_async", F_show_question_async, 1},
        {"show_error", F_show_error, 2},
        {"show_info", F_show_info, 0},
        {"load_info", F_load_info, 1},
        {"highscore_clear", F_highscore_clear, 0},
        {"highscore_add", F_highscore_add, 2},
        {"highscore_value", F_highscore_value, 1},
        {"highscore_name", F_highscore_name, 1},
        {"draw_highscore", F_draw_highscore, 4},
        {"get_integer", F_get_integer, 2},
        {"get_integer_async", F_get_string_async, 2},
        {"get_string", F_get_string, 2},
        {"get_string_async", F_get_string_async, 2},
        {"get_login_async", F_get_login_async, 2},
        {"get_open_filename", F_get_open_filename, 2},
        {"get_save_filename", F_get_save_filename, 2},
        {"get_open_filename_ext", F_get_open_filename_ext, 4},
        {"get_save_filename_ext", F_get_save_filename_ext, 4},
    };
    Function_AddTable(entries);
    InitKeyboardFunctions();
}
