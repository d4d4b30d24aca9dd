// Number to text: shortest and fixed-precision digits, the layout thresholds,
// special values and buffer sizes.
//
// Expected texts were produced outside this code base: the digits by Python's
// repr() (shortest round-trip) and "%.*e" (correctly rounded), exact expansions
// by its decimal module, laid out by a separate implementation of the layout.
// Values are given by their bits so nothing depends on how this compiler
// parses a literal.
#include "Files/Code/Code_Number.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace
{
// Copies the bytes with memcpy, since reading a uint64_t through a double pointer would break the
// aliasing rules. Working from bits lets a test name a subnormal, a NaN payload or -0 exactly.
double FromBits(uint64_t b)
{
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

// The reverse of FromBits. Comparing bits is stricter than comparing doubles: 0 and -0 are equal
// as doubles but differ here in the sign bit.
uint64_t Bits(double d)
{
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

// The text, or "<null>"; checks the returned pointer is the NUL at the text's end.
std::string ToText(double v, int32_t precision = 0, int32_t size = 256)
{
    // At least one byte is allocated, so buffer[0] can be filled and read back when a test passes
    // a size of 0 or -1. The function under test still receives the size as given.
    std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
    // None of the expected texts starts with 'X', so an 'X' still in the first byte after a
    // refusal shows that this byte was left alone.
    memset(buffer.get(), 'X', size > 0 ? size : 1);
    char* end = Number_ToText(buffer.get(), &v, precision, size);
    if (!end) return buffer[0] == 'X' ? "<null>" : "<null, buffer written>";
    EXPECT_EQ('\0', *end);
    // The distance to the returned pointer must equal the string length, which also catches a
    // stray NUL in the middle of the text.
    EXPECT_EQ(strlen(buffer.get()), (size_t)(end - buffer.get()));
    return buffer.get();
}

// Feeds digits straight to the layout step, so a test can pick digit counts and exponents that no
// double has. decpt is the place of the decimal point counted from the first digit: "123" gives
// 1.23 at 1 and 12300 at 5. The end pointer is exclusive.
std::string Format(const char* digits, int32_t decpt, bool negative, int32_t size = 256)
{
    std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
    memset(buffer.get(), 'X', size > 0 ? size : 1);
    char* end = Number_FormatDigits(buffer.get(), digits, digits + strlen(digits), decpt, negative, size);
    if (!end) return buffer[0] == 'X' ? "<null>" : "<null, buffer written>";
    // If the string length equals the distance, the returned pointer is at the terminating NUL, so
    // no separate check of that byte is needed here.
    EXPECT_EQ(strlen(buffer.get()), (size_t)(end - buffer.get()));
    return buffer.get();
}

// One expectation for precision 0, which asks for the shortest digits that read back as the same
// double. The bits decide the input; the text is compared by content, because the other side of
// the comparison is a std::string.
struct ShortestCase
{
    uint64_t bits;
    const char* text;
};

// Layout thresholds, powers of ten, subnormals and the extremes.
const ShortestCase kFixed[] = {
    {0x3FB999999999999AULL, "0.1"},
    {0x3EB0C6F7A0B5ED8DULL, "0.000001"}, // decpt -5: last plain fraction
    {0x3E7AD7F29ABCAF48ULL, "1e-7"},     // decpt -6
    {0x405EDD2F1A9FBE77ULL, "123.456"},
    {0x444B1AE4D6E2EF50ULL, "1e+21"},                  // k 1, decpt 22 > k + 20
    {0x4454542BA12A337CULL, "1500000000000000000000"}, // k 2, decpt 22
    {0x4340000000000000ULL, "9007199254740992"},       // 2^53
    {0xC004000000000000ULL, "-2.5"},
    {0x0000000000000001ULL, "5e-324"},                  // smallest subnormal
    {0x000FFFFFFFFFFFFFULL, "2.225073858507201e-308"},  // largest subnormal
    {0x0010000000000000ULL, "2.2250738585072014e-308"}, // smallest normal
    {0x7FEFFFFFFFFFFFFFULL, "1.7976931348623157e+308"},
    {0x3FD3333333333334ULL, "0.30000000000000004"},   // 0.1 + 0.2
    {0x441AC53A7E04BCDAULL, "123456789012345680000"}, // k 17, decpt 21
    {0x4415AF1D78B58C40ULL, "100000000000000000000"}, // 1e20
    {0x4480F0CF064DD592ULL, "1e+22"},
    {0x44B52D02C7E14AF6ULL, "1e+23"}, // not exactly representable
    {0x81A56E1FC2F8F359ULL, "-1e-300"},
    {0x3FD5555555555555ULL, "0.3333333333333333"},
    {0x3FE5555555555555ULL, "0.6666666666666666"},
    {0x3F201F31F46ED246ULL, "0.000123"},
    {0x3EE4F8B588E368F1ULL, "0.00001"},
    {0x3F1A36E2EB1C432DULL, "0.0001"},
    {0x3F50624DD2F1A9FCULL, "0.001"},
    {0x3F847AE147AE147BULL, "0.01"},
    {0x3FF0000000000000ULL, "1"},
    {0x4024000000000000ULL, "10"},
    {0x4059000000000000ULL, "100"},
    {0x408F400000000000ULL, "1000"},
    {0x40F86A0000000000ULL, "100000"},
    {0x416312D000000000ULL, "10000000"},
    {0x41CDCD6500000000ULL, "1000000000"},
    {0x426D1A94A2000000ULL, "1000000000000"},
    {0x430C6BF526340000ULL, "1000000000000000"},
    {0x4341C37937E08000ULL, "10000000000000000"},
    {0x43E158E460913D00ULL, "10000000000000000000"},
};

// Random bit patterns (mostly exponent notation) and random magnitudes between
// 1e-8 and 1e24 (mostly plain).
const ShortestCase kRandom[] = {
    {0xD1A6E55E9B9B1325ULL, "-2.2239649050108196e+85"},  {0x566BF9D7C55A45F8ULL, "2.0532095845172635e+108"},
    {0xCF0C26EF4243ED52ULL, "-6.217554322597633e+72"},   {0x5D96CF7F265BEDA9ULL, "6.953979603744903e+142"},
    {0xC1D77CFFB7DECC0CULL, "-1576271583.481204"},       {0x5E6A0A2EDD70E34DULL, "6.503171038669016e+146"},
    {0x0463513755AC0ECDULL, "1.5857673189191353e-287"},  {0xB37523A53B4A3EE2ULL, "-8.221863336486e-61"},
    {0x4DE45321AD915A36ULL, "1.7123553371149197e+67"},   {0x9823BEB1E6BA3AD7ULL, "-2.1638530463091063e-192"},
    {0xDD4EABBD1FCFB980ULL, "-2.9219572677923937e+141"}, {0x683447C10CC8AF11ULL, "9.252761636154696e+193"},
    {0xBFB637DD5BAE2D26ULL, "-0.08678992737093391"},     {0xAED09B824CA87FC2ULL, "-3.419513645011445e-83"},
    {0x158D003D9A0B2361ULL, "7.226450560613817e-205"},   {0x1FF135342E825CE1ULL, "8.021365036472743e-155"},
    {0x33F5F28807F0CBD4ULL, "2.1852629101185172e-58"},   {0x00D9F4AD53A2F2B6ULL, "1.4784897218736648e-304"},
    {0x4CC346363C234038ULL, "6.194509959718476e+61"},    {0xD330A5494D14CF1AULL, "-5.425245977872505e+92"},
    {0x668DC8F46A423CF9ULL, "1.0124757898277046e+186"},  {0xD178403035C9A8C4ULL, "-2.944446857366267e+84"},
    {0x765890E0F94855D0ULL, "1.2086749044087354e+262"},  {0xAF5D8BB09F2E9EA4ULL, "-1.5573811799210805e-80"},
    {0xC3207DB64A7931C0ULL, "-2320910757173472"},        {0x4103771BB13A5125ULL, "159459.46153701204"},
    {0x43F52606B1C3D47FULL, "24382606151615246000"},     {0xC48D9A6EEDBD1BDFULL, "-17474677480426505000000"},
    {0xC0BBC5635522698BULL, "-7109.388017798202"},       {0x3FCA32312F7EA280ULL, "0.2046567422778658"},
    {0xC1D28AFF0FB42C5CULL, "-1244396606.8152075"},      {0xC2D521438CDA900FULL, "-92930445634112.23"},
    {0xBE78E9D8BA7A97FAULL, "-9.280988299639891e-8"},    {0xC0AC8F7E846AFD28ULL, "-3655.7471040185956"},
    {0xC459B42281391FB6ULL, "-1896594724004476500000"},  {0x4078B6AA6EEF1733ULL, "395.4166097011068"},
    {0x3F0C01F4906F3F5DULL, "0.00005342033005428682"},   {0x42D1925DAEA7C058ULL, "77281338498817.38"},
    {0xC39290E2D9E8E385ULL, "-334454628718010700"},      {0xC303A89A96846DF4ULL, "-691675807649214.5"},
    {0x42F0DF90CF612987ULL, "296838292181656.44"},       {0x407F762E4F440E89ULL, "503.38630606255225"},
    {0x44956E6E5D1BAF5AULL, "25301697632831887000000"},  {0xC3D6D6D553EA0C4AULL, "-6582949080944683000"},
    {0xC3664445BD047EA7ULL, "-50140126418040120"},       {0x42E859DE3CD41E8AULL, "214194077475060.3"},
    {0x445B5C712D4555BEULL, "2018892980359320300000"},   {0xC3354CE0EAECF0BFULL, "-5995503408705727"},
};

TEST(NumberToTextTest, ShortestDigits)
{
    for (const ShortestCase& c : kFixed)
    {
        double v = FromBits(c.bits);
        EXPECT_EQ(c.text, ToText(v)) << std::hex << c.bits;
        // The sign only adds a '-'.
        std::string negated = c.text[0] == '-' ? std::string(c.text + 1) : "-" + std::string(c.text);
        // Negating flips the sign bit alone, so each row also tests the opposite sign. A row that
        // already has a '-' loses it: "-2.5" is checked again as "2.5".
        EXPECT_EQ(negated, ToText(-v)) << std::hex << c.bits;
    }
    EXPECT_EQ("0.30000000000000004", ToText(0.1 + 0.2));
    for (const ShortestCase& c : kRandom)
        EXPECT_EQ(c.text, ToText(FromBits(c.bits))) << std::hex << c.bits;
}

// A property test to go with the fixed tables: whatever the digits are, parsing the text must give
// back the same bits, and no more than 17 significant digits may be used. The seed is constant and
// the standard fixes the mt19937_64 sequence, so a failure repeats on the next run.
TEST(NumberToTextTest, ShortestTextReadsBackExactly)
{
    std::mt19937_64 gen(0x5EED);
    for (int i = 0; i < 20000; ++i)
    {
        uint64_t b = gen();
        // An exponent field of all ones means infinity or NaN. A NaN payload is not in the text,
        // so its bits could not be recovered by strtod.
        if (((b >> 52) & 0x7FF) == 0x7FF) continue;
        // The mask clears the 11 exponent bits and keeps the sign and the 52 fraction bits.
        // Uniform random bits would hit exponent zero only about once in 2048 draws, too rarely to
        // exercise subnormals.
        if (i % 4 == 0) b &= 0x800FFFFFFFFFFFFFULL; // a share of subnormals
        std::string text = ToText(FromBits(b));
        ASSERT_EQ(b, Bits(strtod(text.c_str(), nullptr))) << text;
        std::string digits;
        for (char ch : text)
        {
            // Digits after the 'e' belong to the exponent and must not count as significant ones.
            if (ch == 'e') break;
            // Zeros before the first nonzero digit only place the decimal point, so "0.00123"
            // collects "123". The sign and the point fall through the range test.
            if (ch >= '0' && ch <= '9' && (ch != '0' || !digits.empty())) digits += ch;
        }
        // Trailing zeros in a plain integer are padding: "1500000000000000000000" leaves "15". The
        // empty check stops the loop should no digit have been collected, as for a zero value.
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        // 17 significant digits are enough to tell any two doubles apart, so a longer result
        // cannot be the shortest.
        ASSERT_LE(digits.size(), 17u) << text;
    }
}

TEST(NumberToTextTest, SpecialValues)
{
    struct Case
    {
        uint64_t bits;
        const char* text;
    };
    const Case cases[] = {
        {0x7FF8000000000000ULL, "NaN"},       {0x7FF0000000000001ULL, "NaN"}, // signalling payload
        {0xFFF8000000000123ULL, "NaN"},       {0x7FF0000000000000ULL, "Infinity"},
        {0xFFF0000000000000ULL, "-Infinity"}, {0x0000000000000000ULL, "0"},
        {0x8000000000000000ULL, "-0"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.text, ToText(FromBits(c.bits))) << std::hex << c.bits;
        // With precision 0 the smallest accepted size is 10, which "-Infinity" fills exactly: nine
        // characters and the NUL.
        EXPECT_EQ(c.text, ToText(FromBits(c.bits), 0, 10)) << "fits the smallest accepted buffer";
        // A nonzero precision must not change these texts, and 14 is again the least size
        // accepted, 4 + 10.
        EXPECT_EQ(c.text, ToText(FromBits(c.bits), 4, 14));
    }
}

// A positive precision counts significant digits, not decimals: 123456 at 2 gives 120000. Rounding
// works on the exact binary value, so 0.125 at 2 is a true tie and goes to the even 0.12, while
// the double nearest 9.995 lies below its tie and gives 9.99.
TEST(NumberToTextTest, PrecisionDigits)
{
    struct Case
    {
        uint64_t bits;
        int32_t precision;
        const char* text;
    };
    const Case cases[] = {
        {0x3FE5555555555555ULL, 3, "0.667"},  // two thirds
        {0x4004000000000000ULL, 1, "2"},      // 2.5: ties go to even
        {0x400C000000000000ULL, 1, "4"},      // 3.5
        {0x3FC0000000000000ULL, 2, "0.12"},   // 0.125
        {0x3FD8000000000000ULL, 2, "0.38"},   // 0.375
        {0x3FE0000000000000ULL, 3, "0.5"},    // trailing zeros dropped
        {0x40FE240000000000ULL, 2, "120000"}, // 123456
        {0x444B1AE4D6E2EF50ULL, 5, "1e+21"},
        {0x3FB999999999999AULL, 17, "0.10000000000000001"},
        {0x3FB999999999999AULL, 25, "0.1000000000000000055511151"},
        {0x0000000000000001ULL, 20, "4.9406564584124654418e-324"},
        {0x7FEFFFFFFFFFFFFFULL, 1, "2e+308"},
        {0x4023FD70A3D70A3DULL, 3, "9.99"}, // 9.995 lies below the tie
        {0xC0934A456D5CFAADULL, 6, "-1234.57"},
        {0x3E7AD7F29ABCAF48ULL, 1, "1e-7"},
        {0x412E847F00000000ULL, 6, "1000000"}, // 999999.5 rounds up a decade
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, ToText(FromBits(c.bits), c.precision))
            << std::hex << c.bits << " p " << std::dec << c.precision;
}

TEST(NumberToTextTest, ExactExpansionBeyondSeventeenDigits)
{
    // A double's decimal expansion is finite; asking for more digits than it has
    // gives all of them and nothing more.
    struct Case
    {
        uint64_t bits;
        size_t significant;
        const char* head;
        const char* tail;
        const char* exponent;
    };
    const Case cases[] = {
        {0x0000000000000001ULL, 751, "4.94065645841246544176568792868", "538682506419718265533447265625",
         "e-324"},
        {0x000FFFFFFFFFFFFFULL, 767, "2.22507385850720088902458687608", "461317493580281734466552734375",
         "e-308"},
    };
    for (const Case& c : cases)
    {
        // The first precision asks for exactly the digits that exist; the other two ask for more
        // and must produce the same text, without zeros added to fill the request.
        for (int32_t precision : {(int32_t)c.significant, 1000, 5000})
        {
            // precision + 10 is the least size accepted. At 751 digits that is 761 bytes, and the
            // text with its point, exponent and NUL takes 758.
            std::string text = ToText(FromBits(c.bits), precision, precision + 10);
            size_t e = text.find('e');
            // An assertion that stops the test, because the offsets below are computed from e and
            // would be meaningless if no 'e' had been found.
            ASSERT_NE(std::string::npos, e) << text;
            // The index of 'e' equals the number of characters before it, so 751 digits and the
            // point put it at 752.
            EXPECT_EQ(c.significant + 1, e) << "digits and the point";
            EXPECT_EQ(0u, text.find(c.head));
            EXPECT_EQ(c.tail, text.substr(e - strlen(c.tail), strlen(c.tail)));
            EXPECT_EQ(c.exponent, text.substr(e));
        }
    }
}

// Several limits apply in turn: the size must reach precision + 10, then k + 6 for k digits, and
// finally the length of the text with its NUL. The pairs below sit on either side of one limit, so
// moving a bound by one byte fails a line here.
TEST(NumberToTextTest, BufferSizes)
{
    const double third = FromBits(0x3FD5555555555555ULL);
    EXPECT_EQ("<null>", ToText(1.0, 0, 9)); // below precision + 10 whatever the value
    EXPECT_EQ("1", ToText(1.0, 0, 10));
    // The requirement follows the requested precision, not the digits produced: "1" needs two
    // bytes, yet precision 5 asks for 15.
    EXPECT_EQ("<null>", ToText(1.0, 5, 14));
    EXPECT_EQ("1", ToText(1.0, 5, 15));
    EXPECT_EQ("<null>", ToText(1.0, 0, 0));
    EXPECT_EQ("<null>", ToText(1.0, 0, -1));
    // A precision near INT32_MAX must not wrap into a small requirement.
    EXPECT_EQ("<null>", ToText(third, INT32_MAX, 256));

    // 17 digits: k + 6 = 23 passes, the text needs 23 bytes and its NUL.
    const double largest = FromBits(0x7FEFFFFFFFFFFFFFULL);
    EXPECT_EQ("<null>", ToText(largest, 0, 23));
    EXPECT_EQ("1.7976931348623157e+308", ToText(largest, 0, 24));
    // The minus sign takes one byte more, so the size that was enough for the positive value is
    // now one short.
    EXPECT_EQ("<null>", ToText(-largest, 0, 24));
    EXPECT_EQ("-1.7976931348623157e+308", ToText(-largest, 0, 25));
    // The text and its NUL need just 19 bytes, so the refusal at 21 comes from the k + 6 rule with
    // k = 16.
    EXPECT_EQ("<null>", ToText(third, 0, 21)); // "0.3333333333333333": k + 6 = 22
    EXPECT_EQ("0.3333333333333333", ToText(third, 0, 22));

    // Called directly, since ToText supplies its own buffer and value. The value and the size 32
    // are acceptable, which leaves the null pointer as the sole reason for a refusal.
    double v = 1.0;
    char buffer[32];
    EXPECT_EQ(nullptr, Number_ToText(nullptr, &v, 0, 32));
    EXPECT_EQ(nullptr, Number_ToText(buffer, nullptr, 0, 32));
}

// Plain notation holds for decpt from -5 up to k + 20, and exponent notation takes over outside
// that. With "15", k is 2: decpt 22 appends 20 zeros, while 23 gives 1.5e+22. The printed exponent
// is decpt - 1, which for INT32_MIN is -2147483649 and does not fit in 32 bits, so the last row
// fails if the subtraction is done in int32_t.
TEST(NumberFormatDigitsTest, Layout)
{
    struct Case
    {
        const char* digits;
        int32_t decpt;
        bool negative;
        const char* text;
    };
    const Case cases[] = {
        {"1", -5, false, "0.000001"},
        {"1", -6, false, "1e-7"},
        {"12345", -5, true, "-0.0000012345"},
        {"12345", -6, false, "1.2345e-7"},
        {"5", 0, false, "0.5"},
        {"123", 1, false, "1.23"},
        {"123", 3, false, "123"},
        {"123", 5, false, "12300"},
        {"15", 22, false, "1500000000000000000000"},
        {"15", 23, false, "1.5e+22"},
        {"1", 21, true, "-100000000000000000000"},
        {"1", 22, false, "1e+21"},
        {"1", 1, false, "1"},
        {"1", 2, false, "10"},
        {"25", -323, false, "2.5e-324"},
        {"9", INT32_MAX, false, "9e+2147483646"},
        {"9", INT32_MIN, true, "-9e-2147483649"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Format(c.digits, c.decpt, c.negative)) << c.digits << " " << c.decpt;
}

TEST(NumberFormatDigitsTest, TooSmallOrNoDigits)
{
    // k + 6 above the size refuses even a text that would fit.
    EXPECT_EQ("<null>", Format("5", 1, false, 6));
    // With one digit, k + 6 is 7, although "5" and its NUL would fit in two bytes.
    EXPECT_EQ("5", Format("5", 1, false, 7));
    // Every form refused exactly one byte short of its text and NUL.
    struct Case
    {
        const char* digits;
        int32_t decpt;
        bool negative;
        // The smallest size that succeeds: the text length plus one for the NUL. "-0.0000012345"
        // has 13 characters, hence 14.
        int32_t fits;
    };
    const Case cases[] = {
        {"12345", -5, true, 14},              // -0.0000012345
        {"15", 22, false, 23},                // 1500000000000000000000
        {"1", 21, true, 23},                  // -100000000000000000000
        {"1", -3000, false, 8},               // 1e-3001
        {"12345678901234567", 400, true, 25}, // -1.2345678901234567e+399
    };
    for (const Case& c : cases)
    {
        // In these rows k + 6 is no larger than fits - 1, so the refusal is due to the text's own
        // length. The closest is "1" at -3000, where k + 6 is 7 and the 7-character text lacks
        // room for its NUL.
        EXPECT_EQ("<null>", Format(c.digits, c.decpt, c.negative, c.fits - 1)) << c.digits << " " << c.decpt;
        std::string text = Format(c.digits, c.decpt, c.negative, c.fits);
        EXPECT_EQ((size_t)c.fits - 1, text.size()) << text;
    }

    // These calls bypass Format, which takes strlen of its digits and so cannot pass a null or
    // reversed range. 32 bytes would hold the text, so size is not the cause of the refusals.
    char buffer[32];
    const char* d = "12";
    EXPECT_EQ(nullptr, Number_FormatDigits(buffer, d, d, 1, false, 32));     // no digits
    EXPECT_EQ(nullptr, Number_FormatDigits(buffer, d + 1, d, 1, false, 32)); // end before start
    EXPECT_EQ(nullptr, Number_FormatDigits(buffer, nullptr, nullptr, 1, false, 32));
    EXPECT_EQ(nullptr, Number_FormatDigits(nullptr, d, d + 2, 1, false, 32));
}
} // namespace
