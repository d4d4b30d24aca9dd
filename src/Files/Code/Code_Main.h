// Script values, the strings and arrays behind them, and the code table.
//
// Index of this file
//   [SECTION] RValue: the 16-byte script value and its kinds
//   [SECTION] RefString
//   [SECTION] RefArray (element storage; its collected owner is CArrayObject)
//   [SECTION] Typed handles
//   [SECTION] Value operations
//   [SECTION] Code blocks and the code table
//
// The value's layout (fixed: it is the stack format and the binary form):
//   offset 0  8 bytes  payload: double (Number, Bool), int32 in the low half (Int32),
//                      int64 (Int64), pointer (String, Array, Struct, Ptr, Accessor),
//                      typed handle (Ref: type code << 32 | index)
//   offset 8  4 bytes  flags: 0 in every value made here; Ptr bit 3 = owns a native
//                      object released through its virtual release; element-reference
//                      stamp; a struct member's property attributes
//   offset 12 4 bytes  kind word: low 24 bits the RValueKind, every reader masks
//
// Counted kinds are String, Array and Struct (bits 1, 2 and 6 of 0x46). A slot that
// holds a counted kind is released before it is overwritten, and a counted payload
// is copied only through RValue_CopyRefPayload.
#pragma once
#include "Platform/MemoryManager.h"

#include <atomic>
#include <cstdint>
#include <cstring>

class CScriptObject;
class IBuffer;
class VMBuffer;
struct RefArray;

// [SECTION] RValue ---------------------------------------------------------------

enum RValueKind : uint32_t
{
    RVK_Number = 0,
    RVK_String = 1,
    RVK_Array = 2,
    RVK_Ptr = 3,
    RVK_Vec3 = 4,
    RVK_Undefined = 5,
    RVK_Struct = 6,
    RVK_Int32 = 7,
    RVK_Vec4 = 8,
    RVK_Vec44 = 9,
    RVK_Int64 = 10,
    RVK_Accessor = 11,
    RVK_Null = 12,
    RVK_Bool = 13,
    RVK_Iterator = 14,
    RVK_Ref = 15,
    RVK_Unset = 0xFFFFFF,
};
inline constexpr uint32_t RVK_MASK = 0xFFFFFF;
inline constexpr uint32_t RVK_COUNTED_MASK = 0x46;
inline constexpr uint32_t RVF_OWNS_NATIVE = 8;

struct RefString;

// Alignment 4: the value stack packs 4-, 8- and 16-byte items without gaps, so a
// value on it may lie at any multiple of 4.
struct __attribute__((packed, aligned(4))) RValue
{
    union
    {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        RefString* pStr;
        RefArray* pArr;
        CScriptObject* pObj;
    };
    uint32_t flags;
    uint32_t kind;
};
static_assert(sizeof(RValue) == 16 && alignof(RValue) == 4, "RValue is the 16-byte stack item");

inline uint32_t RValue_Kind(const RValue& v) { return v.kind & RVK_MASK; }
inline bool RValue_IsCountedKind(uint32_t kindWord) { return ((RVK_COUNTED_MASK >> (kindWord & 31)) & 1) != 0; }
inline bool RValue_IsCounted(const RValue& v) { return RValue_IsCountedKind(v.kind); }

inline RValue RValue_Real(double d)
{
    RValue v;
    v.v64 = 0;
    v.val = d;
    v.flags = 0;
    v.kind = RVK_Number;
    return v;
}
inline RValue RValue_Undefined()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = RVK_Undefined;
    return v;
}

// [SECTION] RefString ------------------------------------------------------------

inline constexpr uint32_t REFSTRING_CONST_BIT = 0x80000000u;
// The longest text a string can own: its bytes and the NUL in one block the
// memory manager can serve. Operators that build strings refuse longer results.
inline constexpr uint32_t REFSTRING_MAX_LENGTH = (uint32_t)(MemoryManager::MAX_REQUEST - 1);

inline constexpr uint8_t REFSTRING_SHAPE_UNKNOWN = 0;
inline constexpr uint8_t REFSTRING_SHAPE_PLAIN = 1;
inline constexpr uint8_t REFSTRING_SHAPE_MIXED = 2;
// Scans the text once and keeps the answer in the record; true when plain.
bool RefString_MeasureShape(const RefString* s);

// Text, count and length; the top bit of the length marks constant text that the
// record neither owns nor frees. The count is atomic on both sides: copies are made
// on the script thread and released there and by the collector's thread.
struct RefString
{
    const char* text;
    std::atomic<int32_t> refCount;
    uint32_t length;
    // Whether the text is plain (see IsPlain): unknown until first asked, then
    // kept, as a record's text never changes once made. Any thread may ask; they
    // all store the same answer.
    mutable std::atomic<uint8_t> shape{REFSTRING_SHAPE_UNKNOWN};
    // The text follows the record in its own block and goes with it.
    bool textInBlock = false;

    int32_t Length() const { return (int32_t)(length & ~REFSTRING_CONST_BIT); }
    bool IsConst() const { return (length & REFSTRING_CONST_BIT) != 0; }
    // Null text reads as the empty text everywhere.
    const char* Text() const { return text ? text : ""; }
    // Every byte before Length() is ASCII and none is the NUL, so a character is
    // a byte and the text ends at Length(): positions are byte offsets.
    bool IsPlain() const
    {
        const uint8_t known = shape.load(std::memory_order_relaxed);
        return known != REFSTRING_SHAPE_UNKNOWN ? known == REFSTRING_SHAPE_PLAIN : RefString_MeasureShape(this);
    }
};

RefString* RefString_Create(const char* text);            // copies; count 1
RefString* RefString_CreateLen(const char* text, size_t n); // copies n bytes + NUL; count 1
RefString* RefString_CreateConst(const char* text);       // points at text; count 1
// Copies n bytes + NUL; null when n is longer than a string may be or the memory
// is refused (for callers with messages of their own).
RefString* RefString_TryCreateLen(const char* text, size_t n);
// Takes over text (a memory-manager block of length + 1 bytes ending in a NUL,
// length at most REFSTRING_MAX_LENGTH); count 1. Null when the record cannot be
// made, and then text is freed.
RefString* RefString_CreateOwning(char* text, uint32_t length);
inline void RefString_AddRef(RefString* s)
{
    if (s) s->refCount.fetch_add(1, std::memory_order_relaxed);
}
void RefString_Release(RefString* s);
inline const char* RValue_StringText(const RValue& v) { return v.pStr ? v.pStr->Text() : ""; }

// [SECTION] RefArray --------------------------------------------------------------

// Element storage of an array value, owned by a collected CArrayObject (kind 5,
// Code_Object.h): the record and its items are freed when the collector frees the
// owner, never by the count. The count and the owner tag only steer copy-on-write
// (both used only while g_ArrayCopyOnWrite is on). Slots length..capacity-1 hold
// Number 0 with flags 0.
struct RefArray
{
    CScriptObject* owner;
    RValue* items;
    int64_t ownerTag;
    int32_t refCount;
    uint8_t flags; // REFARRAY_IMMUTABLE, REFARRAY_GROW_BY_HALF
    int32_t length;
    int32_t capacity;
};

inline constexpr uint8_t REFARRAY_IMMUTABLE = 1;
// A store past the capacity grows it to the larger of 1.5 times and the need.
inline constexpr uint8_t REFARRAY_GROW_BY_HALF = 2;

// A new empty array; it grows by half.
RefArray* RefArray_Create();
// A new record holding elements start .. start+count-1 of source (count 0x7FFFFFFF:
// the whole length), tagged ownerTag; null for a null source.
RefArray* RefArray_Copy(RefArray* source, int64_t ownerTag, int32_t start, int32_t count);
RValue* RefArray_GetEntry(RValue* value, int32_t index);
void RefArray_SetEntry(RValue* arrayValue, const RValue* source, CScriptObject* self, int32_t index);
// result becomes a new empty array tagged with the current owner; null when
// memory ran out (result is then undefined). A builtin's result is no root of
// the collector until the builtin returns: the caller holds the array as a
// temporary root (GCTempRoot) while it may still allocate objects.
RefArray* Array_NewResult(RValue& result);
// Stores a copy of v at index i of a (growing it), with the collector's bookkeeping.
void Array_Put(RefArray* a, int32_t i, const RValue* v);
// Stores source into element index of variable v (INT32_MIN: the whole variable).
void Array_SetIndexed(RValue* v, const RValue* source, CScriptObject* self, int32_t index);
// Element read, or with write set the address of the element for a nested write.
bool RValue_IndexArray(RValue* result, RValue* v, CScriptObject* self, int32_t index, bool write, bool grow);
inline constexpr int32_t ARRAY_INDEX_NONE = (int32_t)0x80000000;

// What the last failed element access saw; the reader clears the flag.
struct ArrayIndexError
{
    uint8_t flag;
    int32_t index;
    int32_t second;
    int32_t length;
    int32_t trailing;
};
extern ArrayIndexError g_ArrayIndexError;
extern CScriptObject* g_pArrayLastWritten;
extern CScriptObject* VM_IndexContainer;
// Gives the array room for n elements (zero-filled tail); false when memory ran out.
bool RefArray_Reserve(RefArray* a, int32_t n);
// The same for a store that needs n elements, by the array's growth rule.
bool RefArray_GrowFor(RefArray* a, int32_t n);
inline int32_t RefArray_GetLength(const RefArray* a) { return a ? a->length : 0; }
inline RValue* RefArray_GetItem(RefArray* a, int32_t index) { return a->items + index; }
// Frees every array whose owner is still in the collector's table, now (test and
// teardown use: arrays still held elsewhere must not be used afterwards).
void RefArray_FreeAll();
// Array owners in the collector's table.
int32_t RefArray_LiveCount();

// [SECTION] Typed handles -----------------------------------------------------------

const char* Ref_GetTypeName(int32_t code);
int32_t Ref_FindType(const char* name); // 0xFFFFFFFF (as int32: -1) when unknown
inline int64_t Ref_Make(uint32_t code, int32_t index) { return (int64_t)(((uint64_t)code << 32) | (uint32_t)index); }
inline uint32_t Ref_Code(const RValue& v) { return (uint32_t)((uint64_t)v.v64 >> 32); }
inline int32_t Ref_Index(const RValue& v) { return (int32_t)(uint32_t)v.v64; }

// [SECTION] Value operations ----------------------------------------------------------

// Process-wide values shared with the interpreter and the array code.
extern int64_t VM_ArrayOwner;
extern uint32_t g_ElementRefStamp;
// Start-up sets the stamp from the clock. It never takes the owns-native bit (a
// released element pointer would call a release routine on the cell it names)
// nor 0, the flags of every other pointer value.
void RValue_SeedElementStamp(uint32_t clockLow32);
// The cell a pointer value names when it is an element pointer RValue_IndexArray
// handed out (it carries the stamp) and the cell still lies in that live array's
// elements; null for any other pointer: a buffer's address, one read from a file,
// or one kept past its array's reallocation is never dereferenced as a cell.
// The last 64 handed out are known, more than any nesting of element writes.
// *holder, when given, is the owner of the array the cell lies in (the referrer
// of what a store into the cell copies).
RValue* RValue_ElementCell(const RValue& v, CScriptObject** holder = nullptr);
extern bool g_ArrayCopyOnWrite;
extern int32_t g_DefaultMemberCapacity;

void RValue_Free(RValue* v);
// A cell (a builtin's result most often) set to a real or a bool, releasing what
// it held.
inline void RValue_SetReal(RValue& r, double d)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Real(d);
}
inline void RValue_SetBool(RValue& r, bool b)
{
    RValue_SetReal(r, b ? 1.0 : 0.0);
    r.kind = RVK_Bool;
}
// The same for a typed handle (type code over an index).
inline void RValue_SetRef(RValue& r, uint32_t code, int32_t index)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.v64 = Ref_Make(code, index);
    r.flags = 0;
    r.kind = RVK_Ref;
}
void RValue_CopyRefPayload(RValue* dst, const RValue* src);

// The one copy rule of every assignment (written out inline where it is hot).
void RValue_Copy(RValue* dst, const RValue* src);

void RValue_MakeString(RValue* v, const char* text);
void RValue_SetString(RValue* v, const char* text);
void RValue_MakeConstString(RValue* v, const char* text);
void RValue_SetStringRecord(RValue* v, RefString* record);

// Stores and reads through a slot that may be a property (runs its accessor).
void RValue_Assign(RValue* slot, const RValue* source, CScriptObject* self, int32_t index);
void RValue_Fetch(RValue* destination, RValue* slot, CScriptObject* self, int32_t index);

const char* RValue_GetKindName(const RValue* v);

// Thin wrappers tagged with this file.
void* Code_Alloc(size_t size);
void* Code_ResizeBlock(void* p, size_t size);
void Code_Free(void* p);
inline void VM_Free(void* p) { Code_Free(p); }

// [SECTION] Code blocks and the code table -------------------------------------------

// One compiled code unit of the game: an object event, a script, a function inside
// a script, room or instance creation code, a time-line moment.
class CCodeBlock
{
  public:
    CCodeBlock(int32_t codeIndex, bool secondForm);
    virtual ~CCodeBlock();

    CCodeBlock* m_pNext = nullptr;       // live-block list, newest first
    int32_t m_kind = 1;                  // 1 code, 2 code (second form), 3 constant value
    const char* m_pSource = nullptr;     // source text from the debug file
    RValue m_value;                      // the constant of a kind-3 block
    VMBuffer* m_pVM = nullptr;           // bytecode, null when the index has no entry
    VMBuffer* m_pPositions = nullptr;    // bytecode offsets to source positions
    const char* m_pSource2 = nullptr;    // with m_pPositions: the debug pair
    const char* m_pName = nullptr;       // in the archive
    int32_t m_codeIndex = 0;
    int32_t m_startOffset = 0;           // within shared bytecode
    int32_t m_localsCount = 0;
    int32_t m_argCount = 0;
    uint32_t m_flags = 0;                // bits 0-2 from the argument word, bit 31 constructor
    CScriptObject* m_pStatic = nullptr;  // static struct, made on first use
    // Instruction index of the start, set once a checked call found the block
    // decoded, its start inside the code and no constructor flag; -1 before (and for
    // ever when not): the interpreter's inline call takes only blocks that have it.
    int32_t m_entryIndex = -1;
    // With it, the fewest arguments such a call may pass: the declared count
    // (fewer need padding). INT32_MAX until vetted.
    int32_t m_fastArgs = 0x7FFFFFFF;
    int32_t m_entryLocals = 0;        // members of its own locals struct; -1: it borrows them
    const char* m_entryName = nullptr; // the name its state shows
};

extern CCodeBlock* g_pFirstCodeBlock;
extern int32_t g_CodeBlockCount;

int32_t Code_AddBlock(int32_t codeIndex, bool secondForm);
CCodeBlock* Code_GetBlock(int32_t position);
int32_t Code_TableCount();
int32_t Code_TableCapacity();
void Code_FreeTable();

// Runs a block for self and other; always 1 (errors surface through the error state).
// The interpreter runs it (VM_Exec.cpp).
int32_t Code_Execute(CScriptObject* self, CScriptObject* other, CCodeBlock* block, RValue* result, int32_t argc);

// Archive facts the code table reads, set by the archive reader.
struct CodeArchiveInfo
{
    bool haveCode = false;
    int32_t entryCount = 0;
    const uint8_t* entryOffsets = nullptr;  // entryCount u32 offsets from base (unaligned)
    const uint8_t* base = nullptr;
    const uint8_t* end = nullptr;
    bool newFormat = true;                  // bytecode version 15 or later
    // Debug companion: one source text and one position table per code index.
    int32_t debugCount = 0;
    const char* const* debugSources = nullptr;
    const uint32_t* const* debugPositions = nullptr; // word count, then words
};
extern CodeArchiveInfo g_CodeArchive;

// The archive's string table (set by the archive reader): text of entry i, or null
// when i is out of range or the entry is malformed.
struct StringTableInfo
{
    int32_t count = 0;
    const uint8_t* offsets = nullptr; // count u32 offsets of the length words
};
extern StringTableInfo g_StringTable;
const char* Code_GetString(int32_t index, int32_t* length = nullptr);
// While the debugger runs a watch or a condition, its own string constants stand
// in for the table (each use a string of its own); null otherwise.
struct CodeStringOverride
{
    const char* const* texts;
    const int32_t* lengths;
    int32_t count;
};
extern const CodeStringOverride* g_pCodeStringOverride;
// Entry index as a string record shared by every use (one count more for the
// caller to release); *found is false when Code_GetString gives no text (the
// result is then null, as it is when memory ran out). The records live with the
// string table: Code_FreeStringRecords drops the table's counts.
RefString* Code_GetStringRecord(int32_t index, bool* found);
void Code_FreeStringRecords();
