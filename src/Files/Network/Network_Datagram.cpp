// Datagram sending, broadcast and IPv6 multicast to FF02::1 on every
// multicast-capable interface. The set of those interfaces is built on first use
// and rebuilt every 5 seconds of the runner's clock by the frame's network pass;
// sockets with multicast on follow its changes.
#include "Files/Code/Code_Error.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_Table.h"
#include "Files/Option/Option_Main.h"
#include "Platform/Console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace
{
// Sends UDP datagrams to one host, to the IPv4 broadcast address and to the IPv6 all-nodes group,
// and keeps each socket's group memberships in step with a shared set of interface indices.
// Network_InitInterfaces or Network_RefreshInterfaces fills that set; SendBroadcast and
// SetMulticast read it as it stands, so one of the two has to run first. A refresh replaces only
// the set: a socket's memberships follow once the new set is passed to its SyncMulticastGroups.
// SendUDP builds the packet and leaves resolving and sending to SendTo.
MulticastInterfaceSet g_Interfaces;
bool g_InterfacesReady = false;
int64_t g_NextRefresh = 0; // seconds of the runner's clock
// When set, its result stands in for the system's interface list.
MulticastInterfaceSet (*g_Lister)() = nullptr;

// FF02::1 is link-local, so the address alone does not say which link is meant; the scope carries
// the interface index.
sockaddr_in6 AllNodes(uint32_t scope, int32_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "FF02::1", &a.sin6_addr);
    a.sin6_port = htons((uint16_t)port);
    a.sin6_scope_id = scope;
    return a;
}

bool Group(int descriptor, uint32_t interface, bool join)
{
    ipv6_mreq m{};
    inet_pton(AF_INET6, "FF02::1", &m.ipv6mr_multiaddr);
    m.ipv6mr_interface = interface;
    return setsockopt(descriptor, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m) == 0;
}
} // namespace

// An interface with several IPv6 addresses is listed once for each, and the set folds them into
// one index. A failed listing gives an empty set.
MulticastInterfaceSet Network_ListMulticastInterfaces()
{
    if (g_Lister) return g_Lister();
    MulticastInterfaceSet set;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        g_ConsoleOutput.Output("getifaddrs: %s\n", strerror(errno));
        return set;
    }
    for (const ifaddrs* i = list; i; i = i->ifa_next)
    {
        // ifa_addr is null for an interface without an address, so it is tested before its family
        // is read.
        if (!(i->ifa_flags & IFF_MULTICAST) || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        const unsigned index = if_nametoindex(i->ifa_name);
        // Index 0 means the name no longer resolves. As a scope or in a join, 0 would let the
        // system pick an interface.
        if (index) set.insert(index);
    }
    freeifaddrs(list);
    return set;
}

void Network_InitInterfaces()
{
    // Leaves g_NextRefresh alone, so the first refresh after this still lists the interfaces
    // again.
    if (g_InterfacesReady) return;
    g_Interfaces = Network_ListMulticastInterfaces();
    g_InterfacesReady = true;
}

bool Network_RefreshInterfaces()
{
    // Whole seconds: a refresh at 12.9 s counts as 12 and sets the next to 17, so calls return
    // false until the clock reaches 17.0.
    const int64_t now = Network_Now() / 1000000;
    if (now < g_NextRefresh) return false;
    g_Interfaces = Network_ListMulticastInterfaces();
    g_InterfacesReady = true;
    g_NextRefresh = now + 5;
    // True means the set was rebuilt, not that its contents differ.
    return true;
}

const MulticastInterfaceSet& Network_Interfaces()
{
    return g_Interfaces;
}

void Network_ResetInterfaces()
{
    g_Interfaces.clear();
    g_InterfacesReady = false;
    // Zero makes the next refresh due at once. An installed lister stays in place.
    g_NextRefresh = 0;
}

void Network_UseInterfaceLister(MulticastInterfaceSet (*lister)())
{
    g_Lister = lister;
}

int32_t vxSocket::SendUDP(const char* host, int32_t p, const uint8_t* bytes, int32_t length, bool framed)
{
    // The upper bound is 2147483635, which keeps payload plus header within int32_t.
    if (length < 0 || length > 0x7FFFFFFF - (int32_t)LFS_HEADER_SIZE) return -1;
    const size_t total = (size_t)length + (framed ? LFS_HEADER_SIZE : 0);
    // The scratch buffer only grows and may be longer than this packet, so total, not its size,
    // goes to SendTo.
    if (sendScratch.size() < total) sendScratch.resize(total);
    uint8_t* out = sendScratch.data();
    if (framed)
    {
        Network_PutU32(out, LFS_PACKET_MAGIC);
        Network_PutU32(out + 4, LFS_HEADER_SIZE);
        // The third word counts the payload alone: 5 bytes framed carry 5 here and go out as 17.
        Network_PutU32(out + 8, (uint32_t)length);
        out += LFS_HEADER_SIZE;
    }
    if (length) memcpy(out, bytes, (size_t)length);
    const int32_t r = SendTo(host, p, sendScratch.data(), (int32_t)total);
    // SendTo gives 0 for success, turned here into the byte count with the header included; its
    // negative codes pass through.
    return r == 0 ? (int32_t)total : r;
}

int32_t vxSocket::SendTo(const char* host, int32_t p, const uint8_t* bytes, int32_t length)
{
    // The resolved address is heap memory owned by this call and is freed once the send is done,
    // before either result is returned.
    sockaddr_in6* a = Network_Resolve(host);
    if (!a) return -1;
    a->sin6_port = htons((uint16_t)p);
    if (g_NetworkDebug)
    {
        g_ConsoleOutput.Output("WRI : ");
        Network_HexDump(bytes, length);
    }
    const ssize_t r =
        sendto(descriptor, bytes, (size_t)length, ioFlags | MSG_NOSIGNAL, (const sockaddr*)a, sizeof *a);
    free(a);
    if (r < 0)
    {
        g_ConsoleOutput.Output("Error sending UDP packet: %s\n", strerror(errno));
        return -2;
    }
    return r < length ? -3 : 0;
}

int32_t vxSocket::SendBroadcast(int32_t p, const uint8_t* bytes, int32_t length)
{
    // The game's option is what permits broadcasts: without it nothing goes out.
    if (!g_PlatformOptions.broadcastEnabled)
    {
        VM_Error(
            "Attempted to send broadcast packet, but broadcast networking is not enabled in game options");
        return -1;
    }
    int32_t result = 0;
    bool v4 = true;
    // The socket option is set once per socket and remembered; after a failure the next broadcast
    // tries again.
    if (!broadcastEnabled)
    {
        const int on = 1;
        if (setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        {
            g_ConsoleOutput.Output("Error setting SO_BROADCAST option: %s\n", strerror(errno));
            result = -1;
            // Only the IPv4 send is skipped; the multicast sends below still run.
            v4 = false;
        }
        else
            broadcastEnabled = true;
    }
    if (v4)
    {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        // The address is in IPv4-mapped form because it is sent as an AF_INET6 address.
        inet_pton(AF_INET6, "::ffff:255.255.255.255", &a.sin6_addr);
        a.sin6_port = htons((uint16_t)p);
        const ssize_t r =
            sendto(descriptor, bytes, (size_t)length, ioFlags | MSG_NOSIGNAL, (const sockaddr*)&a, sizeof a);
        if (r < 0)
        {
            g_ConsoleOutput.Output("Error sending broadcast message to 255.255.255.255:%d: %s\n", (int)p,
                                   strerror(errno));
            result = -2;
        }
        else if (r < length)
            result = -3;
    }
    // One datagram goes out per interface, and a failure on one does not stop the rest. A later
    // failure replaces the earlier code while a success never clears it, so 0 means that every
    // send tried went out whole.
    if (multicast)
        for (uint32_t interface : Network_Interfaces())
        {
            const sockaddr_in6 a = AllNodes(interface, p);
            const ssize_t r = sendto(descriptor, bytes, (size_t)length, ioFlags | MSG_NOSIGNAL,
                                     (const sockaddr*)&a, sizeof a);
            if (r < 0)
            {
                g_ConsoleOutput.Output("Error sending multicast message to [FF02::1%%%u]:%d: %s\n", interface,
                                       (int)p, strerror(errno));
                result = -2;
            }
            else if (r < length)
                result = -3;
        }
    return result;
}

void vxSocket::SetMulticast(bool on)
{
    multicast = on;
    // Other kinds of socket keep the flag but join no groups.
    if (kind != eSocketType_udp) return;
    // Switching off syncs against an empty set, which leaves every joined group.
    SyncMulticastGroups(on ? Network_Interfaces() : MulticastInterfaceSet());
}

// Brings the memberships to target by difference: with 2 and 3 joined and a target of 3 and 5, it
// leaves 2, keeps 3 untouched and joins 5.
void vxSocket::SyncMulticastGroups(const MulticastInterfaceSet& target)
{
    for (auto it = joinedGroups.begin(); it != joinedGroups.end();)
    {
        if (target.count(*it))
        {
            ++it;
            continue;
        }
        if (!Group(descriptor, *it, false))
            g_ConsoleOutput.Output("[Socket %d] Failed to leave multicast group FF02::1%%%u: %s\n", (int)id,
                                   *it, strerror(errno));
        // Erased even when leaving failed, so an interface that has gone is not tried again at
        // each sync. erase returns the next element, which keeps the loop's iterator valid.
        it = joinedGroups.erase(it);
    }
    for (uint32_t interface : target)
    {
        if (joinedGroups.count(interface)) continue;
        // Only a join that worked is recorded, so a failed one is tried again at the next sync.
        if (Group(descriptor, interface, true))
            joinedGroups.insert(interface);
        else
            g_ConsoleOutput.Output("[Socket %d] Failed to join multicast group FF02::1%%%u: %s\n", (int)id,
                                   interface, strerror(errno));
    }
}
