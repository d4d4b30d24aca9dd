// Variable-access instructions end to end: locals, globals, built-ins, arguments,
// statics and array elements through assembled programs.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Handlers.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

using testgame::Game;

namespace
{
std::string LastError() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }

double Number(const RValue& v)
{
    switch (RValue_Kind(v))
    {
    case RVK_Number:
    case RVK_Bool: return v.val;
    case RVK_Int32: return v.v32;
    case RVK_Int64: return (double)v.v64;
    default: return -999999;
    }
}
} // namespace

TEST(Variables, LocalsInALoop)
{
    const char* src = R"(
.code main
    push.i 0
    pop.v.i local.acc
    push.i 1
    pop.v.i local.i
loop:
    push.v local.i
    push.i 10
    set.i.v le
    bf done
    push.v local.acc
    push.v local.i
    add.v.v
    pop.v.v local.acc
    push.v local.i
    push.i 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    push.v local.acc
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 55) << LastError();
    EXPECT_EQ(LastError(), "");
}

// `var x = constant` stores: each typed source into a whole local gives the value
// the general store gives, and replacing a string releases the old one (the leak
// checker runs). The typed store is the one the buffer chose for them.
TEST(Variables, TypedStoresIntoLocals)
{
    struct Case
    {
        const char* push;
        const char* pop;
        uint32_t kind;
        double number;
        const char* text;
    } cases[] = {
        {"push.d 2.5", "pop.v.d", RVK_Number, 2.5, nullptr},
        {"push.i -7", "pop.v.i", RVK_Number, -7, nullptr},
        {"push.l 1234567890123", "pop.v.l", RVK_Int64, 1234567890123.0, nullptr},
        {"push.b 1", "pop.v.b", RVK_Bool, 1, nullptr},
        {"push.s \"first\"", "pop.v.s", RVK_String, 0, "first"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pop);
        // Stored twice: the second store replaces what the first left.
        const std::string src = std::string(".code main\n") + c.push + "\n" + c.pop + " local.x\n" + c.push + "\n" +
                                c.pop + " local.x\npush.v local.x\nret.v\n.end\n";
        Game g(src.c_str());
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        ASSERT_EQ(RValue_Kind(r), c.kind);
        if (c.text) EXPECT_STREQ(RValue_StringText(r), c.text);
        else EXPECT_EQ(Number(r), c.number);
        RValue_Free(&r);
        const VMBuffer* b = g.Code("main")->m_pVM;
        EXPECT_EQ(b->m_pHandlers[1], &DoPopLocalTyped);
    }
    // Without a locals struct the store fails as the general one reports it.
    Game none(".code main locals=0\npush.i 3\npop.v.i local.x\npush.i 1\nret.i\n.end\n");
    ASSERT_TRUE(none.ok()) << none.error();
    RValue r = none.Run("main");
    EXPECT_EQ(RValue_Kind(r), RVK_Int32);
    EXPECT_NE(LastError().find("Variable set failed x - read only variable?"), std::string::npos) << LastError();
}

TEST(Variables, GlobalsThroughEveryPush)
{
    const char* src = R"(
.code setter
    push.i 40
    pop.v.i global.score
    exit.i
.end
.code main
    call.i setter 0
    popnull.v
    push.v global.score
    pushglobal.v score
    add.v.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 80) << LastError();
}

TEST(Variables, ArrayElementsAndTheirErrors)
{
    const char* src = R"(
.code main
    push.i 7
    push.i 3
    pop.v.i local.a!immtarget
    push.i 3
    push.v local.a!immtarget
    push.i 0
    push.v local.a!immtarget
    add.v.v
    ret.v
.end
.code outofrange
    push.i 1
    push.i 2
    pop.v.i local.a!immtarget
    push.i 10
    push.v local.a!immtarget
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // Element 3 is 7; element 0 was filled with Number 0 by the growth.
    EXPECT_EQ(Number(r), 7) << LastError();
    EXPECT_EQ(LastError(), "");
    RValue o = g.Run("outofrange");
    EXPECT_NE(LastError().find("Push :: Execution Error - Variable Index [10] out of range [3] - -7.a("), std::string::npos)
        << LastError();
    RValue_Free(&o);
}

TEST(Variables, UnsetReadsReport)
{
    struct Case
    {
        const char* code;
        const char* message;
    } cases[] = {
        {"push.v local.never\nret.v", "not set before reading it."},
        {"pushlocal.v never\nret.v", "local variable never("},
        {"pushglobal.v nothing\nret.v", "global variable name 'nothing' index ("},
    };
    for (const Case& c : cases)
    {
        std::string error = testgame::ErrorOf(std::string(".code main\n") + c.code + "\n.end\n");
        EXPECT_NE(error.find(c.message), std::string::npos) << c.code << ": " << error;
    }
}

// Code that runs with no instance (a script called from global code) reading an
// instance's built-in gets the pushed real 0.
TEST(Variables, InstanceBuiltInWithoutAnInstanceReadsZero)
{
    Game g(".code main\npushbuiltin.v x\npushbuiltin.v speed\nadd.v.v\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(RValue_Kind(r), RVK_Number);
    EXPECT_EQ(Number(r), 0);
}

TEST(Variables, ReadOnlyBuiltInIsRefused)
{
    Game g(".code main\npush.i 5\npop.v.i builtin.argument_count\npushbuiltin.v argument_count\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 0);
    EXPECT_NE(LastError().find("unable to set built in variable argument_count"), std::string::npos) << LastError();
}

TEST(Variables, ArgumentsOfAScriptCall)
{
    const char* src = R"(
.code callee args=2
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    sub.v.v
    pushbuiltin.v argument_count
    mul.v.v
    ret.v
.end
.code main
    push.i 3
    conv.i.v
    push.i 10
    conv.i.v
    call.i callee 2
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // argument0 = 10, argument1 = 3: (10 - 3) * 2.
    EXPECT_EQ(Number(r), 14) << LastError();
}

TEST(Variables, StaticsPersistAcrossCalls)
{
    const char* src = R"(
.code counter
    break.e staticinited
    bt ready
    push.i 0
    pop.v.i static.n
    break.e staticdone
ready:
    push.v static.n
    push.i 1
    add.i.v
    pop.v.v static.n
    push.v static.n
    ret.v
.end
.code main
    call.i counter 0
    popnull.v
    call.i counter 0
    popnull.v
    call.i counter 0
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 3) << LastError();
}

TEST(Variables, StackMoveSwapsEqualEntries)
{
    // pop.e.i with N = W = 4: swaps the two int32 items; 10 - 3 after the swap is 3 - 10.
    Game g(".code main\npush.i 3\npush.i 10\npop.e.i 1 0\nsub.i.i\nret.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 7) << LastError();
}

// [SECTION] Targets that name objects -----------------------------------------------------

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/Instance.h"
#include "Files/Runner/Runner_Main.h"

#include <vector>

namespace
{
std::vector<CScriptObject*> g_structs;

void F_Struct(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    CScriptObject* s = CScriptObject::Alloc(4, RVK_Unset, OBJK_Struct);
    g_structs.push_back(s);
    result.pObj = s;
    result.flags = 0;
    result.kind = RVK_Struct;
}

// A pointer value holding a struct of the collector's.
void F_StructPointer(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    F_Struct(result, self, other, argc, args);
    result.kind = RVK_Ptr;
}

void F_Unset(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.v64 = 0;
    result.flags = 0;
    result.kind = RVK_Unset;
}

class ObjectTargets : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] {
            Function_Add("test_struct", F_Struct, 0, false);
            Function_Add("test_struct_pointer", F_StructPointer, 0, false);
            Function_Add("test_unset", F_Unset, 0, false);
            testgame::AddInstanceBuiltin();
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        for (CScriptObject* s : g_structs) GC_FreeObject(s, 0);
        g_structs.clear();
    }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(ObjectTargets, ObjectIndicesInstanceIdsAndAll)
{
    const std::string src = R"(
.code main
    push.i 100001
    conv.i.v
    push.i 3
    conv.i.v
    call.i test_instance 2
    popnull.v
    push.i 100002
    conv.i.v
    push.i 3
    conv.i.v
    call.i test_instance 2
    popnull.v
    ; every instance of object 3 gets hp = 5
    push.i 5
    pop.v.i 3.hp
    ; the second one gets 9 through its id
    push.i 9
    pop.v.i 100002.hp
    push.v 100001.hp
    push.v 100002.hp
    add.v.v
    push.v all.hp
    add.v.v
    push.v 3.hp
    add.v.v
    ret.v
.end
)";
    Game g(src + testgame::Objects(4));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // 5 + 9 + (first of all) 5 + (first of object 3) 5
    EXPECT_EQ(Number(r), 24) << LastError();
}

TEST_F(ObjectTargets, NoInstanceReportsTheObject)
{
    Game g(".code main\npush.v 7.hp\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_NE(LastError().find("not set before reading it."), std::string::npos) << LastError();
}

// A struct value, and a pointer value holding one of the collector's structs, name
// that struct.
TEST_F(ObjectTargets, StructOnTheStackAndSelf)
{
    const std::string body = R"(
    pop.v.v local.s
    push.i 12
    conv.i.v
    push.v local.s
    pop.v.v stacktop.field
    push.v local.s
    push.v stacktop.field
    ret.v
.end
)";
    const std::string src = ".code main\n    call.i test_struct 0" + body + ".code viapointer\n    call.i test_struct_pointer 0" +
                            body + R"(
.code onself
    push.i 4
    pop.v.i self.count
    push.v self.count
    push.v other.count
    add.v.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    for (const char* entry : {"main", "viapointer"})
    {
        RValue r = g.Run(entry);
        EXPECT_EQ(Number(r), 12) << entry << ": " << LastError();
    }
    // self and other both the same struct.
    CScriptObject* s = CScriptObject::Alloc(4, RVK_Unset, OBJK_Struct);
    RValue out = RValue_Undefined();
    VM_Exec(g.Code("onself"), s, s, &out, nullptr, 0, nullptr);
    EXPECT_EQ(Number(out), 8) << LastError();
    GC_FreeObject(s, 0);
}

TEST_F(ObjectTargets, StackValueThatIsNoObject)
{
    struct Case
    {
        const char* push;
        const char* message;
    } cases[] = {
        {"push.s \"abc\"\nconv.s.v", "Unable to use string \"abc\" as struct"},
        {"push.i 5\nconv.i.v", "Unable to find instance for object index 5"},
    };
    for (const Case& c : cases)
    {
        std::string error = testgame::ErrorOf(std::string(".code main\n") + c.push + "\npush.v stacktop.field\nret.v\n.end\n");
        EXPECT_NE(error.find(c.message), std::string::npos) << c.push << ": " << error;
    }
}

TEST_F(ObjectTargets, ContainerAccessByKey)
{
    const char* src = R"(
.code main
    push.i 30
    push.i 2
    pop.v.i local.a!immtarget
    ; a[1] through the container form: key beneath, container on top, then store
    push.i 20
    conv.i.v
    push.i 1
    conv.i.v
    push.v local.a
    pop.v.v element
    push.i 1
    conv.i.v
    push.v local.a
    push.v element
    push.i 2
    conv.i.v
    push.v local.a
    push.v element
    add.v.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 50) << LastError();
}

TEST(VariablesArguments, ArgumentScopeDepthZero)
{
    const char* src = R"(
.code callee args=2
    .word 0x4005FFF3 0xA0000001
    ret.v
.end
.code main
    push.i 8
    conv.i.v
    push.i 6
    conv.i.v
    call.i callee 2
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // Argument slot 1 is the second argument, pushed first: 8.
    EXPECT_EQ(Number(r), 8) << LastError();
}

TEST(VariablesArrays, NestedWriteThroughElementContainers)
{
    const char* src = R"(
.code main
    push.i 0
    push.i 0
    pop.v.i local.a!immtarget
    ; a[1][2] = 42
    push.i 42
    conv.i.v
    push.v local.a
    push.i 1
    break.e arrayref
    push.i 2
    break.e arrayset
    push.i 1
    push.v local.a!immtarget
    pop.v.v local.row
    push.i 2
    push.v local.row!immtarget
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 42) << LastError();
}

TEST(VariablesArrays, IndexChecks)
{
    struct Case
    {
        int index;
        const char* message;
    } cases[] = {{-1, "Array index must be positive"}, {32000, "Array index must be < 32000"}};
    for (const Case& c : cases)
    {
        std::string error =
            testgame::ErrorOf(".code main\npush.i " + std::to_string(c.index) + "\nbreak.e chkindex\npopnull.i\nexit.i\n.end\n");
        EXPECT_NE(error.find(c.message), std::string::npos) << c.index << ": " << error;
    }
    Game ok(".code main\npush.i 31999\nbreak.e chkindex\nret.i\n.end\n");
    RValue r = ok.Run("main");
    EXPECT_EQ(Number(r), 31999);
    EXPECT_EQ(LastError(), "");
}

TEST(Variables, LocalOrSelfAndUnreadableTargets)
{
    const char* src = R"(
.code main
    push.i 6
    pop.v.i local.v
    push.v localorself.v
    ret.v
.end
.code unreadable
    push.i 1
    pop.v.i local.v
    push.v unreadable.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 6) << LastError();
    RValue u = g.Run("unreadable");
    RValue_Free(&u);
    EXPECT_NE(LastError().find("not set before reading it."), std::string::npos) << LastError();
}

// [SECTION] Values that are no objects ------------------------------------------------------

#include "Code/ExceptionTestSupport.h"
#include "Files/Code/Code_Method.h"

namespace
{
// Every pointer value a script can get hold of that is not the runner's own
// object or element cell: pointer_invalid and a buffer's data.
const char* kPointers[] = {
    "    pushbuiltin.v pointer_invalid\n",
    "    push.i 1\n    conv.i.v\n    push.i 0\n    conv.i.v\n    push.i 8\n    conv.i.v\n"
    "    call.i buffer_create 3\n    call.i buffer_get_address 1\n",
};
} // namespace

// A pointer value is never read as a struct or an array cell: reading, storing
// and indexing through one reports (before, the runner read and wrote through the
// address: pointer_invalid ended it, a buffer's bytes stood for an object).
TEST(VariablesPointers, PointerValuesAreNoObjects)
{
    struct Case
    {
        const char* before; // pushed beneath the pointer
        const char* after;  // uses the pointer on top
        const char* message;
    } cases[] = {
        {"", "    push.v stacktop.field\n", "Variable <unknown_object>.field(-9, "},
        {"    push.i 5\n    conv.i.v\n", "    pop.v.v stacktop.field\n    push.i 0\n    conv.i.v\n",
         "Variable <unknown_object>.field(-9, "},
        {"    push.s \"field\"\n    conv.s.v\n", "    push.v element\n", "Variable <unknown_object>.field(-10, 0) cannot be resolved."},
        {"", "    push.i 0\n    break.e arrayget\n", "trying to index a variable which is not an array"},
        {"    push.i 5\n    conv.i.v\n", "    push.i 0\n    break.e arrayset\n    push.i 0\n    conv.i.v\n",
         "Array setup incorrect"},
        {"", "    push.i 0\n    break.e arrayref\n", "variable is not an array"},
    };
    for (const char* pointer : kPointers)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(pointer) + c.after);
            std::string error =
                testgame::ErrorOf(std::string(".code main\n") + c.before + pointer + c.after + "    ret.v\n.end\n");
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
}

// A pointer that is no object as the context of a call: the called script runs
// without an instance, not on the buffer's bytes.
TEST(VariablesPointers, PointerAsTheContextOfACall)
{
    const char* src = R"(
.code callee
    push.v self.field
    ret.v
.end
.code main
    push.i 5
    conv.i.v
    push.i 0
    conv.i.v
    push.i 8
    conv.i.v
    call.i buffer_create 3
    call.i buffer_get_address 1
    push.i @callee
    conv.i.v
    call.v 0
    ret.v
.end
)";
    std::string error = testgame::ErrorOf(src);
    EXPECT_NE(error.find("Variable <unknown_object>.field(-1, "), std::string::npos) << error;
}

// Element pointers come only from the element container push: one of them can be
// released (the nested push replaces it) without being taken for a native object,
// as a[1][2][3] = 42 through two nested pushes does; one kept in a variable past
// its array's growth names freed memory and is refused, not written through.
TEST(VariablesPointers, ElementPointers)
{
    const char* src = R"(
.code main
    push.i 0
    push.i 0
    pop.v.i local.a!immtarget
    push.i 42
    conv.i.v
    push.v local.a
    push.i 1
    break.e arrayref
    push.i 2
    break.e arrayref
    push.i 3
    break.e arrayset
    push.i 1
    push.v local.a!immtarget
    push.i 2
    break.e arrayget
    push.i 3
    break.e arrayget
    ret.v
.end
.code stale
    push.i 0
    push.i 0
    pop.v.i local.a!immtarget
    push.v local.a
    push.i 0
    break.e arrayref
    pop.v.v local.p
    push.i 1
    push.i 1000
    pop.v.i local.a!immtarget
    push.i 5
    conv.i.v
    push.v local.p
    push.i 0
    break.e arrayset
    push.i 0
    conv.i.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 42) << LastError();
    EXPECT_EQ(LastError(), "");
    RValue s = g.Run("stale");
    RValue_Free(&s);
    EXPECT_NE(LastError().find("Array setup incorrect"), std::string::npos) << LastError();
}

// A store into an argument through the argument built-ins releases the string it
// replaces: the call owns its arguments (the leak checker runs).
TEST(VariablesArguments, StoreIntoAnArgumentReleasesTheOldString)
{
    struct Case
    {
        const char* store;
        const char* read;
    } cases[] = {
        {"pop.v.v argbuiltin.argument0", "push.v argbuiltin.argument0"},
        {"push.i 0\n    pop.v.v argbuiltin.argument!immtarget", "push.i 0\n    push.v argbuiltin.argument!immtarget"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.store);
        const std::string src = std::string(".code callee args=1\n    push.s \"second\"\n    conv.s.v\n    ") + c.store +
                                "\n    " + c.read + "\n    ret.v\n.end\n"
                                ".code main\n    push.s \"first\"\n    conv.s.v\n    call.i callee 1\n    ret.v\n.end\n";
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        EXPECT_EQ(testgame::Text(r), "second") << LastError();
        RValue_Free(&r);
    }
}

// A global never written whose name is a builtin's reads as a method value of that
// builtin, which a call runs.
TEST(Variables, UnsetGlobalNamedLikeABuiltinIsItsMethod)
{
    const char* src = R"(
.code main
    push.s "called through the global"
    conv.s.v
    push.i -1
    conv.i.v
    push.v global.show_debug_message
    call.v 1
    popnull.v
    push.v global.show_debug_message
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(g.OutputText(), "called through the global\n");
    ASSERT_EQ(RValue_Kind(r), RVK_Struct);
    ASSERT_TRUE(Object_IsFunction(r.pObj));
    int32_t fid = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &fid));
    EXPECT_EQ(static_cast<CMethodObject*>(r.pObj)->m_nativeRoutine, Function_Get(fid)->routine);
    RValue_Free(&r);
}

// [SECTION] ReferenceErrors and container access --------------------------------------------

namespace
{
class VariablesThrow : public ObjectTargets
{
  protected:
    void TearDown() override
    {
        ObjectTargets::TearDown();
        g_VMIgnoreBadRefs = false;
    }
    // try { body } catch (e) { return e }; "after" when nothing was thrown.
    static std::string Caught(const std::string& body)
    {
        return ".code main locals=1\n    push.i -1\n    conv.i.v\n    push.i &C\n    conv.i.v\n"
               "    call.i @@@try_hook@@ 2\n    popnull.v\n" +
               body +
               "    call.i @@@try_unhook@@ 0\n    popnull.v\n    push.s \"after\"\n    conv.s.v\n    ret.v\n"
               "C:\n    pop.v.v local.e\n    call.i @@@finish_catch@@ 0\n    popnull.v\n    pushlocal.v e\n"
               "    ret.v\n.end\n";
    }
    static std::string Member(const RValue& v, const char* name)
    {
        if (RValue_Kind(v) != RVK_Struct || !v.pObj) return "<not a struct: " + testgame::Text(v) + ">";
        RValue* m = v.pObj->FindMemberByName(name);
        return m && RValue_Kind(*m) == RVK_String ? RValue_StringText(*m) : "<missing>";
    }
};

const char* kUnset = "    call.i test_unset 0\n";
const char* kKey = "    push.s \"k\"\n    conv.s.v\n";
} // namespace

// An unset holder, an unset container, an unset value discarded and a delete of a
// property that is not there throw a ReferenceError a try block catches.
TEST_F(VariablesThrow, UnsetValuesThrowReferenceErrors)
{
    struct Case
    {
        std::string body;
        const char* message;
    } cases[] = {
        {std::string(kUnset) + "    push.v stacktop.field\n    popnull.v\n", "Variable <unknown_object>.field(-9, "},
        {std::string(kKey) + kUnset + "    push.v element\n    popnull.v\n",
         "Variable <unknown_object>.k(-10, 0) cannot be resolved."},
        {std::string(kUnset) + "    popnull.v\n", "DoPopNull : Could not find variable"},
        {std::string(kKey) + "    call.i @@@NewObject@@ 0\n    pop.v.8 element\n    popnull.b\n",
         "Cannot find variable to delete"},
    };
    // Both dispatch loops (the discard has a fast path of its own).
    for (bool slow : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.body + (slow ? " (slow loop)" : ""));
            g_VMSlowDispatch = slow;
            Game g(Caught(c.body));
            ASSERT_TRUE(g.ok()) << g.error();
            extest::Armed armed;
            RValue e = g.Run("main");
            g_VMSlowDispatch = false;
            EXPECT_EQ(Member(e, "name"), "ReferenceError");
            EXPECT_NE(Member(e, "message").find(c.message), std::string::npos) << Member(e, "message");
            RValue_Free(&e);
        }
}

// An undefined holder is a runtime error, not a ReferenceError; with bad references
// ignored both it and an unset holder read as undefined, while an unset container
// still throws.
TEST_F(VariablesThrow, IgnoredBadReferences)
{
    std::string error = testgame::ErrorOf(".code main\n    pushbuiltin.v undefined\n    push.v stacktop.field\n    ret.v\n.end\n");
    EXPECT_NE(error.find("Variable <unknown_object>.field(-9, "), std::string::npos) << error;
    EXPECT_NE(error.find(") cannot be resolved."), std::string::npos) << error;

    g_VMIgnoreBadRefs = true;
    for (const char* holder : {"    pushbuiltin.v undefined\n", kUnset})
    {
        SCOPED_TRACE(holder);
        Game g(std::string(".code main\n") + holder + "    push.v stacktop.field\n    ret.v\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        EXPECT_EQ(RValue_Kind(r), RVK_Undefined);
        EXPECT_EQ(LastError(), "");
    }
    Game g(Caught(std::string(kKey) + kUnset + "    push.v element\n    popnull.v\n"));
    ASSERT_TRUE(g.ok()) << g.error();
    extest::Armed armed;
    RValue e = g.Run("main");
    EXPECT_EQ(Member(e, "name"), "ReferenceError");
    RValue_Free(&e);
}

// Element access takes structs (keys converted to text when stored), instances
// named by id and arrays; delete mode removes a struct's property and answers true.
TEST_F(VariablesThrow, ContainerKindsKeysAndDelete)
{
    const std::string src = R"(
.code main locals=1
    push.i 100001
    conv.i.v
    push.i 2
    conv.i.v
    call.i test_instance 2
    popnull.v
    push.i 5
    pop.v.i 100001.hp
    call.i @@@NewObject@@ 0
    pop.v.v local.s
    ; s[1] = 7: the number key names the property "1"
    push.i 7
    conv.i.v
    push.i 1
    conv.i.v
    push.v local.s
    pop.v.v element
    push.s "1"
    conv.s.v
    push.v local.s
    push.v element
    call.i show_debug_message 1
    popnull.v
    ; the instance with id 100001 as the container
    push.s "hp"
    conv.s.v
    push.i 100001
    conv.i.v
    push.v element
    call.i show_debug_message 1
    popnull.v
    ; delete s["1"], then read it again
    push.s "1"
    conv.s.v
    push.v local.s
    pop.v.8 element
    conv.b.v
    call.i show_debug_message 1
    popnull.v
    push.s "1"
    conv.s.v
    push.v local.s
    push.v element
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";
    Game g(src + testgame::Objects(3));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(LastError(), "");
    const std::vector<std::string>& out = g.Output();
    ASSERT_GE(out.size(), 4u) << g.OutputText();
    EXPECT_EQ(std::vector<std::string>(out.end() - 4, out.end()),
              (std::vector<std::string>{"7", "5", "1", "undefined"}));
}

// The messages of a failed access name the object: a store to an object index with
// no instance, and a read through "all" of a variable its first instance lacks.
TEST_F(VariablesThrow, FailuresNameTheObject)
{
    const std::string instance =
        "    push.i 100001\n    conv.i.v\n    push.i 2\n    conv.i.v\n    call.i test_instance 2\n    popnull.v\n";
    struct Case
    {
        std::string body;
        const char* message;
    } cases[] = {
        {"    push.i 0\n    pop.v.i 3.hp\n    exit.i\n", "Unable to find any instance for object index '3' name 'Object3'"},
        {"    push.i 0\n    pop.v.i 9.hp\n    exit.i\n", "Unable to find any instance for object index '9' name '(null)'"},
        {instance + "    push.v all.nope\n    ret.v\n", "Variable Object2.nope(-3, "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        std::string error = testgame::ErrorOf(".code main\n" + c.body + ".end\n" + testgame::Objects(4));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Element stores through the whole-local pop form (pop.v.v local.a with the index
// popped), which writes in place only where nothing else can see the write.
TEST(Variables, IndexedLocalStoresKeepSharingGrowthAndErrors)
{
    const char* src = R"(
.code shared locals=2
    push.i 1
    break.e setowner
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    call.i @@NewLFLArray@@ 2
    pop.v.v local.a
    push.i 2
    break.e setowner
    pushlocal.v a
    pop.v.v local.b
    push.i 9
    conv.i.v
    push.i 0
    pop.v.v local.b!immtarget     ; b's own copy takes the 9
    push.i 0
    push.v local.a!immtarget
    push.i 0
    push.v local.b!immtarget
    add.v.v
    ret.v
.end
.code negative locals=1
    call.i @@NewLFLArray@@ 0
    pop.v.v local.a
    push.i 5
    conv.i.v
    push.i -1
    pop.v.v local.a!immtarget
    pushlocal.v a
    ret.v
.end
.code mixed locals=1
    push.i 3
    conv.i.v
    pop.v.v local.a               ; a number, made an array by the first element store
    push.s "text"
    conv.s.v
    push.i 0
    pop.v.v local.a!immtarget
    push.i 7
    conv.i.v
    push.i 0
    pop.v.v local.a!immtarget     ; a number over the string releases it
    push.i 8
    conv.i.v
    push.i 1
    pop.v.v local.a!immtarget     ; one past the end
    push.i 4
    conv.i.v
    push.i 4
    pop.v.v local.a!immtarget     ; past the end: the gap holds 0
    pushlocal.v a
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue s = g.Run("shared");
    EXPECT_EQ(Number(s), 1 + 9) << "a second holder's store reached the first holder's array";
    EXPECT_EQ(LastError(), "");
    RValue n = g.Run("negative");
    EXPECT_NE(LastError().find("Pop :: Execution Error - Variable Index [-1] out of range [0] - -7.a("), std::string::npos)
        << LastError();
    ASSERT_EQ(RValue_Kind(n), (uint32_t)RVK_Array);
    EXPECT_EQ(n.pArr->length, 0);
    RValue_Free(&n);
    RValue m = g.Run("mixed");
    ASSERT_EQ(RValue_Kind(m), (uint32_t)RVK_Array);
    ASSERT_EQ(m.pArr->length, 5);
    const double want[] = {7, 8, 0, 0, 4};
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(RValue_Kind(m.pArr->items[i]), (uint32_t)RVK_Number) << i;
        EXPECT_EQ(Number(m.pArr->items[i]), want[i]) << i;
    }
    RValue_Free(&m);
}

// Stores into members of self, made by a constructor the way a struct literal is:
// new members, numbers over numbers, a string over a number and a number over
// the string, undefined, and a struct held in a member while more are made.
TEST(Variables, SelfMemberStoresKeepValuesReferencesAndKinds)
{
    const char* src = R"(
.script main
.script make make constructor
.code make args=2
    push.v argbuiltin.argument0
    pop.v.v self.a                ; a new member
    push.v argbuiltin.argument1
    pop.v.v self.b
    push.i 5
    conv.i.v
    pop.v.v self.b                ; a number over a number
    push.s "text"
    conv.s.v
    pop.v.v self.c                ; a string over a new member
    push.s "more"
    conv.s.v
    pop.v.v self.d
    push.i 6
    conv.i.v
    pop.v.v self.d                ; a number over the string releases it
    call.i @@NewLFLArray@@ 0
    pop.v.v self.e
    call.i @@NewLFLArray@@ 0
    pop.v.v self.f
    pushi.e 1
    conv.i.v
    pop.v.v self.f                ; a number over an array
    push.v self.b
    pop.v.v self.g                ; a copy of a member
    push.v argbuiltin.argument9   ; undefined: there is no tenth argument
    pop.v.v self.h
    exit.i
.end
.code main locals=1
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    push.i @make
    conv.i.v
    call.i @@NewLFLObject@@ 3
    pop.v.v local.s
    pushlocal.v s
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue s = g.Run("main");
    ASSERT_EQ(RValue_Kind(s), (uint32_t)RVK_Struct) << LastError();
    CScriptObject* o = s.pObj;
    struct Want
    {
        const char* name;
        uint32_t kind;
        double number;
    };
    const Want wants[] = {{"a", RVK_Number, 1}, {"b", RVK_Number, 5},        {"c", RVK_String, 0},
                          {"d", RVK_Number, 6}, {"e", RVK_Array, 0},         {"f", RVK_Number, 1},
                          {"g", RVK_Number, 5}, {"h", RVK_Undefined, 0}};
    for (const Want& w : wants)
    {
        SCOPED_TRACE(w.name);
        const RValue* cell = o->FindMemberByName(w.name);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(RValue_Kind(*cell), w.kind);
        if (w.kind == RVK_Number)
        {
            EXPECT_EQ(cell->val, w.number);
        }
    }
    EXPECT_EQ(testgame::Text(*o->FindMemberByName("c")), "text");
    EXPECT_EQ(o->MemberCount(), 8);
    EXPECT_EQ(LastError(), "");
    RValue_Free(&s);
}

// Bit 28 of a store's reference clears the configurable flag of the value it
// stores into a local or its element, as the general store does.
TEST(Variables, StoresWithBit28ClearTheConfigurableFlag)
{
    const char* src = R"(
.code global_flags
    push.i 3
    conv.i.v
    pop.v.v global.g              ; a new global: writable, enumerable, configurable
    push.v global.g
    ret.v
.end
.code local_store locals=1
    push.v global.g
    pop.v.v local.x!noindex|immtarget|b28
    pushlocal.v x
    ret.v
.end
.code element_store locals=1
    call.i @@NewLFLArray@@ 0
    pop.v.v local.a
    push.v global.g
    push.i 0
    pop.v.v local.a!immtarget|b28
    push.i 0
    push.v local.a!immtarget
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue v = g.Run("global_flags");
    ASSERT_NE(v.flags & 2u, 0u) << "the pushed global carries no configurable flag to clear";
    for (const char* code : {"local_store", "element_store"})
    {
        SCOPED_TRACE(code);
        RValue r = g.Run(code);
        EXPECT_EQ(Number(r), 3);
        EXPECT_EQ(r.flags & 2u, 0u);
        RValue_Free(&r);
    }
}
