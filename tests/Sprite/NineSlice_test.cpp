// The NineSlice object: its native class, the six properties read and written
// through the shared prototype as the interpreter does (with and without an
// index), the changed flag, and the refusals of bad indices and arrays.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Sprite/NineSlice.h"
#include "harness/ConsoleLines.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const char* kEmpty = ".code main\n    exit.i\n.end\n";

class NineSliceObject : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_game = new testgame::Game(kEmpty);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        ns = new NineSlice();
        GC_AddRoot(ns);
    }
    void TearDown() override
    {
        if (ns) GC_RemoveRoot(ns);
        Error_ResetForRestart();
        delete m_game;
    }

    RValue* Property(const char* name)
    {
        RValue* cell = ns->m_prototype ? ns->m_prototype->FindMemberById(Variable_FindOrAddSlot(name)) : nullptr;
        EXPECT_TRUE(Property_IsObject(cell)) << name;
        return cell;
    }
    RValue Get(const char* name, int32_t index = ARRAY_INDEX_NONE)
    {
        RValue r = RValue_Undefined();
        if (RValue* cell = Property(name)) RValue_Fetch(&r, cell, ns, index);
        return r;
    }
    void Set(const char* name, const RValue& v, int32_t index = ARRAY_INDEX_NONE)
    {
        if (RValue* cell = Property(name)) RValue_Assign(cell, &v, ns, index);
    }
    // The message of the error f raised, shown as a report rather than thrown;
    // "" when it raised none.
    template <typename F> static std::string ErrorOf(F f)
    {
        const uint32_t marker = g_ExceptionMarker;
        const bool show = g_ShowErrors;
        g_ExceptionMarker = 0;
        g_ShowErrors = false;
        Error_ResetForRestart();
        g_ErrorOccurred = false;
        f();
        g_ExceptionMarker = marker;
        g_ShowErrors = show;
        if (!g_ErrorOccurred) return "";
        std::string last = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        size_t colon = last.rfind(":\n");
        std::string msg = colon == std::string::npos ? last : last.substr(colon + 2);
        while (!msg.empty() && msg.back() == '\n')
            msg.pop_back();
        Error_ResetForRestart();
        return msg;
    }
    static RValue Array(const std::vector<double>& items)
    {
        RValue v;
        v.flags = 0;
        v.kind = RVK_Array;
        v.pArr = RefArray_Create();
        RefArray_Reserve(v.pArr, (int32_t)items.size());
        for (size_t i = 0; i < items.size(); ++i)
            *RefArray_GetItem(v.pArr, (int32_t)i) = RValue_Real(items[i]);
        v.pArr->length = (int32_t)items.size();
        return v;
    }
    std::vector<int32_t> Modes() const { return {ns->tileMode, ns->tileMode + NINESLICE_SLICES}; }

    testgame::Game* m_game = nullptr;
    NineSlice* ns = nullptr;
};
} // namespace

TEST_F(NineSliceObject, IsACollectedObjectOfItsNativeClass)
{
    EXPECT_EQ(ns->m_objectKind, OBJK_NineSlice);
    EXPECT_GE(ns->m_tableSlot, 0);
    EXPECT_STREQ(ns->m_className, "NineSlice");
    ASSERT_TRUE(ns->m_prototype);
    EXPECT_STREQ(ns->m_prototype->m_className, "NineSlicePrototype");
    EXPECT_EQ(ns->changed, 1);
    EXPECT_EQ(ns->enabled, 0);
    EXPECT_EQ(Modes(), std::vector<int32_t>(5, 0));
    // A second object shares the prototype; the collector frees both cleanly.
    NineSlice* other = new NineSlice();
    EXPECT_EQ(other->m_prototype, ns->m_prototype);
    other->ReserveVertices(10);
    GC_CollectAll();
    EXPECT_EQ(ns->m_objectKind, OBJK_NineSlice);
}

TEST_F(NineSliceObject, GuidesAndEnabled)
{
    ns->changed = 0;
    Set("left", RValue_Real(8.7));
    EXPECT_EQ(ns->left, 8);
    EXPECT_EQ(ns->changed, 1);
    EXPECT_EQ(Get("left").val, 8.0);
    // The same value again still marks the mesh stale.
    ns->changed = 0;
    Set("left", RValue_Real(8));
    EXPECT_EQ(ns->changed, 1);
    Set("top", RValue_Real(1));
    Set("right", RValue_Real(2));
    Set("bottom", RValue_Real(3));
    EXPECT_EQ(Get("top").val + Get("right").val * 10 + Get("bottom").val * 100, 321.0);
    // Enabling leaves the changed flag alone.
    ns->changed = 0;
    Set("enabled", RValue_Real(1));
    EXPECT_EQ(ns->enabled, 1);
    EXPECT_EQ(ns->changed, 0);
    EXPECT_EQ(Get("enabled").val, 1.0);
    // The plain properties refuse an index and change nothing.
    EXPECT_EQ(ErrorOf([&] { Set("left", RValue_Real(3), 0); }), "trying to index a property which is not an array");
    EXPECT_EQ(ns->left, 8);
    EXPECT_EQ(ErrorOf([&] { Get("enabled", 0); }), "trying to index a property which is not an array");
}

TEST_F(NineSliceObject, TileModes)
{
    // Read as a fresh array: changing it leaves the object alone.
    ns->tileMode[3] = 2;
    RValue a = Get("tilemode");
    ASSERT_EQ(RValue_Kind(a), (uint32_t)RVK_Array);
    ASSERT_EQ(RefArray_GetLength(a.pArr), 5);
    EXPECT_EQ(RefArray_GetItem(a.pArr, 3)->val, 2.0);
    *RefArray_GetItem(a.pArr, 3) = RValue_Real(1);
    EXPECT_EQ(ns->tileMode[3], 2);
    RValue_Free(&a);
    EXPECT_EQ(Get("tilemode", 3).val, 2.0);

    // A whole array: a bad mode becomes stretch, with one line naming it.
    {
        testgame::ConsoleLines console;
        ns->changed = 0;
        RValue modes = Array({1, 2, 3, 4, 7, 9});
        Set("tilemode", modes);
        RValue_Free(&modes);
        EXPECT_EQ(Modes(), (std::vector<int32_t>{1, 2, 3, 4, 0}));
        EXPECT_EQ(ns->changed, 1);
        EXPECT_EQ(console.lines,
                  std::vector<std::string>{"Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode"});
    }
    // One mode by index is stored unchecked.
    Set("tilemode", RValue_Real(9), 2);
    EXPECT_EQ(ns->tileMode[2], 9);

    struct Case
    {
        const char* what;
        RValue value;
        int32_t index;
        bool read;
        const char* error;
    };
    RValue shortArray = Array({1, 1, 1, 1});
    const Case cases[] = {
        {"four elements", shortArray, ARRAY_INDEX_NONE, false,
         "Array passed to tilemode property is too small - should have 5 elements"},
        {"set past the end", RValue_Real(1), 5, false, "trying to access index 5 from an array with 5 elements"},
        {"set before the start", RValue_Real(1), -1, false, "trying to access index -1 from an array with 5 elements"},
        {"read past the end", RValue_Real(0), 7, true, "trying to access index 7 from an array with 5 elements"},
        {"not an array", RValue_Real(3), ARRAY_INDEX_NONE, false, ""},
    };
    for (const Case& c : cases)
    {
        const std::vector<int32_t> before = Modes();
        EXPECT_EQ(ErrorOf([&] { c.read ? (void)Get("tilemode", c.index) : Set("tilemode", c.value, c.index); }), c.error)
            << c.what;
        EXPECT_EQ(Modes(), before) << c.what;
    }
    RValue_Free(&shortArray);
}

// The first object of a game sets its class up, which allocates: a collection
// then (here at every allocation) must not take the object being made.
TEST(NineSliceMaking, ACollectionWhileTheClassIsSetUpKeepsTheObject)
{
    testgame::Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    const int32_t saved = g_GCStress;
    g_GCStress = 1;
    NineSlice* ns = new NineSlice();
    g_GCStress = saved;
    EXPECT_EQ(GC_FindCollected(ns), ns);
    ASSERT_TRUE(ns->m_prototype);
    EXPECT_STREQ(ns->m_prototype->m_className, "NineSlicePrototype");
}
