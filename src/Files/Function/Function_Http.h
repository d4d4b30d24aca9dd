// The HTTP builtins of the file family: http_get, http_post_string, http_get_file
// and http_request return a request id at once; the outcome reaches the game as
// async event 62 with an async_load map of "id", "url" (the final URL after
// redirects), "result", "http_status", "response_headers" (a ds_map that lives
// while the event runs), for buffer results "contentLength" and
// "sizeDownloaded", and "status" (0 success, -1 failure). GET requests also
// send progress events ("status" 1) while their body arrives.
//
// Only "http://" and "https://" URLs (case-sensitive) are sent; any other gives
// -1 and nothing else. The connect time-out (http_set_connect_timeout, 1 to
// 600000 ms, 60000 at each start) goes with every request.
//
// http_get_file's name resolves into the save area (a name that leaves it gives
// -1 with a console line); the file appears there, complete, only when the
// transfer succeeded, whatever its HTTP status; after a failed or interrupted
// transfer there is no file and "status" is -1.
//
// http_request: a string body is sent as text; a buffer with data is sent as its
// bytes; an existing buffer with nothing in it receives the response at its
// position instead (held against buffer_delete until the answer is in). A
// Content-Length entry of the header map limits how many bytes of the body are
// sent. A failed request leaves the receiving buffer untouched.
#pragma once
#include <cstdint>

// Resets the time-out and registers the eight builtins in their fixed order
// (InitFileFunctions calls it between the INI and JSON builtins).
void InitHttpFunctions();
