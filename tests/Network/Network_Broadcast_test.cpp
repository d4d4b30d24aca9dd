// Broadcast and IPv6 multicast. What goes out on a network runs only inside a
// network namespace of its own (a forked child: unshare, a veth pair), never on
// the machine's interfaces; where a namespace cannot be made the test says so and
// is skipped. The option check and the refusals run anywhere.
#include "Files/Network/Network_Table.h"
#include "Files/Option/Option_Main.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Reachability.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdarg>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gamesrc;

namespace
{
// Runs body in a forked child inside a fresh network namespace with lo and
// the veth pair v0/v1 up (IPv4 10.77.0.1 and .2, a default route, IPv6
// link-local without address checks). The child's exit status: 0 passed, 77
// no namespace here, anything else failed (its messages in *said).
int InNamespace(int (*body)(FILE* log), std::string* said)
{
    int out[2];
    if (pipe(out) != 0) return 77;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(out[0]);
        FILE* log = fdopen(out[1], "w");
        setvbuf(log, nullptr, _IONBF, 0);
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        if (system("sysctl -qw net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.all.accept_dad=0 >/dev/null "
                   "2>&1;"
                   "ip link set lo up && ip link add v0 type veth peer name v1 && "
                   "ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1 && "
                   "ip link set v0 up && ip link set v1 up && ip route add default dev v0") != 0)
            _exit(77);
        _exit(body(log));
    }
    close(out[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        said->append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

int Fail(FILE* log, const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    vfprintf(log, fmt, a);
    va_end(a);
    fputc('\n', log);
    return 1;
}

// Datagrams that reach a socket within a second.
int Received(int fd, std::vector<std::string>* got)
{
    for (;;)
    {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        timeval t{1, 0};
        if (select(fd + 1, &r, nullptr, nullptr, got->empty() ? &t : (t = {0, 200000}, &t)) <= 0) break;
        char buf[64];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) break;
        got->emplace_back(buf, (size_t)n);
    }
    return (int)got->size();
}

int Listener(int port)
{
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons((uint16_t)port);
    bind(fd, (sockaddr*)&a, sizeof a);
    return fd;
}

int BroadcastAndMulticast(FILE* log)
{
    // Reachable: v0 carries the default route; without it nothing is.
    HostReachability_UseDouble(-1);
    if (HostReachability_Status() != 2) return Fail(log, "not reachable with a default route");
    if (system("ip route del default dev v0") != 0) return Fail(log, "no route to delete");
    if (HostReachability_Status() != 0) return Fail(log, "reachable without a default route");
    if (system("ip route add default dev v0") != 0) return Fail(log, "no route again");

    const int port = 47011;
    const int listener = Listener(port);
    g_PlatformOptions.broadcastEnabled = true;
    HostClock_UseFake(0);
    Network_ResetInterfaces();
    Network_InitInterfaces();
    const unsigned v0 = if_nametoindex("v0"), v1 = if_nametoindex("v1");
    if (!Network_Interfaces().count(v0) || !Network_Interfaces().count(v1))
        return Fail(log, "the veth pair is not in the multicast set (%zu interfaces)",
                    Network_Interfaces().size());

    const int32_t slot = Network_AllocSocketSlot();
    vxSocket* u = new vxSocket(eSocketType_udp, NETWORK_SCRIPT_MESSAGE_LIMIT);
    u->id = slot;
    Network_Entry(slot)->socket = u;
    if (u->Init() != 0) return Fail(log, "no UDP socket");
    u->SetMulticast(true);
    if (u->joinedGroups != Network_Interfaces()) return Fail(log, "FF02::1 not joined on every interface");

    // The IPv4 broadcast and one multicast copy per interface.
    if (u->SendBroadcast(port, (const uint8_t*)"ping", 4) != 0) return Fail(log, "SendBroadcast failed");
    std::vector<std::string> got;
    Received(listener, &got);
    if (got.size() < 2) return Fail(log, "only %zu datagrams arrived", got.size());
    for (const std::string& g : got)
        if (g != "ping") return Fail(log, "a datagram of %zu bytes", g.size());

    // An interface that comes up later is joined at the refresh 5 s on.
    Network_Process(); // the first pass refreshes at once
    if (system("ip link add v2 type veth peer name v3 && ip link set v2 up && ip link set v3 up") != 0)
        return Fail(log, "no second pair");
    const unsigned v2 = if_nametoindex("v2");
    // The kernel gives the new link its IPv6 address a moment after it comes up.
    for (int i = 0; i < 200 && system("ip -6 addr show dev v2 | grep -q inet6") != 0; ++i)
        usleep(10000);
    HostClock_Advance(4000000);
    Network_Process();
    if (u->joinedGroups.count(v2)) return Fail(log, "refreshed before 5 s");
    HostClock_Advance(1000000);
    Network_Process();
    if (!u->joinedGroups.count(v2)) return Fail(log, "v2 not joined after 5 s");

    u->SetMulticast(false);
    if (!u->joinedGroups.empty()) return Fail(log, "groups kept after multicast off");
    FreeSocket(slot);
    close(listener);
    return 0;
}

class NetworkBroadcast : public testgame::HostGame
{
};
} // namespace

TEST(NetworkNamespace, ReachabilityBroadcastMulticastAndAnInterfaceAddedLater)
{
    std::string said;
    const int status = InNamespace(BroadcastAndMulticast, &said);
    if (status == 77)
        GTEST_SKIP() << "no network namespace with a veth pair can be made here (unshare -n needs root)";
    EXPECT_EQ(status, 0) << said;
}

TEST_F(NetworkBroadcast, WithoutTheGameOptionNothingGoesOut)
{
    g_PlatformOptions.broadcastEnabled = false;
    const std::string create =
        Set("u", Call("network_create_socket", {Num(1)})) +
        Set("t", Call("network_create_socket", {Num(0)})) +
        Set("b", Call("buffer_create", {Num(8), Num(0), Num(1)})) +
        CatchEach({Call("network_send_broadcast", {Get("u"), Num(47012), Get("b"), Num(8)}),
                   Call("network_send_broadcast", {Get("u"), Num(47012), Num(99), Num(8)})}) +
        Do(Call("show_debug_message", {Str("= tcp {0}"), Call("network_send_broadcast",
                                                              {Get("t"), Num(47012), Get("b"), Num(8)})})) +
        Do(Call("show_debug_message",
                {Str("= bad {0}"), Call("network_send_broadcast", {Num(50), Num(47012), Get("b"), Num(8)})}));
    const std::string src = ".code create\n" + create +
                            "    exit.i\n.end\n.object O\n    .event create 0 create\n"
                            ".endobject\n.rooms 0\n.room Only\n    .instance O 0 0 100001\n.endroom\n";
    lines.clear();
    EXPECT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
    EXPECT_EQ(CaughtMessages(lines),
              (std::vector<std::string>{
                  "Attempted to send broadcast packet, but broadcast networking is not enabled "
                  "in game options",
                  "Illegal Buffer ID"}));
    auto printed = [&](const std::string& t)
    {
        for (const std::string& l : lines)
            if (l.find(t) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(printed("network_send_broadcast - can only send broadcast on UDP sockets"));
    EXPECT_TRUE(printed("= tcp -1"));
    EXPECT_TRUE(printed("network_send_broadcast - invalid socket ID specified (50)"));
}
