// The host's HTTP client and TLS trust set-up (see the header).
#include "Host/Host_Http.h"

#include "Host/Host_Clock.h"
#include "Host/Host_Curl.h"
#include "Platform/Console.h"
#include "Files/IO/HTTPRequestHandler.h"
#include "Files/Network/Network_Tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace
{
// The OpenSSL that libcurl loads serves the TLS set-up of its connections and
// the WebSocket client's sessions; like libcurl (Host_Curl.h) it is loaded with
// the first request, not linked.
struct NetLibraries : HostCurl
{
#define RUNNER_TLS_FUNCTIONS(X)                                                                              \
    X(SSL_CTX_set_verify)                                                                                    \
    X(X509_STORE_load_file)                                                                                  \
    X(SSL_CTX_set_cert_verify_callback) X(X509_verify_cert) X(X509_STORE_CTX_get_error) X(TLS_client_method) \
        X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_get0_param)  \
            X(X509_VERIFY_PARAM_set_hostflags) X(X509_VERIFY_PARAM_set1_host)                                \
                X(X509_VERIFY_PARAM_set1_ip_asc) X(BIO_new_bio_pair) X(BIO_free) X(BIO_read) X(BIO_write)    \
                    X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_do_handshake) X(SSL_get_error)             \
                        X(ERR_clear_error) X(ERR_print_errors_cb) X(SSL_read) X(SSL_write) X(SSL_pending)    \
                            X(SSL_peek) X(SSL_get_verify_result) X(X509_verify_cert_error_string)            \
                                X(X509_STORE_new) X(X509_STORE_free) X(X509_STORE_set_default_paths)         \
                                    X(SSL_CTX_set1_cert_store)
#define RUNNER_TLS_POINTER(name) decltype(&::name) name = nullptr;
    RUNNER_TLS_FUNCTIONS(RUNNER_TLS_POINTER)
#undef RUNNER_TLS_POINTER
    bool loaded = false;
};
NetLibraries s_net;

// The workers of the fetch and the glue's client set up TLS contexts too, so the
// load happens once, whichever thread asks first.
bool LoadNetLibraries()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       const HostCurl* curl = Host_Curl();
                       if (!curl) return;
                       // libssl by the soname libcurl itself was linked against: the same instance.
                       void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
                       if (!ssl)
                       {
                           fprintf(stderr, "runner: libssl cannot be loaded (%s): no HTTP requests\n",
                                   dlerror());
                           return;
                       }
                       NetLibraries n;
                       static_cast<HostCurl&>(n) = *curl;
#define RUNNER_TLS_LOOKUP(name)                                                                              \
    if (!(n.name = (decltype(n.name))dlsym(ssl, #name)))                                                     \
    {                                                                                                        \
        fprintf(stderr, "runner: %s is missing: no HTTP requests\n", #name);                                 \
        return;                                                                                              \
    }
                       RUNNER_TLS_FUNCTIONS(RUNNER_TLS_LOOKUP)
#undef RUNNER_TLS_LOOKUP
                       n.loaded = true;
                       s_net = n;
                   });
    return s_net.loaded;
}

constexpr long kMaxRedirects = 10;

struct Transfer
{
    CURL* easy = nullptr;
    int32_t tag = -1;
    std::string url;
    bool progress = false;
    curl_slist* headers = nullptr;
    std::vector<uint8_t> requestBody;
    // A body held in memory: one block of the announced length, else blocks of
    // HOSTHTTP_BODY_BLOCK bytes, none moved while the body grows; joined at the end.
    std::vector<std::vector<uint8_t>> blocks;
    size_t received = 0;
    size_t pumpBytes = 0; // taken since the pump began
    bool paused = false;
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    std::string destination; // downloads to a file
    std::string temporary;
    FILE* file = nullptr;
    bool writeFailed = false;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (file) fclose(file);
        if (!temporary.empty()) unlink(temporary.c_str());
        if (easy) s_net.easy_cleanup(easy);
        s_net.slist_free_all(headers);
    }
};

struct ClientState
{
    CURLM* multi = nullptr;
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::string caFile;
};
ClientState s_client;

void Keep(Transfer* t, const uint8_t* data, size_t n)
{
    if (t->blocks.empty())
    {
        curl_off_t length = -1;
        if (s_net.easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        t->blocks.emplace_back().reserve(length > 0 ? (size_t)length : HOSTHTTP_BODY_BLOCK);
    }
    while (n > 0)
    {
        std::vector<uint8_t>& last = t->blocks.back();
        const size_t room = last.capacity() - last.size();
        if (room == 0)
        {
            t->blocks.emplace_back().reserve(HOSTHTTP_BODY_BLOCK);
            continue;
        }
        const size_t part = n < room ? n : room;
        last.insert(last.end(), data, data + part);
        data += part;
        n -= part;
    }
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Transfer* t = (Transfer*)user;
    const size_t n = size * count;
    // A refusal stays one: libcurl may call again (a resumed transfer's held piece).
    if (t->tooLarge || t->writeFailed) return 0;
    // What a pump takes is bounded however fast the body comes: the rest waits in
    // the socket (libcurl hands this piece again once the pump resumes it).
    if (t->pumpBytes > 0 && t->pumpBytes + n > HOSTHTTP_PUMP_BYTES)
    {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->pumpBytes += n;
    if (t->file)
    {
        if (fwrite(data, 1, n, t->file) != n)
        {
            t->writeFailed = true;
            return 0; // stops the transfer
        }
    }
    else
    {
        if (t->received + n > HOSTHTTP_MAX_MEMORY_BODY)
        {
            t->tooLarge = true;
            std::vector<std::vector<uint8_t>>().swap(t->blocks);
            t->received = 0;
            return 0; // stops the transfer
        }
        Keep(t, (const uint8_t*)data, n);
        t->received += n;
    }
    if (t->progress && n > 0)
    {
        curl_off_t length = -1;
        if (s_net.easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        HTTPRequestHandler::getInstance()->requestDidReceiveBytes(t->tag, (int64_t)n, (int64_t)length);
    }
    return n;
}

// Header lines of every response arrive here; a status line starts a new response
// (a redirect's or an interim one), so only the final response's headers remain.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    Transfer* t = (Transfer*)user;
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0)
        t->responseHeaders.clear();
    else if (const size_t colon = line.find(':'); colon != std::string::npos && colon > 0)
    {
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
            ++v;
        t->responseHeaders.emplace_back(line.substr(0, colon), line.substr(v));
    }
    return n;
}

CURLcode OnSslContext(CURL*, void* sslContext, void*)
{
    return HostTls_PrepareContext(sslContext) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool Configure(Transfer* t, const HttpClientRequest& r)
{
    CURL* e = t->easy;
    bool ok = s_net.easy_setopt(e, CURLOPT_URL, r.url.c_str()) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_WRITEDATA, t) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_HEADERDATA, t) == CURLE_OK;
    // Verification stays on whatever else is set; the trust set-up adds the extra CA.
    ok = ok && s_net.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && s_net.easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext) == CURLE_OK;
    if (r.timeoutSeconds > 0)
    {
        ok = ok && s_net.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, (long)r.timeoutSeconds) == CURLE_OK;
        ok = ok && s_net.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
        ok = ok && s_net.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, (long)r.timeoutSeconds) == CURLE_OK;
    }
    // A body held in memory that is stated to be too large fails before it comes.
    if (r.downloadPath.empty())
        ok = ok && s_net.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)HOSTHTTP_MAX_MEMORY_BODY) ==
                       CURLE_OK;
    bool namesType = false;
    for (const auto& h : r.headers)
        namesType = namesType || strcasecmp(h.first.c_str(), "Content-Type") == 0;
    for (const auto& h : r.headers)
        if (curl_slist* more = s_net.slist_append(t->headers, (h.first + ": " + h.second).c_str()))
            t->headers = more;
        else
            ok = false;
    // No "Expect: 100-continue" round trip before larger bodies.
    if (curl_slist* more = s_net.slist_append(t->headers, "Expect:")) t->headers = more;
    const std::string& m = r.method;
    // A GET sends a body only when there is one; a HEAD never does.
    const bool sendsBody = r.hasBody && m != "HEAD" && (!r.body.empty() || m != "GET");
    // Only the caller's headers go with a body: libcurl would call every body a form.
    if (sendsBody && !namesType)
    {
        if (curl_slist* more = s_net.slist_append(t->headers, "Content-Type:"))
            t->headers = more;
        else
            ok = false;
    }
    ok = ok && s_net.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers) == CURLE_OK;

    if (m == "HEAD")
        ok = ok && s_net.easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    else if (m != "GET" && m != "POST")
        ok = ok && s_net.easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str()) == CURLE_OK;
    if (sendsBody)
    {
        t->requestBody = r.body;
        static const char kEmpty[1] = {0};
        ok = ok &&
             s_net.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->requestBody.size()) == CURLE_OK;
        ok = ok && s_net.easy_setopt(e, CURLOPT_POSTFIELDS,
                                     t->requestBody.empty() ? kEmpty : (const char*)t->requestBody.data()) ==
                       CURLE_OK;
        // POSTFIELDS turns the request into a POST; the method given stays.
        if (m == "GET") ok = ok && s_net.easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK;
    }
    return ok;
}

// A method is one HTTP token: anything else would rewrite the request line.
bool IsToken(const std::string& s)
{
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7F || strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    return true;
}

// libcurl (and the TLS library under it) starts with the first request: a game
// that asks for nothing never pays for it.
bool StartClient()
{
    if (s_client.multi) return true;
    if (!LoadNetLibraries()) return false;
    s_client.multi = s_net.multi_init();
    if (!s_client.multi) fprintf(stderr, "runner: libcurl could not start: no HTTP requests\n");
    return s_client.multi != nullptr;
}

bool Start(const HttpClientRequest& r)
{
    if (!IsToken(r.method) || !StartClient()) return false;
    auto t = std::make_unique<Transfer>();
    t->tag = r.tag;
    t->url = r.url;
    t->progress = r.downloadProgress;
    t->easy = s_net.easy_init();
    if (!t->easy) return false;
    if (!r.downloadPath.empty())
    {
        t->destination = r.downloadPath;
        std::string pattern = r.downloadPath + ".XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return false;
        t->temporary = pattern;
        t->file = fdopen(fd, "wb");
        if (!t->file)
        {
            close(fd);
            return false;
        }
    }
    if (!Configure(t.get(), r)) return false;
    if (s_net.multi_add_handle(s_client.multi, t->easy) != CURLM_OK) return false;
    s_client.transfers.push_back(std::move(t));
    return true;
}

void CancelAll()
{
    for (auto& t : s_client.transfers)
        if (s_client.multi && t->easy) s_net.multi_remove_handle(s_client.multi, t->easy);
    s_client.transfers.clear();
}

// The end of a transfer: the file moved into place (downloads), then the layer's
// completion or failure callback.
void Finish(std::unique_ptr<Transfer> t, CURLcode code)
{
    s_net.multi_remove_handle(s_client.multi, t->easy);
    HttpClientResult r;
    r.tag = t->tag;
    long status = 0;
    if (s_net.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) r.status = (int32_t)status;
    char* effective = nullptr;
    r.finalUrl = s_net.easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective
                     ? effective
                     : t->url;
    r.headers = std::move(t->responseHeaders);
    if (code == CURLE_FILESIZE_EXCEEDED || t->tooLarge)
        r.error = "the response is larger than " + std::to_string(HOSTHTTP_MAX_MEMORY_BODY) + " bytes";
    else if (code != CURLE_OK)
        r.error = t->writeFailed ? "the downloaded file could not be written"
                  : t->error[0]  ? t->error
                                 : s_net.easy_strerror(code);
    if (t->file)
    {
        const bool closed = fclose(t->file) == 0;
        t->file = nullptr;
        if (r.error.empty() && !closed) r.error = "the downloaded file could not be written";
        if (r.error.empty() && rename(t->temporary.c_str(), t->destination.c_str()) != 0)
            r.error = "the downloaded file could not be moved into place";
        if (r.error.empty()) t->temporary.clear(); // it is the destination now
    }
    else if (t->blocks.size() == 1)
        r.body = std::move(t->blocks[0]);
    else
    {
        r.body.reserve(t->received);
        for (const std::vector<uint8_t>& b : t->blocks)
            r.body.insert(r.body.end(), b.begin(), b.end());
    }
    t.reset(); // the temporary file of a failure goes before the callback
    if (r.error.empty())
        HTTPRequestHandler::getInstance()->requestFinished(r);
    else
    {
        r.body.clear();
        HTTPRequestHandler::getInstance()->requestFailed(r);
    }
}
} // namespace

static void ForgetTrustStore();

bool HostHttp_Open(const std::string& caFile)
{
    HostHttp_Close();
    s_client.caFile = caFile;
    if (s_client.caFile.empty())
        if (const char* env = getenv("RUNNER_CA_FILE")) s_client.caFile = env;
    ForgetTrustStore();
    g_HttpHostOps.start = Start;
    g_HttpHostOps.cancelAll = CancelAll;
    return true;
}

void HostHttp_Close()
{
    CancelAll();
    if (s_client.multi) s_net.multi_cleanup(s_client.multi);
    ForgetTrustStore();
    s_client = ClientState{};
    g_HttpHostOps = HttpHostOps{};
}

int HostHttp_ActiveCount()
{
    return (int)s_client.transfers.size();
}

void HostHttp_Pump()
{
    if (!s_client.multi || s_client.transfers.empty()) return;
    // Resuming a transfer hands it the piece it paused on, inside the call; one
    // that refuses it there (too large, a failed write) ends now.
    for (size_t i = 0; i < s_client.transfers.size();)
    {
        Transfer& t = *s_client.transfers[i];
        t.pumpBytes = 0;
        const CURLcode resumed = t.paused ? (t.paused = false, s_net.easy_pause(t.easy, CURLPAUSE_CONT)) : CURLE_OK;
        if (resumed == CURLE_OK)
        {
            ++i;
            continue;
        }
        std::unique_ptr<Transfer> done = std::move(s_client.transfers[i]);
        s_client.transfers.erase(s_client.transfers.begin() + (long)i);
        Finish(std::move(done), resumed);
    }
    if (s_client.transfers.empty()) return;
    int running = 0;
    s_net.multi_perform(s_client.multi, &running);
    // A transfer that took this pump's share waits for the next pump, not on its socket.
    bool waiting = false;
    for (const auto& t : s_client.transfers)
        waiting = waiting || !t->paused;
    if (running > 0 && waiting && HostClock_IsFake())
    {
        s_net.multi_poll(s_client.multi, nullptr, 0, HOSTHTTP_FAKE_CLOCK_WAIT_MS, nullptr);
        s_net.multi_perform(s_client.multi, &running);
    }
    int left = 0;
    while (CURLMsg* m = s_net.multi_info_read(s_client.multi, &left))
    {
        if (m->msg != CURLMSG_DONE) continue;
        for (size_t i = 0; i < s_client.transfers.size(); ++i)
            if (s_client.transfers[i]->easy == m->easy_handle)
            {
                std::unique_ptr<Transfer> t = std::move(s_client.transfers[i]);
                s_client.transfers.erase(s_client.transfers.begin() + (long)i);
                Finish(std::move(t), m->data.result);
                break;
            }
    }
}

// ---- TLS -----------------------------------------------------------------------

namespace
{
// The trust store, built once per client and shared by every context: reading
// the system's certificates takes tens of milliseconds, and eight workers that
// each read them on every connection, inside the connect timeout, ran past it on
// a loaded machine. OpenSSL locks a shared store itself.
std::mutex s_trustLock;
X509_STORE* s_trust = nullptr;
bool s_trustBuilt = false;

// Under s_trustLock; null when the CA file cannot be read.
X509_STORE* TrustStore()
{
    if (s_trustBuilt) return s_trust;
    s_trustBuilt = true;
    s_trust = s_net.X509_STORE_new();
    if (!s_trust) return nullptr;
    s_net.X509_STORE_set_default_paths(s_trust);
    const std::string& caFile = s_client.caFile;
    if (!caFile.empty() && s_net.X509_STORE_load_file(s_trust, caFile.c_str()) != 1)
    {
        g_ReleaseConsoleOutput.Output("Unable to load the CA file %s\n", caFile.c_str());
        s_net.X509_STORE_free(s_trust);
        s_trust = nullptr;
    }
    return s_trust;
}
} // namespace

// A new client reads its CA file afresh, even under the same name: a test server
// started again makes a new CA there. Contexts keep their own references.
static void ForgetTrustStore()
{
    std::lock_guard<std::mutex> lock(s_trustLock);
    if (s_trust) s_net.X509_STORE_free(s_trust);
    s_trust = nullptr;
    s_trustBuilt = false;
}

bool HostTls_PrepareContext(void* sslContext)
{
    SSL_CTX* ctx = (SSL_CTX*)sslContext;
    if (!ctx || !LoadNetLibraries()) return false;
    s_net.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    {
        std::lock_guard<std::mutex> lock(s_trustLock);
        X509_STORE* store = TrustStore();
        if (!store) return false;
        // The context takes a reference of its own: a later rebuild frees only ours.
        s_net.SSL_CTX_set1_cert_store(ctx, store);
    }
    s_net.SSL_CTX_set_cert_verify_callback(ctx, verifySSLCertificateChainApple, nullptr);
    return true;
}

int verifySSLCertificateChainApple(struct x509_store_ctx_st* store, void*)
{
    const int verified = s_net.X509_verify_cert(store);
    if (verified == 1) return 1;
    const int error = s_net.X509_STORE_CTX_get_error(store);
    if (verified < 0)
        g_ReleaseConsoleOutput.Output("verifySSLCertificateChainApple: Unable to verify certificate\n");
    else if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_EMAIL_MISMATCH ||
             error == X509_V_ERR_IP_ADDRESS_MISMATCH)
        g_ReleaseConsoleOutput.Output(
            "verifySSLCertificateChainApple: Certificate trusted, but ID check failed\n");
    else
        g_ReleaseConsoleOutput.Output("verifySSLCertificateChainApple: Certificate not trusted\n");
    return 0;
}

// ---- TLS sessions over a memory pair (the WebSocket client's secure stream) ----

struct NetworkTlsSession
{
    SSL* ssl = nullptr;
    BIO* network = nullptr; // our end of the pair: ciphertext in and out
};

namespace
{
constexpr size_t kTlsPairSize = 65536;
SSL_CTX* s_tlsContext = nullptr;
int s_tlsSessions = 0;

int PrintTlsError(const char* text, size_t length, void*)
{
    g_ConsoleOutput.Output("%.*s\n", (int)(length && text[length - 1] == '\n' ? length - 1 : length), text);
    return 1;
}

void ReleaseTlsContext()
{
    if (--s_tlsSessions > 0 || !s_tlsContext) return;
    s_net.SSL_CTX_free(s_tlsContext);
    s_tlsContext = nullptr;
    s_tlsSessions = 0;
}

NetworkTlsSession* TlsOpen(int32_t id, const char* host)
{
    if (!LoadNetLibraries()) return nullptr;
    if (!s_tlsContext)
    {
        SSL_CTX* ctx = s_net.SSL_CTX_new(s_net.TLS_client_method());
        // The context is never made without verified trust: no session then.
        if (!ctx || !HostTls_PrepareContext(ctx) ||
            s_net.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1)
        {
            if (ctx) s_net.SSL_CTX_free(ctx);
            g_ConsoleOutput.Output("Socket(%d): Unable to create SSL context.\n", (int)id);
            return nullptr;
        }
        // The WebSocket stream hands the session what the memory pair takes and
        // keeps the rest in a buffer that may move before the next write.
        s_net.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                           nullptr);
        s_tlsContext = ctx;
    }
    ++s_tlsSessions;
    auto* t = new NetworkTlsSession;
    auto fail = [&](const char* line)
    {
        g_ConsoleOutput.Output(line, (int)id);
        if (t->ssl) s_net.SSL_free(t->ssl); // frees the attached internal end
        if (t->network) s_net.BIO_free(t->network);
        delete t;
        ReleaseTlsContext();
        return nullptr;
    };
    t->ssl = s_net.SSL_new(s_tlsContext);
    if (!t->ssl) return fail("Socket(%d): Unable to create SSL instance.\n");
    unsigned char ip[16];
    const bool literal = inet_pton(AF_INET, host, ip) == 1 || inet_pton(AF_INET6, host, ip) == 1;
    // Server names carry host names only; an address literal is checked as one.
    if (!literal &&
        s_net.SSL_ctrl(t->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, (void*)host) != 1)
        return fail("Socket(%d): Unable to set SSL connection hostname.\n");
    X509_VERIFY_PARAM* param = s_net.SSL_get0_param(t->ssl);
    s_net.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!param || (literal ? s_net.X509_VERIFY_PARAM_set1_ip_asc(param, host)
                           : s_net.X509_VERIFY_PARAM_set1_host(param, host, 0)) != 1)
        return fail("Socket(%d): Unable to set X509 host for cerificate verification.\n");
    BIO* internal = nullptr;
    if (s_net.BIO_new_bio_pair(&internal, kTlsPairSize, &t->network, kTlsPairSize) != 1)
        return fail("Socket(%d): Unable to create BIO pair for SSL connection.\n");
    s_net.SSL_set_bio(t->ssl, internal, internal);
    s_net.SSL_set_connect_state(t->ssl);
    return t;
}

void TlsClose(NetworkTlsSession* t)
{
    if (!t) return;
    s_net.SSL_free(t->ssl);
    s_net.BIO_free(t->network);
    delete t;
    ReleaseTlsContext();
}

int32_t TlsPut(NetworkTlsSession* t, const uint8_t* bytes, int32_t length)
{
    if (!t || length <= 0) return 0;
    const int r = s_net.BIO_write(t->network, bytes, length);
    return r > 0 ? r : 0;
}

int32_t TlsTake(NetworkTlsSession* t, uint8_t* out, int32_t capacity)
{
    if (!t || capacity <= 0) return 0;
    const int r = s_net.BIO_read(t->network, out, capacity);
    return r > 0 ? r : 0;
}

int32_t TlsHandshake(NetworkTlsSession* t, int32_t id)
{
    if (!t) return 2;
    s_net.ERR_clear_error();
    const int r = s_net.SSL_do_handshake(t->ssl);
    if (r == 1) return 1;
    const int e = s_net.SSL_get_error(t->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    g_ConsoleOutput.Output("Socket(%d): SSL handshake failed.\n", (int)id);
    const long verified = s_net.SSL_get_verify_result(t->ssl);
    if (verified != X509_V_OK)
        g_ConsoleOutput.Output("Socket(%d): Certificate refused: %s\n", (int)id,
                               s_net.X509_verify_cert_error_string(verified));
    s_net.ERR_print_errors_cb(PrintTlsError, nullptr);
    return 2;
}

int32_t TlsRead(NetworkTlsSession* t, uint8_t* out, int32_t capacity)
{
    if (!t || capacity <= 0) return -1;
    s_net.ERR_clear_error();
    const int r = s_net.SSL_read(t->ssl, out, capacity);
    if (r > 0) return r;
    const int e = s_net.SSL_get_error(t->ssl, r);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

int32_t TlsWrite(NetworkTlsSession* t, const uint8_t* bytes, int32_t length)
{
    if (!t || length < 0) return -1;
    if (length == 0) return 0;
    s_net.ERR_clear_error();
    const int r = s_net.SSL_write(t->ssl, bytes, length);
    if (r > 0) return r;
    const int e = s_net.SSL_get_error(t->ssl, r);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

bool TlsPending(NetworkTlsSession* t)
{
    if (!t) return false;
    if (s_net.SSL_pending(t->ssl) > 0) return true;
    uint8_t one;
    s_net.ERR_clear_error();
    return s_net.SSL_peek(t->ssl, &one, 1) > 0;
}

const bool s_tlsOpsFilled = (g_NetworkTlsOps = NetworkTlsOps{TlsOpen, TlsClose, TlsPut, TlsTake, TlsHandshake,
                                                             TlsRead, TlsWrite, TlsPending},
                             true);
} // namespace
