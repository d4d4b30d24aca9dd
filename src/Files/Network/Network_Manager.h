// NetworkManager: the live-wallpaper host link. In wallpaper mode (-wallpaper;
// the "Wallpaper Network" start-up step makes it) the runner keeps a TCP link to
// a host program on this machine, loopback only: it connects without waiting,
// sends the ping "{"type": "ping"}" at its first step and every 10 s after (which
// also finds a dropped link), reconnects at the next step after a drop, and takes
// JSON messages, each behind a 32-bit little-endian length, in both directions.
//
// Messages are objects with a "type" string and an optional "value":
// "config_update", "config_reset", "subscription_data" and "connected" go to the
// wallpaper services (g_WallpaperLinkServices, filled in by the wallpaper
// builtins above this floor); other types are ignored. A message cut across reads
// is kept until it is whole; a length above NETWORK_MANAGER_MESSAGE_LIMIT closes
// the link with a console line; a message that is not JSON, or not an object,
// raises a script error ("JSON parse error of packet.", "Unsupported structure
// of packet.") and is skipped.
//
// Main thread only; the link is not in the socket table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class vxSocket;

inline constexpr uint32_t NETWORK_MANAGER_MESSAGE_LIMIT = 16u << 20;
inline constexpr int32_t NETWORK_MANAGER_PORT = 38183;

// What the link hands on and asks for (each may be null).
struct WallpaperLinkServices
{
    // The "value" of a configuration update or "connected", as JSON text.
    void (*applyConfigText)(const char* json) = nullptr;
    void (*resetConfig)() = nullptr;
    void (*applySubscriptionText)(const char* json) = nullptr;
    // The configuration as JSON; false while there is none.
    bool (*configText)(std::string* out) = nullptr;
    // Stored text 0 or 1; false when it is not set.
    bool (*storedText)(int32_t which, std::string* out) = nullptr;
};
extern WallpaperLinkServices g_WallpaperLinkServices;

class NetworkManager
{
  public:
    static void CreateInstance();
    static NetworkManager* Get();
    // Ends the link and the singleton (the runner's end; tests).
    static void DestroyInstance();
    // The port the next link connects to (tests; 38183 otherwise).
    static void SetPort(int32_t port);

    void Connect();
    // -1 without a link; else the one send's result.
    int32_t Send(const uint8_t* bytes, int32_t length);
    void Process();
    void HandleMessage(const char* text, int32_t length);
    void SendConfig();
    void SendStoredText(int32_t which);
    bool Linked() const { return socket != nullptr; }

    vxSocket* socket = nullptr;
    int32_t bufferSize = 65536;
    int64_t lastAttempt = 0;
    // The clock starts at 0 here: "since the last step" cannot stand for "no
    // step yet", which comes at the first frame.
    bool stepped = false;
    const char* host = "localhost";
    int32_t port = NETWORK_MANAGER_PORT;
    int64_t interval = 10000000;
    std::vector<uint8_t> collected; // bytes of a message still incomplete

  private:
    void Drop();
};
