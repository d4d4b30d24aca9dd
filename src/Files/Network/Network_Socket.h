// vxSocket: one network endpoint of the runner — a TCP, UDP or WebSocket
// connection, the listening socket of a server, or a connection a server
// accepted. Always an IPv6 socket with IPv4 mapped in (dual stack), non-blocking,
// and every send passes MSG_NOSIGNAL (Linux has no SO_NOSIGPIPE), so a write to
// a closed peer gives -1, never SIGPIPE.
//
// Non-raw packets travel behind the 12-byte LFSPacketHeader; a non-raw client
// connect runs the native handshake (Network_Handshake.h). Everything received
// passes UnpackLFS, which cuts the stream into packets, keeps partial ones and
// drops over-size ones; every wire length is checked in 64 bits before use.
//
// Reading is select-driven (SocketSet): nothing here blocks on a read. The
// socket table (Network_Table.h) owns the script's sockets; every call here is
// made with "SocketMutex" held, on the main thread.
//
// A client socket of kind 6 or 7 talks WebSocket through its RawWebSocketClient
// (Network_WebSocketClient.h), made once its TCP connection is up: ConnectWrap
// and CheckConnect run its upgrade before the native handshake, which then
// travels as binary messages; SendFramed and ReceiveStream go through it.
// Reliable UDP (Network_Reliable.h) joins in ReceiveDatagram. The remote
// debugger's clients (debugger-owned, outside the table) hand their packets of
// DEBUG_PACKET_MAGIC to ProcessDebugPacket (Files/Debug) from
// vxServer::HandleClientData.
#pragma once
#include <cstdint>
#include <set>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <vector>

class vxServer;
class vxSocket;
class RawWebSocketClient;
struct WebSocketUrl;

enum eSocketType : int32_t
{
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};
inline bool Network_IsStreamKind(int32_t kind)
{
    return kind == 0 || kind == 3 || kind == 6 || kind == 7;
}
inline bool Network_IsDatagramKind(int32_t kind)
{
    return kind == 1 || kind == 4 || kind == 5;
}

enum eSocketState : int32_t
{
    eSocketState_New = 0,
    eSocketState_WaitAnswer = 1, // server side: greeting sent, waiting for the 16-byte answer
    eSocketState_Connected = 2,
    eSocketState_Closed = 3,
    eSocketState_WaitUpgrade = 4, // server side: waiting for the WebSocket upgrade request
};

inline constexpr int32_t NETWORK_SCRIPT_MESSAGE_LIMIT = 67108864;
inline constexpr int32_t NETWORK_SERVER_MESSAGE_LIMIT = 4194304;
// What one frame's network pass takes of one socket, whatever its peer sends: at
// most this many bytes read (the rest stays in the kernel, whose buffer holds the
// peer back) and this many packets, messages or datagrams handed on (packets cut
// beyond them wait in the socket for the next pass, which hands them on before it
// reads again). Memory per connection stays within the bytes read and not yet
// handed on, plus one message being assembled.
inline constexpr int32_t NETWORK_FRAME_READ_BYTES = 262144;
inline constexpr int32_t NETWORK_FRAME_PACKETS = 128;

// Interface indices on which FF02::1 is (to be) joined.
using MulticastInterfaceSet = std::set<uint32_t>;

// The select wrapper: up to 64 sockets with read, write and error interest.
class SocketSet
{
  public:
    enum Which : int32_t
    {
        Read = 1,
        Write = 2,
        Error = 4
    };
    SocketSet();
    // Refuses a 65th socket and descriptors of FD_SETSIZE or more.
    bool Add(vxSocket* socket, bool read, bool write, bool error);
    // Takes it out of all three sets; the last socket moves into its place.
    bool Remove(vxSocket* socket);
    bool Contains(const vxSocket* socket) const;
    // select over the members for the milliseconds (negative: no limit); its result.
    int32_t Select(int32_t milliseconds);
    bool IsReadyAt(int32_t n, int32_t which) const;
    bool IsReady(const vxSocket* socket, int32_t which) const;
    int32_t Count() const { return m_Count; }
    vxSocket* At(int32_t n) const { return n >= 0 && n < m_Count ? m_Sockets[n] : nullptr; }

  private:
    vxSocket* m_Sockets[64] = {};
    int32_t m_Count = 0;
    fd_set m_Sets[3];
    fd_set m_Ready[3];
    int32_t m_Members[3] = {};
};

class vxSocket
{
  public:
    vxSocket(int32_t kind, int32_t maxMessageSize);
    // An accepted connection; a 4096-byte receive buffer when asked.
    vxSocket(int descriptor, int32_t kind, int32_t maxMessageSize, bool withReceiveBuffer);
    ~vxSocket();
    vxSocket(const vxSocket&) = delete;
    vxSocket& operator=(const vxSocket&) = delete;

    void SetBufferSize(int32_t size);
    void Cleanup();

    // ---- the operating-system layer ----
    // Creates the socket: kinds 0, 1, 6, 7 only (-1 otherwise or on failure).
    int32_t Init();
    int32_t Bind(const sockaddr* address, socklen_t length);
    // Binds to the IPv6 any-address at the port.
    int32_t BindAny(int32_t port);
    int32_t Listen(int32_t backlog);
    // The new descriptor (address filled), or -1.
    int Accept();
    int32_t Read(void* buffer, int32_t length, int32_t extraFlags);
    // The sender's text goes to a shared buffer, its port (host order) to *port.
    int32_t ReadFrom(void* buffer, int32_t length, int32_t extraFlags, const char** addressText,
                     int32_t* port);
    // One send (MSG_NOSIGNAL); bytes sent or -1. A negative length gives -1.
    int32_t Write(const void* bytes, int32_t length);
    int32_t BytesAvailable() const;
    void Close();
    int32_t SetTimeouts(int32_t readTimeout, int32_t writeTimeout);
    int32_t DisableLinger();
    void ReadPeerAddress();

    // ---- connecting ----
    // 0 connected or started; -1 failure, -5 time-out, -6 select error.
    int32_t Connect(const char* host, int32_t port);
    void CheckConnect();
    // 0 pending, 1 connected, -1 failed.
    int32_t PollConnect();
    // The WebSocket client over this connection (parsedUrl names the server).
    void CreateWebSocketClient();
    void DeleteWebSocketClient();

    // ---- sending ----
    int32_t SendFramed(const uint8_t* bytes, int32_t length, bool withHeader, bool text);
    int32_t SendPacket(const uint8_t* bytes, int32_t length);
    int32_t SendUDP(const char* host, int32_t port, const uint8_t* bytes, int32_t length, bool framed);
    // 0, -1 (host not resolved), -2 (send error), -3 (short send).
    int32_t SendTo(const char* host, int32_t port, const uint8_t* bytes, int32_t length);
    int32_t SendBroadcast(int32_t port, const uint8_t* bytes, int32_t length);
    void SetMulticast(bool on);
    void SyncMulticastGroups(const MulticastInterfaceSet& target);

    // ---- receiving ----
    bool ReceiveStream(vxServer* server);
    void ReceiveDatagram();
    // Every frame cut (a ping answered too) takes one of *budget; at 0 the frames
    // not cut wait in frameRest for the next pass (backlog).
    bool ReceiveWebSocketFrames(uint8_t** start, uint8_t** end, uint8_t** bytes, int32_t* length,
                                bool* isText, int32_t* budget);
    void PostReceived(int32_t length, const uint8_t* bytes, const int32_t* messageType);

    int descriptor = -1;
    int32_t kind = 0;
    int32_t ioFlags = 0;
    socklen_t addressLength = 0;
    sockaddr_storage address{};
    int32_t state = eSocketState_New;
    bool debuggerOwned = false;
    bool connecting = false;
    bool webSocketUpgrading = false;
    bool handshakeOnConnect = false;
    bool handshakeEnabled = false;
    bool handshaking = false;
    bool reliableUdp = false;
    bool raw = false;
    bool multicast = false;
    bool broadcastEnabled = false;
    // A peer broke the WebSocket protocol or sent a close: its server drops it.
    bool dropRequested = false;
    int32_t handshakeStep = 0;
    int64_t handshakeStepStart = 0;
    int64_t connectStart = 0;
    std::vector<uint8_t> debugBuffer;
    std::vector<uint8_t> receiveBuffer;
    std::vector<uint8_t> sendScratch;
    std::vector<uint8_t> copyBuffer;
    std::vector<uint8_t> pending;   // an incomplete engine packet, or packets not handed on yet
    bool backlog = false;           // pending (or frameRest) holds whole packets the last pass left
    int32_t backlogType = 0;        // a served WebSocket's message type of what pending holds
    std::vector<uint8_t> joined;    // pending plus the new bytes, while they are cut
    int64_t skipBytes = 0;          // bytes of a discarded over-size packet still to drop
    std::vector<uint8_t> frameRest; // an incomplete WebSocket frame kept between reads
    std::vector<uint8_t> frameJoined;
    int64_t frameSkipBytes = 0;
    std::vector<uint8_t> messageAssembly; // fragments of a WebSocket message
    int32_t messageLength = 0;
    bool messageIsText = false;
    int32_t id = 0;
    char addressText[64] = {};
    int32_t port = 0;
    int32_t otherPort = 0;
    int32_t readTimeout = 120;
    int32_t writeTimeout = 120;
    char* webSocketProtocol = nullptr;
    WebSocketUrl* parsedUrl = nullptr;
    RawWebSocketClient* webSocketClient = nullptr;
    int32_t maxMessageSize = NETWORK_SCRIPT_MESSAGE_LIMIT;
    vxServer* owningServer = nullptr;
    MulticastInterfaceSet joinedGroups;
};

// The connect the builtins use; 0 or a negative result.
int32_t ConnectWrap(vxSocket* socket, const char* address, int32_t port, bool nativeHandshake);
// One step of the client handshake: 0 failed, 1 in progress, 2 completed.
int32_t ProcessLFSHandshake(vxSocket* socket);
int32_t ProcessLFSHandshakeData1(vxSocket* socket);
int32_t ProcessLFSHandshakeData2(vxSocket* socket);

// Cuts one message out of [*start, *end): true when one was cut (*start moves
// past it). See Network_Receive.cpp.
bool UnpackLFS(vxSocket* socket, uint8_t** start, uint8_t** end, uint8_t** bytes, int32_t* length);

// One WebSocket frame (final; opcode 1 text, 2 binary, 9 ping, 10 pong, 8 close)
// into out: its size. With out too small (or null) nothing is written and the
// size needed is returned. A mask (4 bytes) makes it a client frame.
int32_t EncodeWebSocketFrame(int32_t opcode, const uint8_t* payload, int32_t length, const uint8_t* mask,
                             uint8_t* out, int32_t capacity);

// An owned 28-byte IPv6 socket address (IPv4 names as IPv4-mapped), or null.
sockaddr_in6* Network_Resolve(const char* host);
// Owned text (free()), or null.
char* Network_ResolveToString(const char* host);
bool Network_AddressToString(const sockaddr* address, char* text, int32_t capacity);
void Network_HexDump(const uint8_t* bytes, int32_t length);
// 2 when the internet may be reached, else 0 (the host's reachability layer).
int32_t Network_GetConnectionStatus();
int32_t Network_LastError();

// The runner's clock in microseconds (waits and time-outs; the fake clock in tests).
int64_t Network_Now();

extern bool g_network_async_connect;
extern int32_t g_network_connect_timeout; // milliseconds
extern bool g_NetworkDebug;
