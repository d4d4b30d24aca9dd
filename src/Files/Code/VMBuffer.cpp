// Bytecode buffers and the cache that shares their pre-decoded arrays (the
// interpreter builds them: VM_Decode.cpp).
#include "Files/Code/VMBuffer.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace
{
// The arrays built for one code address, with the number of buffers using them:
// they are freed when the last of those buffers goes, whichever built them.
struct SharedArrays
{
    VMHandler* handlers;
    int32_t* map;
    int32_t* kinds; // in the map's block
    int32_t size;   // bytes of code the arrays cover
    int32_t count;
    int32_t slots;
    int32_t users;
};
using BufferCache = CHashMap<const uint32_t*, SharedArrays, HashKey::PtrLow>;
BufferCache* g_pCache = nullptr;

BufferCache* Cache()
{
    if (!g_pCache)
    {
        void* mem = MemMgr_Alloc(sizeof(BufferCache));
        if (mem) g_pCache = new (mem) BufferCache(8);
    }
    return g_pCache;
}
} // namespace

void VMBufferCache_Init() { Cache(); }

void VMBufferCache_Free()
{
    if (!g_pCache) return;
    g_pCache->~BufferCache();
    MemMgr_Free(g_pCache);
    g_pCache = nullptr;
}

VMBuffer::VMBuffer(int32_t size, int32_t locals, int32_t argWord, const uint32_t* code, bool ownsCode)
    : m_size(size < 0 ? 0 : size), m_numLocals(locals), m_numArgs(argWord), m_pCode(code), m_ownsCode(ownsCode)
{
}

VMBuffer::~VMBuffer()
{
    VMBuffer_Release(this);
    if (m_ownsCode) MemMgr_Free((void*)m_pCode);
}

void VMBuffer_Release(VMBuffer* b)
{
    if (!b->m_pHandlers) return;
    SharedArrays* shared = g_pCache ? g_pCache->Find(b->m_pCode) : nullptr;
    if (shared && shared->handlers == b->m_pHandlers)
    {
        if (--shared->users == 0)
        {
            MemMgr_Free(shared->handlers);
            MemMgr_Free(shared->map);
            g_pCache->Delete(b->m_pCode);
        }
    }
    else
    {
        MemMgr_Free(b->m_pHandlers);
        MemMgr_Free(b->m_pWordMap);
    }
    b->m_pHandlers = nullptr;
    b->m_pWordMap = nullptr;
    b->m_pKinds = nullptr;
    b->m_numInstructions = 0;
    b->m_numSlots = 0;
}

bool VMBuffer_Share(VMBuffer* b)
{
    BufferCache* cache = Cache();
    SharedArrays* shared = cache ? cache->Find(b->m_pCode) : nullptr;
    // Arrays for another length would not cover this buffer's code: it gets its own.
    if (!shared || shared->size != b->m_size) return false;
    b->m_pHandlers = shared->handlers;
    b->m_pWordMap = shared->map;
    b->m_numInstructions = shared->count;
    b->m_pKinds = shared->kinds;
    b->m_numSlots = shared->slots;
    shared->users++;
    return true;
}

void VMBuffer_Adopt(VMBuffer* b, VMHandler* handlers, int32_t* map, int32_t* kinds, int32_t count,
                    int32_t slots)
{
    b->m_pHandlers = handlers;
    b->m_pWordMap = map;
    b->m_numInstructions = count;
    b->m_pKinds = kinds;
    b->m_numSlots = slots;
    // Without a cache entry nothing can share the arrays: they stay this buffer's
    // own and VMBuffer_Release frees them through the missing entry.
    if (g_pCache && !g_pCache->Find(b->m_pCode))
        g_pCache->Insert(b->m_pCode, SharedArrays{handlers, map, kinds, b->m_size, count, slots, 1});
}

int32_t VMBufferCache_Users(const uint32_t* code)
{
    SharedArrays* shared = g_pCache ? g_pCache->Find(code) : nullptr;
    return shared ? shared->users : 0;
}
