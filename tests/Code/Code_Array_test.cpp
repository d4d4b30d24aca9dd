// Arrays: growth, errors, copy-on-write by owner tag, shared arrays, and their
// collected owners.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"

#include <gtest/gtest.h>

namespace
{
// Builds arrays by indexed writes into plain RValues and checks the resulting lengths, capacities,
// holder counts and owners, the record left by a bad index, and what the collector frees. The
// fixture saves the copy-on-write switch and the owner tag before each test and restores both
// afterwards, so a test may change them freely. No script code runs here: setting VM_ArrayOwner by
// hand takes the place of a change of frame.
struct ArrayFixture : ::testing::Test
{
    void SetUp() override
    {
        m_cow = g_ArrayCopyOnWrite;
        m_owner = VM_ArrayOwner;
        g_ArrayIndexError = ArrayIndexError{};
    }
    void TearDown() override
    {
        g_ArrayCopyOnWrite = m_cow;
        VM_ArrayOwner = m_owner;
        // Collects before the reset because some tests end with arrays still held by their locals;
        // those arrays are reached through their owner objects.
        GC_CollectAll();
        GC_Reset();
    }
    bool m_cow = true;
    int64_t m_owner = 0;
};

RValue Num(double d)
{
    return RValue_Real(d);
}
} // namespace

TEST_F(ArrayFixture, GrowthAndErrors)
{
    RValue v = RValue_Undefined();
    RValue x = Num(9);
    // Writing index 5 into an undefined value makes an array of length 5 + 1 = 6 and fills slots 0
    // to 4 with numbers.
    Array_SetIndexed(&v, &x, nullptr, 5);
    ASSERT_EQ(RValue_Kind(v), RVK_Array);
    ASSERT_NE(v.pArr->owner, nullptr);
    EXPECT_EQ(v.pArr->owner->m_objectKind, OBJK_ArrayOwner);
    EXPECT_EQ(static_cast<CArrayObject*>(v.pArr->owner)->m_array, v.pArr);
    EXPECT_EQ(v.pArr->length, 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(v.pArr->items[i].kind, RVK_Number);
    EXPECT_EQ(v.pArr->items[5].val, 9);

    Array_SetIndexed(&v, &x, nullptr, -1);
    EXPECT_EQ(g_ArrayIndexError.flag, 1);
    EXPECT_EQ(g_ArrayIndexError.index, -1);
    EXPECT_EQ(g_ArrayIndexError.length, 6);
    EXPECT_EQ(g_ArrayIndexError.trailing, -1);
    EXPECT_EQ(v.pArr->length, 6);

    // Starts at 5, so the 0 found afterwards must have been written by the failed read.
    RValue r = Num(5);
    EXPECT_FALSE(RValue_IndexArray(&r, &v, nullptr, 10, false, false));
    EXPECT_EQ(r.kind, RVK_Number);
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(g_ArrayIndexError.index, 10);
    EXPECT_EQ(g_ArrayIndexError.length, 6);

    // Growth by half against exact growth.
    struct Case
    {
        uint8_t flags;
        int32_t capacity;
    } cases[] = {{2, 6}, {0, 5}};
    // The write at index 3 gives capacity 4, and index 4 needs a fifth slot: flags 2 grows to 4 +
    // 4 / 2 = 6, flags 0 to exactly 5.
    for (const Case& c : cases)
    {
        RValue a = RValue_Undefined();
        Array_SetIndexed(&a, &x, nullptr, 3);
        a.pArr->flags = c.flags;
        ASSERT_EQ(a.pArr->capacity, 4);
        Array_SetIndexed(&a, &x, nullptr, 4);
        EXPECT_EQ(a.pArr->capacity, c.capacity);
        RValue_Free(&a);
    }
    RValue_Free(&v);
}

TEST_F(ArrayFixture, NestedWritesAndSelfElementsAndStringsTurnedIntoArrays)
{
    RValue a = RValue_Undefined();
    RValue one = Num(1);
    Array_SetIndexed(&a, &one, nullptr, 0);
    // A[0][2] = 5 where A[0] is a number: the element becomes an array.
    RValue ref = RValue_Undefined();
    ASSERT_TRUE(RValue_IndexArray(&ref, &a, nullptr, 0, true, true));
    ASSERT_EQ(ref.kind, RVK_Ptr);
    // Points at the element inside the storage of a, so the write below changes a itself; use it
    // before a can grow.
    RValue* inner = (RValue*)ref.ptr;
    RValue five = Num(5);
    Array_SetIndexed(inner, &five, nullptr, 2);
    ASSERT_EQ(RValue_Kind(a.pArr->items[0]), RVK_Array);
    EXPECT_EQ(a.pArr->items[0].pArr->items[2].val, 5);
    EXPECT_EQ(g_pArrayLastWritten, a.pArr->owner);

    // An element of the same array stored where it forces growth.
    RValue b = RValue_Undefined();
    RValue seven = Num(7);
    Array_SetIndexed(&b, &seven, nullptr, 0);
    b.pArr->flags = 0;
    // The source lies in the very storage that must grow from 1 to 41 slots, so its value has to
    // outlive the old storage.
    RefArray_SetEntry(&b, &b.pArr->items[0], nullptr, 40);
    EXPECT_EQ(b.pArr->items[40].val, 7);

    RValue s = RValue_Undefined();
    RValue_MakeString(&s, "text");
    Array_SetIndexed(&s, &seven, nullptr, 0);
    ASSERT_EQ(RValue_Kind(s), RVK_Array);
    EXPECT_EQ(s.pArr->length, 1);
    RValue_Free(&a);
    RValue_Free(&b);
    RValue_Free(&s);
}

TEST_F(ArrayFixture, CopyOnWriteCopiesForASecondHolderOnly)
{
    g_ArrayCopyOnWrite = true;
    VM_ArrayOwner = 1;
    RValue v1 = RValue_Undefined();
    RValue ten = Num(10), twenty = Num(20), thirty = Num(30);
    Array_SetIndexed(&v1, &ten, nullptr, 0);
    RValue v2 = RValue_Undefined();
    RValue_Copy(&v2, &v1);
    EXPECT_EQ(v1.pArr->refCount, 2);
    VM_ArrayOwner = 2; // another frame writes through its holder
    // Two holders and a new tag: v2 gets its own array, and the count of the old one drops from 2
    // to 1.
    Array_SetIndexed(&v2, &twenty, nullptr, 0);
    ASSERT_NE(v2.pArr, v1.pArr);
    EXPECT_EQ(v1.pArr->items[0].val, 10);
    EXPECT_EQ(v2.pArr->items[0].val, 20);
    EXPECT_EQ(v1.pArr->refCount, 1);
    RefArray* only = v1.pArr;
    // The tag is still 2 while this array was written under tag 1, so it is the holder count of 1
    // that prevents a copy.
    Array_SetIndexed(&v1, &thirty, nullptr, 0); // the only holder: no copy
    EXPECT_EQ(v1.pArr, only);
    EXPECT_EQ(v1.pArr->items[0].val, 30);
    RValue_Free(&v1);
    RValue_Free(&v2);
}

TEST_F(ArrayFixture, WithCopyOnWriteOffHoldersShareTheArray)
{
    g_ArrayCopyOnWrite = false;
    VM_ArrayOwner = 1;
    RValue v1 = RValue_Undefined(), v2 = RValue_Undefined();
    RValue ten = Num(10), twenty = Num(20);
    Array_SetIndexed(&v1, &ten, nullptr, 0);
    RValue_Copy(&v2, &v1);
    VM_ArrayOwner = 2;
    Array_SetIndexed(&v2, &twenty, nullptr, 0);
    EXPECT_EQ(v2.pArr, v1.pArr);
    EXPECT_EQ(v1.pArr->items[0].val, 20);
}

TEST_F(ArrayFixture, CollectorFreesUnreachableArraysAndMarksElements)
{
    CScriptObject* root = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    GC_AddRoot(root);
    RValue* cell = root->GetOrAddMemberById(1);
    GC_PushRoot(root);
    CScriptObject* inside = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    RValue sv;
    sv.pObj = inside;
    sv.flags = 0;
    sv.kind = RVK_Struct;
    RValue arr = RValue_Undefined();
    Array_SetIndexed(&arr, &sv, nullptr, 1);
    RValue_Copy(cell, &arr);
    RValue_Free(&arr);
    GC_PopRoots(1);
    // No root leads to this local, so its array counts as unreachable although the variable still
    // points at it; do not use it after the step.
    RValue loose = RValue_Undefined();
    RValue s = RValue_Undefined();
    RValue_MakeString(&s, "freed with its array");
    Array_SetIndexed(&loose, &s, nullptr, 0);
    RValue_Free(&s);
    EXPECT_EQ(RefArray_LiveCount(), 2);
    // Read before the collection, so the check can go through the table without reading a field of
    // a struct that might be gone.
    int32_t slot = inside->m_tableSlot;
    GC_FrameStep(0);
    EXPECT_EQ(RefArray_LiveCount(), 1);
    EXPECT_EQ(ObjectTable_Get(slot), inside); // reached through the array's element
    EXPECT_EQ(cell->pArr->items[1].pObj, inside);
    GC_RemoveRoot(root);
}
