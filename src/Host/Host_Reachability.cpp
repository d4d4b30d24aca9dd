// Reachability (see the header).
#include "Host/Host_Reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace
{
int32_t s_double = -1;
}

int32_t HostReachability_Status()
{
    if (s_double >= 0) return s_double;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int32_t status = 0;
    for (struct ifaddrs* i = list; i && !status; i = i->ifa_next)
    {
        const unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK) || !i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) status = 2;
    }
    freeifaddrs(list);
    return status;
}

void HostReachability_UseDouble(int32_t status)
{
    s_double = status;
}
