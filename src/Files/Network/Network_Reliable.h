// Reliable UDP: on a UDP socket with reliable UDP switched on (network_set_config
// option 2) every network_send_udp payload travels behind a 12-byte RelyHeader
// (CRC-32 of everything after the checksum, kind, sequence number), is kept until
// the receiver acknowledges its number and is sent again otherwise. Receivers
// check the checksum, drop duplicates and acknowledge in batches; acknowledgements
// are sequenced and acknowledged like data.
//
// One sequence counter, one list of datagrams awaiting acknowledgement (oldest
// first) and one list of peers for the whole runner, serviced by
// Network_ProcessReliableUDP from the frame's network pass: every peer with
// numbers to acknowledge gets one list a second; the oldest datagram unanswered
// for 3 s is sent again, one per frame. Times are the runner's clock.
//
// Safety: a datagram shorter than its header (12 bytes, 8 for kind 0) is dropped
// as malformed before its checksum is looked at; an acknowledgement's list is
// read only as far as the datagram reaches, and no further than the ring a
// receiver acknowledges from. What peers and scripts can grow is bounded: a socket
// keeps RELY_MAX_PEERS peers (datagrams from more are dropped, said once), and at
// most RELY_MAX_PENDING datagrams await acknowledgement (past it the oldest is
// given up, said once). Freeing a table entry forgets its
// pending datagrams and peers, so a reused index never sends an old datagram.
// Everything here runs with "SocketMutex" held, on the main thread.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int32_t RELY_HEADER_SIZE = 12;
inline constexpr int32_t RELY_UNSEQUENCED_HEADER_SIZE = 8;
inline constexpr int32_t RELY_RING_SIZE = 255;
inline constexpr double RELY_ACK_INTERVAL = 1.0;
inline constexpr double RELY_RESEND_TIMEOUT = 3.0;
inline constexpr int32_t RELY_MAX_PEERS = 64;
inline constexpr size_t RELY_MAX_PENDING = 4096;

enum eRelyKind : uint8_t
{
    eRelyKind_Unsequenced = 0,
    eRelyKind_Data = 1,
    eRelyKind_Ack = 2,
};

// network_send_udp's reliable path: the payload size on success, a negative send
// result unchanged, -4 when the datagram went out short.
int32_t RELY_Send(int32_t socketIndex, const char* host, int32_t port, const uint8_t* bytes, int32_t size);
// The payload for the script (*payloadLength set), or null: an acknowledgement,
// a duplicate, a bad or malformed datagram (with its console line).
const uint8_t* RELY_Receive(int32_t socketIndex, const uint8_t* bytes, int32_t length, const char* host,
                            int32_t port, int32_t* payloadLength);
// False for a number already received from that peer on that socket.
bool RELY_NoteReceived(int32_t socketIndex, const char* host, int32_t port, uint32_t sequence);
// The frame's acknowledgement and resend pass.
void Network_ProcessReliableUDP();
// Drops the pending datagrams and peers of a table entry being freed.
void RELY_ForgetSocket(int32_t socketIndex);
// Drops everything (the runner's end; tests).
void RELY_Reset();
// Datagrams awaiting acknowledgement.
int32_t RELY_PendingCount();
