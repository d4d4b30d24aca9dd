// The live-wallpaper host link against a listener the test holds on loopback,
// driven on the fake clock: pings, reconnects, message framing across reads,
// dispatch to the wallpaper services (a recording double), malformed and
// over-size messages; and -wallpaper runs of games: the first frame's ping, and
// the script error a malformed message raises.
#include "Files/Code/Code_Error.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Manager.h"
#include "Host/Host_Clock.h"
#include "harness/ConsoleLines.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<std::string> s_calls;
std::string s_stored[2], s_config;

int Listen(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, (sockaddr*)&a, sizeof a);
    listen(fd, 4);
    getsockname(fd, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

bool Ready(int fd, int ms = 0)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

std::string Frame(const std::string& text, uint32_t declared = 0xFFFFFFFF)
{
    uint8_t len[4];
    Network_PutU32(len, declared == 0xFFFFFFFF ? (uint32_t)text.size() : declared);
    return std::string((const char*)len, 4) + text;
}

// The messages waiting at fd, cut from their length prefixes.
std::vector<std::string> Messages(int fd)
{
    std::string bytes;
    while (Ready(fd, 50))
    {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        bytes.append(buf, (size_t)n);
    }
    std::vector<std::string> out;
    size_t at = 0;
    while (bytes.size() - at >= 4)
    {
        const uint32_t n = Network_GetU32((const uint8_t*)bytes.data() + at);
        if (bytes.size() - at - 4 < n) break;
        out.push_back(bytes.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

const std::string kPing = "{\"type\": \"ping\"}";

class HostLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(0);
        saved = g_WallpaperLinkServices;
        s_calls.clear();
        s_stored[0] = s_stored[1] = s_config = "";
        g_WallpaperLinkServices.applyConfigText = [](const char* t)
        { s_calls.push_back(std::string("config ") + t); };
        g_WallpaperLinkServices.resetConfig = [] { s_calls.push_back("reset"); };
        g_WallpaperLinkServices.applySubscriptionText = [](const char* t)
        { s_calls.push_back(std::string("subscription ") + t); };
        g_WallpaperLinkServices.configText = [](std::string* out)
        {
            *out = s_config;
            return !s_config.empty();
        };
        g_WallpaperLinkServices.storedText = [](int32_t which, std::string* out)
        {
            *out = s_stored[which];
            return !out->empty();
        };
        listener = Listen(&port);
        NetworkManager::SetPort(port);
    }
    void TearDown() override
    {
        NetworkManager::DestroyInstance();
        NetworkManager::SetPort(NETWORK_MANAGER_PORT);
        g_WallpaperLinkServices = saved;
        if (host >= 0) close(host);
        if (listener >= 0) close(listener);
        HostClock_UseReal();
    }
    // The link's connection, accepted (the kernel completed it at once). What
    // the host puts goes out at once: the next step reads it.
    int Accept()
    {
        if (!Ready(listener, 2000)) return -1;
        const int fd = accept(listener, nullptr, nullptr);
        const int on = 1;
        if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    void Step(int64_t micros)
    {
        HostClock_Advance(micros);
        NetworkManager::Get()->Process();
    }
    void Put(const std::string& bytes) { send(host, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : console.lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    WallpaperLinkServices saved;
    int listener = -1, port = 0, host = -1;
    testgame::ConsoleLines console;
};
} // namespace

TEST_F(HostLink, PingsAtOnceThenEveryTenSecondsAndReconnectsAfterADrop)
{
    NetworkManager::CreateInstance();
    host = Accept();
    ASSERT_GE(host, 0);
    // The first step pings, however early it comes.
    Step(1);
    EXPECT_EQ(Messages(host), std::vector<std::string>{kPing});
    Step(9999999);
    EXPECT_TRUE(Messages(host).empty());
    Step(1);
    EXPECT_EQ(Messages(host), std::vector<std::string>{kPing});
    Step(10000000);
    EXPECT_EQ(Messages(host), std::vector<std::string>{kPing});
    // The host goes: the link notices, and the next step connects again.
    close(host);
    host = -1;
    Step(1);
    EXPECT_FALSE(NetworkManager::Get()->Linked());
    Step(10000000);
    host = Accept();
    ASSERT_GE(host, 0);
    EXPECT_EQ(Messages(host), std::vector<std::string>{kPing});
    EXPECT_EQ(Count("Connecting to localhost:" + std::to_string(port) + "..."), 2);
}

TEST_F(HostLink, MessagesAcrossReadsInOrderAndDispatched)
{
    NetworkManager::CreateInstance();
    host = Accept();
    ASSERT_GE(host, 0);
    const std::string update = Frame("{\"type\": \"config_update\", \"value\": {\"speed\": 2}}");
    // Cut across two frames' reads: kept, then handled once whole.
    Put(update.substr(0, 7));
    Step(1);
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(Messages(host), std::vector<std::string>{kPing});
    Put(update.substr(7));
    Step(1);
    // Several in one read, in order; an unknown type and a missing type do nothing.
    Put(Frame("{\"type\": \"config_reset\"}") + Frame("{\"type\": \"weather\", \"value\": 1}") +
        Frame("{\"value\": 1}") + Frame("{\"type\": \"subscription_data\", \"value\": [1, 2]}"));
    Step(1);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"config {\"speed\":2}", "reset", "subscription [1,2]"}));
    // Malformed ones raise a script error each (the games below show its text)
    // and are skipped; the link stays.
    g_ErrorsTrapped = true;
    for (const char* bad : {"[1, 2]", "{\"type\": "})
    {
        g_ErrorRaised = false;
        s_calls.clear();
        Put(Frame(bad) + Frame("{\"type\": \"config_reset\"}"));
        Step(1);
        EXPECT_TRUE(g_ErrorRaised) << bad;
        EXPECT_EQ(s_calls, std::vector<std::string>{"reset"}) << bad;
    }
    g_ErrorsTrapped = false;
    g_ErrorRaised = false;
    // "connected": its value is applied, then the first text, the configuration, the second text go back.
    s_stored[0] = "first";
    s_stored[1] = "second";
    s_config = "{\"speed\":2}";
    Put(Frame("{\"type\": \"connected\", \"value\": {\"a\": true}}"));
    Step(1);
    EXPECT_EQ(s_calls.back(), "config {\"a\":true}");
    EXPECT_EQ(Messages(host), (std::vector<std::string>{"first", "{\"speed\":2}", "second"}));
    EXPECT_TRUE(NetworkManager::Get()->Linked());
}

TEST_F(HostLink, OverSizePrefixClosesTheLink)
{
    NetworkManager::CreateInstance();
    host = Accept();
    ASSERT_GE(host, 0);
    Put(Frame("", NETWORK_MANAGER_MESSAGE_LIMIT + 1));
    Step(1);
    EXPECT_FALSE(NetworkManager::Get()->Linked());
    EXPECT_EQ(Count("over the limit, closing the link"), 1);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(HostLink, WithoutAHostTheConnectLineRepeatsEveryTenSecondsWithoutWaiting)
{
    close(listener);
    listener = -1;
    NetworkManager::CreateInstance();
    // A step that waited on the connect would stretch these 30 s of runner time into
    // minutes of real time (the suite's timeout catches it); no wall time is asserted.
    for (int frame = 0; frame < 1800; ++frame) // 30 s of frames
        Step(16667);
    // At the start (the first step finds the socket still connecting) and 10 s, 20 s later.
    EXPECT_EQ(Count("Connecting to localhost:" + std::to_string(port) + "..."), 3);
    EXPECT_FALSE(NetworkManager::Get()->Linked());
}

namespace
{
class HostLinkGame : public testgame::HostGame
{
};
} // namespace

TEST_F(HostLinkGame, AWallpaperRunPingsInItsFirstFrame)
{
    int port = 0;
    const int listener = Listen(&port);
    NetworkManager::SetPort(port);
    const int status =
        Run("-wallpaper -game \"" + Write(".window 16 16\n.rooms 0\n.room Only\n.endroom\n") + "\"", 1);
    NetworkManager::SetPort(NETWORK_MANAGER_PORT);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(Ready(listener, 2000));
    const int host = accept(listener, nullptr, nullptr);
    EXPECT_EQ(Messages(host), std::vector<std::string>{kPing});
    EXPECT_EQ(NetworkManager::Get(), nullptr); // gone with the runner
    close(host);
    close(listener);
}

TEST_F(HostLinkGame, AMalformedMessageIsTheGamesScriptError)
{
    const struct
    {
        const char* message;
        const char* error;
    } cases[] = {{"[1, 2]", "Unsupported structure of packet."}, {"{\"type\": ", "JSON parse error of packet."}};
    for (const auto& c : cases)
    {
        int port = 0;
        const int listener = Listen(&port);
        NetworkManager::SetPort(port);
        // The host answers the first ping with the message; the game runs on
        // until the error ends it (the frames are only a bound).
        std::thread host(
            [&]
            {
                if (!Ready(listener, 5000)) return;
                const int fd = accept(listener, nullptr, nullptr);
                if (Ready(fd, 5000))
                {
                    const std::string bytes = Frame(c.message);
                    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                }
                Ready(fd, 5000); // until the runner lets go
                close(fd);
            });
        lines.clear();
        const int status =
            Run("-wallpaper -game \"" + Write(".window 16 16\n.rooms 0\n.room Only\n.endroom\n") + "\"", 200000);
        host.join();
        NetworkManager::SetPort(NETWORK_MANAGER_PORT);
        close(listener);
        EXPECT_EQ(status, 1) << c.message;
        bool reported = false;
        for (const std::string& l : lines)
            reported |= l.find(c.error) != std::string::npos;
        EXPECT_TRUE(reported) << c.message;
    }
}
