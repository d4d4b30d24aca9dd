// Small numeric services used across the runtime: the process-wide random
// generator, the CRC-32 checksum, the string key hash and integer-to-text.
//
// Random: WELL512 over 16 words; one state per process, so script random
// builtins and rollback multiplayer (which saves and restores it with the game
// state) see one sequence. Two seeding forms exist because the two seed builtins
// seed differently: SetSeedHigh keeps bits 16..31 of each LCG step and feeds the
// shifted value on; SetSeedLow31 keeps the low 31 bits and feeds the full value
// on. Before any seeding the state is what SetSeedHigh(0) gives.
//
// CRC-32: reflected polynomial 0xEDB88320, start 0xFFFFFFFF, no final inversion,
// so every result is the bitwise complement of the usual CRC-32. Buffers, data
// structures and value hashing store and compare these values; keep the form.
//
// Hash_CString: MurmurHash3 x86_32, seed 0, over the bytes without the NUL. It
// is the key hash of the string-keyed maps; a map still compares keys.
//
// Concurrency: the random state and the CRC table are process-wide without a
// lock (script thread only). Once the table exists the CRC and hash functions
// are pure.
#pragma once
#include <cstdint>

// ---- random ------------------------------------------------------------------

// The generator's whole state, in its fixed order (saved with rollback frames).
struct CRandomState
{
    uint32_t words[16];
    int32_t index; // 0..15, the word used next
    int32_t seed;  // the seed last given
};

void Random_SetSeedHigh(int32_t seed);
void Random_SetSeedLow31(int32_t seed);
// One WELL512 draw.
uint32_t Random_NextU32();
// d × 2^-32 × x for one draw d: in [0, x) for a positive x.
double Random_NextReal(double x);
// One draw modulo |n| (|INT32_MIN| is 2^31); n = 0 gives the raw draw.
uint32_t Random_NextInt(int32_t n);
// Copy the state out and back. Null is ignored. A restored index outside 0..15
// is wrapped into range, so a damaged record can never index past the words.
void Random_SaveState(CRandomState* out);
void Random_RestoreState(const CRandomState* state);

// ---- CRC-32 ------------------------------------------------------------------

// Builds the table unless it exists (start-up calls it; the checksum functions
// also build it on first use, so an early checksum is never taken over zeros).
void CRC32_BuildTable();
// Negative length or null bytes count as no bytes (0xFFFFFFFF).
uint32_t CRC32_Buffer(const void* bytes, int32_t length);
// Over the bytes up to the NUL; null or empty gives 0xFFFFFFFF.
uint32_t CRC32_String(const char* text);

// ---- string hashing ------------------------------------------------------------

// Null hashes as the empty text (0).
uint32_t Hash_CString(const char* text);
// Byte-for-byte equal; two nulls are equal, a null and a text are not.
bool Hash_CStringEqual(const char* a, const char* b);

// ---- integer to text -----------------------------------------------------------

// What String_FromInteger can need: '-', 32 binary digits and the NUL.
constexpr int32_t STRING_FROMINTEGER_BUFFER = 34;

// value in base 2..36 (lower-case letters above 9) into buffer, which must hold
// STRING_FROMINTEGER_BUFFER bytes; another base gives the empty text. Returns
// buffer (null for a null buffer).
char* String_FromInteger(int32_t value, char* buffer, int32_t base);
