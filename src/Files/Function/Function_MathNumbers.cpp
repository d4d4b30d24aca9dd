// The random-number, maths, conversion and vector builtins (see the header).
//
// Index of this file
//   [SECTION] Random numbers
//   [SECTION] Rounding, powers, logarithms, trigonometry
//   [SECTION] Aggregates and helpers
//   [SECTION] Conversions and the epsilon
//   [SECTION] Vectors and angles
//   [SECTION] Registration
#include "Files/Function/Function_MathNumbers.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Function/Function_String.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <vector>

// Implements script-callable number functions as handlers that share one signature: they read
// arguments through D, F or I64, where a missing argument counts as 0, and write their answer into
// r. InitMathNumberStringFunctions, the one function here with external linkage, ties each handler
// to its script name. The random handlers keep no state of their own and step the shared
// generator, so how many draws a handler takes is part of the sequence a seed gives. The two
// handlers that change the seed first ask SeedWritable, which reads the flag below. The square
// root and inverse sine and cosine handlers take their tolerance from Math_Epsilon.
bool g_RandomSeedReadOnly = false;

#define MATH_FN(name) void name(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
// The last cast has no semicolon, so the place of use supplies it and the macro reads like a
// statement.
#define MATH_UNUSED                                                                                          \
    (void)self;                                                                                              \
    (void)other

namespace
{
// Only given arguments are read.
double D(RValue* args, int32_t argc, int32_t i)
{
    // The index is tested against argc before args is touched, so a short call computes with
    // zeros: power(2) becomes pow(2, 0) and gives 1.
    return i < argc ? VXGR(args, i) : 0.0;
}
float F(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGF(args, i) : 0.0f;
}
int64_t I64(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGI64(args, i) : 0;
}

// [SECTION] Random numbers -----------------------------------------------------------------------

// Two draws: a non-negative 63-bit value.
uint64_t Draw63()
{
    // The low word is drawn first, in its own statement. Swapping the two draws, or joining them
    // in one expression with no fixed evaluation order, would change the numbers a given seed
    // produces. The mask drops the top bit of the high word: draws of 5 and 0x80000001 give (1 <<
    // 32) | 5 = 4294967301.
    const uint64_t low = Random_NextU32();
    const uint64_t high = Random_NextU32() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

uint64_t Magnitude(int64_t v)
{
    // Negating after the cast to unsigned keeps INT64_MIN defined and gives 2^63, where a signed
    // negation would overflow.
    return v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
}

bool SeedWritable()
{
    // Guards only changes of the seed. The draws and random_get_seed do not ask it, so they go on
    // working while the flag is set.
    if (!g_RandomSeedReadOnly) return true;
    VM_Error("The random number seed is set to be read-only");
    return false;
}

MATH_FN(F_Random)
{
    MATH_UNUSED;
    // The draw is taken before the limit is read, so even random(0) moves the generator on by one
    // real draw.
    const double u = Random_NextReal(1.0);
    RValue_SetReal(r, u * D(args, argc, 0));
}

MATH_FN(F_RandomRange)
{
    MATH_UNUSED;
    const double a = D(args, argc, 0), b = D(args, argc, 1);
    const double u = Random_NextReal(1.0);
    // The smaller end is the base whichever way round the ends are given: random_range(5, 2) with
    // u = 0.5 computes 0.5 * 3 + 2 = 3.5. Equal ends give that value, and fma rounds only once.
    RValue_SetReal(r, a < b ? std::fma(u, b - a, a) : std::fma(u, a - b, b));
}

MATH_FN(F_IRandom)
{
    MATH_UNUSED;
    const int64_t n = I64(args, argc, 0);
    // |n| + 1 fits: |INT64_MIN| + 1 is 2^63 + 1.
    const uint64_t m = Magnitude(n) + 1;
    // The limit itself can come up: irandom(3) takes the draw modulo 4 and gives 0 to 3, and
    // irandom(-3) mirrors this to 0 down to -3. With a limit of 0 the modulus is 1, so the result
    // is 0 but both generator steps are still used.
    const uint64_t v = Draw63() % m;
    RValue_SetReal(r, n < 0 ? -(double)v : (double)v);
}

MATH_FN(F_IRandomRange)
{
    MATH_UNUSED;
    const int64_t a = I64(args, argc, 0), b = I64(args, argc, 1);
    // The ends are sorted first, so they may come in either order, and both belong to the range.
    const int64_t lo = a < b ? a : b, hi = a < b ? b : a;
    // The span hi - lo + 1 in unsigned arithmetic; 0 means all 2^64 values, and
    // every 63-bit draw then lies inside the span as it is.
    const uint64_t span = (uint64_t)hi - (uint64_t)lo + 1;
    const uint64_t v = Draw63();
    const uint64_t offset = span ? v % span : v;
    // The sum is taken in unsigned arithmetic and then read back as signed, so a negative lower
    // end works: for -3 to 2 the span is 6, and an offset of 4 gives 1. As a double, a result
    // beyond 2^53 may be rounded.
    RValue_SetReal(r, (double)(int64_t)((uint64_t)lo + offset));
}

MATH_FN(F_RandomSetSeed)
{
    MATH_UNUSED;
    if (!SeedWritable()) return;
    const uint32_t seed = argc > 0 ? VXGU32(args, 0) : 0;
    // The argument count, not the value, picks the seeding routine. r is not written on either
    // path, nor when the seed is refused.
    if (argc == 1) Random_SetSeedHigh((int32_t)seed);
    else Random_SetSeedLow31((int32_t)seed);
    (void)r;
}

MATH_FN(F_RandomGetSeed)
{
    MATH_UNUSED;
    (void)argc;
    (void)args;
    CRandomState state;
    Random_SaveState(&state);
    // The seed is read from a saved copy of the state, so asking for it takes no draw. The
    // unsigned cast reports a seed with its top bit set as a positive number: -1 comes back as
    // 4294967295.
    RValue_SetReal(r, (double)(uint32_t)state.seed);
}

MATH_FN(F_Randomize)
{
    MATH_UNUSED;
    (void)argc;
    (void)args;
    if (!SeedWritable()) return;
    const uint64_t t = (uint64_t)(Timing_Time() + Timing_StartTime());
    const uint32_t lo = (uint32_t)t, hi = (uint32_t)(t >> 32);
    // Folds the 64-bit time into 32 bits: the halves are added, then mixed with the low half
    // rotated by 16. For t = 0x100020003 the sum is 0x00020004, the rotated half 0x00030002 and
    // the seed 0x00010006. The script gets this same folded value back.
    const uint32_t seed = (hi + lo) ^ ((lo << 16) | (lo >> 16));
    Random_SetSeedLow31((int32_t)seed);
    RValue_SetReal(r, (double)seed);
}

// [SECTION] Rounding, powers, logarithms, trigonometry --------------------------------------------

constexpr double kPi = 3.14159265358979323846;

// Builds a whole handler around one expression in x. A comma in the expression must stand inside
// parentheses, or the preprocessor takes it for a further macro argument.
#define UNARY(name, expr)                                                                                    \
    MATH_FN(name)                                                                                            \
    {                                                                                                        \
        MATH_UNUSED;                                                                                         \
        const double x = D(args, argc, 0);                                                                   \
        RValue_SetReal(r, (expr));                                                                           \
    }

double Round(double x)
{
    // Infinity and NaN have no integer value, so they leave before the conversion. In the default
    // rounding mode nearbyint sends halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    // Going through an integer also turns a negative zero, as from -0.3, into plain 0.
    if (std::isinf(x) || std::isnan(x)) return x;
    return (double)Real_ToInt64(std::nearbyint(x));
}

// None of these rows raises an error: ln of 0 gives minus infinity and ln of a negative number
// gives NaN. The degree forms multiply before they divide, and log2 divides two natural
// logarithms; rewriting either could change the last digit of a result.
UNARY(F_Abs, std::fabs(x))
UNARY(F_Round, Round(x))
UNARY(F_Floor, std::floor(x))
UNARY(F_Ceil, std::ceil(x))
UNARY(F_Sign, x > 0 ? 1.0 : x == 0 ? 0.0 : -1.0)
UNARY(F_Sqr, x * x)
UNARY(F_Exp, std::exp(x))
UNARY(F_Ln, std::log(x))
UNARY(F_Log2, std::log(x) / 0.6931471805599453)
UNARY(F_Log10, std::log10(x))
UNARY(F_Sin, std::sin(x))
UNARY(F_Cos, std::cos(x))
UNARY(F_Tan, std::tan(x))
UNARY(F_Arctan, std::atan(x))
UNARY(F_DSin, std::sin(x * kPi / 180.0))
UNARY(F_DCos, std::cos(x * kPi / 180.0))
UNARY(F_DTan, std::tan(x * kPi / 180.0))
UNARY(F_DArctan, std::atan(x) * 180.0 / kPi)
UNARY(F_DegToRad, x * kPi / 180.0)
UNARY(F_RadToDeg, x * 180.0 / kPi)

MATH_FN(F_Frac)
{
    MATH_UNUSED;
    double whole;
    // The fraction keeps the sign of its argument: -2.75 gives -0.75.
    RValue_SetReal(r, std::modf(D(args, argc, 0), &whole));
}

MATH_FN(F_Sqrt)
{
    MATH_UNUSED;
    const double x = D(args, argc, 0);
    // A value just below zero counts as rounding noise: with an epsilon of 0.00001, -0.000005
    // gives 0 instead of an error. NaN fails the comparison and so falls through to the error
    // branch, where r is set before VM_Error is called.
    if (x >= -Math_Epsilon)
    {
        RValue_SetReal(r, std::sqrt(x > 0 ? x : 0.0));
        return;
    }
    RValue_SetReal(r, 0);
    if (std::isnan(x)) VM_Error("Cannot apply sqrt to NaN");
    else VM_Error("Cannot apply sqrt to negative number.");
}

// The inverse sine and cosine accept the epsilon beyond [-1, 1].
bool InverseDomain(double x, const char* message, RValue& r)
{
    // NaN fails both comparisons and is refused along with the values out of range. On refusal r
    // already holds 0, so callers write a result only when this returns true.
    if (x >= -1 - Math_Epsilon && x <= 1 + Math_Epsilon) return true;
    RValue_SetReal(r, 0);
    VM_Error("%s", message);
    return false;
}
double ClampUnit(double x)
{
    // An accepted value such as 1.000001 has to come back to 1, because asin and acos give NaN
    // outside [-1, 1].
    return x < -1 ? -1 : x > 1 ? 1 : x;
}

MATH_FN(F_Arcsin)
{
    MATH_UNUSED;
    // The argument is read in single precision here, while the other three inverse handlers read a
    // double, so both the range test and the result use the value rounded to float.
    const double x = F(args, argc, 0);
    if (InverseDomain(x, "Error in function arcsin().", r)) RValue_SetReal(r, std::asin(ClampUnit(x)));
}
MATH_FN(F_Arccos)
{
    MATH_UNUSED;
    const double x = D(args, argc, 0);
    if (InverseDomain(x, "Error in function arccos().", r)) RValue_SetReal(r, std::acos(ClampUnit(x)));
}
MATH_FN(F_DArcsin)
{
    MATH_UNUSED;
    const double x = D(args, argc, 0);
    if (InverseDomain(x, "Error in function arcsin().", r))
        RValue_SetReal(r, std::asin(ClampUnit(x)) * 180.0 / kPi);
}
MATH_FN(F_DArccos)
{
    MATH_UNUSED;
    const double x = D(args, argc, 0);
    if (InverseDomain(x, "Error in function arccos().", r))
        RValue_SetReal(r, std::acos(ClampUnit(x)) * 180.0 / kPi);
}
MATH_FN(F_Arctan2)
{
    MATH_UNUSED;
    RValue_SetReal(r, std::atan2(D(args, argc, 0), D(args, argc, 1)));
}
MATH_FN(F_DArctan2)
{
    MATH_UNUSED;
    // The first argument is y and the second x, the order of std::atan2; the angle lies between
    // -180 and 180.
    RValue_SetReal(r, std::atan2(D(args, argc, 0), D(args, argc, 1)) * 180.0 / kPi);
}
MATH_FN(F_Power)
{
    MATH_UNUSED;
    RValue_SetReal(r, std::pow(D(args, argc, 0), D(args, argc, 1)));
}
MATH_FN(F_Logn)
{
    MATH_UNUSED;
    const double base = D(args, argc, 0), x = D(args, argc, 1);
    // The base comes first: logn(2, 8) is ln 8 / ln 2 = 3. A base of 1 divides by zero and gives
    // an infinity or NaN.
    RValue_SetReal(r, std::log(x) / std::log(base));
}

// [SECTION] Aggregates and helpers ----------------------------------------------------------------

// min and max keep the winning argument itself (its kind too); ties keep the first.
void Extreme(RValue& r, int32_t argc, RValue* args, bool smallest)
{
    if (argc < 1)
    {
        RValue_SetReal(r, 0);
        return;
    }
    int32_t best = 0;
    double current = VXGR(args, 0);
    for (int32_t i = 1; i < argc; ++i)
    {
        const double v = VXGR(args, i);
        // A comparison with NaN is false, so a NaN in a later argument never wins, while one in
        // the first argument is never replaced.
        if (smallest ? v < current : v > current)
        {
            best = i;
            current = v;
        }
    }
    RValue_Copy(&r, &args[best]);
}

MATH_FN(F_Min)
{
    MATH_UNUSED;
    Extreme(r, argc, args, true);
}
MATH_FN(F_Max)
{
    MATH_UNUSED;
    Extreme(r, argc, args, false);
}

MATH_FN(F_Mean)
{
    MATH_UNUSED;
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i)
        sum += VXGR(args, i);
    RValue_SetReal(r, argc > 0 ? sum / argc : 0.0);
}

// Sorted by the difference (0 equal, -1 negative, else 1) with an insertion sort,
// which stays defined when NaN makes the order inconsistent.
MATH_FN(F_Median)
{
    MATH_UNUSED;
    if (argc < 1)
    {
        RValue_SetReal(r, 0);
        return;
    }
    std::vector<double> v((size_t)argc);
    for (int32_t i = 0; i < argc; ++i)
        v[(size_t)i] = VXGR(args, i);
    // Two equal infinities differ by NaN, which is not below 0, so they count as equal and stay in
    // place.
    auto less = [](double a, double b) { return a - b < 0; };
    for (size_t i = 1; i < v.size(); ++i)
    {
        const double x = v[i];
        size_t j = i;
        for (; j > 0 && less(x, v[j - 1]); --j)
            v[j] = v[j - 1];
        v[j] = x;
    }
    // With an even count this is the upper of the two middle values, not their average: 4, 1, 3, 2
    // sorts to 1, 2, 3, 4 and index 2 gives 3.
    RValue_SetReal(r, v[(size_t)argc / 2]);
}

MATH_FN(F_Choose)
{
    MATH_UNUSED;
    if (argc < 1)
    {
        RValue_SetReal(r, 0);
        return;
    }
    uint32_t i = Random_NextInt(argc);
    // Holds the index at the last argument at most, so the copy below cannot read past args
    // whatever the draw returns.
    if (i > (uint32_t)argc - 1) i = (uint32_t)argc - 1;
    RValue_Copy(&r, &args[i]);
}

MATH_FN(F_Clamp)
{
    MATH_UNUSED;
    const double x = D(args, argc, 0), lo = D(args, argc, 1), hi = D(args, argc, 2);
    // The upper bound is applied last and wins when the bounds are crossed: clamp(5, 10, 3) first
    // rises to 10, then drops to 3. A NaN value fails the test and takes the lower bound.
    const double t = x >= lo ? x : lo;
    RValue_SetReal(r, t > hi ? hi : t);
}

MATH_FN(F_Lerp)
{
    MATH_UNUSED;
    const double a = D(args, argc, 0), b = D(args, argc, 1), t = D(args, argc, 2);
    // The amount is not limited to 0..1, so lerp(10, 20, 1.5) runs on to 25.
    RValue_SetReal(r, std::fma(b - a, t, a));
}

// [SECTION] Conversions and the epsilon -------------------------------------------------------------

MATH_FN(F_Real)
{
    MATH_UNUSED;
    if (argc < 1) return RValue_SetReal(r, 0);
    // A value that is already a real is passed on as it is, with no conversion.
    if (RValue_Kind(args[0]) == RVK_Number) return RValue_SetReal(r, args[0].val);
    RValue_SetReal(r, RValue_ToReal(&args[0]));
}

MATH_FN(F_Bool)
{
    MATH_UNUSED;
    RValue_SetBool(r, argc > 0 && RValue_ToBool(&args[0]));
}

MATH_FN(F_Int64)
{
    MATH_UNUSED;
    const int64_t v = argc > 0 ? RValue_ToInt64(&args[0]) : 0;
    // RValue_SetReal must come before the two writes below it, since it would overwrite them. The
    // argument has been read by then, so it does not matter if r is the same value.
    RValue_SetReal(r, 0);
    r.v64 = v;
    r.kind = RVK_Int64;
}

MATH_FN(F_Ptr)
{
    MATH_UNUSED;
    const intptr_t v = argc > 0 ? RValue_ToPtr(&args[0]) : 0;
    RValue_SetReal(r, 0);
    // Clearing the 64-bit field first means that, where it shares storage with a narrower pointer,
    // no old bytes remain above the pointer.
    r.v64 = 0;
    r.ptr = (void*)v;
    r.kind = RVK_Ptr;
}

MATH_FN(F_MathSetEpsilon)
{
    MATH_UNUSED;
    (void)r;
    // Called without an argument, this passes on 0.
    VM_SetEpsilon(D(args, argc, 0));
}

MATH_FN(F_MathGetEpsilon)
{
    MATH_UNUSED;
    (void)argc;
    (void)args;
    RValue_SetReal(r, VM_GetEpsilon());
}

// [SECTION] Vectors and angles -------------------------------------------------------------------------

constexpr float kPiF = 3.14159265358979323846f;

MATH_FN(F_PointDistance)
{
    MATH_UNUSED;
    // The points come as x1, y1, x2, y2. Each coordinate is rounded to float before the
    // subtraction, so beyond 2^24 neighbouring whole numbers can merge: 16777217 is read as
    // 16777216.
    const float dx = F(args, argc, 2) - F(args, argc, 0);
    const float dy = F(args, argc, 3) - F(args, argc, 1);
    RValue_SetReal(r, std::sqrt(dx * dx + dy * dy));
}

MATH_FN(F_PointDistance3D)
{
    MATH_UNUSED;
    const float dx = F(args, argc, 3) - F(args, argc, 0);
    const float dy = F(args, argc, 4) - F(args, argc, 1);
    const float dz = F(args, argc, 5) - F(args, argc, 2);
    // The order of the three squares affects how the float sum rounds, so reordering them can
    // change the last digit.
    RValue_SetReal(r, std::sqrt(dz * dz + dx * dx + dy * dy));
}

MATH_FN(F_DotProduct)
{
    MATH_UNUSED;
    // Works in double precision, unlike the normalised form below it.
    RValue_SetReal(r, D(args, argc, 0) * D(args, argc, 2) + D(args, argc, 1) * D(args, argc, 3));
}

MATH_FN(F_DotProduct3D)
{
    MATH_UNUSED;
    RValue_SetReal(r, D(args, argc, 0) * D(args, argc, 3) + D(args, argc, 1) * D(args, argc, 4) +
                          D(args, argc, 2) * D(args, argc, 5));
}

// No check for a zero vector: the result is then infinite or NaN.
MATH_FN(F_DotProductNormalised)
{
    MATH_UNUSED;
    const float x1 = F(args, argc, 0), y1 = F(args, argc, 1), x2 = F(args, argc, 2), y2 = F(args, argc, 3);
    const float l1 = std::sqrt(x1 * x1 + y1 * y1), l2 = std::sqrt(x2 * x2 + y2 * y2);
    // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 4) and (4,
    // 3) give 24 / (5 * 5) = 0.96.
    RValue_SetReal(r, (x1 * x2 + y1 * y2) / (l1 * l2));
}

MATH_FN(F_DotProduct3DNormalised)
{
    MATH_UNUSED;
    const float x1 = F(args, argc, 0), y1 = F(args, argc, 1), z1 = F(args, argc, 2);
    const float x2 = F(args, argc, 3), y2 = F(args, argc, 4), z2 = F(args, argc, 5);
    const float l1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1), l2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    RValue_SetReal(r, (x1 * x2 + y1 * y2 + z1 * z2) / (l1 * l2));
}

MATH_FN(F_PointDirection)
{
    MATH_UNUSED;
    const float dx = F(args, argc, 2) - F(args, argc, 0);
    const float dy = F(args, argc, 3) - F(args, argc, 1);
    float result;
    // Angles grow counter-clockwise on a screen whose y axis points down, so the sign of atan2 is
    // flipped: dx = 1, dy = -1 gives a = -45 and a result of 45, while dx = 1, dy = 1 gives 45 and
    // then 315. Vertical directions take exact constants, and two equal points give 0.
    if (dx != 0)
    {
        const float a = std::atan2(dy, dx) * 180.0f / kPiF;
        result = a <= 0 ? -a : 360.0f - a;
    }
    else
        result = dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    RValue_SetReal(r, result);
}

// Values just past a whole number away from zero snap to it (2.00001 gives 2;
// 1.99999 stays).
float Snap(float v)
{
    float whole;
    const float fraction = std::modf(v, &whole);
    return std::fabs(fraction) < 0.0001f ? whole : v;
}

MATH_FN(F_LengthdirX)
{
    MATH_UNUSED;
    const float len = F(args, argc, 0), dir = F(args, argc, 1);
    // Float pi is not exact, so a length of 10 at 90 degrees gives a tiny value instead of zero;
    // Snap removes it.
    RValue_SetReal(r, Snap(len * std::cos(dir * kPiF / 180.0f)));
}

MATH_FN(F_LengthdirY)
{
    MATH_UNUSED;
    const float len = F(args, argc, 0), dir = F(args, argc, 1);
    // The angle is negated because y grows downwards: length 10 at 90 degrees gives -10, which
    // agrees with point_direction, where a negative dy means 90.
    RValue_SetReal(r, Snap(len * std::sin(dir * -kPiF / 180.0f)));
}

// Registered with one argument; reads two.
MATH_FN(F_AngleDifference)
{
    MATH_UNUSED;
    const float a = F(args, argc, 0), b = F(args, argc, 1);
    // The inner fmod lies between -360 and 360, so adding 540 makes it positive before the second
    // fmod, and the result runs from -180 up to but not including 180. For 350 and 10: 340 + 540 =
    // 880, which leaves 160, and the answer is -20.
    RValue_SetReal(r, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}
} // namespace

// [SECTION] Registration -----------------------------------------------------------------------------------

void InitMathNumberStringFunctions()
{
    // The number in each row is the argument count. Rows with -1 take a varying count, and their
    // handlers must cope with any argc, zero included. A row inserted or removed here shifts the
    // place of each row after it.
    Function_Add("random", F_Random, 1, false);
    Function_Add("random_range", F_RandomRange, 2, false);
    Function_Add("irandom", F_IRandom, 1, false);
    Function_Add("irandom_range", F_IRandomRange, 2, false);
    Function_Add("random_set_seed", F_RandomSetSeed, 1, false);
    Function_Add("random_get_seed", F_RandomGetSeed, 0, false);
    Function_Add("randomize", F_Randomize, 0, false);
    // A second spelling takes a row of its own with the same handler, so dropping it as a
    // duplicate would also move the later rows.
    Function_Add("randomise", F_Randomize, 0, false);
    Function_Add("abs", F_Abs, 1, false);
    Function_Add("round", F_Round, 1, false);
    Function_Add("floor", F_Floor, 1, false);
    Function_Add("ceil", F_Ceil, 1, false);
    Function_Add("sign", F_Sign, 1, false);
    Function_Add("frac", F_Frac, 1, false);
    Function_Add("sqrt", F_Sqrt, 1, false);
    Function_Add("sqr", F_Sqr, 1, false);
    Function_Add("exp", F_Exp, 1, false);
    Function_Add("ln", F_Ln, 1, false);
    Function_Add("log2", F_Log2, 1, false);
    Function_Add("log10", F_Log10, 1, false);
    Function_Add("sin", F_Sin, 1, false);
    Function_Add("cos", F_Cos, 1, false);
    Function_Add("tan", F_Tan, 1, false);
    Function_Add("arcsin", F_Arcsin, 1, false);
    Function_Add("arccos", F_Arccos, 1, false);
    Function_Add("arctan", F_Arctan, 1, false);
    Function_Add("arctan2", F_Arctan2, 2, false);
    Function_Add("dsin", F_DSin, 1, false);
    Function_Add("dcos", F_DCos, 1, false);
    Function_Add("dtan", F_DTan, 1, false);
    Function_Add("darcsin", F_DArcsin, 1, false);
    Function_Add("darccos", F_DArccos, 1, false);
    Function_Add("darctan", F_DArctan, 1, false);
    Function_Add("darctan2", F_DArctan2, 2, false);
    Function_Add("degtorad", F_DegToRad, 1, false);
    Function_Add("radtodeg", F_RadToDeg, 1, false);
    Function_Add("power", F_Power, 2, false);
    Function_Add("logn", F_Logn, 2, false);
    Function_Add("min", F_Min, -1, false);
    Function_Add("max", F_Max, -1, false);
    Function_Add("mean", F_Mean, -1, false);
    Function_Add("median", F_Median, -1, false);
    Function_Add("choose", F_Choose, -1, false);
    Function_Add("clamp", F_Clamp, 3, false);
    Function_Add("lerp", F_Lerp, 3, false);
    Function_Add("real", F_Real, 1, false);
    Function_Add("bool", F_Bool, 1, false);
    Function_Add("string", F_String, -1, false);
    Function_Add("@@string@@", F_StringTemplate, -1, false);
    Function_Add("int64", F_Int64, 1, false);
    Function_Add("ptr", F_Ptr, 1, false);
    Function_Add("handle_parse", F_HandleParse, 1, false);
    Function_Add("string_format", F_StringFormat, 3, false);
    Function_Add("chr", F_Chr, 1, false);
    Function_Add("ansi_char", F_AnsiChar, 1, false);
    Function_Add("ord", F_Ord, 1, false);
    Function_Add("string_length", F_StringLength, 1, false);
    Function_Add("string_pos", F_StringPos, 2, false);
    Function_Add("string_pos_ext", F_StringPosExt, 3, false);
    Function_Add("string_last_pos", F_StringLastPos, 2, false);
    Function_Add("string_last_pos_ext", F_StringLastPosExt, 3, false);
    Function_Add("string_copy", F_StringCopy, 3, false);
    Function_Add("string_char_at", F_StringCharAt, 2, false);
    Function_Add("string_ord_at", F_StringOrdAt, 2, false);
    Function_Add("string_byte_length", F_StringByteLength, 1, false);
    Function_Add("string_byte_at", F_StringByteAt, 2, false);
    Function_Add("string_set_byte_at", F_StringSetByteAt, 3, false);
    Function_Add("string_delete", F_StringDelete, 3, false);
    Function_Add("string_insert", F_StringInsert, 3, false);
    Function_Add("string_lower", F_StringLower, 1, false);
    Function_Add("string_upper", F_StringUpper, 1, false);
    Function_Add("string_repeat", F_StringRepeat, 2, false);
    Function_Add("string_letters", F_StringLetters, 1, false);
    Function_Add("string_digits", F_StringDigits, 1, false);
    Function_Add("string_lettersdigits", F_StringLettersDigits, 1, false);
    Function_Add("string_replace", F_StringReplace, 3, false);
    Function_Add("string_replace_all", F_StringReplaceAll, 3, false);
    Function_Add("string_count", F_StringCount, 2, false);
    Function_Add("string_hash_to_newline", F_StringHashToNewline, 1, false);
    Function_Add("string_ext", F_StringExt, 2, false);
    Function_Add("string_trim_start", F_StringTrimStart, 1, false);
    Function_Add("string_trim_end", F_StringTrimEnd, 1, false);
    Function_Add("string_trim", F_StringTrim, 1, false);
    Function_Add("string_starts_with", F_StringStartsWith, 2, false);
    Function_Add("string_ends_with", F_StringEndsWith, 2, false);
    Function_Add("string_split", F_StringSplit, -1, false);
    Function_Add("string_split_ext", F_StringSplitExt, -1, false);
    Function_Add("string_join", F_StringJoin, -1, false);
    Function_Add("string_join_ext", F_StringJoinExt, -1, false);
    Function_Add("string_concat", F_StringConcat, -1, false);
    Function_Add("string_concat_ext", F_StringConcatExt, -1, false);
    Function_Add("string_foreach", F_StringForeach, -1, false);
    Function_Add("point_distance", F_PointDistance, 4, false);
    Function_Add("point_direction", F_PointDirection, 4, false);
    Function_Add("lengthdir_x", F_LengthdirX, 2, false);
    Function_Add("lengthdir_y", F_LengthdirY, 2, false);
    Function_Add("point_distance_3d", F_PointDistance3D, 6, false);
    Function_Add("dot_product", F_DotProduct, 4, false);
    Function_Add("dot_product_normalised", F_DotProductNormalised, 4, false);
    Function_Add("dot_product_normalized", F_DotProductNormalised, 4, false);
    Function_Add("dot_product_3d", F_DotProduct3D, 6, false);
    Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6, false);
    Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6, false);
    Function_Add("math_set_epsilon", F_MathSetEpsilon, 1, false);
    Function_Add("math_get_epsilon", F_MathGetEpsilon, 0, false);
    Function_Add("angle_difference", F_AngleDifference, 1, false);
}
