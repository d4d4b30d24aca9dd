// vxServer (see the header).
#include "Files/Network/Network_Server.h"

#include "Files/Base/Base64.h"
#include "Files/Base/Sha1.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Table.h"
#include "Platform/Console.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

vxServer::vxServer(bool raw_) : raw(raw_)
{
    // ProcessDatagrams reads into this buffer and grows it when more bytes than it holds are
    // waiting.
    receiveBuffer.resize(65536);
    Network_InitInterfaces();
}

// Either pointer may still be null, when Open was never called or failed, and delete accepts that.
// Deleting the listening socket also closes its descriptor, because ~vxSocket calls Close.
// Accepted clients are not touched here.
vxServer::~vxServer()
{
    delete listening;
    delete sockets;
}

namespace
{
// One address, IPv4 as its mapped IPv6 form; -1 when the text is no address.
int32_t BindTo(vxSocket* s, const std::string& text, int32_t port)
{
    // The socket itself is AF_INET6, so an IPv4 address has to be written in the mapped form: ten
    // zero bytes, two 0xFF bytes, then the four address bytes. It can be reached that way because
    // Init turns IPV6_V6ONLY off.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons((uint16_t)port);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    {
        a.sin6_addr.s6_addr[10] = 0xFF;
        a.sin6_addr.s6_addr[11] = 0xFF;
        memcpy(&a.sin6_addr.s6_addr[12], &v4, 4);
    }
    else if (inet_pton(AF_INET6, text.c_str(), &a.sin6_addr) != 1)
        return -1;
    // The option counts only when it is set before the bind.
    const int on = 1;
    setsockopt(s->descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return s->Bind((const sockaddr*)&a, sizeof a);
}
} // namespace

// Failures after the old listener is deleted set listening back to null, so Process has nothing to
// service and returns at once. A refused kind returns before that point and leaves an existing
// listener alone.
int32_t vxServer::Open(int32_t kind_, int32_t port, int32_t maxClients_, NetworkClientOwner* owner_)
{
    kind = kind_;
    maxClients = maxClients_;
    owner = owner_;
    if (kind == 2 || kind >= 8 || kind < 0) return -1;
    delete listening;
    listening = new vxSocket(kind, NETWORK_SERVER_MESSAGE_LIMIT);
    // Must be set before Init, which picks the linger option from it. AcceptAndPoll later copies
    // it to each accepted client, and that is what keeps those clients out of the script's table.
    listening->debuggerOwned = owner != nullptr;
    listening->Init();
    // The descriptor decides, not Init's result: Init can also return nonzero with a usable socket
    // when one of its options could not be set.
    if (listening->descriptor < 0)
    {
        g_ConsoleOutput.Output("Error: Can't open main server socket\n");
        delete listening;
        listening = nullptr;
        return -1;
    }
    int32_t r = bindAddress.empty() ? listening->BindAny(port) : BindTo(listening, bindAddress, port);
    if (r)
    {
        g_ConsoleOutput.Output("cannot bind port ");
        delete listening;
        listening = nullptr;
        return r;
    }
    if (Network_IsStreamKind(kind))
    {
        // Up to about five connections may queue in the kernel; AcceptAndPoll takes one of them
        // per pass.
        r = listening->Listen(5);
        if (r)
        {
            g_ConsoleOutput.Output("cannot listen on selected port");
            delete listening;
            listening = nullptr;
            return r;
        }
    }
    else
    {
        listening->debugBuffer.resize(131072);
        // The datagram server reads its socket into receiveBuffer; its sender goes there too.
        listening->SetBufferSize(65536);
    }
    listening->port = port;
    delete sockets;
    sockets = new SocketSet;
    sockets->Add(listening, true, false, false);
    return 0;
}

// Call it after Open: the index reaches the listening socket only if that socket exists already.
// The server's own id is the one sent with every connect and disconnect event.
void vxServer::SetId(int32_t index)
{
    id = index;
    if (listening) listening->id = index;
}

void vxServer::Process()
{
    if (!listening) return;
    if (Network_IsStreamKind(kind))
        AcceptAndPoll();
    else
        ProcessDatagrams();
}

// A second call for the same client returns false and leaves clientCount alone, so a client cannot
// be counted out twice. Call it while the descriptor is still open, because the set clears its
// select bits by descriptor number.
bool vxServer::RemoveClient(vxSocket* socket)
{
    if (!sockets || !sockets->Remove(socket)) return false;
    --clientCount;
    return true;
}

// Takes ownership: the client is deleted on return. It must already be out of the set and the
// table, as it is at each call in AcceptAndPoll. The refusal text is what ProcessLFSHandshakeData1
// looks for on the connecting side, so that side can fail at once.
void vxServer::Refuse(vxSocket* client)
{
    client->ReadPeerAddress();
    g_ConsoleOutput.Output("Client Refused: %s\n", client->addressText);
    if (client->Write(HANDSHAKE_REFUSAL, HANDSHAKE_REFUSAL_SIZE) < HANDSHAKE_REFUSAL_SIZE)
        g_ConsoleOutput.Output("send error\n");
    client->Close();
    delete client;
}

// The pointer is dead after this call, so callers return straight away and AcceptAndPoll asks the
// set whether the client still exists. A negative result means the table did not know the socket,
// as with the debugger's clients; then it is taken out of the set and deleted here, and the
// destructor closes it.
void vxServer::Drop(vxSocket* client)
{
    // Network_FreeSocketObject takes it out of the set (RemoveClient) and closes it.
    if (Network_FreeSocketObject(client) < 0)
    {
        RemoveClient(client);
        delete client;
    }
}

void vxServer::AcceptAndPoll()
{
    NetworkLock lock;
    if (!sockets) return;
    // A zero wait keeps the frame from blocking. When select reports nothing or fails, the ready
    // bits are ignored, but clients with a backlog are still served below.
    const bool selected = sockets->Select(0) > 0;
    // Handing messages on can free clients: walk a snapshot and check each is still
    // here. A client whose last pass left packets to hand on is taken whether or
    // not its socket has more.
    std::vector<vxSocket*> ready;
    for (int32_t n = 0; n < sockets->Count(); ++n)
    {
        vxSocket* s = sockets->At(n);
        if ((selected && sockets->IsReadyAt(n, SocketSet::Read)) || (s != listening && s->backlog))
            ready.push_back(s);
    }
    for (vxSocket* s : ready)
    {
        // Contains compares pointer values without reading through them, so asking about a client
        // deleted earlier in this loop is allowed.
        if (!sockets->Contains(s)) continue;
        if (s != listening)
        {
            const bool read = s->ReceiveStream(this);
            if (!sockets->Contains(s)) continue; // dropped while its data was handled
            if (read && !s->dropRequested) continue;
            g_ConsoleOutput.Output("Client(%d) Disconnected: %s\n", (int)s->id, s->addressText);
            // Copied now because Network_FreeSocketObject may destroy the socket, while the event
            // below still needs these values.
            const int32_t state = s->state, clientPort = s->port, remotePort = s->otherPort;
            std::string ip = s->addressText;
            const int32_t index = Network_FreeSocketObject(s);
            if (index < 0)
            {
                // Not in the table (the debugger's clients): only the set knew it.
                if (s->debuggerOwned && state == eSocketState_Connected && owner)
                    owner->ClientDisconnected(s);
                // The order matters: Close sets the descriptor to -1, after which the set could no
                // longer find the select bits to clear.
                RemoveClient(s);
                s->Close();
                delete s;
                continue;
            }
            // A client still waiting with its greeting unanswered (state 1) had no connect event,
            // so its loss is not announced either.
            if (state > eSocketState_WaitAnswer)
                Network_PostConnectEvent(id, index, clientPort, remotePort, ip.c_str(), false);
            continue;
        }
        // One connection is taken per pass. If more are queued, the listener stays readable and
        // the next pass takes the next one.
        const int fd = listening->Accept();
        if (fd < 0) continue; // a failed accept takes no slot and counts no client
        vxSocket* client = new vxSocket(fd, kind, NETWORK_SERVER_MESSAGE_LIMIT, true);
        // Needed before any framed send: SendFramed treats a socket with an owning server as the
        // server end and sends its frames unmasked.
        client->owningServer = this;
        client->raw = raw;
        client->debuggerOwned = listening->debuggerOwned;
        // With maxClients at 54, the client arriving while 54 are counted is refused. The select
        // set is a second limit: it has 64 places and the listener uses one, so at most 63 clients
        // fit whatever maxClients says.
        if (clientCount >= maxClients)
        {
            Refuse(client);
            continue;
        }
        if (client->debuggerOwned)
        {
            // The tool's link stays out of the script's table: no id, no events.
            client->id = -1;
            // The count is raised after a successful Add, so a refusal here has nothing to undo.
            if (!sockets->Add(client, true, false, false))
            {
                Refuse(client);
                continue;
            }
            ++clientCount;
            client->ReadPeerAddress();
            client->port = listening->port;
            client->state = eSocketState_WaitAnswer;
            if (client->Write(HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) < HANDSHAKE_GREETING_SIZE)
            {
                RemoveClient(client);
                client->Close();
                delete client;
            }
            continue;
        }
        const int32_t slot = Network_AllocSocketSlot();
        if (slot < 0)
        {
            Refuse(client);
            continue;
        }
        SocketTableEntry* entry = Network_Entry(slot);
        entry->socket = client;
        entry->acceptedBy = this;
        ++clientCount;
        client->id = slot;
        if (!sockets->Add(client, true, false, false))
        {
            // A full select set cannot poll it: let it go at once.
            g_ConsoleOutput.Output("Client Refused: select set full\n");
            // The entry lets go of the client before the slot is freed, because Refuse still has
            // to write to it and delete it. The count is lowered by hand: RemoveClient would find
            // nothing in the set and change nothing.
            entry->socket = nullptr;
            entry->acceptedBy = nullptr;
            --clientCount;
            FreeSocket(slot);
            Refuse(client);
            continue;
        }
        client->ReadPeerAddress();
        g_ConsoleOutput.Output("Client(%d) Connected: %s\n", (int)slot, client->addressText);
        client->port = listening->port;
        // A WebSocket client speaks first, with its HTTP request, so nothing is sent yet; the
        // greeting follows in HandleWebSocketUpgrade.
        if (kind == eSocketType_ws)
            client->state = eSocketState_WaitUpgrade;
        else if (raw)
        {
            // Without a handshake nothing is left to wait for, so the connect event goes out at
            // accept.
            client->state = eSocketState_Connected;
            Network_PostConnectEvent(id, slot, client->port, client->otherPort, client->addressText, true);
        }
        else
        {
            client->state = eSocketState_WaitAnswer;
            if (client->Write(HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) < HANDSHAKE_GREETING_SIZE)
            {
                // It cannot log in without the greeting: its entry goes now.
                g_ConsoleOutput.Output("send error\n");
                Drop(client);
            }
        }
    }
}

void vxServer::ProcessDatagrams()
{
    if (!sockets || sockets->Select(0) <= 0) return;
    if (!sockets->IsReady(listening, SocketSet::Read)) return;
    // Datagrams past the frame's budget wait in the kernel for the next pass.
    for (int32_t left = NETWORK_FRAME_PACKETS; left > 0; --left)
    {
        const int32_t waiting = listening->BytesAvailable();
        if (waiting <= 0) break;
        // Grows by 32768 bytes or straight to the waiting size, whichever is larger: from 65536,
        // 70000 waiting bytes give 98304, and 120000 give 120000.
        if ((size_t)waiting > receiveBuffer.size())
            receiveBuffer.resize(receiveBuffer.size() + 32768 > (size_t)waiting ? receiveBuffer.size() + 32768
                                                                                : (size_t)waiting);
        const char* from = nullptr;
        int32_t fromPort = 0;
        const int32_t r =
            listening->ReadFrom(receiveBuffer.data(), (int32_t)receiveBuffer.size(), 0, &from, &fromPort);
        if (r <= 0) break;
        // The sender's text lives in a buffer that ReadFrom reuses on each call, so it is copied.
        // From here the listening socket's address and both port fields describe the sender of
        // this datagram, not the port Open bound.
        snprintf(listening->addressText, sizeof listening->addressText, "%s", from ? from : "");
        listening->port = fromPort;
        listening->otherPort = fromPort;
        HandleClientData(listening, receiveBuffer.data(), r, nullptr);
    }
}

// For a stream client the state decides how the bytes are read: as login answer, as upgrade
// request or, once connected, as messages. Datagrams have no login and skip those states. After a
// failed login or upgrade the socket has already been deleted, so a caller must not touch it
// without asking the set.
void vxServer::HandleClientData(vxSocket* s, const uint8_t* bytes, int32_t length, const int32_t* messageType)
{
    if (length < 0 || (!bytes && length > 0)) return;
    const bool datagram = !Network_IsStreamKind(kind);
    if (!datagram && s->state == eSocketState_WaitAnswer)
    {
        // Three words are compared and anything after them is ignored, so the fourth word our own
        // client sends does not matter here.
        if (length >= HANDSHAKE_ANSWER_SIZE && Network_GetU32(bytes) == HANDSHAKE_CLIENT_WORD1 &&
            Network_GetU32(bytes + 4) == HANDSHAKE_CLIENT_WORD2 &&
            Network_GetU32(bytes + 8) == HANDSHAKE_ANSWER_SIZE)
        {
            uint8_t confirmation[HANDSHAKE_CONFIRMATION_SIZE];
            Network_PutU32(confirmation, HANDSHAKE_SERVER_WORD1);
            Network_PutU32(confirmation + 4, HANDSHAKE_SERVER_WORD2);
            Network_PutU32(confirmation + 8, HANDSHAKE_CONFIRMATION_SIZE);
            // A WebSocket client reads the confirmation as one whole message, so it must go out in
            // a frame; a plain stream client expects the bare bytes.
            if (kind == eSocketType_ws)
                s->SendFramed(confirmation, sizeof confirmation, false, false);
            else
                s->Write(confirmation, sizeof confirmation);
            s->state = eSocketState_Connected;
            if (!s->debuggerOwned)
                Network_PostConnectEvent(id, s->id, s->port, s->otherPort, s->addressText, true);
            else if (owner)
                owner->ClientConnected(s);
            return;
        }
        g_ConsoleOutput.Output("ERROR: login failed\n");
        Drop(s);
        return;
    }
    if (!datagram && s->state == eSocketState_WaitUpgrade)
    {
        HandleWebSocketUpgrade(s, bytes, length);
        return;
    }
    if (!datagram && s->state != eSocketState_Connected) return;
    if (length >= (int32_t)LFS_HEADER_SIZE && Network_GetU32(bytes) == DEBUG_PACKET_MAGIC &&
        Network_GetU32(bytes + 4) == DEBUG_HEADER_SIZE && s->debuggerOwned)
    {
        if (owner) owner->Packet(s, bytes, length);
        return;
    }
    if (s->debuggerOwned) return; // the tool speaks only in its own packets
    if (datagram && length >= (int32_t)LFS_HEADER_SIZE && Network_GetU32(bytes) == LFS_PACKET_MAGIC &&
        Network_GetU32(bytes + 4) == LFS_HEADER_SIZE)
    {
        // Read as signed, so a length with its top bit set turns negative and is not used. With 40
        // bytes after the header, a declared 40 passes on 40 bytes and a declared 30 only the
        // first 30; a declared 41 cannot be right, and the datagram is handed on whole, header
        // included.
        const int64_t declared = (int32_t)Network_GetU32(bytes + 8);
        if (declared >= 0 && declared <= length - (int64_t)LFS_HEADER_SIZE)
        {
            bytes += LFS_HEADER_SIZE;
            length = (int32_t)declared;
        }
    }
    s->PostReceived(length, bytes, messageType);
}

void Network_WebSocketAccept(const char* key, size_t keyLength, char out[32])
{
    // The WebSocket protocol fixes this text; it is hashed directly after the client's key,
    // without its closing zero.
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    Sha1Context c;
    Sha1_Reset(&c);
    Sha1_Input(&c, key, keyLength);
    Sha1_Input(&c, kGuid, sizeof kGuid - 1);
    Sha1_Result(&c);
    uint8_t digest[20];
    // Each hash word is written out highest byte first: 0x12345678 becomes 12 34 56 78.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = (uint8_t)(c.hash[i] >> (24 - 8 * j));
    base64_encode(digest, sizeof digest, out, 32);
    // Twenty digest bytes make 28 base64 characters, padding included, so the terminator belongs
    // at index 28.
    out[28] = 0;
}

void vxServer::HandleWebSocketUpgrade(vxSocket* s, const uint8_t* bytes, int32_t length)
{
    const char* reason = nullptr;
    const char* key = nullptr;
    size_t keyLength = 0;
    bool connection = false, upgrade = false;
    if (length < 4 || memcmp(bytes, "GET", 3) != 0) reason = "first packet isn't a HTTP request";
    const char* text = (const char*)bytes;
    for (int32_t i = 0; !reason && i < length;)
    {
        // A line ends at CR, LF or both. Lines without a colon, such as the request line "GET
        // /chat HTTP/1.1" or the blank line at the end, are skipped, and the loop stops at the
        // first reason to fail.
        int32_t lineEnd = i;
        while (lineEnd < length && text[lineEnd] != '\r' && text[lineEnd] != '\n')
            ++lineEnd;
        const std::string line(text + i, (size_t)(lineEnd - i));
        i = lineEnd;
        if (i < length && text[i] == '\r') ++i;
        if (i < length && text[i] == '\n') ++i;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : std::string();
        if (name == "Sec-WebSocket-Key")
        {
            // From two characters after the colon; a line too short carries no key.
            const size_t from = colon + 2;
            if (from < line.size())
            {
                // Points into the request itself, since line is gone after this round. For
                // "Sec-WebSocket-Key: abcd" the colon is at 17, from is 19 and the line has 23
                // characters, so the key is the 4 characters before lineEnd.
                key = text + (lineEnd - (int32_t)(line.size() - from));
                keyLength = line.size() - from;
            }
        }
        else if (name == "Connection")
        {
            if (value.find("Upgrade") == std::string::npos)
                reason = "'Connection' does not contain 'Upgrade'";
            connection = true;
        }
        else if (name == "Upgrade")
        {
            const size_t at = value.find_first_not_of(' ');
            // The npos test has to come first, because compare throws for a position past the end.
            // Only the first nine characters are compared.
            if (at == std::string::npos || value.compare(at, 9, "websocket") != 0)
                reason = "'Upgrade' is not 'websocket'";
            upgrade = true;
        }
    }
    if (!reason && !key) reason = "'Sec-WebSocket-Key' was not sent";
    if (!reason && !connection) reason = "'Connection' was not sent";
    if (!reason && !upgrade) reason = "'Upgrade' was not sent";
    if (reason)
    {
        g_ConsoleOutput.Output("Socket(%d): WS handshake failed (%s).\n", (int)s->id, reason);
        // The bytes are dumped just for a request that is no HTTP at all, where the reason alone
        // would not show what arrived.
        if (!strcmp(reason, "first packet isn't a HTTP request"))
        {
            std::string dump = "Request data:";
            char one[8];
            for (int32_t i = 0; i < length; ++i)
            {
                snprintf(one, sizeof one, bytes[i] >= 32 && bytes[i] <= 127 ? " %c" : " %02x", bytes[i]);
                dump += one;
            }
            g_ConsoleOutput.Output("%s\n", dump.c_str());
        }
        Drop(s);
        return;
    }
    char accept[32];
    Network_WebSocketAccept(key, keyLength, accept);
    std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                           "Upgrade\r\nSec-WebSocket-Accept: ";
    response += accept;
    response += "\r\n\r\n";
    // Must precede any frame: the client switches to frames after reading this reply.
    s->Write(response.data(), (int32_t)response.size());
    g_ConsoleOutput.Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n",
                           (int)s->id);
    if (raw)
    {
        s->state = eSocketState_Connected;
        Network_PostConnectEvent(id, s->id, s->port, s->otherPort, s->addressText, true);
        return;
    }
    // A native client still has to log in. The state goes back to waiting for the answer, which
    // HandleClientData checks when the client's next message arrives.
    s->state = eSocketState_WaitAnswer;
    s->SendFramed((const uint8_t*)HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE, false, false);
}
