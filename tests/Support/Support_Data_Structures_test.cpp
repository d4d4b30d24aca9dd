// The shared layer of the data structures, called directly: the value
// comparison, the hex text form of every kind (written and read back), the
// read modes of the older versions and the checks on malformed texts.
//
// The expected hex texts were made independently of this code, with Python's
// struct and binascii from the documented layouts, e.g. for a list holding 1:
//   binascii.hexlify(struct.pack('<i', 303) + struct.pack('<i', 1)
//                    + struct.pack('<i', 0) + struct.pack('<d', 1.0)).upper()
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/IO/Async_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
RValue Num(double d)
{
    return RValue_Real(d);
}
RValue Kind(uint32_t kind, int64_t payload)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
RValue I32(int32_t i)
{
    RValue v = Kind(RVK_Int32, 0);
    v.v32 = i;
    return v;
}
RValue I64(int64_t i)
{
    return Kind(RVK_Int64, i);
}
RValue Bool(bool b)
{
    RValue v = Num(b ? 1 : 0);
    v.kind = RVK_Bool;
    return v;
}
RValue Ref(uint32_t code, int32_t index)
{
    return Ds_MakeHandle(code, index);
}

// Strings are kept alive by the test for its whole run.
struct Str
{
    RValue v;
    explicit Str(const char* t)
    {
        v.flags = 0;
        RValue_MakeString(&v, t);
    }
    ~Str() { RValue_Free(&v); }
};

std::string Take(char* text)
{
    std::string s = text ? text : "";
    MemMgr_Free(text);
    return s;
}

TEST(DsCompareValues, AcrossKinds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Str twelve("12"), word("abc"), abd("abd"), empty(""), yes("TRUE");
    RValue undef = RValue_Undefined();
    RValue noText = Kind(RVK_String, 0); // a String without a record
    int dummy;
    RValue p1 = Kind(RVK_Ptr, (int64_t)(intptr_t)&dummy), p2 = Kind(RVK_Ptr, (int64_t)(intptr_t)(&dummy + 1));
    struct Case
    {
        const char* what;
        RValue a, b;
        int32_t expected;
    } cases[] = {
        {"within precision", Num(1), Num(1.000000001), 0},
        {"beyond precision", Num(1), Num(1.00000002), -1},
        {"exactly the precision", Num(1), Num(1 + 1e-08), 0},
        {"int32 in single precision", I32(3), Num(3.0000001), 0},
        {"number against int32", Num(2), I32(3), -1},
        {"text 12 against 12", twelve.v, Num(12), 0},
        {"12 against text 12", Num(12), twelve.v, 0},
        {"no number against 12", word.v, Num(12), 1},
        {"12 against no number", Num(12), word.v, 1},
        {"NaN against NaN", Num(nan), Num(nan), -2},
        {"inf against inf", Num(inf), Num(inf), 0},
        {"inf against -inf", Num(inf), Num(-inf), 1},
        {"handles of two codes", Ref(DS_REF_LIST, 1), Ref(DS_REF_MAP, 1), -1},
        {"handle against its index", Ref(DS_REF_LIST, 1), I32(1), 0},
        {"handle against its index as a number", Ref(DS_REF_MAP, 4), Num(4), 0},
        {"undefined against undefined", undef, undef, 0},
        {"undefined against 5", undef, Num(5), -2},
        {"5 against undefined", Num(5), undef, -2},
        {"strings", word.v, abd.v, -1},
        {"missing text against empty", noText, empty.v, 0},
        {"missing text against text", noText, word.v, 1},
        {"int64 against int32", I64(-5), I32(-4), -1},
        {"int64 against number", I64(1LL << 40), Num((double)(1LL << 40)), 0},
        {"bool against int32", Bool(true), I32(1), 0},
        {"text true against bool", yes.v, Bool(true), 0},
        {"text against int64", twelve.v, I64(13), -1},
        {"pointers by identity", p1, p2, 1},
        {"string against undefined", word.v, undef, 1},
        {"number first against a pointer", Num(1), p1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ds_CompareValues(&c.a, &c.b, 1e-08), c.expected) << c.what;
}

TEST(DsCompareValues, UnsetReportsAndCountsAsEqual)
{
    RValue unset = Kind(RVK_Unset, 0);
    RValue five = Num(5);
    bool before = g_ErrorOccurred;
    EXPECT_EQ(Ds_CompareValues(&unset, &five, 1e-08), 0);
    EXPECT_TRUE(g_ErrorOccurred);
    g_ErrorOccurred = before;
}

// Every kind's text form against bytes made independently, then read back and
// written again.
TEST(DsTextForm, EveryKindMatchesTheLayout)
{
    Str abc("abc"), hi("hi"), a("a"), x("x"), y("y");
    RValue one = Num(1), two = Num(2), three = Num(3), five = Num(5);

    DsList empty;
    EXPECT_EQ(Take(empty.Write()), "2F01000000000000");

    DsList l1;
    l1.Add(&one);
    EXPECT_EQ(Take(l1.Write()), "2F0100000100000000000000000000000000F03F");

    DsList labc;
    labc.Add(&abc.v);
    EXPECT_EQ(Take(labc.Write()), "2F010000010000000100000003000000616263");

    // 2.5, "hi", Int32 -7, Int64 2^40, Bool true, Undefined, a list handle 3.
    DsList mixed;
    RValue vals[] = {Num(2.5),           hi.v, I32(-7), I64(1LL << 40), Bool(true), RValue_Undefined(),
                     Ref(DS_REF_LIST, 3)};
    for (const RValue& v : vals)
        mixed.Add(&v);
    const char* kMixed =
        "2F010000070000000000000000000000000004400100000002000000686907000000F9FFFFFF0A000000000000"
        "00000100000D000000000000000000F03F050000000F0000000300000001000002";
    EXPECT_EQ(Take(mixed.Write()), kMixed);
    DsList back;
    ASSERT_TRUE(back.Read(kMixed, false));
    EXPECT_EQ(Take(back.Write()), kMixed);
    EXPECT_EQ(RValue_Kind(*back.GetItem(2)), (uint32_t)RVK_Int32);
    EXPECT_EQ(back.GetItem(6)->v64, Ref_Make(DS_REF_LIST, 3));

    DsStack st;
    st.Push(&one);
    st.Push(&two);
    const char* kStack = "670000000200000000000000000000000000F03F000000000000000000000040";
    EXPECT_EQ(Take(st.Write()), kStack);
    DsStack st2;
    ASSERT_TRUE(st2.Read(kStack, false));
    RValue top = RValue_Undefined();
    ASSERT_TRUE(st2.Pop(&top));
    EXPECT_EQ(top.val, 2);

    // Enqueue 1, 2, 3 and dequeue one: end 3, head 1, 16 slots, the dequeued
    // slot and the unused ones as zeros.
    DsQueue q;
    q.Enqueue(&one);
    q.Enqueue(&two);
    q.Enqueue(&three);
    RValue out = RValue_Undefined();
    q.Dequeue(&out);
    std::string kQueue = "CB000000030000000100000010000000" + std::string("000000000000000000000000") +
                         "000000000000000000000040" + "000000000000000000000840";
    for (int i = 0; i < 13; ++i)
        kQueue += "000000000000000000000000";
    EXPECT_EQ(Take(q.Write()), kQueue);
    DsQueue q2;
    ASSERT_TRUE(q2.Read(kQueue.c_str(), false));
    EXPECT_EQ(q2.Size(), 2);
    EXPECT_EQ(q2.Head()->val, 2);

    DsMap m;
    m.Add(&a.v, &one);
    const char* kMap = "930100000100000001000000010000006100000000000000000000F03F";
    EXPECT_EQ(Take(m.Write()), kMap);
    DsMap m2;
    ASSERT_TRUE(m2.Read(kMap));
    ASSERT_NE(m2.Find(&a.v), nullptr);
    EXPECT_EQ(m2.Find(&a.v)->value.val, 1);

    DsPriority p;
    p.Add(&x.v, &five);
    p.Add(&y.v, &one);
    const char* kPriority =
        "F70100000200000000000000000000000000144000000000000000000000F03F01000000010000007801000000"
        "0100000079";
    EXPECT_EQ(Take(p.Write()), kPriority);
    DsPriority p2;
    ASSERT_TRUE(p2.Read(kPriority, false));
    EXPECT_STREQ(RValue_StringText(*p2.FindMin()), "y");

    // Cells column by column: a 2 × 1 and a 1 × 2 grid of 7 and 8 write the
    // same cells under different sizes.
    RValue seven = Num(7), eight = Num(8);
    DsGrid g21(2, 1), g12(1, 2);
    g21.SetCell(0, 0, &seven);
    g21.SetCell(1, 0, &eight);
    g12.SetCell(0, 0, &seven);
    g12.SetCell(0, 1, &eight);
    EXPECT_EQ(Take(g21.Write()), "5B0200000200000001000000000000000000000000001C40000000000000000000002040");
    EXPECT_EQ(Take(g12.Write()), "5B0200000100000002000000000000000000000000001C40000000000000000000002040");
    DsGrid g(0, 0);
    ASSERT_TRUE(g.Read("5B0200000100000002000000000000000000000000001C40000000000000000000002040", false));
    EXPECT_EQ(g.m_height, 2);
    EXPECT_EQ(g.Cell(0, 1)->val, 8);
    RValue_Free(&top);
}

TEST(DsTextForm, OlderVersionsAndLegacyValues)
{
    // Version 301: a tag-2 value is a row count, rows of a length and values.
    DsList first;
    ASSERT_TRUE(first.Read(
        "2D0100000100000002000000020000000100000000000000000000000000F03F0200000000000000000000000000"
        "0040000000000000000000000840",
        false));
    RValue* outer = first.GetItem(0);
    ASSERT_EQ(RValue_Kind(*outer), (uint32_t)RVK_Array);
    ASSERT_EQ(outer->pArr->length, 2);
    EXPECT_EQ(outer->pArr->items[1].pArr->length, 2);
    EXPECT_EQ(outer->pArr->items[1].pArr->items[1].val, 3);

    // Version 302 with a row count of 1: a flat array.
    DsList second;
    ASSERT_TRUE(second.Read(
        "2E01000001000000020000000100000002000000000000000000000000001040000000000000000000001440", false));
    ASSERT_EQ(second.GetItem(0)->pArr->length, 2);
    EXPECT_EQ(second.GetItem(0)->pArr->items[0].val, 4);

    // Legacy: each value a tag, a double and a string; strings whatever the tag.
    DsList legacy;
    ASSERT_TRUE(legacy.Read(
        "2F010000020000000000000000000000000022400300000078797A070000000000000000000000020000006869", true));
    EXPECT_STREQ(RValue_StringText(*legacy.GetItem(0)), "xyz");
    EXPECT_STREQ(RValue_StringText(*legacy.GetItem(1)), "hi");

    // Nested arrays in the current version, read back and written again.
    const char* kNested =
        "2F01000001000000020000000200000000000000000000000000F03F020000000100000001000000010000007A";
    DsList nested;
    ASSERT_TRUE(nested.Read(kNested, false));
    EXPECT_EQ(Take(nested.Write()), kNested);
}

TEST(DsTextForm, MalformedTextsAreRefusedOrCut)
{
    RValue one = Num(1);
    DsList l;
    l.Add(&one);
    // Another kind's version: refused, the list unchanged.
    EXPECT_FALSE(l.Read("930100000000000000", false));
    EXPECT_EQ(l.Size(), 1);
    // A count the data cannot hold is refused before anything is allocated.
    EXPECT_FALSE(l.Read("2F010000FFFFFF7F00000000", false));
    EXPECT_EQ(l.Size(), 1);
    // An array count beyond the data: the value stays Undefined.
    ASSERT_TRUE(l.Read("2F0100000100000002000000FFFFFF7F", false));
    EXPECT_EQ(RValue_Kind(*l.GetItem(0)), (uint32_t)RVK_Undefined);
    // A struct tag and a tag with mark bits read as Undefined (never as a
    // marked value that would name a container).
    ASSERT_TRUE(l.Read("2F01000002000000060000000000008000000000", false));
    EXPECT_EQ(RValue_Kind(*l.GetItem(0)), (uint32_t)RVK_Undefined);
    EXPECT_EQ(l.GetItem(1)->kind, (uint32_t)RVK_Undefined);
    // A text that ends early: the missing values are zeros.
    ASSERT_TRUE(l.Read("2F0100000200000000000000000000000000F03F", false));
    EXPECT_EQ(l.Size(), 2);
    EXPECT_EQ(RValue_Kind(*l.GetItem(1)), (uint32_t)RVK_Number);

    DsGrid g(1, 1);
    EXPECT_FALSE(g.Read("5B020000FFFF0000FFFF0000", false)); // 2^32 cells
    EXPECT_FALSE(g.Read("5B020000FFFFFFFF01000000", false)); // negative width
    EXPECT_EQ(g.m_width, 1);

    DsQueue q;
    EXPECT_FALSE(q.Read("CB000000020000000300000004000000", false)); // head beyond end
    EXPECT_FALSE(q.Read("CB000000050000000000000002000000", false)); // end beyond the slots
    EXPECT_FALSE(q.Read("CB0000000100000000000000FFFFFF7F", false)); // slots beyond the data

    DsPriority p;
    EXPECT_FALSE(p.Read("F7010000FFFFFF3F", false));

    DsMap m;
    RValue k = Num(3);
    m.Add(&k, &one);
    EXPECT_FALSE(m.Read("94010000")); // version 404: false, and the map is empty
    EXPECT_EQ(m.Size(), 0);
}

TEST(DsTextForm, LegacyColonMap)
{
    DsMap m;
    ASSERT_TRUE(m.Read("1:41:3FF0000000000000"));
    ASSERT_EQ(m.Size(), 1);
    DsMapEntry* e = m.FindFirst();
    EXPECT_STREQ(RValue_StringText(e->key), "A");
    EXPECT_EQ(e->value.val, 1.0);
    // Two entries, the second with a number key and a string value; a repeated
    // key is linked twice.
    ASSERT_TRUE(m.Read("3:41:42,2x4000:4344,2x4000:45"));
    EXPECT_EQ(m.Size(), 3);
}
} // namespace

namespace
{
TEST(DsContainers, ListGrowthSteps)
{
    DsList l;
    RValue v = Num(1);
    for (int i = 0; i < 16; ++i)
        l.Add(&v);
    EXPECT_EQ(l.m_capacity, 16);
    l.Add(&v);
    EXPECT_EQ(l.m_capacity, 32);
    l.Set(119, &v, nullptr); // a set past the end grows to count + 16
    EXPECT_EQ(l.m_capacity, 136);
    while (l.Size() < 136)
        l.Add(&v);
    EXPECT_EQ(l.m_capacity, 136);
    l.Add(&v);
    EXPECT_EQ(l.m_capacity, 153);
}

TEST(DsContainers, QueueCompactsOnlyPastHalfAndSixteen)
{
    DsQueue q;
    for (int i = 0; i < 40; ++i)
    {
        RValue v = Num(i);
        q.Enqueue(&v);
    }
    RValue out = RValue_Undefined();
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(q.Dequeue(&out));
    EXPECT_EQ(out.val, 16);
    EXPECT_EQ(q.m_head, 17); // old head 16 < 40 / 2: no move yet
    for (int i = 0; i < 4; ++i)
        q.Dequeue(&out);
    EXPECT_EQ(out.val, 20);
    EXPECT_EQ(q.m_head, 0); // the 21st took position 20 >= 20
    EXPECT_EQ(q.m_end, 19);
    EXPECT_EQ(q.Head()->val, 21);
    EXPECT_EQ(q.Tail()->val, 39);
}

TEST(DsContainers, ShuffleOfOneEntryStillDraws)
{
    DsList l;
    RValue v = Num(7);
    l.Add(&v);
    Random_SetSeedHigh(42);
    l.Shuffle();
    uint32_t after = Random_NextU32();
    Random_SetSeedHigh(42);
    for (int i = 0; i < 16; ++i)
        Random_NextU32();
    EXPECT_EQ(after, Random_NextU32());
    EXPECT_EQ(l.GetItem(0)->val, 7);
}

// Mixed kinds have no consistent order: the sort must still end with every
// entry once.
TEST(DsContainers, SortWithAnInconsistentComparison)
{
    Str word("word"), seven("7");
    DsList l;
    for (int i = 0; i < 500; ++i)
    {
        RValue v = i % 3 == 0 ? Num(500 - i) : (i % 3 == 1 ? word.v : RValue_Undefined());
        if (i % 7 == 0) v = seven.v;
        l.Add(&v);
    }
    l.Sort(true);
    l.Sort(false);
    ASSERT_EQ(l.Size(), 500);
    int words = 0;
    for (int i = 0; i < 500; ++i)
        words += RValue_Kind(*l.GetItem(i)) == RVK_String && RValue_StringText(*l.GetItem(i))[0] == 'w';
    int expected = 0;
    for (int i = 0; i < 500; ++i)
        expected += i % 7 != 0 && i % 3 == 1;
    EXPECT_EQ(words, expected);
}

TEST(DsContainers, MapKeysByHashAndComparison)
{
    DsMap m;
    RValue one = Num(1), two = Num(2);
    RValue handle = Ref(DS_REF_LIST, 3), three = I32(3);
    EXPECT_TRUE(m.Add(&handle, &one));
    EXPECT_FALSE(m.Add(&three, &two)); // the handle and its index are one key
    RValue numberTwo = Num(2), int64Two = I64(2);
    m.Set(&numberTwo, &one, nullptr);
    m.Set(&int64Two, &two, nullptr);
    EXPECT_EQ(m.Size(), 2);
    EXPECT_EQ(RValue_Kind(m.Find(&numberTwo)->key), (uint32_t)RVK_Int64); // the key was overwritten
    // Bucket order across a one-bucket map is insertion order.
    DsMap single(1);
    for (int i = 5; i > 0; --i)
    {
        RValue k = Num(i);
        single.Add(&k, &one);
    }
    std::vector<double> order;
    single.ForEach([&](DsMapEntry* e) { order.push_back(e->key.val); });
    EXPECT_EQ(order, (std::vector<double>{5, 4, 3, 2, 1}));
    RValue k3 = Num(3);
    EXPECT_EQ(single.FindNext(&k3)->key.val, 2);
    EXPECT_EQ(single.FindPrevious(&k3)->key.val, 4);
    single.Delete(&k3);
    EXPECT_EQ(single.FindNext(&k3), nullptr);
}

TEST(DsContainers, PriorityRemovalMovesTheLastPair)
{
    Str a("a"), b("b"), c("c");
    RValue five = Num(5), oneP = Num(1);
    DsPriority p;
    p.Add(&a.v, &five);
    p.Add(&b.v, &oneP);
    p.Add(&c.v, &oneP);
    RValue out = RValue_Undefined();
    p.DeleteMin(&out);
    EXPECT_STREQ(RValue_StringText(out), "b");
    EXPECT_STREQ(RValue_StringText(p.m_values[1]), "c"); // c took b's place
    p.DeleteValue(&a.v);
    EXPECT_STREQ(RValue_StringText(p.m_values[0]), "c");
    p.DeleteMax(&out);
    EXPECT_STREQ(RValue_StringText(out), "c");
    p.DeleteMax(&out);
    EXPECT_EQ(RValue_Kind(out), (uint32_t)RVK_Number);
    EXPECT_EQ(out.val, 0);
}

TEST(DsContainers, DestroyAllEmptiesEveryTable)
{
    int32_t stack = g_DsStacks.AllocIndex();
    g_DsStacks.slots[stack] = new DsStack();
    int32_t grid = g_DsGrids.AllocIndex();
    g_DsGrids.slots[grid] = new DsGrid(2, 2);
    int32_t map = DsMap_Create();
    ASSERT_GE(map, 0);
    EXPECT_TRUE(DsMap_AddReal(map, "k", 1));
    EXPECT_FALSE(DsMap_AddReal(map, "k", 2)); // an existing key keeps its value
    EXPECT_EQ(DsMap_Find(map, "k")->val, 1);
    EXPECT_EQ(DsMap_AddRealChecked(map + 1000, "k", 1), 0);
    g_AsyncLoad = map;
    DsAll_Destroy();
    EXPECT_EQ(g_AsyncLoad, -1);
    int32_t highest;
    EXPECT_EQ(DsStack_CountUsed(&highest, nullptr), 0);
    EXPECT_EQ(DsGrid_CountUsed(&highest, nullptr), 0);
    EXPECT_EQ(DsMap_CountUsed(&highest, nullptr), 0);
    EXPECT_EQ(highest, -1);
    DestroyDsMap(map, false); // already gone: a message, nothing else
}
} // namespace

namespace
{
// A chain of marks list -> map -> list -> ... far deeper than the native stack
// could follow one frame per link; destroying the head destroys all of it.
TEST(DsContainers, LongChainsOfMarksAreDestroyedWithoutRecursion)
{
    const int32_t n = 10000;
    int32_t first = -1, previousMap = -1;
    for (int32_t i = 0; i < n; ++i)
    {
        DsMutexGuard lock;
        int32_t li = DsList_AllocIndex();
        g_DsLists.slots[li] = new DsList();
        int32_t mi = DsMap_AllocIndex();
        g_DsMaps.slots[mi] = new DsMap(1);
        RValue mapMark = Num(mi);
        mapMark.kind |= DS_MARK_MAP;
        g_DsLists.slots[li]->Add(&mapMark);
        if (previousMap >= 0)
        {
            Str key("next");
            RValue listMark = Num(li);
            listMark.kind |= DS_MARK_LIST;
            g_DsMaps.slots[previousMap]->Add(&key.v, &listMark);
        }
        if (first < 0) first = li;
        previousMap = mi;
    }
    int32_t highest;
    ASSERT_EQ(DsList_CountUsed(&highest, nullptr), n);
    DsList_DestroyIndex(first);
    EXPECT_EQ(DsList_CountUsed(&highest, nullptr), 0);
    EXPECT_EQ(DsMap_CountUsed(&highest, nullptr), 0);
}
} // namespace

namespace
{
// Handles of different kinds with one index share a hash but are different
// keys; a Number matches the first of them in chain order. Then a bulk run of
// adds and deletes against a plain model.
TEST(DsContainers, MapLookupsAcrossEqualHashesAndManyKeys)
{
    Str a("a"), b("b"), c("c");
    RValue rl = Ref(DS_REF_LIST, 1), rm = Ref(DS_REF_MAP, 1), rg = Ref(DS_REF_GRID, 1), one = Num(1);
    DsMap m;
    ASSERT_TRUE(m.Add(&rl, &a.v));
    ASSERT_TRUE(m.Add(&rm, &b.v));
    ASSERT_TRUE(m.Add(&rg, &c.v));
    EXPECT_STREQ(RValue_StringText(m.Find(&rm)->value), "b");
    EXPECT_STREQ(RValue_StringText(m.Find(&one)->value), "a");
    EXPECT_EQ(m.FindNext(&rm)->key.v64, rg.v64);
    m.Delete(&rl);
    EXPECT_EQ(m.Find(&rl), nullptr);
    EXPECT_STREQ(RValue_StringText(m.Find(&rg)->value), "c");
    EXPECT_STREQ(RValue_StringText(m.Find(&one)->value), "b");

    DsMap big;
    std::vector<int> present(6000, 0);
    uint32_t x = 7;
    for (int step = 0; step < 30000; ++step)
    {
        x = x * 1103515245u + 12345u;
        int k = (int)((x >> 8) % 6000);
        RValue key = Num(k), value = Num(k * 2);
        if ((x >> 4) % 3 == 0)
        {
            big.Delete(&key);
            present[k] = 0;
        }
        else
        {
            EXPECT_EQ(big.Add(&key, &value), present[k] == 0);
            present[k] = 1;
        }
    }
    int count = 0;
    for (int k = 0; k < 6000; ++k)
    {
        RValue key = Num(k);
        DsMapEntry* e = big.Find(&key);
        ASSERT_EQ(e != nullptr, present[k] == 1) << k;
        if (e)
        {
            EXPECT_EQ(e->value.val, k * 2);
        }
        count += present[k];
    }
    EXPECT_EQ(big.Size(), count);
}
} // namespace
