// The HTTP request layer: the runner's requests, started on the host's
// asynchronous HTTP client and answered into their async contexts.
//
// An entry point (HTTP_Get, HTTP_GetFile, HTTP_Post, HTTP_Request) puts a new
// HTTP_REQ_CONTEXT on the async request list (status 1, a 128 KiB data block, the
// caller's process and cleanup callbacks and user data) and hands the request,
// tagged with the context's id, to the singleton HTTPRequestHandler, which starts
// it on the host's client (g_HttpHostOps). The client calls the handler back on
// the main thread, from its per-frame pump: received byte counts (GET requests
// only) set the first context of the tag to status 3 with the running count;
// completion and failure go through HTTP_DeliverResult into every context of the
// tag (status 7, success flag, HTTP status, response headers, final URL, data).
// The frame's async pass then runs the caller's process callback, which builds
// the map scripts see.
//
// A failure delivers the error's description as data (with its NUL) and the
// status code received (a 200 too, when the body failed after it). Without a host client every
// request fails at once with the description "no HTTP client".
//
// Time-outs arrive in milliseconds and are handed on in whole seconds, rounded
// up; 0 means none. The client's time-out is one of inactivity: a connection not
// made, or a transfer that moves no byte, for that long fails; a slow large body
// that keeps moving is never cut off.
//
// HTTP_GetFile names a destination in the save area: the client writes the body
// to a temporary file beside it and moves it into place only when the whole
// transfer succeeded, so a failed or interrupted download leaves no file.
//
// Main thread only. The list is walked under "HttpMutex", since other threads
// post events onto it.
#pragma once
#include "Files/IO/Async_Event.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr int32_t ASYNC_EVENT_HTTP = 62;

// ---- the host's client interface -------------------------------------------

struct HttpClientRequest
{
    int32_t tag = -1;
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers; // sent in order
    bool hasBody = false;
    std::vector<uint8_t> body;
    int32_t timeoutSeconds = 0; // 0: none
    bool downloadProgress = false;
    std::string downloadPath; // non-empty: the body goes to this file (see the top)
};

struct HttpClientResult
{
    int32_t tag = -1;
    int32_t status = 0; // the response's status code, 0 when none arrived
    std::vector<std::pair<std::string, std::string>> headers; // the final response's, in order
    std::string finalUrl;
    std::vector<uint8_t> body; // empty for downloads to a file
    std::string error;         // failures: the description
};

struct HttpHostOps
{
    // Starts the request; false when it could not be started (the handler then
    // reports the failure).
    bool (*start)(const HttpClientRequest& request) = nullptr;
    // Stops every transfer without a callback; a download's temporary file goes.
    void (*cancelAll)() = nullptr;
};
extern HttpHostOps g_HttpHostOps;

// ---- the handler -----------------------------------------------------------

class HTTPRequestHandler
{
  public:
    static HTTPRequestHandler* getInstance();

    void httpGet(const char* url, int32_t id, int32_t timeoutMs, const char* downloadPath = nullptr);
    void httpPost(const char* url, const char* postString, int32_t id, int32_t timeoutMs);
    // headers: "Name: value" lines separated by CR LF; a line that does not split
    // into exactly two parts at ": ", or that holds a CR, LF or NUL of its own, is
    // not sent. A Content-Length line is never sent as given: the client states
    // the length of the body it really sends.
    void httpRequest(const char* url, const char* method, const char* headers, const uint8_t* postData,
                     int32_t postLength, int32_t id, int32_t timeoutMs);

    // The client's callbacks (main thread).
    void requestDidReceiveBytes(int32_t tag, int64_t bytes, int64_t contentLength);
    void requestFinished(const HttpClientResult& result);
    void requestFailed(const HttpClientResult& result);

  private:
    void Start(HttpClientRequest& request);
};

// ---- entry points (main thread) ---------------------------------------------
// The connect time-out in milliseconds that http_set_connect_timeout sets: the
// builtins' requests and the runner's own downloads (sprites) pass it.
inline constexpr int32_t HTTP_DEFAULT_CONNECT_TIMEOUT = 60000;
extern int32_t g_HttpConnectTimeout;

// Each returns the new request's id (the context's), or -1 when no context could
// be made (nothing is sent then).

int32_t HTTP_Get(const char* url, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup, void* userData,
                 int32_t timeoutMs);
// A GET whose body goes to a file at path (a full save-area path).
int32_t HTTP_GetFile(const char* url, const char* path, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                     void* userData, int32_t timeoutMs);
// The body is sent as a form ("application/x-www-form-urlencoded").
int32_t HTTP_Post(const char* url, const char* body, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                  void* userData, int32_t timeoutMs);
// body may be null (none sent); bodyLength < 0: the body is NUL-terminated text.
int32_t HTTP_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                     PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup, void* userData, int32_t timeoutMs,
                     int32_t bodyLength);

// Writes a result into every context of the id (see the top); nothing when none
// has it. headers: "Name: value" lines separated by CR LF.
void HTTP_DeliverResult(const uint8_t* data, uint8_t success, int32_t httpStatus, const char* headers,
                        int32_t id, int32_t length, const char* finalUrl);

// Whole seconds of a time-out in milliseconds, rounded up (0 stays 0).
int32_t HTTP_TimeoutSeconds(int32_t milliseconds);

// Stops every transfer still running (the game is being unloaded: their ids
// would otherwise meet the next game's requests).
void HTTP_CancelAll();
