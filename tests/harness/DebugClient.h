// A small remote-debugger client for tests: connects to a runner's debug server
// on loopback, answers the native handshake and speaks the debugger's packets
// (requests: magic, 44, size, command, data; replies: magic, size, command,
// payload). Every read has a deadline, so a runner that never answers fails the
// test instead of hanging it.
#pragma once
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testgame
{
// A loopback port nothing listens on now.
inline int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A port p below the ephemeral range with p and p + 1 both free: for a test that
// holds p so that the server moves to the next. A kernel-chosen port's neighbour is
// often the local port of some other test's connection, and a server that moved
// past it would wait for a tool that never finds it.
inline int FreeLoopbackPortPair()
{
    auto bindable = [](int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = bind(fd, (sockaddr*)&a, sizeof a) == 0;
        close(fd);
        return ok;
    };
    unsigned seed = (unsigned)getpid() * 2654435761u;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        seed = seed * 1103515245u + 12345u;
        const int port = 20000 + (int)((seed >> 8) % 12000u);
        if (bindable(port) && bindable(port + 1)) return port;
    }
    return FreeLoopbackPort();
}

class DebugClient
{
  public:
    ~DebugClient() { Close(); }
    // Tries for up to ten seconds: the server opens during the runner's start-up.
    bool Connect(int port)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end)
        {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, (sockaddr*)&a, sizeof a) == 0) break;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return false;
        std::vector<uint8_t> greeting;
        if (!ReadExactly(18, &greeting) || memcmp(greeting.data(), "LF:Parlor-Connect", 18) != 0) return false;
        std::vector<uint8_t> answer;
        Put(answer, 0xCAFEBABEu);
        Put(answer, 0xDEAFBEADu);
        Put(answer, 16);
        Put(answer, 0);
        if (!SendRaw(answer)) return false;
        std::vector<uint8_t> confirmation;
        return ReadExactly(12, &confirmation) && U32(confirmation, 0) == 0xF00DBEEBu;
    }
    void Close()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // One request: the header, then the data words.
    bool Send(uint32_t command, const std::vector<uint8_t>& data = {})
    {
        std::vector<uint8_t> p;
        Put(p, 0xBE11C0DEu);
        Put(p, 44);
        Put(p, (uint32_t)(16 + data.size()));
        Put(p, command);
        p.insert(p.end(), data.begin(), data.end());
        return SendRaw(p);
    }
    bool SendRaw(const std::vector<uint8_t>& bytes)
    {
        return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    }
    // One reply, whole (header included); empty on a time-out or a bad header.
    std::vector<uint8_t> Reply()
    {
        std::vector<uint8_t> head, rest;
        if (!ReadExactly(8, &head) || U32(head, 0) != 0xBE11C0DEu) return {};
        const uint32_t size = U32(head, 4);
        if (size < 8 || !ReadExactly(size - 8, &rest)) return {};
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }
    // Whether nothing arrives within the time.
    bool Quiet(int milliseconds)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, milliseconds) == 0;
    }

    static void Put(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
    }
    static void Put64(std::vector<uint8_t>& out, uint64_t v)
    {
        Put(out, (uint32_t)v);
        Put(out, (uint32_t)(v >> 32));
    }
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at)
    {
        if (at + 4 > b.size()) return 0xDEADDEADu;
        return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
    }
    static uint64_t U64(const std::vector<uint8_t>& b, size_t at)
    {
        return (uint64_t)U32(b, at) | (uint64_t)U32(b, at + 4) << 32;
    }

    int fd = -1;

  private:
    bool ReadExactly(size_t n, std::vector<uint8_t>* out)
    {
        out->resize(n);
        size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got < n)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0) return false;
            const ssize_t r = recv(fd, out->data() + got, n - got, 0);
            if (r <= 0) return false;
            got += (size_t)r;
        }
        return true;
    }
};
} // namespace testgame
