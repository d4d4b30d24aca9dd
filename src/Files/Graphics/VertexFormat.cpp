// Vertex formats and vertex buffer objects (see the header).
#include "Files/Graphics/VertexFormat.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

#include <GLES2/gl2.h>

namespace
{
// Builds vertex formats from script calls, keeps the ended ones in a hash table by id, and draws
// frozen vertex buffers that use them. A format grows in s_building between a begin and an end,
// and only the end gives it an id and puts it where lookups find it. Drawing and buffer setup turn
// a layout word into a byte stride through VertexFormat_LayoutSize, which uses the same table.
// Table, cache and builder are shared globals with no lock here, and the table owns the formats,
// so a pointer from a lookup lasts only until that format is deleted or all are freed.
constexpr int kBuckets = 128;
VertexFormat* s_buckets[kBuckets];
VertexFormat* s_cache = nullptr;
// The id s_cache answers for, or -1 when the cache is empty. A failed lookup is cached too, as
// this id with a null s_cache.
int32_t s_cacheId = -1;
VertexFormat* s_building = nullptr;
// Bit given to the next element. It doubles with each one and becomes 0 after 32 elements, which
// is how VertexFormat_Add notices that the format is full.
int32_t s_nextBit = 1;
int32_t s_ended = 0;

void FreeFormat(VertexFormat* f)
{
    MemMgr_Free(f->elements);
    MemMgr_Free(f->attributes);
    MemMgr_Free(f);
}

// Derives the GL description of each element once, at the end of a format. Both byte types have
// four components, float types have as many components as their type number, and unknown types
// have 0.
void BuildAttributes(VertexFormat* f)
{
    f->attributes = f->elementCount
                        ? (VertexAttribute*)MemMgr_Alloc(sizeof(VertexAttribute) * (size_t)f->elementCount)
                        : nullptr;
    if (!f->attributes) return;
    for (int32_t i = 0; i < f->elementCount; ++i)
    {
        const VertexElement& e = f->elements[i];
        VertexAttribute& a = f->attributes[i];
        bool bytes = e.type == 5 || e.type == 6;
        a.glType = bytes ? GL_UNSIGNED_BYTE : GL_FLOAT;
        a.components = bytes ? 4 : (e.type >= 1 && e.type <= 4 ? e.type : 0);
        a.normalised = e.type == 5;
        a.usageIndex = 0;
        // Counts earlier elements of the same usage. With usages 1, 4, 4 the indices are 0, 0, 1,
        // so the second texture coordinate set can be told from the first.
        for (int32_t j = 0; j < i; ++j)
            if (f->elements[j].usage == e.usage) ++a.usageIndex;
    }
}
} // namespace

int32_t VertexFormat_GetTypeSize(int32_t type)
{
    switch (type)
    {
    case 1: return 4;
    case 2: return 8;
    case 3: return 12;
    case 4: return 16;
    case 5:
    case 6: return 4;
    default: return 0;
    }
}

int32_t VertexFormat_GetTypeWords(int32_t type)
{
    return VertexFormat_GetTypeSize(type) / 4;
}

int32_t VertexFormat_GetWordSize(int32_t type)
{
    return type >= 1 && type <= 6 ? 4 : 0;
}

// Ids map to buckets by their low seven bits: 0x1000000 | 130 lands in bucket 2, in the same chain
// as 0x1000000 | 2. The result, found or not, replaces the cached one.
VertexFormat* VertexFormat_Find(int32_t id)
{
    if (s_cacheId == id && s_cacheId != -1) return s_cache;
    VertexFormat* f = s_buckets[id & (kBuckets - 1)];
    while (f && f->id != id)
        f = f->next;
    s_cache = f;
    s_cacheId = id;
    return f;
}

// Appends an element directly after the ones before it. Adding types 3, 5 and 2 gives offsets 0,
// 12 and 16 and a vertex size of 24.
void VertexFormat_AddElement(VertexFormat* f, int32_t type, int32_t usage, int32_t bit)
{
    int32_t offset = 0;
    for (int32_t i = 0; i < f->elementCount; ++i)
        offset += VertexFormat_GetTypeSize(f->elements[i].type);
    auto* grown =
        (VertexElement*)MemMgr_ReAlloc(f->elements, sizeof(VertexElement) * (size_t)(f->elementCount + 1));
    // The old element array is still in place when growing fails, so the format stays as it was
    // before the call.
    if (!grown) return;
    f->elements = grown;
    f->elements[f->elementCount++] = {offset, type, usage, bit};
    f->elementBits |= bit;
    f->vertexSize = offset + VertexFormat_GetTypeSize(type);
    f->usageMask |= 1 << usage;
}

// Compares elements in order, bits included, so the same elements added in another order are not
// equal. Ids are not compared, and a null on either side gives false.
bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b)
{
    if (!a || !b || a->elementCount != b->elementCount) return false;
    for (int32_t i = 0; i < a->elementCount; ++i)
    {
        const VertexElement &x = a->elements[i], &y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}

bool VertexFormat_Begin()
{
    if (s_building) return false;
    // No field is set here: the element count and pointers must start at zero, so this relies on
    // zeroed memory from MemMgr_Alloc.
    s_building = (VertexFormat*)MemMgr_Alloc(sizeof(VertexFormat));
    s_nextBit = 1;
    return s_building != nullptr;
}

bool VertexFormat_Building()
{
    return s_building != nullptr;
}

int32_t VertexFormat_Add(int32_t type, int32_t usage)
{
    if (!s_building) return -1;
    if (s_nextBit == 0) return -2;
    VertexFormat_AddElement(s_building, type, usage, s_nextBit);
    // Shifted as unsigned, because the last step moves the top bit out to reach 0.
    s_nextBit = (int32_t)((uint32_t)s_nextBit << 1);
    return 0;
}

bool VertexFormat_AddCustom(int32_t type, int32_t usage)
{
    if (!s_building) return false;
    // Folded before the element is stored, so that these share usage 4's mask bit and are numbered
    // together with its other elements in BuildAttributes.
    if (usage == 5 || usage == 6) usage = 4;
    VertexFormat_AddElement(s_building, type, usage, s_nextBit);
    s_nextBit = (int32_t)((uint32_t)s_nextBit << 1);
    return true;
}

// Closes the builder and publishes the format. A format without elements can be ended as well; its
// vertex size is 0, which VertexFormat_LayoutSize reports just as it does an unknown id.
int32_t VertexFormat_End()
{
    if (!s_building) return -1;
    VertexFormat* f = s_building;
    s_building = nullptr;
    f->id = VERTEX_FORMAT_ID_BIT | s_ended++;
    BuildAttributes(f);
    VertexFormat*& head = s_buckets[f->id & (kBuckets - 1)];
    f->next = head;
    head = f;
    if (s_cacheId == f->id) s_cache = f; // a cached miss for this id is now a hit
    return f->id;
}

void VertexFormat_Delete(int32_t id)
{
    // Queued vertices may still be waiting to be drawn with this format, so they go out while it
    // exists.
    GR_Batch_Flush();
    // Walks the links rather than the formats, so that removing the bucket's first format needs no
    // special case.
    VertexFormat** link = &s_buckets[id & (kBuckets - 1)];
    while (*link && (*link)->id != id)
        link = &(*link)->next;
    VertexFormat* f = *link;
    if (!f) return;
    *link = f->next;
    // Without this the next lookup of the id would return the freed format from the cache.
    if (s_cache == f || s_cacheId == id)
    {
        s_cache = nullptr;
        s_cacheId = -1;
    }
    FreeFormat(f);
}

// Frees the ended formats and a half-built one, then resets the counters. Numbering starts again
// at 0x1000000, so an id kept from before this call may later name a different format.
void VertexFormat_FreeAll()
{
    for (VertexFormat*& head : s_buckets)
        while (head)
        {
            VertexFormat* next = head->next;
            FreeFormat(head);
            head = next;
        }
    if (s_building) FreeFormat(s_building);
    s_building = nullptr;
    s_cache = nullptr;
    s_cacheId = -1;
    s_nextBit = 1;
    s_ended = 0;
}

int32_t VertexFormat_LayoutSize(int32_t layout)
{
    if (layout & VERTEX_FORMAT_ID_BIT)
    {
        const VertexFormat* f = VertexFormat_Find(layout);
        return f ? f->vertexSize : 0;
    }
    return layout > 0 ? layout : 0;
}

// =============================================================================
// [SECTION] vertex buffer objects
// =============================================================================

bool VertexBuffer::Setup(int32_t layout, int32_t kind, int32_t flags)
{
    // The description is filled in before the device check, so it is valid even when the result is
    // false and no buffer object is used.
    m_layout = layout;
    int32_t size = VertexFormat_LayoutSize(layout);
    if (size <= 0)
    {
        g_ConsoleOutput.Output("Invalid vertex format: 0x%x\n", (unsigned)layout);
        size = 1;
    }
    m_vertexSize = size;
    m_kind = kind;
    m_flags = flags;
    m_resetCount = 0;
    if (!GR_DeviceReady() || !g_GLCaps.bufferObjects) return false;
    // A second Setup releases the previous buffer object first, since the holder pointer is about
    // to be overwritten.
    DeleteGLBuffer();
    m_glBuffer = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t));
    if (!m_glBuffer) return false;
    glGenBuffers(1, m_glBuffer);
    return true;
}

void VertexBuffer::Upload(const void* data, int32_t bytes)
{
    if (!HasGLBuffer() || bytes < 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, *m_glBuffer);
    // Flag bit 0 picks the usage hint for data that changes often. Each upload replaces the whole
    // store, so its size may differ from the last one.
    glBufferData(GL_ARRAY_BUFFER, bytes, data, (m_flags & 1) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    // While a buffer stays bound, GL reads vertex pointers as offsets into it, which would break
    // later draws from client memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A holder alone is not enough: its name is 0 until glGenBuffers has filled it in.
bool VertexBuffer::HasGLBuffer() const
{
    return g_GLCaps.bufferObjects && m_glBuffer && *m_glBuffer;
}

void VertexBuffer::DeleteGLBuffer()
{
    if (!m_glBuffer) return;
    // The GL name is deleted only while the device is ready, but the holder is freed either way.
    if (*m_glBuffer && g_GR_DeviceReady) glDeleteBuffers(1, m_glBuffer);
    MemMgr_Free(m_glBuffer);
    m_glBuffer = nullptr;
}

// Draws count vertices from a frozen buffer. The stride comes from the layout passed in, not from
// the buffer's own m_layout, so the caller must pass one that matches the uploaded data.
void GR_DrawVertexBuffer(int32_t kind, int32_t count, int32_t byteOffset, int32_t layout, CTexture* texture,
                         VertexBuffer* buffer)
{
    if (count < 1 || !buffer || !buffer->HasGLBuffer() || !GR_DeviceReady()) return;
    // Earlier queued vertices are drawn first, which keeps the draw order and gets them out before
    // the texture and buffer binding change.
    GR_Batch_Flush();
    Graphics::SetTexture(g_GR_BatchTextureStage, texture);
    int32_t size = VertexFormat_LayoutSize(layout);
    if (size <= 0)
    {
        g_ConsoleOutput.Output("Invalid vertex format: 0x%x\n", (unsigned)layout);
        // Keeps the division below from dividing by zero. For a valid layout it turns bytes into a
        // first vertex: offset 48 with 24-byte vertices starts at vertex 2.
        size = 1;
    }
    glBindBuffer(GL_ARRAY_BUFFER, *buffer->m_glBuffer);
    // With a buffer bound, the vertex pointers are offsets into it.
    GR_DrawPrimitivesBound(kind, count, byteOffset / size, layout);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ++g_GR_BatchesDrawn;
}

// =============================================================================
// [SECTION] builtins
// =============================================================================

namespace
{
constexpr uint32_t kFormatRefCode = 0x8000003;

// Accepts a handle or a plain number. A missing argument gives -1, which matches no format.
int32_t FormatArg(int32_t argc, RValue* args)
{
    if (argc < 1) return -1;
    if (RValue_Kind(args[0]) == RVK_Ref) return Ref_Index(args[0]);
    return RValue_ToInt32(&args[0]);
}

void F_Begin(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    // Set before the checks, so a refused call leaves -1, while a started format returns
    // undefined.
    r = RValue_Real(-1);
    if (argc != 0)
    {
        VM_Error("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (VertexFormat_Building())
    {
        VM_Error("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    VertexFormat_Begin();
    r = RValue_Undefined();
}

// Common body of the fixed add builtins; it turns the builder's result codes into script errors.
// The name is used only in those messages.
void AddNamed(RValue& r, const char* name, int32_t type, int32_t usage)
{
    r = RValue_Undefined();
    int32_t result = VertexFormat_Add(type, usage);
    if (result == -1)
        VM_Error("%s(): haven't started a new format.", name);
    else if (result == -2)
        VM_Error("%s(): Too many elements", name);
}

void F_AddPosition(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    AddNamed(r, "vertex_format_add_position", 2, 1);
}
void F_AddPosition3D(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    AddNamed(r, "vertex_format_add_position_3d", 3, 1);
}
void F_AddNormal(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    AddNamed(r, "vertex_format_add_normal", 3, 3);
}
void F_AddColour(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    AddNamed(r, "vertex_format_add_colour", 5, 2);
}
void F_AddTexcoord(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    AddNamed(r, "vertex_format_add_textcoord", 2, 4);
}

void F_AddCustom(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    // Missing arguments become 0, which the range checks below refuse.
    int32_t type = argc > 0 ? RValue_ToInt32(&args[0]) : 0;
    int32_t usage = argc > 1 ? RValue_ToInt32(&args[1]) : 0;
    if (type < 1 || type > 6)
    {
        VM_Error("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14)
    {
        VM_Error("vertex_format_add_custom(): illegal usage");
        return;
    }
    VertexFormat_AddCustom(type, usage);
}

void F_End(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    r = RValue_Real(-1);
    int32_t id = VertexFormat_End();
    if (id == -1)
    {
        VM_Error("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // The handle carries the whole id, format bit included, so FormatArg gets back a value that
    // VertexFormat_Find accepts as it is.
    r.v64 = Ref_Make(kFormatRefCode, id);
    r.flags = 0;
    r.kind = RVK_Ref;
}

void F_Delete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    VertexFormat_Delete(FormatArg(argc, args));
}

// A struct of the stride, the element count and one struct per element.
void SetMember(CScriptObject* obj, const char* name, const RValue& value)
{
    if (RValue* cell = obj->GetOrAddMember(name)) *cell = value;
}

void F_GetInfo(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
    const int32_t id = FormatArg(argc, args);
    // A plain vertex size lacks the format bit and is not looked up; the result then stays
    // undefined.
    const VertexFormat* f = (id & VERTEX_FORMAT_ID_BIT) ? VertexFormat_Find(id) : nullptr;
    if (!f || !Struct_New(&r)) return;
    RefArray* elements = RefArray_Create();
    if (!elements || !RefArray_Reserve(elements, f->elementCount)) return;
    elements->length = f->elementCount;
    for (int32_t i = 0; i < f->elementCount; ++i)
    {
        RValue item = RValue_Undefined();
        if (!Struct_New(&item)) continue;
        const VertexElement& e = f->elements[i];
        SetMember(item.pObj, "usage", RValue_Real(e.usage));
        SetMember(item.pObj, "type", RValue_Real(e.type));
        SetMember(item.pObj, "size", RValue_Real(VertexFormat_GetTypeSize(e.type)));
        SetMember(item.pObj, "offset", RValue_Real(e.offset));
        *RefArray_GetItem(elements, i) = item;
    }
    // For types 2 and 5, for example, the stride is 12 with 2 elements at offsets 0 and 8.
    SetMember(r.pObj, "stride", RValue_Real(f->vertexSize));
    SetMember(r.pObj, "num_elements", RValue_Real(f->elementCount));
    RValue list;
    list.flags = 0;
    list.kind = RVK_Array;
    list.pArr = elements;
    SetMember(r.pObj, "elements", list);
}

void F_Exists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t id = FormatArg(argc, args);
    RValue_SetBool(r, (id & VERTEX_FORMAT_ID_BIT) && VertexFormat_Find(id) != nullptr);
}
} // namespace

// Both spellings of colour and of texcoord are registered to one function, so an error names the
// same spelling whichever was called.
void InitVertexFormatFunctions()
{
    Function_Add("vertex_format_begin", F_Begin, 0, false);
    Function_Add("vertex_format_delete", F_Delete, 1, false);
    Function_Add("vertex_format_end", F_End, 0, false);
    Function_Add("vertex_format_add_position", F_AddPosition, 0, false);
    Function_Add("vertex_format_add_position_3d", F_AddPosition3D, 0, false);
    Function_Add("vertex_format_add_colour", F_AddColour, 0, false);
    Function_Add("vertex_format_add_color", F_AddColour, 0, false);
    Function_Add("vertex_format_add_normal", F_AddNormal, 0, false);
    Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0, false);
    Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0, false);
    Function_Add("vertex_format_add_custom", F_AddCustom, 2, false);
    Function_Add("vertex_format_get_info", F_GetInfo, 1, false);
    Function_Add("vertex_format_exists", F_Exists, 1, false);
}
