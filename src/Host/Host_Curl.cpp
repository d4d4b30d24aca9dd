// The one load of libcurl (see the header).
#include "Host/Host_Curl.h"

#include <cstdio>
#include <dlfcn.h>
#include <mutex>

// Loads libcurl on the first call and gives later callers the same table of function pointers. The
// load runs under a once flag, so callers that arrive together wait until it has finished. A
// failure is final too: the ready flag stays false, and later calls return null without another
// attempt.
const HostCurl* Host_Curl()
{
    static HostCurl s_curl;
    static bool s_ready = false;
    static std::once_flag s_once;
    std::call_once(s_once,
                   []
                   {
                       void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
                       if (!lib)
                       {
                           fprintf(stderr, "runner: libcurl cannot be loaded (%s): no HTTP requests\n", dlerror());
                           return;
                       }
                       // Filled locally and copied only when complete, so a missing function
                       // leaves the shared table untouched.
                       HostCurl c;
#define HOST_CURL_LOOKUP(name)                                                                               \
    if (!(c.name = (decltype(c.name))dlsym(lib, "curl_" #name)))                                            \
    {                                                                                                        \
        fprintf(stderr, "runner: curl_" #name " is missing: no HTTP requests\n");                           \
        return;                                                                                              \
    }
                       // For easy_init the macro looks up curl_easy_init and casts it to that
                       // member's own type.
                       HOST_CURL_FUNCTIONS(HOST_CURL_LOOKUP)
#undef HOST_CURL_LOOKUP
                       // Not thread-safe in libcurl itself: the once above makes it so.
                       if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
                       {
                           fprintf(stderr, "runner: libcurl could not start: no HTTP requests\n");
                           return;
                       }
                       s_curl = c;
                       s_ready = true;
                   });
    return s_ready ? &s_curl : nullptr;
}
