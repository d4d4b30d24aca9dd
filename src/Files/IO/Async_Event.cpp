// The asynchronous request list and async events (see the header).
#include "Files/IO/Async_Event.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstdarg>
#include <cstring>

// Keeps a linked list of requests and turns the finished ones into script events. A context links
// itself in when constructed; a pass polls it, and once it is done unlinks it, lets its process
// callback supply an event kind and a map, dispatches the event with that map in g_AsyncLoad, and
// deletes it. Posted events take the same path as contexts that are done from the start. The list
// is guarded by the HTTP lock, which is taken again while already held and so must be recursive;
// where both locks are needed, it comes before the map lock.
AsyncEventWorld g_AsyncEventWorld;

namespace
{
HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
HTTP_REQ_CONTEXT* g_pHttpTail = nullptr; // the last context: an append is one step
int32_t g_HttpIdCounter = 0;
// Raised before use, so the first pass is 1 and differs from the progressPass of 0 that new
// contexts start with.
uint32_t g_passCounter = 0;

// Creates the global mutexes on first use, so a request may be made before any other setup has
// done so.
Mutex& HttpLock()
{
    if (!g_pHttpMutex) Mutex_CreateGlobals();
    return *g_pHttpMutex;
}

Mutex& DsLock()
{
    if (!g_pDsMutex) Mutex_CreateGlobals();
    return *g_pDsMutex;
}

// prev: the context the walk found before c (null at the head), checked before
// it is trusted: a callback may have put new contexts in front.
void Unlink(HTTP_REQ_CONTEXT* c, HTTP_REQ_CONTEXT* prev)
{
    if (!(prev ? prev->next == c : g_pHttpHead == c))
    {
        prev = nullptr;
        for (HTTP_REQ_CONTEXT* p = g_pHttpHead; p && p != c; p = p->next)
            prev = p;
        if (!(prev ? prev->next == c : g_pHttpHead == c)) return;
    }
    (prev ? prev->next : g_pHttpHead) = c->next;
    // When the only context goes, prev is null, so the tail becomes null together with the head.
    if (g_pHttpTail == c) g_pHttpTail = prev;
    c->next = nullptr;
}

// Runs the end of a completed context, also when an event's script throws: the
// map goes, async_load returns to -1, cleanup runs and the context is deleted.
struct Completion
{
    HTTP_REQ_CONTEXT* context;
    ~Completion()
    {
        if (g_AsyncLoad >= 0) DestroyDsMap(g_AsyncLoad, false);
        g_AsyncLoad = -1;
        // Cleanup runs before the delete because it still reads the context's userData.
        if (context->cleanup) context->cleanup(context);
        delete context;
    }
};

// Ends a progress event even when its script throws, so the map is not leaked and async_load does
// not keep a dead index.
struct ProgressMap
{
    int32_t map;
    ~ProgressMap()
    {
        DestroyDsMap(map, true);
        g_AsyncLoad = -1;
    }
};
} // namespace

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor. That is what lets AsyncEvent_PostWithBuffer test for failure.
void* HTTP_REQ_CONTEXT::operator new(size_t size) noexcept
{
    // noexcept: an out-of-memory is reported without a script exception.
    return MemoryManager_Calloc(1, size);
}
void HTTP_REQ_CONTEXT::operator delete(void* p)
{
    MemMgr_Free(p);
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url_, int32_t dataSize, PFN_HTTP_PROCESS process_,
                                   PFN_HTTP_CLEANUP cleanup_, void* userData_, bool append)
{
    Construct(url_, dataSize, process_, cleanup_, userData_, append);
}

// Fills in and links the context under the HTTP lock, held to the end, so no pass can see it
// between being linked and getting its callbacks.
void HTTP_REQ_CONTEXT::Construct(const char* url_, int32_t dataSize, PFN_HTTP_PROCESS process_,
                                 PFN_HTTP_CLEANUP cleanup_, void* userData_, bool append)
{
    MutexGuard http(HttpLock());
    MutexGuard ds(DsLock());
    dataLength = 0;
    data = nullptr;
    if (dataSize >= 1)
    {
        data = (uint8_t*)MemMgr_AllocNoClear((size_t)dataSize);
        if (data) memset(data, 0xFF, (size_t)dataSize);
    }
    // A failed allocation leaves capacity 0, so the capacity never promises bytes that are not
    // there.
    dataCapacity = data ? dataSize : 0;
    bytesDownloaded = 0;
    contentLength = -1;
    status = eHttpStatus_New;
    active = 1;
    progressPass = 0;
    next = nullptr;
    // Appending to an empty list takes the other branch, which sets head and tail together.
    if (append && g_pHttpHead)
    {
        g_pHttpTail->next = this;
        g_pHttpTail = this;
    }
    else
    {
        next = g_pHttpHead;
        g_pHttpHead = this;
        if (!next) g_pHttpTail = this;
    }
    process = process_;
    cleanup = cleanup_;
    poll = nullptr;
    userData = userData_;
    url = nullptr;
    if (url_)
    {
        size_t n = strlen(url_);
        url = (char*)MemMgr_Alloc(n + 1);
        // Copies the text without its terminator and relies on MemMgr_Alloc having zeroed the
        // extra byte.
        if (url) memcpy(url, url_, n);
    }
    id = g_HttpIdCounter++;
    success = 0;
    responseCode = 200;
    responseHeaders = DsMap_Create();
}

// Does not unlink the context: whoever deletes it must have taken it off the list first.
HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    MutexGuard http(HttpLock());
    MemMgr_Free(data);
    data = nullptr;
    MemMgr_Free(url);
    url = nullptr;
    if (responseHeaders != -1)
    {
        MutexGuard ds(DsLock());
        DestroyDsMap(responseHeaders, true);
        responseHeaders = -1;
    }
}

// Splits the text in place, so the caller's buffer is changed. From "HTTP/1.1 200
// OK\r\nContent-Type: text/html" the first line has no ": " and is skipped, and the second adds
// "Content-Type" with "text/html".
void HTTP_REQ_CONTEXT::ParseResponseHeaders(char* text)
{
    if (!text) return;
    MutexGuard ds(DsLock());
    if (!DsMap_Exists(responseHeaders))
    {
        g_ConsoleOutput.Output("Unable to find ResponseHeaders map\n");
        return;
    }
    char* p = text;
    while (*p)
    {
        while (*p == '\r' || *p == '\n')
            ++p;
        if (!*p) break;
        char* token = p;
        while (*p && *p != '\r' && *p != '\n')
            ++p;
        if (*p) *p++ = 0;
        char* sep = strstr(token, ": ");
        if (!sep) continue;
        *sep = 0;
        DsMap_AddString(responseHeaders, token, sep + 2);
    }
}

// Hands over the map and kind of a posted event. Without data it returns 0, a kind that is not
// dispatched.
int32_t AsyncEvent_Process(HTTP_REQ_CONTEXT*, void* data, int32_t* mapIndex)
{
    AsyncEventData* d = (AsyncEventData*)data;
    if (!d) return 0;
    if (mapIndex) *mapIndex = d->map;
    return d->kind;
}

// Leaves the map alone, because Completion or AsyncEvent_FreeAll destroys it.
void AsyncEvent_Cleanup(HTTP_REQ_CONTEXT* context)
{
    AsyncEventData* d = (AsyncEventData*)context->userData;
    if (!d) return;
    if (d->buffer >= 0) Buffer_Free(d->buffer);
    MemMgr_Free(d);
    context->userData = nullptr;
}

// Takes over the map on every path, so the caller must not use it after a failure either. The
// context returned belongs to the list and is deleted once delivered.
HTTP_REQ_CONTEXT* AsyncEvent_PostWithBuffer(int32_t map, int32_t buffer, int32_t kind)
{
    AsyncEventData* d = (AsyncEventData*)MemMgr_Alloc(sizeof(AsyncEventData));
    if (!d)
    {
        DestroyDsMap(map, true); // the map was handed over
        return nullptr;
    }
    d->map = map;
    d->kind = kind;
    d->buffer = buffer;
    // Done before the pass can see it: both under the list's lock.
    MutexGuard http(HttpLock());
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT(nullptr, 0, AsyncEvent_Process, AsyncEvent_Cleanup, d, true);
    if (!c)
    {
        DestroyDsMap(map, true);
        MemMgr_Free(d);
        return nullptr;
    }
    c->status = eHttpStatus_Done;
    return c;
}

HTTP_REQ_CONTEXT* AsyncEvent_Post(int32_t map, int32_t kind)
{
    return AsyncEvent_PostWithBuffer(map, -1, kind);
}

// Takes count triples of key, number and text; a non-null text wins over the number. The types
// must match exactly: numbers passed as double, and a missing text as a typed null pointer.
int32_t AsyncMap_Create(int32_t count, ...)
{
    int32_t map = DsMap_Create();
    if (map < 0) return -1;
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i)
    {
        const char* key = va_arg(args, const char*);
        double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        if (text)
            DsMap_AddString(map, key, text);
        else
            DsMap_AddReal(map, key, number);
    }
    va_end(args);
    return map;
}

bool AsyncEvent_IsDispatchedKind(int32_t kind)
{
    // 60..80 without 65 and 76..79.
    constexpr uint32_t accepted = 0x10FFDFu;
    // The range test comes first and keeps the shift within 0 to 20. Kind 65 tests bit 5, which is
    // clear; kind 80 tests bit 20, which is set.
    return kind >= 60 && kind <= 80 && ((accepted >> (kind - 60)) & 1u) != 0;
}

void AsyncEvent_Dispatch(int32_t kind)
{
    if (!AsyncEvent_IsDispatchedKind(kind)) return;
    if (g_AsyncEventWorld.deliver) g_AsyncEventWorld.deliver(kind);
}

void AsyncEvent_ProcessAll()
{
    MutexGuard http(HttpLock());
    // Runs before the list, so events these calls post are delivered in the same pass.
    if (g_AsyncEventWorld.runQueuedScriptCalls) g_AsyncEventWorld.runQueuedScriptCalls();
    AsyncEvent_ProcessList();
}

void AsyncEvent_ProcessList()
{
    MutexGuard http(HttpLock());
    // The walk starts again from the head after every completion (a context that
    // the events finished is delivered in the same pass); one in progress sends its
    // progress event once a pass, however many complete behind it.
    const uint32_t pass = ++g_passCounter;
    HTTP_REQ_CONTEXT* prev = nullptr;
    HTTP_REQ_CONTEXT* c = g_pHttpHead;
    // With A in progress and B done behind it, A sends progress, B is delivered, and the walk
    // restarts at A, which sends nothing more because its progressPass already equals pass.
    while (c)
    {
        if (c->active != 1)
        {
            prev = c;
            c = c->next;
            continue;
        }
        // Polled before the status is read, so a context that finishes here is delivered at once.
        if (c->poll) c->poll(c);
        if (c->status == eHttpStatus_Done)
        {
            // Off the list before its event runs, so a nested pass started by the script cannot
            // deliver it twice.
            Unlink(c, prev);
            g_AsyncLoad = -1;
            {
                Completion done{c};
                if (c->process)
                {
                    int32_t kind = c->process(c, c->userData, &g_AsyncLoad);
                    if (kind >= ASYNC_EVENT_FIRST_KIND) AsyncEvent_Dispatch(kind);
                }
            }
            prev = nullptr;
            c = g_pHttpHead; // events may have posted more
            continue;
        }
        if (c->status == eHttpStatus_InProgress && c->process && c->progressPass != pass)
        {
            c->progressPass = pass;
            // A context without a url reports the number 0 under "url", since AsyncMap_Create
            // falls back to the number when the text is null.
            int32_t map = AsyncMap_Create(5, "id", (double)c->id, (const char*)nullptr, "status", 1.0,
                                          (const char*)nullptr, "url", 0.0, (const char*)c->url,
                                          "contentLength", (double)c->contentLength, (const char*)nullptr,
                                          "sizeDownloaded", (double)c->bytesDownloaded, (const char*)nullptr);
            ProgressMap progress{map};
            g_AsyncLoad = map;
            AsyncEvent_Dispatch(ASYNC_EVENT_HTTP_PROGRESS);
        }
        prev = c;
        c = c->next;
    }
}

HTTP_REQ_CONTEXT* AsyncEvent_Head()
{
    MutexGuard http(HttpLock());
    return g_pHttpHead;
}

// Counts inactive contexts too, but not one being delivered, which is already unlinked.
int32_t AsyncEvent_PendingCount()
{
    MutexGuard http(HttpLock());
    int32_t n = 0;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->next)
        ++n;
    return n;
}

// Shows the id the next context will get without using it up.
int32_t AsyncEvent_NextId()
{
    MutexGuard http(HttpLock());
    return g_HttpIdCounter;
}

// Drops every context without sending events, then restarts the ids at 0.
void AsyncEvent_FreeAll()
{
    MutexGuard http(HttpLock());
    g_pHttpTail = nullptr;
    while (HTTP_REQ_CONTEXT* c = g_pHttpHead)
    {
        g_pHttpHead = c->next;
        c->next = nullptr;
        // Done before the cleanup, which frees the data that holds the map's index.
        if (c->process == AsyncEvent_Process && c->userData)
            DestroyDsMap(((AsyncEventData*)c->userData)->map, true); // never delivered: the map goes too
        if (c->cleanup) c->cleanup(c);
        delete c;
    }
    g_HttpIdCounter = 0;
    g_AsyncLoad = -1;
    if (g_AsyncEventWorld.freeQueuedScriptCalls) g_AsyncEventWorld.freeQueuedScriptCalls();
}
