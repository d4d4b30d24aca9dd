// A loopback peer a game connects to: one connection on a port of its own,
// accepted by a thread that (framed) answers the engine client's handshake as an
// engine server would, then sends its bytes as fast as the socket takes them:
// once, or (repeating) over and over while flooding is set, for ten seconds at
// most. The connection stays open until the destructor, which also ends a send
// the game no longer reads.
#pragma once
#include "Files/Network/Network_Handshake.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testgame
{
inline bool SendAll(int fd, const uint8_t* bytes, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        bytes += w;
        n -= (size_t)w;
    }
    return true;
}

inline bool ReadAll(int fd, uint8_t* bytes, size_t n)
{
    while (n > 0)
    {
        const ssize_t r = recv(fd, bytes, n, 0);
        if (r <= 0) return false;
        bytes += r;
        n -= (size_t)r;
    }
    return true;
}

// A TCP (or UDP) port on the loopback that nothing uses right now.
inline int FreePort(int type = SOCK_STREAM)
{
    const int fd = socket(AF_INET6, type, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
        port = ntohs(a.sin6_port);
    close(fd);
    return port;
}

// count engine packets of one byte each: packet k carries (first + k) % 251.
inline std::vector<uint8_t> OneBytePackets(int count, int first = 0)
{
    std::vector<uint8_t> out;
    out.reserve((size_t)count * 13);
    for (int k = 0; k < count; ++k)
    {
        uint8_t header[LFS_HEADER_SIZE];
        Network_PutU32(header, LFS_PACKET_MAGIC);
        Network_PutU32(header + 4, LFS_HEADER_SIZE);
        Network_PutU32(header + 8, 1);
        out.insert(out.end(), header, header + LFS_HEADER_SIZE);
        out.push_back((uint8_t)((first + k) % 251));
    }
    return out;
}

class LoopbackPeer
{
  public:
    LoopbackPeer(bool framed, std::vector<uint8_t> bytes, bool repeating = false)
        : block(std::move(bytes)), m_framed(framed), m_repeating(repeating)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_listener, (sockaddr*)&a, sizeof a) == 0 && listen(m_listener, 1) == 0 &&
            getsockname(m_listener, (sockaddr*)&a, &n) == 0)
            port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackPeer()
    {
        m_done = true;
        // A game that never connected ends the accept; one that stopped reading, the send.
        shutdown(m_listener, SHUT_RDWR);
        if (m_connection >= 0) shutdown(m_connection, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        if (m_connection >= 0) close(m_connection);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    const std::vector<uint8_t> block;
    int port = 0;
    std::atomic<bool> flooding{false}; // a repeating peer sends while set
    std::atomic<int64_t> sent{0};
    std::atomic<bool> sentAll{false}; // a peer sending once sent everything

  private:
    void Serve()
    {
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        m_connection = fd;
        bool ok = true;
        if (m_framed)
        {
            uint8_t answer[HANDSHAKE_ANSWER_SIZE], confirmation[HANDSHAKE_CONFIRMATION_SIZE];
            Network_PutU32(confirmation, HANDSHAKE_SERVER_WORD1);
            Network_PutU32(confirmation + 4, HANDSHAKE_SERVER_WORD2);
            Network_PutU32(confirmation + 8, HANDSHAKE_CONFIRMATION_SIZE);
            ok = SendAll(fd, (const uint8_t*)HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) &&
                 ReadAll(fd, answer, sizeof answer) && SendAll(fd, confirmation, sizeof confirmation);
        }
        if (!m_repeating)
            sentAll = ok && SendAll(fd, block.data(), block.size());
        else
        {
            // A bounded loop: ten seconds of sending at most, however long the run.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ok && !m_done)
            {
                if (!flooding)
                {
                    std::this_thread::yield();
                    continue;
                }
                if (std::chrono::steady_clock::now() > end || !SendAll(fd, block.data(), block.size())) break;
                sent += (int64_t)block.size();
            }
        }
    }
    bool m_framed;
    bool m_repeating;
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
} // namespace testgame
