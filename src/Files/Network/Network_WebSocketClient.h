// The client side of WebSocket (version 13) for sockets of kinds 6 and 7: the
// URL parser, the byte streams under the client (the socket itself, or TLS over
// a memory pair whose ciphertext the stream moves over the socket), and the
// client: the upgrade, masked frames out, messages in, the closing handshake.
//
// Safety: the upgrade's "Sec-WebSocket-Accept" must match the key sent; the key
// and every masking key come from getrandom; every length a peer sends is
// checked (a message above the socket's message limit fails the connection with
// 1009, a response header above 64 KiB ends the upgrade). TLS always verifies
// (Network_Tls.h).
//
// The peer is held to RFC 6455. What it must not send fails the connection with
// 1002: reserved bits (no extension is negotiated), reserved opcodes, a control
// frame over 125 bytes or fragmented, a continuation with no message begun, a
// data frame inside a fragmented one, a masked frame, a close of one byte or
// with a code nobody may send. Text, and a close's reason, must be UTF-8 (1007),
// checked as the bytes arrive, across fragments. Failing sends the close with
// its code and reads nothing more.
//
// Closing: a peer's close is answered with one that echoes its code; Close
// (network_destroy, the game's end) sends 1000 and takes the peer's. Either way
// the client then waits for the peer to end the stream (the server closes
// first), discarding what arrives, and is Finished; a peer that ends the stream
// without a close is Finished at once. A close answered, or a failure's, waits
// for the next pass when messages were handed out before it, so that the game's
// answers to them go first. Messages of length 0 are messages.
//
// Work a pass is bounded: BeginPass sets what ReceiveMessage may read (256 KiB)
// and parse (1024 frames) until the next pass, and the rest waits in the socket,
// whose buffer holds the peer back. What the client keeps is one read's worth of
// unparsed bytes and the message being assembled. Pongs answer every ping while
// the frames not yet written stay under 64 KiB; beyond that only the latest
// ping gets one (RFC 6455 5.5.3), so a peer that pings and never reads holds
// nothing up.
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

// Incremental UTF-8 validation (RFC 3629: no overlong forms, surrogates or code
// points above U+10FFFF): bytes may be fed in any pieces.
struct Utf8Validator
{
    uint8_t need = 0;            // continuation bytes still to come
    uint8_t low = 0x80, high = 0xBF; // the range of the next one
    // False at the first byte that cannot be UTF-8 (the state is then spent).
    bool Feed(const uint8_t* bytes, size_t length);
    bool Complete() const { return need == 0; }
};

// Close codes a peer may send (RFC 6455 7.4 and the IANA registry): 1000-1003,
// 1007-1014, 3000-4999.
bool Network_WebSocketCloseCodeValid(uint32_t code);

class RawWebSocketClientStream
{
  public:
    virtual ~RawWebSocketClientStream() = default;
    // 0 pending, 1 done, 2 failed.
    virtual int32_t Handshake() = 0;
    // Bytes read, 0 none yet, -1 closed or failed.
    virtual int32_t Read(uint8_t* buffer, int32_t length) = 0;
    virtual bool Available() = 0;
    // Bytes taken (waiting for the peer within the socket's write time-out), -1 failed.
    virtual int32_t Write(const uint8_t* bytes, int32_t length) = 0;
    // Bytes taken without waiting (0 when the peer reads nothing), -1 failed.
    virtual int32_t WriteNow(const uint8_t* bytes, int32_t length) = 0;
};

class RawWebSocketClientSocketStream : public RawWebSocketClientStream
{
  public:
    explicit RawWebSocketClientSocketStream(vxSocket* socket) : m_Socket(socket) {}
    int32_t Handshake() override { return 1; }
    int32_t Read(uint8_t* buffer, int32_t length) override;
    bool Available() override;
    int32_t Write(const uint8_t* bytes, int32_t length) override;
    int32_t WriteNow(const uint8_t* bytes, int32_t length) override;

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
    int32_t WriteNow(const uint8_t* bytes, int32_t length) override;

  private:
    // Moves ciphertext: socket to pair, pair to socket. False once the peer closed.
    bool Pump();
    // The pair's ciphertext to the socket, without waiting; what the socket
    // does not take stays (at most a pair's worth: the session then waits).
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

// Budgets of one frame pass (BeginPass), and the messages it delivers.
inline constexpr int32_t WEBSOCKET_PASS_BYTES = 262144;
inline constexpr int32_t WEBSOCKET_PASS_FRAMES = 1024;
inline constexpr int32_t WEBSOCKET_PASS_MESSAGES = 256;
// Frames waiting to be written beyond which a ping gets no pong of its own.
inline constexpr size_t WEBSOCKET_OUTPUT_BACKLOG = 65536;

class RawWebSocketClient
{
  public:
    RawWebSocketClient(vxSocket* socket, const WebSocketUrl& url, const char* protocol);
    virtual ~RawWebSocketClient();
    // 0 pending, 1 done, 2 failed.
    virtual int32_t PollUpgrade();
    virtual int32_t WaitForUpgrade(int32_t milliseconds);
    // 1 queued (and written as far as the peer takes within the write time-out),
    // -1 when the connection is closing or the length is negative.
    virtual int32_t Send(const uint8_t* bytes, int32_t length, bool text);
    virtual bool ReceiveMessage(const uint8_t** bytes, int32_t* length, bool* isText);
    virtual bool IsClosed() const { return closed; }

    // The upgrade request's text (its key is fixed at construction).
    std::string BuildRequest() const;

    // Resets the pass budgets (the frame pass, each handshake step), and sends a
    // close held back by the last pass.
    void BeginPass();
    // Starts the closing handshake with the code (the peer's close is then
    // awaited); nothing when it has begun already. Before the upgrade the
    // connection just ends.
    void Close(uint16_t code);
    // The closing handshake or a failure is under way (nothing more is delivered).
    bool Closing() const { return closeSent || failed || closed; }
    // One step of the closing wait: writes what is queued, reads and discards
    // (within the pass budget; a normal close still looks for the peer's close).
    void ServiceClosing();
    // The connection is over: the peer ended the stream after the closing
    // handshake or a failure, or without either.
    bool Finished() const { return peerGone; }

    int32_t socketId = 0;
    WebSocketUrl url;
    RawWebSocketClientStream* stream = nullptr;
    bool streamReady = false;
    bool requestSent = false;
    bool upgraded = false;
    bool closed = false;   // the peer's close arrived
    bool failed = false;   // a protocol fault (or no key): nothing more is parsed
    bool closeSent = false; // ours is queued: no data frame follows it
    bool peerGone = false; // the stream ended
    int64_t closingSince = 0; // the runner's clock when the closing began
    std::string protocol;
    std::vector<uint8_t> input; // bytes read; those before inputAt are consumed
    size_t inputAt = 0;
    std::vector<uint8_t> message;
    bool messageIsText = false;
    bool delivered = false;
    std::vector<uint8_t> output;
    char key[32] = {};

  private:
    // Writes queued frames: waiting for the peer (a script's send) or not (the pass).
    void WritePending(bool wait);
    // Reads one chunk within the pass budget; false when nothing came.
    bool ReadMore();
    // 1 a message completed, 0 need more bytes (or the pass budget is spent),
    // -1 stop (closed or failed).
    int32_t ParseFrames();
    // A control frame's payload whole: a ping, pong or close.
    int32_t Control(int32_t opcode, const uint8_t* payload, int32_t length);
    // Fails the connection: the close with the code goes out, nothing more is read.
    void Fail(uint16_t code, const char* why);
    void QueueFrame(int32_t opcode, const uint8_t* payload, int32_t length);
    void QueueClose(uint16_t code, bool withCode);
    // The close of a failure or the answer to the peer's: at once, or, when this
    // pass handed out messages, at the next pass, after what the game sends in
    // answer to them (frames that came before the close or the fault).
    void RequestClose(uint16_t code, bool withCode);
    void BeginClosing();
    bool NextMask(uint8_t mask[4]);

    vxSocket* m_Socket;
    int32_t m_Limit;
    int32_t m_PassBytes = WEBSOCKET_PASS_BYTES;
    int32_t m_PassFrames = WEBSOCKET_PASS_FRAMES;
    // The frame being read (its header is consumed; data payloads are taken as they come).
    bool m_InFrame = false;
    bool m_FrameFinal = false;
    int32_t m_FrameOpcode = 0;
    uint64_t m_FrameLeft = 0;
    bool m_MessageOpen = false; // a fragmented message waits for its continuations
    Utf8Validator m_Utf8;
    int32_t m_PassDelivered = 0;
    bool m_CloseDue = false; // RequestClose's close waits for the next pass
    uint16_t m_CloseCode = 0;
    bool m_CloseWithCode = false;
    bool m_PongPending = false; // the latest ping's pong, once the backlog drains
    std::vector<uint8_t> m_PongPayload;
    uint8_t m_Masks[256] = {};
    size_t m_MasksLeft = 0;
};
