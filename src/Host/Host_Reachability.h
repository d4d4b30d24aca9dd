// Whether the internet may be reached: a network interface that is up and
// running, is not the loopback, carries an IPv4 or IPv6 address (getifaddrs) and
// has a default route (the kernel's IPv4 or IPv6 routing table) gives status 2
// (reachable), none gives 0. Nothing is contacted, no packet is sent.
//
// Test double: HostReachability_UseDouble answers a fixed status.
#pragma once
#include <cstdint>

int32_t HostReachability_Status();
// Negative: the system again.
void HostReachability_UseDouble(int32_t status);
