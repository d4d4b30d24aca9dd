// The host's HTTP client (libcurl's multi interface) behind the HTTP request
// layer, and the TLS trust set-up that secure connections share.
//
// HostHttp_Open installs the client (g_HttpHostOps), libcurl starting with the
// first request; HostHttp_Pump, called from the redraw loop before every frame on
// the main thread, moves every transfer on without blocking and calls the request
// layer back from there: byte counts, then completion or failure. Under the real
// clock the pump never waits (frame pacing does); under the fake clock frame
// pacing never sleeps, so a pump with transfers in flight waits on their sockets
// instead, at most HOSTHTTP_FAKE_CLOCK_WAIT_MS.
//
// Requests: http and https only, also for redirects (at most 10 are followed);
// the time-out is one of inactivity (connect, then less than a byte a second for
// that long); the server's Content-Length is the content length, -1 when it sent
// none. Response bodies held in memory are limited to HOSTHTTP_MAX_MEMORY_BODY
// bytes: a larger one (stated, or once that much has come) fails the request, and
// nothing of it is kept. Downloads to a file are not limited; they are written to
// "DEST.XXXXXX" beside it and renamed over DEST only after the whole transfer
// succeeded; a failure, a cancel or a failed write removes the temporary file.
// Each pump receives what libcurl takes in one pass (a bounded slice per
// transfer), so a huge or endless body costs a frame no more than a small one.
//
// A request with a body carries the caller's headers only: without a
// Content-Type of the caller's none is sent (libcurl's form type is not added).
//
// TLS always verifies the peer's chain and its host name; nothing turns that
// off. Trusted are the system's store and, when set, the certificates of an extra
// CA file (the host option --ca-file FILE, or the environment variable
// RUNNER_CA_FILE when the option is not given): a test adds its own CA there. A
// CA file that cannot be read fails every TLS connection rather than trusting
// less than asked for.
#pragma once
#include <cstddef>
#include <string>

inline constexpr int HOSTHTTP_FAKE_CLOCK_WAIT_MS = 50;
inline constexpr size_t HOSTHTTP_MAX_MEMORY_BODY = (size_t)64 << 20;
// One pump takes at most this much of one transfer's body (the rest waits in the
// socket until the next frame's pump); a body without a stated length grows in
// blocks of HOSTHTTP_BODY_BLOCK bytes, so nothing already received is copied
// while it arrives.
inline constexpr size_t HOSTHTTP_PUMP_BYTES = (size_t)1 << 20;
inline constexpr size_t HOSTHTTP_BODY_BLOCK = (size_t)1 << 20;

// Installs the client; caFile empty for none (RUNNER_CA_FILE is read then).
// libcurl starts at the first request; when it cannot, that request fails, with
// a message on standard error. True.
bool HostHttp_Open(const std::string& caFile);
// Stops every transfer (no callbacks) and removes the client.
void HostHttp_Close();
void HostHttp_Pump();
// Transfers in flight.
int HostHttp_ActiveCount();

// Prepares an OpenSSL SSL_CTX for verified connections: the system trust store
// and the extra CA file, peer verification, and verifySSLCertificateChainApple as
// its chain check. False when the extra CA file could not be loaded.
bool HostTls_PrepareContext(void* sslContext);

// The chain check of secure connections (an OpenSSL certificate-verify callback):
// verifies the peer's chain against the context's trust store and the identity
// its verification parameters expect (host name, e-mail or IP address, when set).
// 1 accepts, 0 rejects, with a "verifySSLCertificateChainApple: ..." line in the
// system log. Any thread; touches no runner state.
struct x509_store_ctx_st;
int verifySSLCertificateChainApple(struct x509_store_ctx_st* store, void* arg);
