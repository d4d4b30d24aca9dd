// A blocking HTTPS fetch and SHA-256 digests (see the header).
#include "Host/Host_Fetch.h"

#include "Host/Host_Curl.h"
#include "Host/Host_Http.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Links libcurl's callbacks to the running HostFetch_Get call: OnBody writes through it to the
// caller's result, and OnProgress reads the caller's cancel flag.
struct Sink
{
    const HostFetchRequest* request;
    HostFetchResult* result;
    bool writeFailed = false;
};

// libcurl takes any return other than the size it handed over as a write error and ends the
// transfer. The reason is left in tooLarge or writeFailed, because libcurl's own code is the same
// for both.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Sink* s = (Sink*)user;
    const size_t n = size * count;
    // Checked before anything of the chunk is stored. With maxBytes 10 and 8 bytes held, a chunk
    // of 2 still fits, while a chunk of 3 makes 11 and is refused whole.
    if (s->result->bytes + (int64_t)n > s->request->maxBytes)
    {
        s->result->tooLarge = true;
        return 0;
    }
    if (s->request->file)
    {
        if (fwrite(data, 1, n, s->request->file) != n)
        {
            s->writeFailed = true;
            return 0;
        }
    }
    else
        s->result->body.append(data, n);
    s->result->bytes += (int64_t)n;
    return n;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl calls
// this also while no data arrives, so a cancel is noticed on a stalled connection too.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const Sink* s = (const Sink*)user;
    return s->request->cancel && s->request->cancel->load() ? 1 : 0;
}

// The trust set-up loads its libraries on its first use: that one is made alone;
// after it, set-ups on several threads only read.
std::once_flag s_tlsFirst;
// libcurl calls this for a new TLS context before the handshake; any code but CURLE_OK fails the
// connection.
CURLcode OnSslContext(CURL*, void* sslContext, void*)
{
    bool ok = false, first = false;
    // Only the thread that runs the lambda gets first set, and its context is then done. A thread
    // that waited here, or came later, has its own context still to prepare. A failed first set-up
    // also counts as the one run; later contexts are still tried.
    std::call_once(s_tlsFirst, [&] { ok = HostTls_PrepareContext(sslContext), first = true; });
    if (!first) ok = HostTls_PrepareContext(sslContext);
    return ok ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// One handle per thread, kept between fetches: its connections (and their TLS
// sessions) serve the next fetch from the same server. It holds its share for
// its whole life: libcurl frees a share only once no handle uses it, so the
// handle goes first.
struct ThreadHandle
{
    CURL* easy = nullptr;
    std::shared_ptr<HostFetchShare> share;
    void Drop()
    {
        if (easy) Host_Curl()->easy_cleanup(easy);
        easy = nullptr;
        share.reset();
    }
    ~ThreadHandle() { Drop(); }
};
thread_local ThreadHandle t_handle;
} // namespace

struct HostFetchShare
{
    CURLSH* share = nullptr;
    // One lock per kind of data: a session lookup does not wait for a name lookup.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    // The body runs before the members are destroyed, so the locks still exist while libcurl takes
    // them during the clean-up.
    ~HostFetchShare()
    {
        if (share) Host_Curl()->share_cleanup(share);
    }
};

namespace
{
// user is the HostFetchShare given as CURLSHOPT_USERDATA. The access kind is ignored, so two
// readers of the same kind of data also wait for each other.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    if ((unsigned)data < CURL_LOCK_DATA_LAST) ((HostFetchShare*)user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user)
{
    if ((unsigned)data < CURL_LOCK_DATA_LAST) ((HostFetchShare*)user)->locks[data].unlock();
}
} // namespace

// Gives null when libcurl is absent or refuses a setting; the half-made share is then released by
// its destructor. A request with a null share is fetched without sharing.
std::shared_ptr<HostFetchShare> HostFetch_NewShare()
{
    const HostCurl* curl = Host_Curl();
    if (!curl) return nullptr;
    auto s = std::make_shared<HostFetchShare>();
    s->share = curl->share_init();
    if (!s->share) return nullptr;
    bool ok = curl->share_setopt(s->share, CURLSHOPT_LOCKFUNC, (curl_lock_function)LockShare) == CURLSHE_OK;
    ok = ok &&
         curl->share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, (curl_unlock_function)UnlockShare) == CURLSHE_OK;
    // A raw pointer, which adds no owner: the callbacks rely on the shared_ptr copies held by
    // callers and thread handles.
    ok = ok && curl->share_setopt(s->share, CURLSHOPT_USERDATA, (void*)s.get()) == CURLSHE_OK;
    ok = ok && curl->share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    ok = ok && curl->share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    return ok ? s : nullptr;
}

HostFetchResult HostFetch_Get(const HostFetchRequest& r)
{
    HostFetchResult out;
    const HostCurl* curl = Host_Curl();
    if (!curl)
    {
        out.error = "libcurl cannot be loaded";
        return out;
    }
    if (r.url.compare(0, 8, "https://") != 0)
    {
        out.error = "only https addresses are fetched";
        return out;
    }
    if (r.cancel && r.cancel->load())
    {
        out.cancelled = true;
        out.error = "cancelled";
        return out;
    }
    // A handle stays bound to one share. If a thread fetches with a share and then without one,
    // the pointers differ, and the handle is dropped along with its open connections.
    if (t_handle.easy && t_handle.share != r.share) t_handle.Drop();
    if (!t_handle.easy)
    {
        // When this gives null, the next fetch on the thread finds easy still null and tries
        // again.
        t_handle.easy = curl->easy_init();
        t_handle.share = r.share;
    }
    else
        curl->easy_reset(t_handle.easy);
    CURL* e = t_handle.easy;
    if (!e)
    {
        out.error = "libcurl could not start a transfer";
        return out;
    }
    Sink sink{&r, &out};
    char error[CURL_ERROR_SIZE] = {};
    // Zero or a negative value becomes 10 seconds. It bounds connecting and stalling separately,
    // not the whole transfer.
    const long timeout = r.timeoutSeconds > 0 ? r.timeoutSeconds : 10;
    // From here on, one refused setting skips the rest and the transfer is not started, so no
    // fetch runs with, say, the https limit or the certificate check unset.
    bool ok = curl->easy_setopt(e, CURLOPT_URL, r.url.c_str()) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    // The prefix check above sees only the first address; this one holds for the targets of
    // redirects.
    ok = ok && curl->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_MAXREDIRS, 5L) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which would not suit fetches on several
    // threads.
    ok = ok && curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    // Progress calls are off by default; without this line OnProgress would not run and a cancel
    // would go unseen.
    ok = ok && curl->easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_XFERINFODATA, &sink) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext) == CURLE_OK;
    // The trust set-up replaces every context's store with its own: a bundle
    // libcurl read first (at each new handle's first handshake, on each worker
    // at once) would be read for nothing.
    ok = ok && curl->easy_setopt(e, CURLOPT_CAINFO, (const char*)nullptr) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_CAPATH, (const char*)nullptr) == CURLE_OK;
    // Set again after every reset, whatever a reset keeps of it.
    if (r.share) ok = ok && curl->easy_setopt(e, CURLOPT_SHARE, r.share->share) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeout) == CURLE_OK;
    ok = ok && curl->easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    // Ends the transfer after timeout seconds below 1 byte per second. A slow answer that keeps
    // moving may take far longer than timeout.
    ok = ok && curl->easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeout) == CURLE_OK;
    // Refuses an answer by its announced length, before the body. Where no length is announced,
    // the count in OnBody is what stops it. A maxBytes of 0 means no limit to libcurl, but OnBody
    // still refuses the first byte.
    ok = ok && curl->easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)r.maxBytes) == CURLE_OK;
    if (!ok)
    {
        out.error = "libcurl refused the request's settings";
        return out;
    }
    const CURLcode code = curl->easy_perform(e);
    curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
    if (code == CURLE_FILESIZE_EXCEEDED) out.tooLarge = true;
    // The flags are tested ahead of the general code: a stop by OnBody arrives as a plain write
    // error, whose text would hide the real reason.
    if (out.tooLarge)
        out.error = "the answer is longer than " + std::to_string(r.maxBytes) + " bytes";
    else if (code == CURLE_ABORTED_BY_CALLBACK)
    {
        out.cancelled = true;
        out.error = "cancelled";
    }
    else if (sink.writeFailed)
        out.error = "the file could not be written";
    else if (code != CURLE_OK)
        out.error = error[0] ? error : curl->easy_strerror(code);
    else if (out.status < 200 || out.status > 299)
        out.error = "status " + std::to_string(out.status);
    else
        out.ok = true;
    // The text of an error page, such as a 404's, is not handed on. Bytes already written to the
    // request's file stay there.
    if (!out.ok) out.body.clear();
    return out;
}

// ---- SHA-256 ---------------------------------------------------------------------

namespace
{
struct Crypto
{
    decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) init = nullptr;
    decltype(&::EVP_DigestUpdate) update = nullptr;
    decltype(&::EVP_DigestFinal_ex) final = nullptr;
    bool ready = false;
};
Crypto s_crypto;
std::once_flag s_cryptoOnce;

// Runs once, so a failure lasts for the life of the process and every digest then returns false.
// The library is not closed after success, since the pointers in s_crypto lead into it.
void LoadCrypto()
{
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    Crypto c;
    c.ctx_new = (decltype(c.ctx_new))dlsym(lib, "EVP_MD_CTX_new");
    c.ctx_free = (decltype(c.ctx_free))dlsym(lib, "EVP_MD_CTX_free");
    c.sha256 = (decltype(c.sha256))dlsym(lib, "EVP_sha256");
    c.init = (decltype(c.init))dlsym(lib, "EVP_DigestInit_ex");
    c.update = (decltype(c.update))dlsym(lib, "EVP_DigestUpdate");
    c.final = (decltype(c.final))dlsym(lib, "EVP_DigestFinal_ex");
    c.ready = c.ctx_new && c.ctx_free && c.sha256 && c.init && c.update && c.final;
    // Copied only when complete: s_crypto holds either all of the functions or none.
    if (c.ready) s_crypto = c;
}

// Feeds the digest from read(buffer, size) until it gives 0; false on a failed read (-1).
template <class Read> bool Digest(Read read, std::string* hex)
{
    // Callers on other threads wait here until the load is over; afterwards s_crypto is only read
    // and needs no lock.
    std::call_once(s_cryptoOnce, LoadCrypto);
    if (!s_crypto.ready) return false;
    EVP_MD_CTX* ctx = s_crypto.ctx_new();
    if (!ctx) return false;
    bool ok = s_crypto.init(ctx, s_crypto.sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;)
    {
        if (!ok) break;
        const long n = read(buffer.data(), buffer.size());
        // Clearing ok keeps the data read so far from being finished into a digest that looks
        // valid. At 0, the normal end, ok is left as it is.
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = s_crypto.update(ctx, buffer.data(), (size_t)n) == 1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && s_crypto.final(ctx, md, &len) == 1 && len == 32;
    s_crypto.ctx_free(ctx);
    // hex is first touched after this point, so a failure leaves the caller's string as it was.
    if (!ok) return false;
    static const char kHex[] = "0123456789abcdef";
    hex->clear();
    // Two lower-case digits per byte, high half first: 0xA7 gives "a7", and 32 bytes give 64
    // characters.
    for (unsigned i = 0; i < len; ++i)
    {
        *hex += kHex[md[i] >> 4];
        *hex += kHex[md[i] & 15];
    }
    return true;
}
} // namespace

bool HostDigest_Sha256File(const std::string& path, std::string* hex)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = Digest(
        [f](unsigned char* b, size_t n) -> long
        {
            const size_t got = fread(b, 1, n, f);
            // fread gives 0 both at the end and on an error; ferror tells them apart. A short
            // count is passed on as data.
            return got == 0 && ferror(f) ? -1 : (long)got;
        },
        hex);
    fclose(f);
    return ok;
}

bool HostDigest_Sha256(const void* data, size_t size, std::string* hex)
{
    size_t at = 0;
    return Digest(
        [&](unsigned char* b, size_t n) -> long
        {
            // For 100000 bytes and the 65536-byte buffer the reads give 65536, 34464 and then 0,
            // which ends the digest.
            const size_t take = std::min(n, size - at);
            memcpy(b, (const char*)data + at, take);
            at += take;
            return (long)take;
        },
        hex);
}
