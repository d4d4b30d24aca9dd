// MD5 message digest (RFC 1321) in the incremental init, update, final form.
//
// Used by the digest builtins, the buffer's MD5 operation and the secure save of
// ds_map files. The digest bytes are left in the context by Md5_Final.
#pragma once
#include <cstddef>
#include <cstdint>

struct Md5Context
{
    uint32_t bits[2]; // message length in bits, low word first
    uint32_t state[4];
    uint8_t block[64];
    uint8_t digest[16]; // valid after Md5_Final
};

void Md5_Init(Md5Context* context);
void Md5_Update(Md5Context* context, const void* bytes, size_t length);
void Md5_Final(Md5Context* context);
// The 64-byte block step (state words updated in place).
void Md5_Transform(uint32_t state[4], const uint8_t block[64]);
// 32 lowercase hexadecimal digits and a NUL into out (33 bytes).
void Md5_HexDigest(const Md5Context* context, char out[33]);
