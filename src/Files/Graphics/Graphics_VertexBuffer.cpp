// Script vertex buffers (see the header).
#include "Files/Graphics/Graphics_VertexBuffer.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/VertexFormat.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

// Keeps vertex buffers in a global table indexed by script handle and implements the builtins that
// create, fill, draw, freeze and copy them. A script begins a buffer with a format, writes
// elements until each vertex is complete, ends it and then submits it. Unfrozen vertices are
// copied from CPU memory into the render batch, while a frozen buffer is drawn from its GPU copy
// and can no longer be written. Checked writers place each element at its format offset; unchecked
// ones append bytes in call order, and Vertex_SelectWriters swaps the two sets by name.
CVertexBuffer** g_VertexBuffers = nullptr;
// Counts the slots of the table, empty ones included, not the live buffers; VB_CountLive gives the
// latter.
int32_t g_VertexBufferCount = 0;

namespace
{
constexpr uint32_t kFormatRefType = 0x8000003u;

// =============================================================================
// [SECTION] table
// =============================================================================

void DeleteGPU(CVertexBuffer* vb)
{
    // Does nothing for a buffer without a GPU copy, so it can be called on any record, frozen or
    // not.
    if (!vb->gpuBuffer) return;
    vb->gpuBuffer->DeleteGLBuffer();
    // The object was built with placement new in memory from MemMgr_Alloc, so it is destroyed by
    // hand and its memory handed back separately; a plain delete would go to the wrong allocator.
    vb->gpuBuffer->~VertexBuffer();
    MemMgr_Free(vb->gpuBuffer);
    vb->gpuBuffer = nullptr;
}

// The index is not range-checked here: callers pass one that VB_Get accepted, VB_Create returned
// or a loop over the table produced.
void DeleteRecord(int32_t index)
{
    CVertexBuffer* vb = g_VertexBuffers[index];
    if (!vb) return;
    MemMgr_Free(vb->data);
    DeleteGPU(vb);
    MemMgr_Free(vb);
    // An empty slot is what VB_Create looks for, so the index may later name a different buffer.
    g_VertexBuffers[index] = nullptr;
}

// The data holds at least need bytes (new bytes zero); false when it cannot.
bool Reserve(CVertexBuffer* vb, uint64_t need)
{
    // A need of 0 succeeds even without data, so a caller that goes on to use the pointer must
    // have asked for at least one byte.
    if (need <= vb->capacity && (vb->data || need == 0)) return true;
    // Sizes and offsets are cast to int32_t when they are passed on elsewhere, so the data may not
    // grow beyond the largest int32_t.
    if (need > 0x7FFFFFFFu) return false;
    auto* grown = (uint8_t*)MemMgr_ReAlloc(vb->data, (size_t)need);
    // The record is changed only after this test, so a failed growth leaves its old pointer and
    // capacity in place.
    if (!grown) return false;
    // Only the bytes past the old capacity are cleared. A copy that starts beyond the old end
    // therefore leaves zeros, not stray memory, in the newly grown gap.
    if (need > vb->capacity) memset(grown + vb->capacity, 0, (size_t)(need - vb->capacity));
    vb->data = grown;
    vb->capacity = (uint32_t)need;
    return true;
}

// Builders grow by half the capacity plus one vertex.
bool GrowForVertex(CVertexBuffer* vb, uint32_t vertexSize)
{
    // The sum is taken in 64 bits so that an offset near the 32-bit limit cannot wrap and look as
    // if it fits.
    if ((uint64_t)vb->writeOffset + vertexSize <= vb->capacity && vb->data) return true;
    // With a capacity of 32768 and a 20-byte vertex this asks for 32768 + 16384 + 20 = 49172
    // bytes. The added vertex size lets even a capacity of 0 grow enough for one vertex.
    return Reserve(vb, (uint64_t)vb->capacity + vb->capacity / 2 + vertexSize);
}

// The builder state after data arrived from a copy.
void Finish(CVertexBuffer* vb, const VertexFormat* f)
{
    // A buildingFormat of -1 means no build is in progress. The format, writeOffset and
    // vertexCount are left to the caller, since they depend on how much was copied.
    vb->buildingFormat = -1;
    vb->writtenMask = 0;
    vb->elementInVertex = 0;
    vb->elementsPerVertex = (uint32_t)f->elementCount;
    vb->buildingFormatRecord = nullptr;
}

void SetHandle(RValue& r, int32_t index)
{
    RValue_SetRef(r, VERTEX_BUFFER_REF_TYPE, index);
}

void SetBufferHandle(RValue& r, int32_t index)
{
    RValue_SetRef(r, BUFFER_REF_TYPE, index);
}

bool ValidVB(int32_t index)
{
    return VB_Get(index) != nullptr;
}
bool ValidBuffer(int32_t index)
{
    return Buffer_Get(index) != nullptr;
}
bool ValidFormat(int32_t id)
{
    return VertexFormat_Find(id) != nullptr;
}

int32_t VBArg(const RValue* args, int32_t argc, int32_t i)
{
    // A missing argument becomes -1, which VB_Get turns into null, so callers need only one null
    // test for both a short argument list and a bad handle.
    return i < argc ? Arg_GetRefValidated(args, i, VERTEX_BUFFER_REF_TYPE, ValidVB, true, true) : -1;
}
int32_t BufferArg(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? Arg_GetRefValidated(args, i, BUFFER_REF_TYPE, ValidBuffer, true, true) : -1;
}
int32_t FormatArg(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? Arg_GetRefValidated(args, i, kFormatRefType, ValidFormat, true, true) : -1;
}
int32_t IntArg(const RValue* args, int32_t argc, int32_t i, int32_t fallback)
{
    return i < argc ? VXGI32(args, i) : fallback;
}
} // namespace

int32_t VB_Create(uint32_t size)
{
    // Takes the lowest empty slot and enlarges the table only when there is none. Returns -1 when
    // memory runs out.
    int32_t index = -1;
    for (int32_t i = 0; i < g_VertexBufferCount && g_VertexBuffers; ++i)
        if (!g_VertexBuffers[i])
        {
            index = i;
            break;
        }
    if (index < 0)
    {
        // A count without a table would make the growth below start its null fill too late,
        // leaving the first slots unset, so the count goes back to 0 first.
        if (!g_VertexBuffers && g_VertexBufferCount != 0)
        {
            VM_Error("g_VertexBufferCount set without g_VertexBuffers\n");
            g_VertexBufferCount = 0;
        }
        // The table goes 0, 32, 64, 128 and so on, and live records keep their index because it is
        // only ever extended at the end.
        const int32_t grown = g_VertexBufferCount == 0 ? 32 : g_VertexBufferCount * 2;
        auto* table =
            (CVertexBuffer**)MemMgr_ReAlloc(g_VertexBuffers, sizeof(CVertexBuffer*) * (size_t)grown);
        // The globals are assigned further down, so after a failure the old table stays in use.
        if (!table) return -1;
        for (int32_t i = g_VertexBufferCount; i < grown; ++i)
            table[i] = nullptr;
        // The old count is the first of the new slots, so it must be read before the count is
        // updated.
        index = g_VertexBufferCount;
        g_VertexBuffers = table;
        g_VertexBufferCount = grown;
    }
    auto* vb = (CVertexBuffer*)MemMgr_Alloc(sizeof(CVertexBuffer));
    if (!vb) return -1;
    vb->data = size ? (uint8_t*)MemMgr_Alloc(size) : nullptr;
    if (size && !vb->data)
    {
        MemMgr_Free(vb);
        return -1;
    }
    vb->capacity = size;
    // Neither format is known yet: buildingFormat is set by vertex_begin, and format by vertex_end
    // or by a copy. Until format is set, the checked submits refuse the buffer.
    vb->buildingFormat = -1;
    vb->format = -1;
    // The record enters the table last, so the failure paths above leave the slot empty and need
    // only free what they allocated.
    g_VertexBuffers[index] = vb;
    return index;
}

CVertexBuffer* VB_Get(int32_t index)
{
    // Any integer may be passed: negative and too large indices give null, as does an empty slot,
    // so this is the one test for a valid buffer.
    if (index < 0 || index >= g_VertexBufferCount || !g_VertexBuffers) return nullptr;
    return g_VertexBuffers[index];
}

int32_t VB_CountLive(int32_t* highestIndex, int32_t* capacity)
{
    // With no live buffers the highest index is reported as -1. Both out pointers may be null when
    // the caller does not want them.
    int32_t live = 0, highest = -1;
    for (int32_t i = 0; i < g_VertexBufferCount && g_VertexBuffers; ++i)
        if (g_VertexBuffers[i])
        {
            ++live;
            highest = i;
        }
    if (highestIndex) *highestIndex = highest;
    if (capacity) *capacity = g_VertexBufferCount;
    return live;
}

void VB_ReleaseAllGPU()
{
    // Records stay in the table and keep their frozen flag. A frozen buffer has no CPU data left
    // to upload again, so VB_Submit draws nothing for it from here on.
    for (int32_t i = 0; i < g_VertexBufferCount && g_VertexBuffers; ++i)
        if (g_VertexBuffers[i]) DeleteGPU(g_VertexBuffers[i]);
}

void VB_FreeAll()
{
    for (int32_t i = 0; i < g_VertexBufferCount && g_VertexBuffers; ++i)
        DeleteRecord(i);
    // The records must go first, since the table holds the pointers needed to free them. Resetting
    // both globals lets VB_Create start over with a table of 32 slots.
    MemMgr_Free(g_VertexBuffers);
    g_VertexBuffers = nullptr;
    g_VertexBufferCount = 0;
}

// =============================================================================
// [SECTION] freezing and submitting
// =============================================================================

int32_t VB_Freeze(CVertexBuffer* vb)
{
    // Returns 0 on success and -1 otherwise. An already frozen buffer fails here, as does one that
    // has no data.
    if (!vb || vb->frozen || !vb->data) return -1;
    DeleteGPU(vb);
    auto* gpu = (VertexBuffer*)MemMgr_Alloc(sizeof(VertexBuffer));
    if (!gpu) return -1;
    // Constructs the object in memory that DeleteGPU can return to the same allocator.
    new (gpu) VertexBuffer();
    // Attached to the record before Setup so that the failure path can clean up through DeleteGPU.
    vb->gpuBuffer = gpu;
    if (!gpu->Setup(vb->format, (int32_t)vb->vertexCount, 0) || !gpu->HasGLBuffer())
    {
        // The CPU data is untouched at this point and frozen is still 0, so after a failure the
        // buffer can be submitted and written as before.
        DeleteGPU(vb);
        return -1;
    }
    // Must come before the free below, because it reads the CPU data. Only the bytes up to
    // writeOffset are uploaded, not the spare capacity.
    gpu->Upload(vb->data, (int32_t)vb->writeOffset);
    vb->frozen = 1;
    MemMgr_Free(vb->data);
    // From here on the GPU copy is the only one. The capacity is kept, so vertex_get_buffer_size
    // still answers with the old size.
    vb->data = nullptr;
    return 0;
}

namespace
{
// The device texture a submission draws with: -1 none; a page index whose page
// can be made ready; or a page entry the runner issued. Any other value names no
// texture and is never taken for an address. False: nothing is drawn.
bool SubmitTexture(int64_t value, CTexture** texture)
{
    *texture = nullptr;
    // Drawing without a texture is a valid request: the result is true with a null texture, which
    // differs from the false given for a bad value.
    if (value == -1) return true;
    int32_t page = -1;
    // Small values are read as page indices first, and only the rest are looked up as page
    // entries, whose tp gives the page. A value that matches neither leaves page at -1 and ends in
    // the error below.
    if (value >= 0 && value < GR_Texture_TableLength())
        page = (int32_t)value;
    else if (const TPageEntry* entry = GR_TPE_FromHandle(value))
        page = entry->tp;
    CTexturePage* p = nullptr;
    // The page is asked for only after it was made ready, and a page that cannot be loaded is
    // treated like one that does not exist.
    if (page >= 0 && GR_Texture_EnsureLoaded(page, false, false, false, true))
        p = GR_Texture_Get(page, false, false, false, true);
    if (!p)
    {
        VM_Error("vertex_submit: trying to use a texture that does not exist");
        return false;
    }
    *texture = p->texture;
    return true;
}
} // namespace

void VB_Submit(int32_t index, int32_t primitive, int64_t textureValue, int32_t offset, int32_t count)
{
    CVertexBuffer* vb = VB_Get(index);
    if (!vb)
    {
        VM_Error("Vertex Submit being passed an invalid buffer index");
        return;
    }
    // A negative offset would put the source pointer before the data.
    if (offset < 0) return;
    // A negative count, or one that runs past the end, means all vertices from offset on. With 100
    // vertices, offset 90 and count 20 give 10, while offset 120 gives -20 and is dropped by the
    // next test.
    int64_t n =
        count < 0 || (int64_t)offset + count > vb->vertexCount ? (int64_t)vb->vertexCount - offset : count;
    if (n < 1) return;
    CTexture* texture = nullptr;
    if (!SubmitTexture(textureValue, &texture)) return;
    if (vb->frozen)
    {
        // A GPU copy that lost its buffer object cannot be made again: the
        // vertices left the CPU when the buffer was frozen.
        if (!vb->gpuBuffer || !vb->gpuBuffer->HasGLBuffer()) return;
        const VertexFormat* f = VertexFormat_Find(vb->format);
        if (!f)
        {
            VM_Error("vertex_submit: vertex format invalid");
            return;
        }
        // This draw bypasses the batch, so what was batched earlier is flushed first to keep the
        // drawing order.
        GR_Batch_Flush();
        // The GPU draw wants a byte position, so the vertex offset is multiplied by the vertex
        // size: offset 10 in a 20-byte format starts at byte 200.
        GR_DrawVertexBuffer(primitive, (int32_t)n, offset * f->vertexSize, vb->format, texture,
                            vb->gpuBuffer);
        return;
    }
    const VertexFormat* f = VertexFormat_Find(vb->format);
    if (!f || f->vertexSize <= 0)
    {
        VM_Error("vertex_submit: vertex format invalid");
        return;
    }
    const int64_t size = f->vertexSize;
    // Never more vertices than the data holds (copies may leave a partial tail).
    n = std::min<int64_t>(n, (int64_t)vb->capacity / size - offset);
    // A second test is needed because the clamp to the capacity can bring n down to zero or below.
    if (n < 1 || !vb->data) return;
    const uint8_t* source = vb->data + (size_t)offset * (size_t)size;
    const int64_t maxBytes = GR_Batch_GetMaxBytes(), maxVertices = GR_Batch_GetMaxVertices();
    // The usual case: the whole draw fits into one batch allocation. If the allocation fails,
    // nothing is copied or drawn.
    if (n * size < maxBytes && n < maxVertices)
    {
        if (void* out = GR_Batch_Alloc(primitive, texture, vb->format, (int32_t)n))
            memcpy(out, source, (size_t)(n * size));
        return;
    }
    // Larger draws are cut into pieces, which works only where groups of vertices stand alone: 1,
    // 2 or 3 vertices for primitives 1, 2 and 4. The other primitives get 0 and are refused, as
    // they have no group size to cut at.
    const int64_t group = primitive == 1 ? 1 : primitive == 2 ? 2 : primitive == 4 ? 3 : 0;
    if (group == 0)
    {
        g_ConsoleOutput.Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    // Rounds the piece down to whole groups so that no primitive is split between two allocations.
    // With limits of 65536 bytes and 5000 vertices, a 16-byte vertex gives 4096, and a group of 3
    // makes that 4095; 10000 vertices then go out as 4095, 4095 and 1810.
    int64_t piece = std::min(maxBytes / size, maxVertices);
    piece -= piece % group;
    // When not even one group fits the limits, the loop below could never advance, so nothing is
    // drawn.
    if (piece < 1) return;
    for (int64_t done = 0; done < n;)
    {
        const int64_t k = std::min(piece, n - done);
        void* out = GR_Batch_Alloc(primitive, texture, vb->format, (int32_t)k);
        // Pieces already copied into the batch stay there; only the rest of the draw is dropped.
        if (!out) return;
        memcpy(out, source + (size_t)(done * size), (size_t)(k * size));
        done += k;
    }
}

// =============================================================================
// [SECTION] checked writers
// =============================================================================

namespace
{
void SetUndefined(RValue& r)
{
    // The result slot may still hold a counted value, which has to be released before it is
    // overwritten.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
}

// Carries what CheckedElement found over to EndElement: the record, its format and the element to
// fill. The pointers are borrowed for the length of one writer call.
struct Element
{
    CVertexBuffer* vb;
    const VertexFormat* f;
    const VertexElement* e;
};

// Finds where a checked writer's bytes go; false (reported) when nowhere. usage 0:
// any usage of the type; ordered: the usage writers, which warn when earlier
// elements of the vertex are still unwritten.
bool CheckedElement(const char* name, int32_t argc, int32_t wanted, RValue* args, int32_t usage, int32_t type,
                    bool ordered, Element* out)
{
    if (argc != wanted)
    {
        VM_Error("VERTEX BUILDER: Illegal argument count");
        return false;
    }
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb || vb->frozen)
    {
        VM_Error("VERTEX BUILDER: Illegal vertex buffer specified.");
        return false;
    }
    if (vb->buildingFormat == -1)
    {
        VM_Error("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return false;
    }
    const VertexFormat* f = VertexFormat_Find(vb->buildingFormat);
    // Space is made only at the start of a vertex, and for the whole of it, so its later elements
    // need no check of their own. A null format is passed over here and reported next.
    if (f && vb->writtenMask == 0 && !GrowForVertex(vb, (uint32_t)f->vertexSize)) return false;
    if (!f)
    {
        VM_Error("VERTEX BUILDER: vertex format invalid\n\n");
        return false;
    }
    const VertexElement* found = nullptr;
    bool matched = false;
    // Takes the first matching element not yet written in this vertex. If a format has two
    // elements of usage 4 and type 2, the first vertex_texcoord call fills the earlier one and the
    // second call the later one.
    for (int32_t i = 0; i < f->elementCount && !found; ++i)
    {
        const VertexElement& e = f->elements[i];
        if (e.type != type || (usage != 0 && e.usage != usage)) continue;
        matched = true;
        // Remembering a match that was already written lets the error below tell a repeated write
        // from a type the format does not have.
        if (!((uint32_t)e.bit & vb->writtenMask)) found = &e;
    }
    if (!found)
    {
        VM_Error(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                         : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return false;
    }
    // The element counts as written from here on, before its bytes are stored, so a caller that
    // gets true must go on to EndElement.
    vb->writtenMask |= (uint32_t)found->bit;
    // Checks each lower bit of the vertex. With element bits 1, 2 and 4, writing 4 first prints
    // two warnings, for 1 and 2. The write still goes ahead, because the bytes are placed by the
    // element's own offset.
    if (ordered)
        for (uint32_t bit = 1; bit && bit < (uint32_t)found->bit; bit <<= 1)
            if (!(bit & vb->writtenMask))
                g_ConsoleOutput.Output("warning - %s - vertex buffer is being filled out of order, should be "
                                       "filled in same order as format declaration\n",
                                       name);
    out->vb = vb;
    out->f = f;
    out->e = found;
    return true;
}

void EndElement(const Element& at, const void* bytes, size_t length)
{
    CVertexBuffer* vb = at.vb;
    // writeOffset stays at the start of the current vertex until it is complete. With writeOffset
    // 48 and an element offset of 12, the bytes go to 60 whatever order the elements are written
    // in.
    const uint64_t where = (uint64_t)vb->writeOffset + (uint64_t)at.e->offset;
    if (vb->data && where + length <= vb->capacity) memcpy(vb->data + where, bytes, length);
    // The vertex is complete once the mask holds all of the format's element bits. Only then do
    // the offset and count move on, so vertexCount never includes a half-written vertex.
    if (vb->writtenMask == (uint32_t)at.f->elementBits)
    {
        vb->writeOffset += (uint32_t)at.f->vertexSize;
        vb->writtenMask = 0;
        ++vb->vertexCount;
    }
}

uint32_t ColourWord(const RValue* args)
{
    const double alpha = VXGR(args, 2) * 255.0;
    // Casting a NaN or a huge double to an integer is undefined, so NaN becomes 0 and the rest is
    // clamped before the cast. The exact limits of 0 and 255 are applied on the next line.
    const int64_t a = alpha != alpha ? 0 : (int64_t)std::clamp(alpha, -1.0, 256.0);
    // Alpha goes to the top byte and replaces whatever the colour argument had there. Alpha 0.5
    // gives 127.5, cut to 127, so colour 0x0000FF becomes 0x7F0000FF.
    return (uint32_t)std::clamp<int64_t>(a, 0, 255) << 24 | (VXGU32(args, 1) & 0xFFFFFFu);
}
uint32_t ArgbWord(const RValue* args)
{
    const uint32_t v = VXGU32(args, 1);
    // Keeps the top byte and the second lowest, and swaps the other two: 0x80112233 becomes
    // 0x80332211.
    return (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
}
void UByte4(const RValue* args, uint8_t out[4])
{
    // Each argument keeps only its low 8 bits, so 300 is stored as 44.
    for (int i = 0; i < 4; ++i)
        out[i] = (uint8_t)VXGU32(args, 1 + i);
}

// The writers' table: how many floats (or the word or bytes) each stores.
enum class Payload
{
    Floats,
    Colour,
    Argb,
    Bytes
};
// One row drives both the checked and the unchecked form of a writer. argc includes the buffer
// handle, so a Floats row stores argc - 1 values; usage 0 accepts an element of any usage.
struct Writer
{
    const char* name;
    int32_t argc, usage, type;
    bool ordered;
    Payload payload;
};
// A row's position is the template argument of its writers and also its place in kSwitched, so a
// new row is given both forms and registered without further changes.
constexpr Writer kWriters[] = {
    {"vertex_position", 3, 1, 2, true, Payload::Floats},
    {"vertex_position_3d", 4, 1, 3, true, Payload::Floats},
    {"vertex_colour", 3, 2, 5, true, Payload::Colour},
    {"vertex_color", 3, 2, 5, true, Payload::Colour},
    {"vertex_argb", 2, 2, 5, true, Payload::Argb},
    {"vertex_texcoord", 3, 4, 2, true, Payload::Floats},
    {"vertex_normal", 4, 3, 3, true, Payload::Floats},
    {"vertex_float1", 2, 0, 1, false, Payload::Floats},
    {"vertex_float2", 3, 0, 2, false, Payload::Floats},
    {"vertex_float3", 4, 0, 3, false, Payload::Floats},
    {"vertex_float4", 5, 0, 4, false, Payload::Floats},
    {"vertex_ubyte4", 5, 0, 6, false, Payload::Bytes},
};
constexpr int kWriterCount = (int)(sizeof kWriters / sizeof kWriters[0]);

// The element's bytes from the arguments; their length.
size_t Encode(const Writer& w, const RValue* args, uint8_t out[16])
{
    switch (w.payload)
    {
    case Payload::Floats:
        // Argument 0 is the buffer, so the values start at 1. At most 4 floats are stored, for an
        // argc of 5, which exactly fills the 16 bytes of out; a row with more would overrun the
        // callers' arrays.
        for (int i = 0; i < w.argc - 1; ++i)
        {
            const float v = VXGF(args, 1 + i);
            memcpy(out + 4 * i, &v, 4);
        }
        return (size_t)(w.argc - 1) * 4;
    case Payload::Colour:
    {
        const uint32_t v = ColourWord(args);
        memcpy(out, &v, 4);
        return 4;
    }
    case Payload::Argb:
    {
        const uint32_t v = ArgbWord(args);
        memcpy(out, &v, 4);
        return 4;
    }
    case Payload::Bytes: UByte4(args, out); return 4;
    }
    return 0;
}

template <int W> void F_Checked(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Set before any check so that the script gets undefined on every path out of the writer.
    SetUndefined(r);
    const Writer& w = kWriters[W];
    Element at{};
    if (!CheckedElement(w.name, argc, w.argc, args, w.usage, w.type, w.ordered, &at)) return;
    uint8_t bytes[16];
    // Encode runs before the call is entered, since it is one of its arguments, so bytes is filled
    // by the time EndElement copies it.
    EndElement(at, bytes, Encode(w, args, bytes));
}

// =============================================================================
// [SECTION] unchecked writers
// =============================================================================

// Appends in call order; the format's element offsets are not consulted.
template <int W> void F_Unchecked(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetUndefined(r);
    const Writer& w = kWriters[W];
    // The least that keeps a bad call from writing outside the data: the buffer
    // must exist, be building and hold the arguments this writer reads.
    CVertexBuffer* vb = argc >= w.argc ? VB_Get(VBArg(args, argc, 0)) : nullptr;
    // Bad calls are dropped without a message, unlike in the checked form.
    if (!vb || vb->frozen || vb->buildingFormat == -1) return;
    const VertexFormat* f = VertexFormat_Find(vb->buildingFormat);
    if (!f) return;
    uint8_t bytes[16];
    const size_t length = Encode(w, args, bytes);
    // Makes room for the larger of a vertex and this element. In a format with 8-byte vertices,
    // vertex_float4 still writes 16 bytes, and reserving only 8 would let the copy run past the
    // data.
    const uint32_t room = (uint32_t)std::max<int32_t>(f->vertexSize, (int32_t)length);
    if (!GrowForVertex(vb, room)) return;
    memcpy(vb->data + vb->writeOffset, bytes, length);
    // Advances by the bytes of this element rather than by a vertex at a time, as the checked
    // writers do.
    vb->writeOffset += (uint32_t)length;
    // Vertices are counted by calls: in a format with three elements every third call adds one,
    // whatever types were written.
    if (++vb->elementInVertex >= vb->elementsPerVertex)
    {
        vb->elementInVertex = 0;
        ++vb->vertexCount;
    }
}

// =============================================================================
// [SECTION] buffer builtins
// =============================================================================

void F_VertexCreateBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    // The handle is -1 until creation succeeds, so the error path returns an invalid handle rather
    // than an old value.
    SetHandle(r, -1);
    if (argc != 0) return VM_Error("vertex_create_buffer: Illegal argument count");
    SetHandle(r, VB_Create(32768));
}

void F_VertexCreateBufferExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Sizes below 256, or no argument at all, give 256 bytes; a request for 1000 gives 1000.
    SetHandle(r, VB_Create(std::max<uint32_t>(argc > 0 ? VXGU32(args, 0) : 0, 256)));
}

void F_VertexDeleteBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The result is -1 whether or not the buffer was deleted.
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("vertex_delete_buffer: Illegal argument count");
    const int32_t index = VBArg(args, argc, 0);
    if (!VB_Get(index)) return VM_Error("vertex_delete_buffer: Invalid vertex buffer specified");
    DeleteRecord(index);
}

void F_VertexBufferExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(r, VB_Get(VBArg(args, argc, 0)) != nullptr);
}

void F_VertexGetNumber(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    if (argc != 1) return VM_Error("vertex_get_number: Illegal argument count");
    const CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb) return VM_Error("vertex_get_number: specified vertex buffer doesn't exists");
    RValue_SetReal(r, vb->vertexCount);
}

void F_VertexGetBufferSize(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    const CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb) return VM_Error("Vertex Buffer index is out of range");
    // This is the allocated size in bytes, which can be larger than what has been written.
    RValue_SetReal(r, vb->capacity);
}

void F_VertexBegin(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb || vb->frozen) return VM_Error("Illegal vertex buffer specified");
    VertexFormat* f = VertexFormat_Find(FormatArg(args, argc, 1));
    if (!f) return VM_Error("Illegal vertex format specified");
    // Starts over at the beginning of the existing memory, which is kept for reuse. The format
    // field does not change until vertex_end.
    vb->buildingFormat = f->id;
    vb->writeOffset = 0;
    vb->writtenMask = 0;
    vb->vertexCount = 0;
    vb->elementInVertex = 0;
    vb->elementsPerVertex = (uint32_t)f->elementCount;
    vb->buildingFormatRecord = f;
}

void F_VertexEnd(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb || vb->frozen) return VM_Error("Illegal vertex buffer specified.");
    // A non-zero mask means a vertex is partly written. The building state is left as it is, so
    // the script can write the missing elements and end again.
    if (vb->writtenMask != 0) return VM_Error("Must finish writing vertex before end.");
    // This hands the layout over to submit, freeze and the copies, which read format and not
    // buildingFormat.
    vb->format = vb->buildingFormat;
    vb->buildingFormat = -1;
    vb->buildingFormatRecord = nullptr;
}

// The checks vertex_submit and its extended form share; the buffer or null.
CVertexBuffer* SubmitChecks(const char* name, int32_t argc, int32_t wanted, RValue* args, int32_t* primitive)
{
    if (argc != wanted)
    {
        VM_Error("%s: Illegal argument count", name);
        return nullptr;
    }
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb)
    {
        VM_Error("%s: Illegal vertex buffer specified.", name);
        return nullptr;
    }
    if (vb->format == -1)
    {
        VM_Error("%s: Must finish with vertex_end() before submitting.", name);
        return nullptr;
    }
    *primitive = VXGI32(args, 1);
    // A frozen buffer accepts primitives 1 to 5, an unfrozen one 1 to 6.
    if (*primitive < 1 || *primitive >= (vb->frozen ? 6 : 7))
    {
        VM_Error("%s: Primitive type error.", name);
        return nullptr;
    }
    return vb;
}

void F_VertexSubmit(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    int32_t primitive = 0;
    if (!SubmitChecks("vertex_submit", argc, 3, args, &primitive)) return;
    // Offset 0 and count -1 ask VB_Submit for the whole buffer.
    VB_Submit(VBArg(args, argc, 0), primitive, Arg_GetPtrOrNumber(args, 2), 0, -1);
}

void F_VertexSubmitExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    int32_t primitive = 0;
    if (!SubmitChecks("vertex_submit_ext", argc, 5, args, &primitive)) return;
    const int32_t offset = VXGI32(args, 3);
    if (offset < 0) return VM_Error("vertex_submit_ext: offset cannot be a negative number!");
    // The count needs no check here: VB_Submit reads a negative one as all that remain, cuts one
    // that is too large and draws nothing for 0.
    VB_Submit(VBArg(args, argc, 0), primitive, Arg_GetPtrOrNumber(args, 2), offset, VXGI32(args, 4));
}

void F_VertexFreeze(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc != 1) return VM_Error("vertex_freeze: Illegal argument count");
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb || vb->frozen) return VM_Error("vertex_freeze: Illegal vertex buffer specified.");
    // VB_Freeze sets up the GPU copy from the format field, which belongs to the new vertices only
    // after vertex_end.
    if (vb->buildingFormat != -1) return VM_Error("vertex_freeze: must end the vertex builder first");
    RValue_SetReal(r, VB_Freeze(vb));
}

void F_VertexSubmitUnchecked(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // The arguments are read by position below, so a shorter list has to stop here. VB_Submit
    // itself tests the buffer and its format.
    if (argc < 3) return;
    VB_Submit(VBArg(args, argc, 0), VXGI32(args, 1), Arg_GetPtrOrNumber(args, 2), 0, -1);
}

void F_VertexSubmitExtUnchecked(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc < 5) return;
    const int32_t offset = VXGI32(args, 3);
    if (offset < 0) return VM_Error("vertex_submit_ext: offset cannot be a negative number!");
    VB_Submit(VBArg(args, argc, 0), VXGI32(args, 1), Arg_GetPtrOrNumber(args, 2), offset, VXGI32(args, 4));
}

void F_VertexFreezeUnchecked(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A missing or bad handle arrives as null, which VB_Freeze answers with -1.
    RValue_SetReal(r, VB_Freeze(VB_Get(VBArg(args, argc, 0))));
}

// =============================================================================
// [SECTION] copies into vertex buffers
// =============================================================================

void CreateFromBuffer(RValue& r, int32_t argc, RValue* args, bool ext)
{
    SetHandle(r, -1);
    const char* name = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
    if (argc != (ext ? 4 : 2)) return VM_Error("%s: Illegal argument count", name);
    IBuffer* buffer = Buffer_Get(BufferArg(args, argc, 0));
    if (!buffer) return VM_Error("%s: specified buffer doesn't exists", name);
    const VertexFormat* f = VertexFormat_Find(FormatArg(args, argc, 1));
    if (!f) return VM_Error("%s: specified vertex format doesn't exist", name);
    const int64_t size = f->vertexSize;
    const int32_t sourceOffset = ext ? VXGI32(args, 2) : 0;
    const int32_t count = ext ? VXGI32(args, 3) : -1;
    // The extended form with offset 0 and a negative count acts like the plain one and takes all
    // used bytes of the source.
    const bool ranged = ext && (sourceOffset != 0 || count >= 0);
    // A negative count with an offset asks for no vertices at all.
    const int64_t n = ranged ? std::max<int64_t>(0, (int64_t)count * size) : (int64_t)buffer->UsedSize();
    // The product above is computed in 64 bits, so a huge count is caught here before it is cast
    // to a 32-bit size.
    if (n > 0x7FFFFFFF) return VM_Error("%s: could not create vertex buffer", name);
    const int32_t index = VB_Create((uint32_t)(ext ? n : std::max<int64_t>(n, 256)));
    CVertexBuffer* vb = VB_Get(index);
    if (!vb) return VM_Error("%s: could not create vertex buffer", name);
    // The block from VB_Create may be larger than n, so it is replaced by one of exactly n bytes,
    // or by none when n is 0. The capacity then matches the data copied in.
    MemMgr_Free(vb->data);
    vb->data = n ? (uint8_t*)MemMgr_Alloc((size_t)n) : nullptr;
    if (n && !vb->data)
    {
        // The record is already in the table, so it has to be deleted or its slot would stay taken
        // with no handle returned.
        DeleteRecord(index);
        return VM_Error("%s: could not create vertex buffer", name);
    }
    vb->capacity = (uint32_t)n;
    // The ranged copy gets the full source size and whether the source is a wrap buffer, as its
    // range comes from the script. The plain copy needs neither, because n is the used size
    // itself.
    if (ranged)
        IBuffer::CopyToMemory(vb->data, (int32_t)n, buffer->Data(), (int32_t)buffer->Size(), sourceOffset,
                              (int32_t)n, 0, false, buffer->Kind() == eBuffer_Wrap);
    else if (n)
        memcpy(vb->data, buffer->Data(), (size_t)n);
    Finish(vb, f);
    vb->format = f->id;
    vb->writeOffset = (uint32_t)n;
    // The plain copy counts whole vertices only: 210 used bytes at 20 a vertex give 10, although
    // writeOffset is 210.
    vb->vertexCount = ranged ? (uint32_t)std::max(count, 0) : (uint32_t)(n / size);
    SetHandle(r, index);
}

void F_VertexCreateBufferFromBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CreateFromBuffer(r, argc, args, false);
}
void F_VertexCreateBufferFromBufferExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CreateFromBuffer(r, argc, args, true);
}

// Whether offset, taken within a vertex, lies on a 4-byte word of an element.
bool OffsetAtComponent(const VertexFormat* f, int64_t offset)
{
    // Callers must have ruled out a vertexSize of 0 and a negative offset, since both would upset
    // the remainder.
    const int64_t within = offset % f->vertexSize;
    for (int32_t i = 0; i < f->elementCount; ++i)
    {
        // In a 16-byte vertex with elements of 12 bytes at 0 and 4 bytes at 12, offset 20 falls on
        // byte 4 of the next vertex and is accepted, while 22 falls on byte 6 and is not.
        const VertexElement& e = f->elements[i];
        const int64_t from = within - e.offset;
        if (from >= 0 && from < VertexFormat_GetTypeSize(e.type) && from % 4 == 0) return true;
    }
    // The end of the last element is the next vertex's start.
    return within == 0;
}

// The state after bytes reached end (the bytes past the old data's end).
void AfterUpdate(CVertexBuffer* vb, const VertexFormat* f, uint64_t end)
{
    Finish(vb, f);
    // Taking the larger value means an update inside the existing data never shortens the buffer.
    // An end of 200 with 20-byte vertices raises the count to 10, but leaves a count of 50 alone.
    vb->writeOffset = std::max<uint32_t>(vb->writeOffset, (uint32_t)end);
    vb->vertexCount = std::max<uint32_t>(vb->vertexCount, (uint32_t)(end / (uint64_t)f->vertexSize));
}

void F_VertexUpdateBufferFromBuffer(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* name = "vertex_update_buffer_from_buffer";
    if (argc < 3 || argc > 5) return VM_Error("%s: Illegal argument count", name);
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb) return VM_Error("%s: Vertex Buffer index is out of range", name);
    const int32_t dest = VXGI32(args, 1);
    if (dest < 0) return VM_Error("%s: destination offset must be a positive number", name);
    IBuffer* buffer = Buffer_Get(BufferArg(args, argc, 2));
    if (!buffer) return VM_Error("%s: specified buffer doesn't exists", name);
    const int32_t sourceOffset = IntArg(args, argc, 3, 0);
    if (sourceOffset < 0) return VM_Error("%s: source offset must be a positive number", name);
    // The CPU data is gone after freezing, so there is nothing left to copy into.
    if (vb->frozen) return VM_Error("%s: cannot update a frozen vertex buffer", name);
    const VertexFormat* f = VertexFormat_Find(vb->format);
    if (!f || f->vertexSize <= 0) return VM_Error("%s: unknown vertex buffer format", name);
    const int32_t sizeArg = IntArg(args, argc, 4, -1);
    const int64_t used = buffer->UsedSize();
    // A missing or negative size takes everything from the source offset on. With 100 used bytes,
    // offset 40 and size 80 the length is 60; an offset at or past the used end gives 0 or less
    // and nothing is copied.
    const int64_t length = std::min<int64_t>(sizeArg >= 0 ? sizeArg : used, used - sourceOffset);
    if (length <= 0) return;
    if (!OffsetAtComponent(f, dest))
        return VM_Error("%s: destination offset must be aligned to a vertex element", name);
    // Adding in 64 bits keeps a large destination from wrapping; Reserve then refuses an end
    // beyond its limit.
    const uint64_t end = (uint64_t)dest + (uint64_t)length;
    if (!OffsetAtComponent(f, (int64_t)end))
        return VM_Error("%s: destination size must be aligned to a vertex element", name);
    // May move the data, so the destination pointer is formed only afterwards.
    if (!Reserve(vb, end)) return;
    memcpy(vb->data + dest, buffer->Data() + sourceOffset, (size_t)length);
    AfterUpdate(vb, f, end);
}

void F_VertexUpdateBufferFromVertex(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* name = "vertex_update_buffer_from_vertex";
    if (argc < 3 || argc > 5) return VM_Error("%s: Illegal argument count", name);
    const int32_t destIndex = VBArg(args, argc, 0);
    CVertexBuffer* dest = VB_Get(destIndex);
    if (!dest) return VM_Error("%s: destination vertex buffer index is out of range", name);
    const int32_t destVertex = VXGI32(args, 1);
    if (destVertex < 0) return VM_Error("%s: destination vertex must be a positive number", name);
    const int32_t sourceIndex = VBArg(args, argc, 2);
    CVertexBuffer* source = VB_Get(sourceIndex);
    if (!source) return VM_Error("%s: source vertex buffer index is out of range", name);
    // Growing the destination could move the very memory the source pointer refers to, and memcpy
    // does not allow overlapping ranges.
    if (source == dest) return VM_Error("%s: source and destination cannot be the same vertex buffer", name);
    if (dest->frozen) return VM_Error("%s: destination vertex buffer cannot be frozen", name);
    if (source->frozen) return VM_Error("%s: source vertex buffer cannot be frozen", name);
    const VertexFormat* f = VertexFormat_Find(source->format);
    if (!f || f->vertexSize <= 0) return VM_Error("%s: unknown source vertex buffer format", name);
    // A destination without a known format, such as a newly created buffer, takes over the
    // source's. One with a known format must match, because vertices are copied as raw bytes.
    if (VertexFormat_Find(dest->format) == nullptr)
        dest->format = f->id;
    else if (dest->format != source->format)
        return VM_Error("%s: source and destination vertex buffers must use the same vertex format", name);
    const int32_t sourceVertex = IntArg(args, argc, 3, 0);
    if (sourceVertex < 0) return VM_Error("%s: source vertex must be a positive number", name);
    const int32_t countArg = IntArg(args, argc, 4, -1);
    // Only whole vertices the source's data really holds.
    const int64_t held = std::min<int64_t>(source->vertexCount, source->capacity / f->vertexSize);
    // With 50 vertices held, source vertex 45 leaves 5, even if 10 were asked for. A start past
    // the end makes this zero or negative, and the function returns without copying.
    int64_t count = held - sourceVertex;
    if (countArg >= 0) count = std::min<int64_t>(count, countArg);
    if (count <= 0 || !source->data) return;
    const uint64_t at = (uint64_t)destVertex * (uint64_t)f->vertexSize,
                   bytes = (uint64_t)count * f->vertexSize;
    // The destination vertex may lie beyond the present end; the memory grows to reach it, within
    // Reserve's limit.
    if (!Reserve(dest, at + bytes)) return;
    memcpy(dest->data + at, source->data + (size_t)sourceVertex * (size_t)f->vertexSize, (size_t)bytes);
    AfterUpdate(dest, f, at + bytes);
}

// The fifteen names the release-mode switch rebinds, checked and unchecked.
struct Switched
{
    const char* name;
    BuiltinRoutine checked, unchecked;
};
// Expands to one entry for each row of kWriters in the same order, followed by the three entries
// whose routines are not made from that table.
template <int... I> constexpr auto MakeSwitched(std::integer_sequence<int, I...>)
{
    return std::array<Switched, sizeof...(I) + 3>{
        Switched{kWriters[I].name, F_Checked<I>, F_Unchecked<I>}...,
        Switched{"vertex_submit", F_VertexSubmit, F_VertexSubmitUnchecked},
        Switched{"vertex_submit_ext", F_VertexSubmitExt, F_VertexSubmitExtUnchecked},
        Switched{"vertex_freeze", F_VertexFreeze, F_VertexFreezeUnchecked}};
}
constexpr auto kSwitched = MakeSwitched(std::make_integer_sequence<int, kWriterCount>{});
} // namespace

// InitVertexBufferFunctions registers the checked routines, so those are in use until this is
// called with false.
void Vertex_SelectWriters(bool checked)
{
    for (const Switched& s : kSwitched)
        Function_Replace(s.name, checked ? s.checked : s.unchecked);
}

// =============================================================================
// [SECTION] buffers from vertex buffers
// =============================================================================

namespace
{
// The checks both buffer_create_from_vertex_buffer forms share; the record, or null.
CVertexBuffer* SourceForBuffer(const char* name, int32_t argc, RValue* args, int32_t* kind,
                               int32_t* alignment)
{
    CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb)
    {
        VM_Error("%s: Specified vertex buffer doesn't exist.", name);
        return nullptr;
    }
    // A frozen buffer has no CPU data to read from.
    if (vb->frozen)
    {
        VM_Error("%s: Can't create buffer from frozen vertex buffer.", name);
        return nullptr;
    }
    // Vertices that were never ended have no format yet, so they count as empty here.
    if (vb->vertexCount == 0 || vb->format == -1)
    {
        VM_Error("%s: Can't create buffer from empty vertex buffer.", name);
        return nullptr;
    }
    *kind = IntArg(args, argc, 1, 0);
    *alignment = IntArg(args, argc, 2, 0);
    // A missing alignment argument reads as 0 and is refused as well.
    if (*alignment < 1 || *alignment > 1024)
    {
        VM_Error("%s: Illegal alignment size", name);
        return nullptr;
    }
    return vb;
}

// A new buffer holding count vertices from start; its handle in r.
void MakeBuffer(RValue& r, const char* name, const CVertexBuffer* vb, const VertexFormat* f, int32_t kind,
                int32_t alignment, int64_t start, int64_t count)
{
    // Whatever copies left short, only bytes the data holds are read.
    const int64_t size = f->vertexSize, available = vb->data ? (int64_t)vb->capacity : 0;
    // With 1000 bytes held, 24-byte vertices, start 40 and count 5, the request is 120 bytes, but
    // only 1000 - 960 = 40 remain, so 40 are copied.
    const int64_t bytes = std::min(count * size, available - start * size);
    // The caller has already put an invalid handle in r, so returning here reports failure to the
    // script without a message.
    if (bytes <= 0 || bytes > 0x7FFFFFFF) return;
    const int32_t index = Buffer_Create((int32_t)bytes, kind, alignment);
    IBuffer* out = Buffer_Get(index);
    if (!out) return VM_Error("%s: Error occurred created buffer", name);
    out->CopyMemoryToBuffer(vb->data, (int32_t)available, (int32_t)(start * size), (int32_t)bytes, 0, false,
                            false, false);
    // The new buffer is handed out positioned at its start.
    out->Seek(0);
    SetBufferHandle(r, index);
}
} // namespace

void F_BufferCreateFromVertexBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetBufferHandle(r, -1);
    const char* name = "buffer_create_from_vertex_buffer";
    int32_t kind = 0, alignment = 0;
    const CVertexBuffer* vb = SourceForBuffer(name, argc, args, &kind, &alignment);
    if (!vb) return;
    const VertexFormat* f = VertexFormat_Find(vb->format);
    // The script gets the -1 handle set at the top.
    if (!f || f->vertexSize <= 0) return;
    MakeBuffer(r, name, vb, f, kind, alignment, 0, vb->vertexCount);
}

void F_BufferCreateFromVertexBufferExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetBufferHandle(r, -1);
    const char* name = "buffer_create_from_vertex_buffer_ext";
    int32_t kind = 0, alignment = 0;
    const CVertexBuffer* vb = SourceForBuffer(name, argc, args, &kind, &alignment);
    if (!vb) return;
    const int32_t start = IntArg(args, argc, 3, 0), count = IntArg(args, argc, 4, 0);
    if (count < 1) return VM_Error("%s: Specified number of verts invalid.", name);
    // The sign is tested first because the cast would turn a negative start into a large unsigned
    // number.
    if (start < 0 || (uint32_t)start >= vb->vertexCount)
        return VM_Error("%s: Specified start vertex out of range.", name);
    const VertexFormat* f = VertexFormat_Find(vb->format);
    if (!f || f->vertexSize <= 0) return VM_Error("%s: vertex format is invalid.", name);
    // A count past the last vertex is cut, not refused: with 10 vertices, start 8 and count 5 copy
    // 2.
    MakeBuffer(r, name, vb, f, kind, alignment, start,
               std::min<int64_t>(count, (int64_t)vb->vertexCount - start));
}

void F_BufferCopyFromVertexBuffer(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* name = "buffer_copy_from_vertex_buffer";
    const CVertexBuffer* vb = VB_Get(VBArg(args, argc, 0));
    if (!vb) return VM_Error("%s: Illegal Vertex Buffer Index", name);
    if (vb->frozen) return VM_Error("%s: Can't copy from frozen vertex buffer.", name);
    if (vb->vertexCount == 0 || vb->format == -1)
        return VM_Error("%s: Can't copy from empty vertex buffer.", name);
    // A missing count defaults to 0, so the next test rejects it and the count is in effect
    // required.
    const int32_t start = IntArg(args, argc, 1, 0), count = IntArg(args, argc, 2, 0);
    if (count < 1) return VM_Error("%s: Specified number of verts invalid.", name);
    if (start < 0 || (uint32_t)start >= vb->vertexCount)
        return VM_Error("%s: Specified start vertex out of range.", name);
    const VertexFormat* f = VertexFormat_Find(vb->format);
    if (!f || f->vertexSize <= 0) return VM_Error("%s: vertex format is invalid.", name);
    IBuffer* dest = Buffer_Get(BufferArg(args, argc, 3));
    if (!dest) return VM_Error("%s: Illegal Destination Buffer Index", name);
    const int64_t size = f->vertexSize, available = vb->data ? (int64_t)vb->capacity : 0;
    // The readable source ends at the last counted vertex or at the end of the data, whichever
    // comes first, so spare capacity is not copied.
    const int64_t sourceLength = std::min<int64_t>((int64_t)vb->vertexCount * size, available);
    // With 10 vertices of 20 bytes, start 8 and count 5, the count is cut to 2, or 40 bytes, which
    // matches the 200 - 160 left in the source.
    const int64_t bytes = std::min<int64_t>((int64_t)std::min<int64_t>(count, vb->vertexCount - start) * size,
                                            sourceLength - start * size);
    if (bytes <= 0) return;
    // The destination may be enlarged if it is a grow buffer or has no size yet.
    const bool grow = dest->Kind() == eBuffer_Grow || dest->Size() == 0;
    dest->CopyMemoryToBuffer(vb->data, (int32_t)sourceLength, (int32_t)(start * size), (int32_t)bytes,
                             IntArg(args, argc, 4, 0), grow, dest->Kind() == eBuffer_Wrap, false);
}

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitVertexBufferFunctions()
{
    // The buffer builtins that read vertex buffers end the buffer family, which
    // registers just before this one: they stand here, with what they read.
    Function_Add("buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3, false);
    Function_Add("buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5, false);
    Function_Add("buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5, false);
    Function_Add("vertex_create_buffer", F_VertexCreateBuffer, 0, false);
    Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1, false);
    Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, 1, false);
    Function_Add("vertex_buffer_exists", F_VertexBufferExists, 1, false);
    Function_Add("vertex_begin", F_VertexBegin, 2, false);
    Function_Add("vertex_end", F_VertexEnd, 1, false);
    // The writers are the first kWriterCount entries of kSwitched in the order of kWriters, so one
    // index gives the name, the routine and the argument count.
    for (int i = 0; i < kWriterCount; ++i)
        Function_Add(kSwitched[i].name, kSwitched[i].checked, kWriters[i].argc, false);
    Function_Add("vertex_submit", F_VertexSubmit, 3, false);
    Function_Add("vertex_submit_ext", F_VertexSubmitExt, 5, false);
    Function_Add("vertex_freeze", F_VertexFreeze, 1, false);
    Function_Add("vertex_get_number", F_VertexGetNumber, 1, false);
    Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1, false);
    Function_Add("vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2, false);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4, false);
    // The two update builtins take from 3 to 5 arguments, so no fixed count is given and each
    // checks argc itself.
    Function_Add("vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1, false);
    Function_Add("vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1, false);
}
