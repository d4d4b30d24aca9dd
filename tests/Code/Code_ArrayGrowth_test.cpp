// Arrays that grow one element at a time, from script: every way a script gets an
// array grows it by half, what the script sees (length, elements, the copy a
// second holder gets) is as with exact growth, and a long run of appends is
// linear.
#include "harness/TestGame.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testgame::Game;

std::string LastError()
{
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}

// The elements of an array value as numbers; empty for anything else.
std::vector<double> Elements(const RValue& v)
{
    std::vector<double> out;
    if (RValue_Kind(v) != RVK_Array || !v.pArr) return out;
    for (int32_t i = 0; i < v.pArr->length; ++i)
        out.push_back(RValue_ToReal(&v.pArr->items[i]));
    return out;
}

const char* kSources = R"(
.code literal locals=1
    push.i 3
    conv.i.v
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    call.i @@NewLFLArray@@ 3
    pop.v.v local.a
    push.i 4
    push.i 3
    pop.v.i local.a!immtarget
    push.i 11
    push.i 10
    pop.v.i local.a!immtarget
    pushlocal.v a
    ret.v
.end
.code fresh locals=1
    push.i 9
    push.i 5
    pop.v.i local.a!immtarget
    push.i 8
    push.i 6
    pop.v.i local.a!immtarget
    pushlocal.v a
    ret.v
.end
.code frommap locals=2
    call.i ds_map_create 0
    pop.v.v local.m
    push.i 20
    conv.i.v
    push.s "k"
    conv.s.v
    pushlocal.v m
    call.i ds_map_add 3
    popnull.v
    pushlocal.v m
    call.i ds_map_values_to_array 1
    pop.v.v local.a
    pushlocal.v m
    call.i ds_map_destroy 1
    popnull.v
    push.i 7
    push.i 3
    pop.v.i local.a!immtarget
    pushlocal.v a
    ret.v
.end
.code nested locals=1
    pushi.e 0
    pop.v.i global.g
    pushi.e 0
    pop.v.i local.k
loop:
    pushlocal.v k
    push.i 100
    set.i.v lt
    bf done
    pushlocal.v k            ; a[k][0] = k: the outer array grows through the element push
    pushlocal.v k
    conv.v.i
    push.v global.g!immtarget|b28
    push.i 0
    break.e arrayset
    pushlocal.v k
    push.e 1
    add.i.v
    pop.v.v local.k
    b loop
done:
    push.v global.g
    ret.v
.end
.code cow
    push.i 1
    break.e setowner
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    call.i @@NewLFLArray@@ 2
    pop.v.v global.a
    push.i 3
    push.i 2
    pop.v.i global.a!immtarget    ; a grows under owner 1 ...
    push.v global.a
    pop.v.v global.b              ; ... b holds it too ...
    push.i 2
    break.e setowner
    push.i 9
    push.i 5
    pop.v.i global.b!immtarget    ; ... and a store under owner 2 grows b's own copy
    push.i 6
    push.i 3
    pop.v.i global.a!immtarget    ; a, now the only holder of its array, grows it in place
    exit.i
.end
.code geta
    push.v global.a
    ret.v
.end
.code getb
    push.v global.b
    ret.v
.end
.code append locals=2
    call.i @@NewLFLArray@@ 0
    pop.v.v local.a
    pushi.e 0
    pop.v.i local.i
loop:
    pushlocal.v i
    push.i 200000
    set.i.v lt
    bf done
    pushlocal.v i
    pushlocal.v i
    conv.v.i
    pop.v.v local.a!immtarget
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushlocal.v a
    ret.v
.end
)";
} // namespace

TEST(ArrayGrowth, EveryArrayAScriptMakesGrowsByHalfAndReadsTheSame)
{
    Game g(kSources);
    ASSERT_TRUE(g.ok()) << g.error();
    const struct
    {
        const char* entry;
        std::vector<double> elements;
    } cases[] = {
        // A literal, then stores past its end.
        {"literal", {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 11}},
        // A store into a variable that holds no array makes one.
        {"fresh", {0, 0, 0, 0, 0, 9, 8}},
        // An array a builtin made.
        {"frommap", {20, 0, 0, 7}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        RValue r = g.Run(c.entry);
        ASSERT_EQ(LastError(), "");
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Array);
        EXPECT_EQ(Elements(r), c.elements);
        EXPECT_TRUE(r.pArr->flags & REFARRAY_GROW_BY_HALF);
        EXPECT_FALSE(r.pArr->flags & REFARRAY_IMMUTABLE);
        RValue_Free(&r);
    }
}

// a[k][0] = k grows the outer array through the element push, one element at a
// time: by half there too, so that path is as linear as a plain store.
TEST(ArrayGrowth, AnOuterArrayGrownThroughNestedStoresGrowsByHalf)
{
    Game g(kSources);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue a = g.Run("nested");
    ASSERT_EQ(LastError(), "");
    ASSERT_EQ(RValue_Kind(a), (uint32_t)RVK_Array);
    EXPECT_EQ(a.pArr->length, 100);
    EXPECT_GT(a.pArr->capacity, a.pArr->length) << "grown to exactly the length at every store";
    EXPECT_TRUE(a.pArr->flags & REFARRAY_GROW_BY_HALF);
    // Each row is the array the nested store made of a number it found.
    EXPECT_EQ(Elements(a.pArr->items[0]), (std::vector<double>{0}));
    EXPECT_EQ(Elements(a.pArr->items[42]), (std::vector<double>{42}));
    EXPECT_TRUE(a.pArr->items[42].pArr->flags & REFARRAY_GROW_BY_HALF);
    RValue_Free(&a);
}

// A second holder's store copies the array with its length, not its capacity:
// neither holder sees the other's growth.
TEST(ArrayGrowth, CopyOnWriteAfterGrowthKeepsEachHoldersLength)
{
    Game g(kSources);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue none = g.Run("cow");
    RValue_Free(&none);
    ASSERT_EQ(LastError(), "");
    RValue a = g.Run("geta");
    RValue b = g.Run("getb");
    EXPECT_EQ(Elements(a), (std::vector<double>{1, 2, 3, 6}));
    EXPECT_EQ(Elements(b), (std::vector<double>{1, 2, 3, 0, 0, 9}));
    ASSERT_EQ(RValue_Kind(a), (uint32_t)RVK_Array);
    ASSERT_EQ(RValue_Kind(b), (uint32_t)RVK_Array);
    EXPECT_NE(a.pArr, b.pArr);
    RValue_Free(&a);
    RValue_Free(&b);
}

// 200,000 appends: with exact growth every one copied the whole array (quadratic:
// minutes under the sanitizers). The storage stays within half again of the length.
TEST(ArrayGrowth, TwoHundredThousandAppendsAreLinear)
{
    Game g(kSources);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue a = g.Run("append");
    ASSERT_EQ(LastError(), "");
    ASSERT_EQ(RValue_Kind(a), (uint32_t)RVK_Array);
    ASSERT_EQ(a.pArr->length, 200000);
    EXPECT_LE(a.pArr->capacity, 200000 + 200000 / 2);
    for (int32_t i : {0, 1, 99999, 199999})
        EXPECT_EQ(RValue_ToReal(&a.pArr->items[i]), (double)i);
    RValue_Free(&a);
}
