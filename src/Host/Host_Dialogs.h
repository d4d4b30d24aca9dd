// The dialog host: what presents the dialog queue's requests (Files/Debug/
// InputQuery), the blocking error box and the file choosers, in this order:
//   1. a responder, when one is set (tests: headless, answers in order);
//   2. in a window (--window), SDL's message box for messages, questions and the
//      error box; the text entry and login dialogs and the file choosers drawn in
//      the window by the GUI library (Host_DialogWindow; without an ES 3 context
//      they are refused);
//   3. nothing: the request is refused (the queue answers it as cancelled and says
//      so on the console).
// Every dialog presented is recorded (kind, title, texts; never a password) for
// as long as a responder is set.
//
// SDL is the window host's library (loaded at run time); the window hands it over
// when it opens and takes it back when it closes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum HostDialogKind : int32_t
{
    eHostDialog_Text = 0, // the dialog queue's kinds first
    eHostDialog_Question = 1,
    eHostDialog_Message = 2,
    eHostDialog_Login = 3,
    eHostDialog_Blocking = 4, // the error box
    eHostDialog_OpenFile = 5,
    eHostDialog_SaveFile = 6,
};

struct HostDialogShown
{
    int32_t kind = 0;
    std::string title;       // the caption (login: empty)
    std::string text;        // prompt, question, message; login: the user name given
    std::string defaultText; // text entry: the default; file choosers: the default name
};

// An answer: accept is OK / Yes (false: No, Cancel); text is the entered text or
// the chosen file name; a login's user name and password.
struct HostDialogAnswer
{
    bool accept = true;
    std::string text;
    std::string userName;
    std::string password;
};

// Gets each dialog as it is presented; false leaves it unanswered (refused).
using HostDialogResponder = std::function<bool(const HostDialogShown&, HostDialogAnswer*)>;

// Sets the responder (an empty one: none) and empties the record.
void HostDialogs_SetResponder(HostDialogResponder responder);
// A responder that gives the answers in order and refuses once they are used up.
HostDialogResponder HostDialogs_Answers(std::vector<HostDialogAnswer> answers);
// The dialogs presented since the responder was set, oldest first.
const std::vector<HostDialogShown>& HostDialogs_Presented();

// A yes/no question the glue asks itself (not the dialog queue's): presented as a
// question (recorded, answered by the responder, or SDL's box in a window); the
// answer in *yes. False when nothing can present it.
bool HostDialogs_AskYesNo(const char* title, const char* text, bool* yes);

// The window's SDL library and window (null, null: the window closed).
void HostDialogs_AttachWindow(void* sdlLibrary, void* window);
// The text a window's message box shows: lines longer than `columns` broken at the
// last space before it (or at `columns` when a line has none), so a box sized to its
// longest line (SDL's is) fits the screen. CR LF pairs stay as they are.
std::string HostDialogs_WrapLines(const std::string& text, size_t columns);
// The text as a window's box shows it on a screen area of width x height pixels:
// wrapped to the columns that fit (at most 90), and cut to the lines that fit, the
// last of them then saying how many more there were.
std::string HostDialogs_FitText(const std::string& text, int width, int height);
