// The buffer table and the buffer builtins (see Buffer_Manager.h).
//
// Index of this file
//   [SECTION] Table
//   [SECTION] Argument helpers
//   [SECTION] Lifetime and state builtins
//   [SECTION] Positional builtins
//   [SECTION] Whole-buffer builtins
//   [SECTION] File builtins
//   [SECTION] Surface builtins
//   [SECTION] Pending loads' holds
//   [SECTION] Registration
#include "Files/Buffer/Buffer_Manager.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstdio>
#include <cstring>

// Holds the table of buffers that scripts address by handle and implements the buffer builtins on
// top of it. A handle is an index into g_Buffers, and a slot is null when free, kReserved while
// its buffer is being built, or a live buffer. The builtins decode their arguments, find the
// buffer through ArgBuffer or Buffer_Get, and leave most of the byte work to IBuffer methods.
// Slots are touched under the mutex from AllocMutex; some functions call Buffer_Get while already
// holding it, so that mutex has to be recursive.
IBuffer** g_Buffers = nullptr;
int32_t g_BufferCount = 0;

namespace
{
// A marker, not an object: code that reads g_Buffers directly must rule it out before using or
// deleting the pointer.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t(1));

// Creates the mutexes on demand, so the table functions also work before InitBufferFunctions has
// run.
Mutex* AllocMutex()
{
    if (!g_pBufferAllocMutex) Mutex_CreateGlobals();
    return g_pBufferAllocMutex;
}

// Under "Buffer_Alloc": the lowest free slot, marked reserved; -1 when the table
// cannot grow.
int32_t ReserveSlotLocked()
{
    for (int32_t i = 0; i < g_BufferCount; ++i)
        if (!g_Buffers[i])
        {
            g_Buffers[i] = kReserved;
            return i;
        }
    // The table grows 32, 64, 128 and so on. The scan found no free slot, so the first added one,
    // at the old count, is taken. The globals change only after the allocation succeeds, which
    // leaves the old table usable on failure.
    int32_t grown = g_BufferCount ? g_BufferCount * 2 : 32;
    IBuffer** table = (IBuffer**)MemMgr_ReAlloc(g_Buffers, sizeof(IBuffer*) * (size_t)grown);
    if (!table) return -1;
    int32_t index = g_BufferCount;
    g_Buffers = table;
    g_BufferCount = grown;
    g_Buffers[index] = kReserved;
    return index;
}

int32_t ReserveSlot()
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    return ReserveSlotLocked();
}

// Ends a reservation, either with the finished buffer or with null to free the slot again. The
// index must come from ReserveSlot.
void StoreSlot(int32_t index, IBuffer* buffer)
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    g_Buffers[index] = buffer;
}

// Only the fast kind has its own class; the other kinds share CBuffer and differ by the kind later
// given to Allocate or Wrap.
IBuffer* NewBuffer(int32_t kind)
{
    if (kind == eBuffer_Fast) return new CFastBuffer();
    return new CBuffer();
}
} // namespace

// [SECTION] Table --------------------------------------------------------------------

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignmentRequest)
{
    if (kind < eBuffer_Fixed || kind > eBuffer_VBuffer)
    {
        VM_Error("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                 "buffer_vbuffer");
        return -1;
    }
    // Reserving first lets the allocation run without the table lock. Until StoreSlot replaces the
    // marker, no other thread can take this index and Buffer_Get returns null for it.
    int32_t index = ReserveSlot();
    if (index < 0) return -1;
    // An out-of-memory in Allocate may leave as a script exception: the buffer
    // and its reserved slot must not stay behind.
    struct Pending
    {
        IBuffer* buffer;
        int32_t index;
        ~Pending()
        {
            // An index of -1 means the table has taken over the buffer, so there is nothing to
            // undo.
            if (index < 0) return;
            delete buffer;
            StoreSlot(index, nullptr);
        }
    } pending{NewBuffer(kind), index};
    if (pending.buffer) pending.buffer->Allocate(size, kind, alignmentRequest);
    // Even an empty buffer holds its alignment's bytes: no data means refused.
    if (!pending.buffer || !pending.buffer->m_pData)
    {
        VM_Error("buffer_create: out of memory for a buffer of %d bytes", size);
        return -1;
    }
    // The table gets the buffer before pending is disarmed; left armed, the destructor would
    // delete a buffer that is already live. The return uses the local index, which is unaffected.
    StoreSlot(index, pending.buffer);
    pending.index = -1;
    return index;
}

// A fast buffer copies the block into its own storage, so owns plays no part and the block stays
// with the caller. For the other kinds Wrap receives the block itself together with owns. Callers
// have to tell the two cases apart when cleaning up, as PublishBlock does.
int32_t Buffer_CreateFromMemory(void* block, int32_t length, bool owns, int32_t kind,
                                int32_t alignmentRequest)
{
    int32_t index = ReserveSlot();
    if (index < 0) return -1;
    IBuffer* b = NewBuffer(kind);
    if (b && kind == eBuffer_Fast) b->Allocate(length, kind, alignmentRequest);
    if (!b || (kind == eBuffer_Fast && !b->m_pData))
    {
        delete b;
        StoreSlot(index, nullptr);
        return -1; // the allocator reported; the caller still owns the block
    }
    // The qualified call runs the base class WriteBytes directly, whatever a derived class may
    // override.
    if (kind == eBuffer_Fast)
        b->IBuffer::WriteBytes(eBuffer_U8, block, length);
    else
        b->Wrap(block, length, kind, alignmentRequest, owns);
    // The whole block counts as written, so buffer_get_used_size reports its full size from the
    // start.
    b->m_UsedSize = b->m_Size;
    StoreSlot(index, b);
    return index;
}

// Takes ownership in every case: when no slot is available the buffer is deleted, and the caller
// must not touch it after -1. Reserving and storing happen under one lock, so no other thread sees
// the slot in its reserved state.
int32_t Buffer_Publish(IBuffer* buffer)
{
    if (!buffer) return -1;
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    int32_t index = ReserveSlotLocked();
    if (index < 0)
    {
        delete buffer;
        return -1;
    }
    g_Buffers[index] = buffer;
    return index;
}

IBuffer* Buffer_Get(int32_t index)
{
    // The lock keeps a reader off a table that another thread is growing.
    Mutex* m = AllocMutex();
    // The lock covers the lookup alone. Code that must keep the buffer in place afterwards holds
    // the mutex itself, as F_BufferResize does, or takes a hold through Buffer_AddUser.
    MutexGuard guard(*m);
    if (index < 0 || index >= g_BufferCount) return nullptr;
    IBuffer* b = g_Buffers[index];
    return b == kReserved ? nullptr : b;
}

// Ignores free, reserved and out-of-range slots without a message. It does not look at
// m_UserCount; F_BufferDelete makes that test before calling here.
void Buffer_Free(int32_t index)
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    if (index < 0 || index >= g_BufferCount) return;
    IBuffer* b = g_Buffers[index];
    if (b && b != kReserved)
    {
        delete b;
        g_Buffers[index] = nullptr;
    }
}

int32_t Buffer_Write(int32_t index, int32_t type, const RValue* value)
{
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        VM_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->Write(type, value);
}

int32_t Buffer_WriteBytes(int32_t index, const void* source, int32_t count)
{
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        VM_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->WriteBytes(eBuffer_U8, source, count);
}

// Reserved slots are not counted. Both out pointers may be null, and highestIndex receives -1 when
// no buffer is live.
int32_t Buffer_CountLive(int32_t* highestIndex, int32_t* capacity)
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    int32_t live = 0, highest = -1;
    for (int32_t i = 0; i < g_BufferCount; ++i)
        if (g_Buffers[i] && g_Buffers[i] != kReserved)
        {
            ++live;
            highest = i;
        }
    if (highestIndex) *highestIndex = highest;
    if (capacity) *capacity = g_BufferCount;
    return live;
}

// Deletes live buffers whatever their user count and gives back the table too. The next
// reservation starts again at slot 0 with 32 entries, so handles from before must not be used any
// more.
void Buffer_FreeAll()
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    for (int32_t i = 0; i < g_BufferCount; ++i)
    {
        if (g_Buffers[i] && g_Buffers[i] != kReserved) delete g_Buffers[i];
        g_Buffers[i] = nullptr;
    }
    MemMgr_Free(g_Buffers);
    g_Buffers = nullptr;
    g_BufferCount = 0;
}

// [SECTION] Argument helpers ---------------------------------------------------------------

namespace
{
const RValue kUndefinedArg = RValue_Undefined();

// The argument when it was given, an undefined value otherwise.
const RValue* ArgPtr(const RValue* args, int32_t argc, int32_t index)
{
    return (args && index >= 0 && index < argc) ? &args[index] : &kUndefinedArg;
}

void SetHandle(RValue& result, int32_t index)
{
    RValue_SetRef(result, BUFFER_REF_TYPE, index);
}

// A counted old value is released before it is overwritten, or its reference would be lost.
// Several builtins call this first and later assign only result.val, relying on the number kind
// set here.
void SetReal(RValue& result, double d)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Real(d);
}

// The buffer of argument i (the ref getter reports a bad reference), or null after
// "Illegal Buffer Index %d".
IBuffer* ArgBuffer(const RValue* args, int32_t i, int32_t* indexOut = nullptr)
{
    int32_t index = Arg_GetRefInRange(args, i, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    if (indexOut) *indexOut = index;
    IBuffer* b = Buffer_Get(index);
    // VM_Error can return, so callers still have to test for null.
    if (!b) VM_Error("Illegal Buffer Index %d", index);
    return b;
}

// The kinds buffer_exists and the state getters accept as a handle.
bool IsHandleKind(const RValue* v)
{
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_String:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool:
    case RVK_Ref: return true;
    default: return false;
    }
}

// A handle read without any message; null when it names no live buffer.
IBuffer* QuietBuffer(const RValue* v)
{
    if (!IsHandleKind(v)) return nullptr;
    int32_t index;
    // A reference to another resource type becomes -1, which Buffer_Get turns into null, so its
    // index is never mistaken for a buffer's.
    if (RValue_Kind(*v) == RVK_Ref)
        index = Ref_Code(*v) == BUFFER_REF_TYPE ? Ref_Index(*v) : -1;
    else if (RValue_Kind(*v) == RVK_String)
    {
        if (!String_ParseInt32(RValue_StringText(*v), &index)) return nullptr;
    }
    else
        index = RValue_ToInt32(v);
    return Buffer_Get(index);
}
} // namespace

// [SECTION] Lifetime and state builtins --------------------------------------------------------

namespace
{
void F_BufferCreate(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // Set before any check, so each refusal below leaves -1 as the handle.
    SetReal(result, -1);
    // Read wide so that a size past 32 bits is refused as given, not wrapped.
    const int64_t size = VXGI64(args, 0);
    int32_t kind = VXGI32(args, 1);
    int32_t alignment = VXGI32(args, 2);
    if (size < 0 || size > INT32_MAX)
    {
        VM_Error("buffer_create: Illegal size %lld", (long long)size);
        return;
    }
    if (alignment < 1 || alignment > 1024)
    {
        VM_Error("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetHandle(result, Buffer_Create((int32_t)size, kind, alignment));
}

void F_BufferDelete(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    int32_t index;
    if (!ArgBuffer(args, 0, &index)) return;
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    // Looked up again under the lock, since another thread may have freed the buffer after
    // ArgBuffer found it. Testing the count and freeing under the same lock also keeps
    // Buffer_AddUser from taking a hold in between.
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (b->m_UserCount >= 1)
    {
        VM_Error("Cannot delete buffer, it's in use by %d others", b->m_UserCount);
        return;
    }
    Buffer_Free(index);
}

void F_BufferExists(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Releases any old value first; the kind is then switched to a bool, whose truth is kept as
    // 1.0 or 0.0 in val.
    SetReal(result, 0);
    result.kind = RVK_Bool;
    result.val = QuietBuffer(ArgPtr(args, argc, 0)) ? 1.0 : 0.0;
}

// The state getters: a value that cannot be a handle gives -1 quietly.
template <int32_t (*Field)(const IBuffer*)>
void F_BufferState(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    // Undefined and other kinds that cannot be handles stop here with -1. A number that names no
    // buffer goes on to ArgBuffer and is reported.
    if (!IsHandleKind(ArgPtr(args, argc, 0))) return;
    IBuffer* b = ArgBuffer(args, 0);
    if (b) result.val = Field(b);
}
// The getters are template arguments, so each property becomes a separate function with the
// signature Function_Add expects.
int32_t FieldKind(const IBuffer* b)
{
    return b->m_Kind;
}
int32_t FieldAlignment(const IBuffer* b)
{
    return b->m_Alignment;
}

// Unlike F_BufferState there is no kind test, so an unsuitable argument goes straight to ArgBuffer
// and its error.
template <double (*Field)(const IBuffer*)>
void F_BufferNumber(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, -1);
    IBuffer* b = ArgBuffer(args, 0);
    if (b) result.val = Field(b);
}
double FieldSize(const IBuffer* b)
{
    return b->m_Size;
}
double FieldTell(const IBuffer* b)
{
    return b->m_Position;
}
double FieldUsed(const IBuffer* b)
{
    return b->m_UsedSize;
}

void F_BufferSetUsedSize(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t n = VXGI32(args, 1);
    if (n < 0)
    {
        VM_Error("Illegal size passed to buffer_set_used_size %d", n);
        return;
    }
    // Raises only: bytes already written stay counted.
    uint32_t u = (uint32_t)n > b->m_UsedSize ? (uint32_t)n : b->m_UsedSize;
    // Capped at the buffer's size. With 100 bytes used of 256, a request for 50 leaves 100, 180
    // gives 180, and 300 gives 256.
    b->m_UsedSize = u < b->m_Size ? u : b->m_Size;
}

void F_BufferResize(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const int32_t size = VXGI32(args, 1);
    // A buffer sound or a queued block reads the block in place: it must not move.
    // The count is read and the block resized under the lock the holds take.
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    if (b->m_UserCount >= 1)
    {
        VM_Error("Cannot resize buffer, it's in use by %d others", b->m_UserCount);
        return;
    }
    b->Resize(size);
}

void F_BufferSizeof(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, Buffer_TypeSize(VXGI32(args, 0)));
}

// Hands the script the raw data pointer. It is good only until the buffer is resized or deleted,
// because a resize may move the block. A bad handle leaves result as it was.
void F_BufferGetAddress(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result.ptr = b->m_pData;
    result.flags = 0;
    result.kind = RVK_Ptr;
}

// [SECTION] Positional builtins ----------------------------------------------------------------

void F_BufferWrite(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t type = VXGI32(args, 1);
    const RValue* v = ArgPtr(args, argc, 2);
    // ArgPtr turns a missing third argument into undefined, so leaving it out and passing
    // undefined are reported alike.
    if (RValue_Kind(*v) == RVK_Undefined)
        VM_Error("%s: argument 3 incorrect type (%s) expecting a Number (VXGR)", "buffer_write",
                 RValue_GetKindName(v));
    result.val = b->Write(type, v);
}

void F_BufferRead(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, 0);
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    // Read fills a local value, so result keeps its plain 0 if an error leaves this function
    // early.
    RValue out = RValue_Real(0);
    int32_t r = b->Read(VXGI32(args, 1), &out);
    // A nonzero code alone does not mean out of range; out must also hold the BUFFER_READ_OUTSIDE
    // number. Other outcomes are passed on as Read left them.
    if (r != 0 && RValue_Kind(out) == RVK_Number && out.val == BUFFER_READ_OUTSIDE)
    {
        VM_Error("Attempting to read from outside the buffer, returning 0");
        out.val = 0;
    }
    // result holds a plain number here, so nothing needs releasing, and any reference held by out
    // moves over to it.
    result = out;
}

void F_BufferPeek(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    // The old value is released and replaced first, because Peek writes directly into result and a
    // bad handle must yield undefined.
    result = RValue_Undefined();
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    b->Peek(VXGI32(args, 1), VXGI32(args, 2), &result);
}

void F_BufferPoke(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    // Separate statements fix the order in which the arguments are converted, and so which bad one
    // is reported first; within one call C++ leaves that order open.
    int32_t offset = VXGI32(args, 1);
    int32_t type = VXGI32(args, 2);
    b->Poke(offset, type, ArgPtr(args, argc, 3));
}

void F_BufferSeek(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, -1);
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t base = VXGI32(args, 1);
    result.val = b->Seek(base, VXGI32(args, 2));
}

void F_BufferFill(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t offset = VXGI32(args, 1);
    int32_t type = VXGI32(args, 2);
    const RValue* v = ArgPtr(args, argc, 3);
    int32_t size = VXGI32(args, 4);
    // The script passes offset, type, value, size, whereas Fill wants the size second.
    b->Fill(offset, size, type, v, -1, true);
}

// [SECTION] Whole-buffer builtins ----------------------------------------------------------------

void F_BufferCopy(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, 0);
    // Looked up without ArgBuffer so that the message can say whether the source or the
    // destination is bad.
    int32_t si = Arg_GetRefInRange(args, 0, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    IBuffer* src = Buffer_Get(si);
    if (!src)
    {
        VM_Error("Illegal Source Buffer Index %d", si);
        return;
    }
    int32_t offset = VXGI32(args, 1);
    int32_t size = VXGI32(args, 2);
    int32_t di = Arg_GetRefInRange(args, 3, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    IBuffer* dst = Buffer_Get(di);
    if (!dst)
    {
        VM_Error("Illegal Destination Buffer Index %d", di);
        return;
    }
    if (src == dst)
    {
        VM_Error("Source and Destination buffers can't be the same");
        return;
    }
    src->CopyTo(offset, size, dst, VXGI32(args, 4), true);
}

void F_BufferCopyStride(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, 0);
    int32_t si = VXGI32(args, 0);
    IBuffer* src = Buffer_Get(si);
    if (!src)
    {
        VM_Error("Illegal Source Buffer Index %d", si);
        return;
    }
    // Offsets are kept in 64 bits, so adding strides to them cannot overflow the way 32-bit sums
    // could.
    int64_t sOff = VXGI32(args, 1);
    // A negative offset counts back from the end: with 100 bytes, -10 becomes 90 and -230 becomes
    // 70. The size test avoids a division by zero.
    if (sOff < 0 && src->m_Size) sOff = ((sOff % src->m_Size) + src->m_Size) % src->m_Size;
    int32_t size = VXGI32(args, 2);
    int32_t sStride = VXGI32(args, 3);
    int32_t count = VXGI32(args, 4);
    if (size < 0)
    {
        VM_Error("Size cannot be a negative number");
        return;
    }
    if (count < 0)
    {
        VM_Error("Count cannot be a negative number");
        return;
    }
    int32_t di = VXGI32(args, 5);
    IBuffer* dst = Buffer_Get(di);
    if (!dst)
    {
        VM_Error("Illegal Destination Buffer Index %d", di);
        return;
    }
    if (src == dst)
    {
        VM_Error("Source and Destination buffers can't be the same");
        return;
    }
    if (size == 0 || count == 0) return;
    int64_t dOff = VXGI32(args, 6);
    int32_t dStride = VXGI32(args, 7);
    // Has to come before the growth below, so that a negative offset is measured from the
    // destination's present end.
    if (dOff < 0 && dst->m_Size) dOff = ((dOff % dst->m_Size) + dst->m_Size) % dst->m_Size;
    if (dst->m_Kind == eBuffer_Grow)
    {
        // Grows once to the furthest byte needed: offset 10, size 4, stride 16 and count 3 give
        // extra 32 and need 46. A negative stride moves backwards and adds nothing.
        int64_t extra = (int64_t)dStride * (count - 1);
        int64_t need = dOff + size + (extra > 0 ? extra : 0);
        // A need above BUFFER_MAX_SIZE leaves the size alone, and the loop below then stops at the
        // destination's end.
        if (need > (int64_t)dst->m_Size && need <= (int64_t)BUFFER_MAX_SIZE) dst->Resize((int32_t)need);
    }
    bool srcWrap = src->m_Kind == eBuffer_Wrap, dstWrap = dst->m_Kind == eBuffer_Wrap;
    for (int32_t k = 0; k < count; ++k)
    {
        for (int32_t j = 0; j < size; ++j)
        {
            int64_t s = sOff + j, d = dOff + j;
            if (s < 0 || s >= (int64_t)src->m_Size)
            {
                // Running off a source that does not wrap ends the whole copy, not just this run;
                // the bytes copied so far stay.
                if (!srcWrap || src->m_Size == 0) return;
                // The second addition handles offsets driven below zero by a negative stride: -3
                // in a 10-byte buffer becomes 7.
                s = ((s % src->m_Size) + src->m_Size) % src->m_Size;
            }
            if (d < 0 || d >= (int64_t)dst->m_Size)
            {
                if (!dstWrap || dst->m_Size == 0) return;
                d = ((d % dst->m_Size) + dst->m_Size) % dst->m_Size;
            }
            dst->m_pData[d] = src->m_pData[s];
            // Raised byte by byte, so the used size is right even when the copy stops early.
            if ((uint64_t)d + 1 > dst->m_UsedSize) dst->m_UsedSize = (uint32_t)d + 1;
        }
        sOff += sStride;
        dOff += dStride;
    }
}

// The digest, checksum and Base64 encode builtins share this shape: the IBuffer method writes
// result itself, and a bad handle leaves result as it came in.
void F_BufferMD5(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t offset = VXGI32(args, 1);
    b->MD5(&result, offset, VXGI32(args, 2));
}

void F_BufferSHA1(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t offset = VXGI32(args, 1);
    b->SHA1(&result, offset, VXGI32(args, 2));
}

void F_BufferCRC32(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t offset = VXGI32(args, 1);
    b->CRC32(&result, offset, VXGI32(args, 2));
}

void F_BufferBase64Encode(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    int32_t offset = VXGI32(args, 1);
    b->Base64Encode(&result, offset, VXGI32(args, 2));
}

void F_BufferBase64Decode(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetHandle(result, -1);
    const char* text = VXGS(args, 0);
    IBuffer* b = new CBuffer();
    if (!b) return;
    // The buffer is still outside the table, so a failed decode only has to delete it and the
    // script sees the -1 set above.
    if (!b->Base64Decode(text, 0, -1))
    {
        delete b;
        return;
    }
    SetHandle(result, Buffer_Publish(b));
}

void F_BufferBase64DecodeExt(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const char* text = VXGS(args, 1);
    b->Base64Decode(text, VXGI32(args, 2), -1);
}

// A compressed or decompressed block becomes a buffer of the source's kind.
void PublishBlock(RValue& result, IBuffer* source, uint8_t* block, int32_t length)
{
    // No block means the operation failed; result keeps the -1 handle that the calling builtin
    // set.
    if (!block) return;
    int32_t index = Buffer_CreateFromMemory(block, length, true, source->m_Kind, source->m_Alignment);
    // A fast buffer made its own copy, and a failed creation took nothing, so in both cases the
    // block is still ours. Otherwise the new buffer owns it, and freeing it here would pull the
    // memory from under a live buffer.
    if (source->m_Kind == eBuffer_Fast || index < 0) MemMgr_Free(block);
    SetHandle(result, index);
}

void F_BufferCompress(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetHandle(result, -1);
    int32_t index = Arg_GetRefInRange(args, 0, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        VM_Error("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t offset = VXGI32(args, 1);
    int32_t size = VXGI32(args, 2);
    int32_t length = 0;
    // The block must come from the memory manager, because PublishBlock may release it with
    // MemMgr_Free.
    uint8_t* block = b->Compress(offset, size, &length);
    PublishBlock(result, b, block, length);
}

void F_BufferDecompress(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetHandle(result, -1);
    int32_t index = Arg_GetRefInRange(args, 0, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        VM_Error("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    uint8_t* block = b->Decompress(&length);
    PublishBlock(result, b, block, length);
}

// [SECTION] File builtins -------------------------------------------------------------------------

void F_BufferSave(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, 0);
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    b->Save(VXGS(args, 1), 0, -1);
}

void F_BufferSaveExt(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const char* name = VXGS(args, 1);
    int32_t offset = VXGI32(args, 2);
    b->Save(name, offset, VXGI32(args, 3));
}

void F_BufferLoad(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* name = VXGS(args, 0);
    IBuffer* b = new CBuffer();
    if (!b) return;
    // Loading happens before publishing, so no handle ever refers to a buffer that is only partly
    // filled. A failed load is written to the console instead of raised, and the script receives
    // -1.
    if (!b->Load(name, 0, -1, 0))
    {
        delete b;
        g_ConsoleOutput.Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetHandle(result, Buffer_Publish(b));
}

void F_BufferLoadExt(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const char* name = VXGS(args, 1);
    // The same Load call as in F_BufferLoadPartial, with the source offset fixed at 0 and the
    // length at -1.
    b->Load(name, 0, -1, VXGI32(args, 2));
}

void F_BufferLoadPartial(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const char* name = VXGS(args, 1);
    int32_t sourceOffset = VXGI32(args, 2);
    int32_t sourceLength = VXGI32(args, 3);
    b->Load(name, sourceOffset, sourceLength, VXGI32(args, 4));
}

// [SECTION] Surface builtins ---------------------------------------------------------------------

// The surface argument's id when the surface exists; -1 (reported) otherwise.
int32_t SurfaceArg(const RValue* args, int32_t i)
{
    int32_t s = Arg_GetRefIndex(args, i, 0x8000004u, false);
    // exists is a hook that may be unset; without it each surface is reported as missing. Callers
    // treat a negative result as failure.
    if (g_BufferSurfaces.exists && g_BufferSurfaces.exists(s)) return s;
    VM_Error("surface does not exist %d", s);
    return -1;
}

void F_BufferGetSurface(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const int32_t s = SurfaceArg(args, 1);
    if (s < 0) return;
    // GetSurface takes no offset, so the script's offset is applied by moving the buffer position,
    // which buffer_tell can show afterwards. The surface is checked first, so a bad one leaves the
    // position alone.
    b->Seek(eBuffer_SeekStart, VXGI32(args, 2));
    b->GetSurface(s);
}

void F_BufferSetSurface(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const int32_t s = SurfaceArg(args, 1);
    if (s < 0) return;
    // SetSurface takes the offset directly, so no seek is made here.
    b->SetSurface(s, VXGI32(args, 2));
}

// The depth forms: a bool, false unless the buffer's depth transfer reports one.
void SurfaceDepth(RValue& result, RValue* args, bool get)
{
    // A bad buffer or surface returns early, so a proper false has to be in place before the
    // checks.
    SetReal(result, 0);
    result.kind = RVK_Bool;
    IBuffer* b = ArgBuffer(args, 0);
    if (!b) return;
    const int32_t s = SurfaceArg(args, 1);
    if (s < 0) return;
    int32_t done;
    if (get)
    {
        b->Seek(eBuffer_SeekStart, VXGI32(args, 2));
        done = b->GetSurfaceDepth(s);
    }
    else
        done = b->SetSurfaceDepth(s, VXGI32(args, 2));
    // SetReal makes the kind a number again, which is why the bool kind is set a second time.
    SetReal(result, done ? 1 : 0);
    result.kind = RVK_Bool;
}

void F_BufferGetSurfaceDepth(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SurfaceDepth(result, args, true);
}

void F_BufferSetSurfaceDepth(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SurfaceDepth(result, args, false);
}
} // namespace

// [SECTION] Pending loads' holds --------------------------------------------------------------------

namespace
{
// Under "Buffer_Alloc": the hold of a live buffer lowered.
void LowerUserLocked(IBuffer* b)
{
    if (b->m_UserCount <= 0) g_ConsoleOutput.Output("Decrementing buffer ref count to less than zero\n");
    // F_BufferDelete and F_BufferResize refuse while this count is 1 or more, so each successful
    // Buffer_AddUser needs exactly one matching release.
    --b->m_UserCount;
}
} // namespace

// Gives back a hold and writes a console message when the index is out of range or the slot has no
// live buffer. Buffer_DropUser does the same job but tells its caller through the return value.
void Buffer_ReleaseUser(int32_t index)
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    if (index < 0 || index >= g_BufferCount)
    {
        g_ConsoleOutput.Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    IBuffer* b = g_Buffers[index];
    if (!b || b == kReserved)
    {
        g_ConsoleOutput.Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                               index);
        return;
    }
    LowerUserLocked(b);
}

bool Buffer_DropUser(int32_t index)
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    // Buffer_Get takes the lock again; holding it here as well keeps the buffer alive between the
    // lookup and the change of its count.
    IBuffer* b = Buffer_Get(index);
    if (b) LowerUserLocked(b);
    return b != nullptr;
}

// On true the caller has a hold and must return it through Buffer_ReleaseUser or Buffer_DropUser.
// On false no hold was taken, so there is nothing to return.
bool Buffer_AddUser(int32_t index)
{
    Mutex* m = AllocMutex();
    MutexGuard guard(*m);
    IBuffer* b = Buffer_Get(index);
    if (!b) return false;
    ++b->m_UserCount;
    return true;
}

// [SECTION] Registration -----------------------------------------------------------------------------

void InitBufferFunctions()
{
    // Comes first because Buffer_FreeAll locks the table.
    Mutex_CreateGlobals();
    // A relaunch starts with an empty table.
    Buffer_FreeAll();
    // The number is the count of arguments a builtin reads: F_BufferCopyStride uses args[0] to
    // args[7] and is registered with 8. Registration order fixes the indices scripts see, so
    // inserting an entry in the middle would shift those after it.
    Function_Add("buffer_create", F_BufferCreate, 3, false);
    Function_Add("buffer_delete", F_BufferDelete, 1, false);
    Function_Add("buffer_exists", F_BufferExists, 1, false);
    Function_Add("buffer_get_type", F_BufferState<FieldKind>, 1, false);
    Function_Add("buffer_get_alignment", F_BufferState<FieldAlignment>, 1, false);
    Function_Add("buffer_get_size", F_BufferNumber<FieldSize>, 1, false);
    Function_Add("buffer_tell", F_BufferNumber<FieldTell>, 1, false);
    Function_Add("buffer_get_used_size", F_BufferNumber<FieldUsed>, 1, false);
    Function_Add("buffer_set_used_size", F_BufferSetUsedSize, 2, false);
    Function_Add("buffer_resize", F_BufferResize, 2, false);
    Function_Add("buffer_sizeof", F_BufferSizeof, 1, false);
    Function_Add("buffer_get_address", F_BufferGetAddress, 1, false);
    Function_Add("buffer_write", F_BufferWrite, 3, false);
    Function_Add("buffer_read", F_BufferRead, 2, false);
    Function_Add("buffer_peek", F_BufferPeek, 3, false);
    Function_Add("buffer_poke", F_BufferPoke, 4, false);
    Function_Add("buffer_seek", F_BufferSeek, 3, false);
    Function_Add("buffer_fill", F_BufferFill, 5, false);
    Function_Add("buffer_copy", F_BufferCopy, 5, false);
    Function_Add("buffer_copy_stride", F_BufferCopyStride, 8, false);
    Function_Add("buffer_md5", F_BufferMD5, 3, false);
    Function_Add("buffer_sha1", F_BufferSHA1, 3, false);
    Function_Add("buffer_crc32", F_BufferCRC32, 3, false);
    Function_Add("buffer_base64_encode", F_BufferBase64Encode, 3, false);
    Function_Add("buffer_base64_decode", F_BufferBase64Decode, 1, false);
    Function_Add("buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3, false);
    Function_Add("buffer_compress", F_BufferCompress, 3, false);
    Function_Add("buffer_decompress", F_BufferDecompress, 1, false);
    Function_Add("buffer_save", F_BufferSave, 2, false);
    Function_Add("buffer_save_ext", F_BufferSaveExt, 4, false);
    Function_Add("buffer_load", F_BufferLoad, 1, false);
    Function_Add("buffer_load_ext", F_BufferLoadExt, 3, false);
    Function_Add("buffer_load_partial", F_BufferLoadPartial, 5, false);
}

// After the asynchronous save and load builtins, which the file layer registers in
// between: builtin indices are visible to scripts, so the family keeps its order.
void InitBufferSurfaceFunctions()
{
    // The surface hooks need not be set at this point, since SurfaceArg looks at g_BufferSurfaces
    // on each call.
    Function_Add("buffer_get_surface", F_BufferGetSurface, 3, false);
    Function_Add("buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3, false);
    Function_Add("buffer_set_surface", F_BufferSetSurface, 3, false);
    Function_Add("buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3, false);
}
