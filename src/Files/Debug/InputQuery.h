// The dialog queue: scripts ask for text, a number, a yes/no answer or a login, or
// show a message, without stopping the game. Each request is an InputQueryRequest
// on the asynchronous request list and on the dialog queue; one dialog is shown at
// a time (the oldest), and its answer arrives as async event 63 with the
// request's id. Also the runner's one blocking message box (the error box).
//
// Kinds and their result maps (numbers are reals; "status" is the result code):
//   0 text entry  "id", "result" (the text), "value" (atof of it), "status" 1
//   1 question    "id", "result" "1"/"0", "value" 1/0, "status" 1 yes, 0 no
//   2 message     "id", "status" 0
//   3 login       "id", "username", "password", "status" 0 on cancel, else the
//                 user name's byte length + 1 (0 when it is empty)
//
// The dialogs are presented by the dialog host (Host/Host_Dialogs: a test
// responder, SDL's message box in a window). A dialog no host can present is
// refused with a console line and answered at once as its cancel: text entry ""
// with status 0 (a status a real entry never has), question "no", message
// dismissed, login cancelled. The password of a login is never logged.
//
// Everything here runs on the main thread; the answers take "HttpMutex" because the
// request list is shared with producers on other threads.
#pragma once
#include "Files/IO/Async_Event.h"

#include <cstdint>

inline constexpr int32_t ASYNC_EVENT_DIALOG = 63;

enum InputQueryKind : int32_t
{
    eInputQuery_Text = 0,
    eInputQuery_Question = 1,
    eInputQuery_Message = 2,
    eInputQuery_Login = 3,
};

class InputQueryRequest : public HTTP_REQ_CONTEXT
{
  public:
    // On the request list (head, status 1, the next id) with the kind's process
    // callback; the strings are copied (null stays null).
    InputQueryRequest(int32_t kind, const char* caption, const char* text, const char* defaultText);
    // Frees the strings and leaves the dialog queue (a request the list frees
    // without processing, at shutdown, takes its place in the queue with it).
    ~InputQueryRequest() override;

    InputQueryRequest* nextQuery = nullptr; // towards older requests
    char* caption = nullptr;                // login: the user name
    char* text = nullptr;                   // login: the password
    char* defaultText = nullptr;
    int32_t kind = eInputQuery_Text;
};

// The queue operations: each returns the new request's id (-1 when memory ran out).
int32_t InputQuery_GetStringAsync(const char* caption, const char* text, const char* defaultText);
int32_t InputQuery_ShowQuestionAsync(const char* caption, const char* text);
int32_t InputQuery_ShowMessageAsync(const char* caption, const char* text);
int32_t InputQuery_GetLoginAsync(const char* userName, const char* password);

// The answers. The text's ownership passes (a block of the memory manager). An id
// that no request on the list has any more is dropped.
void InputQuery_Complete(int32_t id, int32_t resultCode, char* text);
// text is the user name, "#" and the password; userNameLength the user name's
// byte length (0 for a cancel or an empty user name).
void InputQuery_CompleteLogin(int32_t id, int32_t userNameLength, char* text);
// Shows the oldest queued request; nothing when the queue is empty.
void InputQuery_ShowNext();

// What a shown dialog's buttons do: each completes the shown request and clears
// the shown id; nothing while no dialog is shown.
void InputQuery_AnswerText(const char* text);
void InputQuery_AnswerQuestion(bool yes);
void InputQuery_AnswerMessage();
void InputQuery_AnswerLogin(const char* userName, const char* password);
void InputQuery_CancelLogin();

// The id of the dialog waiting for an answer; -1 when none.
int32_t InputQuery_ShownId();
// Queued requests (tests, diagnostics).
int32_t InputQuery_QueueLength();

// The blocking message box, titled with the window caption (empty when none);
// returns when it is dismissed, at once when no host can show it.
void Message_ShowBlocking(const char* text);

// ---- platform interface: the dialog host ----------------------------------
// The host's dialogs (Host/Host_Dialogs) fill this table before main and the calls
// below go through it; an empty entry is a host that can show nothing, so the
// request is refused, the box returns at once and no file is chosen.
struct DialogHostOps
{
    bool (*show)(int32_t kind, const char* caption, const char* text, const char* defaultText);
    bool (*showBlocking)(const char* title, const char* text);
    char* (*chooseFile)(bool save, const char* title, const char* filter, const char* defaultName,
                        const char* directory);
};
extern DialogHostOps g_DialogHostOps;

// Presents a queued request of the kind; its buttons answer through the
// InputQuery_Answer* calls, now or later. False when nothing can present it.
bool HostDialogs_Show(int32_t kind, const char* caption, const char* text, const char* defaultText);
// The blocking message box; false when nothing can show it.
bool HostDialogs_ShowBlocking(const char* title, const char* text);
// A file chooser (save: a save dialog) with the window caption or the given
// title. The chosen name as a block of the memory manager; null when nothing can
// show one or nothing was chosen.
char* HostDialogs_ChooseFile(bool save, const char* title, const char* filter, const char* defaultName,
                             const char* directory);
