// What the publisher's content extensions (lf_IPromo, lf_offerwall, lf_rmc) share:
// fetches off the main thread whose answers come back on a serial queue, the wall
// time of the host clock, JSON with the runner's nesting depth, the kind-70 posts
// (with a tap for tests), the installed-app check and opening a server's link.
//
// A fetch runs on a thread of its own (HostFetch_Get) and its result is queued on
// the given serial queue, so the continuation runs on the main thread when the
// frame pumps the queues. The end of a game waits for the fetches in flight (each
// is bounded by its time-out) and drops their answers: they were for that game.
//
// Wall time: seconds since 1970. Under the real clock that is the system's time;
// under the fake clock it is a fixed date plus the fake clock's time, so
// `--clock fake:` drives the delays and the stored request times alike.
#pragma once
#include "Host/Host_Fetch.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct json_object;

// Adds lf_IPromo, lf_offerwall (with lf_offerwallAppDelegate) and lf_rmc to the
// extension class registry.
void PublisherNet_Register();

using PublisherEntries = std::vector<std::pair<std::string, std::string>>;

void PublisherNet_Fetch(int32_t queue, HostFetchRequest request, std::function<void(HostFetchResult&)> done);
// Waits for every fetch in flight; their answers are dropped.
void PublisherNet_JoinAll();
// Counts the ends of games: a fetch or retry of an earlier count will not answer.
int PublisherNet_Generation();
// Fetches whose answers have not been handled yet.
int PublisherNet_Pending();

double PublisherNet_Now();

// A JSON document of at most maxBytes (the nesting depth 128); null for anything else.
json_object* PublisherNet_Parse(const std::string& text, size_t maxBytes = (size_t)1 << 20);

// Posts a kind-70 map of texts, then numbers (main thread); a tap set by a test
// takes every post instead (numbers written "%.17g" after the texts).
void PublisherNet_Post(const PublisherEntries& entries,
                       const std::vector<std::pair<std::string, double>>& numbers = {});
void PublisherNet_TapPosts(std::vector<PublisherEntries>* tap);

// The application config's value of key, or fallback.
std::string PublisherNet_Config(const char* key, const char* fallback);

// True when the bundle is in "delegate_bundles" (each line logged after the
// prefix given), then whether the system can open "BUNDLE://"; a bundle outside
// the list counts as installed. logCheck: "CHECK FOR:" and the URL are logged
// before asking.
bool PublisherNet_Installed(const std::string& bundle, const char* prefix, bool logCheck);

// Opens a link a server sent, by url_open's rules (a scheme is required; "file:"
// and "javascript:" are refused): true when the system could open it. Logs
// "Url open success"/"Url open fail" when it tried.
bool PublisherNet_OpenLink(const std::string& link);

// The relative name as "a/b/c" with '/' separators; false for an absolute name,
// "..", "." or empty parts, a backslash or a control character.
bool PublisherNet_SafeName(const std::string& name, std::string* clean);
