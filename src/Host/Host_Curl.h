// libcurl, loaded with the first request that needs it: linked, it and its
// dependencies (SSH, LDAP, Kerberos and the like) would be loaded and relocated
// at every start, also by games that never ask for a page. The HTTP client, the
// blocking fetch and the glue's JSON client share this one load.
#pragma once
#include <curl/curl.h>

#define HOST_CURL_FUNCTIONS(X)                                                                              \
    X(global_init)                                                                                          \
    X(easy_init) X(easy_setopt) X(easy_perform) X(easy_getinfo) X(easy_cleanup) X(easy_reset)              \
        X(easy_strerror) X(slist_append) X(slist_free_all) X(multi_init) X(multi_add_handle)               \
            X(multi_remove_handle) X(multi_cleanup) X(multi_perform) X(multi_poll) X(multi_info_read)      \
                X(share_init) X(share_setopt) X(share_cleanup) X(easy_pause)

struct HostCurl
{
#define HOST_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    HOST_CURL_FUNCTIONS(HOST_CURL_POINTER)
#undef HOST_CURL_POINTER
};

// The library with its global set-up done, or null (said once on stderr) when it
// or one of its functions is missing. Safe from any thread.
const HostCurl* Host_Curl();
