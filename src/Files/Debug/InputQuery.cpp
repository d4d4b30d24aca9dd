// The dialog queue and the blocking message box (see the header).
#include "Files/Debug/InputQuery.h"

#include "Files/Code/VM_Exec.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstdlib>
#include <cstring>

// Queues the dialogs that scripts ask for and shows them one at a time, oldest first, through a
// table of host functions. A request is shown at once only when the queue was empty; otherwise it
// waits until the process callbacks of the older ones have taken them off. An answer merely stores
// its data and marks the request done, and the callback later turns that into the event's map. The
// shown id links a dialog's buttons to their request. The blocking message box and the file
// chooser bypass the queue.
DialogHostOps g_DialogHostOps;

bool HostDialogs_Show(int32_t kind, const char* caption, const char* text, const char* defaultText)
{
    // An empty table entry counts as a refusal, which makes InputQuery_ShowNext answer the request
    // itself.
    return g_DialogHostOps.show && g_DialogHostOps.show(kind, caption, text, defaultText);
}

bool HostDialogs_ShowBlocking(const char* title, const char* text)
{
    return g_DialogHostOps.showBlocking && g_DialogHostOps.showBlocking(title, text);
}

char* HostDialogs_ChooseFile(bool save, const char* title, const char* filter, const char* defaultName,
                             const char* directory)
{
    return g_DialogHostOps.chooseFile ? g_DialogHostOps.chooseFile(save, title, filter, defaultName, directory)
                                      : nullptr;
}

namespace
{
// Newest first: the oldest request, the one shown, is the last.
InputQueryRequest* g_queue = nullptr;
// Can be -1 while the queue still holds requests: an answered one stays queued until its callback
// has run.
int32_t g_shownId = -1;

Mutex& HttpLock()
{
    // The first caller may come before the global mutexes have been made.
    if (!g_pHttpMutex) Mutex_CreateGlobals();
    return *g_pHttpMutex;
}

HTTP_REQ_CONTEXT* FindRequest(int32_t id)
{
    // Callers hold "HttpMutex". A dialog request is on the queue for exactly as long
    // as it is on the request list (it leaves both when processed or freed), and ids
    // are unique on the list, so the queue finds what the list would.
    for (InputQueryRequest* q = g_queue; q; q = q->nextQuery)
        if (q->id == id) return q;
    return nullptr;
}

void Unqueue(InputQueryRequest* request)
{
    // Walking the links rather than the nodes treats the head like any other place. A request that
    // is not queued changes nothing, so the destructor can call this after Processed already has.
    for (InputQueryRequest** p = &g_queue; *p; p = &(*p)->nextQuery)
        if (*p == request)
        {
            *p = request->nextQuery;
            request->nextQuery = nullptr;
            return;
        }
}

// The data as a NUL-terminated copy (dataLength bytes); the caller frees it.
char* DataCopy(const HTTP_REQ_CONTEXT* c)
{
    // Missing data becomes an empty string; null is returned only when the allocation fails.
    const int32_t n = c->data && c->dataLength > 0 ? c->dataLength : 0;
    char* copy = (char*)MemMgr_Alloc((size_t)n + 1);
    if (!copy) return nullptr;
    if (n) memcpy(copy, c->data, (size_t)n);
    copy[n] = 0;
    return copy;
}

// The end every process callback shares: the request leaves the queue and the next
// oldest one is shown.
int32_t Processed(HTTP_REQ_CONTEXT* c, char* copy)
{
    MemMgr_Free(copy);
    // Must come before showing the next one, or this request would still be the oldest and be
    // shown again.
    Unqueue(static_cast<InputQueryRequest*>(c));
    InputQuery_ShowNext();
    return ASYNC_EVENT_DIALOG;
}

// Serves text entries and questions alike: the answer "1" gives result "1" and value 1, and text
// that is no number gives value 0.
int32_t ProcessText(HTTP_REQ_CONTEXT* c, void*, int32_t* mapIndex)
{
    char* copy = DataCopy(c);
    const char* text = copy ? copy : "";
    *mapIndex = AsyncMap_Create(4, "id", (double)c->id, (const char*)nullptr, "result", 0.0, text, "value",
                                atof(text), (const char*)nullptr, "status", (double)c->responseCode,
                                (const char*)nullptr);
    return Processed(c, copy);
}

// The stored "OK" is not passed on; a message reports only its id and status.
int32_t ProcessMessage(HTTP_REQ_CONTEXT* c, void*, int32_t* mapIndex)
{
    *mapIndex = AsyncMap_Create(2, "id", (double)c->id, (const char*)nullptr, "status", (double)c->responseCode,
                                (const char*)nullptr);
    return Processed(c, nullptr);
}

// For "bob" and "secret" the data is "bob", a zero, "secret" and a zero: length 3, capacity 11, so
// the password starts at 4. After a cancel the capacity is 1, the test 0 + 1 < 1 fails and the
// password is empty.
int32_t ProcessLogin(HTTP_REQ_CONTEXT* c, void*, int32_t* mapIndex)
{
    char* copy = DataCopy(c);
    // The password follows the user name's terminating zero in the data.
    const char* password = c->data && c->dataLength + 1 < c->dataCapacity ? (const char*)c->data + c->dataLength + 1 : "";
    *mapIndex = AsyncMap_Create(4, "id", (double)c->id, (const char*)nullptr, "username", 0.0, copy ? copy : "",
                                "password", 0.0, password, "status", (double)c->responseCode, (const char*)nullptr);
    return Processed(c, copy);
}

PFN_HTTP_PROCESS ProcessOf(int32_t kind)
{
    switch (kind)
    {
    case eInputQuery_Message: return ProcessMessage;
    case eInputQuery_Login: return ProcessLogin;
    default: return ProcessText;
    }
}

int32_t Queue(int32_t kind, const char* caption, const char* text, const char* defaultText)
{
    GR_PrepareForDialog(text);
    InputQueryRequest* request = new InputQueryRequest(kind, caption, text, defaultText);
    if (!request) return -1;
    // Taken before the insertion. When older requests wait, their callbacks will bring this one up
    // in turn.
    const bool wasEmpty = g_queue == nullptr;
    request->nextQuery = g_queue;
    g_queue = request;
    if (wasEmpty) InputQuery_ShowNext();
    // The request still exists even if it was refused just now, since completing marks it done
    // without freeing it.
    return request->id;
}

const char* KindName(int32_t kind)
{
    switch (kind)
    {
    case eInputQuery_Text: return "text entry";
    case eInputQuery_Question: return "question";
    case eInputQuery_Message: return "message";
    default: return "login";
    }
}

// No host can show the request: it is answered as its cancel.
void Refuse(const InputQueryRequest* request)
{
    g_ConsoleOutput.Output("Dialog not shown (nothing here can show a %s dialog): request %d answered as "
                           "cancelled\n",
                           KindName(request->kind), (int)request->id);
    switch (request->kind)
    {
    // Completed directly because InputQuery_AnswerText would report status 1. The other kinds
    // answer through the shown id, which InputQuery_ShowNext has already set.
    case eInputQuery_Text: InputQuery_Complete(request->id, 0, VM_StrDup("")); break;
    case eInputQuery_Question: InputQuery_AnswerQuestion(false); break;
    case eInputQuery_Message: InputQuery_AnswerMessage(); break;
    default: InputQuery_CancelLogin(); break;
    }
    // Needed for the text case, as InputQuery_Complete leaves the shown id alone. The request
    // stays queued until it is processed.
    g_shownId = -1;
}
} // namespace

InputQueryRequest::InputQueryRequest(int32_t kind_, const char* caption_, const char* text_,
                                     const char* defaultText_)
    : HTTP_REQ_CONTEXT(nullptr, 0, ProcessOf(kind_), nullptr, nullptr, false)
{
    caption = VM_StrDup(caption_);
    text = VM_StrDup(text_);
    defaultText = kind_ == eInputQuery_Text ? VM_StrDup(defaultText_) : nullptr;
    kind = kind_;
}

InputQueryRequest::~InputQueryRequest()
{
    MemMgr_Free(caption);
    MemMgr_Free(text);
    MemMgr_Free(defaultText);
    // Covers a request freed without having been processed; otherwise the queue would keep a
    // dangling pointer.
    Unqueue(this);
    if (g_shownId == id) g_shownId = -1;
}

int32_t InputQuery_GetStringAsync(const char* caption, const char* text, const char* defaultText)
{
    return Queue(eInputQuery_Text, caption, text, defaultText);
}
int32_t InputQuery_ShowQuestionAsync(const char* caption, const char* text)
{
    return Queue(eInputQuery_Question, caption, text, nullptr);
}
int32_t InputQuery_ShowMessageAsync(const char* caption, const char* text)
{
    return Queue(eInputQuery_Message, caption, text, nullptr);
}
int32_t InputQuery_GetLoginAsync(const char* userName, const char* password)
{
    return Queue(eInputQuery_Login, userName, password, nullptr);
}

namespace
{
// The request with the id gets the text as its data and is done; null (the text
// freed) when no request has the id any more. Callers hold "HttpMutex".
HTTP_REQ_CONTEXT* Answer(int32_t id, char* text)
{
    HTTP_REQ_CONTEXT* c = FindRequest(id);
    if (!c)
    {
        MemMgr_Free(text);
        return nullptr;
    }
    MemMgr_Free(c->data);
    c->data = (uint8_t*)text;
    // Set before the callers fill in the response code and lengths, so they must keep the lock
    // until those are written.
    c->status = eHttpStatus_Done;
    return c;
}
} // namespace

void InputQuery_Complete(int32_t id, int32_t resultCode, char* text)
{
    MutexGuard http(HttpLock());
    // Measured before Answer, which may free the text. The terminating zero is counted, so "1" has
    // length 2.
    const int32_t n = text ? (int32_t)strlen(text) + 1 : 0;
    HTTP_REQ_CONTEXT* c = Answer(id, text);
    if (!c) return;
    c->responseCode = resultCode;
    c->dataCapacity = n;
    c->dataLength = n;
}

void InputQuery_CompleteLogin(int32_t id, int32_t userNameLength, char* text)
{
    MutexGuard http(HttpLock());
    const int32_t n = text ? (int32_t)strlen(text) : 0;
    // A length outside the text is treated as 0, like a cancel.
    if (userNameLength < 0 || userNameLength > n) userNameLength = 0;
    HTTP_REQ_CONTEXT* c = Answer(id, text);
    if (!c) return;
    c->responseCode = userNameLength;
    c->dataCapacity = text ? n + 1 : 0;
    c->dataLength = userNameLength;
    if (userNameLength != 0)
    {
        // The text now belongs to the request, so this write splits the stored data in place.
        // "bob#secret" ends with length 3, capacity 11 and response code 4.
        text[userNameLength] = 0; // the "#" between the user name and the password
        c->responseCode = userNameLength + 1;
    }
}

void InputQuery_ShowNext()
{
    InputQueryRequest* oldest = g_queue;
    if (!oldest) return;
    // New requests go in at the head, so the oldest is at the tail.
    while (oldest->nextQuery)
        oldest = oldest->nextQuery;
    // Set before the host is called, because a host may answer from inside the call and the answer
    // needs the id.
    g_shownId = oldest->id;
    if (!HostDialogs_Show(oldest->kind, oldest->caption, oldest->text, oldest->defaultText)) Refuse(oldest);
}

void InputQuery_AnswerText(const char* text)
{
    if (g_shownId == -1) return;
    // Status 1 even for an empty text, which tells a real entry from a refused one.
    InputQuery_Complete(g_shownId, 1, VM_StrDup(text ? text : ""));
    g_shownId = -1;
}

void InputQuery_AnswerQuestion(bool yes)
{
    if (g_shownId == -1) return;
    // Sent as text because questions share the text entry's callback, which derives both result
    // and value from it.
    InputQuery_Complete(g_shownId, yes ? 1 : 0, VM_StrDup(yes ? "1" : "0"));
    g_shownId = -1;
}

void InputQuery_AnswerMessage()
{
    if (g_shownId == -1) return;
    InputQuery_Complete(g_shownId, 0, VM_StrDup("OK"));
    g_shownId = -1;
}

void InputQuery_AnswerLogin(const char* userName, const char* password)
{
    if (g_shownId == -1) return;
    if (!userName) userName = "";
    if (!password) password = "";
    const size_t u = strlen(userName), p = strlen(password);
    // Room for the "#" and the terminating zero: "bob" and "secret" need 3 + 6 + 2 = 11 bytes.
    char* text = (char*)MemMgr_Alloc(u + p + 2);
    if (text)
    {
        memcpy(text, userName, u);
        text[u] = '#';
        memcpy(text + u + 1, password, p + 1);
    }
    // The length marks the split, so a "#" inside the user name does no harm. When the allocation
    // failed, this completes like a cancel.
    InputQuery_CompleteLogin(g_shownId, text ? (int32_t)u : 0, text);
    g_shownId = -1;
}

void InputQuery_CancelLogin()
{
    if (g_shownId == -1) return;
    // An empty text yields status 0 with both strings empty.
    InputQuery_CompleteLogin(g_shownId, 0, VM_StrDup(""));
    g_shownId = -1;
}

int32_t InputQuery_ShownId()
{
    return g_shownId;
}

int32_t InputQuery_QueueLength()
{
    // Includes requests already answered but not yet processed.
    int32_t n = 0;
    for (InputQueryRequest* q = g_queue; q; q = q->nextQuery)
        ++n;
    return n;
}

void Message_ShowBlocking(const char* text)
{
    const char* caption = GR_Window_GetCaption();
    HostDialogs_ShowBlocking(caption ? caption : "", text ? text : "");
}
