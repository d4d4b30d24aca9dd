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

NetworkTlsOps g_NetworkTlsOps;

namespace
{
constexpr int32_t kReadChunk = 65536;
constexpr size_t kPairBuffer = 65536;
constexpr size_t kMaxResponseHeader = 65536;

int64_t RealMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Readable(vxSocket* s, int32_t milliseconds)
{
    SocketSet set;
    return set.Add(s, true, false, false) && set.Select(milliseconds) > 0;
}
} // namespace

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
        uint32_t port = 0;
        while (*p >= '0' && *p <= '9')
        {
            port = port * 10 + (uint32_t)(*p++ - '0');
            if (port > 65535) return invalid();
        }
        url.port = (uint16_t)port;
    }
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

RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(vxSocket* socket, const std::string& host)
    : m_Socket(socket), m_Host(host)
{
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream()
{
    if (m_Ssl && g_NetworkTlsOps.close) g_NetworkTlsOps.close(m_Ssl);
}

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

void RawWebSocketClientSSLStream::Flush()
{
    uint8_t chunk[16384];
    for (;;)
    {
        const int32_t n = g_NetworkTlsOps.takeCipher(m_Ssl, chunk, (int32_t)sizeof chunk);
        if (n <= 0) break;
        m_Outgoing.insert(m_Outgoing.end(), chunk, chunk + n);
    }
    while (!m_Outgoing.empty() && m_Socket->descriptor >= 0)
    {
        const ssize_t r =
            send(m_Socket->descriptor, m_Outgoing.data(), m_Outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r <= 0) break;
        m_Outgoing.erase(m_Outgoing.begin(), m_Outgoing.begin() + r);
    }
}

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
    if (now - m_HandshakeStart > (int64_t)g_network_connect_timeout * 1000)
    {
        g_ConsoleOutput.Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n",
                               (int)m_Socket->id, (long long)m_HandshakeStart, (long long)now);
        return 2;
    }
    Pump();
    const int32_t r = g_NetworkTlsOps.handshake(m_Ssl, m_Socket->id);
    Flush();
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
    const bool more = Pump();
    const int32_t r = g_NetworkTlsOps.read(m_Ssl, buffer, length);
    Flush();
    if (r == 0 && !more) return -1;
    return r;
}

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
    const int64_t limit =
        RealMicros() + (int64_t)(m_Socket->writeTimeout > 0 ? m_Socket->writeTimeout : 1) * 1000;
    while (taken < length)
    {
        const int32_t r = g_NetworkTlsOps.write(m_Ssl, bytes + taken, length - taken);
        if (r < 0) return taken > 0 ? taken : -1;
        taken += r;
        // The pair holds 64 KiB: move it on before the next record.
        Flush();
        if (r == 0 && RealMicros() > limit) break;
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
    return taken > 0 || length == 0 ? taken : -1;
}

// =============================================================================
// [SECTION] the client
// =============================================================================

RawWebSocketClient::RawWebSocketClient(vxSocket* socket, const WebSocketUrl& u, const char* offered)
    : socketId(socket->id), url(u), protocol(offered ? offered : ""), m_Socket(socket),
      m_Limit(socket->maxMessageSize)
{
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
    base64_encode(nonce, sizeof nonce, key, sizeof key);
}

RawWebSocketClient::~RawWebSocketClient()
{
    delete stream;
}

std::string RawWebSocketClient::BuildRequest() const
{
    // An IPv6 literal goes back into brackets.
    const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    std::string r = "GET " + url.path + " HTTP/1.1\r\n";
    r += "Host: " + host + (url.port != 80 ? ":" + std::to_string(url.port) : std::string()) + "\r\n";
    r += "User-Agent: Ludoforge\r\n";
    r += "Upgrade: websocket\r\n";
    r += "Connection: Upgrade\r\n";
    r += std::string("Sec-WebSocket-Key: ") + key + "\r\n";
    r += "Sec-WebSocket-Version: 13\r\n";
    if (!protocol.empty()) r += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
    r += "\r\n";
    return r;
}

namespace
{
// The value of a header (name without regard to case) in the header block, or null.
bool FindHeader(const std::string& block, const char* name, std::string* value)
{
    const size_t n = strlen(name);
    size_t line = block.find("\r\n");
    while (line != std::string::npos && line + 2 < block.size())
    {
        const size_t start = line + 2;
        const size_t end = block.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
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
        input.erase(input.begin(), input.begin() + (long)(blank + 4));
        WritePending();
        return 1;
    }
    std::string length;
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

void RawWebSocketClient::WritePending()
{
    // Frames sent before the upgrade wait behind the request and its answer.
    if (output.empty() || !upgraded) return;
    const int32_t w = stream->Write(output.data(), (int32_t)output.size());
    if (w > 0) output.erase(output.begin(), output.begin() + w);
}

int32_t RawWebSocketClient::Send(const uint8_t* bytes, int32_t length, bool text)
{
    if (length < 0) return -1;
    uint8_t mask[4];
    if (!Network_RandomBytes(mask, sizeof mask)) return -1;
    const int32_t size = EncodeWebSocketFrame(text ? 1 : 2, bytes, length, mask, nullptr, 0);
    if (size < 0) return -1;
    const size_t used = output.size();
    output.resize(used + (size_t)size);
    EncodeWebSocketFrame(text ? 1 : 2, bytes, length, mask, output.data() + used, size);
    WritePending();
    return 1;
}

bool RawWebSocketClient::ReadMore()
{
    const size_t used = input.size();
    input.resize(used + kReadChunk);
    const int32_t r = stream->Read(input.data() + used, kReadChunk);
    input.resize(used + (r > 0 ? (size_t)r : 0));
    if (r < 0) failed = true; // the connection is gone
    return r > 0;
}

int32_t RawWebSocketClient::ParseFrame()
{
    for (;;)
    {
        if (input.size() < 2) return 0;
        const uint8_t b0 = input[0], b1 = input[1];
        const bool final = (b0 & 0x80) != 0;
        const int32_t opcode = b0 & 0x0F;
        size_t header = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126)
        {
            if (input.size() < 4) return 0;
            length = ((uint64_t)input[2] << 8) | input[3];
            header = 4;
        }
        else if (length == 127)
        {
            if (input.size() < 10) return 0;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | input[2 + i];
            header = 10;
        }
        const bool masked = (b1 & 0x80) != 0;
        if (masked) header += 4;
        // Checked before anything is kept for it: a peer cannot make us hold more
        // than the socket's message limit.
        const uint64_t kept = (opcode == 0 ? message.size() : 0) + length;
        if (length > (uint64_t)m_Limit || kept > (uint64_t)m_Limit)
        {
            g_ConsoleOutput.Output(
                "Socket(%d): WebSocket message of %llu bytes is over the limit, closing.\n", (int)socketId,
                (unsigned long long)kept);
            failed = true;
            return -1;
        }
        if (input.size() < header + length) return 0;
        uint8_t* payload = input.data() + header;
        if (masked)
            for (uint64_t i = 0; i < length; ++i)
                payload[i] ^= input[header - 4 + (i & 3)];
        bool complete = false;
        switch (opcode)
        {
        case 1:
        case 2:
            messageIsText = opcode == 1;
            message.assign(payload, payload + length);
            complete = final;
            break;
        case 0:
            message.insert(message.end(), payload, payload + length);
            complete = final;
            break;
        case 9:
        {
            uint8_t mask[4];
            if (!Network_RandomBytes(mask, sizeof mask)) break; // no pong rather than a guessable mask
            const int32_t size = EncodeWebSocketFrame(10, payload, (int32_t)length, mask, nullptr, 0);
            const size_t used = output.size();
            output.resize(used + (size_t)size);
            EncodeWebSocketFrame(10, payload, (int32_t)length, mask, output.data() + used, size);
            break;
        }
        case 10: break;
        case 8:
            if (length < 2)
                g_ConsoleOutput.Output("WebSocket connection closed, no error.\n");
            else
                g_ConsoleOutput.Output("WebSocket connection closed, error code %d.\n",
                                       (int)((payload[0] << 8) | payload[1]));
            closed = true;
            input.clear();
            return -1;
        default:
            g_ConsoleOutput.Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                   (int)opcode, (unsigned)((b0 << 8) | b1), (int)length);
            break;
        }
        input.erase(input.begin(), input.begin() + (long)(header + length));
        if (opcode == 9) WritePending();
        if (complete) return 1;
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
    if (delivered)
    {
        message.clear();
        delivered = false;
    }
    WritePending();
    while (!closed && !failed)
    {
        const int32_t r = ParseFrame();
        if (r == 1)
        {
            delivered = true;
            *bytes = message.data();
            *length = (int32_t)message.size();
            *isText = messageIsText;
            return true;
        }
        if (r < 0) return false;
        if (!stream->Available() || !ReadMore()) return false;
    }
    return false;
}
