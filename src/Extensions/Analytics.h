// Our own layer in place of the two analytics packages the glue classes use
// (LF_Firebase, YM_lfMetrica, lf_iron_source's revenue): events with string
// parameters, user properties, crash log lines and non-fatal errors, the second
// service's activation with an API key, events and ad revenue, and remote
// configuration. The protocol is in docs/analytics.md.
//
// Every record is first appended to the spool, "analytics_spool.jsonl" in the
// save area (one JSON object a line), then sent in batches (at most 500 records each, one send at a time) to the collector the
// application config names ("AnalyticsCollectorURL"); only lines the collector
// accepted (a 2xx) leave the spool, so records outlive a failed send, the end of
// the game and the process. Without a collector address they stay spooled. The
// end of a game (a fatal error's too) waits for a send on its way, so what the
// collector took never goes again. The spool is bounded: past
// ANALYTICS_MAX_SPOOL_BYTES its oldest records go (with a log line).
//
// The API key of the second service is held in memory only and travels as the
// request header "X-Api-Key" (never logged, never spooled). Reports of the second
// service made before it is activated with a key (a game's first room runs before
// the launch ends) wait in the spool and go once it is; without a key they stay
// there. A collector that refuses them (a 4xx) is reported through the second
// service's failure callback.
//
// Remote configuration: defaults, a minimum fetch interval, a fetch that is
// served from the cache ("remote_config_cache" and "remote_config_fetch_time" in
// the user defaults, wall-clock seconds) while the cache is younger than the
// expiration asked for, else asks the collector ("GET /v1/config"); activation
// makes the fetched values the ones read (kept as "remote_config_active", so they
// outlive the game as the service's own do). A read finds the active value, else the
// default, else "" (0 as a number).
//
// Everything here runs on the main thread; results arrive through the queue pump.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using AnalyticsParams = std::vector<std::pair<std::string, std::string>>;

inline constexpr uint64_t ANALYTICS_MAX_SPOOL_BYTES = (uint64_t)4 << 20;

void Analytics_LogEvent(const std::string& name, const AnalyticsParams& params);
void Analytics_SetUserProperty(const std::string& name, const std::string& value);
void Analytics_CrashLog(const std::string& line);
void Analytics_RecordError(const std::string& domain, int32_t code);

// The second service. An empty key leaves it inactive.
void Analytics_ActivateSecond(const std::string& apiKey);
// Refusals by the collector arrive here with their description.
void Analytics_SetSecondFailureHandler(std::function<void(const std::string&)> handler);
void Analytics_SecondEvent(const std::string& name, const AnalyticsParams& params);
// False (with the description) for an amount that is not a finite number.
bool Analytics_SecondRevenue(double amount, const std::string& currency, const AnalyticsParams& payload,
                             std::string* error);

// Remote configuration.
void Analytics_ConfigSetDefaults(const std::map<std::string, std::string>& defaults);
void Analytics_ConfigSetMinimumInterval(int64_t seconds);
// done(true) when values were fetched (or served from the cache); else the description.
void Analytics_ConfigFetch(int64_t expirationSeconds,
                           std::function<void(bool ok, const std::string& error)> done);
void Analytics_ConfigActivate(std::function<void()> done);
std::string Analytics_ConfigString(const std::string& key);
double Analytics_ConfigNumber(const std::string& key);

// A JSON object's members as texts (strings as they are, anything else in its
// JSON form), in their order; false for anything that is not an object, text
// over 1 MiB or nesting deeper than 128.
bool Analytics_ParseObject(const std::string& text, AnalyticsParams* members);

// A key or unit id as logs may show it: its last four characters; "****" for
// one of four or fewer.
std::string Analytics_Mask(const std::string& key);

// Posts a kind-70 map: entries whose number is set are reals, the rest texts.
struct AnalyticsMapEntry
{
    std::string key;
    std::string text;
    bool isNumber = false;
    double number = 0;
};
AnalyticsMapEntry Analytics_Text(const std::string& key, const std::string& text);
AnalyticsMapEntry Analytics_Number(const std::string& key, double number);
void Analytics_PostMap(const std::vector<AnalyticsMapEntry>& entries);

// The spool's path; sends what it holds now (a send already on its way first ends).
std::string Analytics_SpoolPath();
void Analytics_Flush();
// A send at the next pump of what the spool holds (what an earlier run left).
void Analytics_FlushSoon();
// Forgets the second service's key and the configuration held (a new game; tests).
void Analytics_Reset();
