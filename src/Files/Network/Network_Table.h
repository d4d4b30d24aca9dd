// The socket table: 64 entries whose indices are the script-visible socket and
// server ids, guarded by "SocketMutex" (recursive: every routine here may be
// called with it held). An entry is free, a client socket, a connection accepted
// by a server (socket plus acceptedBy), or a server. The lowest free index is
// always taken first.
//
// Network events reach scripts as async event 68 through the async queue; the
// "type" key tells them apart: 1 a client connected to one of the game's
// servers, 2 it went away (or a WebSocket client's own connection ended: "id"
// and "socket" are then its index), 3 data arrived, 4 an outgoing connect
// finished. Their maps are built under "DsMutex" while "SocketMutex" is held
// (that order).
//
// A WebSocket client freed mid-connection (network_destroy, the game's end)
// leaves the table at once and finishes its closing handshake off it: in the
// passes that follow, or, at the game's end, within NETWORK_CLOSING_WAIT_END_MS.
//
// For the subsystems built on the table (secure WebSocket clients, reliable UDP,
// the remote debugger): lock with NetworkLock, take entries with
// Network_AllocSocketSlot, reach them with Network_Entry.
#pragma once
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Socket.h"

#include <cstdint>

inline constexpr int32_t NETWORK_MAX_SOCKETS = 64;
inline constexpr int32_t NETWORK_ASYNC_EVENT = 68;
// How long a WebSocket waits for the peer to end its closing handshake: in the
// frame passes (the runner's clock), and blocking at the game's end (real time).
inline constexpr int64_t NETWORK_CLOSING_WAIT_US = 2000000;
inline constexpr int32_t NETWORK_CLOSING_WAIT_END_MS = 500;

struct SocketTableEntry
{
    bool used = false;
    vxSocket* socket = nullptr;
    vxServer* server = nullptr;
    vxServer* acceptedBy = nullptr;
};

void Network_LockSockets();
void Network_UnlockSockets();
// RAII over the two above (VM_Error throws through code that holds the lock).
struct NetworkLock
{
    NetworkLock() { Network_LockSockets(); }
    ~NetworkLock() { Network_UnlockSockets(); }
    NetworkLock(const NetworkLock&) = delete;
    NetworkLock& operator=(const NetworkLock&) = delete;
};

// The entry of an index, or null outside 0..63 (used or not).
SocketTableEntry* Network_Entry(int32_t index);
// The entry of a used index, or null.
SocketTableEntry* Network_UsedEntry(int32_t index);
// The socket an entry sends and receives with: its socket, or a server's
// listening socket; null for a free or bad index.
vxSocket* Network_EntrySocket(int32_t index);

// Marks the lowest unused entry used (all pointers null); its index, or -1.
int32_t Network_AllocSocketSlot();
void FreeSocket(int32_t index);
// Frees the used entry holding the socket; its index, or -1. Caller holds the lock.
int32_t Network_FreeSocketObject(vxSocket* socket);
// Frees every entry, then waits for the WebSocket clients' closing handshakes.
void Network_FreeAllSockets();
// Clears every entry without freeing (start-up: the table starts empty).
void Network_ClearTable();

// The frame's network pass.
void Network_Process();
void Network_ProcessServers();

void Network_PostConnectEvent(int32_t serverIndex, int32_t socketIndex, int32_t port, int32_t otherPort,
                              const char* ip, bool connected);
void Network_PostConnectResultEvent(int32_t index, int32_t succeeded);
void Network_PostDataEvent(int32_t index, int32_t bufferIndex, int32_t size, const int32_t* messageType);

// ---- the multicast interface set (Network_Datagram.cpp) ----
MulticastInterfaceSet Network_ListMulticastInterfaces();
// Builds the global set once per run.
void Network_InitInterfaces();
// Rebuilds it when 5 seconds of the runner's clock have passed; whether it did.
bool Network_RefreshInterfaces();
const MulticastInterfaceSet& Network_Interfaces();
// Start again: the set empty, not built, refreshed at the next pass (start-up, tests).
void Network_ResetInterfaces();
// Test double: the interface list comes from this routine (null: the system's).
void Network_UseInterfaceLister(MulticastInterfaceSet (*lister)());
