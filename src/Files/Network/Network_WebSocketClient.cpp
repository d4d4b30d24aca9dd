// The WebSocket client, its streams and the URL parser (see the header).
#include "Files/Network/Network_WebSocketClient.h"

#include "Files/Base/Base64.h"
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_Tls.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>

// Client side of WebSocket connections over plain TCP or TLS. PollUpgrade carries a connection
// through the stream's handshake, the HTTP request and the check of the answer. After that,
// ReceiveMessage alternates between ParseFrames, which builds up one message, and ReadMore, which
// refills the input. Outgoing frames gather in one output buffer that WritePending moves to the
// stream, keeping what was not taken. BeginPass has to open each pass, because reading stops when
// its byte and frame budgets are spent. Faults and the peer's close both lead to RequestClose, and
// ServiceClosing then reads until the stream ends.
NetworkTlsOps g_NetworkTlsOps;

namespace
{
constexpr int32_t kReadChunk = 65536;
// Bounds the ciphertext held in each direction by the TLS stream. Incoming stays within it
// exactly; outgoing may pass it by one chunk, since Flush tests the size before it adds up to
// 16384 bytes.
constexpr size_t kPairBuffer = 65536;
// Serves twice in PollUpgrade: as the most that may arrive without a blank line, and as the
// largest announced body worth waiting for.
constexpr size_t kMaxResponseHeader = 65536;

// A steady clock for the loops that block, so a change of the system time cannot stretch or cut a
// wait. Only differences between two readings mean anything.
int64_t RealMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Zero milliseconds makes this a plain poll. A socket the set does not accept counts as not
// readable.
bool Readable(vxSocket* s, int32_t milliseconds)
{
    SocketSet set;
    return set.Add(s, true, false, false) && set.Select(milliseconds) > 0;
}
} // namespace

// Loops because getrandom may be interrupted or give fewer bytes than asked. On false the buffer
// may be partly filled, so callers must not use it.
bool Network_RandomBytes(uint8_t* out, size_t size)
{
    size_t got = 0;
    while (got < size)
    {
        const ssize_t r = getrandom(out + got, size - got, 0);
        if (r > 0)
            got += (size_t)r;
        else if (r < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// =============================================================================
// [SECTION] the URL parser
// =============================================================================

bool ParseWebSocketUrl(const char* text, bool secureByDefault, WebSocketUrl* out)
{
    auto invalid = [&]()
    {
        g_ConsoleOutput.Output("Invalid WebSocket URL '%s'\n", text ? text : "");
        return false;
    };
    if (!text || !out) return invalid();
    // Filled in locally and copied out only at the end, so a URL that is refused leaves the
    // caller's structure as it was.
    WebSocketUrl url;
    const char* p = text;
    if (const char* scheme = strstr(text, "://"))
    {
        const std::string name(text, scheme);
        if (name == "ws")
            url.secure = 0;
        else if (name == "wss")
            url.secure = 1;
        else
            return invalid();
        p = scheme + 3;
        while (*p == '/')
            ++p;
    }
    else
        url.secure = secureByDefault ? 1 : 0;
    // Brackets keep the colons of an IPv6 literal apart from the port's: "[::1]:8080/x" gives host
    // "::1", port 8080 and path "/x". The host is stored without them, and BuildRequest puts them
    // back.
    if (*p == '[')
    {
        const char* close = strchr(p, ']');
        if (!close) return invalid();
        url.host.assign(p + 1, close);
        p = close + 1;
    }
    else
    {
        const char* e = p;
        while (*e && *e != ':' && *e != '/')
            ++e;
        url.host.assign(p, e);
        p = e;
    }
    if (url.host.empty()) return invalid();
    url.port = url.secure ? 443 : 80;
    if (*p == ':')
    {
        ++p;
        if (*p < '0' || *p > '9') return invalid();
        // The range is tested after each digit, so the number cannot overflow: the largest value
        // ever formed is 65535 * 10 + 9 = 655359.
        uint32_t port = 0;
        while (*p >= '0' && *p <= '9')
        {
            port = port * 10 + (uint32_t)(*p++ - '0');
            if (port > 65535) return invalid();
        }
        url.port = (uint16_t)port;
    }
    // Catches text left over after a port or a closing bracket, as in "host:80abc".
    if (*p && *p != '/') return invalid();
    url.path = *p ? p : "/";
    *out = url;
    return true;
}

// =============================================================================
// [SECTION] the streams
// =============================================================================

int32_t RawWebSocketClientSocketStream::Read(uint8_t* buffer, int32_t length)
{
    // The stream contract is a count for bytes, 0 for nothing yet and -1 for the end. A read of 0
    // means the peer closed, so it must turn into -1 or callers would go on waiting.
    const int32_t r = m_Socket->Read(buffer, length, MSG_DONTWAIT);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

bool RawWebSocketClientSocketStream::Available()
{
    // Readable also when the peer closed, so that the reader learns of it.
    return m_Socket->descriptor >= 0 && Readable(m_Socket, 0);
}

int32_t RawWebSocketClientSocketStream::Write(const uint8_t* bytes, int32_t length)
{
    return m_Socket->Write(bytes, length);
}

// Never waits: 0 means the socket is full for now, -1 that it is unusable. The count may be less
// than the length, and the caller keeps the rest.
int32_t RawWebSocketClientSocketStream::WriteNow(const uint8_t* bytes, int32_t length)
{
    if (m_Socket->descriptor < 0 || length < 0) return -1;
    if (length == 0) return 0;
    // Without MSG_NOSIGNAL, a send to a peer that has gone would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t r = send(m_Socket->descriptor, bytes, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return (int32_t)r;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Only remembers the socket and the host name; the session is opened by the first Handshake call,
// so until then m_Ssl is null.
RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(vxSocket* socket, const std::string& host)
    : m_Socket(socket), m_Host(host)
{
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream()
{
    if (m_Ssl && g_NetworkTlsOps.close) g_NetworkTlsOps.close(m_Ssl);
}

// Moves ciphertext from the socket into the session until neither step gets any further. False
// means the peer has closed and everything it sent has been handed over, so the session can gain
// nothing more.
bool RawWebSocketClientSSLStream::Pump()
{
    bool progress = true;
    while (progress)
    {
        progress = false;
        if (!m_Incoming.empty())
        {
            const int32_t n = g_NetworkTlsOps.putCipher(m_Ssl, m_Incoming.data(), (int32_t)m_Incoming.size());
            if (n > 0)
            {
                m_Incoming.erase(m_Incoming.begin(), m_Incoming.begin() + n);
                progress = true;
            }
        }
        // Once the buffer is full the socket is left unread, so TCP itself slows the peer down.
        // Below the limit there is room for at least one byte, so a recv of 0 can only mean that
        // the peer closed.
        if (!m_PeerClosed && m_Incoming.size() < kPairBuffer && m_Socket->descriptor >= 0)
        {
            uint8_t chunk[16384];
            const size_t room = kPairBuffer - m_Incoming.size();
            const ssize_t r =
                recv(m_Socket->descriptor, chunk, room < sizeof chunk ? room : sizeof chunk, MSG_DONTWAIT);
            if (r > 0)
            {
                m_Incoming.insert(m_Incoming.end(), chunk, chunk + r);
                progress = true;
            }
            else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                m_PeerClosed = true;
        }
    }
    return !m_PeerClosed || !m_Incoming.empty();
}

// Called after each handshake, read and write step, since any of them may leave ciphertext for the
// peer, even a read. What the socket refuses stays in m_Outgoing for the next call.
void RawWebSocketClientSSLStream::Flush()
{
    uint8_t chunk[16384];
    // Until the socket is full or the pair empty: what the socket takes makes
    // room for more of the pair.
    for (;;)
    {
        while (m_Outgoing.size() < kPairBuffer)
        {
            const int32_t n = g_NetworkTlsOps.takeCipher(m_Ssl, chunk, (int32_t)sizeof chunk);
            if (n <= 0) break;
            m_Outgoing.insert(m_Outgoing.end(), chunk, chunk + n);
        }
        bool sent = false;
        while (!m_Outgoing.empty() && m_Socket->descriptor >= 0)
        {
            const ssize_t r =
                send(m_Socket->descriptor, m_Outgoing.data(), m_Outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r <= 0) break;
            m_Outgoing.erase(m_Outgoing.begin(), m_Outgoing.begin() + r);
            sent = true;
        }
        // Goes round again only if everything held was sent, because the pair may still have
        // ciphertext that did not fit under the limit.
        if (!m_Outgoing.empty() || !sent) break;
    }
}

// One step without blocking: 1 done, 0 call again, 2 failed. The first call also opens the session
// and starts the clock for the time-out.
int32_t RawWebSocketClientSSLStream::Handshake()
{
    if (!m_Started)
    {
        m_Started = true;
        m_HandshakeStart = Network_Now();
        if (!g_NetworkTlsOps.open)
        {
            g_ConsoleOutput.Output("Socket(%d): Unable to create SSL instance.\n", (int)m_Socket->id);
            return 2;
        }
        m_Ssl = g_NetworkTlsOps.open(m_Socket->id, m_Host.c_str());
        if (!m_Ssl) return 2;
        m_Incoming.reserve(kPairBuffer);
        m_Outgoing.reserve(kPairBuffer);
    }
    if (!m_Ssl) return 2;
    const int64_t now = Network_Now();
    // The time-out is in milliseconds and the clock in microseconds: a setting of 4000 allows
    // 4000000. It counts from the first step and is tested before any more bytes are moved.
    if (now - m_HandshakeStart > (int64_t)g_network_connect_timeout * 1000)
    {
        g_ConsoleOutput.Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n",
                               (int)m_Socket->id, (long long)m_HandshakeStart, (long long)now);
        return 2;
    }
    Pump();
    const int32_t r = g_NetworkTlsOps.handshake(m_Ssl, m_Socket->id);
    // Flushed before the result is looked at, so that whatever a failed step produced for the peer
    // still has a chance to leave.
    Flush();
    // A session still waiting for a peer that has closed would otherwise stay at 0 until the
    // time-out.
    if (r == 0 && m_PeerClosed && m_Incoming.empty())
    {
        g_ConsoleOutput.Output("Socket(%d): SSL handshake failed.\n", (int)m_Socket->id);
        return 2;
    }
    return r;
}

int32_t RawWebSocketClientSSLStream::Read(uint8_t* buffer, int32_t length)
{
    if (!m_Ssl)
    {
        g_ConsoleOutput.Output(
            "RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
        return -1;
    }
    // The end of the stream is noted here but reported only when the session has no bytes left to
    // give, so data that came just before the close is still read.
    const bool more = Pump();
    const int32_t r = g_NetworkTlsOps.read(m_Ssl, buffer, length);
    Flush();
    if (r == 0 && !more) return -1;
    return r;
}

// Pumps first, because the session can only judge the ciphertext it was given. Also true at the
// end of the stream, so that the caller goes on to Read and gets its -1.
bool RawWebSocketClientSSLStream::Available()
{
    if (!m_Ssl) return false;
    const bool more = Pump();
    return g_NetworkTlsOps.pending(m_Ssl) || !more;
}

int32_t RawWebSocketClientSSLStream::Write(const uint8_t* bytes, int32_t length)
{
    if (!m_Ssl || length < 0) return -1;
    int32_t taken = 0;
    // One limit covers both loops below. A write time-out of zero or less counts as 1 ms.
    const int64_t limit =
        RealMicros() + (int64_t)(m_Socket->writeTimeout > 0 ? m_Socket->writeTimeout : 1) * 1000;
    while (taken < length)
    {
        const int32_t r = g_NetworkTlsOps.write(m_Ssl, bytes + taken, length - taken);
        if (r < 0) return taken > 0 ? taken : -1;
        taken += r;
        // The pair holds 64 KiB: move it on before the next record.
        Flush();
        // The session took nothing, so its side of the pair is full. The wait is cut into 10 ms
        // slices so that the limit and the descriptor are looked at again.
        if (r == 0)
        {
            if (RealMicros() > limit || m_Socket->descriptor < 0) break;
            // Full both ways: wait for the peer to read.
            SocketSet set;
            set.Add(m_Socket, false, true, false);
            set.Select(10);
        }
    }
    // What the socket did not take yet goes out as the peer reads, within the
    // write time-out, like the plain stream's writes.
    while (!m_Outgoing.empty() && m_Socket->descriptor >= 0 && RealMicros() <= limit)
    {
        SocketSet set;
        set.Add(m_Socket, false, true, false);
        set.Select(10);
        Flush();
    }
    // Counts the plain bytes the session took, not those the peer received: ciphertext may still
    // be in m_Outgoing. An empty write gives 0, not an error.
    return taken > 0 || length == 0 ? taken : -1;
}

// Like Write but without any waiting. Ciphertext the socket did not take stays in m_Outgoing and
// leaves with a later Flush, so bytes counted here must not be written again.
int32_t RawWebSocketClientSSLStream::WriteNow(const uint8_t* bytes, int32_t length)
{
    if (!m_Ssl || length < 0) return -1;
    int32_t taken = 0;
    while (taken < length)
    {
        const int32_t r = g_NetworkTlsOps.write(m_Ssl, bytes + taken, length - taken);
        if (r < 0) return taken > 0 ? taken : -1;
        taken += r;
        Flush();
        if (r == 0) break;
    }
    return taken;
}

// =============================================================================
// [SECTION] UTF-8 and close codes
// =============================================================================

bool Utf8Validator::Feed(const uint8_t* p, size_t n)
{
    // The state outlives the call, so a character may be split between calls. For E2 82 AC, the E2
    // sets need to 2, 82 brings it to 1 and AC to 0, wherever the cuts fall.
    size_t i = 0;
    while (i < n)
    {
        if (need == 0)
        {
            // Runs of ASCII eight bytes at a time.
            while (i + 8 <= n)
            {
                // Copied with memcpy because p + i may not be aligned. The mask tests the top bit
                // of all eight bytes; if one is set, the bytes are taken singly from here.
                uint64_t word;
                memcpy(&word, p + i, 8);
                if (word & 0x8080808080808080ull) break;
                i += 8;
            }
            if (i >= n) break;
            const uint8_t b = p[i++];
            if (b < 0x80) continue;
            // The lead byte sets how many bytes follow and the range of the first of them. C0 and
            // C1 are refused and the ranges after E0 and F0 start higher, because these would be
            // overlong forms: E0 9F 80 fails since 9F is below A0.
            if (b >= 0xC2 && b <= 0xDF)
                need = 1, low = 0x80, high = 0xBF;
            else if (b == 0xE0)
                need = 2, low = 0xA0, high = 0xBF;
            else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
                need = 2, low = 0x80, high = 0xBF;
            else if (b == 0xED) // no surrogates
                need = 2, low = 0x80, high = 0x9F;
            else if (b == 0xF0)
                need = 3, low = 0x90, high = 0xBF;
            else if (b >= 0xF1 && b <= 0xF3)
                need = 3, low = 0x80, high = 0xBF;
            else if (b == 0xF4) // nothing above U+10FFFF
                need = 3, low = 0x80, high = 0x8F;
            else
                return false;
            continue;
        }
        const uint8_t b = p[i++];
        if (b < low || b > high) return false;
        --need;
        // Only the first continuation byte has a narrowed range; those after it may be anything
        // from 80 to BF.
        low = 0x80, high = 0xBF;
    }
    return true;
}

// Leaves out 1004 to 1006 and 1015, which the WebSocket standard reserves and which may not appear
// in a close frame.
bool Network_WebSocketCloseCodeValid(uint32_t code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// =============================================================================
// [SECTION] the client
// =============================================================================

RawWebSocketClient::RawWebSocketClient(vxSocket* socket, const WebSocketUrl& u, const char* offered)
    : socketId(socket->id), url(u), protocol(offered ? offered : ""), m_Socket(socket),
      m_Limit(socket->maxMessageSize)
{
    // The client owns the stream and its destructor deletes it. The stream only borrows the
    // socket, which has to outlive both.
    if (url.secure)
        stream = new RawWebSocketClientSSLStream(socket, url.host);
    else
        stream = new RawWebSocketClientSocketStream(socket);
    uint8_t nonce[16];
    // Without unpredictable bytes there is no key to offer: the upgrade fails.
    if (!Network_RandomBytes(nonce, sizeof nonce))
    {
        g_ConsoleOutput.Output("Socket(%d): No random bytes for the WebSocket key.\n", (int)socketId);
        failed = true;
        return;
    }
    // The key is kept as well as sent, because PollUpgrade works out the expected
    // Sec-WebSocket-Accept from it.
    base64_encode(nonce, sizeof nonce, key, sizeof key);
}

RawWebSocketClient::~RawWebSocketClient()
{
    delete stream;
}

// Built from url, protocol and key alone, so the text is the same each time for one client. The
// protocol line is left out when none was offered.
std::string RawWebSocketClient::BuildRequest() const
{
    // Appended piece by piece (the same bytes as one concatenation).
    std::string r = "GET ";
    (r += url.path) += " HTTP/1.1\r\nHost: ";
    // An IPv6 literal goes back into brackets.
    const bool v6 = url.host.find(':') != std::string::npos;
    if (v6) r += '[';
    r += url.host;
    if (v6) r += ']';
    if (url.port != 80) (r += ':') += std::to_string(url.port);
    r += "\r\nUser-Agent: Ludoforge\r\n";
    r += "Upgrade: websocket\r\n";
    r += "Connection: Upgrade\r\n";
    ((r += "Sec-WebSocket-Key: ") += key) += "\r\n";
    r += "Sec-WebSocket-Version: 13\r\n";
    if (!protocol.empty()) ((r += "Sec-WebSocket-Protocol: ") += protocol) += "\r\n";
    r += "\r\n";
    return r;
}

namespace
{
// The value of a header (name without regard to case) in the header block, or null.
bool FindHeader(const std::string& block, const char* name, std::string* value)
{
    const size_t n = strlen(name);
    // Starting at the first line break skips the status line. The block has to end with the line
    // break of its last header, or that header would not be found.
    size_t line = block.find("\r\n");
    while (line != std::string::npos && line + 2 < block.size())
    {
        const size_t start = line + 2;
        const size_t end = block.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        // Requiring the colon right after the name keeps a search for "Upgrade" from matching
        // "Upgrade-Extra: x". The first match wins, and spaces and tabs around its value are cut.
        if (end - start > n && block[start + n] == ':' && strncasecmp(block.c_str() + start, name, n) == 0)
        {
            size_t v = start + n + 1;
            while (v < end && (block[v] == ' ' || block[v] == '\t'))
                ++v;
            size_t e = end;
            while (e > v && (block[e - 1] == ' ' || block[e - 1] == '\t'))
                --e;
            *value = block.substr(v, e - v);
            return true;
        }
        line = end;
    }
    return false;
}
} // namespace

// Can be called again and again: streamReady and requestSent record the steps already done. Gives
// 1 when upgraded, 0 to call again and 2 on failure.
int32_t RawWebSocketClient::PollUpgrade()
{
    if (failed) return 2;
    if (upgraded) return 1;
    if (!streamReady)
    {
        const int32_t r = stream->Handshake();
        if (r != 1) return r;
        streamReady = true;
    }
    if (!requestSent)
    {
        const std::string request = BuildRequest();
        // A request that went out only in part is a failure, since no position is kept from which
        // to resume it.
        if (stream->Write((const uint8_t*)request.data(), (int32_t)request.size()) != (int32_t)request.size())
            return 2;
        requestSent = true;
    }
    bool readNothing = false;
    if (stream->Available())
    {
        const size_t used = input.size();
        input.resize(used + kReadChunk);
        const int32_t r = stream->Read(input.data() + used, kReadChunk);
        input.resize(used + (r > 0 ? (size_t)r : 0));
        // The end of the stream is only noted here, because the bytes already held may contain the
        // whole answer.
        readNothing = r < 0;
    }
    const std::string seen(input.begin(), input.end());
    const size_t blank = seen.find("\r\n\r\n");
    if (blank == std::string::npos)
    {
        if (input.size() > kMaxResponseHeader)
        {
            g_ConsoleOutput.Output("Socket(%d): WebSocket upgrade response too long.\n", (int)socketId);
            return 2;
        }
        if (readNothing)
        {
            g_ConsoleOutput.Output(
                "Socket(%d): The server closed the connection during the WebSocket upgrade.\n",
                (int)socketId);
            return 2;
        }
        return 0;
    }
    // Keeps the last header's own line break, which FindHeader needs, and drops the blank line:
    // blank + 2 rather than blank + 4.
    const std::string block = seen.substr(0, blank + 2);
    const std::string status = seen.substr(0, seen.find("\r\n"));
    if (status.rfind("HTTP/1.1 101", 0) == 0)
    {
        char expected[32];
        Network_WebSocketAccept(key, strlen(key), expected);
        std::string accept;
        if (!FindHeader(block, "Sec-WebSocket-Accept", &accept) || accept != expected)
        {
            g_ConsoleOutput.Output("Socket(%d): WebSocket upgrade has a wrong Sec-WebSocket-Accept.\n",
                                   (int)socketId);
            return 2;
        }
        upgraded = true;
        // Bytes behind the blank line stay in the input: the server may send its first frames
        // together with the answer.
        input.erase(input.begin(), input.begin() + (long)(blank + 4));
        // Frames that Send queued before the upgrade can leave from here on.
        WritePending(true);
        return 1;
    }
    std::string length;
    // For an answer other than 101. With "Content-Length: 20" and 5 body bytes here, the result is
    // 0 until the other 15 arrive or the stream ends; then the status line is printed.
    const size_t body = seen.size() - (blank + 4);
    // The body is only waited for, never used: a huge announced one ends the wait.
    if (FindHeader(block, "Content-Length", &length) && !readNothing)
    {
        char* end = nullptr;
        const unsigned long long announced = strtoull(length.c_str(), &end, 10);
        if (end && *end == 0 && !length.empty() && announced <= kMaxResponseHeader && body < announced)
            return 0;
    }
    g_ConsoleOutput.Output("Socket(%d): %s\n", (int)socketId, status.c_str());
    return 2;
}

// Polls at least once, even with 0 milliseconds; a negative value sets no limit here. A result of
// 0 means the upgrade is still under way and may be polled further.
int32_t RawWebSocketClient::WaitForUpgrade(int32_t milliseconds)
{
    const int64_t start = RealMicros();
    int32_t r = PollUpgrade();
    while (r == 0)
    {
        const int64_t elapsed = (RealMicros() - start) / 1000;
        if (milliseconds >= 0 && elapsed >= milliseconds) return 0;
        // Wakes at the peer's bytes rather than sleeping the whole slice.
        Readable(m_Socket, milliseconds < 0 ? 50 : (int32_t)std::min<int64_t>(50, milliseconds - elapsed));
        r = PollUpgrade();
    }
    return r;
}

// Refills the budgets that keep one busy peer from holding up a pass, and sends the close that
// RequestClose put off in the pass before.
void RawWebSocketClient::BeginPass()
{
    m_PassBytes = WEBSOCKET_PASS_BYTES;
    m_PassFrames = WEBSOCKET_PASS_FRAMES;
    m_PassDelivered = 0;
    if (m_CloseDue)
    {
        m_CloseDue = false;
        QueueClose(m_CloseCode, m_CloseWithCode);
        WritePending(false);
    }
}

void RawWebSocketClient::BeginClosing()
{
    // Only the first call sets the time, so asking again cannot prolong the wait for the peer.
    if (closingSince == 0) closingSince = Network_Now() | 1; // 0 stands for not begun
}

// Sends the close at once only if this pass has delivered no message. Otherwise it waits for the
// next BeginPass, and since closeSent is still false until then, Send goes on accepting answers to
// those messages.
void RawWebSocketClient::RequestClose(uint16_t code, bool withCode)
{
    BeginClosing();
    if (closeSent) return;
    if (m_PassDelivered == 0)
    {
        QueueClose(code, withCode);
        WritePending(false);
        return;
    }
    m_CloseDue = true;
    m_CloseCode = code;
    m_CloseWithCode = withCode;
}

bool RawWebSocketClient::NextMask(uint8_t mask[4])
{
    // One read of the kernel's generator serves 64 frames.
    if (m_MasksLeft < 4)
    {
        if (!Network_RandomBytes(m_Masks, sizeof m_Masks)) return false;
        m_MasksLeft = sizeof m_Masks;
    }
    // Masks are taken from the end of the block downwards, and none is used twice.
    m_MasksLeft -= 4;
    memcpy(mask, m_Masks + m_MasksLeft, 4);
    return true;
}

void RawWebSocketClient::QueueFrame(int32_t opcode, const uint8_t* payload, int32_t length)
{
    uint8_t mask[4];
    // No frame rather than one with a guessable mask.
    if (!NextMask(mask)) return;
    // Encoded twice: without an output this yields the size needed, then the second call writes
    // the frame into the space made for it. The payload must not lie in output, because the resize
    // may move that buffer.
    const int32_t size = EncodeWebSocketFrame(opcode, payload, length, mask, nullptr, 0);
    if (size < 0) return;
    const size_t used = output.size();
    output.resize(used + (size_t)size);
    EncodeWebSocketFrame(opcode, payload, length, mask, output.data() + used, size);
}

void RawWebSocketClient::QueueClose(uint16_t code, bool withCode)
{
    if (closeSent) return;
    // Set before anything is queued, so that there is only ever one close frame and Send refuses
    // data from here on.
    closeSent = true;
    BeginClosing();
    // Nothing is queued after the close: a pong still waiting goes before it.
    if (m_PongPending) QueueFrame(10, m_PongPayload.data(), (int32_t)m_PongPayload.size());
    m_PongPending = false;
    // The code goes high byte first: 1000 becomes 03 E8.
    const uint8_t body[2] = {(uint8_t)(code >> 8), (uint8_t)code};
    QueueFrame(8, body, withCode ? 2 : 0);
}

void RawWebSocketClient::WritePending(bool wait)
{
    // Frames sent before the upgrade wait behind the request and its answer.
    if (!upgraded || peerGone) return;
    // A pong held back by the backlog is queued as soon as the output has shrunk enough. After our
    // close it is dropped.
    if (m_PongPending && output.size() < WEBSOCKET_OUTPUT_BACKLOG && !closeSent)
    {
        QueueFrame(10, m_PongPayload.data(), (int32_t)m_PongPayload.size());
        m_PongPending = false;
    }
    if (output.empty()) return;
    const int32_t w = wait ? stream->Write(output.data(), (int32_t)output.size())
                           : stream->WriteNow(output.data(), (int32_t)output.size());
    // What was not taken stays at the front. Frames must reach the peer as one unbroken run of
    // bytes, so later ones are only appended behind it.
    if (w > 0) output.erase(output.begin(), output.begin() + w);
}

int32_t RawWebSocketClient::Send(const uint8_t* bytes, int32_t length, bool text)
{
    // No data frame follows a close (RFC 6455 5.5.1).
    if (length < 0 || closeSent || peerGone || (failed && !upgraded)) return -1;
    QueueFrame(text ? 1 : 2, bytes, length);
    WritePending(true);
    // 1 means accepted, not received: before the upgrade, or while the stream is full, the bytes
    // wait in output.
    return 1;
}

void RawWebSocketClient::Close(uint16_t code)
{
    if (peerGone) return;
    // The waiting close keeps its own code, and the one passed in here is ignored.
    if (m_CloseDue)
    {
        BeginPass(); // the close already asked for goes now
        return;
    }
    if (closeSent) return;
    if (!upgraded)
    {
        peerGone = true; // no WebSocket yet: nothing to say goodbye in
        return;
    }
    QueueClose(code, true);
    WritePending(false);
}

// Throws away the input and the unfinished message, so callers have to stop parsing at once:
// positions in the buffer no longer mean anything. ServiceClosing only drains after this.
void RawWebSocketClient::Fail(uint16_t code, const char* why)
{
    g_ConsoleOutput.Output("Socket(%d): WebSocket protocol error: %s, closing (%d).\n", (int)socketId, why,
                           (int)code);
    failed = true;
    input.clear();
    inputAt = 0;
    message.clear();
    RequestClose(code, true);
}

bool RawWebSocketClient::ReadMore()
{
    if (m_PassBytes <= 0 || peerGone) return false;
    // Consumed bytes go before more come: the buffer stays one read long.
    if (inputAt > 0)
    {
        input.erase(input.begin(), input.begin() + (long)inputAt);
        inputAt = 0;
    }
    // Never asks for more than the pass has left: with 1000 bytes of budget the read is for 1000,
    // not 65536.
    const int32_t want = std::min(kReadChunk, m_PassBytes);
    const size_t used = input.size();
    input.resize(used + (size_t)want);
    const int32_t r = stream->Read(input.data() + used, want);
    input.resize(used + (r > 0 ? (size_t)r : 0));
    if (r < 0) peerGone = true; // the connection is gone
    if (r > 0) m_PassBytes -= r;
    return r > 0;
}

// Gives 0 to go on parsing and -1 to stop, either after the peer's close or after a fault.
int32_t RawWebSocketClient::Control(int32_t opcode, const uint8_t* payload, int32_t length)
{
    switch (opcode)
    {
    case 9:
        // After our close nothing more is said.
        if (closeSent) return 0;
        // With too much output waiting, only the newest ping is remembered and answered later, so
        // a peer that pings without reading cannot make the output grow without end.
        if (output.size() < WEBSOCKET_OUTPUT_BACKLOG && !m_PongPending)
            QueueFrame(10, payload, length);
        else
        {
            m_PongPayload.assign(payload, payload + length);
            m_PongPending = true;
        }
        return 0;
    case 10: return 0;
    default: break; // 8
    }
    // A close body is empty or begins with a two-byte code, so a single byte is a fault. Bytes 03
    // E8 give 1000, and the rest is the reason.
    uint32_t code = 0;
    if (length == 1)
    {
        Fail(1002, "a close frame of one byte");
        return -1;
    }
    if (length >= 2)
    {
        code = ((uint32_t)payload[0] << 8) | payload[1];
        if (!Network_WebSocketCloseCodeValid(code))
        {
            Fail(1002, "a close code nobody may send");
            return -1;
        }
        Utf8Validator reason;
        if (!reason.Feed(payload + 2, (size_t)length - 2) || !reason.Complete())
        {
            Fail(1007, "a close reason that is not UTF-8");
            return -1;
        }
    }
    if (length < 2)
        g_ConsoleOutput.Output("WebSocket connection closed, no error.\n");
    else
        g_ConsoleOutput.Output("WebSocket connection closed, error code %d.\n", (int)code);
    // Tells ServiceClosing that the peer has said its last, so it stops parsing. A message still
    // unfinished is dropped.
    closed = true;
    message.clear();
    // The answer echoes the code (none for a close without one).
    RequestClose((uint16_t)code, length >= 2);
    return -1;
}

// Gives 1 with a whole message in message, 0 when bytes or the frame budget run out, and -1 when
// parsing must stop. The place within a frame is kept in members, so a frame may arrive over many
// calls.
int32_t RawWebSocketClient::ParseFrames()
{
    for (;;)
    {
        const uint8_t* at = input.data() + inputAt;
        const size_t have = input.size() - inputAt;
        if (!m_InFrame)
        {
            // A header is consumed only when all of it is here; until then inputAt stays put and
            // the next call reads it from its start.
            if (have < 2) return 0;
            if (m_PassFrames <= 0) return 0;
            const uint8_t b0 = at[0], b1 = at[1];
            const bool final = (b0 & 0x80) != 0;
            const int32_t opcode = b0 & 0x0F;
            size_t header = 2;
            uint64_t length = b1 & 0x7F;
            if (length == 126)
            {
                if (have < 4) return 0;
                // Extended lengths come high byte first: after 126, bytes 01 00 mean 256.
                length = ((uint64_t)at[2] << 8) | at[3];
                header = 4;
            }
            else if (length == 127)
            {
                if (have < 10) return 0;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | at[2 + i];
                header = 10;
            }
            const bool control = opcode >= 8;
            if (b0 & 0x70)
                Fail(1002, "reserved bits set");
            else if ((opcode >= 3 && opcode <= 7) || opcode >= 11)
            {
                g_ConsoleOutput.Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", (int)opcode,
                                       (unsigned)((b0 << 8) | b1), (int)(length > 0x7FFFFFFF ? -1 : (int64_t)length));
                Fail(1002, "a reserved opcode");
            }
            else if (b1 & 0x80)
                Fail(1002, "a masked frame from the server");
            else if (length >> 63)
                Fail(1002, "a length with its top bit set");
            else if (control && (!final || length > 125))
                Fail(1002, final ? "a control frame over 125 bytes" : "a fragmented control frame");
            else if (opcode == 0 && !m_MessageOpen)
                Fail(1002, "a continuation with no message begun");
            else if ((opcode == 1 || opcode == 2) && m_MessageOpen)
                Fail(1002, "a new message inside a fragmented one");
            if (failed) return -1;
            if (!control)
            {
                // Checked before anything is kept for it: a peer cannot make us
                // hold more than the socket's message limit.
                const uint64_t kept = (opcode == 0 ? message.size() : 0) + length;
                // Fragments count together: 600 bytes held and a continuation of 500 make 1100
                // against the limit. The sum cannot wrap, because a length with its top bit set
                // was refused above.
                if (kept > (uint64_t)(m_Limit > 0 ? m_Limit : 0))
                {
                    g_ConsoleOutput.Output(
                        "Socket(%d): WebSocket message of %llu bytes is over the limit, closing.\n",
                        (int)socketId, (unsigned long long)kept);
                    Fail(1009, "a message over the limit");
                    return -1;
                }
                if (opcode != 0)
                {
                    // Only the first frame of a message resets these. A continuation keeps them,
                    // so a character may begin in one fragment and end in the next.
                    message.clear();
                    messageIsText = opcode == 1;
                    m_Utf8 = Utf8Validator{};
                    m_MessageOpen = true;
                }
            }
            // A control frame is taken whole, once it is all here.
            if (control && have < header + length) return 0;
            // Charged only once the frame is accepted, so a header that has to be read again costs
            // nothing extra.
            --m_PassFrames;
            inputAt += header;
            if (control)
            {
                // Consumed before it is handled: a fault empties the buffer.
                const uint8_t* payload = input.data() + inputAt;
                inputAt += (size_t)length;
                if (Control(opcode, payload, (int32_t)length) < 0) return -1;
                continue;
            }
            m_InFrame = true;
            m_FrameFinal = final;
            m_FrameOpcode = opcode;
            m_FrameLeft = length;
            continue;
        }
        // A data frame's payload, as much as is here.
        const size_t take = (size_t)std::min<uint64_t>(m_FrameLeft, have);
        if (take > 0)
        {
            // Checked as the bytes arrive, so bad text ends the connection without waiting for the
            // rest of the frame.
            if (messageIsText && !m_Utf8.Feed(at, take))
            {
                Fail(1007, "text that is not UTF-8");
                return -1;
            }
            message.insert(message.end(), at, at + take);
            inputAt += take;
            m_FrameLeft -= take;
        }
        if (m_FrameLeft > 0) return 0;
        m_InFrame = false;
        // More fragments follow. m_MessageOpen stays set, so control frames may come in between
        // while a new text or binary message is a fault.
        if (!m_FrameFinal) continue;
        m_MessageOpen = false;
        if (messageIsText && !m_Utf8.Complete())
        {
            Fail(1007, "text that ends inside a character");
            return -1;
        }
        return 1;
    }
}

bool RawWebSocketClient::ReceiveMessage(const uint8_t** bytes, int32_t* length, bool* isText)
{
    if (!upgraded)
    {
        g_ConsoleOutput.Output(
            "WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    // The caller was given a pointer into message, so the buffer is emptied here and not at
    // delivery. Those bytes must be used or copied before the next call.
    if (delivered)
    {
        message.clear();
        delivered = false;
    }
    WritePending(false);
    while (!Closing() && !peerGone)
    {
        const int32_t r = ParseFrames();
        if (r == 1)
        {
            delivered = true;
            // Makes a close asked for later in this pass wait for the next one.
            ++m_PassDelivered;
            *bytes = message.data();
            *length = (int32_t)message.size();
            *isText = messageIsText;
            WritePending(false);
            return true;
        }
        // Frames already in the buffer are parsed before the stream is read, and the stream is
        // read only when it has something to report.
        if (r < 0 || m_PassFrames <= 0) break;
        if (!stream->Available() || !ReadMore()) break;
    }
    WritePending(false);
    return false;
}

void RawWebSocketClient::ServiceClosing()
{
    if (peerGone) return;
    WritePending(false);
    // Until the peer ends the stream: a normal close still reads frames for the
    // peer's close; a failure and an answered close only drain.
    while (!peerGone && stream->Available())
    {
        if (!failed && !closed)
        {
            const int32_t r = ParseFrames();
            if (r == 1)
            {
                message.clear(); // data after our close is not delivered
                continue;
            }
            // A negative result has set failed or closed, so the next round takes the draining
            // branch.
            if (r < 0) continue;
            if (m_PassFrames <= 0) break;
        }
        else
        {
            // Emptied before each read, so a peer that keeps sending costs pass budget but no
            // memory. The loop ends when ReadMore sees the end of the stream and sets peerGone.
            input.clear();
            inputAt = 0;
        }
        if (!ReadMore()) break;
    }
    WritePending(false);
}
