// Reachability (see the header).
#include "Host/Host_Reachability.h"

#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <set>
#include <string>
#include <sys/socket.h>

namespace
{
// Negative means no double is set. Any other value is returned by HostReachability_Status before
// the system is looked at.
int32_t s_double = -1;

// The interfaces that carry a default route, IPv4 or IPv6 (the kernel's tables).
std::set<std::string> DefaultRouteInterfaces()
{
    std::set<std::string> names;
    if (FILE* f = fopen("/proc/net/route", "r"))
    {
        char line[512], name[64];
        unsigned long destination = 1, mask = 1;
        // A default route is the row whose destination and mask are both 0. The heading row yields
        // fewer than the three wanted fields, so it drops out without a special case.
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "%63s %lx %*s %*s %*s %*s %*s %lx", name, &destination, &mask) == 3 &&
                destination == 0 && mask == 0)
                names.insert(name);
        fclose(f);
    }
    if (FILE* f = fopen("/proc/net/ipv6_route", "r"))
    {
        // The destination is 32 hex digits without colons, so ::/0 shows as 32 zeros with prefix
        // "00". Such a row can name the loopback too, which HostReachability_Status leaves out by
        // its flags.
        char line[512], destination[40], prefix[8], name[64];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "%39s %7s %*s %*s %*s %*s %*s %*s %*s %63s", destination, prefix, name) == 3 &&
                !strcmp(prefix, "00") && strspn(destination, "0") == 32)
                names.insert(name);
        fclose(f);
    }
    return names;
}
} // namespace

int32_t HostReachability_Status()
{
    if (s_double >= 0) return s_double;
    const std::set<std::string> routed = DefaultRouteInterfaces();
    if (routed.empty()) return 0;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int32_t status = 0;
    for (struct ifaddrs* i = list; i && !status; i = i->ifa_next)
    {
        const unsigned flags = i->ifa_flags;
        // An entry may come without an address, so the null test has to precede the read of
        // sa_family below.
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK) || !i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        // Address and route are matched by interface name alone: an IPv6 address counts even when
        // the default route is IPv4.
        if ((family == AF_INET || family == AF_INET6) && routed.count(i->ifa_name)) status = 2;
    }
    freeifaddrs(list);
    return status;
}

void HostReachability_UseDouble(int32_t status)
{
    s_double = status;
}
