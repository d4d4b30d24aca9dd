// The binary value form of instance and global variables in buffers: a kind word,
// then the payload (reals as F64, strings as text, arrays as a count and their
// elements, pointers and 64-bit values whole).
#include "Files/Buffer/IBuffer.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Platform/MemoryManager.h"

void RValue_WriteBinary(const RValue* v, IBuffer* buffer)
{
    RValue word;
    word.v32 = (int32_t)v->kind;
    word.v64 = (int64_t)(uint32_t)v->kind;
    word.flags = 0;
    word.kind = RVK_Int64;
    buffer->Write(eBuffer_U32, &word);
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool:
    {
        RValue d = RValue_Real(v->val);
        buffer->Write(eBuffer_F64, &d);
        break;
    }
    case RVK_String: buffer->WriteString(v->pStr ? v->pStr->text : nullptr); break;
    case RVK_Array:
    {
        const RefArray* a = v->pArr;
        RValue n = RValue_Real(a ? a->length : 0);
        buffer->Write(eBuffer_S32, &n);
        if (a)
            for (int32_t i = 0; i < a->length; ++i) RValue_WriteBinary(&a->items[i], buffer);
        break;
    }
    case RVK_Ptr:
    case RVK_Int64:
    case RVK_Ref:
    {
        RValue w;
        w.v64 = v->v64;
        w.flags = 0;
        w.kind = RVK_Int64;
        buffer->Write(eBuffer_U64, &w);
        break;
    }
    case RVK_Int32:
    {
        RValue i = RValue_Real(v->v32);
        buffer->Write(eBuffer_S32, &i);
        break;
    }
    default: break;
    }
}

// Arrays nest; a hostile buffer must not recurse without bound.
static void ReadBinary(RValue* v, IBuffer* buffer, int depth)
{
    RValue tmp;
    buffer->Read(eBuffer_S32, &tmp);
    uint32_t kindWord = (uint32_t)RValue_ToInt32(&tmp);
    v->kind = kindWord;
    v->v64 = 0;
    // A pointer read back is only a number: flags left over from the slot could
    // make it pass for an element pointer or an owned native object.
    v->flags = 0;
    switch (kindWord & RVK_MASK)
    {
    case RVK_Number:
    case RVK_Bool:
        buffer->Read(eBuffer_F64, &tmp);
        v->val = tmp.val;
        break;
    case RVK_String:
    {
        char* text = buffer->ReadString();
        v->kind = RVK_String;
        v->flags = 0;
        v->pStr = RefString_Create(text ? text : "");
        MemMgr_Free(text);
        break;
    }
    case RVK_Array:
    {
        buffer->Read(eBuffer_S32, &tmp);
        int32_t count = RValue_ToInt32(&tmp);
        RefArray* a = RefArray_Create();
        v->pArr = a;
        if (!a) break;
        // A count larger than what is left in the buffer cannot be real: each element
        // takes at least its 4-byte kind word. Reads go up to the buffer's size, not
        // its used size (a buffer made over existing bytes has used none of them).
        size_t left = buffer->Size() > buffer->Position() ? buffer->Size() - buffer->Position() : 0;
        if (count < 0 || (size_t)count > left / 4 || depth > 64)
        {
            if (count != 0) VM_Error("RValue_ReadBinary: array of %d elements does not fit the buffer", count);
            break;
        }
        if (count > 0 && RefArray_Reserve(a, count))
        {
            a->length = count;
            // The array is held while its elements are made, and an element array
            // (made after it) is reported to the barrier as it lands.
            GCTempRoot held(a->owner);
            for (int32_t i = 0; i < count; ++i)
            {
                ReadBinary(&a->items[i], buffer, depth + 1);
                GC_WriteBarrierValue(a->owner, &a->items[i]);
            }
        }
        break;
    }
    case RVK_Ptr:
    case RVK_Int64:
    case RVK_Ref:
        buffer->Read(eBuffer_U64, &tmp);
        v->v64 = tmp.v64;
        break;
    case RVK_Int32:
        buffer->Read(eBuffer_S32, &tmp);
        v->v32 = RValue_ToInt32(&tmp);
        break;
    default: break;
    }
}

void RValue_ReadBinary(RValue* v, IBuffer* buffer) { ReadBinary(v, buffer, 0); }
