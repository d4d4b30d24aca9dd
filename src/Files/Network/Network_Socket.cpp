// vxSocket: the operating-system layer, connecting, the client handshake and
// sending (see the header).
#include "Files/Network/Network_Socket.h"

#include "Files/IO/IO_Device.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Table.h"
#include "Files/Network/Network_WebSocketClient.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Chooses how a connect finishes. When false, ConnectWrap blocks until the connection is ready or
// has failed; when true, it returns once the connect has started and CheckConnect carries on from
// frame to frame and posts the result event.
bool g_network_async_connect = false;
// In milliseconds, so 50000 is 50 s; the users multiply by 1000 to compare with microsecond
// clocks. A synchronous connect applies it separately to the TCP connect, the WebSocket upgrade
// and the handshake, so the three together can block for longer than one limit.
int32_t g_network_connect_timeout = 50000;
bool g_NetworkDebug = false;

namespace
{
// Holds the code of the last failed getaddrinfo, not an errno. Constructing any vxSocket sets it
// back to 0, so read it before making another socket.
int32_t g_LastError = 0;

// A steady clock, so a change of the system time neither shortens nor stretches a wait.
// ConnectWrap uses it for the waits that block the frame.
int64_t RealMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int64_t Network_Now()
{
    return Timing_Time();
}

int32_t Network_LastError()
{
    return g_LastError;
}

// =============================================================================
// [SECTION] SocketSet
// =============================================================================

SocketSet::SocketSet()
{
    // m_Sets keeps what each socket is watched for; m_Ready is the copy that select overwrites
    // with its answer.
    for (fd_set& s : m_Sets)
        FD_ZERO(&s);
    for (fd_set& s : m_Ready)
        FD_ZERO(&s);
}

// A descriptor at or above FD_SETSIZE would make FD_SET write outside its array, so it is refused,
// as is a 65th socket. Duplicates are not looked for: a socket added twice would take two places
// and be counted twice, so add it once.
bool SocketSet::Add(vxSocket* socket, bool read, bool write, bool error)
{
    if (!socket || m_Count >= 64 || socket->descriptor < 0 || socket->descriptor >= FD_SETSIZE) return false;
    const bool want[3] = {read, write, error};
    for (int i = 0; i < 3; ++i)
        if (want[i])
        {
            FD_SET(socket->descriptor, &m_Sets[i]);
            ++m_Members[i];
        }
    m_Sockets[m_Count++] = socket;
    return true;
}

// Finds the select bits through the socket's descriptor, so it must run before the socket is
// closed; after Close the descriptor is -1 and the bits would stay behind.
bool SocketSet::Remove(vxSocket* socket)
{
    for (int32_t n = 0; n < m_Count; ++n)
    {
        if (m_Sockets[n] != socket) continue;
        const int fd = socket->descriptor;
        if (fd >= 0 && fd < FD_SETSIZE)
            for (int i = 0; i < 3; ++i)
                if (FD_ISSET(fd, &m_Sets[i]))
                {
                    FD_CLR(fd, &m_Sets[i]);
                    --m_Members[i];
                }
        // The last socket moves into the gap, so order is not kept: removing index 1 of four puts
        // the one from index 3 there. Code that removes while walking by index would skip it.
        m_Sockets[n] = m_Sockets[--m_Count];
        m_Sockets[m_Count] = nullptr;
        return true;
    }
    return false;
}

bool SocketSet::Contains(const vxSocket* socket) const
{
    for (int32_t n = 0; n < m_Count; ++n)
        if (m_Sockets[n] == socket) return true;
    return false;
}

// Returns the number of ready descriptors, 0 when the time ran out, or a negative value with errno
// set. A negative wait has no limit. With an empty set it simply sleeps for the given time.
int32_t SocketSet::Select(int32_t milliseconds)
{
    int highest = -1;
    for (int32_t n = 0; n < m_Count; ++n)
        if (m_Sockets[n]->descriptor > highest && m_Sockets[n]->descriptor < FD_SETSIZE)
            highest = m_Sockets[n]->descriptor;
    // select overwrites the sets it is given, so it works on copies and the watch lists survive
    // for the next call.
    for (int i = 0; i < 3; ++i)
        m_Ready[i] = m_Sets[i];
    // For example, 1500 ms becomes 1 s and 500000 microseconds.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(highest + 1, m_Members[0] ? &m_Ready[0] : nullptr, m_Members[1] ? &m_Ready[1] : nullptr,
                  m_Members[2] ? &m_Ready[2] : nullptr, milliseconds < 0 ? nullptr : &limit);
}

bool SocketSet::IsReadyAt(int32_t n, int32_t which) const
{
    return n >= 0 && n < m_Count && IsReady(m_Sockets[n], which);
}

// Means something only after a Select that returned more than 0. A set without members was passed
// to select as null and has no answer, hence the member count test.
bool SocketSet::IsReady(const vxSocket* socket, int32_t which) const
{
    if (!socket || socket->descriptor < 0 || socket->descriptor >= FD_SETSIZE) return false;
    const int i = which == Read ? 0 : which == Write ? 1 : 2;
    return m_Members[i] && FD_ISSET(socket->descriptor, &m_Ready[i]);
}

// =============================================================================
// [SECTION] construction and the operating-system layer
// =============================================================================

vxSocket::vxSocket(int32_t kind_, int32_t maxMessageSize_) : kind(kind_), maxMessageSize(maxMessageSize_)
{
    g_LastError = 0;
}

vxSocket::vxSocket(int descriptor_, int32_t kind_, int32_t maxMessageSize_, bool withReceiveBuffer)
    : descriptor(descriptor_), kind(kind_), maxMessageSize(maxMessageSize_)
{
    g_LastError = 0;
    if (withReceiveBuffer) receiveBuffer.resize(4096);
}

vxSocket::~vxSocket()
{
    // Cleanup goes first, so the WebSocket client built on this socket is deleted while the
    // descriptor is still open.
    Cleanup();
    Close();
    joinedGroups.clear();
}

// Discards what the buffer held and fills it with zeros; a size of zero or less leaves it empty.
void vxSocket::SetBufferSize(int32_t size)
{
    receiveBuffer.assign(size > 0 ? (size_t)size : 0, 0);
}

// Leaves the descriptor and the addresses alone. The pointers are set to null, so it can run
// again, as the destructor does. webSocketProtocol is released with free, so whoever sets it must
// allocate it with malloc or strdup.
void vxSocket::Cleanup()
{
    DeleteWebSocketClient();
    delete parsedUrl;
    parsedUrl = nullptr;
    receiveBuffer = {};
    copyBuffer = {};
    messageAssembly = {};
    messageLength = 0;
    free(webSocketProtocol);
    webSocketProtocol = nullptr;
}

// On failure the descriptor tells which kind it was: below 0 there is no socket, otherwise the
// socket exists and one option could not be set. Connect and vxServer::Open rely on that
// difference.
int32_t vxSocket::Init()
{
    // vxServer::Open lets kinds 3 to 5 through; they are stopped here, and Open notices by the
    // descriptor that was never made.
    if (kind != 0 && kind != 1 && kind != 6 && kind != 7) return -1;
    if (descriptor < 0)
    {
        descriptor = kind == 1 ? socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP) : socket(AF_INET6, SOCK_STREAM, 0);
        if (descriptor < 0)
        {
            g_ConsoleOutput.Output("Error: Can't create socket\n");
            return -1;
        }
    }
    int r = 0;
    if (kind != 1)
    {
        // Sends small packets at once instead of holding them back to be merged with later ones.
        const int on = 1;
        r = setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (r) return r;
        // No SO_NOSIGPIPE here: every send passes MSG_NOSIGNAL instead.
        linger l{debuggerOwned ? 1 : 0, 0};
        // For a debugger-owned socket, linger is on with zero seconds: closing it resets the
        // connection and discards unsent data. Others keep the ordinary close.
        r = setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (r) return r;
    }
    // Lets one IPv6 socket serve IPv4 as well. IPv4 peers then show up with mapped addresses,
    // which Network_AddressToString turns back into dotted form.
    const int off = 0;
    r = setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (r) return r;
    const int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0)
        g_ConsoleOutput.Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(readTimeout, writeTimeout);
}

int32_t vxSocket::Bind(const sockaddr* a, socklen_t length)
{
    if (descriptor < 0) return -1;
    const int r = bind(descriptor, a, length);
    if (r)
        g_ConsoleOutput.Output("Error: Socket %d Can't bind port %d -- %d\n", (int)id,
                               a->sa_family == AF_INET6 ? (int)ntohs(((const sockaddr_in6*)a)->sin6_port) : 0,
                               errno);
    return r;
}

int32_t vxSocket::BindAny(int32_t p)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    // Port 0 lets the system choose a free port.
    a.sin6_port = htons((uint16_t)p);
    // A listener may take its port again at once (TIME_WAIT); datagram sockets
    // never share one.
    if (descriptor >= 0 && Network_IsStreamKind(kind))
    {
        const int on = 1;
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    return Bind((const sockaddr*)&a, sizeof a);
}

int32_t vxSocket::Listen(int32_t backlog)
{
    const int r = descriptor >= 0 ? listen(descriptor, backlog) : -1;
    if (r) g_ConsoleOutput.Output("Error: Can't listen to socket\n");
    return r;
}

int vxSocket::Accept()
{
    // accept reads this as the space available and overwrites it with the length used, so it is
    // set again before every call.
    addressLength = sizeof address;
    const int fd = descriptor >= 0 ? accept(descriptor, (sockaddr*)&address, &addressLength) : -1;
    if (fd < 0)
        g_ConsoleOutput.Output("Socket(%d): connection from client failed: %s\n", (int)id, strerror(errno));
    return fd;
}

// As with recv, 0 means the peer has closed and -1 means an error or nothing waiting. A request
// for zero bytes returns -1, so that 0 keeps its one meaning.
int32_t vxSocket::Read(void* buffer, int32_t length, int32_t extraFlags)
{
    if (descriptor < 0 || length <= 0) return -1;
    return (int32_t)recv(descriptor, buffer, (size_t)length, ioFlags | extraFlags);
}

int32_t vxSocket::ReadFrom(void* buffer, int32_t length, int32_t extraFlags, const char** text, int32_t* p)
{
    // One buffer shared by all sockets: the text returned is good until the next ReadFrom on any
    // of them, so callers that keep it must copy it. On failure it is empty and the port is 0.
    static char s_Text[256];
    s_Text[0] = 0;
    if (text) *text = s_Text;
    if (p) *p = 0;
    if (descriptor < 0 || length <= 0) return -1;
    sockaddr_storage from{};
    socklen_t n = sizeof from;
    const ssize_t r =
        recvfrom(descriptor, buffer, (size_t)length, ioFlags | extraFlags, (sockaddr*)&from, &n);
    if (r >= 0)
    {
        Network_AddressToString((const sockaddr*)&from, s_Text, sizeof s_Text);
        if (p && from.ss_family == AF_INET6) *p = ntohs(((sockaddr_in6*)&from)->sin6_port);
        if (p && from.ss_family == AF_INET) *p = ntohs(((sockaddr_in*)&from)->sin_port);
    }
    return (int32_t)r;
}

// Returns how many bytes went out, which on a stream can be fewer than asked after a stall, so
// callers compare the result with the full length. It is -1 when nothing could be sent. A datagram
// is a single send and needs a socket that has its peer set.
int32_t vxSocket::Write(const void* bytes, int32_t length)
{
    if (descriptor < 0 || length < 0) return -1;
    if (g_NetworkDebug)
    {
        g_ConsoleOutput.Output("WRI : ");
        Network_HexDump((const uint8_t*)bytes, length);
    }
    if (!Network_IsStreamKind(kind))
        return (int32_t)send(descriptor, bytes, (size_t)length, ioFlags | MSG_NOSIGNAL);
    // A non-blocking stream takes what fits; the rest follows as the peer reads,
    // so no packet goes out cut (each stall waits up to the write time-out).
    const uint8_t* p = (const uint8_t*)bytes;
    int32_t sent = 0;
    // If the kernel takes 4000 of 10000 bytes, the next round goes on from byte 4000. A length of
    // 0 never enters the loop and returns 0.
    while (sent < length)
    {
        const ssize_t r = send(descriptor, p + sent, (size_t)(length - sent), ioFlags | MSG_NOSIGNAL);
        if (r > 0)
        {
            sent += (int32_t)r;
            continue;
        }
        // A signal interrupted the call before anything was sent; nothing is lost by trying again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // Waits for room in the send buffer. A write time-out of zero or less counts as 1 ms
            // here. If the set cannot take the descriptor it stays empty, Select sleeps out the
            // time and returns 0, and the write ends with what was sent so far.
            SocketSet set;
            set.Add(this, false, true, false);
            if (set.Select(writeTimeout > 0 ? writeTimeout : 1) > 0) continue;
        }
        return sent > 0 ? sent : -1;
    }
    return sent;
}

// An error also gives 0, so 0 alone does not prove that the connection is idle or closed;
// PeerClosed combines it with select to find out.
int32_t vxSocket::BytesAvailable() const
{
    int n = 0;
    if (descriptor < 0 || ioctl(descriptor, FIONREAD, &n) < 0) return 0;
    return n;
}

// May be called repeatedly, since the descriptor is -1 after the first time. Take the socket out
// of any SocketSet first, as Remove needs the descriptor.
void vxSocket::Close()
{
    if (descriptor < 0) return;
    shutdown(descriptor, SHUT_RDWR);
    close(descriptor);
    descriptor = -1;
}

// The values are stored even without a descriptor, where the call returns -1; Init applies them
// once the socket exists. On a non-blocking socket the kernel options do not hold up a call, and
// it is Write's own select that waits for writeTimeout.
int32_t vxSocket::SetTimeouts(int32_t r, int32_t w)
{
    readTimeout = r;
    writeTimeout = w;
    if (descriptor < 0) return -1;
    // The time-outs are milliseconds.
    auto toTime = [](int32_t ms)
    {
        // Zero tells the kernel to set no limit, and a negative value is treated the same way.
        if (ms < 0) ms = 0;
        return timeval{ms / 1000, (ms % 1000) * 1000};
    };
    const timeval rt = toTime(r), wt = toTime(w);
    int result = setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
    if (result == 0) result = setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt);
    return result;
}

// Gives a socket that Init set to reset on close the ordinary close again, in which unsent data is
// still delivered.
int32_t vxSocket::DisableLinger()
{
    linger l{0, 0};
    return descriptor >= 0 ? setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l) : -1;
}

// Leaves addressText and otherPort as they were when the peer cannot be read, so call it while the
// connection is still open.
void vxSocket::ReadPeerAddress()
{
    sockaddr_storage peer{};
    socklen_t n = sizeof peer;
    if (descriptor < 0 || getpeername(descriptor, (sockaddr*)&peer, &n) != 0) return;
    Network_AddressToString((const sockaddr*)&peer, addressText, sizeof addressText);
    if (peer.ss_family == AF_INET6) otherPort = ntohs(((sockaddr_in6*)&peer)->sin6_port);
    if (peer.ss_family == AF_INET) otherPort = ntohs(((sockaddr_in*)&peer)->sin_port);
}

// =============================================================================
// [SECTION] addresses
// =============================================================================

sockaddr_in6* Network_Resolve(const char* host)
{
    // The result is an IPv6 address in memory from calloc that the caller must free, or null. Its
    // port is still to be filled in, as Connect does.
    if (!host) return nullptr;
    // Turned into the IPv4 loopback, so the name does not depend on how the machine resolves it.
    if (!strcmp(host, "localhost")) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    int r = getaddrinfo(host, nullptr, &hints, &list);
    if (r != 0)
    {
        // A loopback-only machine has no configured address: try without the hint.
        hints.ai_flags = 0;
        r = getaddrinfo(host, nullptr, &hints, &list);
    }
    if (r != 0)
    {
        g_ConsoleOutput.Output("getaddrinfo(%s) - failed with error %d (%s)\n", host, r, gai_strerror(r));
        g_LastError = r;
        return nullptr;
    }
    const addrinfo* v6 = nullptr;
    const addrinfo* v4 = nullptr;
    // Keeps the first address of each family. An IPv6 address wins over IPv4 even when the
    // resolver lists it later.
    for (const addrinfo* a = list; a; a = a->ai_next)
    {
        if (a->ai_family == AF_INET6 && !v6) v6 = a;
        if (a->ai_family == AF_INET && !v4) v4 = a;
    }
    sockaddr_in6* out = nullptr;
    if (v6)
    {
        out = (sockaddr_in6*)calloc(1, sizeof(sockaddr_in6));
        if (out) memcpy(out, v6->ai_addr, sizeof(sockaddr_in6));
    }
    else if (v4)
    {
        // The IPv4 address is written as mapped IPv6 text: the value 0x01020304 ends in
        // "FFFF:0102:0304". getaddrinfo then parses that text, and AI_NUMERICHOST keeps it from
        // asking a name server.
        const uint32_t ip = ntohl(((const sockaddr_in*)v4->ai_addr)->sin_addr.s_addr);
        char text[64];
        snprintf(text, sizeof text, "0000:0000:0000:0000:0000:FFFF:%04x:%04x", ip >> 16, ip & 0xFFFF);
        addrinfo numeric{};
        numeric.ai_flags = AI_NUMERICHOST;
        numeric.ai_family = AF_INET6;
        addrinfo* mapped = nullptr;
        r = getaddrinfo(text, nullptr, &numeric, &mapped);
        if (r != 0)
        {
            g_ConsoleOutput.Output("getaddrinfo(%s) - failed with error %d (%s)\n", text, r, gai_strerror(r));
            g_LastError = r;
        }
        else
        {
            out = (sockaddr_in6*)calloc(1, sizeof(sockaddr_in6));
            if (out) memcpy(out, mapped->ai_addr, sizeof(sockaddr_in6));
            freeaddrinfo(mapped);
        }
    }
    freeaddrinfo(list);
    return out;
}

// The text comes from strdup and is the caller's to free; null when the host did not resolve.
char* Network_ResolveToString(const char* host)
{
    sockaddr_in6* a = Network_Resolve(host);
    if (!a) return nullptr;
    char text[256];
    const bool ok = Network_AddressToString((const sockaddr*)a, text, sizeof text);
    free(a);
    return ok ? strdup(text) : nullptr;
}

bool Network_AddressToString(const sockaddr* a, char* text, int32_t capacity)
{
    if (!text || capacity <= 0) return false;
    // Emptied first, so a null address or an unknown family leaves an empty string, not old text.
    text[0] = 0;
    if (!a) return false;
    char buf[INET6_ADDRSTRLEN + 16] = {};
    if (a->sa_family == AF_INET6)
    {
        const sockaddr_in6* a6 = (const sockaddr_in6*)a;
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
        {
            // A mapped IPv4 address is printed in its dotted form, from the last four of the
            // sixteen bytes, so a peer reads the same whichever family it arrived by.
            in_addr v4;
            memcpy(&v4, &a6->sin6_addr.s6_addr[12], 4);
            inet_ntop(AF_INET, &v4, buf, sizeof buf);
        }
        else
        {
            inet_ntop(AF_INET6, &a6->sin6_addr, buf, sizeof buf);
            // A link-local address is ambiguous without its interface, so the scope number follows
            // it after a percent sign, for example "%3". The 16 spare bytes of buf are room enough
            // for that.
            if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr))
                snprintf(buf + strlen(buf), sizeof buf - strlen(buf), "%%%u", (unsigned)a6->sin6_scope_id);
        }
    }
    else if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &((const sockaddr_in*)a)->sin_addr, buf, sizeof buf);
    else
        return false;
    snprintf(text, (size_t)capacity, "%s", buf);
    return true;
}

void Network_HexDump(const uint8_t* bytes, int32_t length)
{
    char line[80];
    // Sixteen bytes of three characters each take 48 of the line's 80, so a row always fits.
    // Twenty bytes print as rows of 16 and 4.
    for (int32_t i = 0; i < length; i += 16)
    {
        int n = 0;
        for (int32_t j = i; j < i + 16 && j < length; ++j)
            n += snprintf(line + n, sizeof line - n, "%02x ", bytes[j]);
        g_ConsoleOutput.Output("%s\n", line);
    }
    if (length <= 0) g_ConsoleOutput.Output("\n");
}

int32_t Network_GetConnectionStatus()
{
    // Without a host hook the status is reported as 0.
    return g_DeviceHostOps.networkStatus ? g_DeviceHostOps.networkStatus(false) : 0;
}

// =============================================================================
// [SECTION] connecting
// =============================================================================

int32_t vxSocket::Connect(const char* host, int32_t p)
{
    // Returns 0 for success, -1 for failure, -5 for a time-out and -6 when select fails. In
    // asynchronous mode 0 just says that the outcome follows as an event; a name that does not
    // resolve or a socket that cannot be made still returns -1 directly.
    port = p;
    sockaddr_in6* a = Network_Resolve(host);
    if (!a) return -1;
    a->sin6_port = htons((uint16_t)p);
    Network_AddressToString((const sockaddr*)a, addressText, sizeof addressText);
    g_ConsoleOutput.Output("Client address is %s\n", addressText);
    // The second descriptor test lets the connect go on when Init made the socket but could not
    // set one of its options.
    if (descriptor < 0 && Init() < 0 && descriptor < 0)
    {
        free(a);
        return -1;
    }
    // The connect has to be non-blocking for the wait below to have a limit. A synchronous connect
    // puts the saved flags back once it has succeeded.
    const int saved = fcntl(descriptor, F_GETFL, 0);
    fcntl(descriptor, F_SETFL, (saved < 0 ? 0 : saved) | O_NONBLOCK);
    const int r = connect(descriptor, (const sockaddr*)a, sizeof *a);
    free(a);
    // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on in the
    // background.
    if (r != 0 && errno != EINPROGRESS)
    {
        g_ConsoleOutput.Output("Socket(%d): Connection to %s failed: %s\n", (int)id, addressText,
                               strerror(errno));
        Close();
        if (!g_network_async_connect) return -1;
        // An asynchronous connect reports every failure the one way, as its result event.
        Network_PostConnectResultEvent(id, 0);
        return 0;
    }
    if (g_network_async_connect)
    {
        // From here CheckConnect takes over and measures its limit from connectStart.
        connecting = true;
        connectStart = Network_Now();
        return 0;
    }
    SocketSet set;
    // A descriptor select cannot watch would only make the wait sleep out its limit.
    const int32_t ready = set.Add(this, false, true, false) ? set.Select(g_network_connect_timeout) : -1;
    if (ready == 0)
    {
        g_ConsoleOutput.Output("Socket timeout connecting\n");
        Close();
        return -5;
    }
    if (ready < 0)
    {
        g_ConsoleOutput.Output("Socket error selecting %d\n", errno);
        Close();
        return -6;
    }
    // select reports the socket writable when the attempt has ended, whether well or badly;
    // SO_ERROR tells which.
    int error = 0;
    socklen_t n = sizeof error;
    getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &n);
    if (error)
    {
        g_ConsoleOutput.Output("Socket(%d): Connection to %s failed: %s\n", (int)id, addressText,
                               strerror(error));
        Close();
        return -1;
    }
    if (saved >= 0) fcntl(descriptor, F_SETFL, saved);
    return 0;
}

// Does not wait: 1 when connected, 0 while the attempt is still running, -1 when it failed.
// Closing the socket is left to the caller.
int32_t vxSocket::PollConnect()
{
    if (descriptor < 0) return -1;
    SocketSet set;
    set.Add(this, false, true, false);
    const int32_t ready = set.Select(0);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    int error = 0;
    socklen_t n = sizeof error;
    getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &n);
    if (error)
    {
        g_ConsoleOutput.Output("Socket(%d): Connection failed: %s\n", (int)id, strerror(error));
        return -1;
    }
    return 1;
}

// Needs the parsed URL that ConnectWrap stores; without one no client is made and the upgrading
// flag stays off. An existing client is deleted first.
void vxSocket::CreateWebSocketClient()
{
    DeleteWebSocketClient();
    if (!parsedUrl) return;
    webSocketClient = new RawWebSocketClient(this, *parsedUrl, webSocketProtocol);
    webSocketUpgrading = true;
}

void vxSocket::DeleteWebSocketClient()
{
    delete webSocketClient;
    webSocketClient = nullptr;
    webSocketUpgrading = false;
}

// Returns 0 or a negative result. In synchronous mode it runs the TCP connect, the WebSocket
// upgrade and the native handshake one after the other, and a failure in any of them leaves the
// socket closed. In asynchronous mode it only starts the connect, and CheckConnect goes through
// the same stages.
int32_t ConnectWrap(vxSocket* s, const char* address, int32_t p, bool nativeHandshake)
{
    const bool webSocket = s->kind == eSocketType_ws || s->kind == eSocketType_wss;
    if (webSocket)
    {
        WebSocketUrl url;
        if (!ParseWebSocketUrl(address, s->kind == eSocketType_wss, &url)) return -1;
        if (s->kind == eSocketType_wss && !url.secure)
        {
            g_ConsoleOutput.Output(
                "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", address);
            // The port changes only where it is the insecure default: 80 becomes 443, while 8080
            // stays. An explicit port argument is applied after this, so a caller who asks for 80
            // gets it.
            url.secure = 1;
            if (url.port == 80) url.port = 443;
        }
        if (p > 0 && p <= 65535) url.port = (uint16_t)p;
        delete s->parsedUrl;
        s->parsedUrl = new WebSocketUrl(url);
        // The host text now belongs to parsedUrl, so that object must stay in place while address
        // is in use.
        address = s->parsedUrl->host.c_str();
        p = s->parsedUrl->port;
    }
    // No engine server greets over datagrams: a connected UDP socket just has its peer.
    if (Network_IsDatagramKind(s->kind)) nativeHandshake = false;
    s->handshakeOnConnect = s->handshakeEnabled = nativeHandshake;
    s->connectStart = Network_Now();
    int32_t r = s->Connect(address, p);
    if (r > 0) r = -1;
    if (r < 0)
    {
        g_ConsoleOutput.Output("Socket ConnectWrap failed error:%d\n", (int)r);
        return r;
    }
    if (g_network_async_connect)
    {
        g_ConsoleOutput.Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                               (int)s->handshakeOnConnect, (int)s->handshakeEnabled);
        return 0;
    }
    if (webSocket)
    {
        s->CreateWebSocketClient();
        g_ConsoleOutput.Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n",
                               (int)s->id, address);
        // The frame is blocked here: real time, as for the handshake below.
        const int64_t limit = RealMicros() + (int64_t)g_network_connect_timeout * 1000;
        int32_t r = 0;
        // Waits in slices of 50 so that Network_ProcessServers runs in between; otherwise a server
        // in this same process could never answer the upgrade.
        while (r == 0 && RealMicros() <= limit)
        {
            r = s->webSocketClient->WaitForUpgrade(50);
            Network_ProcessServers();
        }
        // This path has seen the upgrade through itself; a flag left on would make CheckConnect
        // poll for it again.
        s->webSocketUpgrading = false;
        if (r != 1)
        {
            if (r == 0) g_ConsoleOutput.Output("Socket(%d): WebSocket connection timed out.\n", (int)s->id);
            s->DeleteWebSocketClient();
            s->Close();
            return -1;
        }
    }
    if (s->handshakeOnConnect)
    {
        s->handshakeStep = 0;
        // The frame is blocked here, so the limit is real time: a server of this
        // same game answers through Network_ProcessServers between the steps.
        const int64_t limit = RealMicros() + (int64_t)g_network_connect_timeout * 1000;
        for (;;)
        {
            // 2 is finished, 1 is not yet and 0 is failed, so only 1 goes round again, until the
            // limit.
            const int32_t step = ProcessLFSHandshake(s);
            if (step == 2) break;
            if (step == 0 || RealMicros() > limit)
            {
                if (step != 0) g_ConsoleOutput.Output("Socket(%d): Handshake timed out.\n", (int)s->id);
                s->DeleteWebSocketClient();
                s->Close();
                return -1;
            }
            Network_ProcessServers();
            // Sleeps up to 1 ms or until data arrives, so the loop does not spin.
            SocketSet wait;
            wait.Add(s, true, false, false);
            wait.Select(1);
        }
    }
    g_ConsoleOutput.Output("Socket(%d): Synchronous connection completed\n", (int)s->id);
    return 0;
}

namespace
{
// Readable with nothing to read: the peer has closed.
bool PeerClosed(vxSocket* s)
{
    if (s->descriptor < 0) return true;
    // Bytes that are still waiting come first: a peer may have sent its last data and closed, and
    // that data must still be read.
    if (s->BytesAvailable() > 0) return false;
    SocketSet set;
    set.Add(s, true, false, false);
    // Counted again because data may have arrived since the first look, which would also make the
    // socket readable.
    return set.Select(0) > 0 && s->BytesAvailable() == 0;
}

// Reads exactly size bytes once that many wait: 2 read, 1 not yet, 0 failed.
int32_t ReadExactly(vxSocket* s, uint8_t* out, int32_t size)
{
    // Nothing is taken from the socket until all of it is there, so a greeting that arrives in two
    // pieces stays in the kernel and the next call can start afresh.
    if (s->BytesAvailable() < size)
    {
        if (!PeerClosed(s)) return 1;
        g_ConsoleOutput.Output("Socket(%d): The server closed the connection during the handshake.\n",
                               (int)s->id);
        return 0;
    }
    return s->Read(out, size, 0) == size ? 2 : 0;
}
} // namespace

namespace
{
// The next WebSocket message of a handshake, exactly size bytes: 2 read, 1 not
// yet, 0 failed (another size, or the connection ended).
int32_t ReadMessageExactly(vxSocket* s, uint8_t* out, int32_t size)
{
    RawWebSocketClient* c = s->webSocketClient;
    if (!c) return 0;
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    bool text = false;
    c->BeginPass();
    // No message yet means wait, unless the connection is closing or finished, when none can come
    // any more.
    if (!c->ReceiveMessage(&bytes, &length, &text)) return c->IsClosed() || c->Closing() || c->Finished() ? 0 : 1;
    // A message of another size cannot be the expected step, so the handshake fails instead of
    // reading part of it.
    if (length != size) return 0;
    memcpy(out, bytes, (size_t)size);
    return 2;
}
} // namespace

// Waits for the server's greeting, compares it byte for byte and sends the answer that
// vxServer::HandleClientData checks. Returns 2 when the answer went out, 1 while the greeting is
// incomplete and 0 on failure. Over a WebSocket both travel as messages, otherwise as bare bytes.
int32_t ProcessLFSHandshakeData1(vxSocket* s)
{
    if (s->webSocketClient)
    {
        uint8_t greeting[HANDSHAKE_GREETING_SIZE];
        const int32_t r = ReadMessageExactly(s, greeting, HANDSHAKE_GREETING_SIZE);
        if (r != 2) return r;
        if (memcmp(greeting, HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) != 0) return 0;
        uint8_t answer[HANDSHAKE_ANSWER_SIZE];
        Network_PutU32(answer, HANDSHAKE_CLIENT_WORD1);
        Network_PutU32(answer + 4, HANDSHAKE_CLIENT_WORD2);
        Network_PutU32(answer + 8, HANDSHAKE_ANSWER_SIZE);
        Network_PutU32(answer + 12, 0);
        return s->webSocketClient->Send(answer, sizeof answer, false) == 1 ? 2 : 0;
    }
    // A server that cannot take us says so and closes: fail now, not at the time-out.
    const int32_t waiting = s->BytesAvailable();
    // The refusal is shorter than the greeting, so waiting for a full greeting would not reveal it
    // until the peer closes.
    if (waiting >= HANDSHAKE_REFUSAL_SIZE && waiting < HANDSHAKE_GREETING_SIZE && s->descriptor >= 0)
    {
        char refusal[HANDSHAKE_REFUSAL_SIZE];
        // Peeked at, not read: if these bytes are just the beginning of a greeting, ReadExactly
        // still needs them.
        if (recv(s->descriptor, refusal, sizeof refusal, MSG_PEEK) == HANDSHAKE_REFUSAL_SIZE &&
            memcmp(refusal, HANDSHAKE_REFUSAL, HANDSHAKE_REFUSAL_SIZE) == 0)
        {
            g_ConsoleOutput.Output("Socket(%d): The server refused the connection (LF:BYE).\n", (int)s->id);
            return 0;
        }
    }
    uint8_t greeting[HANDSHAKE_GREETING_SIZE];
    const int32_t r = ReadExactly(s, greeting, HANDSHAKE_GREETING_SIZE);
    if (r != 2) return r;
    if (memcmp(greeting, HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) != 0) return 0;
    uint8_t answer[HANDSHAKE_ANSWER_SIZE];
    Network_PutU32(answer, HANDSHAKE_CLIENT_WORD1);
    Network_PutU32(answer + 4, HANDSHAKE_CLIENT_WORD2);
    Network_PutU32(answer + 8, HANDSHAKE_ANSWER_SIZE);
    Network_PutU32(answer + 12, 0);
    return s->Write(answer, sizeof answer) == (int32_t)sizeof answer ? 2 : 0;
}

int32_t ProcessLFSHandshakeData2(vxSocket* s)
{
    // The confirmation is what vxServer sends after a good answer: two fixed words and its own
    // size. Same results as the first step: 2 accepted, 1 not here yet, 0 failed.
    uint8_t confirmation[HANDSHAKE_CONFIRMATION_SIZE];
    const int32_t r = s->webSocketClient ? ReadMessageExactly(s, confirmation, HANDSHAKE_CONFIRMATION_SIZE)
                                         : ReadExactly(s, confirmation, HANDSHAKE_CONFIRMATION_SIZE);
    if (r != 2) return r;
    const uint32_t w1 = Network_GetU32(confirmation), w2 = Network_GetU32(confirmation + 4);
    const uint32_t size = Network_GetU32(confirmation + 8);
    if (w1 == HANDSHAKE_SERVER_WORD1 && w2 == HANDSHAKE_SERVER_WORD2 && size == HANDSHAKE_CONFIRMATION_SIZE)
    {
        g_ConsoleOutput.Output("ProcessLFSHandshakeData2 returning true %d\n", (int)s->id);
        return 2;
    }
    g_ConsoleOutput.Output("ProcessLFSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", (int)w1, (int)w2,
                           (int)size);
    return 0;
}

// Takes one step per call and is called until it returns 2 (done) or 0 (failed). The step goes
// from 0 (start) to 1 (greeting and answer) to 3 (confirmation). Set handshakeStep to 0 before the
// first call, as ConnectWrap and CheckConnect do.
int32_t ProcessLFSHandshake(vxSocket* s)
{
    const int64_t limit = (int64_t)g_network_connect_timeout * 1000;
    switch (s->handshakeStep)
    {
    case 0:
        s->handshakeStepStart = Network_Now();
        if (!s->handshakeEnabled)
        {
            g_ConsoleOutput.Output("ProcessLFSHandshake shouldn't happen %d\n", (int)s->handshakeStep);
            return 2;
        }
        g_ConsoleOutput.Output("Starting LFS handshake for socket(%d) at t=%lld\n", (int)s->id,
                               (long long)s->handshakeStepStart);
        s->handshakeStep = 1;
        return 1;
    case 1:
    {
        const int32_t r = ProcessLFSHandshakeData1(s);
        if (r == 0)
        {
            g_ConsoleOutput.Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", (int)s->id);
            return 0;
        }
        if (r == 2)
        {
            g_ConsoleOutput.Output("Socket(%d): Handshake step 1 completed.\n", (int)s->id);
            // The confirmation gets its own full time limit. The check below then compares against
            // this new start, so a greeting that came late does not count as timed out.
            s->handshakeStepStart = Network_Now();
            s->handshakeStep = 3;
        }
        const int64_t now = Network_Now();
        if (now - s->handshakeStepStart > limit)
        {
            g_ConsoleOutput.Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n",
                                   (int)s->id, (long long)s->handshakeStepStart, (long long)now);
            return 0;
        }
        return 1;
    }
    case 3:
    {
        const int32_t r = ProcessLFSHandshakeData2(s);
        if (r == 0)
        {
            g_ConsoleOutput.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", (int)s->id);
            return 0;
        }
        if (r == 2)
        {
            g_ConsoleOutput.Output("Socket(%d): Handshake completed.\n", (int)s->id);
            return 2;
        }
        const int64_t now = Network_Now();
        if (now - s->handshakeStepStart > limit)
        {
            g_ConsoleOutput.Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n",
                                   (int)s->id, (long long)s->handshakeStepStart, (long long)now);
            return 0;
        }
        return 1;
    }
    default: return 1;
    }
}

// Carries an asynchronous connect through its stages: TCP connect, WebSocket upgrade, native
// handshake. A stage that completes falls through to the next in the same call. Each way out that
// ends the connect clears its stage flag and posts one result event, 1 for success or 0 for
// failure; with no flag set the call does nothing.
void vxSocket::CheckConnect()
{
    const int64_t elapsed = Network_Now() - connectStart;
    const int64_t limit = (int64_t)g_network_connect_timeout * 1000;
    if (connecting)
    {
        const int32_t r = PollConnect();
        if (r == 0)
        {
            // The TCP connect and the upgrade share one limit counted from connectStart, while the
            // handshake times its own steps.
            if (elapsed <= limit) return;
            g_ConsoleOutput.Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n",
                                   (int)id, (long long)connectStart, (long long)Network_Now());
            connecting = false;
            Close();
            Network_PostConnectResultEvent(id, 0);
            return;
        }
        // Cleared before the outcome is handled, so the next frame does not poll a connect that is
        // over.
        connecting = false;
        if (r < 0)
        {
            Close();
            Network_PostConnectResultEvent(id, 0);
            return;
        }
        if (kind == eSocketType_ws || kind == eSocketType_wss)
            CreateWebSocketClient();
        else if (!handshakeOnConnect)
        {
            Network_PostConnectResultEvent(id, 1);
            return;
        }
        else
        {
            handshakeStep = 0;
            handshaking = true;
        }
    }
    if (webSocketUpgrading)
    {
        // 1 is upgraded and 0 still waiting; any other value is a failure, so a client that does
        // not exist counts as one.
        const int32_t r = webSocketClient ? webSocketClient->PollUpgrade() : 2;
        if (r == 0 && elapsed <= limit) return;
        if (r != 1)
        {
            if (r == 0)
                g_ConsoleOutput.Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n",
                                       (int)id, (long long)connectStart, (long long)Network_Now());
            DeleteWebSocketClient();
            Close();
            Network_PostConnectResultEvent(id, 0);
            return;
        }
        webSocketUpgrading = false;
        if (!handshakeOnConnect)
        {
            Network_PostConnectResultEvent(id, 1);
            return;
        }
        handshakeStep = 0;
        handshaking = true;
    }
    if (handshaking)
    {
        const int32_t r = ProcessLFSHandshake(this);
        // Still under way: handshaking stays set and the next call goes on from handshakeStep.
        if (r == 1) return;
        handshaking = false;
        if (r == 2)
            Network_PostConnectResultEvent(id, 1);
        else
        {
            DeleteWebSocketClient();
            Close();
            Network_PostConnectResultEvent(id, 0);
        }
    }
}

// =============================================================================
// [SECTION] sending
// =============================================================================

int32_t EncodeWebSocketFrame(int32_t opcode, const uint8_t* payload, int32_t length, const uint8_t* mask,
                             uint8_t* out, int32_t capacity)
{
    // Returns the size of the whole frame and writes only when out has room for it, so a caller
    // can ask for the size with a null buffer first and then call again, as SendFramed does.
    if (length < 0) return -1;
    // Up to 125 bytes the length fits in the second header byte, up to 65535 it takes two more,
    // beyond that eight. A payload of 300 makes a frame of 2 + 2 + 300 = 304 bytes, or 308 with a
    // mask.
    const int32_t lengthBytes = length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
    const int32_t size = 2 + lengthBytes + (mask ? 4 : 0) + length;
    if (!out || capacity < size) return size;
    // The top bit of the first byte marks the last piece of a message; it is always set, since
    // each message goes out as one frame.
    uint8_t* p = out;
    *p++ = (uint8_t)(0x80 | (opcode & 0x0F));
    // The top bit of the second byte announces a mask. For 300 unmasked bytes, the length is
    // written as 126, 1, 44, since 300 is 256 + 44.
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (lengthBytes == 0)
        *p++ = (uint8_t)(maskBit | length);
    else if (lengthBytes == 2)
    {
        *p++ = (uint8_t)(maskBit | 126);
        *p++ = (uint8_t)(length >> 8);
        *p++ = (uint8_t)length;
    }
    else
    {
        *p++ = (uint8_t)(maskBit | 127);
        // Highest byte first, as the protocol requires.
        for (int i = 7; i >= 0; --i)
            *p++ = (uint8_t)((uint64_t)length >> (i * 8));
    }
    if (!mask)
    {
        if (length) memcpy(p, payload, (size_t)length);
        return size;
    }
    memcpy(p, mask, 4);
    p += 4;
    // Eight bytes at a time: the key repeats every four, so a word of it twice.
    uint8_t twice[8];
    for (int i = 0; i < 8; ++i)
        twice[i] = mask[i & 3];
    uint64_t key;
    // Copied with memcpy because neither the payload nor the output need be aligned. Byte order
    // plays no part: key and data are loaded and stored the same way.
    memcpy(&key, twice, 8);
    int32_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t word;
        memcpy(&word, payload + i, 8);
        word ^= key;
        memcpy(p + i, &word, 8);
    }
    // The words end at a multiple of 8, so i & 3 continues the key in step. With 13 bytes, one
    // word covers 0 to 7, and 8 to 12 use mask bytes 0, 1, 2, 3, 0.
    for (; i < length; ++i)
        p[i] = (uint8_t)(payload[i] ^ mask[i & 3]);
    return size;
}

// Returns the caller's own length, without header or frame bytes, or -1 if the frame did not go
// out whole. The socket must be one end of a WebSocket: accepted by a server, or holding a client.
int32_t vxSocket::SendFramed(const uint8_t* bytes, int32_t length, bool withHeader, bool text)
{
    if ((!owningServer && !webSocketClient) || length < 0) return -1;
    std::vector<uint8_t> message;
    const uint8_t* payload = bytes;
    int32_t payloadLength = length;
    if (withHeader)
    {
        // The packet header goes inside the frame as part of its payload, so the frame length has
        // to cover both.
        message.resize((size_t)length + LFS_HEADER_SIZE);
        Network_PutU32(message.data(), LFS_PACKET_MAGIC);
        Network_PutU32(message.data() + 4, LFS_HEADER_SIZE);
        Network_PutU32(message.data() + 8, (uint32_t)length);
        if (length) memcpy(message.data() + LFS_HEADER_SIZE, bytes, (size_t)length);
        payload = message.data();
        payloadLength = length + (int32_t)LFS_HEADER_SIZE;
    }
    const int32_t size = EncodeWebSocketFrame(text ? 1 : 2, payload, payloadLength, nullptr, nullptr, 0);
    if (size < 0) return -1;
    // The client masks its own frames.
    if (!owningServer) return webSocketClient->Send(payload, payloadLength, text) == 1 ? length : -1;
    // The scratch buffer grows and is never shrunk here, so later messages reuse it. It can be
    // larger than this frame, which is why size is what gets written.
    if ((int32_t)sendScratch.size() < size) sendScratch.resize((size_t)size);
    EncodeWebSocketFrame(text ? 1 : 2, payload, payloadLength, nullptr, sendScratch.data(), size);
    return Write(sendScratch.data(), size) == size ? length : -1;
}

// Returns Write's count, which includes the header, so a complete send gives length plus
// LFS_HEADER_SIZE and a stalled one gives less.
int32_t vxSocket::SendPacket(const uint8_t* bytes, int32_t length)
{
    // Keeps the total within int32_t, the type Write takes.
    if (length < 0 || length > 0x7FFFFFFF - (int32_t)LFS_HEADER_SIZE) return -1;
    const size_t total = (size_t)length + LFS_HEADER_SIZE;
    if (sendScratch.size() < total) sendScratch.resize(total);
    Network_PutU32(sendScratch.data(), LFS_PACKET_MAGIC);
    Network_PutU32(sendScratch.data() + 4, LFS_HEADER_SIZE);
    Network_PutU32(sendScratch.data() + 8, (uint32_t)length);
    if (length) memcpy(sendScratch.data() + LFS_HEADER_SIZE, bytes, (size_t)length);
    return Write(sendScratch.data(), (int32_t)total);
}
