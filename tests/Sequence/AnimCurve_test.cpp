// Animation curves: channels read from assembled ACRV chunks evaluate as an
// independent model says (animcurve_model.py beside this file), samples are
// rebuilt when a point changes and only then, the curve table keeps its slot
// rules, malformed chunks fail the load, and scripts reach curves, channels and
// points through the property rules every sequence object shares.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// samples is the count expected after evaluation: the number of points for linear, (points - 1) *
// iterations + 1 for Catmull-Rom and (points - 1) * iterations * 2 + 1 for Bezier. Three points
// with 16 iterations give 33 for Catmull-Rom; two Bezier points with 4 give 9.
struct ChannelCase
{
    const char* what;
    int type, iterations;
    std::vector<std::vector<double>> points; // x, value, inx, iny, outx, outy
    size_t samples;
};

// Nine significant digits are enough to bring a float back unchanged, so the assembler and the
// model start from the same numbers.
std::string Fmt(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// The empty curve takes slot 0, which puts Table in slot 1, where the test looks it up. All cases
// become channels of that one curve, in order.
std::string CurveSource(const std::vector<ChannelCase>& cases)
{
    std::string s = ".code main\n    exit.i\n.end\n.emptyanimcurve\n.animcurve Table\n";
    for (const ChannelCase& c : cases)
    {
        s += "    .channel ch type=" + std::to_string(c.type) + " iterations=" + std::to_string(c.iterations) + "\n";
        for (const auto& p : c.points)
        {
            s += "        .point";
            for (double v : p)
                s += " " + Fmt(v);
            s += "\n";
        }
    }
    return s + ".endanimcurve\n";
}

// Channels keep the order of cases, since the model's answers are matched by position. Each point
// must have all six numbers, because the inner loop reads indices 0 to 5.
std::string ModelJson(const std::vector<ChannelCase>& cases, const std::vector<double>& xs)
{
    std::string j = "{\"channels\":[";
    for (size_t i = 0; i < cases.size(); ++i)
    {
        j += (i ? "," : "") + std::string("{\"type\":") + std::to_string(cases[i].type) +
             ",\"iterations\":" + std::to_string(cases[i].iterations) + ",\"points\":[";
        for (size_t k = 0; k < cases[i].points.size(); ++k)
        {
            j += k ? ",[" : "[";
            for (size_t v = 0; v < 6; ++v)
                j += (v ? "," : "") + Fmt(cases[i].points[k][v]);
            j += "]";
        }
        j += "]}";
    }
    j += "],\"xs\":[";
    for (size_t i = 0; i < xs.size(); ++i)
        j += (i ? "," : "") + Fmt(xs[i]);
    return j + "]}";
}

// Gives an empty string when the pipe cannot be opened or the script fails, so callers need just
// one check.
std::string RunModel(const std::string& json)
{
    // The JSON goes to the shell in single quotes. That works because ModelJson writes only its
    // own keys, punctuation and numbers, none of which contains a single quote.
    FILE* pipe = popen(("python3 '" RUNNER_SOURCE_DIR "/tests/Sequence/animcurve_model.py' '" + json + "'").c_str(), "r");
    if (!pipe) return "";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    // Output from a script that ended with an error is dropped, as it may be incomplete.
    return pclose(pipe) == 0 ? text : "";
}

TEST(AnimCurveChannels, SamplesAndValuesMatchTheModel)
{
    const std::vector<ChannelCase> cases = {
        {"linear", 0, 16, {{0, 0, 0, 0, 0, 0}, {1, 10, 0, 0, 0, 0}}, 2},
        {"linear, three points and a step", 0, 16, {{0, 1, 0, 0, 0, 0}, {0.5, 1, 0, 0, 0, 0}, {0.5, 4, 0, 0, 0, 0}, {1, -2, 0, 0, 0, 0}}, 4},
        {"an unknown type is linear", 7, 16, {{0, 3, 0, 0, 0, 0}, {1, 5, 0, 0, 0, 0}}, 2},
        {"Catmull-Rom, 3 points", 1, 16, {{0, 0, 0, 0, 0, 0}, {0.4, 1, 0, 0, 0, 0}, {1, 0.25, 0, 0, 0, 0}}, 33},
        {"Catmull-Rom, all values negative", 1, 8, {{0, -5, 0, 0, 0, 0}, {0.3, -1, 0, 0, 0, 0}, {0.7, -9, 0, 0, 0, 0}, {1, -3, 0, 0, 0, 0}}, 25},
        {"Catmull-Rom, equal values", 1, 5, {{0, 2, 0, 0, 0, 0}, {0.5, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}}, 11},
        {"Bezier, zero handles", 2, 4, {{0, 0, 0, 0, 0, 0}, {1, 8, 0, 0, 0, 0}}, 9},
        {"Bezier, handles", 2, 6, {{0, 0, 0, 0, 0.1, 0.9}, {0.6, 1, -0.2, 0.3, 0.1, -0.5}, {1, 0.2, -0.1, 0, 0, 0}}, 25},
        {"one point", 0, 16, {{0.3, 7, 0, 0, 0, 0}}, 1},
        {"no points", 0, 16, {}, 0},
        {"Catmull-Rom with one point", 1, 16, {{0.5, 4, 0, 0, 0, 0}}, 0},
        {"Bezier with no iterations", 2, 0, {{0, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}}, 1},
    };
    const std::vector<double> xs = {-3, 0, 0.1, 0.25, 0.3, 0.4, 0.5, 0.55, 0.62, 0.7, 0.9, 0.999, 1, 2};
    const std::string model = RunModel(ModelJson(cases, xs));
    ASSERT_FALSE(model.empty());
    testgame::Game g(CurveSource(cases));
    ASSERT_TRUE(g.ok()) << g.error();
    AnimationCurve* curve = g_AnimCurveManager.GetCurve(1);
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->m_channels.size(), cases.size());
    // The model prints, for each channel, a word, a sample count and one value for each x. Every
    // iteration has to consume exactly that much, or the later channels read the wrong numbers.
    std::istringstream in(model);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        std::string word;
        size_t count = 0;
        in >> word >> count;
        AnimationCurveChannel* ch = curve->Channel(i);
        // Evaluate first, inspect m_samples afterwards: the samples are brought up to date during
        // evaluation.
        std::vector<float> got;
        for (double x : xs)
            got.push_back(ch->Evaluate((float)x));
        EXPECT_EQ(ch->m_samples.size(), cases[i].samples);
        EXPECT_EQ(count, cases[i].samples);
        for (size_t k = 0; k < xs.size(); ++k)
        {
            double want = 0;
            in >> want;
            // The channel computes in float and the answer is read as double, so the two are
            // compared with a tolerance.
            EXPECT_NEAR(got[k], want, 1e-5) << "at " << xs[k];
        }
        // The spline's own rules: the last sample is the last point exactly, and x
        // never decreases inside a Catmull-Rom segment.
        if (!ch->m_samples.empty() && !cases[i].points.empty())
        {
            EXPECT_EQ(ch->m_samples.back().x, (float)cases[i].points.back()[0]);
            EXPECT_EQ(ch->m_samples.back().y, (float)cases[i].points.back()[1]);
        }
        // Skips each k that is a multiple of the iterations, where one segment meets the next:
        // with 8 iterations, samples 8, 16 and 24 are not compared with the one before. The modulo
        // needs a nonzero iteration count in all Catmull-Rom cases.
        if (cases[i].type == 1)
            for (size_t k = 1; k < ch->m_samples.size(); ++k)
                if ((k % (size_t)cases[i].iterations) != 0)
                {
                    EXPECT_GE(ch->m_samples[k].x, ch->m_samples[k - 1].x) << k;
                }
    }
    // Comes from the Catmull-Rom case with a single point, which yields no samples but does not
    // stop the game.
    EXPECT_NE(g.OutputText().find("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"),
              std::string::npos);
}

TEST(AnimCurveChannels, APointChangeRebuildsTheSamplesANameChangeDoesNot)
{
    testgame::Game g(".code main\n    exit.i\n.end\n.animcurve C\n    .channel ch\n        .point 0 0\n"
                     "        .point 1 10\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    AnimationCurveChannel* ch = g_AnimCurveManager.GetCurve(0)->Channel(0);
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5.0f);
    // A sample changed behind the channel's back shows whether a rebuild ran.
    ch->m_samples[0].y = 100;
    // (100 + 10) / 2 = 55 shows that the altered sample is still in use.
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 55.0f);
    ch->MarkChanged(); // as a name change does
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 55.0f);
    ch->Point(1)->m_value = 20;
    ch->Point(1)->MarkChanged(); // as a "value" write does
    // The rebuild restores the first sample to 0 and takes the new end value, so the middle is (0
    // + 20) / 2 = 10. Had the altered sample survived, it would be 60.
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 10.0f);
}

TEST(AnimCurveTable, SlotsLookupsAndTheDoublingRule)
{
    testgame::Game g(".code main\n    exit.i\n.end\n.emptyanimcurve\n.animcurve Wave\n    .channel ch type=5\n"
                     ".endanimcurve\n.animcurve Wave\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    AnimationCurveManager& m = g_AnimCurveManager;
    // The empty curve counts as used although its slot holds nothing, which is why
    // AnimCurve_Exists(0) is false with a count of 3.
    EXPECT_EQ(m.m_usedCount, 3);
    EXPECT_EQ(m.m_slotCount, 3);
    EXPECT_FALSE(AnimCurve_Exists(0));
    EXPECT_TRUE(AnimCurve_Exists(1));
    // Two curves are called Wave; the lower slot wins. The comparison respects case.
    EXPECT_EQ(AnimCurve_Find("Wave"), 1);
    EXPECT_EQ(AnimCurve_Find("wave"), -1);
    EXPECT_STREQ(AnimCurve_GetName(2), "Wave");
    EXPECT_EQ(AnimCurve_GetName(7), nullptr);
    // An unknown type is stored as it was read and not replaced by a known one.
    EXPECT_EQ(m.GetCurve(1)->Channel(0)->m_type, 5);
    EXPECT_EQ(m.GetCurve(1)->m_fromArchive, 1);
    // Used count equals slot count: the table doubles, and the new curve still
    // takes the lowest empty slot; the next one fills the first slot past the old end.
    AnimationCurve* a = m.CreateCurve();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_index, 0);
    EXPECT_EQ(m.m_slotCount, 6);
    EXPECT_EQ(m.CreateCurve()->m_index, 3);
    std::vector<int32_t> ids;
    AnimCurve_GetAllIndices(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3}));

    // An embedded record: registered, it takes a slot; else it stays in no table.
    std::vector<uint8_t> record(8 + 16 + 24, 0);
    record[4] = 1;      // one channel
    record[8 + 12] = 1; // one point
    const float point[6] = {0.5f, 3, 0, 0, 0, 0};
    // The point follows the 8-byte head and the 16-byte channel, hence offset 24.
    memcpy(&record[24], point, sizeof point);
    const uint8_t* cursor = record.data();
    AnimationCurve* embedded = Sequence_LoadCurve(&cursor, record.data() + record.size(), record.data(),
                                                  (uint32_t)record.size(), true);
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->m_index, 4);
    // A successful read moves the cursor to the first byte after the record, where a caller would
    // continue.
    EXPECT_EQ(cursor, record.data() + record.size());
    // With a single point, an x beyond it still gives that point's value.
    EXPECT_FLOAT_EQ(embedded->Channel(0)->Evaluate(0.9f), 3.0f);
    cursor = record.data();
    AnimationCurve* own = Sequence_LoadCurve(&cursor, record.data() + record.size(), record.data(),
                                             (uint32_t)record.size(), false);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->m_index, -1);
    cursor = record.data();
    // The limit of 30 falls inside the point, which runs from 24 to 48. The read gives null and
    // leaves the cursor where it was.
    EXPECT_EQ(Sequence_LoadCurve(&cursor, record.data() + 30, record.data(), (uint32_t)record.size(), false), nullptr);
    EXPECT_EQ(cursor, record.data());
    // An unregistered curve is in no table, so without the collector the test is the one that has
    // to delete it.
    if (!g_GCActive) delete own;
}

TEST(AnimCurveTable, ChunksThatLeaveTheArchiveFailTheLoad)
{
    const std::string head = ".code main\n    exit.i\n.end\n";
    {
        // Negative counts read nothing at their level.
        testgame::Game g(head + ".chunk ACRV\n    .u32 0\n    .u32 1\n    .ptr c\nc:\n    .str \"N\"\n    .u32 0\n"
                                "    .i32 1\n    .u32 0\n    .u32 1\n    .u32 16\n    .i32 -4\n.endchunk\n");
        ASSERT_TRUE(g.ok()) << g.error();
        ASSERT_TRUE(AnimCurve_Exists(0));
        // The point count of -4 is taken as no points, and the channel itself is still created.
        EXPECT_EQ(g_AnimCurveManager.GetCurve(0)->Channel(0)->m_points.size(), 0u);
        // A name offset of zero gives a null name, so a reader of m_name has to allow for one.
        EXPECT_EQ(g_AnimCurveManager.GetCurve(0)->Channel(0)->m_name, nullptr);
    }
    // One case for each level: a curve count without its entries, a curve pointer far outside the
    // archive, a channel count without channels and a point count without points.
    const char* bad[] = {
        ".chunk ACRV\n    .u32 0\n    .u32 1000\n.endchunk\n",
        ".chunk ACRV\n    .u32 0\n    .u32 1\n    .u32 0x7ffffff0\n.endchunk\n",
        ".chunk ACRV\n    .u32 0\n    .u32 1\n    .ptr c\nc:\n    .str \"C\"\n    .u32 0\n    .i32 50\n.endchunk\n",
        ".chunk ACRV\n    .u32 0\n    .u32 1\n    .ptr c\nc:\n    .str \"C\"\n    .u32 0\n    .i32 1\n    .str \"ch\"\n"
        "    .u32 0\n    .u32 16\n    .i32 100000000\n.endchunk\n",
    };
    for (const char* chunk : bad)
    {
        SCOPED_TRACE(chunk);
        testgame::Game g(head + chunk);
        EXPECT_FALSE(g.ok());
        EXPECT_NE(g.error().find("Malformed archive: the animation curves chunk"), std::string::npos) << g.error();
        // A failed load must leave no slots behind, including the cases where a curve had a valid
        // name before the bad count.
        EXPECT_EQ(g_AnimCurveManager.m_slotCount, 0);
    }
    testgame::Unload();
}

TEST(SequenceObjects, VersionsAndChangedSince)
{
    CurvePoint a;
    const int32_t made = a.m_changeVersion;
    // The constructor takes the current version for both stamps and advances the counter, so
    // Sequence_GetVersion is already one ahead.
    EXPECT_EQ(a.m_refreshStamp, made);
    EXPECT_EQ(Sequence_GetVersion(), made + 1);
    // The comparison is strict: an object has not changed since its own version, only since an
    // earlier one.
    EXPECT_FALSE(a.ChangedSince(made));
    EXPECT_TRUE(a.ChangedSince(made - 1));
    a.MarkChanged();
    EXPECT_EQ(a.m_changeVersion, made + 1);
    EXPECT_TRUE(a.ChangedSince(made));
    // After a mark the refresh stamp is level with the global version, whereas after construction
    // it was one behind.
    EXPECT_EQ(a.m_refreshStamp, Sequence_GetVersion());

    // Track ids only grow; the map finds a track by id until it leaves.
    const int32_t id = Sequence_NewTrackId();
    EXPECT_EQ(Sequence_NewTrackId(), id + 1);
    Sequence_TrackMapInsert(id, &a);
    EXPECT_EQ(Sequence_TrackMapFind(id), &a);
    // The map holds the address of a local object, so the entry has to go before the test returns.
    Sequence_TrackMapDelete(id);
    EXPECT_EQ(Sequence_TrackMapFind(id), nullptr);
}

TEST(SequenceObjects, WithoutTheCollectorAListWriteDeletesWhatLeavesTheList)
{
    testgame::Game g(".code main\n    exit.i\n.end\n.animcurve C\n    .channel ch\n        .point 0 1\n"
                     "        .point 1 2\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    AnimationCurveChannel* ch = g_AnimCurveManager.GetCurve(0)->Channel(0);
    // The new list will hold just the second point. The write must therefore drop the first one
    // and move this one to index 0 without deleting it.
    SequenceObjectBase* kept = ch->m_points[1];
    RValue array = RValue_Undefined();
    RefArray* a = RefArray_Create();
    ASSERT_TRUE(RefArray_Reserve(a, 1));
    // Reserving makes room but the length is set by hand, before the item is filled.
    a->length = 1;
    SequenceValue_Set(RefArray_GetItem(a, 0), kept);
    array.kind = RVK_Array;
    array.pArr = a;
    // Only C++ locals refer to the array, so it is rooted here in case a collection runs before
    // the assignment.
    GCTempRoot held(a->owner);
    // The class's "points" property on the shared prototype, as a script's
    // assignment reaches it.
    RValue slot = RValue_Undefined();
    Object_GetOwnProperty(ch->m_prototype, &slot, "points");
    ASSERT_TRUE(Property_IsObject(&slot));
    const bool active = g_GCActive;
    // Switched off just around the write and restored before the checks, so a failing check cannot
    // leave the collector disabled for later tests.
    g_GCActive = false;
    const int32_t before = ObjectTable_Used();
    Property_Assign(&slot, &array, ch, ARRAY_INDEX_NONE);
    g_GCActive = active;
    EXPECT_EQ(ch->m_points.size(), 1u);
    EXPECT_EQ(ch->m_points[0], kept);
    EXPECT_EQ(ObjectTable_Used(), before - 1); // the point that left was deleted
}

// Rows of kinds no curve property has yet: a ranged enumeration, a flag and a
// read-only row, over fields of a channel and a curve.
constexpr SequenceProperty kRangedRow{
    "loopmode", SequencePropertyKind::Int, SEQK_CHANNEL,
    [](SequenceObjectBase* o) -> void* { return &static_cast<AnimationCurveChannel*>(o)->m_type; }, nullptr, true,
    true, 2, "Trying to set loopmode property of sequence to out-of-bounds value %f\n"};
// Relies on the defaults for the remaining fields, which leave the row writable.
constexpr SequenceProperty kFlagRow{
    "fromArchive", SequencePropertyKind::Flag, SEQK_CURVE,
    [](SequenceObjectBase* o) -> void* { return &static_cast<AnimationCurve*>(o)->m_fromArchive; }};
// The final false is what makes the row read-only and leaves its entry without a setter.
constexpr SequenceProperty kReadOnlyRow{
    "type", SequencePropertyKind::Int, SEQK_CHANNEL,
    [](SequenceObjectBase* o) -> void* { return &static_cast<AnimationCurveChannel*>(o)->m_type; }, nullptr, false};

TEST(SequencePropertyRows, RangesFlagsAndReadOnlyRows)
{
    testgame::Game g(".code main\n    exit.i\n.end\n.animcurve C\n    .channel ch type=1\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    AnimationCurve* curve = g_AnimCurveManager.GetCurve(0);
    AnimationCurveChannel* ch = curve->Channel(0);
    RValue index;
    // Stands for "no index", as in a plain member access; the row functions expect an index
    // argument even then.
    index.v64 = ARRAY_INDEX_NONE;
    index.flags = 0;
    index.kind = RVK_Int64;
    // The value comes first and the index second, but the count passed is 1: the index is not
    // counted as an argument.
    auto write = [&](const SequenceProperty& row, SequenceObjectBase* obj, double v)
    {
        RValue value = RValue_Real(v);
        RValue* args[2] = {&value, &index};
        SequenceProperty_Write(row, obj, 1, args);
    };
    write(kRangedRow, ch, -1);
    write(kRangedRow, ch, 3);
    // Both refused writes left the old value in place; nothing was clamped to 0 or 2.
    EXPECT_EQ(ch->m_type, 1);
    write(kRangedRow, ch, 2);
    EXPECT_EQ(ch->m_type, 2);
    const std::string text = g.OutputText();
    EXPECT_NE(text.find("Trying to set loopmode property of sequence to out-of-bounds value -1.000000"),
              std::string::npos) << text;
    EXPECT_NE(text.find("out-of-bounds value 3.000000"), std::string::npos);
    // A flag is set by comparing with one half and not by cutting off the fraction: 0.7 stores 1,
    // while exactly 0.5 stores 0.
    write(kFlagRow, curve, 0.7);
    RValue got = RValue_Undefined();
    RValue* readArgs[1] = {&index};
    SequenceProperty_Read(kFlagRow, curve, &got, 1, readArgs);
    EXPECT_EQ(RValue_Kind(got), (uint32_t)RVK_Number);
    EXPECT_EQ(got.val, 1.0);
    write(kFlagRow, curve, 0.5);
    // The exact half falls on the false side.
    EXPECT_EQ(curve->m_fromArchive, 0);
    // A row on the wrong class does nothing.
    write(kRangedRow, curve, 0);
    // Scripts can be refused a write through the missing setter alone, before the row function is
    // reached.
    const NativePropertyEntry readOnly = SEQUENCE_PROPERTY(kReadOnlyRow), ranged = SEQUENCE_PROPERTY(kRangedRow);
    EXPECT_EQ(readOnly.setter, nullptr);
    EXPECT_NE(ranged.setter, nullptr);
}

// ---- scripts and the property rules ---------------------------------------------------------

// test_curve(i): curve i of the table as a struct value.
void F_TestCurve(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AnimationCurve* c = argc > 0 ? g_AnimCurveManager.GetCurve(RValue_ToInt32(&args[0])) : nullptr;
    if (c)
        SequenceValue_Set(&r, c);
    else
        r = RValue_Real(-1);
}

// obj.prop[index] with obj and index given as code.
std::string Indexed(const std::string& obj, const std::string& prop, int index)
{
    return obj + "    push.i " + std::to_string(index) + "\n    push.v stacktop." + prop + "!immtarget\n";
}
std::string Member(const std::string& obj, const std::string& prop)
{
    return obj + "    push.v stacktop." + prop + "\n";
}
// The value is pushed before the object and the index, because the pop takes those two from the
// top and then the value beneath. Nothing is left on the stack.
std::string SetIndexed(const std::string& obj, const std::string& prop, int index, const std::string& value)
{
    return value + obj + "    push.i " + std::to_string(index) + "\n    pop.v.v stacktop." + prop + "!immtarget\n";
}
std::string SetMember(const std::string& obj, const std::string& prop, const std::string& value)
{
    return value + obj + "    pop.v.v stacktop." + prop + "\n";
}
// The "t: " prefix marks the lines that a test later picks out of the console output.
std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {Str("t: {0}"), value}));
}

// Adds test_curve to the games a test runs. The hook is in place before the test body starts a
// game, and it is restored before the base class tears down.
class SequenceProperties : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_curve", F_TestCurve, 1, false); };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    void (*m_saved)() = nullptr;
};

TEST_F(SequenceProperties, CurvesChannelsAndPointsFollowTheCommonRules)
{
    const std::string ch = Get("ch"), other = Get("other");
    const std::string points = Member(ch, "points");
    // Each entry has to leave one value for CatchEach. Reads do so by themselves; the writes leave
    // nothing and get a dummy zero appended.
    const std::vector<std::string> refused = {
        Indexed(ch, "name", 0),
        SetIndexed(ch, "type", 0, Num(2)) + Num(0),
        Indexed(ch, "points", 5),
        SetIndexed(ch, "points", 4, Indexed(other, "points", 0)) + Num(0),
        SetMember(ch, "points", Call("@@NewLFLArray@@", {Indexed(other, "points", 0), Indexed(other, "points", 0), Num(5)})) +
            Num(0),
        SetIndexed(ch, "points", 0, Num(1)) + Num(0),
    };
    // Index 2 is the length of a two-point list, so that write appends. Assigning a number to
    // points changes nothing. A fetched array is a copy: array_push makes it 4 long while the
    // channel keeps 3. The points themselves are shared, so setting the value to 6 through the
    // other channel shows up in this one. The last handle names slot 1, which is empty, and so
    // becomes -1.
    const std::string body =
        Set("curve", Call("test_curve", {Num(0)})) + Set("ch", Indexed(Get("curve"), "channels", 0)) +
        Set("other", Indexed(Get("curve"), "channels", 1)) + CatchEach(refused) +
        Show(Call("array_length", {points})) + Show(Member(ch, "type")) +
        SetIndexed(ch, "points", 2, Indexed(other, "points", 0)) + Show(Call("array_length", {points})) +
        SetMember(ch, "points", Num(3)) + Show(Call("array_length", {points})) +
        SetMember(ch, "name", Str("renamed")) + Show(Member(ch, "name")) + Show(Member(Get("curve"), "name")) +
        Set("first", points) + Do(Call("array_push", {Get("first"), Num(1)})) +
        Show(Call("array_length", {points})) + Show(Call("array_length", {Get("first")})) +
        SetMember(Indexed(other, "points", 0), "value", Num(6)) +
        Show(Member(Indexed(ch, "points", 2), "value")) + Show(Member(ch, "iterations")) +
        Show(Call("handle_parse", {Str("ref animcurve Shape")})) + Show(Call("handle_parse", {Str("ref animcurve 1")}));
    const std::string source = ".code main\n" + body + "    exit.i\n.end\n.animcurve Shape\n    .channel a\n"
                               "        .point 0 1\n        .point 1 2\n    .channel b type=1 iterations=4\n"
                               "        .point 0.5 4\n.endanimcurve\n";
    EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    // Hides the fixture's member of the same name, which is why the loops below say this->lines.
    std::vector<std::string> lines;
    for (const std::string& l : this->lines)
        if (l.rfind("t: ", 0) == 0) lines.push_back(l);
    // The refusals in order, each caught by its own handler.
    std::string text;
    for (const std::string& l : this->lines)
        text += l + "\n";
    // Moves past each match, so the messages must appear in this order and the one listed twice
    // must really occur twice.
    size_t at = 0;
    for (const char* m : {"message : \"trying to index a property which is not an array\"",
                          "message : \"trying to index a property which is not an array\"",
                          "message : \"Trying to access entry 5 in an array with 2 elements\"",
                          "message : \"Array index 4 passed to points property is invalid\nYou can only overwrite an "
                          "existing entry or add a new one just following the existing entries\"",
                          "message : \"Entry 2 in array passed to points property is not a point\"",
                          "message : \"Parameter passed to points property is not a point\""})
    {
        const size_t found = text.find(m, at);
        EXPECT_NE(found, std::string::npos) << m;
        if (found != std::string::npos) at = found + 1;
    }
    std::vector<std::string> shown;
    // Values that begin with a brace are the caught errors, checked above; the rest lose the
    // three-character prefix.
    for (const std::string& l : lines)
        if (l.rfind("t: {", 0) != 0) shown.push_back(l.substr(3));
    EXPECT_EQ(shown, (std::vector<std::string>{"2", "0", "3", "3", "renamed", "Shape", "3", "4", "6", "16",
                                               "ref animcurve 0", "ref animcurve -1"}));
}
} // namespace

namespace
{
// Iterations a channel could not use (2 GB of samples, or a doubled count past
// 2^31) are bounded where they are set: the archive's, and a script's. Each gives
// its console line once, reads back as the bound and evaluates as a real curve.
TEST_F(SequenceProperties, IterationsPastWhatAChannelUsesAreBoundedOnBothRoads)
{
    const std::string curve = Call("test_curve", {Num(0)});
    const std::string a = Indexed(Get("curve"), "channels", 0), b = Indexed(Get("curve"), "channels", 1);
    // Each bounded count is followed by an evaluation, to show that the channel still works with
    // it. For b, 1073741824 doubled is 2147483648, one more than a signed 32-bit integer can hold,
    // so it must be bounded before the doubling.
    const std::string body = Set("curve", curve) + Show(Member(a, "iterations")) +
                             Show(Call("animcurve_channel_evaluate", {a, Num(1)})) +
                             SetMember(b, "iterations", Num(1073741824)) + Show(Member(b, "iterations")) +
                             Show(Call("animcurve_channel_evaluate", {b, Num(0.5)})) +
                             SetMember(b, "iterations", Num(400000000)) + Show(Member(b, "iterations")) +
                             Show(Call("animcurve_channel_evaluate", {b, Num(0)}));
    const std::string source = ".code main\n" + body + "    exit.i\n.end\n.animcurve Shape\n"
                               "    .channel a type=1 iterations=400000000\n"
                               "        .point 0 1\n        .point 0.5 3\n        .point 1 2\n"
                               "    .channel b type=2\n        .point 0 0\n        .point 1 1\n.endanimcurve\n";
    EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    std::vector<std::string> shown;
    int bounded = 0;
    for (const std::string& l : lines)
    {
        if (l.rfind("t: ", 0) == 0) shown.push_back(l.substr(3));
        if (l.rfind("Animation curve channel iterations ", 0) == 0) ++bounded;
    }
    // Channel a gives its last point's value 2 at x = 1. Channel b gives 0.50 halfway and 0 at its
    // start, and the iterations read back as 1024 each time.
    EXPECT_EQ(shown, (std::vector<std::string>{"1024", "2", "1024", "0.50", "1024", "0"}));
    // One line from the archive's channel a and one for each of the two script writes to b; the
    // evaluations add none.
    EXPECT_EQ(bounded, 3);
}
} // namespace
