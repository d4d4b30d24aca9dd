// Script values: strings and their counts, the copy rule, typed handles, kind
// names, the binary value form.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// The returned value holds the only reference to its string. The caller must free it or hand it to
// an owner such as an array item.
RValue Str(const char* s)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, s);
    return v;
}

// Takes the used bytes from the start, wherever the buffer's position is.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.UsedSize()); }

// Appends x in the machine's byte order. Callers name T to fix the width: Put<uint32_t>(v, 7) adds
// four bytes, Put<double> eight.
template <typename T> void Put(std::vector<uint8_t>& v, T x)
{
    uint8_t b[sizeof(T)];
    memcpy(b, &x, sizeof(T));
    v.insert(v.end(), b, b + sizeof(T));
}
} // namespace

TEST(Values, StringCopiesShareOneRecordUntilTheLastRelease)
{
    RValue a = Str("hello");
    RValue b = RValue_Undefined();
    RValue_Copy(&b, &a);
    ASSERT_EQ(a.pStr, b.pStr);
    EXPECT_EQ(a.pStr->refCount.load(), 2);
    // Gives up only a's reference: the count falls from 2 to 1 and b must still read the text.
    RValue_Free(&a);
    EXPECT_STREQ(RValue_StringText(b), "hello");
    EXPECT_EQ(b.pStr->refCount.load(), 1);
    RValue_Free(&b); // frees text and record: ASan reports a leak or double free otherwise
}

TEST(Values, ConstantAndNullTexts)
{
    static const char kText[] = "constant";
    RValue c = RValue_Undefined();
    RValue_MakeConstString(&c, kText);
    // Compares addresses, not letters: a constant string refers to the caller's text, which must
    // therefore outlive the value.
    EXPECT_EQ(c.pStr->text, kText);
    EXPECT_TRUE(c.pStr->IsConst());
    EXPECT_EQ(c.pStr->Length(), 8);
    RValue_Free(&c); // never frees kText

    // A null text still makes a string value, and it reads as empty.
    RValue n = Str(nullptr);
    EXPECT_EQ(RValue_Kind(n), RVK_String);
    EXPECT_STREQ(RValue_StringText(n), "");
    RValue_Free(&n);
}

TEST(Values, CopyOntoItselfAndOverCountedKinds)
{
    RValue a = Str("x");
    // Copying onto itself must not release first: a holds the only reference, so that would
    // destroy the string about to be copied.
    RValue_Copy(&a, &a);
    EXPECT_EQ(a.pStr->refCount.load(), 1);
    RValue n = RValue_Real(3);
    RValue_Copy(&a, &n); // releases the string
    EXPECT_EQ(RValue_Kind(a), RVK_Number);
    EXPECT_EQ(a.val, 3);
}

TEST(Values, ArrayCountsFollowTheCopyOnWriteOption)
{
    RefArray* arr = RefArray_Create();
    ASSERT_NE(arr, nullptr);
    RValue v;
    v.pArr = arr;
    v.flags = 0;
    v.kind = RVK_Array;
    VM_ArrayOwner = 77;
    RValue_Free(&v);
    // Freeing the value leaves the array record readable, with count 0 and the current
    // VM_ArrayOwner as its tag. RefArray_FreeAll reclaims it at the end.
    EXPECT_EQ(arr->refCount, 0);
    EXPECT_EQ(arr->ownerTag, 77);

    g_ArrayCopyOnWrite = false;
    RValue_Free(&v);
    EXPECT_EQ(arr->refCount, 0);
    // These globals outlast the test, so they are put back for the tests that follow.
    g_ArrayCopyOnWrite = true;
    VM_ArrayOwner = 0;
    RefArray_FreeAll();
}

TEST(Values, TypedHandleTablesAndKindNames)
{
    EXPECT_EQ(Ref_FindType("ds_map"), 0x2000002);
    // The lookup is case-sensitive, and all bits set is the answer for a name it doesn't have.
    EXPECT_EQ(Ref_FindType("DS_MAP"), (int32_t)0xFFFFFFFF);
    EXPECT_STREQ(Ref_GetTypeName(3), "unknown");
    EXPECT_STREQ(Ref_GetTypeName(0x100000D), "tileset");
    EXPECT_STREQ(Ref_GetTypeName(0x8000001), "buffer");

    // The last row sets a bit above the kind number and must still read as int32, so naming has to
    // mask the kind first.
    struct
    {
        uint32_t kind;
        const char* name;
    } cases[] = {{RVK_Number, "number"}, {RVK_String, "string"},   {RVK_Array, "array"},  {RVK_Ptr, "ptr"},
                 {RVK_Vec3, "vec3"},     {RVK_Undefined, "undefined"}, {RVK_Struct, "struct"}, {RVK_Int32, "int32"},
                 {RVK_Vec4, "vec4"},     {RVK_Vec44, "vec44"},     {RVK_Int64, "int64"},  {RVK_Accessor, "accessor"},
                 {RVK_Null, "null"},     {RVK_Bool, "bool"},       {RVK_Iterator, "iterator"}, {RVK_Ref, "ref"},
                 {RVK_Unset, "unknown"}, {16, "unknown"},          {0x01000000 | RVK_Int32, "int32"}};
    for (auto& c : cases)
    {
        RValue v;
        // A zero payload gives the pointer kinds a null pointer, so their names must come without
        // following it. That is how the struct row stays \"struct\".
        v.v64 = 0;
        v.flags = 0;
        v.kind = c.kind;
        EXPECT_STREQ(RValue_GetKindName(&v), c.name) << c.kind;
    }
    // A method is a struct value whose object is of the method kind, so here the name depends on
    // the object and not on the value's kind alone.
    CScriptObject* m = CScriptObject::Alloc(0, RVK_Unset, OBJK_Method);
    RValue s;
    s.pObj = m;
    s.flags = 0;
    s.kind = RVK_Struct;
    EXPECT_STREQ(RValue_GetKindName(&s), "method");
    GC_FreeObject(m, 0);
}

TEST(Values, CountedKindMembership)
{
    // Runs through the first sixteen kinds, so a kind wrongly counted fails as surely as one left
    // out.
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(RValue_IsCountedKind(k), k == RVK_String || k == RVK_Array || k == RVK_Struct) << k;
    EXPECT_FALSE(RValue_IsCountedKind(RVK_Unset));
}

TEST(BinaryForm, LayoutOfInt32ArrayAndVec3)
{
    IBuffer b;
    RValue i;
    // Clears all eight bytes, as the next line sets only the low four.
    i.v64 = 0;
    i.v32 = 7;
    i.flags = 0;
    i.kind = RVK_Int32;
    RValue_WriteBinary(&i, &b);
    std::vector<uint8_t> expect;
    // The form is a kind word followed by the data. The first 7 is the kind number of int32 and
    // the second the value itself.
    Put<uint32_t>(expect, 7);
    Put<int32_t>(expect, 7);
    EXPECT_EQ(Bytes(b), expect);

    IBuffer a;
    RefArray* arr = RefArray_Create();
    // Reserve only makes room; the length is set by hand before the items are filled.
    ASSERT_TRUE(RefArray_Reserve(arr, 2));
    arr->length = 2;
    arr->items[0] = RValue_Real(1);
    arr->items[1] = Str("a");
    RValue av;
    av.pArr = arr;
    av.flags = 0;
    av.kind = RVK_Array;
    RValue_WriteBinary(&av, &a);
    expect.clear();
    // Kind 2, length 2, then each item in the same form: kind 0 with a double, kind 1 with the
    // text and its closing zero. That makes 4 + 4 + 12 + 6 = 26 bytes.
    Put<uint32_t>(expect, 2);
    Put<int32_t>(expect, 2);
    Put<uint32_t>(expect, 0);
    Put<double>(expect, 1.0);
    Put<uint32_t>(expect, 1);
    expect.push_back('a');
    expect.push_back(0);
    EXPECT_EQ(Bytes(a), expect);

    IBuffer v;
    RValue v3;
    // Not a real address, so the writer must not follow it. Only the four-byte kind is written,
    // and reading gives a null pointer.
    v3.v64 = 0x1234;
    v3.flags = 0;
    v3.kind = RVK_Vec3;
    RValue_WriteBinary(&v3, &v);
    EXPECT_EQ(v.UsedSize(), 4u);
    v.Seek(0);
    RValue back;
    RValue_ReadBinary(&back, &v);
    EXPECT_EQ(RValue_Kind(back), RVK_Vec3);
    EXPECT_EQ(back.ptr, nullptr);
    RefArray_FreeAll();
}

TEST(BinaryForm, RoundTripsEveryKindThatCarriesData)
{
    IBuffer b;
    RefArray* inner = RefArray_Create();
    RefArray_Reserve(inner, 1);
    inner->length = 1;
    inner->items[0] = Str("nested");
    std::vector<RValue> values(8);
    values[0] = RValue_Real(-2.5);
    values[1] = Str("text");
    values[2].pArr = inner;
    values[2].flags = 0;
    values[2].kind = RVK_Array;
    values[3].v64 = -1234567890123LL;
    values[3].flags = 0;
    values[3].kind = RVK_Int64;
    // Packs a type code and an index into one 64-bit value; Ref_Code and Ref_Index take them apart
    // again below.
    values[4].v64 = Ref_Make(0x2000002, 5);
    values[4].flags = 0;
    values[4].kind = RVK_Ref;
    values[5].val = 1;
    values[5].flags = 0;
    values[5].kind = RVK_Bool;
    values[6] = RValue_Undefined();
    values[7].v64 = 0;
    values[7].v32 = -9;
    values[7].flags = 0;
    values[7].kind = RVK_Int32;
    // An array value without a record is written as well, and must come back as a real array of
    // length 0.
    RValue nullArray;
    nullArray.pArr = nullptr;
    nullArray.flags = 0;
    nullArray.kind = RVK_Array;
    for (auto& v : values) RValue_WriteBinary(&v, &b);
    RValue_WriteBinary(&nullArray, &b);

    b.Seek(0);
    std::vector<RValue> back(9);
    for (auto& v : back) RValue_ReadBinary(&v, &b);
    EXPECT_EQ(back[0].val, -2.5);
    // After nine reads the position equals the bytes written, so no kind reads more or less than
    // it wrote. A mismatch would shift every later value.
    EXPECT_EQ(Bytes(b).size(), b.Position());
    EXPECT_STREQ(RValue_StringText(back[1]), "text");
    ASSERT_EQ(RValue_Kind(back[2]), RVK_Array);
    ASSERT_EQ(back[2].pArr->length, 1);
    EXPECT_STREQ(RValue_StringText(back[2].pArr->items[0]), "nested");
    EXPECT_EQ(back[3].v64, -1234567890123LL);
    EXPECT_EQ(RValue_Kind(back[4]), RVK_Ref);
    EXPECT_EQ(Ref_Code(back[4]), 0x2000002u);
    EXPECT_EQ(Ref_Index(back[4]), 5);
    EXPECT_EQ(RValue_Kind(back[5]), RVK_Bool);
    EXPECT_EQ(RValue_Kind(back[6]), RVK_Undefined);
    EXPECT_EQ(back[7].v32, -9);
    ASSERT_EQ(RValue_Kind(back[8]), RVK_Array);
    EXPECT_EQ(back[8].pArr->length, 0);
    // Strings held directly in values are released by hand, while the arrays are left to
    // RefArray_FreeAll.
    RValue_Free(&values[1]);
    RValue_Free(&back[1]);
    RefArray_FreeAll();
}

TEST(BinaryForm, HostileArrayCountIsRefused)
{
    IBuffer b;
    RValue k;
    // The kind word of an array, written by hand so that a count with no items behind it can
    // follow.
    k.v64 = 2;
    k.flags = 0;
    k.kind = RVK_Int64;
    b.Write(eBuffer_U32, &k);
    // Claims 1073741824 items in a buffer that ends right after the count. The reader must check
    // the count against the bytes left before it reserves anything, and return an empty array.
    RValue count = RValue_Real(1 << 30);
    b.Write(eBuffer_S32, &count);
    b.Seek(0);
    RValue back;
    RValue_ReadBinary(&back, &b);
    ASSERT_EQ(RValue_Kind(back), RVK_Array);
    EXPECT_EQ(back.pArr->length, 0);
    RefArray_FreeAll();
}

// A buffer laid over bytes that came from elsewhere (a loaded save) has used none of
// them yet: an array in it must still be read, measured against the buffer's size.
TEST(BinaryForm, ArrayInABufferOverExistingBytes)
{
    IBuffer b;
    RValue arr;
    arr.pArr = RefArray_Create();
    arr.flags = 0;
    arr.kind = RVK_Array;
    ASSERT_TRUE(RefArray_Reserve(arr.pArr, 2));
    arr.pArr->length = 2;
    arr.pArr->items[0] = RValue_Real(7);
    arr.pArr->items[1] = RValue_Real(-1.5);
    RValue_WriteBinary(&arr, &b);
    // 32 bytes: kind and length take 8, and each of the two numbers takes 4 + 8. The vector has to
    // outlive the buffer laid over it.
    std::vector<uint8_t> bytes = Bytes(b);

    IBuffer over;
    over.Wrap(bytes.data(), (int32_t)bytes.size(), eBuffer_Fixed, 1, false);
    // Confirms the condition under test: with a used size of 0, a count measured against used
    // bytes would be refused.
    EXPECT_EQ(over.UsedSize(), 0u);
    RValue back;
    RValue_ReadBinary(&back, &over);
    ASSERT_EQ(RValue_Kind(back), RVK_Array);
    ASSERT_EQ(back.pArr->length, 2);
    EXPECT_EQ(back.pArr->items[0].val, 7);
    EXPECT_EQ(back.pArr->items[1].val, -1.5);
    RefArray_FreeAll();
}
