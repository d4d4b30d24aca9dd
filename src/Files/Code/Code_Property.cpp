// The property protocol, property objects, native classes and the JS-style
// conversions (see the header).
//
// Index of this file
//   [SECTION] Helpers
//   [SECTION] The standard hooks
//   [SECTION] The protocol
//   [SECTION] Conversions
//   [SECTION] Property objects
//   [SECTION] Native classes
#include "Files/Code/Code_Property.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Number.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_BuiltinVariable.h"
#include "Files/Code/VM_Instances.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

// [SECTION] Helpers ------------------------------------------------------------------------------

namespace
{
constexpr int32_t CHAIN_LIMIT = 1024; // a prototype cycle never hangs a walk

// The unset kind means "no such property" throughout the protocol. It is distinct from undefined,
// which the prototype walks treat as a property that is there.
inline RValue Unset()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = RVK_Unset;
    return v;
}

inline bool IsAbsent(const RValue& v)
{
    return RValue_Kind(v) == RVK_Unset;
}

// Stores a 16-byte copy of src in out (no reference taken: a descriptor).
inline void Describe(RValue* out, const RValue* src)
{
    if (src)
        *out = *src;
    else
        *out = Unset();
}

// An object without a hook of its own uses that of its nearest prototype. Null means that none of
// the first 1024 objects on the chain has one, and OwnOf then reports the property as absent.
PropertyGetOwnHook FirstGetHook(CScriptObject* o)
{
    for (int32_t g = 0; o && g < CHAIN_LIMIT; o = o->m_prototype, ++g)
        if (o->m_getOwnHook) return (PropertyGetOwnHook)o->m_getOwnHook;
    return nullptr;
}

// Unlike the search for a get hook this one falls back to the standard define, so callers can call
// the result without a null check.
PropertyDefineHook FirstDefineHook(CScriptObject* o)
{
    for (int32_t g = 0; o && g < CHAIN_LIMIT; o = o->m_prototype, ++g)
        if (o->m_defineHook) return (PropertyDefineHook)o->m_defineHook;
    return Struct_DefineOwnProperty;
}

// The own property of o read through the first hook at or above it.
void OwnOf(CScriptObject* o, RValue* out, const char* name)
{
    // The hook may come from a prototype, but it is handed o itself, so a borrowed hook still
    // looks at o and not at the object it was found on.
    PropertyGetOwnHook hook = FirstGetHook(o);
    if (hook)
        hook(o, out, name);
    else
        *out = Unset();
}

// Digits only: "12" and "007" pass, while "-1", "1.5" and the empty string are ordinary names.
bool IsNumericName(const char* name)
{
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool HasClass(CScriptObject* o, const char* cls)
{
    return o && o->m_className && strcmp(o->m_className, cls) == 0;
}

// The slot object of an "Array" or "Arguments" object (member id 1), null when
// member 1 does not hold a struct.
CScriptObject* SlotObject(CScriptObject* o)
{
    RValue* m = o ? o->FindMemberById(1) : nullptr;
    return m && RValue_Kind(*m) == RVK_Struct ? m->pObj : nullptr;
}

// Member 0 of an accessor pair is the getter and member 1 the setter. A half that is present but
// undefined counts as lacking, the same as one that was never added.
bool AccessorHas(const RValue* pair, int32_t member)
{
    if (!Property_IsAccessor(pair)) return false;
    RValue* m = pair->pObj->FindMemberById(member);
    if (!m) return false;
    uint32_t k = RValue_Kind(*m);
    return k != RVK_Undefined && k != RVK_Unset;
}

// The holder is the top root while the copy runs. The attributes go in last, so they hold whatever
// flags the copy leaves in the cell.
void CopyWithAttributes(RValue* cell, const RValue* value, uint32_t attributes, CScriptObject* holder)
{
    GC_PushRoot(holder);
    RValue_Copy(cell, value);
    cell->flags = attributes;
    GC_PopRoots(1);
}
} // namespace

// An accessor pair is stored under the plain struct kind, so only the object kind of its payload
// tells it from a struct held as an ordinary value.
bool Property_IsAccessor(const RValue* v)
{
    return v && RValue_Kind(*v) == RVK_Struct && v->pObj && v->pObj->m_objectKind == OBJK_Accessor;
}

// [SECTION] The standard hooks ---------------------------------------------------------------------

void Struct_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name)
{
    // Reading a name that has no slot yet gives it one. What comes back in out is a borrowed
    // descriptor, so callers must not free it.
    int32_t id = name ? Variable_FindOrAddSlot(name) : -1;
    Describe(out, id >= 0 && obj ? obj->FindMemberById(id) : nullptr);
}

// The answer in out starts as true and stays so when there is nothing to delete. It turns false
// for an index outside the slots of an array and for a member that is not configurable.
void Struct_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = RVK_Bool;
    out->val = 1.0;
    if (!obj || !name) return;
    if (IsNumericName(name) && (HasClass(obj, "Array") || HasClass(obj, "Arguments")))
    {
        if (CScriptObject* slots = SlotObject(obj))
        {
            // Deleting an element leaves undefined in its cell and does not close the gap: with 3
            // slots, deleting "1" keeps "2" where it is, and deleting "3" answers false.
            int32_t index = atoi(name);
            if (index < 0 || index >= slots->m_slotCount)
            {
                out->val = 0.0;
                return;
            }
            RValue* cell = slots->GetOrAddMemberById(index);
            if (cell)
            {
                if (RValue_IsCounted(*cell)) RValue_Free(cell);
                *cell = RValue_Undefined();
            }
            return;
        }
    }
    // A plain find is enough here: a name without a slot cannot be a member, so there is no need
    // to register it.
    int32_t id = Variable_FindSlot(name);
    RValue* cell = id >= 0 ? obj->FindMemberById(id) : nullptr;
    if (!cell || IsAbsent(*cell)) return;
    if (cell->flags & PROP_CONFIGURABLE)
    {
        if (RValue_IsCounted(*cell)) RValue_Free(cell);
        // The cell stays in the member map but reads as absent, so a prototype's property of the
        // same name shows through again. Defining the name later counts as adding a new property,
        // which needs an extensible object.
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = RVK_Unset;
        return;
    }
    out->val = 0.0;
    if (strict) VM_Error("Trying to delete a non-configurable variable in a strict mode script.");
}

// Returns 1 when the property now has the wanted value or already had it. A refusal gives 0, or 2
// when throwFlag is set; the 2 only tells the caller, as nothing is raised for a refusal here.
int32_t Struct_DefineOwnProperty(CScriptObject* obj, const char* name, const RValue* value, bool throwFlag)
{
    const int32_t refuse = throwFlag ? 2 : 0;
    if (!obj || !name || !value) return refuse;
    RValue current;
    Object_GetOwnProperty(obj, &current, name);
    uint32_t ck = RValue_Kind(current);
    // An own property that holds undefined is handled like a missing one: the object must be
    // extensible, and the new flags replace the old without the checks below.
    if (ck == RVK_Unset || ck == RVK_Undefined)
    {
        if (!obj->IsExtensible()) return refuse;
        RValue* cell = obj->GetOrAddMember(name);
        if (!cell) return refuse;
        CopyWithAttributes(cell, value, value->flags, obj);
        return 1;
    }
    // Only the low three flag bits count in the comparison. When they, the kind and the value all
    // match there is nothing to write, and this succeeds even on a property that is locked.
    uint32_t cur = current.flags, now = value->flags;
    if (RValue_Kind(current) == RValue_Kind(*value) && (cur & 7) == (now & 7) &&
        JS_SameValue(&current, value))
        return 1;
    // These two checks keep a locked property locked: once it is not configurable it cannot become
    // configurable again, nor can enumerable be switched on.
    if (!(cur & PROP_CONFIGURABLE) && (now & PROP_CONFIGURABLE)) return refuse;
    if (!(cur & (PROP_CONFIGURABLE | PROP_ENUMERABLE)) && (now & PROP_ENUMERABLE)) return refuse;
    bool curAcc = Property_IsAccessor(&current), newAcc = Property_IsAccessor(value);
    // Changing between a plain value and an accessor needs a configurable property. For two plain
    // values, one that is neither configurable nor writable refuses both a different value and the
    // writable flag.
    if (curAcc != newAcc)
    {
        if (!(cur & PROP_CONFIGURABLE)) return refuse;
        // The mask lets the low two bits of the new flags through only where the current property
        // has them, and leaves the higher bits alone. With 6 as the current flags, a requested 7
        // becomes 6.
        now &= (cur & 0xFF) | ~3u;
    }
    else if (curAcc)
        VM_Error("these are both accessors i guess??");
    else if (!(cur & (PROP_CONFIGURABLE | PROP_WRITABLE)) &&
             ((now & PROP_WRITABLE) || !JS_SameValue(&current, value)))
        return refuse;
    // The standard own hook gives a name its slot while reading it, so a name still without one
    // was found by some other hook and is added by name instead.
    int32_t id = Variable_FindSlot(name);
    if (id < 0)
    {
        obj->AddValue(name, value, now);
        return 1;
    }
    RValue* cell = obj->GetOrAddMemberById(id);
    if (!cell) return refuse;
    CopyWithAttributes(cell, value, now, obj);
    return 1;
}

// The hooks are kept as untyped pointers and cast back before the call, so a function stored here
// must have exactly the signature of its hook type.
void Struct_SetStandardHooks(CScriptObject* obj)
{
    if (!obj) return;
    obj->m_getOwnHook = (void*)Struct_GetOwnProperty;
    obj->m_deleteHook = (void*)Struct_DeleteProperty;
    obj->m_defineHook = (void*)Struct_DefineOwnProperty;
}

// [SECTION] The protocol ------------------------------------------------------------------------------

void Object_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name)
{
    OwnOf(obj, out, name);
}

void Object_GetProperty(CScriptObject* obj, RValue* out, const char* name)
{
    // The nearest object that has the property wins. An accessor is returned as the pair itself,
    // without running its getter; JS_Get is the variant that runs it.
    int32_t g = 0;
    for (CScriptObject* o = obj; o && g < CHAIN_LIMIT; o = o->m_prototype, ++g)
    {
        OwnOf(o, out, name);
        if (!IsAbsent(*out)) return;
    }
    *out = Unset();
}

bool Object_HasProperty(CScriptObject* obj, const char* name)
{
    RValue v;
    Object_GetProperty(obj, &v, name);
    // A property whose value is undefined still counts as present.
    return !IsAbsent(v);
}

// Reads a property as a script would, getters included. The old payload of out is released on the
// way, so out must hold a valid value on entry, while d only borrows and is never freed.
void JS_Get(CScriptObject* obj, RValue* out, const char* name)
{
    int32_t g = 0;
    for (CScriptObject* o = obj; o && g < CHAIN_LIMIT; o = o->m_prototype, ++g)
    {
        RValue d;
        OwnOf(o, &d, name);
        if (IsAbsent(d)) continue;
        if (!Property_IsAccessor(&d))
        {
            RValue_Copy(out, &d);
            return;
        }
        if (AccessorHas(&d, 0))
        {
            // The result is emptied before the getter runs, so it is undefined if the getter
            // stores nothing. The getter gets obj, where the read began, and not the prototype
            // that holds the accessor.
            if (RValue_IsCounted(*out)) RValue_Free(out);
            *out = RValue_Undefined();
            Accessor_CallGetter(obj, out, &d);
            return;
        }
        // An accessor without a getter ends the walk with undefined; a property of the same name
        // further up is not consulted. Only a name found nowhere gives unset.
        if (RValue_IsCounted(*out)) RValue_Free(out);
        *out = RValue_Undefined();
        return;
    }
    if (RValue_IsCounted(*out)) RValue_Free(out);
    *out = Unset();
}

// Tells whether an assignment may go ahead, without changing anything. An own property decides
// alone: an accessor needs a setter, and a plain value needs the writable flag.
bool JS_CanPut(CScriptObject* obj, const char* name)
{
    if (!obj) return false;
    RValue d;
    OwnOf(obj, &d, name);
    if (!IsAbsent(d))
    {
        if (Property_IsAccessor(&d)) return AccessorHas(&d, 1);
        return (d.flags & PROP_WRITABLE) != 0;
    }
    int32_t g = 0;
    for (CScriptObject* o = obj->m_prototype; o && g < CHAIN_LIMIT; o = o->m_prototype, ++g)
    {
        OwnOf(o, &d, name);
        if (IsAbsent(d)) continue;
        // For an inherited accessor or undefined value the answer is whether obj itself can take
        // new members. An inherited plain value that is not writable blocks the assignment even
        // when obj is extensible.
        if (Property_IsAccessor(&d) || RValue_Kind(d) == RVK_Undefined) return obj->IsExtensible();
        return (d.flags & PROP_WRITABLE) != 0;
    }
    return obj->IsExtensible();
}

void JS_Put(CScriptObject* obj, const RValue* value, const char* name, bool throwFlag)
{
    // An assignment ends in one of three ways: an own plain value is replaced, the nearest
    // accessor on the chain has its setter called, or a new own property is defined.
    if (!obj || !value || !name) return;
    if (!JS_CanPut(obj, name))
    {
        if (throwFlag) VM_Error("NoMessage");
        return;
    }
    RValue own;
    OwnOf(obj, &own, name);
    if (!IsAbsent(own) && !Property_IsAccessor(&own))
    {
        // A shallow copy that borrows the payload of value, so it is not freed. Taking over the
        // flags of the existing property keeps an assignment from changing its attributes.
        RValue v = *value;
        v.flags = own.flags;
        if (HasClass(obj, "Array"))
            JS_ArrayPut(obj, &v, name);
        else if (HasClass(obj, "Arguments"))
            JS_ArgumentsPut(obj, &v, name);
        else
            FirstDefineHook(obj)(obj, name, &v, throwFlag);
        return;
    }
    int32_t g = 0;
    for (CScriptObject* o = obj; o && g < CHAIN_LIMIT; o = o->m_prototype, ++g)
    {
        RValue d;
        OwnOf(o, &d, name);
        if (IsAbsent(d)) continue;
        if (Property_IsAccessor(&d))
        {
            // The setter works on obj even when the accessor sits on a prototype, so one shared
            // accessor can serve many objects.
            Accessor_CallSetter(obj, value, &d);
            return;
        }
        // The nearest plain property hides accessors further up, so the search stops and obj gets
        // a property of its own that shadows the inherited one.
        break;
    }
    RValue v = *value;
    v.flags = PROP_DEFAULT;
    FirstDefineHook(obj)(obj, name, &v, throwFlag);
}

namespace
{
// Elements live in the separate slot object, so names made of digits go there and other names,
// such as "length", go through the normal define hook. That hook is called without the throw flag.
void SlotPut(CScriptObject* obj, const RValue* value, const char* name)
{
    CScriptObject* slots = SlotObject(obj);
    if (!IsNumericName(name) || !slots)
    {
        FirstDefineHook(obj)(obj, name, value, false);
        return;
    }
    long index = atol(name);
    // This return comes before the roots are pushed, which keeps the pop at the end balanced.
    if (index < 0 || index > INT32_MAX) return;
    // Adding an element may allocate, so both the array and its slot object are rooted until the
    // value and its flags are in place.
    GC_PushRoot(obj);
    GC_PushRoot(slots);
    if (RValue* cell = slots->GetOrAddMemberById((int32_t)index))
    {
        RValue_Copy(cell, value);
        cell->flags = value->flags;
    }
    GC_PopRoots(2);
}
} // namespace

void JS_ArrayPut(CScriptObject* obj, const RValue* value, const char* name)
{
    SlotPut(obj, value, name);
}
void JS_ArgumentsPut(CScriptObject* obj, const RValue* value, const char* name)
{
    SlotPut(obj, value, name);
}

// False means that the pair was not handled and out is untouched. True means that out was written,
// which includes undefined for an array index out of range.
bool JS_GetIndexed(const RValue* container, const RValue* key, RValue* out)
{
    if (!container || RValue_Kind(*container) != RVK_Struct || !container->pObj) return false;
    CScriptObject* obj = container->pObj;
    CScriptObject* slots = HasClass(obj, "Array") ? SlotObject(obj) : nullptr;
    if (!slots)
    {
        if (RValue_Kind(*key) != RVK_String) return false;
        // This path copies the member as it is stored, without running hooks or getters.
        RValue* m = obj->FindMemberByName(RValue_StringText(*key));
        if (!m) return false;
        RValue_Copy(out, m);
        return true;
    }
    if (RValue_Kind(*key) == RVK_Undefined)
    {
        RValue undef = RValue_Undefined();
        RValue_Copy(out, &undef);
        return true;
    }
    // Real keys drop their fraction toward zero, so 2.9 reads element 2 and -0.5 reads element 0.
    // A key of -1 fails the range check and gives undefined.
    int32_t index = RValue_Kind(*key) == RVK_Number ? Real_ToInt32(std::trunc(key->val)) : VXGI32(key, 0);
    RValue* cell = index >= 0 && index < slots->m_slotCount ? slots->FindMemberById(index) : nullptr;
    if (cell)
        RValue_Copy(out, cell);
    else
    {
        RValue undef = RValue_Undefined();
        RValue_Copy(out, &undef);
    }
    return true;
}

// The kinds must match before the values are looked at, so the real 1 and the Int32 1 differ.
// Structs are compared by identity and strings by their text.
bool JS_SameValue(const RValue* a, const RValue* b)
{
    uint32_t ka = RValue_Kind(*a), kb = RValue_Kind(*b);
    if (ka != kb) return false;
    switch (ka)
    {
    case RVK_Number: return a->val == b->val;
    case RVK_Int32: return a->v32 == b->v32;
    case RVK_Int64:
    case RVK_Ref: return a->v64 == b->v64;
    case RVK_Undefined:
    case RVK_Null: return true;
    case RVK_Struct: return a->pObj == b->pObj;
    case RVK_String: return strcmp(RValue_StringText(*a), RValue_StringText(*b)) == 0;
    default: return false;
    }
}

// [SECTION] Conversions ---------------------------------------------------------------------------------

bool JS_IsNonFinite(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    // An exponent field with all 11 bits set marks infinity and NaN; 1.0, for comparison, has
    // 0x3FF there.
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

namespace
{
// Decodes one UTF-8 code point at p (advancing it); malformed bytes read as themselves.
uint32_t NextCodePoint(const unsigned char*& p)
{
    uint32_t c = *p;
    // The lead byte gives the number of bytes that follow and the bits it adds itself. For E2 80
    // A8 that is two more bytes and a start of 2, which grows to 0x80 and then to 0x2028.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 3 ? (c & 7) : extra == 2 ? (c & 15) : extra == 1 ? (c & 31) : c;
    const unsigned char* q = p + 1;
    for (int i = 0; i < extra; ++i, ++q)
    {
        // The terminating zero is no continuation byte either, so a sequence cut off by the end of
        // the string stops here and is never read past. Just the lead byte is consumed.
        if ((*q & 0xC0) != 0x80) return *p++;
        cp = (cp << 6) | (*q & 0x3F);
    }
    p = q;
    return cp;
}

bool IsJSWhiteSpace(uint32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x2028) return true;
    // The first test has settled everything below 0xA1. The ranges that follow go well beyond
    // blanks: they take in format characters such as 0xFEFF, surrogates and private use code
    // points.
    if (c < 0xA1) return false;
    return c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) ||
           c == 0x600 || c == 0x6DD || c == 0x70F || c == 0x180E || (c >= 0xF0000 && c <= 0x10FFFF);
}

const char* SkipWhite(const char* s)
{
    const unsigned char* p = (const unsigned char*)s;
    while (*p)
    {
        // Decoding moves q and not p, so p still points at the first character that is not white
        // space when the loop ends.
        const unsigned char* q = p;
        if (!IsJSWhiteSpace(NextCodePoint(q))) break;
        p = q;
    }
    return (const char*)p;
}

inline void SetReal(RValue* r, double d)
{
    if (RValue_IsCounted(*r)) RValue_Free(r);
    *r = RValue_Real(d);
}

// Blank text is 0, and anything but white space after the number makes the result NaN: " 12 "
// gives 12 and "12px" gives NaN.
void StringToNumber(RValue* result, const char* text, bool hexAsInt64)
{
    const char* p = SkipWhite(text);
    if (!*p)
    {
        SetReal(result, 0.0);
        return;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        const char* d = p + 2;
        uint64_t v = 0;
        int n = 0;
        for (; isxdigit((unsigned char)*d); ++d, ++n)
            v = (v << 4) | (uint64_t)(isdigit((unsigned char)*d) ? *d - '0' : (tolower(*d) - 'a' + 10));
        // A bare "0x" has no digits and is not a number.
        if (n == 0)
        {
            SetReal(result, NAN);
            return;
        }
        if (*SkipWhite(d))
        {
            SetReal(result, NAN);
            return;
        }
        // Hexadecimal text that fits 32 signed bits becomes a real unless the caller wants Int64:
        // "0xFF" gives 255.0, while "0xFFFFFFFF" is 4294967295 and stays Int64. Sixteen F digits
        // wrap to -1, which fits and gives -1.0. With more than 16 digits, leading zeros counted,
        // the result is Int64 in any case.
        if (!hexAsInt64 && n <= 16 && (int64_t)v >= INT32_MIN && (int64_t)v <= INT32_MAX)
            SetReal(result, (double)(int64_t)v);
        else
        {
            if (RValue_IsCounted(*result)) RValue_Free(result);
            result->v64 = (int64_t)v;
            result->flags = 0;
            result->kind = RVK_Int64;
        }
        return;
    }
    // Stays null when the text begins like no known number, which the final check turns into NaN.
    const char* after = nullptr;
    double d = NAN;
    if (strncmp(p, "+Infinity", 9) == 0)
        d = INFINITY, after = p + 9;
    else if (strncmp(p, "-Infinity", 9) == 0)
        d = -INFINITY, after = p + 9;
    else if (strncmp(p, "Infinity", 8) == 0)
        d = INFINITY, after = p + 8;
    else if (*p == '+' || *p == '-' || *p == '.' || isdigit((unsigned char)*p))
    {
        // strtod would also take "inf", "nan" and hexadecimal forms: only a decimal
        // number is accepted here.
        const char* q = p + ((*p == '+' || *p == '-') ? 1 : 0);
        // A digit must follow the sign, directly or after a point: ".5" is taken, while "." and
        // "+" alone are NaN.
        if (!isdigit((unsigned char)*q) && !(*q == '.' && isdigit((unsigned char)q[1])))
        {
            SetReal(result, NAN);
            return;
        }
        char* end = nullptr;
        d = strtod(p, &end);
        after = end;
    }
    if (!after || *SkipWhite(after)) d = NAN;
    SetReal(result, d);
}

bool IsPrimitiveKind(uint32_t k)
{
    return k == RVK_Number || k == RVK_String || k == RVK_Undefined || k == RVK_Int32 || k == RVK_Int64 ||
           k == RVK_Null || k == RVK_Bool || k == RVK_Ref;
}

// Calls member m of obj: 0 with a primitive in result, 1 none, 2 an exception.
int32_t CallMember(CScriptObject* obj, RValue* result, const char* m)
{
    // Both fn and out own what they hold here, so each is released before leaving, also when the
    // call ended in an exception.
    RValue fn = RValue_Undefined();
    JS_Get(obj, &fn, m);
    int32_t r = 1;
    uint32_t k = RValue_Kind(fn);
    if (k == RVK_Struct && fn.pObj && fn.pObj->m_objectKind == OBJK_Method)
    {
        CMethodObject* method = static_cast<CMethodObject*>(fn.pObj);
        // A bound method runs on the object it was bound to, and obj is then passed only as the
        // other argument.
        CScriptObject* self = method->BoundObject() ? method->BoundObject() : obj;
        RValue out = RValue_Undefined();
        // A method that returns something other than a primitive leaves r at 1, the same as having
        // no method, so the caller can go on to its next choice.
        if (Method_Invoke(self, obj, &out, method, 0, nullptr) == 2)
            r = 2;
        else if (IsPrimitiveKind(RValue_Kind(out)))
        {
            RValue_Copy(result, &out);
            r = 0;
        }
        RValue_Free(&out);
    }
    else if (k != RVK_Unset && k != RVK_Undefined && k != RVK_Struct && !IsPrimitiveKind(k))
        VM_Error("unhandled type for JS_IsCallable %d", (int)k);
    RValue_Free(&fn);
    return r;
}
} // namespace

// Returns 0 on success; for structs a nonzero code from the conversion to a primitive is passed on
// and result is not written. Null and undefined both count as 0.
int32_t F_JS_ToNumber(RValue* result, const RValue* value, bool hexAsInt64)
{
    switch (RValue_Kind(*value))
    {
    case RVK_Number:
    case RVK_Bool: SetReal(result, value->val); return 0;
    case RVK_Int32: SetReal(result, (double)value->v32); return 0;
    case RVK_Ref: SetReal(result, (double)(int32_t)value->v64); return 0;
    case RVK_Int64: SetReal(result, (double)value->v64); return 0;
    case RVK_Null:
    case RVK_Undefined: SetReal(result, 0.0); return 0;
    case RVK_String: StringToNumber(result, RValue_StringText(*value), hexAsInt64); return 0;
    case RVK_Struct:
    {
        // An instance converts straight to its id, without calling script methods.
        if (value->pObj && value->pObj->m_objectKind == OBJK_Instance)
        {
            SetReal(result, (double)VM_InstanceIdOf(value->pObj));
            return 0;
        }
        RValue prim = RValue_Undefined();
        // Hint 0 asks for valueOf. The primitive it yields is then converted by the same rules, so
        // a valueOf returning "0x10" gives 16.
        int32_t r = F_JS_ToPrimitive(&prim, value, 0);
        if (r == 0) r = F_JS_ToNumber(result, &prim, hexAsInt64);
        RValue_Free(&prim);
        return r;
    }
    // Other kinds leave result as it was and still return 0.
    default: return 0;
    }
}

int32_t F_JS_ToPrimitive(RValue* result, const RValue* value, int32_t hint)
{
    uint32_t k = RValue_Kind(*value);
    if (IsPrimitiveKind(k))
    {
        // A primitive is its own result, so the hint matters only for structs.
        RValue_Copy(result, value);
        return 0;
    }
    if (k == RVK_Struct && value->pObj) return JS_Object_DefaultValue(value->pObj, result, hint);
    VM_Error("unhandled type for F_JS_ToPrimitive (%d)", (int)k);
    return 1;
}

// Any hint but 0, 1, 7 and 10 is replaced: 1 for objects of class "Date", 0 for the rest. Only
// hint 1 prefers text.
int32_t JS_Object_DefaultValue(CScriptObject* obj, RValue* result, int32_t hint)
{
    if (hint != 0 && hint != 1 && hint != 7 && hint != 10) hint = HasClass(obj, "Date") ? 1 : 0;
    if (hint == 1)
    {
        // Code 1 means that no primitive came out, so valueOf gets its turn. An exception, code 2,
        // ends the conversion at once. If neither method delivers, the caller receives 1.
        int32_t r = CallMember(obj, result, "toString");
        if (r != 1) return r;
        r = CallMember(obj, result, "valueOf");
        return r;
    }
    // In the numeric direction toString is not tried: an object without a usable valueOf becomes
    // NaN, and that counts as success.
    int32_t r = CallMember(obj, result, "valueOf");
    if (r != 1) return r;
    SetReal(result, NAN);
    return 0;
}

int32_t F_JS_ToString(RValue* result, const RValue* value)
{
    // The result is released before value is read, so the two must not be the same cell.
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = Unset();
    switch (RValue_Kind(*value))
    {
    case RVK_String: RValue_Copy(result, value); return 0;
    case RVK_Undefined: RValue_SetString(result, "undefined"); return 0;
    case RVK_Null: RValue_SetString(result, "null"); return 0;
    case RVK_Bool: RValue_SetString(result, value->val == 0.0 ? "false" : "true"); return 0;
    case RVK_Number:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Ref:
    {
        uint32_t k = RValue_Kind(*value);
        double d = k == RVK_Number  ? value->val
                   : k == RVK_Int32 ? (double)value->v32
                   : k == RVK_Ref   ? (double)(int32_t)value->v64
                                    : (double)value->v64;
        // NaN, the infinities and zero get fixed texts before the general formatter is reached;
        // negative zero equals 0.0 and so prints as "0".
        if (std::isnan(d))
            RValue_SetString(result, "NaN");
        else if (std::isinf(d))
            RValue_SetString(result, d > 0 ? "Infinity" : "-Infinity");
        else if (d == 0.0)
            RValue_SetString(result, "0");
        else
        {
            char buf[256];
            Number_ToText(buf, &d, 0, (int32_t)sizeof buf);
            RValue_SetString(result, buf);
        }
        return 0;
    }
    case RVK_Struct:
    {
        // Hint 1 tries toString before valueOf. The outcome is a primitive, so the call below
        // recurses only once.
        RValue prim = RValue_Undefined();
        int32_t r = F_JS_ToPrimitive(&prim, value, 1);
        if (r == 0) r = F_JS_ToString(result, &prim);
        RValue_Free(&prim);
        return r;
    }
    default: RValue_SetString(result, "[[unknown]]"); return 0;
    }
}

// [SECTION] Property objects ------------------------------------------------------------------------------

CScriptObject* Property_CreateObject(CScriptObject* owner, PropertyRoutine getter, PropertyRoutine setter)
{
    // Room for the three members that PropertyParts reads back by id: 0 the owner, 1 the getter, 2
    // the setter. A null owner makes the property work on whichever object it is used on.
    CScriptObject* p = CScriptObject::Alloc(3, RVK_Unset, OBJK_Property);
    if (!p) return nullptr;
    GC_WriteBarrier(p, g_pStructPrototype);
    p->m_className = "Property";
    p->m_flags |= OBJF_EXTENSIBLE;
    Struct_SetStandardHooks(p);
    const void* members[3] = {owner, (const void*)getter, (const void*)setter};
    for (int32_t i = 0; i < 3; ++i)
        if (RValue* cell = p->GetOrAddMemberById(i))
        {
            cell->ptr = const_cast<void*>(members[i]);
            cell->flags = 0;
            cell->kind = RVK_Ptr;
        }
    // The owner is stored as a raw pointer and not as a struct value, so the collector is told of
    // the reference separately.
    if (owner) GC_WriteBarrier(p, owner);
    return p;
}

bool Property_IsObject(const RValue* slot)
{
    return slot && slot->kind == RVK_Struct && slot->pObj && slot->pObj->m_objectKind == OBJK_Property;
}

namespace
{
// Reads the owner and one routine, id 1 for the getter and 2 for the setter. False means that a
// member is missing; a member of another kind than pointer reads as null. With create set, missing
// members are added first.
bool PropertyParts(CScriptObject* p, bool create, int32_t routineId, CScriptObject** owner,
                   PropertyRoutine* routine)
{
    RValue* o = create ? p->GetOrAddMemberById(0) : p->FindMemberById(0);
    RValue* r = create ? p->GetOrAddMemberById(routineId) : p->FindMemberById(routineId);
    if (!o || !r) return false;
    *owner = RValue_Kind(*o) == RVK_Ptr ? (CScriptObject*)o->ptr : nullptr;
    *routine = RValue_Kind(*r) == RVK_Ptr ? (PropertyRoutine)r->ptr : nullptr;
    return true;
}
} // namespace

// The slot must hold a property object, which Property_IsObject can tell beforehand. Every early
// return leaves dst as it was.
void Property_Fetch(RValue* dst, RValue* slot, CScriptObject* self, int32_t index)
{
    CScriptObject* owner;
    PropertyRoutine getter;
    if (!PropertyParts(slot->pObj, false, 1, &owner, &getter)) return;
    if (!getter)
    {
        VM_Error("Unable to get property");
        return;
    }
    CScriptObject* target = owner ? owner : self;
    if (!target)
    {
        VM_Error("Dynamically bound property called with NULL self");
        return;
    }
    // A property read on the shared prototype itself has no real object behind it, so the getter
    // is not run.
    if (target->m_objectKind == OBJK_Prototype) return;
    RValue arg;
    arg.v64 = index;
    arg.flags = 0;
    arg.kind = RVK_Int64;
    RValue* argp = &arg;
    getter(target, target, dst, 1, &argp);
    // The getter writes dst directly, so a collected payload is reported here. The top root stands
    // for the object that receives it.
    uint32_t k = RValue_Kind(*dst);
    if (k == RVK_Array && dst->pArr)
        GC_WriteBarrier(GC_TopRoot(), dst->pArr->owner);
    else if ((k == RVK_Struct || k == RVK_Accessor) && dst->pObj)
        GC_WriteBarrier(GC_TopRoot(), dst->pObj);
}

void Property_Assign(RValue* slot, const RValue* src, CScriptObject* self, int32_t index)
{
    CScriptObject* owner;
    PropertyRoutine setter;
    if (!PropertyParts(slot->pObj, true, 2, &owner, &setter)) return;
    if (!setter)
    {
        VM_Error("Unable to set property");
        return;
    }
    CScriptObject* target = owner ? owner : self;
    if (!target)
    {
        VM_Error("Dynamically bound property called with NULL self");
        return;
    }
    // The setter needs somewhere to put a return value; it is thrown away after the call.
    RValue scratch = RValue_Real(0.0);
    RValue arg;
    arg.v64 = index;
    arg.flags = 0;
    arg.kind = RVK_Int64;
    // Two argument pointers, the value and the index, yet a count of 1: accessor
    // routines take the value as their one argument and find the index after it.
    RValue* args[2] = {const_cast<RValue*>(src), &arg};
    setter(target, target, &scratch, 1, args);
    RValue_Free(&scratch);
}

// [SECTION] Native classes
// -----------------------------------------------------------------------------------

RValue* CScriptObject::AddProperty(const char* name, int32_t unbound, PropertyRoutine getter,
                                   PropertyRoutine setter, uint32_t attributes)
{
    if (!IsExtensible() || !name) return nullptr;
    // Built-in variable names are looked up first, so a property with such a name is stored under
    // the built-in's id and not under a new variable slot.
    int32_t id = VM_BuiltinFind(name);
    if (id < 0) id = Variable_FindOrAddSlot(name);
    if (id < 0) return nullptr;
    RValue* cell = GetOrAddMemberById(id);
    if (!cell) return nullptr;
    // The cell is made a plain undefined before the allocation below, so it never holds a released
    // payload if a collection runs meanwhile.
    if (RValue_IsCounted(*cell)) RValue_Free(cell);
    *cell = RValue_Undefined();
    GC_PushRoot(this);
    // An unbound property records no owner and gets its object at each use; a bound one always
    // works on this object.
    CScriptObject* p = Property_CreateObject(unbound ? nullptr : this, getter, setter);
    GC_PopRoots(1);
    // When memory ran out the member remains, holding undefined.
    if (!p) return cell;
    // The map may have grown while the property object was made.
    cell = FindMemberById(id);
    if (!cell) return nullptr;
    cell->pObj = p;
    cell->flags = attributes;
    cell->kind = RVK_Struct;
    GC_WriteBarrier(this, p);
    return cell;
}

// Gives an object its class name and hooks and links it to a prototype shared through holder. The
// first object of a class builds that prototype and later ones reuse it. With a null holder the
// prototype link is left alone.
void CScriptObject::SetupNativeClass(CScriptObject** holder, const char* className,
                                     const char* prototypeClassName, const NativePropertyEntry* table,
                                     int32_t count)
{
    m_flags |= OBJF_EXTENSIBLE;
    m_className = className;
    Struct_SetStandardHooks(this);
    if (!holder) return;
    if (!*holder)
    {
        CScriptObject* structProto = Struct_GetPrototype();
        // Building the prototype allocates, and this object may not be reachable from anywhere
        // else yet.
        GC_PushRoot(this);
        CScriptObject* proto = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Prototype);
        if (proto)
        {
            // Rooted first: the properties below allocate.
            GC_AddRoot(proto);
            proto->m_prototype = structProto;
            GC_WriteBarrier(proto, structProto);
            proto->m_className = prototypeClassName;
            // This has to come before the loop, because AddProperty refuses an object that is not
            // extensible.
            proto->m_flags |= OBJF_EXTENSIBLE;
            proto->m_getOwnHook = (void*)Struct_GetOwnProperty;
            // The properties are added unbound because one prototype serves many objects: each
            // getter receives the object being read. Their attributes are 0, so the standard
            // delete refuses to remove them.
            for (int32_t i = 0; table && i < count; ++i)
                proto->AddProperty(table[i].name, 1, table[i].getter, table[i].setter, 0);
            *holder = proto;
        }
        GC_PopRoots(1);
    }
    // If the prototype could not be allocated, holder is still null: this object ends up without a
    // prototype, and the next one set up tries again.
    m_prototype = *holder;
    GC_WriteBarrier(this, *holder);
}
