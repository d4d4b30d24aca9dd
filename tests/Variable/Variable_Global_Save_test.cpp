// The saved-globals section: the round trip, the refusals (another build, a
// truncated or inconsistent section) and the queued-load rule for structs.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Global_Save.h"
#include "VariableTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vartest;

namespace
{
// Storing only at index 1 makes arr two elements long. The change entry overwrites a and s, so a
// test can tell restored values (1.5, "text") from untouched ones (99, "other").
const char* kGame = R"(
.code init
    push.d 1.5
    pop.v.d global.a
    push.s "text"
    pop.v.s global.s
    push.i 7
    push.i 1
    pop.v.i global.arr!immtarget
    exit.i
.end
.code change
    push.d 99
    pop.v.d global.a
    push.s "other"
    pop.v.s global.s
    exit.i
.end
)";

// A copy of the used bytes, which the tests can cut or patch without touching the saved buffer.
std::vector<uint8_t> Bytes(IBuffer& b)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + b.UsedSize());
}

// A buffer holding the bytes as data (as a file read into one holds them).
void Wrap(IBuffer& b, std::vector<uint8_t>& bytes)
{
    b.WriteRaw(bytes.data(), 1, (int32_t)bytes.size());
    // Writing moves the position to the end; the load must start reading at the first byte.
    b.Seek(0u);
}

class SavedGlobals : public ::testing::Test
{
  protected:
    // Errors outlive a test, so each one starts with an empty last error.
    void SetUp() override { Error_ResetForRestart(); }
    void Run(testgame::Game& g, const char* entry)
    {
        RValue r = g.Run(entry);
        RValue_Free(&r);
    }
    static int32_t Id(const char* name)
    {
        // Walks the members of the global object and compares names, so -1 means no global of that
        // name exists yet.
        int32_t found = -1;
        g_pGlobal->ForEachMember(
            [&](int32_t id, RValue*)
            {
                if (strcmp(Variable_GetName(id), name) == 0) found = id;
            });
        return found;
    }
};
} // namespace

TEST_F(SavedGlobals, RoundTripRestoresValuesAndFlags)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run(g, "init");
    EXPECT_EQ(Variable_Global_FlagCount(), 10000);
    const int32_t aId = Id("a");
    Variable_Global_SetDeclared(aId, true);
    CBuffer saved;
    Variable_Global_Save(&saved);
    // The count, 10000 flags, the member count, then the members.
    EXPECT_GE(saved.UsedSize(), 4u * (3 + 10000));

    Run(g, "change");
    // Cleared after the save, so only the load can make the flag true again.
    Variable_Global_SetDeclared(aId, false);
    std::vector<uint8_t> bytes = Bytes(saved);
    CBuffer in;
    Wrap(in, bytes);
    ASSERT_TRUE(Variable_Global_Load(&in, true)) << LastError();
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(GlobalReal("a"), 1.5);
    EXPECT_EQ(testgame::Text(*Global("s")), "text");
    RValue* arr = Global("arr");
    ASSERT_EQ(RValue_Kind(*arr), (uint32_t)RVK_Array);
    ASSERT_EQ(RefArray_GetLength(arr->pArr), 2);
    EXPECT_EQ(RefArray_GetItem(arr->pArr, 1)->val, 7);
    EXPECT_TRUE(Variable_Global_IsDeclared(aId));
    EXPECT_EQ(Variable_Global_FlagCount(), 10000);
}

TEST_F(SavedGlobals, RefusedSectionsLeaveEverythingAsItWas)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run(g, "init");
    CBuffer saved;
    Variable_Global_Save(&saved);
    const std::vector<uint8_t> good = Bytes(saved);
    // The live values now differ from the saved ones, so a refused load that wrote anything would
    // show.
    Run(g, "change");
    const int32_t sId = Id("s");
    Variable_Global_SetDeclared(sId, true);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = good;
        // The section's first word is the global count of the build that saved it; one more than
        // the current count stands for another build.
        const int32_t other = g_VariGlobalCount + 1;
        memcpy(b.data(), &other, 4);
        cases.push_back({"another build", b, "Save game format has changed"});
    }
    // 400 bytes hold 100 words: the two counts and 98 of the 10000 flags.
    cases.push_back(
        {"cut in the flags", std::vector<uint8_t>(good.begin(), good.begin() + 400), "Save game is damaged"});
    // Everything before the last value is still readable here, so the load has to check the whole
    // section before it changes the first global.
    cases.push_back({"cut in the last value", std::vector<uint8_t>(good.begin(), good.end() - 3),
                     "Save game is damaged"});
    {
        std::vector<uint8_t> b = good;
        const int32_t huge = 0x7FFFFFFF; // a flag count no section holds
        memcpy(b.data() + 4, &huge, 4);
        cases.push_back({"flag count past the data", b, "Save game is damaged"});
    }
    {
        std::vector<uint8_t> b = good;
        const int32_t huge = 0x10000000;
        // The member count follows two counts and 10000 flags, at byte 4 * 10002 = 40008.
        memcpy(b.data() + 4 * (2 + 10000), &huge, 4);
        cases.push_back({"member count past the data", b, "Save game is damaged"});
    }
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this reset, a message left by the case before could satisfy the check below.
        Error_ResetForRestart();
        CBuffer in;
        Wrap(in, c.bytes);
        EXPECT_FALSE(Variable_Global_Load(&in, true));
        EXPECT_NE(LastError().find(c.message), std::string::npos) << LastError();
        EXPECT_EQ(GlobalReal("a"), 99);
        EXPECT_EQ(testgame::Text(*Global("s")), "other");
        EXPECT_TRUE(Variable_Global_IsDeclared(sId));
        EXPECT_EQ(Variable_Global_FlagCount(), 10000);
    }
}

TEST_F(SavedGlobals, NoFlagsAMemberCountMismatchAndQueuedLoads)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run(g, "init");
    // A struct-valued global: the binary form keeps only its kind.
    CScriptObject* st = CScriptObject::Alloc(1, RVK_Unset, OBJK_Struct);
    ASSERT_NE(st, nullptr);
    RValue sv;
    // The whole payload is zeroed before the pointer goes in; the two share storage, so the other
    // order would wipe the pointer.
    sv.v64 = 0;
    sv.pObj = st;
    sv.flags = 0;
    sv.kind = RVK_Struct;
    const int32_t structId = Variable_FindOrAddGlobalName("holder");
    Variable_Global_SetValue(structId, ARRAY_INDEX_NONE, &sv);

    // With no flags the section holds a flag count of 0 and the member count comes right after it.
    Variable_Global_ResizeFlags(0);
    CBuffer saved;
    Variable_Global_Save(&saved);
    // The flags are brought back so that the load has something to drop: the count of 0 checked
    // below must come from the section.
    Variable_Global_Init(); // 10000 flags again
    Run(g, "change");
    std::vector<uint8_t> bytes = Bytes(saved);
    // Both modes must accept the same bytes and leave the struct alone. The struct's contents are
    // not in the section, so the global has to keep pointing at the very object it held.
    for (bool restoreAll : {false, true})
    {
        SCOPED_TRACE(restoreAll);
        CBuffer in;
        Wrap(in, bytes);
        ASSERT_TRUE(Variable_Global_Load(&in, restoreAll)) << LastError();
        EXPECT_EQ(Variable_Global_FlagCount(), 0); // no declared globals
        EXPECT_EQ(GlobalReal("a"), 1.5);
        RValue* holder = g_pGlobal->FindMemberById(structId);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(RValue_Kind(*holder), (uint32_t)RVK_Struct);
        EXPECT_EQ(holder->pObj, st); // left as it was
    }

    // A different member count is reported, and the values still come back.
    Run(g, "change");
    // The live object now has one member more than the section lists.
    const int32_t extra = Variable_FindOrAddGlobalName("extra");
    RValue one = RValue_Real(1);
    Variable_Global_SetValue(extra, ARRAY_INDEX_NONE, &one);
    // Reset after the set-up, so the message checked below can only come from this load.
    Error_ResetForRestart();
    CBuffer in;
    Wrap(in, bytes);
    // The message is the one a different build gets, but here it is only a report: the load
    // returns true and applies the values.
    EXPECT_TRUE(Variable_Global_Load(&in, true));
    EXPECT_NE(LastError().find("Save game format has changed"), std::string::npos);
    EXPECT_EQ(GlobalReal("a"), 1.5);
}
