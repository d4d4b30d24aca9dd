// The least growing buffer (see the header).
#include "Files/Buffer/IBuffer.h"

#include "Platform/MemoryManager.h"

#include <cstring>

IBuffer::~IBuffer() { MemMgr_Free(m_data); }

bool IBuffer::Ensure(size_t extra)
{
    if (m_position + extra <= m_size) return true;
    size_t want = m_size ? m_size : 64;
    while (want < m_position + extra) want *= 2;
    uint8_t* n = (uint8_t*)MemMgr_ReAlloc(m_data, want);
    if (!n) return false;
    m_data = n;
    m_size = want;
    return true;
}

void IBuffer::Put(const void* bytes, size_t n)
{
    if (!Ensure(n)) return;
    memcpy(m_data + m_position, bytes, n);
    m_position += n;
    if (m_position > m_used) m_used = m_position;
}

bool IBuffer::Get(void* bytes, size_t n)
{
    if (m_position + n > m_used)
    {
        memset(bytes, 0, n);
        m_position = m_used;
        return false;
    }
    memcpy(bytes, m_data + m_position, n);
    m_position += n;
    return true;
}

static double NumberOf(const RValue* v)
{
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: return v->val;
    case RVK_Int32: return v->v32;
    case RVK_Int64:
    case RVK_Ptr:
    case RVK_Ref: return (double)v->v64;
    default: return 0.0;
    }
}

int32_t IBuffer::Write(int32_t type, const RValue* value)
{
    uint32_t k = RValue_Kind(*value);
    bool wide = (k == RVK_Int64 || k == RVK_Ptr || k == RVK_Ref);
    switch (type)
    {
    case eBuffer_U32:
    case eBuffer_S32:
    {
        int32_t i = (k == RVK_Int32) ? value->v32 : wide ? (int32_t)value->v64 : (int32_t)(int64_t)NumberOf(value);
        Put(&i, 4);
        return 0;
    }
    case eBuffer_F64:
    {
        double d = NumberOf(value);
        Put(&d, 8);
        return 0;
    }
    case eBuffer_U64:
    {
        int64_t i = wide ? value->v64 : (k == RVK_Int32) ? value->v32 : (int64_t)NumberOf(value);
        Put(&i, 8);
        return 0;
    }
    case eBuffer_String:
        WriteString(k == RVK_String && value->pStr ? value->pStr->text : nullptr);
        return 0;
    default: return -1;
    }
}

int32_t IBuffer::Read(int32_t type, RValue* out)
{
    out->flags = 0;
    switch (type)
    {
    case eBuffer_U32:
    {
        uint32_t u;
        Get(&u, 4);
        out->val = u;
        out->kind = RVK_Number;
        return 0;
    }
    case eBuffer_S32:
    {
        int32_t i;
        Get(&i, 4);
        out->val = i;
        out->kind = RVK_Number;
        return 0;
    }
    case eBuffer_F64:
        Get(&out->val, 8);
        out->kind = RVK_Number;
        return 0;
    case eBuffer_U64:
        Get(&out->v64, 8);
        out->kind = RVK_Int64;
        return 0;
    default:
        out->val = 0;
        out->kind = RVK_Undefined;
        return -1;
    }
}

void IBuffer::WriteString(const char* text)
{
    static const char kNullText[] = "\x04";
    if (!text) text = kNullText;
    Put(text, strlen(text) + 1);
}

const char* IBuffer::ReadString()
{
    if (m_position >= m_used) return nullptr;
    const char* s = (const char*)m_data + m_position;
    size_t n = strnlen(s, m_used - m_position);
    if (n == m_used - m_position) return nullptr; // unterminated: refuse
    m_position += n + 1;
    return s;
}
