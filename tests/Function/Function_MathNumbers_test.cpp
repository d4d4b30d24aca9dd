// The maths, random-number and vector builtins run from assembled games, checked
// against Python's math and statistics modules: exact where the builtin is one
// correctly rounded operation (rounding, sqrt, the aggregates' picks), within a
// few ulps for the library functions; single-precision builtins against Python
// rounding every step to float32.
#include "Function/OracleCases.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using oracle::Case;
using oracle::L;
using oracle::R;
using oracle::S;

namespace
{
// Used as the tolerance in a case's last field. Cases that leave the field out ask for the exact
// result, so give a new case a tolerance only where rounding can really differ.
constexpr int kLib = 4;         // library functions: a few double ulps
// The tolerance is counted in double ulps. A double has 53 significant bits and a float 24, so one
// float ulp equals 2^29 double ulps and two equal 2^30.
constexpr int kFloat = 1 << 30; // float results: within two float ulps

// Python helpers for the expected expressions, in which A holds the arguments. f32 rounds a double
// to single precision by packing it. frac keeps the sign, so -1.25 gives -0.25. snap moves a value
// to its truncated whole number when it is less than about 0.0001 away, which turns the tiny
// remainder of a cosine at 90 degrees into 0.
const char* kPrelude = R"(
import statistics, struct
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
PI_F = f32(math.pi)
def frac(x):
    return math.modf(x)[0]
def snap(v):
    whole = float(int(v))
    return whole if abs(v - whole) < f32(0.0001) else v
)";

std::string Main(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}
// Pushes a double and converts it to a variant, the form the builtins take.
std::string Num(double d)
{
    char buffer[64];
    // %a writes the number in hexadecimal, which is exact, so the game works on the very bits of
    // the C++ value. A decimal form with too few digits would spoil the cases that compare to the
    // last bit.
    snprintf(buffer, sizeof buffer, "    push.d %a\n    conv.d.v\n", d);
    return buffer;
}
// Calls a builtin and prints its result. `pushes` must push the arguments last to first, because
// the top of the stack becomes the first argument; `argc` has to match the number pushed.
std::string Show(const std::string& pushes, const char* builtin, int argc)
{
    return pushes + "    call.i " + builtin + " " + std::to_string(argc) +
           "\n    call.i show_debug_message 1\n    popnull.v\n";
}
} // namespace

// Gathers the cases first and checks them in one go, with Python working out each expected value
// from the same arguments.
TEST(MathBuiltins, RoundingAndArithmeticMatchPython)
{
    // The rounding inputs are mostly ties, which go to the even neighbour as in Python: 2.5 gives
    // 2 and 3.5 gives 4. 0.49999999999999994 is the largest double below 0.5; adding 0.5 and
    // taking the floor would wrongly give 1.
    std::vector<Case> cases;
    for (double x : {2.5, 3.5, -2.5, -0.5, 0.49999999999999994, 1e15 + 0.5, -7.25})
        cases.push_back({"round", {R(x)}, "round(A[0])"});
    // Through a saturating 64-bit integer; infinities stay.
    cases.push_back({"round", {R(1e300)}, "float(2**63 - 1)"});
    cases.push_back({"round", {R(INFINITY)}, "A[0]"});
    // A negative fraction separates the functions: -1.25 has floor -2, ceil -1 and frac -0.25.
    // -3.0 covers a negative whole number, for which floor and ceil agree.
    for (double x : {-1.25, 2.75, -3.0})
    {
        cases.push_back({"frac", {R(x)}, "frac(A[0])"});
        cases.push_back({"floor", {R(x)}, "math.floor(A[0])"});
        cases.push_back({"ceil", {R(x)}, "math.ceil(A[0])"});
        cases.push_back({"abs", {R(x)}, "abs(A[0])"});
        cases.push_back({"sqr", {R(x)}, "A[0] * A[0]"});
    }
    // Negative zero counts as zero, NaN is expected as -1 and not 0, and 1e-300 shows that even a
    // tiny positive number is not flattened to 0.
    cases.push_back({"sign", {R(-0.0)}, "0"});
    cases.push_back({"sign", {R(NAN)}, "-1"});
    cases.push_back({"sign", {R(1e-300)}, "1"});
    for (double x : {2.0, 1e-10, 12345.678})
    {
        cases.push_back({"sqrt", {R(x)}, "math.sqrt(A[0])"});
        // Scaled down by 1000 because exp(12345.678) overflows a double, while exp(12.345678) does
        // not.
        cases.push_back({"exp", {R(x / 1000)}, "math.exp(A[0])", kLib});
        cases.push_back({"ln", {R(x)}, "math.log(A[0])", kLib});
        cases.push_back({"log2", {R(x)}, "math.log2(A[0])", kLib});
        cases.push_back({"log10", {R(x)}, "math.log10(A[0])", kLib});
    }
    // A negative number this close to zero gives 0. The domain error test has the counterpart:
    // -0.1 raises an error.
    cases.push_back({"sqrt", {R(-0.000001)}, "0.0"});
    cases.push_back({"power", {R(2), R(0.5)}, "math.pow(A[0], A[1])", kLib});
    cases.push_back({"power", {R(-8), R(3)}, "math.pow(A[0], A[1])"});
    // The base is the first argument, so this is the logarithm of 8 to base 2. Python's math.log
    // takes the base second, which is why the next case swaps the two.
    cases.push_back({"logn", {R(2), R(8)}, "math.log(A[1]) / math.log(A[0])"});
    cases.push_back({"logn", {R(10), R(12345)}, "math.log(A[1], A[0])", kLib});
    // The bounds are reversed here, 10 as the lower and 0 as the upper. Raising 5 to 10 and then
    // cutting it to 0 gives 0; the other order of steps would give 10, so this case fixes which
    // bound is applied last.
    cases.push_back({"clamp", {R(5), R(10), R(0)}, "0"});
    cases.push_back({"clamp", {R(-5), R(0), R(10)}, "max(A[1], min(A[0], A[2]))"});
    cases.push_back({"lerp", {R(1), R(3), R(0.25)}, "A[0] + (A[1] - A[0]) * A[2]"});
    // 0.1, 0.7 and a third have no exact binary form, so the intermediate steps round and one ulp
    // is allowed. The case above uses values that are exact throughout.
    cases.push_back({"lerp", {R(0.1), R(0.7), R(1.0 / 3)}, "A[0] + (A[1] - A[0]) * A[2]", 1});
    cases.push_back({"degtorad", {R(180)}, "math.radians(A[0])"});
    cases.push_back({"radtodeg", {R(1)}, "math.degrees(A[0])", 1});
    oracle::Check(cases, kPrelude);
}

// Runs each function in its radian and its degree form. The degree forms are compared with the
// radian function after a conversion in double precision.
TEST(MathBuiltins, TrigonometryInRadiansAndDegrees)
{
    std::vector<Case> cases;
    for (double x : {0.5, -2.0, 10.0})
    {
        cases.push_back({"sin", {R(x)}, "math.sin(A[0])", kLib});
        cases.push_back({"cos", {R(x)}, "math.cos(A[0])", kLib});
        cases.push_back({"tan", {R(x)}, "math.tan(A[0])", kLib});
        cases.push_back({"arctan", {R(x)}, "math.atan(A[0])", kLib});
        cases.push_back({"dsin", {R(x * 30)}, "math.sin(A[0] * math.pi / 180)", kLib});
        cases.push_back({"dcos", {R(x * 30)}, "math.cos(A[0] * math.pi / 180)", kLib});
        cases.push_back({"dtan", {R(x * 10)}, "math.tan(A[0] * math.pi / 180)", kLib});
        cases.push_back({"darctan", {R(x)}, "math.atan(A[0]) * 180 / math.pi", kLib});
    }
    // 0.25 is exact in single precision, so this case cannot show whether the argument is
    // narrowed. 0.3 is not exact: arcsin needs f32 in the expected value for it, while arccos is
    // compared with the unrounded 0.3.
    cases.push_back({"arcsin", {R(0.25)}, "math.asin(A[0])", kLib});
    cases.push_back({"arcsin", {R(0.3)}, "math.asin(f32(A[0]))", kLib}); // read as a float
    // An argument just past the end of the domain is treated as the end itself, so the result is
    // exactly pi / 2, and pi for arccos below. 1.1 is too far out and raises the error checked in
    // the domain error test.
    cases.push_back({"arcsin", {R(1.000005)}, "math.pi / 2"});
    cases.push_back({"arccos", {R(-1.000005)}, "math.pi"});
    cases.push_back({"arccos", {R(0.3)}, "math.acos(A[0])", kLib});
    cases.push_back({"darcsin", {R(0.5)}, "math.asin(A[0]) * 180 / math.pi", kLib});
    cases.push_back({"darccos", {R(0.5)}, "math.acos(A[0]) * 180 / math.pi", kLib});
    // y comes first, as in Python: y = 1 and x = -1 gives three quarters of pi. In the next case y
    // = -1 and x = 0 gives -90 degrees.
    cases.push_back({"arctan2", {R(1), R(-1)}, "math.atan2(A[0], A[1])", kLib});
    cases.push_back({"darctan2", {R(-1), R(0)}, "math.atan2(A[0], A[1]) * 180 / math.pi", kLib});
    oracle::Check(cases, kPrelude);
}

TEST(MathBuiltins, AggregatesPickAsStatisticsDoes)
{
    // The aggregates return one of their arguments unchanged, so min of 3 and the string "2" is
    // the string. For the median of 4, 1, 3, 2 the sorted list is 1, 2, 3, 4 and the upper middle
    // value 3 is picked, with no averaging. Without arguments the result is 0.
    oracle::Check(
        {
            {"min", {R(3), R(-1), R(2)}, "min(A)"},
            {"max", {R(3), R(-1), R(7.5)}, "max(A)"},
            {"min", {R(3), S("2")}, "'2'"}, // the winning argument itself
            {"max", {R(1), R(1.0), R(0.5)}, "A[0]"},
            {"min", {}, "0"},
            {"mean", {R(1), R(2), R(4), R(8.5)}, "statistics.fmean(A)"},
            {"mean", {R(0.1), R(0.2), R(0.3)}, "statistics.fmean(A)", 2},
            {"mean", {}, "0"},
            // The upper of the two middle values for an even count.
            {"median", {R(4), R(1), R(3), R(2)}, "statistics.median_high(A)"},
            {"median", {R(9), R(-3), R(5), R(5), R(0)}, "statistics.median_high(A)"},
            {"median", {R(2.5)}, "statistics.median_high(A)"},
            {"median", {}, "0"},
        },
        kPrelude);
}

TEST(MathBuiltins, VectorsAndAnglesInSinglePrecision)
{
    // Angles run anticlockwise on a screen whose y axis points down, so a target at y 10 lies at
    // 270 degrees and lengthdir_y of 90 degrees is negative. angle_difference stays from -180 up
    // to but not including 180: for 10 and 350, (10 - 350 + 180) mod 360 is 200, less 180 gives
    // 20. Both 180 against 0 and 0 against 180 therefore give -180.
    std::vector<Case> cases = {
        {"point_distance", {R(1), R(2), R(4.5), R(-3)}, "f32(math.sqrt(f32(f32(A[2]-A[0])**2 + f32(A[3]-A[1])**2)))", kFloat},
        {"point_distance_3d", {R(0), R(0), R(0), R(1), R(2), R(2)}, "3"},
        {"dot_product", {R(1.5), R(2), R(-3), R(0.25)}, "A[0]*A[2] + A[1]*A[3]"},
        {"dot_product_3d", {R(1), R(2), R(3), R(4), R(5), R(6)}, "32"},
        {"dot_product_normalised", {R(3), R(4), R(4), R(3)}, "24 / 25", kFloat},
        {"dot_product_normalized", {R(1), R(0), R(0), R(1)}, "0"},
        {"dot_product_3d_normalised", {R(1), R(2), R(2), R(2), R(1), R(2)}, "8 / 9", kFloat},
        {"point_direction", {R(0), R(0), R(0), R(10)}, "270"},
        {"point_direction", {R(0), R(0), R(0), R(-10)}, "90"},
        {"point_direction", {R(0), R(0), R(0), R(0)}, "0"},
        {"point_direction", {R(0), R(0), R(-1), R(0)}, "180"},
        {"point_direction", {R(0), R(0), R(1), R(-1)}, "45"},
        {"point_direction", {R(2), R(3), R(5), R(7)}, "(-math.degrees(math.atan2(4, 3))) % 360", kFloat},
        {"lengthdir_x", {R(10), R(90)}, "0"},
        {"lengthdir_y", {R(10), R(90)}, "-10"},
        {"lengthdir_x", {R(7), R(30)}, "snap(f32(7 * math.cos(f32(30 * PI_F / 180))))", kFloat},
        {"lengthdir_y", {R(7), R(30)}, "snap(f32(7 * math.sin(f32(30 * -PI_F / 180))))", kFloat},
        {"angle_difference", {R(10), R(350)}, "20"},
        {"angle_difference", {R(350), R(10)}, "-20"},
        {"angle_difference", {R(180), R(0)}, "-180"},
        {"angle_difference", {R(0), R(180)}, "-180"},
        {"angle_difference", {R(725), R(-30)}, "(A[0] - A[1] + 180) % 360 - 180"},
    };
    oracle::Check(cases, kPrelude);
    // A zero vector is divided by without a check.
    testgame::Game g(Main("") + ".code z\n" + Num(0) + Num(0) + Num(0) + Num(1) +
                     "    call.i dot_product_normalised 4\n    ret.v\n.end\n");
    // The script can only be run if the game was assembled, so a failure has to stop the test
    // here.
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("z");
    // Dividing zero by the zero length gives a NaN. The check accepts any result that is not
    // finite, so it does not depend on which one the division yields.
    EXPECT_FALSE(std::isfinite(r.val));
}

TEST(MathBuiltins, ConversionsAndTheEpsilon)
{
    // A half is still false and 0.51 is true. int64 cuts towards zero, so -3.75 gives -3, and the
    // 'I' marks an integer result as opposed to a real. 9007199254740993 is 2^53 + 1, which no
    // double can hold, so it comes out right only if the text is never turned into a double on the
    // way.
    oracle::Check({
        {"real", {S("12.5")}, "12.5"},
        {"real", {S("0x1F")}, "31"},
        {"bool", {R(0.5)}, "False"},
        {"bool", {R(0.51)}, "True"},
        {"int64", {R(-3.75)}, "('I', -3)"},
        {"int64", {S("9007199254740993")}, "('I', 9007199254740993)"},
    });
    // The setter prints undefined both times. After a 1 the getter shows 0.00, a small fraction,
    // so the 1 was not taken over. After a 0 the value is compared with 1e-11 inside the game,
    // because two printed decimals could not tell it from 0; the boolean is converted to a variant
    // to be printed.
    const std::string body = Show(Num(1), "math_set_epsilon", 1) + Show("", "math_get_epsilon", 0) +
                             Show(Num(0), "math_set_epsilon", 1) +
                             "    call.i math_get_epsilon 0\n    push.d 1e-11\n    set.d.v eq\n    conv.b.v\n"
                             "    call.i show_debug_message 1\n    popnull.v\n";
    EXPECT_EQ(testgame::OutputOf(Main(body)), (std::vector<std::string>{"undefined", "0.00", "undefined", "1"}));
}

TEST(MathBuiltins, DomainErrorsReportTheirMessages)
{
    // Each case is a complete call with its own error. Negative numbers and NaN have separate sqrt
    // messages, and darcsin reports under the name arcsin.
    const struct
    {
        std::string body;
        const char* message;
    } cases[] = {
        {Show(Num(-0.1), "sqrt", 1), "Cannot apply sqrt to negative number."},
        {Show(Num(NAN), "sqrt", 1), "Cannot apply sqrt to NaN"},
        {Show(Num(1.1), "arccos", 1), "Error in function arccos()."},
        {Show(Num(-2), "darcsin", 1), "Error in function arcsin()."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The program stops at the error, so every case is assembled and run as its own game; the
        // message may be only part of the report.
        EXPECT_NE(testgame::ErrorOf(Main(c.body)).find(c.message), std::string::npos);
    }
}

// The draws, replayed from a seed by a WELL512 generator written from its
// definition in Python.
TEST(RandomBuiltins, DrawsFollowTheSeededGenerator)
{
    // With `high` set, the seeding step keeps the value shifted right by 16 and feeds that shifted
    // value into the next step; otherwise it feeds back all 32 bits and stores the low 31. v63
    // makes two draws, the first for the low half, so the calling order decides the number.
    // irandom includes its limit: for -5 the result is minus a remainder from 0 to 5. irange
    // starts at the smaller bound, so swapped bounds give the same range.
    const char* prelude = R"(
M = 0xFFFFFFFF
class Well:
    def __init__(self, seed, high):
        self.s, self.i, x = [], 0, seed
        for _ in range(16):
            if high:
                x = ((x * 214013 + 2531011) & M) >> 16; self.s.append(x)
            else:
                x = (x * 214013 + 2531011) & M; self.s.append(x & 0x7FFFFFFF)
    def next(self):
        s, i = self.s, self.i
        a = s[i]; c = s[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M
        c = s[(i + 9) & 15]; c ^= c >> 11
        a = s[i] = (b ^ c) & M
        d = (a ^ ((a << 5) & 0xDA442D20)) & M
        i = (i + 15) & 15
        a = s[i]
        s[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M
        self.i = i
        return s[i]
    def v63(self):
        lo = self.next(); hi = self.next() & 0x7FFFFFFF
        return (hi << 32) | lo
def irandom(w, n):
    s = -1 if n < 0 else 1
    return s * (w.v63() % (abs(n) + 1))
def irange(w, a, b):
    return min(a, b) + w.v63() % (abs(a - b) + 1)
)";
    // One game: seed, then draw; the same draws in Python.
    std::string body = Show(Num(12345), "random_set_seed", 1) + Show("", "random_get_seed", 0);
    // From here on, every draw added to `body` needs its counterpart in `py` at the same position.
    // A draw missing on one side puts all later results out of step.
    std::string py = "w = Well(12345, True)\nout = ['undefined', '12345']\n";
    // Covers ordered, swapped and negative bounds, bounds beyond 32 bits, and the full 64-bit
    // span. That span has 2^64 values, more than v63 can return, so Python's remainder changes
    // nothing and the result is INT64_MIN plus the draw.
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {3, 10}, {10, 3}, {-5, 5}, {INT64_MIN, INT64_MAX}, {1LL << 40, (1LL << 40) + 3}};
    // A limit of 0 can only give 0, but it still uses up two draws, and the values after it show
    // whether the game does the same.
    for (int64_t n : {5, -5, 0, 1000000})
    {
        body += Show("    push.l " + std::to_string(n) + "\n    conv.l.v\n", "irandom", 1);
        py += "out.append('%d' % irandom(w, " + std::to_string(n) + "))\n";
    }
    for (auto [a, b] : ranges)
    {
        // b is pushed before a so that a becomes the first argument. push.l keeps the bounds as
        // 64-bit integers, since INT64_MAX would not survive as a double.
        body += Show("    push.l " + std::to_string(b) + "\n    conv.l.v\n    push.l " + std::to_string(a) +
                         "\n    conv.l.v\n",
                     "irandom_range", 2);
        // The builtin's result is a real, so Python rounds through float as well. That matters for
        // the full span, whose results are too large for a double to hold every integer.
        py += "out.append('%d' % float(irange(w, " + std::to_string(a) + ", " + std::to_string(b) + ")))\n";
    }
    // The result is fixed at 0, yet one draw is consumed; the bare w.next() keeps the Python
    // generator level. The range from 5 to 5 below works the same way.
    body += Show(Num(0), "random", 1);
    py += "w.next(); out.append('0')\n";
    body += Show(Num(5) + Num(5), "random_range", 2);
    py += "w.next(); out.append('5')\n";
    // A fraction prints with two decimals: the draw's text.
    body += Show(Num(1000), "random", 1);
    // A 32-bit draw times 2^-32 lies from 0 up to but not including 1, and is then scaled to the
    // limit.
    py += "out.append('%.2f' % (w.next() * 2.0**-32 * 1000))\n";
    // choose: one draw modulo the count picks the argument itself.
    body += Show("    push.s \"c\"\n    conv.s.v\n    push.s \"b\"\n    conv.s.v\n    push.s \"a\"\n    conv.s.v\n",
                 "choose", 3);
    // The strings were pushed as c, b, a, so argument 0 is "a" and the remainder indexes 'abc'
    // directly.
    py += "out.append('abc'[w.next() % 3])\n";
    // The low-31 seeding (any other argument count) gives another sequence.
    body += Show(Num(0) + Num(12345), "random_set_seed", 2) + Show(Num(1000), "random", 1);
    // Reseeding starts a new generator, so this part does not depend on the number of draws made
    // before it. 12345 is pushed last and is therefore the seed; the extra 0 only changes the
    // argument count.
    py += "w = Well(12345, False); out.append('undefined'); out.append('%.2f' % (w.next() * 2.0**-32 * 1000))\n";
    py += "print('\\n'.join(out))\n";

    // Python supplies the expected values, so without it the test is skipped before any file is
    // written.
    if (!oracle::HavePython()) GTEST_SKIP();
    const std::string dir = testing::TempDir();
    const std::string script = dir + "/well.py";
    {
        // The file must be closed before Python starts, as buffered text might otherwise not have
        // reached it yet.
        FILE* f = fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(prelude, f);
        fputs(py.c_str(), f);
        fclose(f);
    }
    std::vector<std::string> expected;
    {
        FILE* p = popen(("python3 '" + script + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[256];
        // One printed value per line, with its line end removed so that it compares equal to the
        // game's output. The values are short numbers, single letters or "undefined", well within
        // the buffer.
        while (fgets(line, sizeof line, p))
        {
            std::string s = line;
            while (!s.empty() && s.back() == '\n')
                s.pop_back();
            expected.push_back(s);
        }
        pclose(p);
    }
    const std::vector<std::string> got = testgame::OutputOf(Main(body));
    EXPECT_EQ(got, expected);
}

// Draws often enough to see every possible value, and checks that nothing outside the bounds turns
// up.
TEST(RandomBuiltins, RangesStayInsideTheirBounds)
{
    std::string body;
    // Each pass prints two values. 10 is pushed last and so is the first bound, which makes this a
    // range given from high to low. With 200 even draws over eight values, the chance of missing
    // one is about 2 in 10^11.
    for (int i = 0; i < 200; ++i)
        body += Show("    push.l 3\n    conv.l.v\n    push.l 10\n    conv.l.v\n", "irandom_range", 2) +
                Show("    push.l -5\n    conv.l.v\n", "irandom", 1);
    body += Show("", "randomize", 0) + Show("", "random_get_seed", 0);
    const std::vector<std::string> out = testgame::OutputOf(Main(body));
    // 200 passes with two values each, plus randomize and the seed query, make 402. The indexing
    // below relies on that size, so a mismatch ends the test.
    ASSERT_EQ(out.size(), 402u);
    std::set<std::string> ranged, negative;
    // Even positions hold the irandom_range results and odd ones the irandom results, in the order
    // the loop above printed them.
    for (size_t i = 0; i < 400; i += 2)
    {
        ranged.insert(out[i]);
        negative.insert(out[i + 1]);
    }
    // Comparing sets for equality checks both directions: no value lies outside the range, and
    // both ends are reached.
    EXPECT_EQ(ranged, (std::set<std::string>{"3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(negative, (std::set<std::string>{"-5", "-4", "-3", "-2", "-1", "0"}));
    // randomize gives the seed it set.
    EXPECT_EQ(out[400], out[401]);
}
