// The asynchronous request list and async events.
//
// Every result that reaches scripts later than the call that asked for it travels
// as an HTTP_REQ_CONTEXT on one process-wide list: HTTP requests, dialogs and the
// buffer system's asynchronous save and load make contexts with callbacks of their
// own; every other producer builds a result ds_map (AsyncMap_Create) and queues it
// with AsyncEvent_Post, from any thread. Once per frame, on the main thread, the
// async pass (AsyncEvent_ProcessList) completes the finished contexts in list
// order: async_load (g_AsyncLoad, kept with the ds tables) is set to the result
// map, async event 7 fires with the context's kind (AsyncEvent_Dispatch), the map
// is destroyed. A process callback that returns a kind below 60 fires nothing;
// contexts in progress (status 3) with a process callback send a progress event
// (kind 62) every pass.
//
// Order: posted events go to the tail (one step: the list keeps its tail), HTTP
// requests to the head; the pass starts again from the head after every
// completion, so events posted (or finished) while events run arrive in the same
// pass; a context in progress reports its progress once a pass.
//
// Locks: "HttpMutex" guards the list, every next pointer, the id counter and
// context construction and destruction, and is held for the whole pass (it is
// recursive, so callbacks may post); "DsMutex" is taken inside it for the maps.
// "SocketMutex" comes after it: the network posts its events once it has let go
// of its own mutex.
#pragma once
#include <cstddef>
#include <cstdint>

class HTTP_REQ_CONTEXT;

typedef int32_t (*PFN_HTTP_PROCESS)(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
typedef void (*PFN_HTTP_CLEANUP)(HTTP_REQ_CONTEXT* context);
typedef void (*PFN_HTTP_POLL)(HTTP_REQ_CONTEXT* context);

enum : int32_t
{
    eHttpStatus_New = 1,
    eHttpStatus_InProgress = 3,
    eHttpStatus_Done = 7,
};

inline constexpr int32_t ASYNC_EVENT_FIRST_KIND = 60; // kinds below fire no event
inline constexpr int32_t ASYNC_EVENT_SPRITE = 60;     // sprites added at run time, their loads
inline constexpr int32_t ASYNC_EVENT_HTTP_PROGRESS = 62;
inline constexpr int32_t ASYNC_EVENT_SYSTEM = 75; // system events: "event_type" names which
inline constexpr int32_t HTTP_REQUEST_DATA_SIZE = 0x20000;

class HTTP_REQ_CONTEXT
{
  public:
    // Links a new context into the list (tail when append and the list is not
    // empty, else head) with a data block of dataSize bytes filled with 0xFF (none
    // for 0), status 1, the next id and an empty response-header map.
    HTTP_REQ_CONTEXT(const char* url, int32_t dataSize, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                     void* userData, bool append);
    // Frees data, url and the response-header map; does not unlink (the pass does).
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    // Contexts live in blocks of the memory manager; null when memory ran out.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p);

    // The constructor's work, for derived contexts that allocated themselves.
    void Construct(const char* url, int32_t dataSize, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                   void* userData, bool append);
    // Adds "Name: value" lines (separated by any run of CR and LF) to the
    // response-header map; the text is split in place. Lines without ": " add
    // nothing; the first of two equal names wins.
    void ParseResponseHeaders(char* text);

    HTTP_REQ_CONTEXT* next;
    uint8_t* data;
    void* userData;
    char* url;
    PFN_HTTP_PROCESS process;
    PFN_HTTP_CLEANUP cleanup;
    PFN_HTTP_POLL poll;
    uint8_t active;
    int32_t status;
    int32_t id;
    uint8_t success;
    int32_t responseCode;
    int32_t responseHeaders;
    int32_t dataLength;
    int32_t dataCapacity;
    int32_t bytesDownloaded;
    int32_t contentLength;
    uint32_t progressPass; // the pass that sent its last progress event

  protected:
    HTTP_REQ_CONTEXT() = default; // for Construct
};

// The userData of a posted event.
struct AsyncEventData
{
    int32_t map;
    int32_t kind;
    int32_t buffer; // freed after dispatch; -1 for none
};

// Queues a done event at the tail of the list; the map passes to the event (the
// pass destroys it). Any thread.
HTTP_REQ_CONTEXT* AsyncEvent_Post(int32_t map, int32_t kind);
HTTP_REQ_CONTEXT* AsyncEvent_PostWithBuffer(int32_t map, int32_t buffer, int32_t kind);
int32_t AsyncEvent_Process(HTTP_REQ_CONTEXT* context, void* data, int32_t* mapIndex);
void AsyncEvent_Cleanup(HTTP_REQ_CONTEXT* context);

// A new ds_map from count entries of (const char* key, double number, const char*
// string or null): the string when given, else the number; the first of two equal
// keys wins. Count below 1 gives an empty map. The map's index, -1 on failure.
// The numbers travel through "..." as doubles: pass 1.0, never 1.
int32_t AsyncMap_Create(int32_t count, ...);

// What the async pass asks of the floors above the data services: the instances
// that receive an event and the frame's deferred script calls. The frame fills it
// in before main (Files/Run/Run_Async.cpp), so every program that links the frame
// delivers alike; an empty entry does nothing.
struct AsyncEventWorld
{
    // Runs async event (7, kind) on every eligible instance.
    void (*deliver)(int32_t kind) = nullptr;
    // Runs every deferred script call queued so far (the pass's first step).
    void (*runQueuedScriptCalls)() = nullptr;
    // Drops every deferred script call without running it.
    void (*freeQueuedScriptCalls)() = nullptr;
};
extern AsyncEventWorld g_AsyncEventWorld;

// The async pass of the frame: the deferred script calls, then the request list,
// all under "HttpMutex". Main thread only.
void AsyncEvent_ProcessAll();
// The request-list part of the pass alone: see the top of this file.
void AsyncEvent_ProcessList();
// Delivers async event (7, kind) to scripts; async_load is already set. Kinds
// outside 60..75 and 80 (65 excepted) are ignored. The event-list walk runs
// PerformEvent on each eligible instance (no room-transition rule: a room change
// asked for by one event does not stop the others).
void AsyncEvent_Dispatch(int32_t kind);
bool AsyncEvent_IsDispatchedKind(int32_t kind);

// The first context of the list, for producers that write results into their
// contexts (the HTTP layer); follow next. The caller holds "HttpMutex"
// (g_pHttpMutex, recursive) while it walks.
HTTP_REQ_CONTEXT* AsyncEvent_Head();

// The id the next request will take (the shared request counter), without taking it.
int32_t AsyncEvent_NextId();

// Pending contexts (tests, diagnostics).
int32_t AsyncEvent_PendingCount();
// Deletes every context after running its cleanup, without events (shutdown,
// so that a relaunch starts with an empty list). The id counter restarts at 0.
void AsyncEvent_FreeAll();
