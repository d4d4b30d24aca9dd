// Script objects: member map, the Add family, recycling, weak references.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
struct ObjectFixture : ::testing::Test
{
    void TearDown() override
    {
        GC_CollectAll();
        GC_Reset();
    }
};
} // namespace

TEST_F(ObjectFixture, MemberMapIsMadeOnFirstMemberWithTheDefaultKind)
{
    CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    ASSERT_NE(o, nullptr);
    EXPECT_GE(o->m_tableSlot, 0);
    EXPECT_EQ(o->FindMemberById(3), nullptr);
    // A new block has no map yet; a recycled one keeps its emptied map of 8.
    EXPECT_TRUE(!o->m_members || (o->m_members->Count() == 0 && o->m_members->Capacity() == 8));
    RValue* cell = o->GetOrAddMemberById(3);
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(o->m_members, nullptr);
    EXPECT_EQ(o->m_members->Capacity(), 8);
    EXPECT_EQ(cell->kind, RVK_Unset);
    EXPECT_EQ(o->GetOrAddMemberById(3), cell); // the same cell, not a second one
    // Cells do not move while the map grows.
    for (int32_t id = 10; id < 40; ++id)
        o->GetOrAddMemberById(id);
    EXPECT_EQ(o->FindMemberById(3), cell);
    EXPECT_EQ(o->MemberCount(), 31);
    GC_FreeObject(o, 0);
}

// A lookup stops at an empty own slot: after keys that share own slots (ids 8
// apart in a map of 8, and 16 apart once it grew) and removals that shift runs
// back, every present id is still found and every removed or never-added one is not.
TEST_F(ObjectFixture, LookupAgreesWithTheMembersAfterCollisionsAndRemovals)
{
    struct Case
    {
        std::vector<int32_t> add;
        std::vector<int32_t> remove;
    } cases[] = {
        {{1, 9, 17, 2}, {9}},           // a run over another key's own slot, its middle removed
        {{1, 9, 17, 2}, {1}},           // the run's head removed: the rest shift home
        {{6, 14, 22, 0}, {14}},         // a run that wraps past the map's end
        {{3, 11, 19, 27, 35, 4}, {3, 19, 35}}, // grown to 16: 3, 19, 35 share a slot
        {{5, 13}, {5, 13}},             // emptied again
    };
    for (const Case& c : cases)
    {
        CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        ASSERT_NE(o, nullptr);
        std::vector<RValue*> cells;
        for (int32_t id : c.add) cells.push_back(o->AddNewMemberById(id));
        for (int32_t id : c.remove)
        {
            RValue* cell = o->FindMemberById(id);
            ASSERT_NE(cell, nullptr) << id;
            ASSERT_TRUE(o->m_members->Delete(id));
            ValuePool_Free(cell, nullptr);
        }
        for (size_t i = 0; i < c.add.size(); ++i)
        {
            const int32_t id = c.add[i];
            const bool removed = std::find(c.remove.begin(), c.remove.end(), id) != c.remove.end();
            EXPECT_EQ(o->FindMemberById(id), removed ? nullptr : cells[i]) << "id " << id;
        }
        for (int32_t id : {5, 7, 30, 38, 46})
            if (std::find(c.add.begin(), c.add.end(), id) == c.add.end())
            {
                EXPECT_EQ(o->FindMemberById(id), nullptr) << "id " << id;
            }
        GC_FreeObject(o, 0);
    }
}

TEST_F(ObjectFixture, AddFamilyStoresPayloadKindAndAttributes)
{
    CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CScriptObject* child = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    struct Case
    {
        RValue* cell;
        uint32_t kind;
        double number;
        int64_t integer;
    } cases[] = {
        {o->AddIntById(1, 3, 7), RVK_Number, 3.0, 0},
        {o->AddBoolById(2, true, 7), RVK_Bool, 1.0, 0},
        {o->AddRealById(3, 2.5, 1), RVK_Number, 2.5, 0},
        {o->AddInt64ById(4, 1LL << 40, 7), RVK_Int64, 0, 1LL << 40},
        {o->AddRefById(5, 0x0100000002LL, 7), RVK_Ref, 0, 0x0100000002LL},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.cell, nullptr);
        EXPECT_EQ(c.cell->kind, c.kind);
        if (c.kind == RVK_Int64 || c.kind == RVK_Ref)
            EXPECT_EQ(c.cell->v64, c.integer);
        else
            EXPECT_EQ(c.cell->val, c.number);
    }
    EXPECT_EQ(cases[0].cell->flags, 7u);
    EXPECT_EQ(cases[2].cell->flags, 1u);
    RValue* s = o->AddStringById(6, "text", 7);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(RValue_StringText(*s), "text");
    // Overwriting a string member releases it (the leak check sees a failure).
    o->AddIntById(6, 1, 7);
    EXPECT_EQ(o->FindMemberById(6)->kind, RVK_Number);
    RValue* st = o->AddStructById(7, child, 7);
    EXPECT_EQ(st->pObj, child);
    RValue copy = RValue_Real(9);
    copy.flags = 3;
    RValue* v = o->AddValueById(8, &copy, 5);
    EXPECT_EQ(v->val, 9);
    EXPECT_EQ(v->flags, 5u);

    // Not extensible: refused, nothing changed.
    o->m_flags &= ~OBJF_EXTENSIBLE;
    EXPECT_EQ(o->AddIntById(1, 99, 7), nullptr);
    EXPECT_EQ(o->AddValueById(20, &copy, 7), nullptr);
    EXPECT_EQ(o->FindMemberById(1)->val, 3.0);
    EXPECT_EQ(o->FindMemberById(20), nullptr);
    GC_FreeObject(o, 0);
    GC_FreeObject(child, 0);
}

TEST_F(ObjectFixture, FreedPlainStructIsRecycledWithNothingLeft)
{
    CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CScriptObject* proto = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    o->AddStringById(1, "a", 7);
    o->m_prototype = proto;
    o->m_className = "struct";
    int32_t before = ScriptObject_RecycledCount(OBJK_Struct);
    GC_FreeObject(o, 0);
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), before + 1);
    GC_FreeObject(o, 0); // a second free of a waiting block is ignored
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), before + 1);
    CScriptObject* again = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    EXPECT_EQ(again, o);
    EXPECT_EQ(again->m_members, nullptr);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_EQ(again->m_className, nullptr);
    EXPECT_GE(again->m_tableSlot, 0);
    EXPECT_EQ(ObjectTable_Get(again->m_tableSlot), again);

    // Mode 1 keeps an emptied map of capacity 8 attached.
    again->GetOrAddMemberById(2);
    GC_FreeObject(again, 1);
    EXPECT_NE(again->m_members, nullptr);
    EXPECT_EQ(again->m_members->Count(), 0);
    GC_FreeObject(proto, 0);
}

TEST_F(ObjectFixture, ChainLookupFindsDeepMembersAndCreatesOnTheObject)
{
    CScriptObject* a = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CScriptObject* b = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CScriptObject* c = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    a->m_prototype = b;
    b->m_prototype = c;
    RValue* deep = c->AddIntById(4, 1, 7);
    EXPECT_EQ(a->GetMemberInChain(4), deep);
    EXPECT_EQ(a->FindMemberById(4), nullptr); // found, not copied
    RValue* made = a->GetMemberInChain(5);
    EXPECT_EQ(a->FindMemberById(5), made);
    EXPECT_EQ(c->FindMemberById(5), nullptr);
    GC_FreeObject(a, 0);
    GC_FreeObject(b, 0);
    GC_FreeObject(c, 0);
}

TEST_F(ObjectFixture, WeakReferencesClearWhenTheTargetIsFreed)
{
    CScriptObject* target = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CWeakRef* w1 = CWeakRef::Create(target);
    CWeakRef* w2 = CWeakRef::Create(target);
    ASSERT_EQ(target->m_weakRefCount, 2u);
    RValue out = RValue_Undefined();
    WeakRef_GetRef(w1, &out, ARRAY_INDEX_NONE);
    EXPECT_EQ(out.kind, RVK_Struct);
    EXPECT_EQ(out.pObj, target);
    w1->SetTarget(target); // the same target: nothing changes
    EXPECT_EQ(target->m_weakRefCount, 2u);

    // Freeing a weak reference first leaves the target alone.
    CScriptObject* other = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CWeakRef* w3 = CWeakRef::Create(other);
    GC_FreeObject(w3, 0);
    EXPECT_EQ(other->m_weakRefCount, 0u);

    GC_FreeObject(target, 0);
    EXPECT_EQ(w1->m_target, nullptr);
    EXPECT_EQ(w2->m_target, nullptr);
    WeakRef_GetRef(w2, &out, ARRAY_INDEX_NONE);
    EXPECT_EQ(out.kind, RVK_Undefined);
    GC_FreeObject(w1, 0);
    GC_FreeObject(w2, 0);
    GC_FreeObject(other, 0);
}

TEST_F(ObjectFixture, CellPoolAddsASlabWhenItRunsDry)
{
    int32_t slabs = ValuePool_SlabCount();
    // Drain what is free now, then take one slab's worth more.
    int32_t n = ValuePool_GlobalFreeCount() + 0xFFFF * 2;
    RValue** cells = new RValue*[(size_t)n];
    for (int32_t i = 0; i < n; ++i)
        cells[i] = ValuePool_Alloc();
    EXPECT_GT(ValuePool_SlabCount(), slabs);
    for (int32_t i = 0; i < n; ++i)
        ValuePool_Free(cells[i], nullptr);
    EXPECT_GE(ValuePool_GlobalFreeCount(), n);
    EXPECT_GE(ValuePool_GetMemoryUsed(), (int64_t)n * 16);
    delete[] cells;
}
