// Value text and conversions: the text form of every value kind, the growable
// text buffers it is built in, the conversions from a value to a number, an
// integer, a truth value, a pointer or a hash, and the parsers from text.
//
// Index of this file
//   [SECTION] Text buffers (TextBuffer, CStringBuilder)
//   [SECTION] Print guard
//   [SECTION] Text form
//   [SECTION] Conversions from a value
//   [SECTION] Parsers
//
// Text form (RValue_AppendString): Number "NaN", "inf"/"-inf", "%lld" when the
// value is a whole number inside the int64 range, else "%.2f"; strings inside an
// array or struct are wrapped in double quotes; arrays "[ a,b ]"; Ptr "null" or
// "%p"; Undefined "undefined"; Int32 "%d"; Int64 "%lld"; Bool "1"/"0"; Ref
// "ref <type> <asset name or index>"; Unset reports "STRING argument is unset";
// Vec3, Vec4, Vec44, Accessor, Null and Iterator print nothing. Nested arrays are
// walked with an explicit stack, so no nesting depth can exhaust the native stack;
// a struct nested more than 128 structs deep prints as an empty struct "{  }"
// (its text is made by a call of its own, the JSON writer cuts at that depth too),
// and a script exception thrown while text is made (VM_Error) unwinds with the
// print guard, the quoting depth and every reference restored.
//
// Conversions report through VM_Error and still return a value (0, false, or the
// number read so far); callers carry on with it. A double is range-checked
// before it becomes an integer: NaN gives 0, values beyond the type saturate.
// RValue_ToPtr only converts: a pointer made from script input must be looked up
// in the runner's own tables before it is used.
//
// Parsers: "0x" (lower-case x) and "0b" prefixes take hexadecimal and binary
// digit groups joined by runs of '_'; other text is read as a decimal number
// (leading white space, sign, decimal or exponent form, "inf" and "nan"; the
// numeric locale plays no part; a "0X" prefix is not hexadecimal). The strict
// setting (g_StrictParse) makes trailing text fail a parse; integer parsing to
// 32 bits always needs the whole text. Hexadecimal and binary integers wrap to
// the target width (so 0xFFFFFFFF as an int32 is -1) and, read as a number,
// saturate at 2^64 - 1; decimal integers saturate, as strtoll does.
//
// Concurrency: the print guard, the quoting depth and g_StrictParse are
// process-wide and unlocked; text is made on the script thread.
//
// A struct's text is made by its "toString" (Struct_AppendText, Code_ObjectBuiltins).
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstddef>
#include <cstdint>

class CScriptObject;
struct VMExecState;

// [SECTION] Text buffers ------------------------------------------------------------

// The three variables of a text buffer: cursor at the terminating NUL of the
// text so far, the block (from the memory manager) and its size in bytes.
// Appending n bytes needs used + n + 1 bytes; a smaller block is resized to the
// larger of 2 × size and used + n + 2. When memory runs out the text stops
// growing (the append is dropped), it never overruns.
struct TextBuffer
{
    char* cursor = nullptr;
    char* block = nullptr;
    int32_t size = 0;
};

// A block of size bytes holding the empty text; false when memory ran out.
bool TextBuffer_Init(TextBuffer* tb, int32_t size);
void TextBuffer_Append(TextBuffer* tb, const char* text);
void TextBuffer_AppendLen(TextBuffer* tb, const char* text, size_t n);
void TextBuffer_Free(TextBuffer* tb);
inline const char* TextBuffer_Text(const TextBuffer* tb)
{
    return tb->block ? tb->block : "";
}
inline int32_t TextBuffer_Length(const TextBuffer* tb)
{
    return tb->block ? (int32_t)(tb->cursor - tb->block) : 0;
}

// A growable text that values and texts are appended to. When capacity - used
// - 1 is less than the new text's length + 1, the block becomes (capacity, or
// length + 1 when capacity is 0) × 3 / 2 bytes, or (length + 1 + used) × 3 / 2
// when that is still too small.
class CStringBuilder
{
  public:
    CStringBuilder() = default;
    ~CStringBuilder();
    CStringBuilder(const CStringBuilder&) = delete;
    CStringBuilder& operator=(const CStringBuilder&) = delete;

    void Append(const char* text);
    void Append(const char* text, int32_t length);
    // The value's text, made in a temporary 256-byte text buffer.
    void AppendValue(const RValue* value);

    const char* Text() const { return m_pBuffer ? m_pBuffer : ""; }
    int32_t Length() const { return m_used; }
    int32_t Capacity() const { return m_capacity; }

  private:
    char* m_pBuffer = nullptr;
    int32_t m_capacity = 0;
    int32_t m_used = 0;
};

// [SECTION] Print guard ----------------------------------------------------------------

// The array records and struct objects whose text is being made (also used by
// the JSON writer to find recursion): a hash set of addresses, each operation in
// constant time, an address inserted twice counted twice. Insert is false for
// null or when memory ran out; callers then treat the item as recursive.
// Removing an address that is absent prints "This should not happen\n" and
// changes nothing.
bool PrintGuard_Insert(const void* p);
bool PrintGuard_Contains(const void* p);
void PrintGuard_Remove(const void* p);
int32_t PrintGuard_Count();
// Gives back the list's block (shutdown); the guard must be empty.
void PrintGuard_Free();

// [SECTION] Text form ---------------------------------------------------------------------

// The names of the game's objects, events, rooms and time lines that the
// interpreter's texts show (references in value text, error messages, the error
// report's heading), known to the object model and the world above. The frame
// fills the table in when the program starts (Run_Update); a name left null reads
// "<undefined>", and no object exists.
struct VMNames
{
    const char* (*objectName)(int32_t index) = nullptr;
    bool (*objectExists)(int32_t index) = nullptr;
    const char* (*eventName)(int32_t type, int32_t subtype) = nullptr;
    const char* (*roomName)(int32_t index) = nullptr;
    const char* (*timeLineName)(int32_t index) = nullptr;
};
extern VMNames g_VMNames;
inline const char* VM_ObjectName(int32_t index) { return g_VMNames.objectName ? g_VMNames.objectName(index) : "<undefined>"; }
inline bool VM_ObjectExists(int32_t index) { return g_VMNames.objectExists && g_VMNames.objectExists(index); }
inline const char* VM_RoomName(int32_t index) { return g_VMNames.roomName ? g_VMNames.roomName(index) : "<undefined>"; }

void RValue_AppendString(TextBuffer* tb, const RValue* value);
// The name of asset index of an asset kind (objects, rooms, scripts and builtins
// have names today); null when it has none.
const char* Code_AssetName(uint32_t kind, int32_t index);

// The native "toString" of the method prototype and of function objects:
// "function", then " " and the method's name when the method object has one.
void Method_ToString(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// [SECTION] Conversions from a value ---------------------------------------------------------

double RValue_ToReal(const RValue* value);
int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
bool RValue_ToBool(const RValue* value);
intptr_t RValue_ToPtr(const RValue* value);
// The set-like array builtins' key: a string's CRC-32 (0 without text),
// Undefined 1, Int32 sign-extended, every other kind its raw payload.
uint64_t RValue_Hash(const RValue* value);

// Double to integer without undefined behaviour: NaN gives 0, the rest is
// truncated toward zero and saturates at the type's limits.
int32_t Real_ToInt32(double d);
int64_t Real_ToInt64(double d);

// [SECTION] Parsers ------------------------------------------------------------------------------

// On (the default) when bit 31 of the game options' flag word is clear.
extern bool g_StrictParse;
void String_SetStrictParseFromOptions(uint64_t optionFlags);

// Each stores what was read (0 or false when nothing) even when it fails.
// A null text fails.
bool String_ParseNumber(const char* text, double* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
// A number that parses is true above 0.5; otherwise "true" or "false" in any case.
bool String_ParseBool(const char* text, bool* out);

// The parsers with a failure report: on failure *failed (when given) is set,
// never cleared, and with report set the conversion message is raised.
double String_ToReal(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);
bool String_ToBool(const char* text, bool report, bool* failed);

// The interpreter's conversion of a String operand before arithmetic. operand
// holds a String; it becomes the Number read and its string reference is
// released. On success the two bytes at typeBytes (when given) receive
// typeCode, low byte first, and true comes back. On failure "unable to convert
// string "%s" to float" goes through VM_Error, then VM_ErrorAbort (state,
// message) stops the running script; false comes back when that returns.
bool VM_ConvertStringToReal(RValue* operand, uint8_t* typeBytes, uint16_t typeCode, VMExecState* state,
                            const char* message);

// The offset of the first NUL within n bytes, else n (0 for null text or n < 0).
int32_t StrLenBounded(const char* text, int32_t n);
