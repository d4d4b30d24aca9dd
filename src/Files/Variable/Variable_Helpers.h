// Small helpers shared by the built-in variable rows: storing results (each
// releases what the output held first), reading assigned values as numbers, and
// the handle tags the rows produce.
//
// Rounding is half-to-even (the default floating-point mode); values outside the
// 32-bit range saturate and NaN gives 0, never undefined behaviour.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Variable/Variable_Services.h"

#include <cmath>
#include <cstdint>

namespace variable_detail
{
inline constexpr uint32_t REF_OBJECT = 0x1000000;
inline constexpr uint32_t REF_SPRITE = 0x1000001;
inline constexpr uint32_t REF_ROOM = 0x1000003;
inline constexpr uint32_t REF_PATH = 0x1000004;
inline constexpr uint32_t REF_TIMELINE = 0x1000007;
inline constexpr uint32_t REF_DS_MAP = 0x2000002;
inline constexpr uint32_t REF_INSTANCE = 0x4000001;
inline constexpr uint32_t REF_SURFACE = 0x8000004;
inline constexpr uint32_t REF_LAYER = 0x8000006;

inline bool PutValue(RValue* out, const RValue& v)
{
    RValue_Free(out);
    *out = v;
    return true;
}
inline bool PutReal(RValue* out, double d)
{
    return PutValue(out, RValue_Real(d));
}
inline bool PutUndefined(RValue* out)
{
    return PutValue(out, RValue_Undefined());
}
inline bool PutInt64(RValue* out, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = RVK_Int64;
    return PutValue(out, v);
}
inline bool PutRef(RValue* out, uint32_t code, int32_t index)
{
    RValue v;
    v.v64 = Ref_Make(code, index);
    v.flags = 0;
    v.kind = RVK_Ref;
    return PutValue(out, v);
}
inline bool PutStruct(RValue* out, CScriptObject* obj)
{
    RValue v;
    v.v64 = 0;
    v.pObj = obj;
    v.flags = 0;
    v.kind = RVK_Struct;
    return PutValue(out, v);
}
// A string value holding text (copied); "" for null.
inline bool PutText(RValue* out, const char* text)
{
    RValue v;
    v.v64 = 0;
    v.pStr = RefString_Create(text ? text : "");
    v.flags = 0;
    v.kind = RVK_String;
    return PutValue(out, v);
}
// A string value sharing the record (a reference taken); "" for none.
inline bool PutShared(RValue* out, RefString* s)
{
    if (!s) return PutText(out, "");
    RefString_AddRef(s);
    RValue v;
    v.v64 = 0;
    v.pStr = s;
    v.flags = 0;
    v.kind = RVK_String;
    return PutValue(out, v);
}

inline double AsReal(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v);
}
inline float AsFloat(const RValue* v)
{
    return (float)AsReal(v);
}
inline double RoundHalfEven(double d)
{
    return std::nearbyint(d);
}
inline int32_t SaturateI32(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}
inline int32_t RoundedI32(const RValue* v)
{
    return SaturateI32(RoundHalfEven(AsReal(v)));
}
// Rows whose value is taken as a 32-bit float before rounding.
inline int32_t RoundedI32FromFloat(const RValue* v)
{
    return SaturateI32(RoundHalfEven((double)AsFloat(v)));
}
// Flag rows: the rounded value is true when above 0.
inline bool RoundedFlag(const RValue* v)
{
    return RoundHalfEven(AsReal(v)) > 0;
}

inline bool HasRoom()
{
    return Variable_HasRoom();
}
} // namespace variable_detail
