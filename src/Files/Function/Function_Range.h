// The range rule of the array and string builtins that take an optional offset
// and length: which elements (or characters) of n they work on, in which order.
//
// Range_Resolve(name, o, c, n, &range): o and c are the script's reals (o 0 and c
// n when not given). An offset that is not 0 (nor NaN) and lies below -n or at or
// above n prints "<name> :: index is not within the array bounds." as a warning
// and gives false: the builtin then returns its default result. Otherwise the
// range starts at s (o >= 0: min(o, n - 1); o < 0: max(o + n, 0)) and walks k
// elements forwards for c >= 0 or backwards for c < 0, k = min(|c|, the elements
// left in that direction). n of 0 gives an empty range.
//
// Options: RANGE_NO_ZERO_EXEMPTION makes an offset of 0 warn as well when it is
// outside (deleting from an empty array); RANGE_CLAMP never warns and clamps the
// offset instead (the source of a copy); RANGE_QUIET gives false without the
// warning (a builtin that reports it its own way).
#pragma once
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"

#include <cmath>
#include <cstdint>

struct ArrayRange
{
    int32_t start = 0; // s
    int32_t count = 0; // k
    int32_t step = 1;  // +1 forwards, -1 backwards

    // Index of the j-th element of the walk.
    int32_t At(int32_t j) const { return start + j * step; }
    // The lowest index of the range, for builtins that only use its set of elements.
    int32_t Low() const { return step > 0 ? start : start - count + 1; }
};

inline constexpr uint32_t RANGE_NO_ZERO_EXEMPTION = 1;
inline constexpr uint32_t RANGE_CLAMP = 2;
inline constexpr uint32_t RANGE_QUIET = 4;

inline bool Range_Resolve(const char* name, double offset, double length, int32_t n, ArrayRange* out,
                          uint32_t options = 0)
{
    *out = ArrayRange{};
    const bool exempt = !(options & RANGE_NO_ZERO_EXEMPTION) && offset == 0.0;
    if (!(options & RANGE_CLAMP) && !exempt && !std::isnan(offset) &&
        (offset < -(double)n || offset >= (double)n))
    {
        if (!(options & RANGE_QUIET)) VM_Warning("%s :: index is not within the array bounds.\n", name);
        return false;
    }
    if (n <= 0) return true;
    double s = offset >= 0 ? std::fmin(offset, (double)(n - 1)) : std::fmax(offset + n, 0.0);
    if (std::isnan(s)) s = 0; // a NaN offset starts at the first element
    const int32_t start = Real_ToInt32(s);
    const bool forwards = length >= 0;
    const double room = forwards ? (double)(n - start) : (double)(start + 1);
    const double k = std::isnan(length) ? 0.0 : std::fmin(std::fabs(length), room);
    out->start = start;
    out->count = Real_ToInt32(k);
    out->step = forwards ? 1 : -1;
    return true;
}
