// The socket table, the frame's network pass and the network async events (see
// the header).
#include "Files/Network/Network_Table.h"

#include "Files/Network/Network_Reliable.h"
#include "Files/Network/Network_WebSocketClient.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Async_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
SocketTableEntry g_Sockets[NETWORK_MAX_SOCKETS];

// WebSocket clients let go in the middle of their connection.
struct ClosingSocket
{
    vxSocket* socket;
    int64_t since;
};
std::vector<ClosingSocket> s_Closing;

// One step of each closing client; those done (or out of time) go.
void ServiceClosing(bool outOfTime)
{
    const int64_t now = Network_Now();
    for (size_t i = 0; i < s_Closing.size();)
    {
        ClosingSocket& c = s_Closing[i];
        RawWebSocketClient* w = c.socket->webSocketClient;
        if (w)
        {
            w->BeginPass();
            w->ServiceClosing();
        }
        if (!w || w->Finished() || outOfTime || now - c.since > NETWORK_CLOSING_WAIT_US)
        {
            delete c.socket;
            s_Closing.erase(s_Closing.begin() + (long)i);
        }
        else
            ++i;
    }
}

// A WebSocket client whose connection ended (its closing handshake done, or
// given up): the socket closes and the game learns of it.
void EndWebSocket(vxSocket* s)
{
    s->DeleteWebSocketClient();
    s->Close();
    s->state = eSocketState_Closed;
    Network_PostConnectEvent(s->id, s->id, s->port, s->otherPort, s->addressText, false);
}

// Events made while "SocketMutex" is held wait here and are posted once the
// outermost hold is let go: the async pass holds "HttpMutex" while its scripts
// take the socket mutex, so the network never takes "HttpMutex" inside it (one
// order for the two). Both are touched only with the socket mutex held.
struct QueuedEvent
{
    int32_t map;
    int32_t buffer; // -1 for none
};
std::vector<QueuedEvent> g_outbox;
int32_t g_lockDepth = 0;

void PostEvent(int32_t map, int32_t buffer)
{
    NetworkLock lock;
    g_outbox.push_back({map, buffer});
}

// The buffer goes in through ds_map_add, so the map holds a counted reference.
void AddBuffer(int32_t map, int32_t buffer)
{
    int32_t id = -1;
    BuiltinFunction* add = Function_Find("ds_map_add", &id) ? Function_Get(id) : nullptr;
    if (!add) return;
    // Setting a handle frees what the slot held first: the slots start undefined,
    // not as whatever the stack had there.
    RValue args[3] = {RValue_Real(map), RValue_Undefined(), RValue_Undefined()};
    RValue_MakeString(&args[1], "buffer");
    RValue_SetRef(args[2], BUFFER_REF_TYPE, buffer);
    RValue result = RValue_Undefined();
    Function_Call(add, result, nullptr, nullptr, 3, args);
    RValue_Free(&args[1]);
    RValue_Free(&result);
}
} // namespace

void Network_LockSockets()
{
    if (!g_pSocketMutex) Mutex_CreateGlobals();
    if (!g_pSocketMutex) return;
    g_pSocketMutex->Lock();
    ++g_lockDepth;
}

void Network_UnlockSockets()
{
    if (!g_pSocketMutex) return;
    const bool outermost = --g_lockDepth == 0;
    if (!outermost || g_outbox.empty())
    {
        g_pSocketMutex->Unlock();
        return;
    }
    std::vector<QueuedEvent> posting;
    posting.swap(g_outbox);
    g_pSocketMutex->Unlock();
    for (const QueuedEvent& e : posting)
        AsyncEvent_PostWithBuffer(e.map, e.buffer, NETWORK_ASYNC_EVENT);
}

SocketTableEntry* Network_Entry(int32_t index)
{
    return index >= 0 && index < NETWORK_MAX_SOCKETS ? &g_Sockets[index] : nullptr;
}

SocketTableEntry* Network_UsedEntry(int32_t index)
{
    SocketTableEntry* e = Network_Entry(index);
    return e && e->used ? e : nullptr;
}

vxSocket* Network_EntrySocket(int32_t index)
{
    SocketTableEntry* e = Network_UsedEntry(index);
    if (!e) return nullptr;
    if (e->socket) return e->socket;
    return e->server ? e->server->listening : nullptr;
}

int32_t Network_AllocSocketSlot()
{
    NetworkLock lock;
    for (int32_t i = 0; i < NETWORK_MAX_SOCKETS; ++i)
        if (!g_Sockets[i].used)
        {
            g_Sockets[i] = SocketTableEntry{};
            g_Sockets[i].used = true;
            return i;
        }
    return -1;
}

void FreeSocket(int32_t index)
{
    if (index < 0 || index >= NETWORK_MAX_SOCKETS)
    {
        g_ConsoleOutput.Output("FreeSocket: Specified socket %d invalid\n", (int)index);
        return;
    }
    NetworkLock lock;
    SocketTableEntry& e = g_Sockets[index];
    if (!e.used) return;
    e.used = false;
    RELY_ForgetSocket(index);
    if (e.server)
    {
        // Its clients go with it, without disconnect events.
        for (SocketTableEntry& c : g_Sockets)
        {
            if (c.acceptedBy != e.server) continue;
            e.server->RemoveClient(c.socket);
            delete c.socket;
            c = SocketTableEntry{};
        }
        delete e.server;
    }
    if (e.socket)
    {
        if (e.acceptedBy) e.acceptedBy->RemoveClient(e.socket);
        else if (RawWebSocketClient* c = e.socket->webSocketClient; c && c->upgraded && !c->Finished())
        {
            // The closing handshake goes on off the table: the index is free now.
            c->Close(1000);
            s_Closing.push_back({e.socket, Network_Now()});
            e = SocketTableEntry{};
            return;
        }
        e.socket->Close();
        e.socket->state = eSocketState_Closed;
        delete e.socket;
    }
    e = SocketTableEntry{};
}

int32_t Network_FreeSocketObject(vxSocket* socket)
{
    if (!socket) return -1;
    for (int32_t i = 0; i < NETWORK_MAX_SOCKETS; ++i)
        if (g_Sockets[i].used && g_Sockets[i].socket == socket)
        {
            FreeSocket(i);
            return i;
        }
    return -1;
}

void Network_FreeAllSockets()
{
    for (int32_t i = 0; i < NETWORK_MAX_SOCKETS; ++i)
        FreeSocket(i);
    // No frames follow: the closing handshakes get a short wait of their own,
    // woken by the peers' answers.
    NetworkLock lock;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(NETWORK_CLOSING_WAIT_END_MS);
    for (;;)
    {
        ServiceClosing(false);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (s_Closing.empty() || left <= 0) break;
        SocketSet set;
        for (const ClosingSocket& c : s_Closing)
            set.Add(c.socket, true, false, false);
        set.Select((int32_t)std::min<long long>(left, 50));
    }
    ServiceClosing(true);
}


void Network_ClearTable()
{
    NetworkLock lock;
    for (SocketTableEntry& e : g_Sockets)
        e = SocketTableEntry{};
}

void Network_Process()
{
    const bool refreshed = Network_RefreshInterfaces();
    NetworkLock lock;
    for (int32_t i = 0; i < NETWORK_MAX_SOCKETS; ++i)
    {
        SocketTableEntry& e = g_Sockets[i];
        if (!e.used) continue;
        if (e.socket)
        {
            vxSocket* s = e.socket;
            if (refreshed && s->multicast && s->kind == eSocketType_udp)
                s->SyncMulticastGroups(Network_Interfaces());
            s->CheckConnect();
            // An event above may not have freed it, but check before reading.
            if (!e.used || e.socket != s) continue;
            if (e.acceptedBy || s->receiveBuffer.empty() || s->descriptor < 0) continue;
            if (s->connecting || s->webSocketUpgrading || s->handshaking) continue;
            if (Network_IsStreamKind(s->kind))
                s->ReceiveStream(nullptr);
            else
                s->ReceiveDatagram();
            if (!e.used || e.socket != s) continue;
            if (RawWebSocketClient* c = s->webSocketClient;
                c && (c->Finished() || (c->Closing() && Network_Now() - c->closingSince > NETWORK_CLOSING_WAIT_US)))
                EndWebSocket(s);
        }
        else if (e.server)
        {
            vxSocket* l = e.server->listening;
            if (refreshed && l && l->multicast && l->kind == eSocketType_udp)
                l->SyncMulticastGroups(Network_Interfaces());
            e.server->Process();
        }
    }
    ServiceClosing(false);
    Network_ProcessReliableUDP();
}

void Network_ProcessServers()
{
    NetworkLock lock;
    for (SocketTableEntry& e : g_Sockets)
        if (e.used && e.server) e.server->Process();
}

// =============================================================================
// [SECTION] events
// =============================================================================

void Network_PostConnectEvent(int32_t serverIndex, int32_t socketIndex, int32_t port, int32_t otherPort,
                              const char* ip, bool connected)
{
    NetworkLock lock;
    const int32_t map =
        AsyncMap_Create(6, "type", connected ? 1.0 : 2.0, nullptr, "id", (double)serverIndex, nullptr,
                        "socket", (double)socketIndex, nullptr, "port", (double)port, nullptr, "other_port",
                        (double)otherPort, nullptr, "ip", 0.0, ip ? ip : "");
    if (map >= 0) PostEvent(map, -1);
}

void Network_PostConnectResultEvent(int32_t index, int32_t succeeded)
{
    NetworkLock lock;
    vxSocket* s = Network_EntrySocket(index);
    const int32_t map =
        AsyncMap_Create(5, "type", 4.0, nullptr, "socket", (double)index, nullptr, "id", (double)index,
                        nullptr, "succeeded", (double)succeeded, nullptr, "ip", 0.0, s ? s->addressText : "");
    if (map < 0) return;
    DsMap_AddReal(map, "port", s ? (double)s->port : 0.0);
    PostEvent(map, -1);
}

void Network_PostDataEvent(int32_t index, int32_t bufferIndex, int32_t size, const int32_t* messageType)
{
    NetworkLock lock;
    SocketTableEntry* e = Network_UsedEntry(index);
    vxSocket* s = Network_EntrySocket(index);
    const int32_t map = AsyncMap_Create(4, "type", 3.0, nullptr, "id", (double)index, nullptr, "size",
                                        (double)size, nullptr, "ip", 0.0, s ? s->addressText : "");
    if (map < 0)
    {
        Buffer_Free(bufferIndex);
        return;
    }
    DsMap_AddReal(map, "port", s ? (double)s->port : 0.0);
    if (e && e->acceptedBy) DsMap_AddReal(map, "server", (double)e->acceptedBy->id);
    if (messageType) DsMap_AddReal(map, "message_type", (double)*messageType);
    AddBuffer(map, bufferIndex);
    PostEvent(map, bufferIndex);
}
