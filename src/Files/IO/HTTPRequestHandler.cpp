// The HTTP request layer (see the header).
#include "Files/IO/HTTPRequestHandler.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstring>
#include <strings.h>

// Pairs every outgoing request with a context on the async list and copies the client's answer
// back into it, the context's id being the only link between the two. Entry points make the
// context first, then let the handler fill an HttpClientRequest and pass it to Start. Progress
// reports change counters only, while success and failure both end in HTTP_DeliverResult, which
// searches the list under its lock. The host has to fill this table before the first request,
// since Start answers with a failure while the start entry is null.
HttpHostOps g_HttpHostOps;

namespace
{
// Creates the global mutexes on first use, so the list can be locked even if nothing set them up
// earlier. The mutex is recursive, so a request may be started and fail inside a callback of the
// async pass.
Mutex& ListLock()
{
    if (!g_pHttpMutex) Mutex_CreateGlobals();
    return *g_pHttpMutex;
}

// "Name: value\r\n" for every header, in order.
std::string FlattenHeaders(const std::vector<std::pair<std::string, std::string>>& headers)
{
    // Joins the headers into the form that ParseResponseHeaders splits again. Equal names are all
    // written here; the parse then keeps the first.
    std::string text;
    for (const auto& h : headers)
        text += h.first + ": " + h.second + "\r\n";
    return text;
}

bool HasLineBreakOrNul(const std::string& s)
{
    // The explicit length 3 is needed: without it the string would end at the NUL and a NUL in a
    // header would go unnoticed.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Every piece of the CR LF separated text that splits into exactly two parts at
// ": " becomes a header, in order.
void SplitHeaderText(const char* text, std::vector<std::pair<std::string, std::string>>* out)
{
    if (!text) return;
    const std::string all = text;
    size_t start = 0;
    // With "A: 1\r\nB: 2" (10 characters) the pieces start at 0 and 6; the last one ends at 10,
    // which moves start to 12 and ends the loop. A trailing CR LF only adds an empty piece, which
    // has no separator and is skipped.
    while (start <= all.size())
    {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        const std::string piece = all.substr(start, end - start);
        start = end + 2;
        const size_t sep = piece.find(": ");
        // The second search begins after the first separator. "Time: 10:30" is kept, as its value
        // has no colon followed by a space, while "Note: a: b" is dropped.
        if (sep == std::string::npos || piece.find(": ", sep + 2) != std::string::npos) continue;
        std::string name = piece.substr(0, sep), value = piece.substr(sep + 2);
        // A bare CR or LF would end the header early on the wire and start another.
        if (name.empty() || HasLineBreakOrNul(name) || HasLineBreakOrNul(value)) continue;
        // The client sends the true length of the body itself.
        if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        out->emplace_back(std::move(name), std::move(value));
    }
}

HTTP_REQ_CONTEXT* NewContext(const char* url, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                             void* userData)
{
    // The class's operator new is noexcept, so running out of memory gives null here instead of an
    // exception, and the callers test for it. The new context goes to the head of the list.
    return new HTTP_REQ_CONTEXT(url, HTTP_REQUEST_DATA_SIZE, process, cleanup, userData, false);
}

// Copies the terminator too; text must not be null. The block belongs to the caller, who hands it
// to a context or frees it with MemMgr_Free.
char* CopyText(const char* text)
{
    const size_t n = strlen(text);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}
} // namespace

int32_t HTTP_TimeoutSeconds(int32_t milliseconds)
{
    if (milliseconds <= 0) return 0;
    // Summed in 64 bits because adding 999 to a value near INT32_MAX would overflow. 1 and 1000
    // give 1, 1001 gives 2, 60000 gives 60.
    return (int32_t)(((int64_t)milliseconds + 999) / 1000);
}

// ---- the handler -------------------------------------------------------------

HTTPRequestHandler* HTTPRequestHandler::getInstance()
{
    static HTTPRequestHandler s_instance; // lives for the process
    return &s_instance;
}

// On failure the result is delivered before this returns, so the context may already be done when
// the entry point hands its id to the caller. That works because the context was linked
// beforehand. The status stays 0, as no response arrived.
void HTTPRequestHandler::Start(HttpClientRequest& request)
{
    if (g_HttpHostOps.start && g_HttpHostOps.start(request)) return;
    HttpClientResult failed;
    failed.tag = request.tag;
    failed.finalUrl = request.url;
    failed.error = g_HttpHostOps.start ? "the request could not be started" : "no HTTP client";
    requestFailed(failed);
}

void HTTPRequestHandler::httpGet(const char* url, int32_t id, int32_t timeoutMs, const char* downloadPath)
{
    HttpClientRequest r;
    r.tag = id;
    r.url = url;
    r.timeoutSeconds = HTTP_TimeoutSeconds(timeoutMs);
    r.downloadProgress = true;
    if (downloadPath) r.downloadPath = downloadPath;
    Start(r);
}

void HTTPRequestHandler::httpPost(const char* url, const char* postString, int32_t id, int32_t timeoutMs)
{
    HttpClientRequest r;
    r.tag = id;
    r.url = url;
    r.method = "POST";
    r.timeoutSeconds = HTTP_TimeoutSeconds(timeoutMs);
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // Set even when postString is null: the POST then goes out with an empty body rather than
    // none.
    r.hasBody = true;
    // The terminating NUL is not part of the body.
    if (postString) r.body.assign(postString, postString + strlen(postString));
    Start(r);
}

void HTTPRequestHandler::httpRequest(const char* url, const char* method, const char* headers,
                                     const uint8_t* postData, int32_t postLength, int32_t id,
                                     int32_t timeoutMs)
{
    HttpClientRequest r;
    r.tag = id;
    r.url = url;
    r.method = method ? method : "GET";
    r.timeoutSeconds = HTTP_TimeoutSeconds(timeoutMs);
    SplitHeaderText(headers, &r.headers);
    // The pointer decides whether there is a body, not the length: non-null data with a length of
    // 0 or less sends an empty one.
    if (postData)
    {
        r.hasBody = true;
        r.body.assign(postData, postData + (postLength > 0 ? postLength : 0));
    }
    Start(r);
}

// bytes is the amount received since the last report, not the total, so it is added up here. A tag
// without a context is ignored.
void HTTPRequestHandler::requestDidReceiveBytes(int32_t tag, int64_t bytes, int64_t contentLength)
{
    MutexGuard lock(ListLock());
    for (HTTP_REQ_CONTEXT* c = AsyncEvent_Head(); c; c = c->next)
        if (c->id == tag)
        {
            c->status = eHttpStatus_InProgress;
            // Added in 64 bits and then capped, so a long transfer stops at INT32_MAX: 2147483000
            // + 1000 gives 2147483647 instead of a negative count.
            const int64_t total = (int64_t)c->bytesDownloaded + bytes;
            c->bytesDownloaded = total > INT32_MAX ? INT32_MAX : (int32_t)total;
            c->dataLength = c->bytesDownloaded;
            // -1 stands for a length that is unknown or does not fit 32 bits.
            c->contentLength = contentLength < 0 || contentLength > INT32_MAX ? -1 : (int32_t)contentLength;
            return;
        }
}

void HTTPRequestHandler::requestFinished(const HttpClientResult& result)
{
    if (!result.error.empty()) g_ReleaseConsoleOutput.Output("Download Error : %s\n", result.error.c_str());
    const std::string headers = FlattenHeaders(result.headers);
    // Lengths are passed on as int32_t, so a larger body has to become a failure before the cast
    // below. Nothing has been delivered at this point, so the context gets a single result.
    if (result.body.size() > (size_t)INT32_MAX)
    {
        HttpClientResult tooLarge = result;
        tooLarge.body.clear();
        tooLarge.error = "the response is too large";
        requestFailed(tooLarge);
        return;
    }
    // An empty body is passed as null, which leaves the context's data and dataLength alone. After
    // a download to a file, dataLength therefore still holds the count the progress reports built
    // up.
    HTTP_DeliverResult(result.body.empty() ? nullptr : result.body.data(), 1, result.status, headers.c_str(),
                       result.tag, (int32_t)result.body.size(), result.finalUrl.c_str());
}

void HTTPRequestHandler::requestFailed(const HttpClientResult& result)
{
    g_ReleaseConsoleOutput.Output("Download Error : %s\n", result.error.c_str());
    // The status stays the one received: a 200 whose body then failed is still
    // what the server said.
    const int32_t status = result.status;
    if (status == 200) g_ReleaseConsoleOutput.Output("http request failed yet has success response code\n");
    const std::string headers = FlattenHeaders(result.headers);
    // The length counts the NUL, so a process callback can read the data as C text. An empty final
    // URL becomes null, which keeps the URL the context already has.
    HTTP_DeliverResult((const uint8_t*)result.error.c_str(), 0, status, headers.c_str(), result.tag,
                       (int32_t)result.error.size() + 1,
                       result.finalUrl.empty() ? nullptr : result.finalUrl.c_str());
}

// ---- entry points ------------------------------------------------------------

int32_t g_HttpConnectTimeout = HTTP_DEFAULT_CONNECT_TIMEOUT;

int32_t HTTP_Get(const char* url, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup, void* userData,
                 int32_t timeoutMs)
{
    HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, userData);
    if (!c) return -1;
    // Taken before the request starts, so the context is not touched again once its result may
    // have been delivered.
    const int32_t id = c->id;
    HTTPRequestHandler::getInstance()->httpGet(url, id, timeoutMs);
    return id;
}

int32_t HTTP_GetFile(const char* url, const char* path, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                     void* userData, int32_t timeoutMs)
{
    HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, userData);
    if (!c) return -1;
    const int32_t id = c->id;
    HTTPRequestHandler::getInstance()->httpGet(url, id, timeoutMs, path);
    return id;
}

int32_t HTTP_Post(const char* url, const char* body, PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup,
                  void* userData, int32_t timeoutMs)
{
    HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, userData);
    if (!c) return -1;
    const int32_t id = c->id;
    HTTPRequestHandler::getInstance()->httpPost(url, body, id, timeoutMs);
    return id;
}

int32_t HTTP_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                     PFN_HTTP_PROCESS process, PFN_HTTP_CLEANUP cleanup, void* userData, int32_t timeoutMs,
                     int32_t bodyLength)
{
    HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, userData);
    if (!c) return -1;
    const int32_t id = c->id;
    // Runs only when there is a body; for a null body the length stays negative and httpRequest
    // does not look at it.
    if (body && bodyLength < 0) bodyLength = (int32_t)strlen((const char*)body);
    HTTPRequestHandler::getInstance()->httpRequest(url, method, headers, body, bodyLength, id, timeoutMs);
    return id;
}

// The lock is held for the whole walk, so the async pass cannot meet a context that is marked done
// but not yet filled. The walk goes on after a match, and each match gets its own copies; data and
// finalUrl stay the caller's.
void HTTP_DeliverResult(const uint8_t* data, uint8_t success, int32_t httpStatus, const char* headers,
                        int32_t id, int32_t length, const char* finalUrl)
{
    MutexGuard lock(ListLock());
    for (HTTP_REQ_CONTEXT* c = AsyncEvent_Head(); c; c = c->next)
    {
        if (c->id != id) continue;
        c->status = eHttpStatus_Done;
        c->success = success;
        c->responseCode = httpStatus;
        if (headers)
        {
            // The parse splits its text in place: each context gets its own copy.
            std::string text = headers;
            c->ParseResponseHeaders(text.data());
        }
        if (finalUrl)
            if (char* copy = CopyText(finalUrl))
            {
                // The old URL is freed only once the copy exists, so a failed copy leaves the
                // context with its earlier URL.
                MemMgr_Free(c->url);
                c->url = copy;
            }
        if (data && length > 0)
        {
            // A result that fits reuses the block the context was made with; 131072 bytes suffice
            // for most scripts' replies, and only a longer one needs a new block.
            if (c->dataCapacity < length)
            {
                uint8_t* bigger = (uint8_t*)MemMgr_AllocNoClear((size_t)length);
                if (!bigger)
                {
                    // Out of memory: the result arrives as a failure without data.
                    c->success = 0;
                    c->dataLength = 0;
                    continue;
                }
                // The old block goes only after the new one was obtained, so the context never
                // points at freed memory.
                MemMgr_Free(c->data);
                c->data = bigger;
            }
            memcpy(c->data, data, (size_t)length);
            // Records the length delivered, not the size of the block. After a 500-byte result the
            // capacity reads 500, and a later result of 600 bytes allocates anew.
            c->dataCapacity = length;
            c->dataLength = length;
        }
        else if (data)
            c->dataLength = 0;
    }
}

void HTTP_CancelAll()
{
    // Only the client's transfers stop. Their contexts stay on the list with the status they had,
    // until AsyncEvent_FreeAll removes them.
    if (g_HttpHostOps.cancelAll) g_HttpHostOps.cancelAll();
}
