// SHA-1 message digest (FIPS 180-1), with the interface and error flags of the
// reference code published with RFC 3174: input after the result was computed,
// or past 2^64 bits, corrupts the context and every later result fails.
//
// Used by the digest builtins, the buffer's SHA-1 operation and the WebSocket
// handshake of the server sockets.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha1Context
{
    uint32_t hash[5];   // the intermediate hash words; the digest after Sha1_Result
    uint32_t lengthLow; // message length in bits
    uint32_t lengthHigh;
    int32_t blockIndex;
    uint8_t block[64];
    int32_t computed;
    int32_t corrupted;
};

void Sha1_Reset(Sha1Context* context);
void Sha1_Input(Sha1Context* context, const void* bytes, size_t length);
// 1 with the digest in hash, 0 for a corrupted context.
int Sha1_Result(Sha1Context* context);
void Sha1_ProcessBlock(Sha1Context* context);
void Sha1_PadMessage(Sha1Context* context);
// 40 lowercase hexadecimal digits and a NUL into out (41 bytes).
void Sha1_HexDigest(const Sha1Context* context, char out[41]);
