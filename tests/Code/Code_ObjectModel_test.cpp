// The object model as games meet it: native-class properties read and written from
// bytecode, weak references and information structs, function objects, pending
// exceptions out of Method_Invoke, member copies, static structs, numeric text in
// builtin arguments and the text of object and room handles.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

using testgame::Game;

namespace
{
std::string LastError()
{
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}

// [SECTION] Native classes -------------------------------------------------------------------

CScriptObject* g_engineProto = nullptr;
CScriptObject* g_engine = nullptr;
CScriptObject* g_getterSelf = nullptr;
int32_t g_setterArgc = -1;

void EngineGetSize(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    g_getterSelf = self;
    RValue* m = self ? self->FindMemberByName("_size") : nullptr;
    *result = RValue_Real(m ? m->val * 10 : -1);
}
void EngineSetSize(CScriptObject* self, CScriptObject*, RValue*, int32_t argc, RValue** args)
{
    g_setterArgc = argc;
    if (self && argc > 0) self->AddValue("_size", args[0], 7);
}
const NativePropertyEntry kEngineTable[] = {{"size", EngineGetSize, EngineSetSize}};

// test_engine(): an engine object of the native class "Engine" with _size 7.
void F_Engine(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    if (!g_engine)
    {
        g_engine = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        GC_AddRoot(g_engine);
        g_engine->SetupNativeClass(&g_engineProto, "Engine", "EnginePrototype", kEngineTable, 1);
        RValue seven = RValue_Real(7);
        g_engine->AddValue("_size", &seven, 7);
    }
    result = Struct_Value(g_engine);
}

class NativeClass : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_engine", F_Engine, 0, false); };
        g_engineProto = g_engine = g_getterSelf = nullptr;
        g_setterArgc = -1;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        if (g_engine) GC_RemoveRoot(g_engine);
        g_engine = g_engineProto = nullptr;
    }
    void (*m_saved)() = nullptr;
};
} // namespace

// A script reads a property of a native class through the shared prototype: the
// getter runs on the engine object, and a store reaches the setter with one argument.
TEST_F(NativeClass, PropertiesReadAndWrittenFromScript)
{
    Game g(R"(
.code main
    call.i test_engine 0
    pop.v.v local.e
    push.v local.e
    push.v stacktop.size
    pop.v.v local.before
    push.d 5
    conv.d.v
    push.v local.e
    pop.v.v stacktop.size
    push.v local.before
    push.v local.e
    push.v stacktop.size
    add.v.v
    ret.v
.end
)");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number) << LastError();
    // 70 before the store, 50 after it.
    EXPECT_EQ(r.val, 120.0) << LastError();
    EXPECT_EQ(g_getterSelf, g_engine);
    EXPECT_EQ(g_setterArgc, 1);
    // Nothing was copied onto the engine object: the property stays on the prototype.
    EXPECT_FALSE(g_engine->FindMemberByName("size"));
}

// [SECTION] Weak references, information structs, function objects ---------------------------

// A weak reference is an information struct of class "WeakRef" whose "ref" reads
// the target, and undefined once the target is gone.
TEST(ObjectModel, WeakReferenceReadsItsTargetThroughRef)
{
    Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CScriptObject* target = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    GC_AddRoot(target);
    CWeakRef* ref = CWeakRef::Create(target);
    ASSERT_TRUE(ref);
    GC_AddRoot(ref);
    EXPECT_STREQ(ref->m_className, "WeakRef");
    EXPECT_EQ(ref->m_prototype, Struct_GetBasePrototype());
    EXPECT_EQ(ref->m_getOwnHook, (void*)Struct_GetOwnProperty);
    EXPECT_EQ(ref->m_defineHook, (void*)Struct_DefineOwnProperty);
    RValue* member = ref->FindMemberByName("ref");
    ASSERT_TRUE(member && Property_IsObject(member));
    EXPECT_EQ(member->flags, 0u);

    const int32_t id = Variable_FindSlot("ref");
    RValue out = RValue_Undefined();
    EXPECT_TRUE(Variable_GetValue(ref, id, ARRAY_INDEX_NONE, &out, false));
    ASSERT_EQ(RValue_Kind(out), (uint32_t)RVK_Struct);
    EXPECT_EQ(out.pObj, target);

    // Read with an index: reported, the value left as it was.
    Error_ResetForRestart();
    RValue indexed = RValue_Real(9);
    Variable_GetValue(ref, id, 0, &indexed, false);
    EXPECT_NE(LastError().find("trying to index a property which is not an array"), std::string::npos)
        << LastError();
    EXPECT_EQ(indexed.val, 9.0);

    ref->SetTarget(nullptr);
    out = RValue_Real(1);
    Variable_GetValue(ref, id, ARRAY_INDEX_NONE, &out, false);
    EXPECT_EQ(RValue_Kind(out), (uint32_t)RVK_Undefined);
    GC_RemoveRoot(ref);
    GC_RemoveRoot(target);
}

// Struct_InitObject: class "Object", the standard hooks and the shared base
// prototype, whose toString gives the struct its text.
TEST(ObjectModel, InformationStructsShareTheBasePrototype)
{
    Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue a = Struct_Value(CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct));
    GC_AddRoot(a.pObj);
    RValue b = Struct_Value(CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct));
    GC_AddRoot(b.pObj);
    Struct_InitObject(&a);
    Struct_InitObject(&b);
    CScriptObject* base = a.pObj->m_prototype;
    ASSERT_TRUE(base);
    EXPECT_EQ(b.pObj->m_prototype, base);
    EXPECT_STREQ(base->m_className, "___struct___");
    EXPECT_EQ(base->m_objectKind, OBJK_Prototype);
    EXPECT_STREQ(a.pObj->m_className, "Object");
    EXPECT_TRUE(a.pObj->IsExtensible());
    EXPECT_EQ(a.pObj->m_deleteHook, (void*)Struct_DeleteProperty);
    a.pObj->AddReal("w", 4, 7);
    EXPECT_STREQ(VXGS(&a, 0), "{ w : 4 }");
    GC_RemoveRoot(a.pObj);
    GC_RemoveRoot(b.pObj);
}

// Function objects carry the standard hooks, so the property protocol sees their
// own members even where no prototype provides a hook.
TEST(ObjectModel, FunctionObjectsHaveTheStandardHooks)
{
    Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CMethodObject* fn = Function_CreateObject(Struct_ToString, 2, 0);
    ASSERT_TRUE(fn);
    GC_AddRoot(fn);
    EXPECT_EQ(fn->m_getOwnHook, (void*)Struct_GetOwnProperty);
    EXPECT_EQ(fn->m_deleteHook, (void*)Struct_DeleteProperty);
    EXPECT_EQ(fn->m_defineHook, (void*)Struct_DefineOwnProperty);
    RValue length = RValue_Undefined();
    JS_Get(fn, &length, "length");
    ASSERT_EQ(RValue_Kind(length), (uint32_t)RVK_Number);
    EXPECT_EQ(length.val, 2.0);
    GC_RemoveRoot(fn);
}

// [SECTION] Method_Invoke and a pending exception ---------------------------------------------

namespace
{
void LeavesExceptionPending(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    VM_PendingException.pending = true;
    result = RValue_Real(1);
}
void ReturnsQuietly(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Real(2);
}
} // namespace

TEST(ObjectModel, MethodInvokeReportsAPendingException)
{
    Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CMethodObject* quiet = Function_CreateObject(ReturnsQuietly, 0, 0);
    GC_AddRoot(quiet);
    CMethodObject* throws = Function_CreateObject(LeavesExceptionPending, 0, 0);
    GC_AddRoot(throws);
    RValue r = RValue_Undefined();
    EXPECT_EQ(Method_Invoke(nullptr, nullptr, &r, quiet, 0, nullptr), 0);
    EXPECT_EQ(r.val, 2.0);
    EXPECT_EQ(Method_Invoke(nullptr, nullptr, &r, throws, 0, nullptr), 2);
    VM_PendingException.pending = false;
    GC_RemoveRoot(throws);
    GC_RemoveRoot(quiet);
}

// [SECTION] Member copies -----------------------------------------------------------------------

// CopyMembers keeps the target's prototype and clones one level deep: arrays and
// structs held by members are new, a method bound to the source follows the copy.
TEST(ObjectModel, CopyMembersClonesOneLevelAndKeepsThePrototype)
{
    Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    auto rooted = []
    {
        CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        GC_AddRoot(o);
        return o;
    };
    CScriptObject* proto = rooted();
    CScriptObject* source = rooted();
    CScriptObject* target = rooted();
    target->m_prototype = proto;

    // Each new container is stored at once, so the collector (in stress mode too)
    // reaches it through the rooted source.
    RValue arr;
    arr.flags = 0;
    arr.kind = RVK_Array;
    arr.pArr = RefArray_Create();
    source->AddValue("a", &arr, 7);
    RValue_Free(&arr);
    RefArray* outer = source->FindMemberByName("a")->pArr;
    ASSERT_TRUE(RefArray_Reserve(outer, 2));
    outer->length = 2;
    *RefArray_GetItem(outer, 0) = RValue_Real(1);
    RValue* slot = RefArray_GetItem(outer, 1);
    slot->flags = 0;
    slot->kind = RVK_Array;
    slot->pArr = RefArray_Create();
    CScriptObject* held = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    source->AddStruct("s", held, 5);
    held->AddReal("v", 1, 7);
    held->AddStruct("me", held, 7);
    source->AddValue("b", source->FindMemberByName("a"), 7);
    source->AddReal("n", 3, 7);
    RValue m = RValue_Undefined();
    CMethodObject* method = RValue_NewMethodObject(&m);
    source->AddStruct("m", method, 7);
    method->m_nativeRoutine = ReturnsQuietly;
    method->Bind(source);

    target->CopyMembers(source, 0);
    EXPECT_EQ(target->m_prototype, proto);
    RValue* n = target->FindMemberByName("n");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->val, 3.0);
    RValue* a = target->FindMemberByName("a");
    RValue* sa = source->FindMemberByName("a");
    ASSERT_TRUE(a && RValue_Kind(*a) == RVK_Array);
    EXPECT_NE(a->pArr, sa->pArr);
    ASSERT_EQ(RefArray_GetLength(a->pArr), 2);
    EXPECT_EQ(RefArray_GetItem(a->pArr, 0)->val, 1.0);
    // The array one level further down is a copy too (its own elements would be shared).
    RValue* nested = RefArray_GetItem(a->pArr, 1);
    ASSERT_EQ(RValue_Kind(*nested), (uint32_t)RVK_Array);
    EXPECT_NE(nested->pArr, RefArray_GetItem(outer, 1)->pArr);
    EXPECT_EQ(a->flags, 7u);
    RValue* s = target->FindMemberByName("s");
    ASSERT_TRUE(s && RValue_Kind(*s) == RVK_Struct);
    EXPECT_NE(s->pObj, held);
    EXPECT_EQ(s->flags, 5u);
    ASSERT_TRUE(s->pObj->FindMemberByName("v"));
    EXPECT_EQ(s->pObj->FindMemberByName("v")->val, 1.0);
    // Sharing and cycles survive: one copy per source container.
    ASSERT_TRUE(s->pObj->FindMemberByName("me"));
    EXPECT_EQ(s->pObj->FindMemberByName("me")->pObj, s->pObj);
    ASSERT_TRUE(target->FindMemberByName("b"));
    EXPECT_EQ(target->FindMemberByName("b")->pArr, a->pArr);
    RValue* tm = target->FindMemberByName("m");
    ASSERT_TRUE(tm && RValue_Kind(*tm) == RVK_Struct && tm->pObj->m_objectKind == OBJK_Method);
    EXPECT_NE(tm->pObj, method);
    EXPECT_EQ(static_cast<CMethodObject*>(tm->pObj)->BoundObject(), target);
    EXPECT_EQ(method->BoundObject(), source);
    for (CScriptObject* o : {proto, source, target})
        GC_RemoveRoot(o);
}

// A method copy (an instance's own copy of a method its variables struct declared,
// a cloned function) takes what the source runs, but not the collector's bits of
// the source: the copy is in none of the source's lists.
TEST(ObjectModel, MethodCopyTakesTheFunctionNotTheCollectorState)
{
    Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CMethodObject* source = Function_CreateObject(ReturnsQuietly, 1, 1);
    GC_AddRoot(source);
    source->m_flags |= METHODF_CONSTRUCTOR;
    RValue v = RValue_Undefined();
    CMethodObject* copy = RValue_NewMethodObject(&v);
    GC_PushRoot(copy);
    // The source as the collector may have it: queued and in a remembered set.
    constexpr uint32_t kCollector = OBJF_QUEUED | OBJF_REMEMBERED | OBJF_ROOTED;
    const uint32_t saved = source->m_flags;
    source->m_flags |= kCollector;
    Method_CopyFields(copy, source);
    source->m_flags = saved;
    EXPECT_EQ(copy->m_flags & kCollector, 0u);
    EXPECT_TRUE(copy->m_flags & METHODF_CONSTRUCTOR);
    EXPECT_TRUE(copy->IsExtensible());
    EXPECT_EQ(copy->m_nativeRoutine, ReturnsQuietly);
    EXPECT_EQ(copy->m_constructHook, source->m_constructHook);
    EXPECT_STREQ(copy->m_className, "Function");
    EXPECT_EQ(copy->m_defineHook, (void*)Struct_DefineOwnProperty);
    RValue r = RValue_Undefined();
    EXPECT_EQ(Method_Invoke(nullptr, nullptr, &r, copy, 0, nullptr), 0);
    EXPECT_EQ(r.val, 2.0);
    GC_PopRoots(1);
    GC_RemoveRoot(source);
}

// [SECTION] Static structs ---------------------------------------------------------------------

// A function's statics made by a static-variable access are the same kind of
// struct as those made for new: on the struct prototype, so inherited members
// (its toString) are found through them.
TEST(ObjectModel, StaticStructOfTheVariablePathInheritsFromTheStructPrototype)
{
    Game g(R"(
.code counter
    push.v static.toString
    call.i @@@typeof@@ 1
    ret.v
.end
.code main
    call.i counter 0
    ret.v
.end
)");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(testgame::Text(r), "function") << LastError();
    RValue_Free(&r);
    CCodeBlock* code = g.Code("counter");
    ASSERT_TRUE(code && code->m_pStatic);
    EXPECT_EQ(code->m_pStatic->m_prototype, g_pStructPrototype);
    EXPECT_EQ(Struct_GetStatic(code), code->m_pStatic);
}

// [SECTION] Numeric text in builtin arguments --------------------------------------------------

// A number getter reads text the JS way: white space around the number is allowed,
// forms the value-text parser alone knows (binary, digit groups) are not numbers.
TEST(ObjectModel, NumberGettersReadTextLikeTheJSConversion)
{
    struct Case
    {
        const char* text;
        double size; // buffer_sizeof of the type the text names
    } cases[] = {
        {"6", 4}, {"6 ", 4}, {"9\t", 8}, {"0X6", 4}, {"0b110", 0}, {"1_0", 0}, {"6abc", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Game g(std::string(".code main\n    push.s \"") + c.text +
               "\"\n    conv.s.v\n    call.i buffer_sizeof 1\n    ret.v\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number);
        EXPECT_EQ(r.val, c.size);
    }
}

// [SECTION] Text of asset handles ---------------------------------------------------------------

TEST(ObjectModel, ObjectAndRoomHandlesPrintTheirNames)
{
    Game g(R"(
.object Ball
.endobject
.rooms 0
.room Start
.endroom
.code main
    break.i pushref 0 0
    call.i show_debug_message 1
    popnull.v
    break.i pushref 3 0
    call.i show_debug_message 1
    popnull.v
    break.i pushref 0 7
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    const std::string out = g.OutputText();
    EXPECT_NE(out.find("ref object Ball\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ref room Start\n"), std::string::npos) << out;
    // An index without an object keeps the number.
    EXPECT_NE(out.find("ref object 7\n"), std::string::npos) << out;
}
