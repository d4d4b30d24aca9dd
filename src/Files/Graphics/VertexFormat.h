// Vertex formats and the GPU side of vertex buffers.
//
// A format is a list of elements (type, usage) laid end to end; ending one gives
// it the id 0x1000000 | n (n counts formats ever ended, never reused), the bit
// that tells a format id from a plain vertex size wherever the batcher expects a
// layout word. Formats live in a 128-bucket table with a one-entry cache of the
// last lookup (consecutive draws almost always use the same format).
//
// Element types: 1..4 one to four floats, 5 a colour as four normalised bytes,
// 6 four plain bytes; any other type has size 0. Usages: 1 position, 2 colour,
// 3 normal, 4 texture coordinate (custom usages 5 and 6 become 4).
//
// VertexBuffer here is only the GPU part of a frozen vertex buffer (layout,
// vertex size, kind, flags and its buffer object); the buffer subsystem's
// vertex buffer holds one.
//
// Builtins (InitVertexFormatFunctions): vertex_format_begin, _delete, _end,
// _add_position, _add_position_3d, _add_colour/_color, _add_normal,
// _add_textcoord/_texcoord, _add_custom, _get_info and _exists; vertex_format_end gives a
// typed handle (code 0x8000003) whose index is the format id.
#pragma once
#include <cstdint>

class CTexture;

struct VertexElement
{
    int32_t offset, type, usage, bit;
};
struct VertexAttribute
{
    uint32_t glType;
    int32_t components;
    uint8_t normalised;
    int32_t usageIndex;
};

struct VertexFormat
{
    int32_t id;
    int32_t elementCount;
    VertexElement* elements;     // owned
    VertexAttribute* attributes; // owned, built when the format is ended
    int32_t elementBits;
    int32_t vertexSize;
    int32_t usageMask;  // OR of 1 << usage
    VertexFormat* next; // bucket chain
};

constexpr int32_t VERTEX_FORMAT_ID_BIT = 0x1000000;

VertexFormat* VertexFormat_Find(int32_t id);
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit);
int32_t VertexFormat_GetTypeSize(int32_t type);
int32_t VertexFormat_GetTypeWords(int32_t type);
int32_t VertexFormat_GetWordSize(int32_t type);
bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b);
void VertexFormat_FreeAll();

// The builder behind the builtins. Begin: false while another format is being
// built. Add: -1 none being built, -2 too many elements (more than 32), 0 added.
bool VertexFormat_Begin();
int32_t VertexFormat_Add(int32_t type, int32_t usage);
// Custom elements: no 32-element limit; usages 5 and 6 become 4. False when
// nothing is being built.
bool VertexFormat_AddCustom(int32_t type, int32_t usage);
// The new id, or -1 when none is being built.
int32_t VertexFormat_End();
bool VertexFormat_Building();
// Flushes the batch, then removes the format (unknown ids do nothing).
void VertexFormat_Delete(int32_t id);

// Bytes per vertex of a layout word: a plain size, or a format's vertex size;
// 0 for an unknown format.
int32_t VertexFormat_LayoutSize(int32_t layout);

class VertexBuffer
{
  public:
    int32_t m_layout = 0, m_vertexSize = 0, m_kind = 0, m_flags = 0, m_resetCount = 0;
    uint32_t* m_glBuffer = nullptr; // owned holder; null when no buffer object is used

    // Whether buffer objects are used.
    bool Setup(int32_t layout, int32_t kind, int32_t flags);
    void Upload(const void* data, int32_t bytes);
    bool HasGLBuffer() const;
    void DeleteGLBuffer();
};

void InitVertexFormatFunctions();

void GR_DrawVertexBuffer(int32_t kind, int32_t count, int32_t byteOffset, int32_t layout, CTexture* texture,
                         VertexBuffer* buffer);
