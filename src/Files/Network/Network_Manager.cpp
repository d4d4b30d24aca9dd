// The live-wallpaper host link (see the header).
#include "Files/Network/Network_Manager.h"

#include "Files/Code/Code_Error.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Socket.h"
#include "Platform/Console.h"

#include <cerrno>
#include <cstring>
#include <json-c/json.h>
#include <sys/socket.h>

// Keeps one TCP link to a host on the same machine, pings it and acts on the JSON messages it
// sends. CreateInstance makes the single manager and starts connecting; each Process call pings
// when the interval has passed, reconnecting first if there is no socket, then gathers received
// bytes and hands each complete message to HandleMessage. That method works through the callbacks
// in g_WallpaperLinkServices, each tested before use, and may answer through Send. In both
// directions a message is a 4-byte little-endian length followed by its text. Drop ends a link
// from any of these steps, so the socket pointer must be tested again after a call that may reach
// it.
WallpaperLinkServices g_WallpaperLinkServices;

namespace
{
NetworkManager* s_Manager = nullptr;
int32_t s_Port = NETWORK_MANAGER_PORT;
const char kPing[] = "{\"type\": \"ping\"}";
} // namespace

void NetworkManager::CreateInstance()
{
    if (s_Manager) return;
    s_Manager = new NetworkManager;
    // The port is copied at creation, so a later SetPort affects only the next instance.
    s_Manager->port = s_Port;
    s_Manager->Connect();
}

NetworkManager* NetworkManager::Get()
{
    return s_Manager;
}

void NetworkManager::DestroyInstance()
{
    if (!s_Manager) return;
    s_Manager->Drop();
    delete s_Manager;
    s_Manager = nullptr;
}

void NetworkManager::SetPort(int32_t p)
{
    s_Port = p;
}

// The collected bytes go with the socket: half a message from the old link would otherwise be read
// as the length prefix of the new one.
void NetworkManager::Drop()
{
    delete socket;
    socket = nullptr;
    collected.clear();
}

void NetworkManager::Connect()
{
    // An existing link is kept, which lets Process call this before every ping.
    if (socket) return;
    socket = new vxSocket(eSocketType_tcp, 2147483647);
    socket->SetBufferSize(bufferSize);
    if (socket->Init() < 0)
    {
        g_ConsoleOutput.Output("Error initializing socket. Error code: %i!\n", -1);
        Drop();
        return;
    }
    g_ConsoleOutput.Output("Connecting to %s:%i...\n", host, (int)port);
    // Loopback only, and never waiting: the connect finishes while frames run; a
    // refusal shows at the next ping.
    sockaddr_in6* a = Network_Resolve(host);
    // Stays -1 when the host does not resolve, which leads to the error branch below.
    int r = -1;
    if (a)
    {
        a->sin6_port = htons((uint16_t)port);
        // Accepts ::1 or an IPv4-mapped 127.x.x.x; byte 12 is the first of the four IPv4 bytes.
        const bool loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) ||
                              (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127);
        r = loopback ? connect(socket->descriptor, (const sockaddr*)a, sizeof *a) : -1;
        // A non-blocking connect that has only started reports EINPROGRESS, which counts as
        // success here.
        if (r != 0 && errno == EINPROGRESS) r = 0;
        free(a);
    }
    if (r < 0)
    {
        g_ConsoleOutput.Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host,
                               (int)port, r, errno);
        Drop();
    }
}

// The result counts the prefix too: the 16-byte ping goes out as 20 bytes. Without a socket it
// returns -1 and sends nothing.
int32_t NetworkManager::Send(const uint8_t* bytes, int32_t length)
{
    if (!socket || length < 0) return -1;
    std::vector<uint8_t> packet((size_t)length + 4);
    Network_PutU32(packet.data(), (uint32_t)length);
    if (length) memcpy(packet.data() + 4, bytes, (size_t)length);
    const int32_t r =
        (int32_t)send(socket->descriptor, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) g_ConsoleOutput.Output("Error sending packet. Error code: %i!\n", r);
    return r;
}

void NetworkManager::Process()
{
    const int64_t now = Network_Now();
    // stepped makes the first call ping at once, whatever the clock says.
    if (!stepped || now - lastAttempt >= interval)
    {
        stepped = true;
        // Set before connecting, so a failed attempt also waits a full interval before the next.
        lastAttempt = now;
        Connect();
        if (!socket) return;
        // The size less one keeps the string's terminator off the wire.
        if (Send((const uint8_t*)kPing, (int32_t)sizeof kPing - 1) < 0)
        {
            Drop();
            return;
        }
    }
    if (!socket) return;
    SocketSet set;
    if (!set.Add(socket, true, false, false) || set.Select(0) <= 0) return;
    bool any = false;
    for (;;)
    {
        const size_t used = collected.size();
        // The buffer is widened for recv to write behind the bytes already held, then cut back to
        // what arrived. With 10 held and 6 read it ends at 16; on an error it returns to 10.
        collected.resize(used + (size_t)bufferSize);
        const ssize_t r = recv(socket->descriptor, collected.data() + used, (size_t)bufferSize, MSG_DONTWAIT);
        collected.resize(used + (r > 0 ? (size_t)r : 0));
        if (r == 0 && !any)
        {
            // Readable with nothing to read: the host went; the next step reconnects.
            Drop();
            return;
        }
        // Ends the step when nothing more is waiting. A close that follows data read in this step
        // also ends here, and is acted on when a later step reads 0 first.
        if (r <= 0) break;
        any = true;
        g_ConsoleOutput.Output("NetworkManager::Process, read %i bytes.\n", (int)r);
        // One read may hold several messages or only part of one; an incomplete one stays in
        // collected for the next read.
        while (collected.size() >= 4)
        {
            const uint32_t length = Network_GetU32(collected.data());
            // Checked as soon as the prefix is in, so an oversized length never makes the buffer
            // collect its body.
            if (length > NETWORK_MANAGER_MESSAGE_LIMIT)
            {
                g_ConsoleOutput.Output(
                    "NetworkManager: a message of %u bytes is over the limit, closing the link.\n",
                    (unsigned)length);
                Drop();
                return;
            }
            // Subtracting from the size cannot wrap, as at least 4 bytes are held. A prefix of 16
            // needs 20 bytes; with 19 the loop waits for more.
            if (collected.size() - 4 < length) break;
            // Cut out before it is handled: a malformed one raises a script error,
            // which leaves the rest to the next step.
            const std::string text((const char*)collected.data() + 4, length);
            collected.erase(collected.begin(), collected.begin() + 4 + (long)length);
            g_ConsoleOutput.Output("NetworkManager::Process, processing message of %i bytes: %s.\n",
                                   (int)length, text.c_str());
            HandleMessage(text.data(), (int32_t)text.size());
            if (!socket) return; // a service dropped the link
        }
    }
}

void NetworkManager::HandleMessage(const char* text, int32_t length)
{
    json_tokener* tok = json_tokener_new();
    json_object* o = tok ? json_tokener_parse_ex(tok, text, length) : nullptr;
    // Text that stops in the middle of a value leaves the tokener in its continue state, not
    // success, so it is refused. The state is read before the tokener is freed.
    const bool whole = tok && json_tokener_get_error(tok) == json_tokener_success;
    if (tok) json_tokener_free(tok);
    if (!o || !whole)
    {
        // Released before the error is raised, since a script error may not come back here;
        // json_object_put accepts null.
        json_object_put(o);
        VM_Error("JSON parse error of packet.");
        return;
    }
    if (!json_object_is_type(o, json_type_object))
    {
        json_object_put(o);
        VM_Error("Unsupported structure of packet.");
        return;
    }
    json_object* type = nullptr;
    json_object* value = nullptr;
    // Both results are borrowed from o and must not be released on their own.
    json_object_object_get_ex(o, "type", &type);
    json_object_object_get_ex(o, "value", &value);
    const char* kind =
        type && json_object_is_type(type, json_type_string) ? json_object_get_string(type) : nullptr;
    // The text belongs to the value object and lasts only until o is released at the end. A
    // missing value or a JSON null gives a null pointer here, and the handlers below then skip
    // their callback.
    const char* valueText = value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : nullptr;
    const WallpaperLinkServices& w = g_WallpaperLinkServices;
    // A message without a string type is ignored, as is one whose type matches none of the names
    // below.
    if (!kind)
        ;
    else if (!strcmp(kind, "config_update"))
    {
        if (valueText && w.applyConfigText) w.applyConfigText(valueText);
    }
    else if (!strcmp(kind, "config_reset"))
    {
        if (w.resetConfig) w.resetConfig();
    }
    else if (!strcmp(kind, "subscription_data"))
    {
        if (valueText && w.applySubscriptionText) w.applySubscriptionText(valueText);
    }
    else if (!strcmp(kind, "connected"))
    {
        if (valueText && w.applyConfigText) w.applyConfigText(valueText);
        // The host gets its answers in a fixed order: stored text 0, the configuration, stored
        // text 1. Each is left out if its callback is absent or returns false.
        SendStoredText(0);
        SendConfig();
        SendStoredText(1);
    }
    json_object_put(o);
}

void NetworkManager::SendConfig()
{
    // The callback fills the text and returns whether there is anything to send.
    std::string text;
    if (!g_WallpaperLinkServices.configText || !g_WallpaperLinkServices.configText(&text)) return;
    Send((const uint8_t*)text.data(), (int32_t)text.size());
}

// The number is passed to the callback unchanged to choose the text.
void NetworkManager::SendStoredText(int32_t which)
{
    std::string text;
    if (!g_WallpaperLinkServices.storedText || !g_WallpaperLinkServices.storedText(which, &text)) return;
    Send((const uint8_t*)text.data(), (int32_t)text.size());
}
