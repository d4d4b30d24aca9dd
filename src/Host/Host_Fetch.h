// A blocking HTTPS fetch for worker threads, and SHA-256 digests.
//
// HostFetch_Get runs one GET to its end on the calling thread (libcurl's easy
// interface, loaded on first use as the HTTP client loads it). Only https is
// spoken, also for redirects (at most 5): a plain http address fails before any
// connection. TLS verifies the chain and the host name through the HTTP client's
// trust set-up (HostTls_PrepareContext: the system store and the extra CA file
// that HostHttp_Open was given). A status outside 200-299 fails. The body is
// limited to maxBytes: a longer one (stated or received) fails and nothing of it
// is kept. The time-out is one of inactivity. A cancel flag, read by libcurl's
// progress callback, stops the transfer cooperatively.
//
// A body goes to memory, or into an open file the caller owns (the caller writes
// beside its target and renames after its own checks: nothing here decides that a
// file is good).
//
// HostDigest_Sha256*: OpenSSL 3's EVP interface (libcrypto loaded on first use),
// the digest as 64 lowercase hexadecimal digits.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

struct HostFetchRequest
{
    std::string url;
    long timeoutSeconds = 10;
    int64_t maxBytes = (int64_t)1 << 20;
    const std::atomic<bool>* cancel = nullptr; // non-null: set stops the transfer
    FILE* file = nullptr;                      // non-null: the body is written here
};

struct HostFetchResult
{
    bool ok = false;
    bool cancelled = false;
    bool tooLarge = false;
    long status = 0;
    int64_t bytes = 0; // body bytes received
    std::string body;  // when no file was given
    std::string error; // why it failed
};

// Any thread.
HostFetchResult HostFetch_Get(const HostFetchRequest& request);

// False when libcrypto cannot be loaded or the file cannot be read.
bool HostDigest_Sha256File(const std::string& path, std::string* hex);
bool HostDigest_Sha256(const void* data, size_t size, std::string* hex);
