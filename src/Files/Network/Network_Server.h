// vxServer: a listening endpoint. A stream server accepts TCP or WebSocket
// clients up to its maximum, gives each a socket-table entry, greets it with the
// native handshake (unless raw), answers WebSocket upgrade requests and hands
// every complete message to scripts; a datagram server reads what arrives on
// its one socket. Serviced by the frame's network pass, and while a synchronous
// connect waits (Network_ProcessServers), so a game can connect to itself.
//
// Client states: 1 greeting sent, waiting for the answer; 2 connected; 4
// waiting for the WebSocket upgrade request; 3 closed.
#pragma once
#include "Files/Network/Network_Socket.h"

#include <cstdint>
#include <string>
#include <vector>

// The owner of a server whose clients stay out of the script's socket table (the
// remote debugger's link, above this floor): it hears each client's login and
// loss and gets every packet in the debugger's framing; nothing reaches scripts.
class NetworkClientOwner
{
  public:
    virtual ~NetworkClientOwner() = default;
    virtual void ClientConnected(vxSocket* socket) = 0;
    virtual void ClientDisconnected(vxSocket* socket) = 0;
    virtual void Packet(vxSocket* socket, const uint8_t* bytes, int32_t length) = 0;
};

class vxServer
{
  public:
    explicit vxServer(bool raw);
    // The listening socket goes with it; clients are the table's (FreeSocket).
    ~vxServer();
    vxServer(const vxServer&) = delete;
    vxServer& operator=(const vxServer&) = delete;

    // 0, or negative (kinds 2 and 8+, no socket, bind or listen failure). With an
    // owner the clients are its own.
    int32_t Open(int32_t kind, int32_t port, int32_t maxClients, NetworkClientOwner* owner);
    void SetId(int32_t index);
    void Process();
    void AcceptAndPoll();
    void ProcessDatagrams();
    // Everything a client sends, already cut into messages.
    void HandleClientData(vxSocket* socket, const uint8_t* bytes, int32_t length, const int32_t* messageType);
    void HandleWebSocketUpgrade(vxSocket* socket, const uint8_t* bytes, int32_t length);
    // Out of the set; clientCount lowered when it was there.
    bool RemoveClient(vxSocket* socket);

    vxSocket* listening = nullptr;
    SocketSet* sockets = nullptr;
    std::vector<uint8_t> receiveBuffer;
    int32_t debugBufferSize = 131072;
    int32_t id = 0;
    bool raw = false;
    int32_t kind = 0;
    int32_t maxClients = 54;
    int32_t clientCount = 0;
    NetworkClientOwner* owner = nullptr;
    // Empty: every address (dual stack); else the one address to listen on.
    std::string bindAddress;

  private:
    void Refuse(vxSocket* client);
    // Frees a client's table entry after a failed handshake or upgrade (no event).
    void Drop(vxSocket* client);
};

// The accept value of RFC 6455 for a Sec-WebSocket-Key (28 characters and a zero; out holds 32).
void Network_WebSocketAccept(const char* key, size_t keyLength, char out[32]);
