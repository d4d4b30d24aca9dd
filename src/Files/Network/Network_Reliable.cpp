// Reliable UDP (see the header).
#include "Files/Network/Network_Reliable.h"

#include "Files/Code/Code_Random.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_Table.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace
{
// One sequenced datagram, kept from its first send until an acknowledgement names its number.
// Acknowledgement lists are kept this way too, not just data. The datagram is stored complete with
// its CRC, so a resend carries the same number and the receiver can recognise a repeat.
struct RelyPending
{
    uint32_t sequence = 0;
    std::vector<uint8_t> datagram; // header included
    std::string host;
    int32_t port = 0;
    int32_t socket = -1;
    int64_t sentAt = 0;
};

// What one socket knows of one remote host and port. received is a ring: ackTail is the next slot
// to write, ackHead the first number not yet acknowledged. Numbers stay in their slots after
// acknowledgement, so the ring also serves to spot duplicates until they are overwritten.
struct RelyPeer
{
    std::string host;
    int32_t port = 0;
    int32_t socket = -1;
    uint32_t received[RELY_RING_SIZE] = {};
    uint8_t ackHead = 0;
    uint8_t ackTail = 0;
    // Numbers not yet acknowledged: a full ring has head == tail, like an empty one.
    int32_t unacknowledged = 0;
    int64_t lastAckAt = 0;
};

// One counter for all sockets and peers. It starts at 1 because unused ring slots hold 0, and a 0
// from a known peer could match one and pass for a duplicate.
int32_t g_RelySequence = 1;
// Ordered by sentAt, oldest first: new entries and resent ones both go to the back. The resend
// step relies on this and looks only at the front.
std::list<RelyPending> g_RelyPending;
std::list<RelyPeer> g_RelyPeers;

double SecondsSince(int64_t then)
{
    return (double)(Network_Now() - then) / 1000000.0;
}

int32_t SendRaw(int32_t socketIndex, const std::string& host, int32_t port, const std::vector<uint8_t>& d)
{
    // Looked up at every send, since a pending entry stores only the index and its socket may have
    // gone in the meantime.
    vxSocket* s = Network_EntrySocket(socketIndex);
    if (!s || !Network_IsDatagramKind(s->kind)) return -1;
    return s->SendUDP(host.c_str(), port, d.data(), (int32_t)d.size(), false);
}

int32_t SendSequenced(int32_t socketIndex, const char* host, int32_t port, uint8_t kind, const uint8_t* body,
                      int32_t size)
{
    if (size < 0 || size > 0x7FFFFFFF - RELY_HEADER_SIZE) return -1;
    const uint32_t sequence = (uint32_t)g_RelySequence++;
    std::vector<uint8_t> d((size_t)size + RELY_HEADER_SIZE, 0);
    d[4] = kind;
    Network_PutU32(d.data() + 8, sequence);
    if (size) memcpy(d.data() + RELY_HEADER_SIZE, body, (size_t)size);
    // The CRC covers everything from byte 4 on, so it has to be written after the kind, number and
    // body.
    Network_PutU32(d.data(), CRC32_Buffer(d.data() + 4, (int32_t)d.size() - 4));
    const int32_t r = SendRaw(socketIndex, host ? host : "", port, d);
    RelyPending p;
    p.sequence = sequence;
    p.datagram = std::move(d);
    p.host = host ? host : "";
    p.port = port;
    p.socket = socketIndex;
    p.sentAt = Network_Now();
    // The datagram is queued even when the send failed, so the resend step gets one more try at
    // it. At the cap the front entry, the one sent longest ago, makes room.
    if (g_RelyPending.size() >= RELY_MAX_PENDING)
    {
        static bool said = false;
        if (!said)
            g_ConsoleOutput.Output("RELY: %d datagrams await acknowledgement; the oldest are given up\n",
                                   (int)RELY_MAX_PENDING);
        said = true;
        g_RelyPending.pop_front();
    }
    g_RelyPending.push_back(std::move(p));
    if (r < 0) return r;
    // Callers get the count without the header: a 100-byte body sent whole gives 100.
    return r > RELY_HEADER_SIZE ? r - RELY_HEADER_SIZE : -4;
}

// Sends the waiting numbers as one sequenced datagram and then marks them acknowledged. They need
// no second listing if it is lost, because the list itself waits in g_RelyPending and is resent.
void SendAckList(RelyPeer& peer)
{
    if (peer.unacknowledged <= 0) return;
    std::vector<uint8_t> list((size_t)peer.unacknowledged * 4);
    // Walks by count rather than until ackTail, since a full ring has both indices equal. With
    // ackHead 2 and three waiting, slots 2, 3 and 4 are sent.
    int32_t at = peer.ackHead;
    for (int32_t n = 0; n < peer.unacknowledged; ++n, at = (at + 1) % RELY_RING_SIZE)
        Network_PutU32(list.data() + n * 4, peer.received[at]);
    SendSequenced(peer.socket, peer.host.c_str(), peer.port, eRelyKind_Ack, list.data(),
                  (int32_t)list.size());
    peer.ackHead = peer.ackTail;
    peer.unacknowledged = 0;
    peer.lastAckAt = Network_Now();
}
} // namespace

int32_t RELY_Send(int32_t socketIndex, const char* host, int32_t port, const uint8_t* bytes, int32_t size)
{
    return SendSequenced(socketIndex, host, port, eRelyKind_Data, bytes, size);
}

// True when the number is new and its datagram should be acted on; false for a duplicate or for a
// new peer beyond the socket's limit.
bool RELY_NoteReceived(int32_t socketIndex, const char* host, int32_t port, uint32_t sequence)
{
    const std::string from = host ? host : "";
    RelyPeer* peer = nullptr;
    int32_t peers = 0;
    for (RelyPeer& p : g_RelyPeers)
    {
        if (p.socket != socketIndex) continue;
        ++peers;
        if (p.port == port && p.host == from)
        {
            peer = &p;
            break;
        }
    }
    if (!peer && peers >= RELY_MAX_PEERS)
    {
        static bool said = false;
        if (!said)
            g_ConsoleOutput.Output("RELY: socket %d already has %d peers, dropping what %s:%d sends\n",
                                   (int)socketIndex, (int)RELY_MAX_PEERS, from.c_str(), (int)port);
        said = true;
        return false;
    }
    if (!peer)
    {
        RelyPeer p;
        p.host = from;
        p.port = port;
        p.socket = socketIndex;
        p.lastAckAt = Network_Now();
        p.received[0] = sequence;
        p.ackTail = 1;
        p.unacknowledged = 1;
        g_RelyPeers.push_back(p);
        return true;
    }
    // Searches the whole ring, acknowledged numbers included, because a repeat can arrive after
    // its number was listed.
    for (uint32_t n : peer->received)
        if (n == sequence)
        {
            g_ConsoleOutput.Output("Already received packet %d from %s:%d\n", (int)sequence, from.c_str(),
                                   (int)port);
            return false;
        }
    peer->received[peer->ackTail] = sequence;
    peer->ackTail = (uint8_t)((peer->ackTail + 1) % RELY_RING_SIZE);
    // A full ring is acknowledged at once; the next number would otherwise overwrite one not yet
    // listed.
    if (++peer->unacknowledged >= RELY_RING_SIZE) SendAckList(*peer);
    return true;
}

// The result points into the caller's bytes and lasts only as long as they do. Null means there is
// nothing to deliver, while an empty payload gives a pointer with length 0.
const uint8_t* RELY_Receive(int32_t socketIndex, const uint8_t* bytes, int32_t length, const char* host,
                            int32_t port, int32_t* payloadLength)
{
    if (payloadLength) *payloadLength = 0;
    const char* from = host ? host : "";
    if (!bytes || length < RELY_UNSEQUENCED_HEADER_SIZE ||
        (bytes[4] != eRelyKind_Unsequenced && length < RELY_HEADER_SIZE))
    {
        g_ConsoleOutput.Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", from,
                               (int)port);
        return nullptr;
    }
    if (CRC32_Buffer(bytes + 4, length - 4) != Network_GetU32(bytes))
    {
        g_ConsoleOutput.Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", from,
                               (int)port);
        return nullptr;
    }
    switch (bytes[4])
    {
    case eRelyKind_Ack:
    {
        if (!RELY_NoteReceived(socketIndex, from, port, Network_GetU32(bytes + 8))) return nullptr;
        // A receiver acknowledges at most its ring: a longer list is read that far.
        const int32_t count = std::min((length - RELY_HEADER_SIZE) / 4, RELY_RING_SIZE);
        for (int32_t n = 0; n < count; ++n)
        {
            const uint32_t sequence = Network_GetU32(bytes + RELY_HEADER_SIZE + n * 4);
            // Numbers come from one counter, so the number alone finds the entry. One already
            // erased or given up is simply not found.
            for (auto it = g_RelyPending.begin(); it != g_RelyPending.end(); ++it)
                if (it->sequence == sequence)
                {
                    g_RelyPending.erase(it);
                    break;
                }
        }
        return nullptr;
    }
    case eRelyKind_Data:
        if (!RELY_NoteReceived(socketIndex, from, port, Network_GetU32(bytes + 8))) return nullptr;
        if (payloadLength) *payloadLength = length - RELY_HEADER_SIZE;
        return bytes + RELY_HEADER_SIZE;
    case eRelyKind_Unsequenced:
        if (payloadLength) *payloadLength = length - RELY_UNSEQUENCED_HEADER_SIZE;
        return bytes + RELY_UNSEQUENCED_HEADER_SIZE;
    default:
        g_ConsoleOutput.Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", from,
                               (int)port);
        return nullptr;
    }
}

void Network_ProcessReliableUDP()
{
    // A new peer's lastAckAt is its creation time, so its first numbers gather for an interval
    // before they are listed.
    for (RelyPeer& peer : g_RelyPeers)
        if (peer.unacknowledged > 0 && SecondsSince(peer.lastAckAt) > RELY_ACK_INTERVAL) SendAckList(peer);
    while (!g_RelyPending.empty())
    {
        RelyPending& oldest = g_RelyPending.front();
        // If the front entry is not due, none behind it is.
        if (SecondsSince(oldest.sentAt) <= RELY_RESEND_TIMEOUT) return;
        if (SendRaw(oldest.socket, oldest.host, oldest.port, oldest.datagram) < 0)
        {
            g_RelyPending.pop_front();
            continue;
        }
        // The time is renewed before the entry moves to the back, which keeps the list in order.
        // At most one datagram is successfully resent per call; failed ones are dropped on the
        // way.
        oldest.sentAt = Network_Now();
        g_RelyPending.splice(g_RelyPending.end(), g_RelyPending, g_RelyPending.begin());
        return;
    }
}

// Entries know their socket only by index, so leftovers would apply to a later socket given the
// same index.
void RELY_ForgetSocket(int32_t socketIndex)
{
    g_RelyPending.remove_if([&](const RelyPending& p) { return p.socket == socketIndex; });
    g_RelyPeers.remove_if([&](const RelyPeer& p) { return p.socket == socketIndex; });
}

void RELY_Reset()
{
    g_RelyPending.clear();
    g_RelyPeers.clear();
    // Numbering restarts only with the pending list empty, or an old entry could share its number
    // with a new one.
    g_RelySequence = 1;
}

int32_t RELY_PendingCount()
{
    return (int32_t)g_RelyPending.size();
}
