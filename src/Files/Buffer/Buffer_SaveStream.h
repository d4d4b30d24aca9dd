// Typed values of a saved-game stream over a buffer: numbers through the
// buffer's typed writes and reads (so its alignment applies before each value),
// strings as NUL-terminated texts.
//
// SaveReader never throws and never reads past the buffer: the first value that
// is not there clears `ok`, and every later read gives 0 (or null). Counts read
// from the stream are judged against the bytes left with Count before anything
// is made for them, and SkipValue walks one value of the binary value form
// without building it, so a reader can check a value before it reads it for
// real. Readers that must not change anything until the whole stream is known
// read from a buffer made over exactly the bytes of the stream.
#pragma once
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <vector>

struct SaveWriter
{
    IBuffer* b;

    void Num(int32_t type, double v)
    {
        RValue r = RValue_Real(v);
        b->Write(type, &r);
    }
    void S32(int32_t v) { Num(eBuffer_S32, v); }
    void U32(uint32_t v) { Num(eBuffer_U32, v); }
    void S16(int16_t v) { Num(eBuffer_S16, v); }
    void F32(float v) { Num(eBuffer_F32, v); }
    void F64(double v) { Num(eBuffer_F64, v); }
    void Bool(bool v) { S32(v ? 1 : 0); }
    // An absent text is written empty.
    void Str(const char* s) { b->WriteString(s ? s : ""); }
};

struct SaveReader
{
    IBuffer* b;
    bool ok = true;

    uint32_t Left() const { return b->Size() > b->Position() ? b->Size() - b->Position() : 0; }
    double Num(int32_t type)
    {
        if (!ok) return 0.0;
        RValue v = RValue_Real(0);
        if (b->Read(type, &v) != BUFFER_OK) ok = false;
        const double d = ok ? RValue_ToReal(&v) : 0.0;
        if (RValue_IsCounted(v)) RValue_Free(&v);
        return d;
    }
    int32_t S32() { return (int32_t)Num(eBuffer_S32); }
    uint32_t U32() { return (uint32_t)Num(eBuffer_U32); }
    int16_t S16() { return (int16_t)Num(eBuffer_S16); }
    float F32() { return (float)Num(eBuffer_F32); }
    double F64() { return Num(eBuffer_F64); }
    bool Bool() { return S32() != 0; }
    // A copy of the text (release with MemMgr_Free); null when the stream ends
    // before its NUL.
    char* Str()
    {
        if (!ok) return nullptr;
        char* t = b->ReadString();
        if (!t || b->Position() > b->Size())
        {
            MemMgr_Free(t);
            ok = false;
            return nullptr;
        }
        return t;
    }
    // A count that the bytes left could hold at minBytes each.
    bool Count(int32_t n, int64_t minBytes)
    {
        if (ok && (n < 0 || (int64_t)n * minBytes > (int64_t)Left())) ok = false;
        return ok;
    }
    // A count read from the stream and judged as Count does; 0 when refused.
    int32_t ReadCount(int64_t minBytes)
    {
        const int32_t n = S32();
        if (s_countPositions && ok) s_countPositions->push_back(b->Position() - 4);
        return Count(n, minBytes) ? n : 0;
    }
    // When set, ReadCount notes where each count it read lies (tests that damage
    // every count of a stream find them there).
    static inline std::vector<uint32_t>* s_countPositions = nullptr;
    // One value of the binary value form (RValue_WriteBinary), skipped; arrays
    // nest at most 64 deep, as the value reader allows.
    bool SkipValue(int depth = 0)
    {
        const uint32_t kind = (uint32_t)S32() & RVK_MASK;
        switch (kind)
        {
        case RVK_Number:
        case RVK_Bool: F64(); break;
        case RVK_Ptr:
        case RVK_Int64:
        case RVK_Ref: Num(eBuffer_U64); break;
        case RVK_Int32: S32(); break;
        case RVK_String: MemMgr_Free(Str()); break;
        case RVK_Array:
        {
            const int32_t n = ReadCount(4);
            if (depth > 64) ok = false;
            for (int32_t i = 0; ok && i < n; ++i)
                SkipValue(depth + 1);
            break;
        }
        default: break; // the kind word alone
        }
        return ok;
    }
};
