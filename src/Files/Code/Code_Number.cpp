// Number to text (see Code_Number.h): digit generation over std::to_chars and
// the JS-style layout.
#include "Files/Code/Code_Number.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
// A double's exact decimal expansion has at most 767 significant digits; any
// digit asked for beyond that is a zero, and trailing zeros are dropped anyway.
constexpr int32_t kMaxSignificant = 780;
// Scientific text of kMaxSignificant digits: "d." + digits + "e-324" and slack.
constexpr int32_t kScratch = kMaxSignificant + 16;

char* Copy(char* out, const char* text)
{
    size_t n = strlen(text);
    memcpy(out, text, n + 1);
    return out + n;
}

// The digits of a finite, non-zero magnitude into digits (no sign, point or
// trailing zeros); returns their count and sets *decpt. precision <= 0 asks for
// the shortest round-trip digits.
int32_t GenerateDigits(double magnitude, int32_t precision, char* digits, int32_t* decpt)
{
    char sci[kScratch];
    std::to_chars_result r;
    if (precision <= 0)
        r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    else
    {
        int32_t p = precision < kMaxSignificant ? precision : kMaxSignificant;
        r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, p - 1);
    }
    // The scratch buffer holds every text above, so r.ec is always success and
    // the text is "d[.ddd]e(+|-)XX".
    const char* end = r.ptr;
    const char* e = sci;
    while (e < end && *e != 'e')
        ++e;

    int32_t k = 0;
    for (const char* s = sci; s < e; ++s)
        if (*s != '.') digits[k++] = *s;
    while (k > 1 && digits[k - 1] == '0')
        --k;
    digits[k] = '\0';

    int32_t exp10 = 0;
    const char* s = e + 1;
    bool expNeg = s < end && *s == '-';
    if (s < end && (*s == '-' || *s == '+')) ++s;
    for (; s < end; ++s)
        exp10 = exp10 * 10 + (*s - '0');
    *decpt = (expNeg ? -exp10 : exp10) + 1;
    return k;
}

int32_t DecimalLength(int64_t v)
{
    int32_t n = 1;
    while (v >= 10)
    {
        v /= 10;
        ++n;
    }
    return n;
}
} // namespace

char* Number_ToText(char* buffer, const double* value, int32_t precision, int32_t bufferSize)
{
    if (!buffer || !value) return nullptr;
    // 64-bit: a precision near INT32_MAX must not wrap into a small requirement.
    if ((int64_t)bufferSize < (int64_t)(precision > 0 ? precision : 0) + 10) return nullptr;

    uint64_t bits;
    memcpy(&bits, value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const uint32_t exponentField = (uint32_t)(bits >> 52) & 0x7FFu;
    const uint64_t fraction = bits & ((1ull << 52) - 1);

    if (exponentField == 0x7FFu)
    {
        if (fraction) return Copy(buffer, "NaN");
        return Copy(buffer, negative ? "-Infinity" : "Infinity");
    }
    if (exponentField == 0 && fraction == 0) return Copy(buffer, negative ? "-0" : "0");

    char digits[kMaxSignificant + 1];
    int32_t decpt = 0;
    int32_t k = GenerateDigits(std::fabs(*value), precision, digits, &decpt);
    return Number_FormatDigits(buffer, digits, digits + k, decpt, negative, bufferSize);
}

char* Number_FormatDigits(char* buffer, const char* digits, const char* digitsEnd, int32_t decpt,
                          bool negative, int32_t bufferSize)
{
    if (!buffer || !digits || !digitsEnd || digitsEnd <= digits) return nullptr;
    const int64_t k = digitsEnd - digits;
    if (k + 6 > (int64_t)bufferSize) return nullptr;
    const int64_t n = decpt;

    // The whole length is known before anything is written, so a text that does
    // not fit leaves the buffer untouched.
    enum
    {
        Exponent,
        Fraction,
        Plain
    } form;
    int64_t len = negative ? 1 : 0;
    int64_t e = n - 1;
    if (n < -5 || n > k + 20)
    {
        form = Exponent;
        len += k + (k > 1 ? 1 : 0) + 2 + DecimalLength(e < 0 ? -e : e);
    }
    else if (n <= 0)
    {
        form = Fraction;
        len += 2 + (-n) + k;
    }
    else
    {
        form = Plain;
        len += k > n ? k + 1 : n;
    }
    if (len + 1 > (int64_t)bufferSize) return nullptr;

    char* p = buffer;
    if (negative) *p++ = '-';
    switch (form)
    {
    case Exponent:
    {
        *p++ = digits[0];
        if (k > 1)
        {
            *p++ = '.';
            memcpy(p, digits + 1, (size_t)(k - 1));
            p += k - 1;
        }
        *p++ = 'e';
        *p++ = e < 0 ? '-' : '+';
        int64_t m = e < 0 ? -e : e;
        char tmp[24];
        int32_t t = 0;
        do
        {
            tmp[t++] = (char)('0' + m % 10);
            m /= 10;
        } while (m);
        while (t)
            *p++ = tmp[--t];
        break;
    }
    case Fraction:
        *p++ = '0';
        *p++ = '.';
        memset(p, '0', (size_t)(-n));
        p += -n;
        memcpy(p, digits, (size_t)k);
        p += k;
        break;
    case Plain:
        if (k > n)
        {
            memcpy(p, digits, (size_t)n);
            p += n;
            *p++ = '.';
            memcpy(p, digits + n, (size_t)(k - n));
            p += k - n;
        }
        else
        {
            memcpy(p, digits, (size_t)k);
            p += k;
            memset(p, '0', (size_t)(n - k));
            p += n - k;
        }
        break;
    }
    *p = '\0';
    return p;
}
