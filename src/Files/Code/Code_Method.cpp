// Method and function objects (see the header).
//
// Index of this file
//   [SECTION] The object
//   [SECTION] Prototype, creation and tests
//   [SECTION] Invocation
//   [SECTION] Accessors, instanceof and construction
//   [SECTION] The method builtin and its cache
//   [SECTION] Function numbers and value copies
#include "Files/Code/Code_Method.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Code/Code_Extension.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <new>

namespace
{
// Kind unset marks a slot as holding nothing, which differs from a script-visible undefined. The
// bound and held tests look for a struct kind, so a field with this value reads as absent.
inline RValue UnsetValue()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = RVK_Unset;
    return v;
}

// Null until Method_GetPrototype builds it, and null again after Method_FreeCaches, so the next
// method object builds a fresh one.
CScriptObject* g_pMethodPrototype = nullptr;
// The prototype function objects get: the method prototype once Script_Prepare
// made it, null before (function objects made earlier have none).
CScriptObject* g_pFunctionObjectPrototype = nullptr;

using MethodCache = CHashMap<int32_t, CMethodObject*, HashKey::Int>;
// Keyed by the function number exactly as the script gave it. 5 and 0x1000005 can both resolve to
// builtin 5, yet they get separate entries and so separate objects.
MethodCache* g_pMethodCache = nullptr;
} // namespace

MethodScriptCache g_methodScriptCache;
int32_t VM_ConstructorCalls = 0;

namespace
{
// Every call of a method value reads the id of "length".
VariableSlotCache g_lengthSlot;

int32_t LengthId() { return Variable_CachedSlot("length", g_lengthSlot); }
} // namespace

// [SECTION] The object ---------------------------------------------------------------------

CMethodObject::CMethodObject(int32_t slotCount, uint32_t defaultKind) : CScriptObject(slotCount, defaultKind)
{
    // Object_IsFunction tests this tag before callers cast a CScriptObject down to CMethodObject,
    // so no other class may carry it.
    m_objectKind = OBJK_Method;
    m_heldValue = UnsetValue();
    m_boundSelf = UnsetValue();
    // The first method object ever made triggers the building of the prototype here. That in turn
    // constructs a second method object for toString, whose own call finds the global already set,
    // and so the recursion ends.
    m_prototype = Method_GetPrototype();
    GC_RegisterObject(this);
}

CMethodObject::~CMethodObject()
{
    // Held and bound values are collected objects (not counted); nothing to release.
    m_heldValue = UnsetValue();
    m_boundSelf = UnsetValue();
    m_staticObject = nullptr;
}

bool CMethodObject::Mark(uint32_t* bits, int32_t bitCount)
{
    // The base class decides whether the walk goes on; on false the fields below are not handed to
    // the collector by this call. Any new field that refers to a collected object has to be added
    // here, or nothing would keep its target alive through this method.
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    GC_RememberValue(&m_heldValue);
    GC_RememberValue(&m_boundSelf);
    GC_RememberObject(m_staticObject, false);
    return true;
}

void CMethodObject::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void CMethodObject::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    // With worker lists the object is queued for a later delete, so its memory outlasts this call.
    // Without lists it is deleted at once, as in Free.
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

void CMethodObject::Bind(CScriptObject* obj)
{
    if (!obj)
    {
        m_boundSelf = UnsetValue();
        return;
    }
    m_boundSelf.pObj = obj;
    m_boundSelf.flags = 0;
    m_boundSelf.kind = RVK_Struct;
    // The new reference is announced to the collector with this method as the holder. Storing obj
    // in m_boundSelf without it could let a collection in progress miss the object.
    GC_WriteBarrier(this, obj);
}

// [SECTION] Prototype, creation and tests ------------------------------------------------------

CScriptObject* Method_GetPrototype()
{
    if (g_pMethodPrototype) return g_pMethodPrototype;
    // The prototype is a plain object of its own kind, so Object_IsFunction is false for it and it
    // cannot be called.
    CScriptObject* proto = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Prototype);
    if (!proto) return nullptr;
    proto->m_className = "[[Method]]";
    proto->m_flags |= OBJF_EXTENSIBLE;
    GC_AddRoot(proto);
    // Set before the toString function is made: its constructor links to it.
    g_pMethodPrototype = proto;
    // A failed toString is tolerated: the prototype is still returned, without that member.
    if (CMethodObject* text = Function_CreateObject(Method_ToString, 0, 0))
        proto->AddStruct("toString", text, 0);
    return proto;
}

CMethodObject* RValue_NewMethodObject(RValue* v)
{
    // The collector gets its chance to run before the object exists, so that run cannot free the
    // object being made. The result is not rooted here; a caller that does more work which may
    // collect has to protect it first, as NewScriptMethod does.
    GC_BeforeAllocation();
    CMethodObject* m = new CMethodObject(g_DefaultMemberCapacity, RVK_Unset);
    if (!m) return nullptr;
    v->pObj = m;
    v->kind = RVK_Struct;
    return m;
}

CMethodObject* Function_CreateObject(BuiltinRoutine routine, int32_t argc, int32_t constructor)
{
    RValue v = RValue_Undefined();
    CMethodObject* m = RValue_NewMethodObject(&v);
    if (!m) return nullptr;
    // Replaces the link to the method prototype that the constructor set. Function objects and
    // method values therefore have different prototypes until Method_SetFunctionPrototype is
    // called, and before that a function object has none.
    m->m_prototype = g_pFunctionObjectPrototype;
    if (g_pFunctionObjectPrototype) GC_WriteBarrier(m, g_pFunctionObjectPrototype);
    m->m_flags |= OBJF_EXTENSIBLE;
    m->m_className = "Function";
    Struct_SetStandardHooks(m);
    // May be null: F_Method passes no routine for an extension function and sets m_extensionIndex
    // afterwards.
    m->m_nativeRoutine = routine;
    m->m_hasInstanceHook = Function_HasInstance;
    if (constructor) m->m_constructHook = Function_DefaultConstruct;
    // Stored as an ordinary member, which Method_DeclaredLength reads back when Method_Invoke
    // decides whether a script function needs padding.
    m->AddIntById(LengthId(), argc, 0);
    return m;
}

int32_t Method_DeclaredLength(CScriptObject* fn)
{
    // Giving "length" an id changes nothing a script sees: making the first method
    // object (the prototype's toString) already gave it one.
    const int32_t id = fn ? LengthId() : -1;
    RValue* len = id >= 0 ? fn->FindMemberById(id) : nullptr;
    if (!len || RValue_Kind(*len) == RVK_Unset) return 0;
    // The comparison is written so that NaN also fails it and gives 0. A length of 2.9 gives 2,
    // while -1 and 70000 both give 0, which means no padding.
    double d = RValue_ToReal(len);
    // An argument count: anything beyond what a call could pass is refused.
    return d > 0 && d < 65536 ? (int32_t)d : 0;
}

bool Object_IsFunction(const CScriptObject* obj)
{
    // Accepts null, so callers can pass the object of a struct value without checking it first.
    return obj && obj->m_objectKind == OBJK_Method;
}

bool JS_IsCallable(const RValue* v)
{
    // Stricter than RValue_IsCallable: a number is false here even when it names a valid function.
    // A struct value with a null object is false without an error.
    const uint32_t k = RValue_Kind(*v);
    switch (k)
    {
    case RVK_Number:
    case RVK_String:
    case RVK_Undefined:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Null:
    case RVK_Bool:
    case RVK_Ref: return false;
    case RVK_Struct: return Object_IsFunction(v->pObj);
    case RVK_Unset: return false;
    default: VM_Error("unhandled type for JS_IsCallable %d", (int)k); return false;
    }
}

// [SECTION] Invocation -------------------------------------------------------------------------

namespace
{
CScriptObject* AcquireLocals(int32_t count)
{
    // The interpreter is reached through optional hooks. Without this one the call goes on with
    // null locals, which the callers and InvokeCleanup test for.
    return g_ObjectInterpreter.acquireLocals ? g_ObjectInterpreter.acquireLocals(count) : nullptr;
}

void ReleaseLocals(CScriptObject* locals)
{
    if (g_ObjectInterpreter.releaseLocals) g_ObjectInterpreter.releaseLocals(locals);
}

void Exec(CCodeBlock* code, CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* locals,
          int32_t argc, RValue* args)
{
    // Without the hook nothing runs and result keeps what the caller put there.
    if (g_ObjectInterpreter.exec) g_ObjectInterpreter.exec(code, self, other, result, locals, argc, args);
}

// What a script-method invocation made, released however the call ends (a
// script error may unwind through here).
struct InvokeCleanup
{
    RValue* padded = nullptr;
    CScriptObject* locals = nullptr;
    bool freeLocals = false;
    // Runs on the early return after a failed padding allocation as well as after Exec. The padded
    // array is released as raw memory without freeing its values, because they are bitwise copies
    // that the caller still owns.
    ~InvokeCleanup()
    {
        MemMgr_Free(padded);
        if (!locals) return;
        if (freeLocals)
            ReleaseLocals(locals);
        else
            GC_RemoveLocals(locals); // kept for a closure: the collector decides now
    }
};
} // namespace

int32_t Method_Invoke(CScriptObject* self, CScriptObject* other, RValue* result, CMethodObject* fn,
                      int32_t argc, RValue* args)
{
    if (!fn) return 0;
    // A negative count would otherwise reach the size arithmetic of the padding copy below.
    if (argc < 0) argc = 0;
    if (fn->m_scriptFunction)
    {
        CCodeBlock* code = fn->m_scriptFunction->code;
        if (!code) return 0;
        InvokeCleanup c;
        c.locals = AcquireLocals(g_VariMaxLocals);
        // Links the fresh locals to the scope the function was made in, through which a closure
        // reaches its outer variables. An unset held value leaves the link alone.
        if (c.locals && RValue_Kind(fn->m_heldValue) == RVK_Struct)
            c.locals->m_prevFree = fn->m_heldValue.pObj;
        // Either of the two low flag bits keeps the locals past the call. CallAccessor tests its
        // own mask instead, so a block with flags 1 keeps its locals here but gives them back
        // after an accessor call.
        c.freeLocals = (code->m_flags & 3) == 0;
        int32_t count = argc;
        // Missing arguments are filled with undefined up to the declared length. With length 3 and
        // one argument, count becomes 3, slot 0 is copied and slots 1 and 2 become undefined. With
        // five arguments nothing is padded and all five are passed in place.
        const int32_t length = Method_DeclaredLength(fn);
        if (length > argc)
        {
            count = length;
            c.padded = (RValue*)MemMgr_AllocNoClear(sizeof(RValue) * (size_t)count);
            if (!c.padded) return 0;
            // A bitwise copy takes no references, which is why the cleanup must not release the
            // values. The caller's array has to stay valid during the call.
            if (argc) memcpy((void*)c.padded, args, sizeof(RValue) * (size_t)argc);
            for (int32_t i = argc; i < count; ++i)
                c.padded[i] = RValue_Undefined();
            args = c.padded;
        }
        Exec(code, self, other, result, c.locals, count, args);
    }
    else if (fn->m_nativeRoutine)
    {
        // Keeps self alive while native code runs, and makes it the innermost temporary root, the
        // holder that value copies inside the routine name to the write barrier.
        GCTempRoot root(self);
        Function_CallRoutine(fn->m_nativeRoutine, *result, self, other, argc, args);
    }
    else if (fn->m_extensionIndex >= 0)
        VM_CallExtensionFunction(self, other, fn->m_extensionIndex, argc, args, result);
    // A script exception the call left pending is the caller's to pass on.
    return g_ObjectInterpreter.exceptionPending && g_ObjectInterpreter.exceptionPending() ? 2 : 0;
}

int32_t Method_Call(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* callable,
                    int32_t argc, RValue* args)
{
    // Status 1 comes back before anything runs, with result untouched, so callers can tell "not a
    // method" from a finished call.
    if (!callable || RValue_Kind(*callable) != RVK_Struct || !Object_IsFunction(callable->pObj)) return 1;
    CMethodObject* fn = static_cast<CMethodObject*>(callable->pObj);
    // The caller's self moves into other and its own other is dropped. A method bound to A, called
    // with self B and other C, runs with self A and other B.
    if (fn->IsBound())
    {
        other = self;
        self = fn->BoundObject();
    }
    return Method_Invoke(self, other, result, fn, argc, args);
}

int32_t Method_CallOnSelf(CScriptObject* self, RValue* result, const RValue* callable, int32_t argc,
                          RValue* args)
{
    return Method_Call(self, self, result, callable, argc, args);
}

void Method_CallDispose(CScriptObject* obj, RValue* member)
{
    RValue result = RValue_Undefined();
    // The status is ignored, so a member that is not a method simply does nothing. The result is
    // freed because the routine may have returned a counted value.
    Method_CallOnSelf(obj, &result, member, 0, nullptr);
    RValue_Free(&result);
}

// [SECTION] Accessors, instanceof and construction -----------------------------------------------

namespace
{
// The accessor's "[[Call_Cpp_Builtin]]" member: a native pointer called as
// (self, 0, value).
typedef void (*CppAccessor)(CScriptObject* self, int32_t index, RValue* value);

// Runs one side of an accessor pair with self as both self and other.
void CallAccessor(CScriptObject* self, CScriptObject* fnObj, RValue* result, int32_t argc, RValue* args,
                  uint32_t keepMask)
{
    // Expects a non-null fnObj, which both callers check. An object that is not a function can
    // still serve as an accessor if it carries a native pointer.
    if (!Object_IsFunction(fnObj))
    {
        RValue* cpp = fnObj->FindMemberByName("[[Call_Cpp_Builtin]]");
        // The native form has one value slot for both directions: a getter (argc 0) receives
        // result to write into, a setter receives its argument to read.
        if (cpp && RValue_Kind(*cpp) == RVK_Ptr && cpp->ptr)
        {
            GCTempRoot root(self);
            ((CppAccessor)cpp->ptr)(self, 0, argc ? args : result);
        }
        return;
    }
    CMethodObject* fn = static_cast<CMethodObject*>(fnObj);
    if (fn->m_scriptFunction)
    {
        CCodeBlock* code = fn->m_scriptFunction->code;
        if (!code) return;
        InvokeCleanup c;
        c.locals = AcquireLocals(g_VariMaxLocals);
        if (c.locals && RValue_Kind(fn->m_heldValue) == RVK_Struct)
            c.locals->m_prevFree = fn->m_heldValue.pObj;
        // keepMask is the set of code flags that keep the locals alive; both callers pass 2.
        // Unlike Method_Invoke, this path does not pad arguments to the declared length.
        c.freeLocals = (code->m_flags & keepMask) == 0;
        GCTempRoot root(self);
        Exec(code, self, self, result, c.locals, argc, args);
    }
    else if (fn->m_nativeRoutine)
    {
        GCTempRoot root(self);
        Function_CallRoutine(fn->m_nativeRoutine, *result, self, self, argc, args);
    }
    else
    {
        RValue* cpp = fn->FindMemberByName("[[Call_Cpp_Builtin]]");
        if (cpp && RValue_Kind(*cpp) == RVK_Ptr && cpp->ptr)
        {
            GCTempRoot root(self);
            ((CppAccessor)cpp->ptr)(self, 0, argc ? args : result);
        }
    }
}

CScriptObject* PairOf(const RValue* pair)
{
    // Lets the getter and setter entry points accept any value: whatever is not an accessor pair
    // gives null and the call ends quietly.
    if (!pair || RValue_Kind(*pair) != RVK_Struct || !pair->pObj) return nullptr;
    return pair->pObj->m_objectKind == OBJK_Accessor ? pair->pObj : nullptr;
}
} // namespace

void Accessor_CallGetter(CScriptObject* self, RValue* result, const RValue* pair)
{
    CScriptObject* p = PairOf(pair);
    if (!p) return;
    RValue* getter = p->FindMemberById(0);
    // A pair without a getter reads as undefined. This differs from a value that is no pair at
    // all, which leaves result unchanged.
    if (!getter || RValue_Kind(*getter) == RVK_Unset)
    {
        result->kind = RVK_Undefined;
        return;
    }
    if ((RValue_Kind(*getter) == RVK_Struct || RValue_Kind(*getter) == RVK_Accessor) && getter->pObj)
        CallAccessor(self, getter->pObj, result, 0, nullptr, 2);
}

void Accessor_CallSetter(CScriptObject* self, const RValue* value, const RValue* pair)
{
    CScriptObject* p = PairOf(pair);
    if (!p || !value) return;
    RValue* setter = p->FindMemberById(1);
    if (!setter || RValue_Kind(*setter) == RVK_Unset) return;
    if ((RValue_Kind(*setter) != RVK_Struct && RValue_Kind(*setter) != RVK_Accessor) || !setter->pObj) return;
    // What the setter returns has no receiver, so it is caught here and freed. The argument copy
    // is not freed, since it takes no reference of its own.
    RValue discarded = RValue_Undefined();
    RValue argument = *value; // passed in place: the setter's store copies it
    CallAccessor(self, setter->pObj, &discarded, 1, &argument, 2);
    RValue_Free(&discarded);
}

int32_t Function_HasInstance(CMethodObject* function, const RValue* value)
{
    // Tested before the function itself, so a non-object on the left gives false even when the
    // function has no usable prototype, which would otherwise give 2.
    if (!value || RValue_Kind(*value) != RVK_Struct || !value->pObj) return 0;
    RValue* proto = function ? function->FindMemberById(0) : nullptr;
    if (!proto || RValue_Kind(*proto) != RVK_Struct || !proto->pObj) return 2;
    int guard = 0;
    // The walk starts at the value's prototype, so an object is not an instance of itself. The
    // limit of 1024 steps ends the loop if the chain is circular, with false as the answer.
    for (CScriptObject* o = value->pObj->m_prototype; o && guard < 1024; o = o->m_prototype, ++guard)
        if (o == proto->pObj) return 1;
    return 0;
}

void Function_DefaultConstruct(RValue& result, CMethodObject*, CScriptObject*, int32_t, RValue*)
{
    // The old value is released first, because Struct_New is given a slot to fill and a counted
    // payload in it would be lost.
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result.flags = 0;
    Struct_New(&result); // on the struct prototype, class name "struct", the standard hooks
}

// [SECTION] The method builtin and its cache ---------------------------------------------------

namespace
{
MethodCache* Cache()
{
    if (!g_pMethodCache)
    {
        // Memory from the manager plus placement new, so Method_FreeCaches has to run the
        // destructor by hand before it returns the block. When memory runs out this gives null,
        // and the next request tries again.
        void* mem = MemMgr_Alloc(sizeof(MethodCache));
        if (mem) g_pMethodCache = new (mem) MethodCache(8);
    }
    return g_pMethodCache;
}

void SetMethod(RValue& result, CScriptObject* m)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result.pObj = m;
    result.flags = 0;
    result.kind = RVK_Struct;
}

// An unbound method made from a number lives for the rest of the game.
void Remember(int32_t n, CMethodObject* m)
{
    // The hash is filled before the script table, so it can answer for a script method even when
    // the table fails to grow below.
    if (MethodCache* c = Cache()) c->Insert(n, m);
    GC_AddRoot(m);
    if (n < FUNCTION_ID_SCRIPT || n >= FUNCTION_ID_EXTENSION) return;
    MethodScriptCache& t = g_methodScriptCache;
    const int32_t index = n - FUNCTION_ID_SCRIPT;
    if (index >= t.count)
    {
        // Grows to at least double, or straight to the needed size if that is larger. With 8
        // slots, index 9 gives 16; with 4 slots, index 9 gives 10.
        const int32_t count = index + 1 > 2 * t.count ? index + 1 : 2 * t.count;
        auto* grown = (CMethodObject**)MemMgr_ReAlloc(t.methods, sizeof(CMethodObject*) * (size_t)count);
        if (!grown)
        {
            // Sends Method_FindCached to the hash for all script numbers from now on, since a null
            // slot could no longer be read as "not made". Method_FreeCaches sets it back.
            t.whole = false;
            return;
        }
        // Reallocated memory has no defined content, and Method_FindCached reads null as "no
        // method made yet".
        for (int32_t i = t.count; i < count; ++i) grown[i] = nullptr;
        t.methods = grown;
        t.count = count;
    }
    t.methods[index] = m;
}

CMethodObject* NewScriptMethod(CScriptDef* entry, CScriptObject* context)
{
    RValue v = RValue_Undefined();
    CMethodObject* m = RValue_NewMethodObject(&v);
    if (!m) return nullptr;
    // Until it is returned the method is known to this frame alone, so it is rooted while the
    // static struct is fetched and the binding made. The pop must match on each path out after
    // this line.
    GC_PushRoot(m);
    m->m_className = "method";
    m->m_name = entry->name;
    m->m_scriptFunction = entry;
    m->m_staticObject = Struct_GetStatic(entry->code);
    if (m->m_staticObject) GC_WriteBarrier(m, m->m_staticObject);
    // The top bit of the code index marks a constructor script and is carried over to the method's
    // own flag.
    if (entry->codeIndex & 0x80000000u) m->m_flags |= METHODF_CONSTRUCTOR;
    if (context) m->Bind(context);
    GC_PopRoots(1);
    return m;
}

// The context argument of `method`: false when an error stops the builtin.
bool ContextOf(const RValue& v, CScriptObject* self, CScriptObject* other, CScriptObject** out)
{
    *out = nullptr;
    // Undefined and unset succeed with a null context, which means an unbound method. A struct is
    // taken as it is; other kinds are converted to an instance number.
    switch (RValue_Kind(v))
    {
    case RVK_Undefined:
    case RVK_Unset: return true;
    case RVK_Struct: *out = v.pObj; return true;
    default: break;
    }
    int32_t id = RValue_ToInt32(&v);
    CScriptObject* found = nullptr;
    // -1, -2 and -3 pick self, other and the first instance. From 100000 up the number is an
    // instance id, and below that the first instance of that object index is taken: 100003 looks
    // up one instance, 12 the first instance of object 12.
    if (id == -1)
        found = self;
    else if (id == -2)
        found = other;
    else if (id == -3)
        found = VM_FirstInstance();
    else if (id >= 100000)
        found = VM_InstanceById(id);
    else if (id >= 0)
        found = VM_FirstInstanceOf(id);
    // An inactive instance counts as not found and leads to the error below.
    if (found && found->m_objectKind == OBJK_Instance && !found->InstanceActive()) found = nullptr;
    if (found)
    {
        *out = found;
        return true;
    }
    // The one number that gives an unbound method without an error when nothing was found.
    if (id == -16) return true;
    VM_Error("Unable to find instance for id %d", id);
    return false;
}
} // namespace

void F_Method(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // This and the other early returns leave result as the caller set it.
    if (argc < 2 || !args) return;
    CScriptObject* context = nullptr;
    if (!ContextOf(args[0], self, other, &context)) return;

    const RValue& f = args[1];
    if (RValue_Kind(f) == RVK_Struct)
    {
        if (!Object_IsFunction(f.pObj)) return;
        CMethodObject* given = static_cast<CMethodObject*>(f.pObj);
        // Builtin and extension methods come back as they are, whatever the context.
        if (!given->m_scriptFunction)
        {
            SetMethod(result, given);
            return;
        }
        // A script method given as a value is made anew on each call, and the given object's own
        // binding is not carried over. With no context this yields an unbound copy, which is not
        // cached.
        if (CMethodObject* m = NewScriptMethod(given->m_scriptFunction, context))
        {
            m->m_heldValue = given->m_heldValue;
            SetMethod(result, m);
        }
        return;
    }

    const int32_t n = RValue_ToInt32(&f);
    // Bound methods bypass the cache, because each needs its own object: binding a cached one
    // would change it for everyone who holds it.
    if (!context && g_pMethodCache)
        if (CMethodObject** hit = g_pMethodCache->Find(n))
        {
            SetMethod(result, *hit);
            return;
        }
    // Bits above the low 24 are ignored when looking for a builtin, so 0x1000005 names builtin 5
    // if there are more than five. This must precede the marked-number test below, which would
    // refuse it.
    if (n != -1 && (n & 0xFFFFFF) < Function_Count())
    {
        BuiltinFunction* b = Function_Get(n & 0xFFFFFF);
        CMethodObject* m = Function_CreateObject(b ? b->routine : nullptr, b ? b->argCount : 0, 0);
        if (!m) return;
        if (context)
            m->Bind(context);
        else
            Remember(n, m);
        SetMethod(result, m);
        return;
    }
    if (n & 0x1000000) return; // -1 and other marked numbers name nothing
    CScriptDef* entry =
        n < FUNCTION_ID_SCRIPT ? VM_FindScriptByCodeIndex(n) : Script_GetEntry(n - FUNCTION_ID_SCRIPT);
    if (!entry)
    {
        if (n <= FUNCTION_ID_EXTENSION)
        {
            // A null method: a struct value without an object.
            if (RValue_IsCounted(result)) RValue_Free(&result);
            result.pObj = nullptr;
            result.flags = 0;
            result.kind = RVK_Struct;
            return;
        }
        // Made with a null routine so that Method_Invoke falls through to the extension index set
        // next. 500003 gives index 3.
        CMethodObject* m = Function_CreateObject(nullptr, 0, 0);
        if (!m) return;
        m->m_extensionIndex = n - FUNCTION_ID_EXTENSION;
        m->m_name = VM_ExtensionFunctionName(m->m_extensionIndex);
        if (context)
            m->Bind(context);
        else
            Remember(n, m);
        SetMethod(result, m);
        return;
    }
    CMethodObject* m = NewScriptMethod(entry, context);
    if (!m) return;
    if (!context) Remember(n, m);
    SetMethod(result, m);
}

CMethodObject* Method_FindCachedInHash(int32_t n)
{
    // A lookup does not create the cache; with none built yet the answer is null.
    CMethodObject** hit = g_pMethodCache ? g_pMethodCache->Find(n) : nullptr;
    return hit ? *hit : nullptr;
}

int32_t Method_GetFunctionIndex(const RValue* v)
{
    if (!v || RValue_Kind(*v) != RVK_Struct || !Object_IsFunction(v->pObj)) return -1;
    CMethodObject* m = static_cast<CMethodObject*>(v->pObj);
    if (m->m_scriptFunction)
    {
        // A linear search from the top, so if two slots share an entry the higher number is
        // returned. The builtin search below works the same way, comparing routine pointers, so
        // both cost time in proportion to the table.
        for (int32_t i = g_ScriptSlotCount - 1; i >= 0; --i)
            if (Script_GetEntry(i) == m->m_scriptFunction) return FUNCTION_ID_SCRIPT + i;
        return -1;
    }
    if (m->m_nativeRoutine)
    {
        for (int32_t i = Function_Count() - 1; i >= 0; --i)
            if (BuiltinFunction* b = Function_Get(i); b && b->routine == m->m_nativeRoutine) return i;
        return -1;
    }
    if (m->m_extensionIndex >= 0) return FUNCTION_ID_EXTENSION + m->m_extensionIndex;
    return -1;
}

void Method_FreeCaches()
{
    // The objects themselves die with the game's objects (roots are dropped then).
    if (g_pMethodCache)
    {
        g_pMethodCache->~MethodCache();
        MemMgr_Free(g_pMethodCache);
        g_pMethodCache = nullptr;
    }
    MemMgr_Free(g_methodScriptCache.methods);
    // Assigning a default value also sets whole back to true, so the next table starts with direct
    // lookups again.
    g_methodScriptCache = MethodScriptCache{};
    g_pMethodPrototype = nullptr;
    g_pFunctionObjectPrototype = nullptr;
}

void Method_SetFunctionPrototype(CScriptObject* proto)
{
    g_pFunctionObjectPrototype = proto;
}

// [SECTION] Function numbers and value copies ---------------------------------------------------

bool Function_IsValidIndex(int32_t n)
{
    if (n < 0) return false;
    // Builtin numbers are tested first. Numbers between the builtin count and the script base are
    // refused.
    if (n < Function_Count()) return true;
    if (n >= FUNCTION_ID_SCRIPT && n < FUNCTION_ID_EXTENSION)
        return Script_GetEntry(n - FUNCTION_ID_SCRIPT) != nullptr;
    if (n > FUNCTION_ID_EXTENSION) return VM_ExtensionFunctionName(n - FUNCTION_ID_EXTENSION) != nullptr;
    return false;
}

bool Function_IndexOf(const RValue* v, int32_t* n)
{
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: *n = Real_ToInt32(v->val); return true;
    case RVK_Int32: *n = v->v32; return true;
    // Keeps the low 32 bits, so 4294967301 gives 5.
    case RVK_Int64: *n = (int32_t)(uint32_t)(uint64_t)v->v64; return true;
    case RVK_Ref:
        // Handles of other types also hold an index, which would wrongly name a function if it
        // were accepted.
        if (Ref_Code(*v) != 0x1000005u) return false;
        *n = Ref_Index(*v);
        return true;
    default: return false;
    }
}

bool RValue_IsCallable(const RValue* v)
{
    if (!v) return false;
    if (RValue_Kind(*v) == RVK_Struct) return Object_IsFunction(v->pObj);
    int32_t n;
    return Function_IndexOf(v, &n) && Function_IsValidIndex(n);
}

void RValue_CopyCountedPayload(RValue* dst, const RValue* src)
{
    RValue_CopyRefPayload(dst, src);
}

void Method_CopyFields(CMethodObject* copy, const CMethodObject* source)
{
    if (!copy || !source) return;
    copy->m_prototype = source->m_prototype;
    if (copy->m_prototype) GC_WriteBarrier(copy, copy->m_prototype);
    copy->m_className = source->m_className;
    // Only the object's own bits: the collector's bits describe the source's lists.
    constexpr uint32_t kOwn = OBJF_EXTENSIBLE | METHODF_CONSTRUCTOR;
    // Clears the two owned bits in the copy before taking the source's, so a bit that is off in
    // the source is also turned off here while the other flags stay.
    copy->m_flags = (copy->m_flags & ~kOwn) | (source->m_flags & kOwn);
    copy->m_getOwnHook = source->m_getOwnHook;
    copy->m_deleteHook = source->m_deleteHook;
    copy->m_defineHook = source->m_defineHook;
    copy->m_scriptFunction = source->m_scriptFunction;
    copy->m_nativeRoutine = source->m_nativeRoutine;
    RValue_CopyInit(&copy->m_heldValue, &source->m_heldValue);
    // CopyInit does not know the object that contains the slot, so the barrier is repeated here
    // with the copy as holder.
    if (RValue_Kind(copy->m_heldValue) == RVK_Struct && copy->m_heldValue.pObj)
        GC_WriteBarrier(copy, copy->m_heldValue.pObj);
    copy->m_staticObject = source->m_staticObject;
    if (copy->m_staticObject) GC_WriteBarrier(copy, copy->m_staticObject);
    copy->m_hasInstanceHook = source->m_hasInstanceHook;
    copy->m_constructHook = source->m_constructHook;
    copy->m_name = source->m_name;
    copy->m_extensionIndex = source->m_extensionIndex;
}

void RValue_CopyInit(RValue* dst, const RValue* src)
{
    // dst is overwritten without being released, so it must not hold a counted value on entry. The
    // raw fields go first, and the counted step then adds what sharing the payload needs.
    dst->v64 = src->v64;
    dst->flags = src->flags;
    dst->kind = src->kind;
    if (RValue_IsCounted(*src)) RValue_CopyCountedPayload(dst, src);
}
