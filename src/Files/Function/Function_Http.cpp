// The HTTP builtins (see the header).
#include "Files/Function/Function_Http.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/HTTPRequestHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Implements the script-facing HTTP calls on top of an asynchronous request client: a request
// builtin checks the URL, starts a request with a result callback and hands the request id back at
// once. The callback later turns the finished request context into an async_load map and names the
// event to raise. What a request needs in between, a path string or a hold on a buffer, travels as
// its user data; the result callback gives it up and clears the pointer, or the cleanup callback
// does so instead. The connect time-out is shared state, read whenever a request starts.
#define HTTP_FN(name)                                                                                        \
    void F_##name(RValue& Result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

namespace
{
constexpr int32_t kMaxTimeout = 600000;

// A missing argument gives null instead of a read past argc. The text may sit in storage that the
// next conversion reuses, so a caller that needs two arguments copies the first one.
const char* ArgText(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGS(args, i) : nullptr;
}

// Null is refused here too, so the builtins need no separate test for a missing URL. Only the
// prefix is looked at.
bool IsWebUrl(const char* url)
{
    return url && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

// AsyncMap_Create takes a count and then name, number, text triples; this typed null fills the
// text slot of a numeric entry. The count must change with the number of triples.
const char* NoText = nullptr;

// The received bytes up to the first zero byte, never past the data.
std::string BodyText(const HTTP_REQ_CONTEXT* c)
{
    if (!c->data || c->dataLength <= 0) return "";
    // The positive length was checked first, so the cast cannot turn a negative one into a huge
    // size. With a length of 10 and a capacity of 8, only 8 bytes are searched.
    const size_t n = (size_t)std::min(c->dataLength, c->dataCapacity);
    // The data need not end in a zero byte, so the search is bounded by n: the five bytes "ab",
    // zero, "cd" give "ab".
    const void* zero = memchr(c->data, 0, n);
    return std::string((const char*)c->data, zero ? (size_t)((const uint8_t*)zero - c->data) : n);
}

// Tells only whether the transfer succeeded; the server's own answer code goes separately into
// "http_status".
double Status(const HTTP_REQ_CONTEXT* c)
{
    return c->success ? 0.0 : -1.0;
}

// [SECTION] Completion callbacks ----------------------------------------------------------------

int32_t TextResult(HTTP_REQ_CONTEXT* c, void*, int32_t* map)
{
    const std::string body = BodyText(c);
    *map = AsyncMap_Create(6, "id", (double)c->id, NoText, "url", 0.0, (const char*)c->url, "result", 0.0,
                           body.c_str(), "http_status", (double)c->responseCode, NoText, "response_headers",
                           (double)c->responseHeaders, NoText, "status", Status(c), NoText);
    return ASYNC_EVENT_HTTP;
}

// The client moved the file into place only for a completed transfer: success
// means the file is there.
int32_t FileResult(HTTP_REQ_CONTEXT* c, void* user, int32_t* map)
{
    const char* path = (const char*)user;
    *map =
        AsyncMap_Create(6, "id", (double)c->id, NoText, "url", 0.0, (const char*)c->url, "result", 0.0,
                        path ? path : "", "http_status", (double)c->responseCode, NoText, "response_headers",
                        (double)c->responseHeaders, NoText, "status", Status(c), NoText);
    // Freed only after the map is built, because "result" was read from this very string. Clearing
    // the pointer leaves FileCleanup nothing to free a second time.
    MemMgr_Free(c->userData);
    c->userData = nullptr;
    return ASYNC_EVENT_HTTP;
}

// Counterpart of FileResult for a request that ends without it: the path copy made in HttpGetFile
// still has to be freed.
void FileCleanup(HTTP_REQ_CONTEXT* c)
{
    MemMgr_Free(c->userData);
    c->userData = nullptr;
}

// The receiving buffer's index travels as user data (index + 1, so 0 means none
// is held any more).
void* BufferToken(int32_t index)
{
    // Buffer 0 travels as 1 and buffer 7 as 8; a null token decodes to -1. The step through
    // intptr_t matches the pointer's width.
    return (void*)(intptr_t)(index + 1);
}
int32_t TokenBuffer(void* token)
{
    return (int32_t)(intptr_t)token - 1;
}

// Writes the answer at the buffer's current position and moves that position past it. "result"
// carries the position afterwards, not the buffer's index; when the request fails it is the old
// position.
int32_t BufferResult(HTTP_REQ_CONTEXT* c, void* user, int32_t* map)
{
    const int32_t index = TokenBuffer(user);
    IBuffer* b = Buffer_Get(index);
    int32_t position = b ? (int32_t)b->Position() : 0;
    int32_t received = 0;
    // An answer without a body stays a success: nothing is copied, the position does not move and
    // both size entries are 0.
    bool ok = c->success == 1 && b;
    if (ok && c->data && c->dataLength > 0)
    {
        received = c->dataLength;
        const int32_t end = b->CopyMemoryToBuffer(c->data, c->dataLength, 0, c->dataLength, position, true,
                                                  b->Kind() == eBuffer_Wrap, false);
        // A negative end means the copy failed: the position stays where it was and "status"
        // becomes -1.
        if (end >= 0)
        {
            b->Seek((uint32_t)end);
            position = end;
        }
        else
            ok = false;
    }
    *map = AsyncMap_Create(8, "id", (double)c->id, NoText, "url", 0.0, (const char*)c->url, "result",
                           (double)position, NoText, "http_status", (double)c->responseCode, NoText,
                           "response_headers", (double)c->responseHeaders, NoText, "contentLength",
                           (double)received, NoText, "sizeDownloaded", (double)received, NoText, "status",
                           ok ? 0.0 : -1.0, NoText);
    // Gives back the hold taken in HttpRequest, so it must follow the last use of b. The cleared
    // token keeps BufferCleanup from releasing the same hold twice.
    Buffer_ReleaseUser(index);
    c->userData = nullptr;
    return ASYNC_EVENT_HTTP;
}

// A request that never completed (the game ended first) gives its buffer back.
void BufferCleanup(HTTP_REQ_CONTEXT* c)
{
    if (c->userData) Buffer_ReleaseUser(TokenBuffer(c->userData));
    c->userData = nullptr;
}

// [SECTION] Builtins ----------------------------------------------------------------------------

HTTP_FN(HttpGet)
{
    // Set first, so that each early return reports a refused request; the other request builtins
    // do the same.
    RValue_SetReal(Result, -1);
    const char* url = ArgText(args, argc, 0);
    if (!IsWebUrl(url)) return;
    RValue_SetReal(Result, HTTP_Get(url, TextResult, nullptr, nullptr, g_HttpConnectTimeout));
}

HTTP_FN(HttpPostString)
{
    RValue_SetReal(Result, -1);
    const char* url = ArgText(args, argc, 0);
    if (!IsWebUrl(url)) return;
    const std::string keptUrl = url; // the next argument's text may reuse the nursery
    const char* body = ArgText(args, argc, 1);
    RValue_SetReal(Result, HTTP_Post(keptUrl.c_str(), body ? body : "", TextResult, nullptr, nullptr,
                                     g_HttpConnectTimeout));
}

HTTP_FN(HttpGetFile)
{
    RValue_SetReal(Result, -1);
    const char* urlText = ArgText(args, argc, 0);
    if (!IsWebUrl(urlText)) return;
    const std::string url = urlText;
    const char* name = ArgText(args, argc, 1);
    char path[LOADSAVE_PATH_MAX];
    if (!name || LoadSave_GetSavePath(path, name) != 0 || !path[0])
    {
        g_ConsoleOutput.Output("http_get_file: cannot write \"%s\": not in the save area\n",
                               name ? name : "");
        return;
    }
    // A name such as "a/b.txt" needs its folder before the client can move the finished file
    // there.
    File_CreateParentDirectory(path);
    const size_t n = strlen(path);
    // The local path array is gone when this function returns, while the request goes on, so the
    // callbacks get a heap copy, terminator included.
    char* kept = (char*)MemMgr_Alloc(n + 1);
    if (!kept) return;
    memcpy(kept, path, n + 1);
    const int32_t id = HTTP_GetFile(url.c_str(), kept, FileResult, FileCleanup, kept, g_HttpConnectTimeout);
    // A request that did not start leaves the copy with this function. Once started, FileResult or
    // FileCleanup frees it.
    if (id < 0) MemMgr_Free(kept);
    RValue_SetReal(Result, id);
}

// Works in three steps whose order matters: find the body, build the headers, send. The body's
// size must be known before a Content-Length entry can be cut down to it.
HTTP_FN(HttpRequest)
{
    RValue_SetReal(Result, -1);
    const char* urlText = ArgText(args, argc, 0);
    if (!IsWebUrl(urlText)) return;
    const std::string url = urlText;
    const char* methodText = ArgText(args, argc, 1);
    const std::string method = methodText ? methodText : "";

    // The body: text, a buffer's bytes, or an empty buffer to receive the answer.
    std::string text;
    bool isText = false;
    int32_t bufferIndex = -1;
    IBuffer* buffer = nullptr;
    // Negative means that no limit is known yet; a buffer with data replaces it with its used
    // size, and the header map may lower that.
    int32_t contentLength = -1;
    if (argc > 3 && RValue_Kind(args[3]) == RVK_String)
    {
        isText = true;
        text = RValue_StringText(args[3]);
    }
    else if (argc > 3)
    {
        bufferIndex = Arg_GetRefValidated(
            args, 3, BUFFER_REF_TYPE, [](int32_t i) { return Buffer_Get(i) != nullptr; }, true, true);
        buffer = Buffer_Get(bufferIndex);
        if (buffer && buffer->UsedSize() > 0) contentLength = (int32_t)buffer->UsedSize();
    }
    const int32_t bufferUsed = buffer ? (int32_t)buffer->UsedSize() : -1;

    // The header text from the map, in the map's order; a "Content-Length" entry
    // (any case) limits the body, and one spelled exactly so states that limit.
    std::string headers;
    if (argc > 2)
    {
        // Held through the lookup and both walks, so that the second walk sees the same entries as
        // the first.
        DsMutexGuard lock;
        const int32_t mapIndex = Arg_GetRefIndex(args, 2, DS_REF_MAP, true);
        if (DsMap* map = g_DsMaps.Get(mapIndex))
        {
            // The limit needs a walk of its own: an entry spelled "content-length" may come after
            // "Content-Length" and still change the number written for it. The last match wins.
            map->ForEach(
                [&](DsMapEntry* e)
                {
                    const std::string key = VXGS(&e->key, 0);
                    if (strcasecmp(key.c_str(), "Content-Length") != 0) return;
                    const int32_t given = atoi(VXGS(&e->value, 0));
                    // With 20 used bytes, a given 50 becomes 20 and a given 8 stays 8. An empty
                    // receiving buffer does not cap the value.
                    contentLength = bufferUsed > 0 ? std::min(given, bufferUsed) : given;
                });
            // Keeps the length inside the text: for "hello" a given 9 becomes 5, while 3 stays and
            // sends "hel".
            if (isText && contentLength > (int32_t)text.size()) contentLength = (int32_t)text.size();
            map->ForEach(
                [&](DsMapEntry* e)
                {
                    // Copied before the value is converted, since that conversion may reuse the
                    // key's storage.
                    const std::string key = VXGS(&e->key, 0);
                    char number[16];
                    const char* value;
                    if (key == "Content-Length")
                    {
                        // Writes the capped number instead of the map's text, so the header agrees
                        // with the bytes sent. The longest 32-bit value takes 11 characters and a
                        // terminator, which fits.
                        snprintf(number, sizeof number, "%d", contentLength);
                        value = number;
                    }
                    else
                        value = VXGS(&e->value, 0);
                    headers += key + ": " + value + "\r\n";
                });
        }
    }

    int32_t id = -1;
    if (buffer && buffer->UsedSize() == 0)
    {
        // The hold is taken before the request starts, so the buffer is already kept when the
        // answer arrives. If it cannot be taken, the result stays -1.
        if (!Buffer_AddUser(bufferIndex)) return;
        id = HTTP_Request(url.c_str(), method.c_str(), headers.c_str(), nullptr, BufferResult, BufferCleanup,
                          BufferToken(bufferIndex), g_HttpConnectTimeout, -1);
        // No callback will release the hold of a request that did not start.
        if (id < 0) Buffer_ReleaseUser(bufferIndex);
    }
    else if (buffer)
    {
        // A negative length would take the bytes as text: a buffer sends its used bytes.
        const int32_t length = contentLength < 0 ? bufferUsed : contentLength;
        id = HTTP_Request(url.c_str(), method.c_str(), headers.c_str(), buffer->Data(), TextResult, nullptr,
                          nullptr, g_HttpConnectTimeout, length);
    }
    else
    {
        // Without a usable limit, -1 makes the client take the body as text; a request without a
        // body also passes -1.
        const int32_t length = isText && contentLength >= 0 ? contentLength : -1;
        id = HTTP_Request(url.c_str(), method.c_str(), headers.c_str(),
                          isText ? (const uint8_t*)text.c_str() : nullptr, TextResult, nullptr, nullptr,
                          g_HttpConnectTimeout, length);
    }
    RValue_SetReal(Result, id);
}

// The setter below stores nothing, so this answer is the same whatever a script has set.
HTTP_FN(HttpGetRequestCrossorigin)
{
    RValue_SetString(&Result, "");
}

HTTP_FN(HttpSetRequestCrossorigin) {}

HTTP_FN(HttpGetConnectTimeout)
{
    RValue_SetReal(Result, 0);
    // Zeroes the whole 64-bit field before the 32-bit value goes in, so no bits of the real remain
    // beside it.
    Result.v64 = 0;
    Result.v32 = g_HttpConnectTimeout;
    Result.kind = RVK_Int32;
}

HTTP_FN(HttpSetConnectTimeout)
{
    if (argc < 1) return;
    // 0 and negative values become 1, and 700000 becomes 600000. Requests already started keep the
    // time-out they were given.
    g_HttpConnectTimeout = std::clamp(VXGI32(args, 0), 1, kMaxTimeout);
}
} // namespace

void InitHttpFunctions()
{
    g_HttpConnectTimeout = HTTP_DEFAULT_CONNECT_TIMEOUT;
    Function_Add("http_post_string", F_HttpPostString, 2, false);
    Function_Add("http_get", F_HttpGet, 1, false);
    Function_Add("http_get_file", F_HttpGetFile, 2, false);
    Function_Add("http_request", F_HttpRequest, 4, false);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0, false);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1, false);
    Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0, false);
    Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1, false);
}
