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
// The fetches of one downloader's workers can share a HostFetchShare (libcurl's
// share interface, each kind of data under a lock of its own): TLS sessions, so
// that a connection resumes a session another worker's handshake made instead
// of a full handshake, and resolved names. Connections stay each thread's own:
// libcurl does not support one connection cache used by concurrent threads. A
// thread's handle keeps the share it was made with alive; a fetch with another
// share (or none) makes the thread a new handle.
//
// The trust store is the trust set-up's alone: libcurl is not asked to read its
// own CA bundle for every new handle, only for the set-up to replace it.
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
#include <memory>
#include <string>

struct HostFetchShare;

struct HostFetchRequest
{
    std::string url;
    long timeoutSeconds = 10;
    int64_t maxBytes = (int64_t)1 << 20;
    const std::atomic<bool>* cancel = nullptr; // non-null: set stops the transfer
    FILE* file = nullptr;                      // non-null: the body is written here
    std::shared_ptr<HostFetchShare> share;     // non-null: sessions and names shared with its other fetches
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
// A share for fetches on several threads; null when libcurl cannot be loaded or
// will not make one (the fetches then go each on their own).
std::shared_ptr<HostFetchShare> HostFetch_NewShare();

// False when libcrypto cannot be loaded or the file cannot be read.
bool HostDigest_Sha256File(const std::string& path, std::string* hex);
bool HostDigest_Sha256(const void* data, size_t size, std::string* hex);
