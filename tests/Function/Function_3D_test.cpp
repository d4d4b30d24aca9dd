// The matrix, matrix stack, GPU state, light and flush builtins from games run
// through the runner's own start-up. Matrices the builtins build are checked
// against products of single-axis rotations and the textbook projection forms
// computed here in float; every entry of the GPU state map is written through
// gpu_set_state and read back through gpu_get_state; the setters and getters
// with their own rules, and the refusals.
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Wraps a piece of game source that yields a value in a show_debug_message statement. The argument
// is source text, not a computed value, so whatever it calls runs inside the game when the line is
// reached.
std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
// Gives the source of a call that builds the array at run time, one argument for each number in
// order. The result is a value expression, so it can stand directly as an argument of another Call
// or be stored with Set.
std::string Array(const std::vector<double>& values)
{
    std::vector<std::string> args;
    for (double v : values)
        args.push_back(Num(v));
    return Call("@@NewLFLArray@@", args);
}
// Gets an undefined value out of a builtin call instead of a literal. The transform test passes it
// as w, to tell an argument that is present but undefined from one that is left out.
std::string Undefined()
{
    return Call("surface_free", {Num(-1)});
}
// A game of one 16 x 16 room whose one instance runs body in its Create event.
std::string Game(const std::string& body)
{
    // The body is pasted straight in front of exit.i, so it has to be made of complete statements.
    // Tests print a "start" line first in the body, so that what the start-up wrote can be cut
    // away afterwards.
    return ".window 16 16\n.code create\n" + body +
           "    exit.i\n.end\n"
           ".object Runner\n    .event create 0 create\n.endobject\n"
           ".rooms 0\n.room Only width=16 height=16\n    .instance Runner 0 0 100001\n.endroom\n";
}
// The numbers of a printed line ("[ 1,0.5,-2 ]" gives 1, 0.5, -2).
std::vector<double> NumbersOf(const std::string& line)
{
    std::vector<double> out;
    const char* p = line.c_str();
    while (*p)
    {
        // A minus or a dot starts a number only when a digit follows it, so punctuation in the
        // printed text is skipped. Reading p[1] stays within the string, since p is not at the
        // terminator here and the terminator itself may be read.
        if ((*p >= '0' && *p <= '9') || ((*p == '-' || *p == '.') && (p[1] >= '0' && p[1] <= '9')))
        {
            char* end = nullptr;
            // strtod moves end past the whole number, so "0.50" gives one value and not two. It
            // consumes at least the one character that was tested, which is what keeps the loop
            // moving.
            out.push_back(std::strtod(p, &end));
            p = end;
        }
        else
            ++p;
    }
    return out;
}

using M = std::vector<float>;
// Row-major product for row vectors: v * Mul(a, b) equals (v * a) * b, so the left matrix acts
// first. The sums are added into out, which therefore has to start at zero.
M Mul(const M& a, const M& b)
{
    M out(16, 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return out;
}
M Identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
// Row-vector rotations by t radians about one axis.
M RotX(float t)
{
    // Row 1 is the image of the y axis, (0, cos t, sin t), so a positive angle turns y towards z.
    return {1, 0, 0, 0, 0, std::cos(t), std::sin(t), 0, 0, -std::sin(t), std::cos(t), 0, 0, 0, 0, 1};
}
M RotY(float t)
{
    // The sign sits on the other sine than in RotX and RotZ: row 0 is (cos t, 0, -sin t), so a
    // positive angle turns z towards x and x towards -z.
    return {std::cos(t), 0, -std::sin(t), 0, 0, 1, 0, 0, std::sin(t), 0, std::cos(t), 0, 0, 0, 0, 1};
}
M RotZ(float t)
{
    // Row 0 is (cos t, sin t, 0), so a positive angle turns x towards y. At 90 degrees (1, 0, 0)
    // becomes (0, 1, 0).
    return {std::cos(t), std::sin(t), 0, 0, -std::sin(t), std::cos(t), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
// With row vectors the offset lies in the last row, elements 12 to 14. It is multiplied by the
// vector's w, so points with w 1 move and directions with w 0 do not.
M Translate(float x, float y, float z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
M Scale(float x, float y, float z)
{
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
}
constexpr float kRad = 3.14159265358979f / 180.0f;
// matrix_build as a composition: rotate about y, x, then z by the negated angles,
// scale along the world axes, translate.
M Build(float x, float y, float z, float rx, float ry, float rz, float sx, float sy, float sz)
{
    // The order of the factors is what the test pins down. For rz = 90 and sx = 2, RotZ(-90) has
    // rows (0, -1, 0) and (1, 0, 0); scaling afterwards doubles the x column and gives (0, -1, 0)
    // and (2, 0, 0). Scaling before the rotation would give (0, -2, 0) and (1, 0, 0) instead.
    return Mul(Mul(Mul(Mul(RotY(-ry * kRad), RotX(-rx * kRad)), RotZ(-rz * kRad)), Scale(sx, sy, sz)),
               Translate(x, y, z));
}
// Compares element by element. The tolerance is 2e-6 for wanted values up to 1 in size and grows
// in proportion above that, so a wanted 300 accepts a difference of 0.0006. That leaves room for
// float arithmetic on both sides.
void ExpectNear(const std::vector<double>& got, const M& want, const char* what)
{
    // The sizes must agree before the loop indexes got by want's length. A fatal failure here
    // returns from this helper only; the calling test goes on with its next check.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 2e-6 * std::fmax(1.0, std::fabs(want[i]))) << what << " element " << i;
}

class Games3D : public testgame::HostGame
{
  protected:
    // The games run through the real start-up, which can change option settings. The framework
    // calls this after a failed test too, so the settings of one game do not carry over into the
    // next test.
    void TearDown() override
    {
        testgame::ResetOptionSettings();
        HostGame::TearDown();
    }
    // The lines after the start-up's own, from the first the game printed.
    std::vector<std::string> Printed(const std::string& first) const
    {
        // The marker line itself is kept as element 0, so callers that index the result find the
        // first real output at 1. If the marker was never printed the result is empty, which the
        // callers' size or equality checks then report.
        std::vector<std::string> out;
        bool on = false;
        for (const std::string& l : lines)
        {
            // Once set, the flag stays set, so later lines are taken whatever they hold. The
            // marker must match a whole line, not a part of one.
            on = on || l == first;
            if (on) out.push_back(l);
        }
        return out;
    }
    bool Has(const std::string& text) const
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// Prints the n elements of the global array name, each times 2^20 (printed
// numbers keep two decimals).
std::string PrintElements(const std::string& name, int n)
{
    // Two printed decimals alone could not show an error of 2e-6. Scaled by 1048576, a step of
    // 0.01 in the text is about 1e-8 in the element. The factor is a power of two, so multiplying
    // and later dividing by it adds no rounding of its own in double.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += Print("    push.i " + std::to_string(i) + "\n    push.v global." + name + "!immtarget\n" +
                   Num(1048576) + "    mul.v.v\n");
    return s;
}
// Stores value in the global name and prints its n elements.
std::string Show(const std::string& name, const std::string& value, int n = 16)
{
    // The value goes into a global first because PrintElements reads the array once per element;
    // printing from the expression itself would run the builtin n times. The name can be reused by
    // later calls, since each one stores and prints before the next one starts.
    return Set(name, value) + PrintElements(name, n);
}

// One game prints all its results as a flat list of numbers, and the checks below take them off in
// the same order. Adding, removing or moving a Show or PrintElements in the body means changing
// the matching next() call and the expected total too.
TEST_F(Games3D, BuiltMatricesAgreeWithTheirCompositions)
{
    const std::string body =
        Print(Str("start")) +
        Show("a", Call("matrix_build",
                       {Num(5), Num(-2), Num(7), Num(30), Num(45), Num(60), Num(2), Num(3), Num(0.5)})) +
        Show("a", Call("matrix_build",
                       {Num(0), Num(0), Num(0), Num(0), Num(0), Num(90), Num(2), Num(1), Num(1)})) +
        Show("a", Call("matrix_build_lookat",
                       {Num(1), Num(2), Num(3), Num(4), Num(-2), Num(8), Num(0), Num(1), Num(0.2)})) +
        Show("a", Call("matrix_build_projection_ortho", {Num(320), Num(240), Num(1), Num(100)})) +
        Show("a", Call("matrix_build_projection_perspective", {Num(320), Num(240), Num(2), Num(100)})) +
        Show("a",
             Call("matrix_build_projection_perspective_fov", {Num(60), Num(4.0 / 3.0), Num(1), Num(50)})) +
        Show("a", Call("matrix_build_projection_ortho", {Num(0), Num(240), Num(1), Num(100)})) +
        // A translation then a rotation: the point moves first, then turns.
        Set("t",
            Call("matrix_build", {Num(10), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(1)})) +
        Set("r", Call("matrix_build",
                      {Num(0), Num(0), Num(0), Num(0), Num(0), Num(-90), Num(1), Num(1), Num(1)})) +
        Show("tr", Call("matrix_multiply", {Get("t"), Get("r")})) +
        Show("a", Call("matrix_transform_vertex", {Get("tr"), Num(1), Num(0), Num(0)}), 3) +
        Show("a", Call("matrix_transform_vertex", {Get("tr"), Num(1), Num(0), Num(0), Undefined()}), 4) +
        Show("a", Call("matrix_transform_vertex", {Get("tr"), Num(1), Num(0), Num(0), Num(0)}), 4) +
        // The result array as the fifth argument: w is 1.
        Set("v4", Array({9, 9, 9, 9})) +
        Do(Call("matrix_transform_vertex", {Get("tr"), Num(1), Num(0), Num(0), Get("v4")})) +
        PrintElements("v4", 4) +
        // Inverses: of a general matrix, and of a singular one (undefined, out untouched).
        Set("g", Array({2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1})) +
        Show("a", Call("matrix_inverse", {Get("g")})) + Set("out", Call("matrix_build_identity")) +
        Print(Call("matrix_inverse", {Array({1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}), Get("out")})) +
        PrintElements("out", 16) +
        // Results into an out array; the world matrix set and read back.
        Do(Call("matrix_build",
                {Num(1), Num(2), Num(3), Num(0), Num(0), Num(0), Num(1), Num(1), Num(1), Get("out")})) +
        PrintElements("out", 16) + Do(Call("matrix_set", {Num(2), Get("g")})) +
        Do(Call("matrix_get", {Num(2), Get("out")})) + PrintElements("out", 16);
    ASSERT_EQ(Run("-game \"" + Write(Game(body)) + "\"", 1), 0);
    // The scaled numbers are gathered here, while the marker and other text lines are dropped. The
    // one "undefined" line expected is the result of the singular inverse, whose second row (2, 4,
    // 6, 8) is twice its first; it becomes a flag so that it does not disturb the count.
    std::vector<double> values;
    bool singularUndefined = false;
    for (const std::string& l : Printed("start"))
        if (l == "undefined")
            singularUndefined = true;
        else if (!l.empty() && (isdigit((unsigned char)l[0]) || l[0] == '-'))
            values.push_back(std::strtod(l.c_str(), nullptr) / 1048576.0);
    // Twelve matrices of 16 elements, one transformed point of 3, and three transform results of 4
    // make 207 numbers. Stopping on a different count keeps next() from reading past the end or
    // comparing shifted values.
    ASSERT_EQ(values.size(), 16u * 12 + 3 + 4 + 4 + 4);
    EXPECT_TRUE(singularUndefined);
    size_t at = 0;
    // Hands out the next n values and moves the shared position on, so each block must be taken
    // exactly once and in print order. The values are copied, so the returned vector does not
    // depend on later calls.
    auto next = [&](size_t n)
    {
        std::vector<double> v(values.begin() + (long)at, values.begin() + (long)(at + n));
        at += n;
        return v;
    };
    ExpectNear(next(16), Build(5, -2, 7, 30, 45, 60, 2, 3, 0.5f), "matrix_build");
    // zrot 90 with xscale 2: x maps to -y (m1 = -1, not -2), y to 2x.
    const std::vector<double> z90 = next(16);
    // Both the composition and two literal elements are checked. The literals do not depend on
    // Build, so a wrong order of rotation and scale shared by Build and the builtin would still
    // show.
    ExpectNear(z90, Build(0, 0, 0, 0, 0, 90, 2, 1, 1), "matrix_build z 90");
    EXPECT_NEAR(z90[1], -1.0, 1e-6);
    EXPECT_NEAR(z90[4], 2.0, 1e-6);

    // Look-at: a rotation (orthonormal rows) that takes the eye to the origin, the
    // target onto +z at its distance and the up vector into the upper y-z plane.
    {
        // The look-at matrix is checked by its properties and not against a second construction.
        // apply gives component c of the row vector (x, y, z, w) times m; w is 1 for the eye and
        // target points and 0 for the up direction, which must ignore the translation.
        const std::vector<double> m = next(16);
        auto apply = [&](double x, double y, double z, double w, int c)
        { return x * m[c] + y * m[4 + c] + z * m[8 + c] + w * m[12 + c]; };
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(apply(1, 2, 3, 1, c), 0.0, 1e-5) << "eye " << c;
        // From the eye (1, 2, 3) to the target (4, -2, 8) is (3, -4, 5), of length sqrt(50), about
        // 7.07. A view matrix keeps lengths, so the target must land at exactly that z.
        const double distance = std::sqrt(9.0 + 16.0 + 25.0);
        EXPECT_NEAR(apply(4, -2, 8, 1, 0), 0.0, 1e-5);
        EXPECT_NEAR(apply(4, -2, 8, 1, 1), 0.0, 1e-5);
        EXPECT_NEAR(apply(4, -2, 8, 1, 2), distance, 1e-5);
        EXPECT_NEAR(apply(0, 1, 0.2, 0, 0), 0.0, 1e-6) << "up has no x";
        EXPECT_GT(apply(0, 1, 0.2, 0, 1), 0.0) << "up points up";
        // Dot products of the three rotation rows: 1 of a row with itself, 0 with another. This
        // rules out scale and shear, which the eye and target checks alone could miss.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m[i * 4] * m[j * 4] + m[i * 4 + 1] * m[j * 4 + 1] + m[i * 4 + 2] * m[j * 4 + 2],
                            i == j ? 1.0 : 0.0, 1e-6);
        EXPECT_EQ(m[3] + m[7] + m[11], 0.0);
        EXPECT_EQ(m[15], 1.0);
    }
    // With near 1 and far 100, z is scaled by 1/99 and shifted by -1/99, so depth 1 maps to 0 and
    // depth 100 to 1. Width and height map to the range -1 to 1 through 2/320 and 2/240.
    ExpectNear(next(16), {2 / 320.f, 0, 0, 0, 0, 2 / 240.f, 0, 0, 0, 0, 1 / 99.f, 0, 0, 0, 1 / -99.f, 1},
               "ortho");
    // Here width and height are measured at the near plane, so the x scale is 2 * 2 / 320. The 1
    // in element 11 copies z into w: depth 2 gives z 0, and depth 100 gives z 100 with w 100,
    // which is 1 after the divide.
    ExpectNear(next(16), {4 / 320.f, 0, 0, 0, 0, 4 / 240.f, 0, 0, 0, 0, 100 / 98.f, 1, 0, 0, -200 / 98.f, 0},
               "perspective");
    {
        // The angle is the full vertical one, so half of it, 30 degrees, goes into the tangent: f
        // is about 1.732. Only the x scale is divided by the aspect, giving about 1.299.
        const float f = 1 / std::tan(30 * kRad), aspect = (float)(4.0 / 3.0);
        ExpectNear(next(16), {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, 50 / 49.f, 1, 0, 0, -50 / 49.f, 0},
                   "perspective fov");
    }
    // A zero width makes the orthographic builder give the identity instead of dividing by zero.
    // The perspective builder treats the same input as an error, which the refusal test covers.
    ExpectNear(next(16), Identity(), "ortho of width 0");
    // The first argument of matrix_multiply acts first. The game built r with a z angle of -90,
    // which stands here as RotZ(+90) because matrix_build negates its angles.
    ExpectNear(next(16), Mul(Translate(10, 0, 0), RotZ(90 * kRad)), "multiply");
    // (1, 0, 0) moved to (11, 0, 0), then turned a quarter to (0, 11, 0).
    ExpectNear(next(3), {0, 11, 0}, "transformed point");
    // An undefined w counts as 1, as when it is left out, but its presence makes the result four
    // elements long instead of three.
    ExpectNear(next(4), {0, 11, 0, 1}, "transformed point with w undefined");
    // With w 0 the translation by 10 drops out and only the quarter turn remains, so (1, 0, 0)
    // becomes (0, 1, 0) and w stays 0.
    ExpectNear(next(4), {0, 1, 0, 0}, "transformed direction");
    // The array held four nines before the call, so these values can only come from the builtin
    // writing into it.
    ExpectNear(next(4), {0, 11, 0, 1}, "transformed point into the result array");
    {
        // The inverse times the matrix is the identity.
        const std::vector<double> inv = next(16);
        // Multiplying back avoids writing out the inverse by hand. The matrix literal has to stay
        // the same as the one stored in g by the body.
        const M product = Mul(M(inv.begin(), inv.end()), {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1});
        ExpectNear(std::vector<double>(product.begin(), product.end()), Identity(), "inverse");
    }
    // out was set to the identity just before the failed inverse, so any partial write by that
    // call would show here.
    ExpectNear(next(16), Identity(), "out array left alone by a singular inverse");
    ExpectNear(next(16), Translate(1, 2, 3), "built into the out array");
    // out still held the translation when matrix_get was called. Reading g back therefore shows
    // both that matrix_set stored it and that all sixteen elements were overwritten.
    ExpectNear(next(16), {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1},
               "world matrix read into an out array");
}

// The stack is built by one entry, which ends with one refused call (an error
// ends the entry); a second entry of the same game prints what the stack holds.
TEST_F(Games3D, TheMatrixStackComposesAndRefusesWithoutMoving)
{
    const std::string translate =
        Call("matrix_build", {Num(10), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(1)});
    const std::string scale =
        Call("matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(2), Num(2), Num(2)});
    // Pushes without an argument repeat the current top. After one push of the translation these
    // 49 fill the stack to 50 and leave the top unchanged.
    std::string fortyNine;
    for (int i = 0; i < 49; ++i)
        fortyNine += Do(Call("matrix_stack_push"));
    // Each create ends with the call that must fail, and message is what that failure prints. top
    // is the matrix expected after the failure; base is what remains once depth pops have emptied
    // the stack. In the first case the point x = 1 is doubled to 2 and then moved to 12.
    struct Case
    {
        std::string create, message;
        int depth; // pushes on the stack when the Draw event pops
        M top, base;
    } cases[] = {
        // Pushing m puts m before what is on the stack: scale, then translate.
        {Do(Call("matrix_stack_set", {translate})) + Do(Call("matrix_stack_push", {scale})) +
             Do(Call("matrix_stack_push", {Num(3)})),
         "matrix_stack_push() - argument must be matrix", 1, Mul(Scale(2, 2, 2), Translate(10, 0, 0)),
         Translate(10, 0, 0)},
        {Do(Call("matrix_stack_set", {translate})) + Do(Call("matrix_stack_push", {Array({1, 2})})),
         "matrix_stack_push() - matrix not valid", 0, Translate(10, 0, 0), Translate(10, 0, 0)},
        // Fifty pushes fit (one with a matrix); the fifty-first is refused.
        {Do(Call("matrix_stack_push", {translate})) + fortyNine + Do(Call("matrix_stack_push")),
         "matrix_stack_push() - stack is full", 50, Translate(10, 0, 0), Identity()},
    };
    for (const Case& c : cases)
    {
        // The top is read before any pop, so a refused push that had changed the stack would show
        // at once. The pops then undo just the successful pushes, and the stack must report empty
        // while its top still gives the base matrix.
        std::string draw = Print(Str("start")) + Show("a", Call("matrix_stack_top"));
        for (int i = 0; i < c.depth; ++i)
            draw += Do(Call("matrix_stack_pop"));
        draw += Print(Call("matrix_stack_is_empty")) + Show("a", Call("matrix_stack_top"));
        // Popping the empty stack resets its base; clearing empties it.
        draw += Do(Call("matrix_stack_set", {translate})) + Do(Call("matrix_stack_pop")) +
                Show("a", Call("matrix_stack_top")) + Do(Call("matrix_stack_push")) +
                Do(Call("matrix_stack_clear")) + Print(Call("matrix_stack_is_empty"));
        // Both entries belong to one game object, so the stack left by the first is what the
        // second sees. A new game is made for each case; the third case sets no base and expects
        // the identity.
        testgame::Game g(".code create\n" + c.create + "    exit.i\n.end\n.code draw\n" + draw +
                         "    exit.i\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        // The error ends the create entry but control comes back here, with a result that the
        // caller has to free.
        RValue r = g.Run("create");
        RValue_Free(&r);
        EXPECT_NE(g.OutputText().find(c.message), std::string::npos) << c.message;
        // The message must be checked before this, since the output is emptied. Starting the draw
        // entry with no output keeps the numbers read below to those it printed itself.
        g.ClearOutput();
        r = g.Run("draw");
        RValue_Free(&r);
        std::vector<double> v;
        for (const std::string& l : g.Output())
            if (!l.empty() && (isdigit((unsigned char)l[0]) || l[0] == '-'))
                v.push_back(std::strtod(l.c_str(), nullptr));
        // Fifty numbers: 0 to 15 the top, 16 the empty flag, 17 to 32 the base, 33 to 48 the top
        // after popping an empty stack, and 49 the empty flag after the clear.
        ASSERT_EQ(v.size(), 16u * 3 + 2) << c.message;
        // All values are divided, including the two flags, although those were printed unscaled.
        // The checks on v[16] and v[49] multiply by the same power of two, which restores them
        // exactly.
        for (double& d : v)
            d /= 1048576.0;
        ExpectNear(std::vector<double>(v.begin(), v.begin() + 16), c.top, c.message.c_str());
        EXPECT_EQ(v[16] * 1048576.0, 1) << c.message;
        ExpectNear(std::vector<double>(v.begin() + 17, v.begin() + 33), c.base, "base");
        ExpectNear(std::vector<double>(v.begin() + 33, v.begin() + 49), Identity(),
                   "after popping the empty stack");
        EXPECT_EQ(v[49] * 1048576.0, 1) << "cleared";
    }
}

// Covers wrong counts, wrong types, arrays of the wrong length and indices just past an end, such
// as light 8 and light -1 where 0 to 7 are allowed. A result array that is too short is refused in
// the same way as a bad input matrix.
TEST_F(Games3D, MatrixBuiltinsRefuseBadArguments)
{
    struct Case
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("matrix_get", {})), "matrix_get::Illegal argument count expected 1 or 2 got 0"},
        {Do(Call("matrix_get", {Num(3)})), "Illegal matrix type"},
        {Do(Call("matrix_get", {Num(0), Array({1})})),
         "matrix_get::Illegal result matrix, expecting an array with 16 elements"},
        {Do(Call("matrix_set", {Num(0), Num(1)})), "Illegal argument type, expecting matrix"},
        {Do(Call("matrix_set", {Num(1), Array({1, 2})})), "Illegal matrix"},
        {Do(Call("matrix_build", {Num(1)})), "matrix_build::Illegal argument count expected 9 or 10 got 1"},
        {Do(Call("matrix_build_lookat", {Num(1), Num(1)})),
         "matrix_build_lookat::Illegal argument count expected 9 or 10 got 2"},
        {Do(Call("matrix_build_projection_perspective", {Num(0), Num(1), Num(1), Num(2)})),
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {Do(Call("matrix_build_projection_perspective_fov", {Num(60), Num(0), Num(1), Num(2)})),
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {Do(Call("matrix_build_projection_ortho", {Num(1), Num(1), Num(1), Num(2), Num(5)})),
         "matrix_build_projection_ortho::Illegal result matrix, expecting an array with 16 elements"},
        {Do(Call("matrix_multiply", {Num(1)})), "Illegal argument count expected 2 or 3 got 1"},
        {Do(Call("matrix_multiply", {Num(1), Num(2)})), "Illegal argument type expected array"},
        {Do(Call("matrix_multiply", {Array({1}), Call("matrix_build_identity")})),
         "Illegal matrix expected array with 16 elements"},
        {Do(Call("matrix_transform_vertex", {Num(1), Num(1), Num(1), Num(1)})), "Illegal argument type"},
        {Do(Call("matrix_transform_vertex",
                 {Call("matrix_build_identity"), Num(1), Num(1), Num(1), Num(1), Array({1, 2})})),
         "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements"},
        {Do(Call("matrix_inverse", {})), "matrix_inverse: Illegal argument count expected 1 got 0"},
        {Do(Call("matrix_inverse", {Num(1)})), "matrix_inverse: Illegal argument type expected array"},
        {Do(Call("matrix_stack_set", {})), "matrix_stack_set() - expects matrix"},
        {Do(Call("matrix_stack_set", {Array({1})})), "matrix_stack_set() - Illegal matrix"},
        {Do(Call("draw_light_get", {})),
         "draw_light_get() - wrong number of arguments - should take light index"},
        {Do(Call("draw_light_get", {Num(8)})), "draw_light_get() - light index out of range"},
        {Do(Call("draw_light_enable", {Num(-1), Num(1)})),
         "Light index out of range - must be between 0 and 7 (inclusive)"},
    };
    for (const Case& c : cases)
    {
        // Each body runs as a game of its own, because an error ends the entry and a second bad
        // call after it would never be reached.
        const std::string err = testgame::ErrorOf(".code main\n" + c.body + "    exit.i\n.end\n");
        // The message is looked for inside the error text, so what the runner writes around it
        // does not matter. On failure both texts are shown.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
    }
}

// Light 2 is first defined as a point light and then as a directional one, to show that a new
// definition replaces the old kind, range and colour and leaves nothing of the point light behind.
TEST_F(Games3D, LightsReadBackWhatWasDefined)
{
    const std::string body =
        Print(Str("start")) + Print(Call("draw_light_get", {Num(3)})) +
        Do(Call("draw_light_define_direction", {Num(1), Num(0), Num(0), Num(2), Num(0x0000FF)})) +
        Do(Call("draw_light_enable", {Num(1), Num(1)})) + Print(Call("draw_light_get", {Num(1)})) +
        Do(Call("draw_light_define_point", {Num(2), Num(10), Num(20), Num(30), Num(300), Num(0x804020)})) +
        Print(Call("draw_light_get", {Num(2)})) +
        Do(Call("draw_light_define_direction", {Num(2), Num(3), Num(4), Num(0), Num(0)})) +
        Print(Call("draw_light_get", {Num(2)})) + Do(Call("draw_light_define_ambient", {Num(0x102030)})) +
        Print(Call("draw_light_get_ambient")) + Print(Call("draw_get_lighting")) +
        Do(Call("draw_set_lighting", {Num(1)})) + Print(Call("draw_get_lighting")) +
        Print(Call("gpu_get_state")) + Print(Call("draw_flush")) + Print(Call("draw_texture_flush"));
    ASSERT_EQ(Run("-game \"" + Write(Game(body)) + "\"", 1), 0);
    const std::vector<std::string> out = Printed("start");
    // The last index used below is 10, with the marker at 0, so at least eleven lines are needed.
    // The line at index 8 is the map handle from gpu_get_state, whose value is not compared.
    ASSERT_GE(out.size(), 11u);
    // The seven numbers read back are enabled, kind (0 directional, 1 point), x, y, z, range and
    // colour. A light that was never defined has range 1 and the rest 0.
    ExpectNear(NumbersOf(out[1]), {0, 0, 0, 0, 0, 1, 0}, "never defined");
    // The direction (0, 0, 2) comes back as the unit vector (0, 0, 1), and the colour 0x0000FF
    // comes back with full alpha as 0xFF0000FF, which is 4278190335.
    ExpectNear(NumbersOf(out[2]), {1, 0, 0, 0, 1, 1, 4278190335.0f}, "directional");
    ExpectNear(NumbersOf(out[3]), {0, 1, 10, 20, 30, 300, (float)0xFF804020u}, "point");
    // The direction (3, 4, 0) has length 5 and so becomes (0.6, 0.8, 0). The range returns from
    // 300 to 1, and colour 0 becomes 0xFF000000.
    ExpectNear(NumbersOf(out[4]), {0, 0, 0.6f, 0.8f, 0, 1, 4278190080.0f}, "point made directional");
    // 0x102030 in decimal: unlike the colours of the lights, the ambient colour reads back without
    // added alpha.
    EXPECT_EQ(out[5], "1056816");
    EXPECT_EQ(out[6], "0");
    EXPECT_EQ(out[7], "1");
    EXPECT_EQ(out[9], "0");
    EXPECT_EQ(out[10], "0");
}
// The number as the game prints it (two decimals, none for whole numbers).
std::string Text(double v)
{
    char s[64];
    // The whole part goes through long long because fog colours such as 4279383126 do not fit in
    // 32 signed bits. A negative zero, which AllEntries makes for mipbias0, compares equal to 0
    // and prints as "0". 12.5 takes the other branch and gives "12.50".
    if (v == (double)(long long)v)
        snprintf(s, sizeof s, "%lld", (long long)v);
    else
        snprintf(s, sizeof s, "%.2f", v);
    return s;
}

struct Entry
{
    std::string key;
    double value;
};
// A value for every entry of the map, each a valid state and most of them not
// the start value.
std::vector<Entry> AllEntries()
{
    // These 26 entries exist once each; the ten sampler settings below add one entry for each of
    // eight stages, for 106 in all. Fractional values are kept to quarters and halves so that two
    // printed decimals show them exactly.
    std::vector<Entry> e = {
        {"blendenable", 0},       {"ztestenable", 1},       {"zfunc", 3},
        {"zwriteenable", 0},      {"fogenable", 1},         {"fogcolor", 4279383126},
        {"fogstart", 12.5},       {"fogend", 99.25},        {"cullmode", 2},
        {"srcblend", 3},          {"destblend", 9},         {"srcblendalpha", 7},
        {"destblendalpha", 8},    {"sepalphaenable", 1},    {"colorwriteenable", 5},
        {"alphatestenable", 1},   {"alphatestref", 77},     {"alphatestfunc", 6},
        {"stencilenable", 1},     {"stencilfunc", 5},       {"stencilref", 9},
        {"stencilreadmask", 240}, {"stencilwritemask", 15}, {"stencilfail", 2},
        {"stencilzfail", 3},      {"stencilpass", 4},
    };
    // The order here must match the order of the values array below, since both are indexed by k.
    const char* samplers[] = {"magfilter", "minfilter", "mipfilter", "addressu", "addressv",
                              "mipmip",    "maxmip",    "mipbias",   "maxaniso", "mipenable"};
    for (int k = 0; k < 10; ++k)
        for (int s = 0; s < 8; ++s)
        {
            // The values vary with the stage, so mixed-up stages are noticed, and magfilter and
            // minfilter are opposites at each stage, so swapping them is noticed too. Stage 5, for
            // instance, gets magfilter5 = 1, minfilter5 = 0, mipmip5 = 2.5 and mipbias5 = -1.25.
            // The anisotropy runs from 1 to 8, inside its allowed range.
            const double values[10] = {(double)(s % 2),
                                       (double)((s + 1) % 2),
                                       (double)(s % 3),
                                       (double)(s % 2),
                                       (double)((s / 2) % 2),
                                       s * 0.5,
                                       10.0 + s,
                                       -0.25 * s,
                                       1.0 + s,
                                       (double)(s % 3)};
            e.push_back({std::string(samplers[k]) + std::to_string(s), values[k]});
        }
    return e;
}

TEST_F(Games3D, TheStateMapRoundTripsEveryEntry)
{
    const std::vector<Entry> all = AllEntries();
    ASSERT_EQ(all.size(), 106u);
    std::string body = Set("m", Call("ds_map_create"));
    for (const Entry& e : all)
        body += Do(Call("ds_map_add", {Get("m"), Str(e.key), Num(e.value)}));
    // Prints the size and then each value by key, in the order of the entries list and not in the
    // map's own order. The size shows that the map holds no keys beyond those listed.
    auto printAll = [&](const std::string& map)
    {
        std::string s = Print(Call("ds_map_size", {Get(map)}));
        for (const Entry& e : all)
            s += Print(Call("ds_map_find_value", {Get(map), Str(e.key)}));
        return s;
    };
    // In from a script's map and out again; then the map read back fed in unchanged.
    body += Print(Call("gpu_set_state", {Get("m")})) + Set("s", Call("gpu_get_state")) + printAll("s") +
            Do(Call("gpu_set_state", {Get("s")})) + Set("s2", Call("gpu_get_state")) + printAll("s2");
    // Only the keys given change; a sampler name alone is stage 0; stage 12 is no stage.
    body += Set("p", Call("ds_map_create")) + Do(Call("ds_map_add", {Get("p"), Str("magfilter3"), Num(0)})) +
            Do(Call("ds_map_add", {Get("p"), Str("zfunc"), Num(7)})) +
            Do(Call("ds_map_add", {Get("p"), Str("magfilter"), Num(1)})) +
            Do(Call("ds_map_add", {Get("p"), Str("magfilter12"), Num(0)})) +
            Do(Call("ds_map_add", {Get("p"), Str("nonsense"), Num(0)})) +
            Do(Call("gpu_set_state", {Get("p")})) + Set("q", Call("gpu_get_state"));
    // The first three were changed: magfilter3 from 1 to 0, zfunc from 3 to 7, and magfilter0 from
    // 0 to 1 through the bare name. The other three must keep their earlier values: 1 for
    // magfilter5, 0 for minfilter3 and 1 for ztestenable.
    for (const char* key : {"magfilter3", "zfunc", "magfilter0", "magfilter5", "minfilter3", "ztestenable"})
        body += Print(Call("ds_map_find_value", {Get("q"), Str(key)}));
    ASSERT_EQ(Run("-game \"" + Write(Game(Print(Str("start")) + body)) + "\"", 1), 0);

    // The first print is gpu_set_state's result (-1), then the first map's size.
    std::vector<std::string> expected = {"-1", "106"};
    for (const Entry& e : all)
        expected.push_back(Text(e.value));
    expected.push_back("106");
    for (const Entry& e : all)
        expected.push_back(Text(e.value));
    for (const char* v : {"0", "7", "1", "1", "0", "1"})
        expected.push_back(v);
    // Printed returns the marker as its first element, so it is put in front here. Comparing the
    // whole list also fails on extra lines, so the unknown keys have to be ignored without any
    // console output.
    expected.insert(expected.begin(), "start");
    EXPECT_EQ(Printed("start"), expected);
}

// All cases run in order within a single game and share its GPU state. A case that only reads
// depends on the ones before it: the separate alpha factors 2 and 4 come from an earlier setter,
// and the zfunc read after the state pop is the 6 set much earlier. Reordering or removing cases
// can change what later ones should give.
TEST_F(Games3D, SettersAndGettersFollowTheirRules)
{
    struct Case
    {
        // The code is any number of statements followed by one expression. Print places it all as
        // the argument, so the setters run before the value is read and printed.
        std::string code, want;
    } cases[] = {
        // Blend modes read back from their factors only.
        {Do(Call("gpu_set_blendmode", {Num(3)})) + Call("gpu_get_blendmode"), "3"},
        {Do(Call("gpu_set_blendmode", {Num(5)})) + Call("gpu_get_blendmode"), "1"},
        {Do(Call("gpu_set_blendmode", {Num(4)})) + Call("gpu_get_blendmode"), "-1"},
        {Do(Call("gpu_set_blendmode", {Num(2)})) + Call("gpu_get_blendmode"), "2"},
        {Do(Call("gpu_set_blendmode", {Num(77)})) + Call("gpu_get_blendmode"), "0"},
        {Call("gpu_get_blendequation"), "1"},
        {Do(Call("gpu_set_blendmode_ext_sepalpha", {Num(5), Num(6), Num(2), Num(4)})) +
             Call("gpu_get_blendmode"),
         "-1"},
        {Call("gpu_get_blendmode_ext_sepalpha"), "[ 5,6,2,4 ]"},
        {Call("gpu_get_blendmode_destalpha"), "4"},
        {Do(Call("gpu_set_blendmode_ext", {Array({2, 3, 9})})) + Call("gpu_get_blendmode_ext"), "[ 2,3 ]"},
        {Call("gpu_get_blendmode_srcalpha"), "2"},
        // Equations: script numbers in, the same out; unknown numbers are add.
        {Do(Call("gpu_set_blendequation", {Num(9)})) + Call("gpu_get_blendequation"), "1"},
        {Do(Call("gpu_set_blendequation", {Num(3)})) + Call("gpu_get_blendequation"), "3"},
        {Do(Call("gpu_set_blendequation_sepalpha", {Num(4), Num(5)})) +
             Call("gpu_get_blendequation_sepalpha"),
         "[ 4,5 ]"},
        {Do(Call("gpu_set_blendequation", {Num(2)})) + Call("gpu_get_blendequation_sepalpha"), "[ 2,2 ]"},
        // Fog: the colour gets full alpha; a disabled fog keeps colour and range.
        {Do(Call("gpu_set_fog", {Num(1), Num(0x123456), Num(10), Num(200)})) + Call("gpu_get_fog"),
         "[ 1,4279383126,10,200 ]"},
        {Do(Call("gpu_set_fog", {Num(0), Num(0xFF), Num(1), Num(2)})) + Call("gpu_get_fog"),
         "[ 0,4279383126,10,200 ]"},
        {Do(Call("gpu_set_fog", {Array({1, 255, 5.5, 6})})) + Call("gpu_get_fog"), "[ 1,4278190335,5.50,6 ]"},
        {Do(Call("gpu_set_colourwriteenable", {Num(1), Num(0), Num(1), Num(0)})) +
             Call("gpu_get_colorwriteenable"),
         "[ 1,0,1,0 ]"},
        {Do(Call("gpu_set_colorwriteenable", {Array({0, 1, 0, 1})})) + Call("gpu_get_colourwriteenable"),
         "[ 0,1,0,1 ]"},
        {Do(Call("gpu_set_zfunc", {Num(6)})) + Call("gpu_get_zfunc"), "6"},
        {Do(Call("gpu_set_ztestenable", {Num(1)})) + Call("gpu_get_ztestenable"), "1"},
        {Do(Call("gpu_set_zwriteenable", {Num(0)})) + Call("gpu_get_zwriteenable"), "0"},
        {Do(Call("gpu_set_cullmode", {Num(2)})) + Call("gpu_get_cullmode"), "2"},
        {Do(Call("gpu_set_alphatestenable", {Num(1)})) + Call("gpu_get_alphatestenable"), "1"},
        {Do(Call("gpu_set_alphatestref", {Num(300)})) + Call("gpu_get_alphatestref"), "300"},
        {Do(Call("gpu_set_blendenable", {Num(0)})) + Call("gpu_get_blendenable"), "0"},
        {Do(Call("gpu_set_stencil_enable", {Num(1)})) + Call("gpu_get_stencil_enable"), "1"},
        {Do(Call("gpu_set_stencil_func", {Num(3)})) + Call("gpu_get_stencil_func"), "3"},
        {Do(Call("gpu_set_stencil_ref", {Num(7)})) + Call("gpu_get_stencil_ref"), "7"},
        {Do(Call("gpu_set_stencil_read_mask", {Num(12)})) + Call("gpu_get_stencil_read_mask"), "12"},
        {Do(Call("gpu_set_stencil_write_mask", {Num(13)})) + Call("gpu_get_stencil_write_mask"), "13"},
        {Do(Call("gpu_set_stencil_fail", {Num(2)})) + Call("gpu_get_stencil_fail"), "2"},
        {Do(Call("gpu_set_stencil_depth_fail", {Num(6)})) + Call("gpu_get_stencil_depth_fail"), "6"},
        {Do(Call("gpu_set_stencil_pass", {Num(8)})) + Call("gpu_get_stencil_pass"), "8"},
        {Do(Call("gpu_set_depth", {Num(5.5)})) + Call("gpu_get_depth"), "5.50"},
        {Do(Call("gpu_set_sprite_cull", {Num(0)})) + Call("gpu_get_sprite_cull"), "0"},
        {Do(Call("gpu_set_sprite_cull", {Num(1)})) + Call("gpu_get_sprite_cull"), "1"},
        // Texture stages: all stages, or one; a stage outside 0..7 gives the preset.
        {Do(Call("gpu_set_tex_filter", {Num(1)})) + Call("gpu_get_tex_filter"), "1"},
        {Do(Call("gpu_set_texfilter", {Num(0)})) + Call("gpu_get_texfilter_ext", {Num(6)}), "0"},
        {Do(Call("gpu_set_tex_filter_ext", {Num(6), Num(1)})) + Call("gpu_get_tex_filter_ext", {Num(6)}),
         "1"},
        {Call("gpu_get_tex_filter"), "0"},
        {Do(Call("gpu_set_texrepeat", {Num(1)})) + Call("gpu_get_tex_repeat_ext", {Num(7)}), "1"},
        {Do(Call("gpu_set_tex_repeat_ext", {Num(7), Num(0)})) + Call("gpu_get_texrepeat_ext", {Num(7)}), "0"},
        {Call("gpu_get_texrepeat"), "1"},
        {Do(Call("gpu_set_tex_mip_filter", {Num(2)})) + Call("gpu_get_tex_mip_filter_ext", {Num(4)}), "2"},
        {Do(Call("gpu_set_tex_mip_bias_ext", {Num(2), Num(-1.5)})) +
             Call("gpu_get_tex_mip_bias_ext", {Num(2)}),
         "-1.50"},
        {Call("gpu_get_tex_mip_bias"), "0"},
        {Do(Call("gpu_set_tex_min_mip", {Num(0.25)})) + Call("gpu_get_tex_min_mip_ext", {Num(5)}), "0.25"},
        {Do(Call("gpu_set_tex_max_mip_ext", {Num(1), Num(3)})) + Call("gpu_get_tex_max_mip_ext", {Num(1)}),
         "3"},
        {Do(Call("gpu_set_tex_mip_enable", {Num(1)})) + Call("gpu_get_tex_mip_enable"), "1"},
        {Do(Call("gpu_set_tex_mip_enable_ext", {Num(3), Num(0)})) +
             Call("gpu_get_tex_mip_enable_ext", {Num(3)}),
         "0"},
        {Do(Call("gpu_set_tex_max_aniso", {Num(4)})) + Call("gpu_get_tex_max_aniso"), "4"},
        // Out of range: a console line, the value kept.
        {Do(Call("gpu_set_tex_max_aniso", {Num(0)})) + Call("gpu_get_tex_max_aniso"), "4"},
        {Do(Call("gpu_set_tex_max_aniso_ext", {Num(2), Num(9)})) +
             Call("gpu_get_tex_max_aniso_ext", {Num(2)}),
         "9"},
        {Call("gpu_get_tex_max_aniso_ext", {Num(9)}), "-1"},
        {Call("gpu_get_tex_mip_filter_ext", {Num(-1)}), "-1"},
        {Call("gpu_get_texfilter_ext", {Num(8)}), "0"},
        // The state stack: a pushed state comes back at the pop.
        {Do(Call("gpu_set_blendmode", {Num(1)})) + Do(Call("gpu_push_state")) +
             Do(Call("gpu_set_blendmode", {Num(3)})) + Do(Call("gpu_set_zfunc", {Num(2)})) +
             Do(Call("gpu_pop_state")) + Call("gpu_get_blendmode"),
         "1"},
        {Call("gpu_get_zfunc"), "6"},
        // The scissor, as four numbers and as the struct it reads back as.
        {Do(Call("gpu_set_scissor", {Num(2), Num(3), Num(10), Num(5)})) + Set("sc", Call("gpu_get_scissor")) +
             Do(Call("gpu_set_scissor", {Num(0), Num(0), Num(16), Num(16)})) +
             Do(Call("gpu_set_scissor", {Get("sc")})) + Call("gpu_get_scissor"),
         "{ x : 2, y : 3, w : 10, h : 5 }"},
    };
    std::string body;
    for (const Case& c : cases)
        body += Print(c.code);
    ASSERT_EQ(Run("-game \"" + Write(Game(Print(Str("start")) + body)) + "\"", 1), 0);
    std::vector<std::string> want;
    for (const Case& c : cases)
        want.push_back(c.want);
    std::vector<std::string> got;
    // The refused anisotropy value writes a console line of its own among the results. It is
    // counted apart so that it does not shift the comparison of got with want.
    int anisoLines = 0;
    for (const std::string& l : Printed("start"))
        if (l == "start")
            continue;
        else if (l.find("value must be between 1 and 16") != std::string::npos)
            ++anisoLines;
        else
            got.push_back(l);
    EXPECT_EQ(got, want);
    // Just one case sets a value outside 1 to 16, the one with 0. Asking for the anisotropy of
    // stage 9 is answered with -1 and must not add a line of this kind.
    EXPECT_EQ(anisoLines, 1);
}

// The expected names are written out in full because the message does not always use the name that
// was called: gpu_get_tex_max_aniso reports as gpu_get_texmaxaniso, and
// gpu_set_blendequation_sepalpha as gpu_set_blendequation. Array forms are refused when too short,
// with the number of values they need.
TEST_F(Games3D, RefusalsGiveTheirMessages)
{
    struct Case
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("gpu_set_blendenable", {})),
         "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
        {Do(Call("gpu_get_zfunc", {Num(1)})), "gpu_get_zfunc() - shouldn't take any arguments"},
        {Do(Call("gpu_set_fog", {Num(1), Num(2)})),
         "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {Do(Call("gpu_set_fog", {Array({1, 2})})), "gpu_set_fog() - invalid array (must be 4 values)"},
        {Do(Call("gpu_set_blendmode_ext", {Array({1})})),
         "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {Do(Call("gpu_set_blendmode_ext_sepalpha", {Array({1, 2, 3})})),
         "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {Do(Call("gpu_set_colourwriteenable", {Array({1, 2, 3})})),
         "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {Do(Call("gpu_set_blendequation_sepalpha", {Num(1)})),
         "gpu_set_blendequation() - should be passed two parameters"},
        {Do(Call("gpu_set_stencil_func", {Num(9)})),
         "Invalid argument cmp_func - should be one of the cmpfunc_* constants"},
        {Do(Call("gpu_set_stencil_pass", {Num(0)})),
         "Invalid argument stencil_op - should be one of the stencilop_* constants"},
        {Do(Call("gpu_get_texfilter_ext", {})),
         "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
        {Do(Call("gpu_set_tex_max_aniso_ext", {Num(1)})),
         "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
        {Do(Call("gpu_get_tex_max_aniso", {Num(1)})),
         "gpu_get_texmaxaniso() - shouldn't take any parameters"},
        {Do(Call("gpu_get_colourwriteenable", {Num(1)})),
         "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {Do(Call("gpu_set_state", {})), "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {Do(Call("gpu_set_state", {Num(999)})), "gpu_set_state() - ds_map index is invalid"},
        // Neither a struct nor four numbers: refused, nothing read past the count.
        {Do(Call("gpu_set_scissor", {Num(1), Num(2)})),
         "gpu_set_scissor() - should be passed a struct or four parameters (x, y, w, h)"},
    };
    for (const Case& c : cases)
    {
        // A fresh game for each case keeps one refusal from affecting the next, and the error of
        // the main entry comes back as text to search in.
        const std::string err = testgame::ErrorOf(".code main\n" + c.body + "    exit.i\n.end\n");
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
    }
}
} // namespace
