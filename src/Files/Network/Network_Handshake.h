// The engine's wire constants: the 12-byte packet header in front of every
// non-raw packet, the debugger's packet magic, and the four words of the native
// handshake. Every engine peer (and the authoring tool's debugger link) uses
// these same values; a peer that sends others is not an engine peer.
#pragma once
#include <cstdint>

inline constexpr uint32_t LFS_PACKET_MAGIC = 0xDEADC0DEu;
inline constexpr uint32_t LFS_HEADER_SIZE = 12;
inline constexpr uint32_t DEBUG_PACKET_MAGIC = 0xBE11C0DEu;
inline constexpr uint32_t DEBUG_HEADER_SIZE = 44;
// A debugger request's header: magic, 44, total size, command.
inline constexpr uint32_t DEBUG_REQUEST_HEADER_SIZE = 16;

// Little-endian on the wire; payloadLength is signed and a negative one is malformed.
struct LFSPacketHeader
{
    uint32_t magic;
    uint32_t headerSize;
    int32_t payloadLength;
};
static_assert(sizeof(LFSPacketHeader) == 12);

// Server to client, first: the text and one zero byte.
inline constexpr char HANDSHAKE_GREETING[] = "LF:Parlor-Connect";
inline constexpr int32_t HANDSHAKE_GREETING_SIZE = 18;
// Client to server: the two client words, 16, 0.
inline constexpr uint32_t HANDSHAKE_CLIENT_WORD1 = 0xCAFEBABEu;
inline constexpr uint32_t HANDSHAKE_CLIENT_WORD2 = 0xDEAFBEADu;
inline constexpr int32_t HANDSHAKE_ANSWER_SIZE = 16;
// Server to client, last: the two server words, 12.
inline constexpr uint32_t HANDSHAKE_SERVER_WORD1 = 0xF00DBEEBu;
inline constexpr uint32_t HANDSHAKE_SERVER_WORD2 = 0xDEADB00Bu;
inline constexpr int32_t HANDSHAKE_CONFIRMATION_SIZE = 12;
// Server to a client it cannot take, then the connection closes (no terminator).
inline constexpr char HANDSHAKE_REFUSAL[] = "LF:BYE";
inline constexpr int32_t HANDSHAKE_REFUSAL_SIZE = 6;

inline void Network_PutU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
inline uint32_t Network_GetU32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
