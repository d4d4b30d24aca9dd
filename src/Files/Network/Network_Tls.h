// TLS client sessions for the WebSocket client's secure stream. The session runs
// over a memory pair: the stream moves the ciphertext between the pair and the
// socket itself, so a handshake never blocks on the socket. The TLS library and
// its trust set-up belong to the host floor, which fills g_NetworkTlsOps in
// before main (Host/Host_Http.cpp); left empty, every secure connect fails.
//
// A session always verifies the peer's chain and its name (an IP address names
// the certificate's IP entry, anything else its DNS names, partial wildcards
// refused) and asks for TLS 1.2 or later. All sessions share one context, made
// with the first and freed with the last.
#pragma once
#include <cstdint>

struct NetworkTlsSession;

struct NetworkTlsOps
{
    // A session for host, or null after a "Socket(%d): ..." console line.
    NetworkTlsSession* (*open)(int32_t socketId, const char* host) = nullptr;
    void (*close)(NetworkTlsSession* session) = nullptr;
    // Ciphertext from the peer into the pair: the bytes it took.
    int32_t (*putCipher)(NetworkTlsSession* session, const uint8_t* bytes, int32_t length) = nullptr;
    // Ciphertext for the peer out of the pair: the bytes copied.
    int32_t (*takeCipher)(NetworkTlsSession* session, uint8_t* out, int32_t capacity) = nullptr;
    // One handshake step: 1 done, 0 waiting for the peer, 2 failed (lines printed).
    int32_t (*handshake)(NetworkTlsSession* session, int32_t socketId) = nullptr;
    // Decrypted bytes: the count, 0 for none yet, -1 closed or failed.
    int32_t (*read)(NetworkTlsSession* session, uint8_t* out, int32_t capacity) = nullptr;
    // Plain bytes taken for encryption, or -1.
    int32_t (*write)(NetworkTlsSession* session, const uint8_t* bytes, int32_t length) = nullptr;
    // Decrypted bytes wait (a buffered record is processed to find out).
    bool (*pending)(NetworkTlsSession* session) = nullptr;
};

extern NetworkTlsOps g_NetworkTlsOps;
