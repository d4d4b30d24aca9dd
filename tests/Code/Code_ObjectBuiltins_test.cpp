// The object runtime's builtins and the property protocol: struct literals, new,
// typeof, instanceof, statics, struct text, attributes, accessors, conversions,
// property objects and native classes.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cmath>
#include <string>

using testgame::Game;

namespace
{
// A program whose main only exits: tests that start from it get an initialised runtime and then
// drive the builtins straight from C++.
const char* kEmpty = ".code main\n    exit.i\n.end\n";

// Makes a string value with no attribute bits set. The caller owns the text and releases it with
// RValue_Free, which is why the tests free their string arguments after the call.
RValue Str(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_MakeString(&v, text);
    v.flags = 0;
    return v;
}

// Wraps a raw object pointer without rooting the object. A null pointer is allowed and still gives
// a value of struct kind, which the typeof table uses.
RValue Obj(CScriptObject* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = RVK_Struct;
    return v;
}

// Runs a builtin as a script would reach it, by its registered name, but with null self and other.
// The result starts as undefined, so a builtin that writes nothing yields undefined. The lookup
// uses EXPECT because the ASSERT macros work only in functions returning void.
RValue Call(const char* name, int32_t argc, RValue* args)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue r = RValue_Undefined();
    Function_Call(Function_Get(id), r, nullptr, nullptr, argc, args);
    return r;
}

std::string TextOf(const RValue& v)
{
    RValue out = RValue_Undefined();
    Struct_ToString(out, v.pObj, v.pObj, 0, nullptr);
    std::string t = RValue_Kind(out) == RVK_String ? RValue_StringText(out) : "<none>";
    RValue_Free(&out);
    return t;
}

// Native accessors over the member "_v" of self.
void GetDouble(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    // Doubling tells a read through the getter from a raw read of the member: with 4 stored the
    // getter gives 8. The result is -1 for a null self and for a missing or non-numeric member.
    RValue* m = self ? self->FindMemberByName("_v") : nullptr;
    result = RValue_Real(m && RValue_Kind(*m) == RVK_Number ? m->val * 2 : -1);
}
void SetStore(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // The value goes under "_v" rather than the accessor's own name, so the store does not come
    // back to the setter, and a test can see which object was self by looking for "_v" on it.
    if (self && argc > 0) self->AddValue("_v", &args[0], 7);
    result = RValue_Undefined();
}
void ReturnFive(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // A constant that depends on neither self nor arguments, so seeing 5 in a result shows that
    // this function ran.
    result = RValue_Real(5);
}
} // namespace

// @@NewObject@@ pairs become members with attributes 7 on the struct prototype;
// struct text skips "@@" names, quotes strings, prints properties of the chain
// and marks a struct that contains itself.
// The try-block builtins come from the interpreter's exceptions, yet keep their
// places inside the family's fixed order.
TEST(ObjectRuntime, TheFamilyKeepsItsFixedOrderWithTheTryBlockBuiltinsInside)
{
    Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The five names from @@try_hook@@ to @@finish_finally@@ must fall between @@Global@@ and
    // $PRINT, so registering them as a block before or after the rest of the family would fail
    // here.
    testgame::ExpectRegisteredInOrder({
        {"@@NewLFLObject@@", 0}, {"@@NewLFLArray@@", 0}, {"@@This@@", 0}, {"@@Global@@", 0},
        {"@@try_hook@@", 2}, {"@@try_unhook@@", 0}, {"@@throw@@", 1}, {"@@finish_catch@@", 0},
        {"@@finish_finally@@", 0}, {"$PRINT", 1}, {"$FAIL", 1}, {"$ERROR", 1}, {"ERROR", 1},
        {"testFailed", 1}, {"@@typeof@@", 1}, {"@@new@@", 1}, {"@@delete@@", 1},
        {"exception_unhandled_handler", 1}, {"@@instanceof@@", 2}, {"@@Null@@", 0},
        {"@@NullObject@@", 0}, {"@@Other@@", 0}, {"@@GetInstance@@", 1}, {"@@GlobalScope@@", 0},
        {"@@NewObject@@", 0}, {"@@NewProperty@@", 0}, {"@@CopyStatic@@", 1}, {"@@SetStatic@@", 1},
    });
}

TEST(ObjectRuntime, StructLiteralsAndTheirText)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    // Names and values alternate, so four arguments describe two members: a = 1 and b = "x".
    RValue args[4] = {Str("a"), RValue_Real(1), Str("b"), Str("x")};
    RValue s = Call("@@NewObject@@", 4, args);
    // The arguments are released before the struct is inspected, so the later check for "x" also
    // shows that the member does not depend on the caller's string.
    for (RValue& a : args)
        RValue_Free(&a);
    ASSERT_EQ(RValue_Kind(s), (uint32_t)RVK_Struct);
    CScriptObject* o = s.pObj;
    EXPECT_EQ(o->m_prototype, g_pStructPrototype);
    EXPECT_STREQ(o->m_className, "struct");
    ASSERT_TRUE(o->FindMemberByName("a") && o->FindMemberByName("b"));
    EXPECT_EQ(o->FindMemberByName("a")->val, 1.0);
    EXPECT_EQ(o->FindMemberByName("a")->flags, 7u);
    EXPECT_EQ(o->FindMemberByName("b")->flags, 7u);
    // Either member order is accepted, because the text follows the order in which the object
    // enumerates its members and the test does not fix that order.
    std::string text = TextOf(s);
    EXPECT_TRUE(text == "{ a : 1, b : \"x\" }" || text == "{ b : \"x\", a : 1 }") << text;

    RValue e = Call("@@NewObject@@", 0, nullptr);
    // The opening and closing parts each bring their own space, so an empty struct prints with two
    // spaces between the braces.
    EXPECT_EQ(TextOf(e), "{  }");
    RValue hidden = RValue_Real(3);
    e.pObj->AddValue("@@hidden@@", &hidden, 7);
    EXPECT_EQ(TextOf(e), "{  }");
    // The struct becomes its own member, which is the cycle the print guard exists to stop. TextOf
    // enters below the layer that sets the guard, so the test has to insert it by hand.
    e.pObj->AddStruct("me", e.pObj, 7);
    // The guard is what the value text sets while a struct is printed.
    ASSERT_TRUE(PrintGuard_Insert(e.pObj));
    EXPECT_EQ(TextOf(e), "{ me : \"Warning: recursive struct found\" }");
    // The guard has to be taken out again, or a later print of this object would still be treated
    // as recursive.
    PrintGuard_Remove(e.pObj);

    // The text through the value-text layer runs toString through the prototype.
    RValue one[2] = {Str("n"), RValue_Real(2)};
    RValue small = Call("@@NewObject@@", 2, one);
    RValue_Free(&one[0]);
    EXPECT_STREQ(VXGS(&small, 0), "{ n : 2 }");

    // An array literal: element i is a copy of argument i.
    RValue elems[2] = {RValue_Real(1), Str("s")};
    RValue arr = Call("@@NewLFLArray@@", 2, elems);
    RValue_Free(&elems[1]);
    ASSERT_EQ(RValue_Kind(arr), (uint32_t)RVK_Array);
    ASSERT_EQ(RefArray_GetLength(arr.pArr), 2);
    EXPECT_EQ(RefArray_GetItem(arr.pArr, 0)->val, 1.0);
    // The argument string was freed above, so this also proves that the element keeps its own hold
    // on the text.
    EXPECT_STREQ(RValue_StringText(*RefArray_GetItem(arr.pArr, 1)), "s");
    RValue_Free(&arr);
}

// typeof names every kind as the table says.
TEST(ObjectRuntime, TypeofTable)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    CMethodObject* fn = Function_CreateObject(ReturnFive, 0, 0);
    RValue st = Call("@@NewObject@@", 0, nullptr);
    RValue arr;
    arr.flags = 0;
    arr.kind = RVK_Array;
    arr.pArr = RefArray_Create();
    RValue i32, i64, nul, b, unset, ref;
    // These kinds are assembled field by field: payload, flags, then kind. The payload hardly
    // matters here, since the table is about how the kind maps to a name.
    i32.v64 = 0, i32.flags = 0, i32.kind = RVK_Int32;
    i64.v64 = 1, i64.flags = 0, i64.kind = RVK_Int64;
    nul.v64 = 0, nul.flags = 0, nul.kind = RVK_Null;
    b.val = 1, b.flags = 0, b.kind = RVK_Bool;
    unset.v64 = 0, unset.flags = 0, unset.kind = RVK_Unset;
    ref.v64 = 0, ref.flags = 0, ref.kind = RVK_Ref;
    // The less obvious rows: a ref counts as a number, null and a struct value with a null pointer
    // are both "object", and an array has no name of its own. A function object carries the same
    // struct kind as a plain struct, so typeof has to look at the object itself to tell them
    // apart.
    struct Case
    {
        RValue v;
        const char* name;
    } cases[] = {
        {RValue_Real(1), "number"},
        {i32, "number"},
        {i64, "number"},
        {ref, "number"},
        {Str("s"), "string"},
        {RValue_Undefined(), "undefined"},
        {unset, "undefined"},
        {Obj(fn), "function"},
        {st, "object"},
        {Obj(nullptr), "object"},
        {nul, "object"},
        {b, "boolean"},
        {arr, "[[unknown]]"},
    };
    for (Case& c : cases)
    {
        RValue r = Call("@@typeof@@", 1, &c.v);
        EXPECT_STREQ(RValue_StringText(r), c.name) << c.name;
        RValue_Free(&r);
    }
    // Index 4 is the Str("s") row, the one row that owns a string. Inserting or moving rows above
    // it means changing this index.
    RValue_Free(&cases[4].v);
    RValue_Free(&arr);
}

// A struct's text looks toString up in the running game's name tables, also when an
// earlier game in the same process numbered the names differently.
TEST(ObjectRuntime, StructTextFindsToStringInEachGame)
{
    {
        // The inner block destroys the first game before the second is made, so only process-wide
        // state could carry over from one to the other.
        Game first(kEmpty);
        ASSERT_TRUE(first.ok()) << first.error();
        RValue one[2] = {Str("n"), RValue_Real(2)};
        RValue small = Call("@@NewObject@@", 2, one);
        RValue_Free(&one[0]);
        EXPECT_STREQ(VXGS(&small, 0), "{ n : 2 }");
        RValue_Free(&small);
    }
    // The script and the globals a and b give this game more names than the first one. A number
    // for toString remembered from the first game would then be wrong, and the text below would
    // not come out as a struct literal.
    Game second(".script main\n.code main\n    push.d 1\n    conv.d.v\n    pop.v.v global.a\n"
                "    push.d 2\n    conv.d.v\n    pop.v.v global.b\n    exit.i\n.end\n");
    ASSERT_TRUE(second.ok()) << second.error();
    RValue one[2] = {Str("m"), RValue_Real(5)};
    RValue small = Call("@@NewObject@@", 2, one);
    RValue_Free(&one[0]);
    EXPECT_STREQ(VXGS(&small, 0), "{ m : 5 }");
    RValue_Free(&small);
}

// new runs a script constructor with the new struct as self; the constructor's
// global is made once; statics link through @@SetStatic@@ and @@CopyStatic@@.
TEST(ObjectRuntime, NewConstructorsAndStatics)
{
    // Base registers its statics and sets self.b to 1. Child first copies from Base, then
    // registers its own statics and sets self.x to 3. Child refers to Base only for the statics
    // and never calls its body.
    Game g(".script main\n.script Base base constructor\n.script Child child constructor\n"
           ".code main\n    exit.i\n.end\n"
           ".code base\n    call.i @@@SetStatic@@ 0\n    popnull.v\n    push.d 1\n    conv.d.v\n    pop.v.v "
           "self.b\n"
           "    exit.i\n.end\n"
           ".code child\n    push.i @Base\n    conv.i.v\n    call.i @@@CopyStatic@@ 1\n    popnull.v\n"
           "    call.i @@@SetStatic@@ 0\n    popnull.v\n    push.d 3\n    conv.d.v\n    pop.v.v self.x\n    "
           "exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Function values are 100000 plus the script index. The scripts are numbered from 0 in order
    // of declaration, so main is 0, Base is 1 and Child is 2.
    RValue base = RValue_Real(100001), child = RValue_Real(100002);
    // Base is built before Child, so Base's statics object has already been set up when Child's
    // constructor links to it.
    RValue b = Call("@@NewLFLObject@@", 1, &base);
    ASSERT_EQ(RValue_Kind(b), (uint32_t)RVK_Struct);
    EXPECT_EQ(b.pObj->FindMemberByName("b")->val, 1.0);
    RValue c = Call("@@NewLFLObject@@", 1, &child);
    ASSERT_EQ(RValue_Kind(c), (uint32_t)RVK_Struct);
    ASSERT_TRUE(c.pObj->FindMemberByName("x"));
    EXPECT_EQ(c.pObj->FindMemberByName("x")->val, 3.0);
    EXPECT_STREQ(c.pObj->m_className, "Child");
    // Script_GetEntry takes the plain index, so 2 here is the same script as the value 100002
    // above.
    CCodeBlock* childCode = Script_GetEntry(2)->code;
    CCodeBlock* baseCode = Script_GetEntry(1)->code;
    ASSERT_TRUE(childCode->m_pStatic && baseCode->m_pStatic);
    // The chain runs from the instance to Child's statics and on to Base's statics. Each
    // constructor thus has one statics object that its instances share through m_prototype.
    EXPECT_EQ(c.pObj->m_prototype, childCode->m_pStatic);
    EXPECT_EQ(childCode->m_pStatic->m_prototype, baseCode->m_pStatic);
    // toString is still found at the end of the chain.
    EXPECT_STREQ(VXGS(&c, 0), "{ x : 3 }");
    // The global holding the constructor was made by the first new and reused.
    RValue* global = g_pGlobal->FindMemberByName("Child");
    ASSERT_TRUE(global && RValue_Kind(*global) == RVK_Struct);
    // The address is kept so that the second new can be checked by identity: an equal but newly
    // made method object would fail.
    CScriptObject* method = global->pObj;
    RValue again = Call("@@NewLFLObject@@", 1, &child);
    EXPECT_EQ(RValue_Kind(again), (uint32_t)RVK_Struct);
    EXPECT_EQ(g_pGlobal->FindMemberByName("Child")->pObj, method);
    // argc 0: an empty struct.
    RValue empty = Call("@@NewLFLObject@@", 0, nullptr);
    ASSERT_EQ(RValue_Kind(empty), (uint32_t)RVK_Struct);
    // With no arguments there is no constructor to run, so nothing can have added a member.
    EXPECT_EQ(empty.pObj->MemberCount(), 0);
}

// Constructors of two kinds in turn, one taking few arguments and one more than
// fit the copies kept without a block: each gets its own arguments and global.
TEST(ObjectRuntime, NewAlternatingConstructorsGetTheirOwnArguments)
{
    // Each constructor stores only its last argument, counted from zero: argument1 for Two and
    // argument9 for Ten. A list that is cut short or shifted therefore shows up in self.last.
    Game g(".script main\n.script Two two constructor\n.script Ten ten constructor\n"
           ".code main\n    exit.i\n.end\n"
           ".code two args=2\n    push.v argbuiltin.argument1\n    pop.v.v self.last\n    exit.i\n.end\n"
           ".code ten args=10\n    push.v argbuiltin.argument9\n    pop.v.v self.last\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Repeating the pair makes each constructor run after the other one. A constructor or argument
    // list left over from the previous call would give the wrong class name or the wrong last
    // value.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // Element 0 is the constructor and the rest are its arguments, so argc 3 passes two values
        // to Two.
        RValue two[3] = {RValue_Real(100001), RValue_Real(1), Str("two's")};
        RValue made = Call("@@NewLFLObject@@", 3, two);
        ASSERT_EQ(RValue_Kind(made), (uint32_t)RVK_Struct);
        EXPECT_STREQ(made.pObj->m_className, "Two");
        RValue* last = made.pObj->FindMemberByName("last");
        ASSERT_TRUE(last && RValue_Kind(*last) == RVK_String);
        EXPECT_STREQ(RValue_StringText(*last), "two's");
        RValue_Free(&two[2]);
        RValue ten[11];
        ten[0] = RValue_Real(100002);
        // Argument i - 1 gets i * 10, so ten[10] holds 100 and reaches the constructor as
        // argument9.
        for (int i = 1; i <= 10; ++i) ten[i] = RValue_Real(i * 10);
        made = Call("@@NewLFLObject@@", 11, ten);
        ASSERT_EQ(RValue_Kind(made), (uint32_t)RVK_Struct);
        EXPECT_STREQ(made.pObj->m_className, "Ten");
        last = made.pObj->FindMemberByName("last");
        ASSERT_TRUE(last && RValue_Kind(*last) == RVK_Number);
        EXPECT_EQ(last->val, 100.0);
    }
    EXPECT_TRUE(g_pGlobal->FindMemberByName("Two") && g_pGlobal->FindMemberByName("Ten"));
}

// Misuse of new and instanceof reports and leaves a neutral result; a missing
// constructor is a ReferenceError a try block could catch.
TEST(ObjectRuntime, NewAndInstanceofTables)
{
    // Each ErrorOf call runs its own small program and hands back the error text, so these
    // failures do not touch the game created further down.
    std::string err =
        testgame::ErrorOf(".code main\n    push.d 3\n    conv.d.v\n    call.i @@@NewLFLObject@@ 1\n"
                          "    popnull.v\n    exit.i\n.end\n");
    EXPECT_NE(err.find("Trying to construct something that isn't a function"), std::string::npos) << err;
    err = testgame::ErrorOf(".code main\n    push.s \"x\"\n    conv.s.v\n    call.i @@@new@@ 1\n    "
                            "popnull.v\n    exit.i\n.end\n");
    EXPECT_NE(err.find("Trying to construct something which isn't an object"), std::string::npos) << err;

    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    // An unset constructor raises a ReferenceError; uncaught, its name and message
    // are reported.
    RValue unset;
    unset.v64 = 0, unset.flags = 0, unset.kind = RVK_Unset;
    // The call comes from C++ with no try block around it, so the exception goes unhandled and its
    // text ends up in g_pLastErrorText.
    RValue none = Call("@@NewLFLObject@@", 1, &unset);
    ASSERT_TRUE(g_pLastErrorText);
    EXPECT_NE(
        std::string(g_pLastErrorText->Text())
            .find("Unable to find a handler for exception ReferenceError: Trying to find a constructor which "
                  "does not exist"),
        std::string::npos)
        << g_pLastErrorText->Text();
    // Even after the error the caller gets a value of struct kind, not undefined.
    EXPECT_EQ(RValue_Kind(none), (uint32_t)RVK_Struct);
    // A function object whose member 0 is the prototype its instances inherit.
    CMethodObject* fn = Function_CreateObject(ReturnFive, 0, 1);
    // Only C++ locals refer to the function object, so it is rooted while more objects are
    // allocated. The matching GC_RemoveRoot stands at the end of the test.
    GC_AddRoot(fn);
    RValue proto = Call("@@NewObject@@", 0, nullptr);
    fn->AddStructById(0, proto.pObj, 6);
    RValue inst = Call("@@NewObject@@", 0, nullptr);
    // The link is set by hand, without running a constructor, so the check depends on the
    // prototype chain alone.
    inst.pObj->m_prototype = proto.pObj;
    RValue stranger = Call("@@NewObject@@", 0, nullptr);
    // The stranger is a struct whose chain does not contain proto. The number has no chain at all,
    // and must give false rather than an error.
    struct Case
    {
        RValue value;
        bool expect;
    } cases[] = {{inst, true}, {stranger, false}, {RValue_Real(4), false}};
    for (Case& c : cases)
    {
        // The constructor comes first and the tested value second, the reverse of how "value
        // instanceof constructor" reads.
        RValue args[2] = {Obj(fn), c.value};
        RValue r = Call("@@instanceof@@", 2, args);
        EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Bool);
        EXPECT_EQ(r.val != 0, c.expect);
    }
    // @@new@@ with a constructor hook makes a plain struct.
    RValue nargs[1] = {Obj(fn)};
    RValue made = Call("@@new@@", 1, nargs);
    // ReturnFive produces the number 5, yet the result has to be the new struct.
    EXPECT_EQ(RValue_Kind(made), (uint32_t)RVK_Struct);
    GC_RemoveRoot(fn);
}

// Deleting, defining and assigning by name honour the attribute bits; an
// inherited accessor's setter runs with the assigning object as self.
TEST(ObjectRuntime, PropertyAttributesAndAccessors)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue s = Call("@@NewObject@@", 0, nullptr);
    CScriptObject* o = s.pObj;
    RValue one = RValue_Real(1);
    o->AddValue("c", &one, 7);
    // This mask leaves out the configurable bit that 7 includes, so "fixed" can be written and
    // listed but not deleted or loosened.
    o->AddValue("fixed", &one, PROP_ENUMERABLE | PROP_WRITABLE);
    RValue out;
    // The last argument selects strict mode. Deleting a configurable member succeeds in strict
    // mode too, and the outcome is reported as a truth value in out.
    Struct_DeleteProperty(o, &out, "c", true);
    EXPECT_TRUE(out.val != 0);
    EXPECT_FALSE(o->HasMember("c"));
    // Outside strict mode the refusal shows only in the false result; the strict call below gives
    // the same result and raises an error as well.
    Struct_DeleteProperty(o, &out, "fixed", false);
    EXPECT_FALSE(out.val != 0);
    EXPECT_TRUE(o->HasMember("fixed"));
    Struct_DeleteProperty(o, &out, "fixed", true);
    EXPECT_FALSE(out.val != 0);
    ASSERT_TRUE(g_pLastErrorText);
    EXPECT_NE(std::string(g_pLastErrorText->Text())
                  .find("Trying to delete a non-configurable variable in a strict mode script."),
              std::string::npos);

    // Defining the same value and attributes again succeeds; making a
    // non-configurable property configurable is refused.
    RValue same = RValue_Real(1);
    // Struct_DefineOwnProperty takes the wanted attributes from the flags of the value passed in,
    // so flags and number together form the definition.
    same.flags = PROP_ENUMERABLE | PROP_WRITABLE;
    EXPECT_EQ(Struct_DefineOwnProperty(o, "fixed", &same, false), 1);
    RValue loosen = RValue_Real(1);
    loosen.flags = 7;
    // The return value tells three outcomes apart: 1 for accepted, 0 for refused quietly and 2 for
    // refused in strict mode.
    EXPECT_EQ(Struct_DefineOwnProperty(o, "fixed", &loosen, false), 0);
    EXPECT_EQ(Struct_DefineOwnProperty(o, "fixed", &loosen, true), 2);
    RValue ro = RValue_Real(9);
    ro.flags = 0;
    o->AddValue("ro", &ro, 0);
    RValue nine = RValue_Real(10);
    // The value written is 10, so finding 9 afterwards shows that a put on a member with no
    // attribute bits is dropped without changing it.
    JS_Put(o, &nine, "ro", false);
    EXPECT_EQ(o->FindMemberByName("ro")->val, 9.0);

    // An accessor pair on the prototype: the setter stores on the assigning object.
    CMethodObject* getter = Function_CreateObject(GetDouble, 0, 0);
    CMethodObject* setter = Function_CreateObject(SetStore, 1, 0);
    // @@NewProperty@@ takes the setter first and the getter second. Swapping them would still make
    // a pair, but with the functions in each other's place.
    RValue pairArgs[2] = {Obj(setter), Obj(getter)};
    RValue pair = Call("@@NewProperty@@", 2, pairArgs);
    ASSERT_TRUE(Property_IsAccessor(&pair));
    RValue proto = Call("@@NewObject@@", 0, nullptr);
    proto.pObj->AddValue("v", &pair, 7);
    RValue child = Call("@@NewObject@@", 0, nullptr);
    child.pObj->m_prototype = proto.pObj;
    RValue four = RValue_Real(4);
    // The put finds no own "v", reaches the accessor on the prototype and runs SetStore with child
    // as self. So 4 lands in child's "_v", no own "v" is made to hide the accessor, and the read
    // below returns 4 * 2 = 8.
    JS_Put(child.pObj, &four, "v", false);
    EXPECT_FALSE(child.pObj->HasMember("v"));
    ASSERT_TRUE(child.pObj->FindMemberByName("_v"));
    EXPECT_EQ(child.pObj->FindMemberByName("_v")->val, 4.0);
    RValue got = RValue_Undefined();
    JS_Get(child.pObj, &got, "v");
    EXPECT_EQ(got.val, 8.0);
    // CanPut and HasProperty both follow the prototype chain, since the child has no own "v".
    EXPECT_TRUE(JS_CanPut(child.pObj, "v"));
    EXPECT_TRUE(Object_HasProperty(child.pObj, "v"));
    EXPECT_FALSE(Object_HasProperty(child.pObj, "nothing"));
}

// The JS-style conversions to numbers and strings.
TEST(ObjectRuntime, Conversions)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    // Surrounding white space is skipped, so " 0x1F " gives 1 * 16 + 15 = 31, and text that is
    // empty or blank gives 0. Trailing letters, a bare "0x" and "inf" give NaN, although C's
    // strtod would accept "inf". In the last row the literal is split because a hex escape would
    // otherwise swallow the 7; the character before it is skipped as white space.
    struct NumCase
    {
        const char* text;
        double expect;
    } nums[] = {{" 0x1F ", 31},
                {"12abc", NAN},
                {"", 0},
                {"  ", 0},
                {"-Infinity", -INFINITY},
                {"1e3", 1000},
                {"0x", NAN},
                {"inf", NAN},
                {"+Infinity", INFINITY},
                {"\xE2\x80\xA8"
                 "7",
                 7}};
    for (const NumCase& c : nums)
    {
        RValue s = Str(c.text), r = RValue_Undefined();
        EXPECT_EQ(F_JS_ToNumber(&r, &s, false), 0);
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number) << c.text;
        // NaN never compares equal, not even to itself, so those rows need their own check.
        if (std::isnan(c.expect))
            EXPECT_TRUE(std::isnan(r.val)) << c.text;
        else
            EXPECT_EQ(r.val, c.expect) << c.text;
        RValue_Free(&s);
    }
    RValue u = RValue_Undefined(), r = RValue_Undefined();
    F_JS_ToNumber(&r, &u, false);
    // Undefined converts to 0 here, whereas JavaScript's own Number gives NaN.
    EXPECT_EQ(r.val, 0.0);

    CMethodObject* fn = Function_CreateObject(ReturnFive, 0, 0);
    RValue st = Call("@@NewObject@@", 0, nullptr);
    // An own toString hides the one on the struct prototype. It returns the number 5, which then
    // has to be turned into text itself, giving "5".
    st.pObj->AddStruct("toString", fn, 6);
    // The number rows cover the special spellings: an exponent without padding for 1e21, no sign
    // for negative zero, and words for NaN and the infinities.
    struct StrCase
    {
        RValue v;
        const char* expect;
    } strs[] = {{RValue_Real(1e21), "1e+21"},          {RValue_Real(-0.0), "0"},  {RValue_Real(NAN), "NaN"},
                {RValue_Real(-INFINITY), "-Infinity"}, {RValue_Real(0.5), "0.5"}, {st, "5"}};
    for (StrCase& c : strs)
    {
        RValue out = RValue_Undefined();
        EXPECT_EQ(F_JS_ToString(&out, &c.v), 0);
        EXPECT_STREQ(RValue_StringText(out), c.expect);
        RValue_Free(&out);
    }
}

// JS_GetIndexed on an "Array" object reads its slot object by truncated index.
TEST(ObjectRuntime, IndexedReadOfAnArrayObject)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue a = Call("@@NewObject@@", 0, nullptr);
    // The class name is what makes this otherwise ordinary struct count as an array for the
    // indexed read.
    a.pObj->m_className = "Array";
    CScriptObject* slots = CScriptObject::Alloc(4, RVK_Unset, OBJK_Struct);
    // The elements live in a separate object held in slot 1 of the array object, and the element
    // index serves as the member id inside it.
    a.pObj->AddStructById(1, slots, 0);
    RValue seven = RValue_Real(7);
    slots->AddValueById(2, &seven, 7);
    // Truncation turns 2.9 into 2, the slot filled above; rounding would look in slot 3 and miss
    // it.
    RValue key = RValue_Real(2.9), out = RValue_Undefined();
    EXPECT_TRUE(JS_GetIndexed(&a, &key, &out));
    EXPECT_EQ(out.val, 7.0);
    // An index with nothing stored still counts as handled: the call returns true and sets out to
    // undefined, replacing the 7 from the previous read. Only the value that is not a struct gives
    // false.
    RValue far = RValue_Real(9);
    EXPECT_TRUE(JS_GetIndexed(&a, &far, &out));
    EXPECT_EQ(RValue_Kind(out), (uint32_t)RVK_Undefined);
    RValue notStruct = RValue_Real(1);
    EXPECT_FALSE(JS_GetIndexed(&notStruct, &key, &out));
}

namespace
{
// Holds the prototype shared by all objects of the test's native class. SetupNativeClass fills it
// when it is null and reuses it afterwards.
CScriptObject* g_nativeProto = nullptr;
// Native accessors have a different signature from the builtins above: the result comes after self
// and other, and the arguments arrive as an array of pointers to values.
void NativeGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    // Multiplying by ten makes a value from the getter easy to tell from the stored one: 2 reads
    // back as 20.
    RValue* m = self->FindMemberByName("_id");
    *result = RValue_Real(m ? m->val * 10 : -1);
}
void NativeSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args)
{
    // The value is stored unscaled, so writing 5 leaves 5 in "_id", while a read through the
    // getter would give 50.
    if (argc > 0) self->AddValue("_id", args[0], 7);
    *result = RValue_Undefined();
}
// Each row gives the property name, its getter and its setter. The entry count is passed
// separately to SetupNativeClass, so adding a row means raising the 1 in those calls.
const NativePropertyEntry kNativeTable[] = {{"size", NativeGet, NativeSet}};
} // namespace

// The first object of a native class makes the shared prototype; members are read
// and written through the property objects, without own members.
TEST(ObjectRuntime, NativeClassesShareOnePrototype)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    // The pointer is static and would outlive the game, so it is cleared to make the first setup
    // below build a new prototype.
    g_nativeProto = nullptr;
    CScriptObject* a = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    CScriptObject* b = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    // Both objects are held only by C++ locals, so they stay rooted until the end of the test.
    GC_AddRoot(a);
    GC_AddRoot(b);
    a->SetupNativeClass(&g_nativeProto, "Thing", "ThingPrototype", kNativeTable, 1);
    // Saved before the second setup, so the checks can tell a reused prototype from a replaced
    // one.
    CScriptObject* first = g_nativeProto;
    b->SetupNativeClass(&g_nativeProto, "Thing", "ThingPrototype", kNativeTable, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(g_nativeProto, first);
    EXPECT_EQ(a->m_prototype, first);
    EXPECT_EQ(b->m_prototype, first);
    EXPECT_EQ(first->m_objectKind, OBJK_Prototype);
    EXPECT_EQ(first->m_prototype, g_pStructPrototype);
    EXPECT_STREQ(a->m_className, "Thing");
    RValue two = RValue_Real(2), three = RValue_Real(3);
    a->AddValue("_id", &two, 7);
    b->AddValue("_id", &three, 7);
    int32_t id = Variable_FindOrAddSlot("size");
    // The chain lookup runs the getter with the starting object as self and returns its result, so
    // one shared property gives 20 for a and 30 for b.
    RValue* va = a->GetMemberInChain(id);
    ASSERT_TRUE(va);
    EXPECT_EQ(va->val, 20.0);
    EXPECT_EQ(b->GetMemberInChain(id)->val, 30.0);
    EXPECT_FALSE(a->FindMemberById(id));
    // A write through the prototype's property runs the setter on the object.
    RValue* cell = first->FindMemberById(id);
    ASSERT_TRUE(Property_IsObject(cell));
    RValue five = RValue_Real(5);
    // The third argument names the object that becomes self in the setter. Without it the shared
    // cell could not tell whether a or b is meant; ARRAY_INDEX_NONE says that no array element is
    // addressed.
    RValue_Assign(cell, &five, a, ARRAY_INDEX_NONE);
    EXPECT_EQ(a->FindMemberByName("_id")->val, 5.0);
    GC_RemoveRoot(a);
    GC_RemoveRoot(b);
}

// Struct_ToJSON: members and inherited members, nearer ones winning, methods left out.
TEST(ObjectRuntime, StructToJSON)
{
    Game g(kEmpty);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue pargs[4] = {Str("a"), RValue_Real(1), Str("b"), Str("base")};
    RValue proto = Call("@@NewObject@@", 4, pargs);
    RValue cargs[2] = {Str("b"), Str("near")};
    RValue child = Call("@@NewObject@@", 2, cargs);
    // Both objects define "b", so the export has to keep the child's "near" over the prototype's
    // "base", while "a" can come only from the prototype.
    child.pObj->m_prototype = proto.pObj;
    child.pObj->AddStruct("m", Function_CreateObject(ReturnFive, 0, 0), 7);
    json_object* j = Struct_ToJSON(child.pObj);
    ASSERT_TRUE(j);
    json_object* b = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(j, "b", &b));
    EXPECT_STREQ(json_object_get_string(b), "near");
    // Passing a null output pointer asks json-c only whether the key exists.
    EXPECT_TRUE(json_object_object_get_ex(j, "a", nullptr));
    EXPECT_FALSE(json_object_object_get_ex(j, "m", nullptr));
    // The caller owns the object that Struct_ToJSON returns. The b taken from it is a borrowed
    // reference, so its string has to be read before this release.
    json_object_put(j);
    for (RValue& v : pargs)
        RValue_Free(&v);
    for (RValue& v : cargs)
        RValue_Free(&v);
}

// The unhandled-exception handler: set from a function index, returned and
// cleared by undefined; a value that is not callable is refused.
TEST(ObjectRuntime, UnhandledHandlerSetAndCleared)
{
    Game g(".code main\n    exit.i\n.end\n.code h\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Index 1 is the second code entry, h, since main comes first.
    RValue idx = RValue_Real(100001);
    RValue prev = Call("exception_unhandled_handler", 1, &idx);
    EXPECT_EQ(RValue_Kind(prev), (uint32_t)RVK_Undefined);
    // The number passed in is not stored as it is: the global now holds something callable made
    // from it.
    EXPECT_TRUE(JS_IsCallable(&g_UnhandledExceptionHandler));
    RValue undef = RValue_Undefined();
    prev = Call("exception_unhandled_handler", 1, &undef);
    // Setting a handler returns the previous one, so clearing it hands back the handler installed
    // by the first call.
    EXPECT_TRUE(JS_IsCallable(&prev));
    EXPECT_EQ(RValue_Kind(g_UnhandledExceptionHandler), (uint32_t)RVK_Undefined);
    std::string err =
        testgame::ErrorOf(".code main\n    push.s \"no\"\n    conv.s.v\n"
                          "    call.i exception_unhandled_handler 1\n    popnull.v\n    exit.i\n.end\n");
    EXPECT_NE(err.find("argument needs to be callable"), std::string::npos) << err;
}

// $PRINT writes its text verbatim; $FAIL raises it as a runtime error verbatim.
TEST(ObjectRuntime, PrintAndFailAreVerbatim)
{
    // The text holds printf-style conversions, so passing it on as a format string instead of as
    // data would change the output.
    Game g(".code main\n    push.s \"100%d %s\"\n    conv.s.v\n    call.i $PRINT 1\n    popnull.v\n    "
           "exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The output is checked only after main has been run explicitly, because $PRINT is called from
    // its code.
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_NE(g.OutputText().find("100%d %s"), std::string::npos) << g.OutputText();
    std::string err =
        testgame::ErrorOf(".code main\n    push.s \"bad %s\"\n    conv.s.v\n    call.i $FAIL 1\n"
                          "    popnull.v\n    exit.i\n.end\n");
    EXPECT_NE(err.find("bad %s"), std::string::npos) << err;
}
