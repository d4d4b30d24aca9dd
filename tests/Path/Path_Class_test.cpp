// Path assets and the path table: the computed polyline against closed forms
// (straight lengths and positions analytically, smooth points against the
// quadratic curves computed by bezier_points.py), the edge cases of the
// geometry and the table as tables, the PATH chunk's checks, and the path
// builtins as a game calls them.
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;
using gamesrc::Call;
using gamesrc::Do;
using gamesrc::Num;
using gamesrc::Str;

// Callers in the tests pass temporary lists that are gone by the time the path is queried, so the
// path has to hold its own copy of the points. Load takes kind and precision as given, while
// SetPrecision clamps to 0..8, so cases beyond the setter's range have to come through here.
std::unique_ptr<CPath> Make(const std::vector<PathPoint>& points, int32_t kind, bool closed,
                            int32_t precision = 4)
{
    auto p = std::make_unique<CPath>();
    p->Load(kind, closed, precision, points.data(), (int32_t)points.size());
    return p;
}

struct Pos
{
    float x, y, speed;
};
Pos At(const CPath& p, float f)
{
    Pos r{};
    p.GetPosition(f, &r.x, &r.y, &r.speed);
    return r;
}

// Copies the computed polyline, not the points the path was defined by, and drops each entry's
// running distance so the result compares directly with a list of PathPoint.
std::vector<PathPoint> Curve(const CPath& p)
{
    std::vector<PathPoint> out;
    for (int32_t i = 0; i < p.GetCurveCount(); ++i)
        out.push_back({p.GetCurve()[i].x, p.GetCurve()[i].y, p.GetCurve()[i].speed});
    return out;
}

// The points bezier_points.py computes for the path.
std::vector<PathPoint> Expected(const std::vector<PathPoint>& points, bool closed, int32_t precision)
{
    // The script receives the closed flag, the precision and then x, y and speed for each point as
    // plain arguments. The single quotes keep a source directory with spaces in one piece in the
    // shell.
    std::string command = "python3 '" RUNNER_SOURCE_DIR "/tests/Path/bezier_points.py' " +
                          std::to_string(closed ? 1 : 0) + " " + std::to_string(precision);
    char number[64];
    for (const PathPoint& p : points)
        for (float v : {p.x, p.y, p.speed})
        {
            // Nine significant digits are enough for a float to survive the trip through text
            // unchanged, so both sides compute from identical input.
            snprintf(number, sizeof number, " %.9g", v);
            command += number;
        }
    std::vector<PathPoint> out;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty list needs no error path of its own, because the caller's size comparison fails on
    // it.
    if (!pipe) return out;
    PathPoint q;
    // Reading stops at the first line that does not give three numbers, so script output that
    // breaks off shows up as a size mismatch in the caller.
    while (fscanf(pipe, "%f %f %f", &q.x, &q.y, &q.speed) == 3)
        out.push_back(q);
    pclose(pipe);
    return out;
}

TEST(PathGeometry, SmoothPointsLieOnTheQuadraticCurvesAtDyadicParameters)
{
    // Without an interpreter Expected would come back empty and the test would fail for a reason
    // unrelated to the geometry.
    if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    // A hexagon of radius 2000, long enough that every level refines: each half's
    // control leg stays above 4 units down to precision 5.
    const std::vector<PathPoint> zigzag = {{2000, 0, 100},  {1000, 1732, 50},  {-1000, 1732, 200},
                                           {-2000, 0, 100}, {-1000, -1732, 0}, {1000, -1732, 30}};
    for (bool closed : {false, true})
        for (int32_t precision : {1, 3, 5})
        {
            SCOPED_TRACE(testing::Message() << "closed " << closed << " precision " << precision);
            const auto pp = Make(zigzag, PATH_SMOOTH, closed, precision);
            const CPath& p = *pp;
            const std::vector<PathPoint> want = Expected(zigzag, closed, precision);
            const std::vector<PathPoint> got = Curve(p);
            // An assertion rather than an expectation, since the loop below indexes want by got's
            // size. With every level refined, a closed path has 2^precision - 1 points per curve
            // plus the closing one: 6 x 31 + 1 = 187 at precision 5.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << i;
                EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << i;
                EXPECT_NEAR(got[i].speed, want[i].speed, 1e-3) << i;
            }
            // The distances are the polyline's own.
            float length = 0;
            for (size_t i = 1; i < got.size(); ++i)
                length += std::hypot(got[i].x - got[i - 1].x, got[i].y - got[i - 1].y);
            // The tolerance is wider than for single coordinates because rounding adds up over the
            // segments.
            EXPECT_NEAR(p.GetLength(), length, 1e-2);
        }
}

TEST(PathGeometry, StraightLengthsAndPositionsAreTheAnalyticOnes)
{
    // A closed square of side 100: length 400, the far corner halfway.
    const auto squarePath =
        Make({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}, PATH_STRAIGHT, true);
    const CPath& square = *squarePath;
    EXPECT_EQ(square.GetLength(), 400.0f);
    // Four corners plus the first one repeated, which is how a closed path gets its last side.
    EXPECT_EQ(square.GetCurveCount(), 5);
    // 0.5 x 400 = 200 is the end of the second side, (100, 100). 0.875 x 400 = 350 is 50 into the
    // last side, which runs from (0, 100) back to (0, 0), hence (0, 50).
    const Pos half = At(square, 0.5f), three = At(square, 0.875f);
    EXPECT_EQ(half.x, 100.0f);
    EXPECT_EQ(half.y, 100.0f);
    EXPECT_EQ(three.x, 0.0f);
    EXPECT_EQ(three.y, 50.0f);
    // Open (0,0)-(100,0): a quarter along, the speed interpolated the same way.
    const auto linePath = Make({{0, 0, 0}, {100, 0, 200}}, PATH_STRAIGHT, false);
    const CPath& line = *linePath;
    // 0.25 x 100 = 25 along, and the speed goes from 0 to 200 by the same quarter: 50.
    const Pos q = At(line, 0.25f);
    EXPECT_EQ(q.x, 25.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.speed, 50.0f);
    // Points added one by one give exactly the polyline of the whole list at once.
    CPath grown;
    // A new path is closed, and the closing point would make its polyline differ from the open one
    // it is compared with.
    grown.SetClosed(false);
    std::vector<PathPoint> points;
    for (int32_t i = 0; i < 50; ++i)
    {
        // The remainders scatter the points repeatably, and the factors 0.7 and 1.3 have no exact
        // float form, so the segment lengths really do round.
        points.push_back({(float)(i * 37 % 101) * 0.7f, (float)(i * i % 53) * 1.3f, (float)i});
        grown.AddPoint(points.back().x, points.back().y, points.back().speed);
    }
    const auto whole = Make(points, PATH_STRAIGHT, false);
    ASSERT_EQ(grown.GetCurveCount(), whole->GetCurveCount());
    // Exact equality on purpose: growing a path has to add up the same floats in the same order as
    // loading it, not merely come close.
    for (int32_t i = 0; i < grown.GetCurveCount(); ++i)
        ASSERT_EQ(grown.GetCurve()[i].distance, whole->GetCurve()[i].distance) << i;
    EXPECT_EQ(grown.GetLength(), whole->GetLength());
}

TEST(PathGeometry, EdgeCases)
{
    // One row per path: the input for Make, then the polyline expected from it.
    struct Case
    {
        const char* what;
        std::vector<PathPoint> points;
        int32_t kind;
        bool closed;
        int32_t precision;
        std::vector<PathPoint> curve;
        // 0 leaves the length of a polyline with two or more points unchecked. With fewer points
        // the length must be 0 whatever the row says.
        float length;
    } cases[] = {
        {"empty", {}, PATH_STRAIGHT, true, 4, {}, 0},
        {"closed straight with one point", {{5, 6, 70}}, PATH_STRAIGHT, true, 4, {{5, 6, 70}, {5, 6, 70}}, 0},
        {"open smooth, three points, precision 1",
         {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}},
         PATH_SMOOTH,
         false,
         1,
         {{0, 0, 100}, {87.5f, 12.5f, 100}, {100, 100, 100}},
         0},
        {"open smooth, precision 0: the line from first to last",
         {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}},
         PATH_SMOOTH,
         false,
         0,
         {{0, 0, 100}, {0, 100, 100}},
         100},
        {"closed smooth, precision 0: nothing to close on",
         {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}},
         PATH_SMOOTH,
         true,
         0,
         {},
         0},
        {"a control leg of exactly 4 is not refined",
         {{0, 0, 100}, {8, 0, 100}, {8, 8, 100}},
         PATH_SMOOTH,
         false,
         8,
         {{0, 0, 100}, {7, 1, 100}, {8, 8, 100}},
         0},
        {"open smooth with two points: the line",
         {{0, 0, 10}, {30, 40, 20}},
         PATH_SMOOTH,
         false,
         4,
         {{0, 0, 10}, {30, 40, 20}},
         50},
        {"another kind is straight", {{0, 0, 100}, {3, 4, 100}}, 7, false, 4, {{0, 0, 100}, {3, 4, 100}}, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto pp = Make(c.points, c.kind, c.closed, c.precision);
        const CPath& p = *pp;
        // Two rows worked through. At precision 1 the curve runs from midpoint (50, 0) with
        // control (100, 0) to midpoint (100, 50); halfway, x = 50/4 + 100/2 + 100/4 = 87.5 and y =
        // 50/4 = 12.5. For the leg of 4, the curve from (4, 0) by (8, 0) to (8, 4) yields its
        // halving point (7, 1), but neither half is split again although precision 8 would allow
        // it.
        const std::vector<PathPoint> got = Curve(p);
        ASSERT_EQ(got.size(), c.curve.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_FLOAT_EQ(got[i].x, c.curve[i].x);
            EXPECT_FLOAT_EQ(got[i].y, c.curve[i].y);
            EXPECT_FLOAT_EQ(got[i].speed, c.curve[i].speed);
        }
        if (c.length > 0)
        {
            EXPECT_FLOAT_EQ(p.GetLength(), c.length);
        }
        if (got.size() < 2)
        {
            EXPECT_EQ(p.GetLength(), 0.0f);
        }
        // Every fraction of an empty path is (0, 0, 100); below 0 the first point, above 1 the last.
        const Pos below = At(p, -2), above = At(p, 7);
        const PathPoint first = got.empty() ? PathPoint{0, 0, 100} : got.front();
        const PathPoint last = got.empty() ? PathPoint{0, 0, 100} : got.back();
        EXPECT_EQ(below.x, first.x);
        EXPECT_EQ(below.speed, first.speed);
        // Only a path with some length is held to its last point above 1.
        if (p.GetLength() > 0)
        {
            EXPECT_EQ(above.x, last.x);
            EXPECT_EQ(above.y, last.y);
        }
    }
}

TEST(PathGeometry, AStoredPrecisionAboveEightSubdividesDeeperWithinABound)
{
    // Huge legs would refine on for a hundred levels and 2^100 points: the levels
    // below the eighth stop once the polyline holds 65,536 points, those above it
    // are all there (a few hundred more, with the points still due at the stop).
    const std::vector<PathPoint> far = {{0, 0, 100}, {1e30f, 0, 100}, {1e30f, 1e30f, 100}};
    const auto deep = Make(far, PATH_SMOOTH, true, 1000000000), eight = Make(far, PATH_SMOOTH, true, 8);
    EXPECT_EQ(deep->GetPrecision(), 1000000000);
    // Three curves, each halved through eight levels, 1 + 2 + 4 + ... + 128 = 255 points, and the
    // closing point.
    EXPECT_EQ(eight->GetCurveCount(), 3 * 255 + 1);
    EXPECT_GT(deep->GetCurveCount(), 65536);
    EXPECT_LT(deep->GetCurveCount(), 65536 + 1000);
}

TEST(PathGeometry, EditsClampAndIgnoreWhatThePathCannotTake)
{
    CPath p;
    EXPECT_EQ(p.GetKind(), PATH_STRAIGHT);
    EXPECT_TRUE(p.GetClosed());
    EXPECT_EQ(p.GetPrecision(), 4);
    // The first element is spelled as a pair so that the list's type can be deduced; the braced
    // ones after it convert to that type.
    for (auto [set, stored] : {std::pair{12, 8}, {-3, 0}, {5, 5}})
    {
        p.SetPrecision(set);
        EXPECT_EQ(p.GetPrecision(), stored);
    }
    for (int32_t kind : {5, -1})
    {
        p.SetKind(kind);
        EXPECT_EQ(p.GetKind(), PATH_STRAIGHT);
    }
    // AddPoint returns the index of the new point.
    EXPECT_EQ(p.AddPoint(1, 2, 3), 0);
    EXPECT_EQ(p.AddPoint(4, 5, 6), 1);
    // With two points the valid indices are 0 and 1. Outside them GetPoint gives a stand-alone
    // default with speed 1, not the speed of 100 that a position on an empty path has.
    for (int32_t i : {-1, 2})
    {
        EXPECT_EQ(p.GetPoint(i).x, 0.0f);
        EXPECT_EQ(p.GetPoint(i).speed, 1.0f);
    }
    p.InsertPoint(3, 9, 9, 9); // beyond the count: ignored
    // Unlike InsertPoint, ChangePoint has no use for an index equal to the count: there is no
    // point there to change.
    p.ChangePoint(2, 9, 9, 9);
    p.DeletePoint(-1);
    EXPECT_EQ(p.GetCount(), 2);
    p.InsertPoint(2, 7, 8, 9); // at the count: appended
    p.InsertPoint(0, -1, -1, 100);
    // The x values are now -1, 1, 4, 7.
    EXPECT_EQ(p.GetCount(), 4);
    EXPECT_EQ(p.GetPoint(0).x, -1.0f);
    EXPECT_EQ(p.GetPoint(3).x, 7.0f);
    p.DeletePoint(0);
    EXPECT_EQ(p.GetPoint(0).x, 1.0f);
    // Appending to itself doubles; an absent path changes nothing.
    p.Append(&p);
    p.Append(nullptr);
    // 1, 4, 7 followed by 1, 4, 7. Three copies and no more means the number to append is settled
    // before the list starts to grow.
    ASSERT_EQ(p.GetCount(), 6);
    EXPECT_EQ(p.GetPoint(3).x, 1.0f);
    EXPECT_EQ(p.GetPoint(5).x, 7.0f);
    p.Reverse();
    EXPECT_EQ(p.GetPoint(0).x, 7.0f);
    p.Clear();
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_EQ(p.GetLength(), 0.0f);
}

TEST(PathGeometry, TransformationsTurnAboutTheBoundingBoxCentre)
{
    // Centre (50, 0): a point right of the centre turns to above it at 90 degrees.
    auto pp = Make({{0, 0, 100}, {100, 0, 30}}, PATH_STRAIGHT, false);
    CPath& p = *pp;
    p.Rotate(90);
    // Near rather than equal, as the sine and cosine of a right angle are not exact in floating
    // point. Above means a smaller y, since y grows downwards.
    EXPECT_NEAR(p.GetPoint(1).x, 50, 1e-4);
    EXPECT_NEAR(p.GetPoint(1).y, -50, 1e-4);
    EXPECT_EQ(p.GetPoint(1).speed, 30.0f);
    auto qq = Make({{0, 0, 100}, {100, 20, 100}}, PATH_STRAIGHT, false);
    CPath& q = *qq;
    // The centre is (50, 10), and point 0 starts at (0, 0). Mirror takes its x to 100 and Flip its
    // y to 20. Scale then works on the offsets from the centre: 50 + 50 x 2 = 150 and 10 + 10 x
    // 0.5 = 15. Each step builds on the one before, so their order matters.
    q.Mirror();
    EXPECT_EQ(q.GetPoint(0).x, 100.0f);
    q.Flip();
    EXPECT_EQ(q.GetPoint(0).y, 20.0f);
    q.Scale(2, 0.5f);
    EXPECT_EQ(q.GetPoint(0).x, 150.0f);
    EXPECT_EQ(q.GetPoint(0).y, 15.0f);
    q.Shift(-150, 5);
    EXPECT_EQ(q.GetPoint(0).x, 0.0f);
    EXPECT_EQ(q.GetPoint(0).y, 20.0f);
    EXPECT_EQ(At(q, 0).x, 0.0f); // the polyline follows every transformation
}

TEST(PathGeometry, CoincidentPointsGiveTheFirstOfThem)
{
    // The target distance 50 falls on the two coincident points at (50, 0): the
    // segment is the one ending at the first point beyond it, taken from its start.
    const auto p = Make({{0, 0, 100}, {50, 0, 10}, {50, 0, 20}, {100, 0, 100}}, PATH_STRAIGHT, false);
    // Both coincident points have distance 50, which is not beyond 50, so the segment chosen runs
    // from the second of them to (100, 0). Its start supplies the speed of 20; the zero-length
    // segment between the two is not interpolated.
    const Pos m = At(*p, 0.5f);
    EXPECT_EQ(m.x, 50.0f);
    EXPECT_EQ(m.speed, 20.0f);
}

// ---- the table and the PATH chunk ---------------------------------------------------------

// A PATH chunk at the start of an archive, the records after it.
struct ChunkBuilder
{
    // The whole archive. The chunk is its first chunkSize bytes, so an offset stored in the chunk
    // is simply an index into this vector.
    std::vector<uint8_t> bytes;
    // Appends the word low byte first, the order the loader reads.
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    }
    void F32(float f)
    {
        // Copies the bit pattern; reading the float through an integer pointer would be undefined
        // behaviour.
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(v);
    }
    // Overwrites a word already written. The offset table comes before the records, so it is
    // filled with zeros first and patched once each record's place is known.
    void Patch(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + (size_t)i] = (uint8_t)(v >> (8 * i));
    }
    // Writes the length, the characters, a terminator and padding to four bytes, and returns the
    // offset of the first character rather than of the length word, because that is what a
    // record's name field holds.
    uint32_t Text(const std::string& s)
    {
        U32((uint32_t)s.size());
        const uint32_t at = (uint32_t)bytes.size();
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        while (bytes.size() % 4)
            bytes.push_back(0);
        return at;
    }
    // Five words (name offset, kind, closed, precision, point count), then three floats per point.
    // Returns the record's offset, ready for Patch.
    uint32_t Record(uint32_t name, int32_t kind, uint32_t closed, int32_t precision,
                    std::vector<PathPoint> pts)
    {
        const uint32_t at = (uint32_t)bytes.size();
        for (uint32_t v : {name, (uint32_t)kind, closed, (uint32_t)precision, (uint32_t)pts.size()})
            U32(v);
        for (const PathPoint& p : pts)
            F32(p.x), F32(p.y), F32(p.speed);
        return at;
    }
    bool Load(uint32_t chunkSize)
    {
        // The chunk and the archive start at the same address but differ in size: records and
        // names lie past the chunk's end, within the archive.
        return Path_LoadChunk(bytes.data(), chunkSize, bytes.data(), (uint32_t)bytes.size());
    }
};

class PathTable : public ::testing::Test
{
  protected:
    // The path table is global, so each test has to leave it empty for the next one.
    void TearDown() override { Path_Clear(); }
};

TEST_F(PathTable, LoadsSlotsAndEmptySlotsFromTheChunk)
{
    ChunkBuilder c;
    c.U32(3);
    c.U32(0), c.U32(0), c.U32(0);
    const uint32_t name = c.Text("pth_a"), other = c.Text("pth_B");
    // Slot i's offset is the word at 4 + 4 x i. Only slots 0 and 2 are patched; the word at 8
    // stays 0, which marks slot 1 as empty.
    c.Patch(4, c.Record(name, PATH_SMOOTH, 2, 12, {{0, 0, 100}, {10, 0, 100}}));
    c.Patch(12, c.Record(other, PATH_STRAIGHT, 0, 4, {{0, 0, 100}, {3, 4, 100}}));
    // The count and three offsets: 4 + 3 x 4 = 16 bytes.
    ASSERT_TRUE(c.Load(16)) << Path_LoadError();
    // The count includes the empty slot, so it bounds the ids and does not say how many paths
    // there are.
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_EQ(Path_CountExisting(), 2);
    EXPECT_FALSE(Path_IsValid(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    EXPECT_STREQ(Path_GetName(0), "pth_a");
    EXPECT_TRUE(Path_Get(0)->GetClosed());      // closed word 2
    EXPECT_EQ(Path_Get(0)->GetPrecision(), 12); // unclamped
    EXPECT_EQ(Path_Get(2)->GetLength(), 5.0f);
    EXPECT_EQ(Path_Find("pth_B"), 2);
    EXPECT_EQ(Path_Find("pth_b"), -1); // case-sensitive
    std::vector<int32_t> ids;
    Path_GetIndices(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
}

TEST_F(PathTable, RefusesChunksThatClaimMoreThanTheyHold)
{
    struct Case
    {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, which keeps the rows
        // simple.
        void (*build)(ChunkBuilder&);
        // 8 covers the count and one offset; 2 is too short even for the count.
        uint32_t chunkSize;
    } cases[] = {
        {"a count beyond the offsets", [](ChunkBuilder& c) { c.U32(1000), c.U32(0); }, 8},
        {"no count", [](ChunkBuilder& c) { c.U32(0); }, 2},
        {"a record past the end", [](ChunkBuilder& c) { c.U32(1), c.U32(4000); }, 8},
        {"more points than bytes",
         [](ChunkBuilder& c)
         {
             // The single offset is 8, so the record starts right after the table. It claims
             // 0x10000000 points of 12 bytes, 3 GiB, and none follow.
             c.U32(1), c.U32(8);
             for (uint32_t v : {0u, 0u, 0u, 4u, 0x10000000u})
                 c.U32(v);
         },
         8},
        {"a negative point count",
         [](ChunkBuilder& c)
         {
             // The same layout, with a count that is -1 when read as signed.
             c.U32(1), c.U32(8);
             for (uint32_t v : {0u, 0u, 0u, 4u, 0xFFFFFFFFu})
                 c.U32(v);
         },
         8},
        {"a name outside the archive",
         [](ChunkBuilder& c)
         {
             // Everything but the name is valid here, so it alone must cause the refusal: offset
             // 90000 in an archive of 28 bytes.
             c.U32(1), c.U32(8);
             for (uint32_t v : {90000u, 0u, 0u, 4u, 0u})
                 c.U32(v);
         },
         8},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        ChunkBuilder c;
        k.build(c);
        EXPECT_FALSE(c.Load(k.chunkSize));
        EXPECT_NE(std::string(Path_LoadError()).find("paths chunk"), std::string::npos);
        // A refused chunk leaves no slots behind.
        EXPECT_EQ(Path_Count(), 0);
    }
}

TEST_F(PathTable, GrowsByHalfAndNeverReusesADeletedSlot)
{
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Capacity(), 11); // an empty table grows to 11
    EXPECT_STREQ(Path_GetName(0), "__newpath0");
    Path_Clear();
    ChunkBuilder c;
    c.U32(3);
    // Offset 0 lies inside the archive, so it passes the name check that 90000 fails.
    const uint32_t name = 0;
    c.U32(0), c.U32(0), c.U32(0);
    const uint32_t r = c.Record(name, 0, 0, 4, {});
    // All three slots refer to one record, which still gives three separate entries: deleting slot
    // 1 below leaves slot 0 usable.
    c.Patch(4, r), c.Patch(8, r), c.Patch(12, r);
    ASSERT_TRUE(c.Load(16));
    // Loading sizes the table exactly, so the next addition has to grow it.
    EXPECT_EQ(Path_Capacity(), 3);
    EXPECT_EQ(Path_Add(), 3);
    EXPECT_EQ(Path_Capacity(), 4); // 3 x 3 / 2 = 4 exceeds 3
    EXPECT_STREQ(Path_GetName(3), "__newpath3");
    EXPECT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(1));
    // Slot 1 is free, yet the new path gets the next number, so an old handle does not come to
    // mean a different path through Path_Add.
    EXPECT_EQ(Path_Add(), 4);
    EXPECT_EQ(Path_Duplicate(4), 5);
    EXPECT_EQ(Path_Capacity(), 6); // a duplicate sizes the table to its count
    EXPECT_EQ(Path_Duplicate(1), -1);
    // Assigning into the deleted slot brings it back without a name.
    EXPECT_TRUE(Path_Assign(1, 0));
    EXPECT_TRUE(Path_IsValid(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath1"), -1);
    // The table has six slots, so 9 is out of range as a target and, below, as a source.
    EXPECT_FALSE(Path_Assign(9, 0));
    EXPECT_FALSE(Path_Assign(0, 9));
}

// ---- the builtins, as a game calls them -------------------------------------------------

std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
std::string Program(const std::string& body)
{
    // Path 0 is open and 100 long, and its first point leaves out the speed. The body becomes the
    // main code.
    return ".path \"pth_line\"\n.pathpoint 0 0\n.pathpoint 100 0 50\n.code main\n" + body +
           "    exit.i\n.end\n";
}

TEST(PathBuiltins, EditAndQueryPathsByHandleAndNumber)
{
    // Source text that reads the variable p, so each use fetches the handle again when the game
    // runs.
    const std::string p = gamesrc::Get("p");
    const Lines out = testgame::OutputOf(Program(
        Show(Call("path_get_length", {Num(0)})) + Show(Call("path_get_speed", {Num(0), Num(0.5)})) +
        Show(Call("path_get_name", {Num(0)})) + gamesrc::Set("p", Call("path_add", {})) +
        Show(Call("path_get_name", {p})) + Show(Call("path_get_closed", {p})) +
        Do(Call("path_set_closed", {p, Num(0)})) + Do(Call("path_add_point", {p, Num(0), Num(0), Num(100)})) +
        Do(Call("path_add_point", {p, Num(0), Num(40), Num(100)})) + Do(Call("path_append", {p, Num(0)})) +
        Show(Call("path_get_number", {p})) + Show(Call("path_get_point_x", {p, Num(3)})) +
        Show(Call("path_get_y", {p, Num(0.25)})) + Do(Call("path_shift", {p, Num(5), Num(0)})) +
        Show(Call("path_get_point_x", {p, Num(0)})) + Show(Call("path_duplicate", {p})) +
        Show(Call("path_exists", {Num(2)})) + Show(Call("path_delete", {Num(2)})) +
        Show(Call("path_exists", {Num(2)})) + Show(Call("path_get_length", {Num(2)})) +
        Show(Call("path_get_length", {Call("asset_get_index", {Str("pth_line")})})) +
        Show(Call("asset_get_type", {Str("pth_line")})) +
        Show(Call("array_length", {Call("asset_get_ids", {Num(4)})}))));
    // Two values worked out: the speed halfway is (100 + 50) / 2 = 75, the omitted speed counting
    // as 100. After the append, p runs (0,0), (0,40), (0,0), (100,0), length 180; a quarter is 45,
    // which is 5 back from (0,40), so y is 35. The closing 2 counts pth_line and __newpath1, as
    // the duplicate has been deleted.
    EXPECT_EQ(out, (Lines{"100", "75", "pth_line", "__newpath1", "1", "4", "100", "35", "5", "2", "1", "1",
                          "0", "-1", "100", "4", "2"}));
}

TEST(PathBuiltins, RefusalsAndTheSelfAssignment)
{
    struct Case
    {
        std::string body;
        // Text the error must contain; an empty string means the body has to run without an error,
        // as when an empty path is appended.
        const char* message;
    } cases[] = {
        {Do(Call("path_assign", {Num(0), Num(0)})), "ERROR: Can not assign a path to itself!"},
        {Do(Call("path_append", {Num(0), Call("path_add", {})})), ""},
        {Show(Call("path_get_length", {Num(1)})), "invalid reference to (path) - requested 1 max is 1"},
        {Do(Call("path_start", {Num(0), Num(1), Num(0), Num(0)})),
         "path_start :: function cannot be called from outside the scope of an instance"},
        {Do(Call("path_end", {})),
         "path_end :: function cannot be called from outside the scope of an instance"},
        {Do(Call("draw_path", {Num(4), Num(0), Num(0), Num(1)})), "Trying to drawn non-existing path."},
        {Do(Call("mp_grid_path", {Num(0), Num(7), Num(0), Num(0), Num(0), Num(0), Num(0)})),
         "Trying to assign to a non-existing path."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Each body runs as a game of its own, so path 0 is the only path unless the body adds
        // another.
        const std::string err = testgame::ErrorOf(Program(c.body));
        if (*c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}
} // namespace
