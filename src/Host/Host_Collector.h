// The small JSON client the analytics, consent and remote-configuration glue
// speak to their servers with (libcurl's easy interface, loaded at the first
// request as the HTTP client loads it).
//
// A request is a method, an address (http or https only, no redirects), JSON
// text and at most one header of the caller's; the result arrives on the main
// thread, from the frame's queue pump (queue "collector"): the status received
// (0 when none), the body, the error's description. Under the real clock the
// transfer runs on one worker thread; under the fake clock it runs at once, in
// the call, so a test's frames see every answer in the frame that asked.
//
// Bodies are capped at HOSTCOLLECTOR_MAX_BODY bytes (a larger one fails the
// request, and nothing of it is kept). TLS always verifies: the trust set-up of
// the HTTP client (the system's store and the test CA of --ca-file or
// RUNNER_CA_FILE) serves these connections too. The connection time-out is 5 s,
// the whole transfer's 15 s.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

inline constexpr size_t HOSTCOLLECTOR_MAX_BODY = (size_t)1 << 20;

struct HostCollectorResult
{
    int status = 0;
    std::string body;
    std::string error; // empty on a transfer that completed (whatever its status)
};

// header: "Name: value" or empty. done runs on the main thread.
void HostCollector_Request(const char* method, const std::string& url, const std::string& json,
                           const std::string& header, std::function<void(const HostCollectorResult&)> done);
// The JSON text of a string (quoted, escaped).
std::string HostCollector_Quote(const std::string& text);
