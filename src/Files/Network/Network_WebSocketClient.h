// The client side of WebSocket (version 13) for sockets of kinds 6 and 7: the
// URL parser, the byte streams under the client (the socket itself, or TLS over
// a memory pair whose ciphertext the stream moves over the socket), and the
// client: the upgrade, masked frames out, messages in.
//
// Safety: the upgrade's "Sec-WebSocket-Accept" must match the key sent; the key
// and every masking key come from getrandom; every length a peer sends is
// checked (a frame above the socket's message limit, a response header above
// 64 KiB, closes the connection). TLS always verifies (Network_Tls.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class vxSocket;
struct NetworkTlsSession;

struct WebSocketUrl
{
    int32_t secure = 0;
    std::string host;
    uint16_t port = 0;
    std::string path;
};

// False (the URL text quoted in an "Invalid WebSocket URL '%s'" console line)
// when the URL is not one.
bool ParseWebSocketUrl(const char* text, bool secureByDefault, WebSocketUrl* out);

// Fills size random bytes from the kernel's generator; false when it gave none.
bool Network_RandomBytes(uint8_t* out, size_t size);

class RawWebSocketClientStream
{
  public:
    virtual ~RawWebSocketClientStream() = default;
    // 0 pending, 1 done, 2 failed.
    virtual int32_t Handshake() = 0;
    // Bytes read, 0 none yet, -1 closed or failed.
    virtual int32_t Read(uint8_t* buffer, int32_t length) = 0;
    virtual bool Available() = 0;
    // Bytes taken, -1 failed.
    virtual int32_t Write(const uint8_t* bytes, int32_t length) = 0;
};

class RawWebSocketClientSocketStream : public RawWebSocketClientStream
{
  public:
    explicit RawWebSocketClientSocketStream(vxSocket* socket) : m_Socket(socket) {}
    int32_t Handshake() override { return 1; }
    int32_t Read(uint8_t* buffer, int32_t length) override;
    bool Available() override;
    int32_t Write(const uint8_t* bytes, int32_t length) override;

  private:
    vxSocket* m_Socket;
};

class RawWebSocketClientSSLStream : public RawWebSocketClientStream
{
  public:
    RawWebSocketClientSSLStream(vxSocket* socket, const std::string& host);
    ~RawWebSocketClientSSLStream() override;
    int32_t Handshake() override;
    int32_t Read(uint8_t* buffer, int32_t length) override;
    bool Available() override;
    int32_t Write(const uint8_t* bytes, int32_t length) override;

  private:
    // Moves ciphertext: socket to pair, pair to socket. False once the peer closed.
    bool Pump();
    void Flush();

    vxSocket* m_Socket;
    std::string m_Host;
    NetworkTlsSession* m_Ssl = nullptr;
    bool m_Started = false;
    bool m_PeerClosed = false;
    std::vector<uint8_t> m_Incoming; // ciphertext read, not yet in the pair
    std::vector<uint8_t> m_Outgoing; // ciphertext the socket has not taken yet
    int64_t m_HandshakeStart = 0;
};

class RawWebSocketClient
{
  public:
    RawWebSocketClient(vxSocket* socket, const WebSocketUrl& url, const char* protocol);
    virtual ~RawWebSocketClient();
    // 0 pending, 1 done, 2 failed.
    virtual int32_t PollUpgrade();
    virtual int32_t WaitForUpgrade(int32_t milliseconds);
    virtual int32_t Send(const uint8_t* bytes, int32_t length, bool text);
    virtual bool ReceiveMessage(const uint8_t** bytes, int32_t* length, bool* isText);
    virtual bool IsClosed() const { return closed; }

    // The upgrade request's text (its key is fixed at construction).
    std::string BuildRequest() const;

    int32_t socketId = 0;
    WebSocketUrl url;
    RawWebSocketClientStream* stream = nullptr;
    bool streamReady = false;
    bool requestSent = false;
    bool upgraded = false;
    bool closed = false;
    bool failed = false; // a protocol fault: nothing more is read
    std::string protocol;
    std::vector<uint8_t> input;
    std::vector<uint8_t> message;
    bool messageIsText = false;
    bool delivered = false;
    std::vector<uint8_t> output;
    char key[32] = {};

  private:
    void WritePending();
    bool ReadMore();
    // 1 a message completed, 0 need more bytes, -1 stop (closed or fault).
    int32_t ParseFrame();
    vxSocket* m_Socket;
    int32_t m_Limit;
};
