// Poses of the runtime against the Python model of the format's formulas
// (spine_reference.py): the same scenario posed by both, every bone's world position,
// angles and scales, every slot's colours and every shown vertex attachment's world
// vertices compared. The rig (rig-3.json, and rig-4.json, the same rig written in the
// 4.x form) has two- and one-bone IK (softness, stretch, compress, unequal scales),
// transform constraints of all four kinds, path constraints (open at constant speed,
// closed by lengths), a weighted and an unweighted mesh with deform keys, a linked
// mesh, colour and two-colour keys, and bones of every inherit mode; physics.json has
// the 4.2 physics constraints, stepped as the skeleton moves, turns and mirrors.
#include "Spine/Spine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Loaded
{
    SpAtlas* atlas = nullptr;
    SpSkeletonJson* json = nullptr;
    SpSkeletonData* data = nullptr;
    Loaded(const std::string& skeleton, const std::string& atlasFile)
    {
        const std::string a = ReadText(kFixtures + atlasFile), j = ReadText(kFixtures + skeleton);
        atlas = SpAtlas_Create(a.data(), (int)a.size(), "", nullptr);
        json = SpSkeletonJson_Create(atlas);
        data = SpSkeletonJson_ReadSkeletonData(json, j.data(), (int)j.size());
    }
    ~Loaded()
    {
        SpSkeletonData_Dispose(data);
        SpSkeletonJson_Dispose(json);
        SpAtlas_Dispose(atlas);
    }
};

// One printed line: its kind ("bone", "slot", "vertices"), its name, its numbers.
struct Row
{
    std::string kind, name;
    std::vector<double> values;
};

std::vector<Row> Parse(const std::string& text)
{
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream l(line);
        Row r;
        l >> r.kind >> r.name;
        double v;
        while (l >> v) r.values.push_back(v);
        // A bone's matrix as its axes' angles (degrees) and lengths.
        if (r.kind == "bone" && r.values.size() == 6)
        {
            const double a = r.values[2], b = r.values[3], c = r.values[4], d = r.values[5];
            r.values = {r.values[0], r.values[1], atan2(c, a) * 180 / M_PI, atan2(d, b) * 180 / M_PI, hypot(a, c),
                        hypot(b, d)};
        }
        if (!r.kind.empty()) rows.push_back(r);
    }
    return rows;
}

// The scenario through the runtime, printed as the model prints it.
std::string PoseHere(SpSkeletonData* data, const std::string& scenario, int physics = SP_PHYSICS_UPDATE)
{
    SpSkeleton* sk = SpSkeleton_Create(data);
    SpAnimationStateData* sd = SpAnimationStateData_Create(data);
    SpAnimationState* st = SpAnimationState_Create(sd);
    std::ostringstream out;
    out.precision(9);
    std::istringstream in(scenario);
    std::string cmd;
    std::vector<float> world;
    while (in >> cmd)
    {
        if (cmd == "place")
        {
            int yDown;
            in >> sk->x >> sk->y >> sk->scaleX >> sk->scaleY >> yDown;
            Spine_SetYDown(yDown != 0);
        }
        else if (cmd == "skin")
        {
            std::string name;
            in >> name;
            EXPECT_TRUE(SpSkeleton_SetSkinByName(sk, name.c_str())) << name;
        }
        else if (cmd == "mix")
        {
            std::string a, b;
            float s;
            in >> a >> b >> s;
            EXPECT_TRUE(SpAnimationStateData_SetMixByName(sd, a.c_str(), b.c_str(), s));
        }
        else if (cmd == "set")
        {
            int track, loop;
            std::string name;
            in >> track >> name >> loop;
            EXPECT_NE(SpAnimationState_SetAnimationByName(st, track, name.c_str(), loop != 0), nullptr) << name;
        }
        else if (cmd == "settle") SpAnimationState_SettleMixOut(st, sk);
        else if (cmd == "empty")
        {
            int track;
            float s;
            in >> track >> s;
            SpAnimationState_SetEmptyAnimation(st, track, s);
        }
        else if (cmd == "update")
        {
            float s;
            in >> s;
            SpAnimationState_Update(st, s);
        }
        else if (cmd == "time")
        {
            float s;
            in >> s;
            SpSkeleton_Update(sk, s);
        }
        else if (cmd == "move")
        {
            float x, y;
            in >> x >> y;
            SpSkeleton_PhysicsTranslate(sk, x, y);
        }
        else if (cmd == "turn")
        {
            float x, y, degrees;
            in >> x >> y >> degrees;
            SpSkeleton_PhysicsRotate(sk, x, y, degrees);
        }
        else if (cmd == "pull") in >> sk->windX >> sk->windY >> sk->gravityX >> sk->gravityY;
        else if (cmd == "reset") SpSkeleton_ResetPhysics(sk);
        else if (cmd == "mirror")
        {
            int x, y;
            in >> x >> y;
            SpSkeleton_PhysicsMirror(sk, x != 0, y != 0);
        }
        else if (cmd == "apply" || cmd == "sample")
        {
            SpAnimationState_Apply(st, sk);
            SpSkeleton_UpdateWorldTransformPhysics(sk, physics);
            if (cmd == "apply") continue;
            for (int i = 0; i < sk->bonesCount; ++i)
            {
                const SpBone* b = sk->bones[i];
                out << "bone " << b->data->name << " " << b->worldX << " " << b->worldY << " " << b->a << " " << b->b
                    << " " << b->c << " " << b->d << "\n";
            }
            for (int i = 0; i < sk->slotsCount; ++i)
            {
                const SpSlot* s = sk->slots[i];
                out << "slot " << s->data->name << " " << s->color.r << " " << s->color.g << " " << s->color.b << " "
                    << s->color.a << " " << s->darkColor.r << " " << s->darkColor.g << " " << s->darkColor.b << "\n";
            }
            for (int i = 0; i < sk->slotsCount; ++i)
            {
                const SpSlot* s = sk->drawOrder[i];
                const SpAttachment* a = s->attachment;
                if (!a || !(a->type == SP_ATTACHMENT_MESH || a->type == SP_ATTACHMENT_PATH ||
                            a->type == SP_ATTACHMENT_BOUNDING_BOX))
                    continue;
                const auto* va = (const SpVertexAttachment*)a;
                world.assign((size_t)va->worldVerticesLength, 0);
                SpVertexAttachment_ComputeWorldVertices(va, s, 0, va->worldVerticesLength, world.data(), 0, 2);
                out << "vertices " << s->data->name;
                for (float v : world) out << " " << v;
                out << "\n";
            }
        }
    }
    SpAnimationState_Dispose(st);
    SpAnimationStateData_Dispose(sd);
    SpSkeleton_Dispose(sk);
    Spine_SetYDown(false);
    return out.str();
}

std::string PoseByModel(const std::string& skeleton, const std::string& scenario)
{
    const std::string path = testing::TempDir() + "spine_scenario_" + skeleton + ".txt";
    {
        std::ofstream out(path);
        out << scenario;
    }
    const std::string command = "python3 '" RUNNER_SOURCE_DIR "/tests/Spine/spine_reference.py' '" + kFixtures +
                                skeleton + "' --all < '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
    EXPECT_EQ(pclose(p), 0) << text;
    return text;
}

// Positions within 0.01 px, angles within 0.01 degrees, scales and colours within
// 1e-4; the sample a row belongs to is counted by its first bone.
void ExpectSame(const std::string& here, const std::string& model, size_t bones)
{
    const std::vector<Row> a = Parse(here), b = Parse(model);
    ASSERT_EQ(a.size(), b.size()) << "here:\n" << here << "model:\n" << model;
    size_t sample = 0, bone = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const Row &x = a[i], &y = b[i];
        if (x.kind == "bone" && bone++ % bones == 0) ++sample;
        ASSERT_EQ(x.kind + " " + x.name, y.kind + " " + y.name) << "row " << i;
        ASSERT_EQ(x.values.size(), y.values.size()) << x.kind << " " << x.name;
        for (size_t k = 0; k < x.values.size(); ++k)
        {
            double d = x.values[k] - y.values[k];
            double tolerance = 1e-4;
            if (x.kind == "vertices" || (x.kind == "bone" && k < 2)) tolerance = 0.01;
            else if (x.kind == "bone" && k < 4)
            {
                d = std::remainder(d, 360.0);
                tolerance = 0.01;
            }
            EXPECT_LE(std::fabs(d), tolerance) << "sample " << sample << " " << x.kind << " " << x.name
                                               << " value " << k << ": " << x.values[k] << " vs the model's "
                                               << y.values[k];
        }
    }
}

bool HavePython() { return system("python3 -c 'pass' > /dev/null 2>&1") == 0; }

// Unmixed at several times (curves, stepped keys, the 3.x short-way rotation, bend
// direction and deform keys), mixed into another animation and out of it, a second
// track over the first, the linked mesh's skin, an empty animation mixing out, a
// change without a mix settled at once, and another place and scale (y up).
const char* kRigScenario = "place 100 50 1 1 1\n"
                           "set 0 move 1\n"
                           "sample\n"
                           "update 0.3\nsample\n"
                           "update 0.45\nsample\n"
                           "update 0.5\nsample\n"
                           "mix move pose 0.4\n"
                           "set 0 pose 1\n"
                           "update 0.1\nsample\n"
                           "update 0.2\nsample\n"
                           "update 0.3\nsample\n"
                           "update 0.01\nsample\n"
                           "set 1 move 0\n"
                           "update 0.5\nsample\n"
                           "skin fancy\n"
                           "update 0.2\nsample\n"
                           "empty 1 0.3\n"
                           "update 0.15\nsample\n"
                           "set 0 move 1\n"
                           "settle\n"
                           "sample\n"
                           "place -20 5 1.5 0.8 0\n"
                           "update 0.6\nsample\n";
} // namespace

TEST(SkeletonPose, BothFormsOfTheRigPoseAsTheModel)
{
    if (!HavePython()) GTEST_SKIP() << "no python3";
    for (const char* file : {"rig-3.json", "rig-4.json"})
    {
        Loaded rig(file, "hero.atlas");
        ASSERT_NE(rig.data, nullptr) << file << ": " << (rig.json->error ? rig.json->error : "");
        SCOPED_TRACE(file);
        // The 4.2 form also keys a bone's inherit mode, on a second track.
        std::string scenario = kRigScenario;
        if (std::string(file) == "rig-4.json")
            scenario += "set 1 switch 1\nupdate 0.2\nsample\nupdate 0.5\nsample\nempty 1 0\nupdate 0.1\nsample\n";
        ExpectSame(PoseHere(rig.data, scenario), PoseByModel(file, scenario), (size_t)rig.data->bonesCount);
    }
}

// The hero of the other tests: region, clipping, weighted mesh, draw order and
// attachment keys, three mixes in a chain, a track over another, an empty mix.
TEST(SkeletonPose, TheHeroPosesAsTheModel)
{
    if (!HavePython()) GTEST_SKIP() << "no python3";
    const char* scenario = "place 100 50 1.5 1 1\n"
                           "sample\n"
                           "set 0 walk 1\n"
                           "sample\n"
                           "update 0.3\nsample\n"
                           "update 0.4\nsample\n"
                           "mix walk jump 0.4\nmix jump walk 0.5\n"
                           "set 0 jump 1\n"
                           "update 0.1\nsample\n"
                           "update 0.15\nsample\n"
                           "set 0 walk 1\n"
                           "update 0.2\nsample\n"
                           "update 0.6\nsample\n"
                           "set 1 jump 0\n"
                           "update 0.3\nsample\n"
                           "update 2\nsample\n"
                           "empty 1 0.5\n"
                           "update 0.25\nsample\n"
                           "place -20 5 1 2 0\n"
                           "update 0.5\nsample\n";
    Loaded hero("hero.json", "hero.atlas");
    ASSERT_NE(hero.data, nullptr);
    ExpectSame(PoseHere(hero.data, scenario), PoseByModel("hero.json", scenario), (size_t)hero.data->bonesCount);
}

// A 4.2 rig with five physics constraints (translation with a low limit, a rotating
// chain at two step rates with shear, scale and rotation at a partial mix, one that
// a skin brings) run for a little over two seconds at 60 frames a second: an
// animation keying the constraints' properties (one constraint's and the global
// ones) and a reset, the skeleton moving, teleporting, turning, pulled another way,
// a skin change, a mix into an animation with a reset key each loop, mirrored in x,
// then in y, another place and scale, a long gap and one past what a frame may step,
// and a reset.
TEST(SkeletonPose, PhysicsFollowsTheModel)
{
    if (!HavePython()) GTEST_SKIP() << "no python3";
    std::ostringstream scenario;
    scenario << "place 0 0 1 1 1\nset 0 run 1\nmix run rest 0.3\n";
    for (int frame = 1; frame <= 130; ++frame)
    {
        const char* delta = frame == 110 ? "0.5" : "0.0166667";
        scenario << "update " << delta << "\ntime " << (frame == 115 ? "10" : delta) << "\n";
        if (frame <= 40) scenario << "move 2 " << (frame % 2 ? "0.5" : "-0.5") << "\n";
        if (frame == 20) scenario << "skin caped\n";
        if (frame == 45) scenario << "move 500 0\n";
        if (frame >= 50 && frame < 54) scenario << "turn 0 0 5\n";
        if (frame == 56) scenario << "pull 0.8 0.6 0.6 -0.8\n";
        if (frame == 60) scenario << "set 0 rest 1\n";
        if (frame == 70) scenario << "place 0 0 -1 1 1\nmirror 1 0\n";
        if (frame == 85) scenario << "place 0 0 -1 -1 1\nmirror 0 1\n";
        if (frame == 100) scenario << "place -20 5 1.5 0.8 0\nmirror 1 1\n";
        if (frame == 120) scenario << "reset\n";
        scenario << (frame % 5 == 0 || (frame >= 44 && frame <= 47) ? "sample\n" : "apply\n");
    }
    Loaded rig("physics.json", "hero.atlas");
    ASSERT_NE(rig.data, nullptr) << (rig.json->error ? rig.json->error : "");
    ASSERT_EQ(rig.data->physicsConstraintsCount, 5);
    const std::string here = PoseHere(rig.data, scenario.str());
    ExpectSame(here, PoseByModel("physics.json", scenario.str()), (size_t)rig.data->bonesCount);
    // Against the animation alone, each constrained bone (or the child it carries)
    // swung clear of its pose, and the body, which nothing constrains, did not.
    const std::vector<Row> moved = Parse(here);
    const std::vector<Row> still = Parse(PoseHere(rig.data, scenario.str(), SP_PHYSICS_NONE));
    ASSERT_EQ(moved.size(), still.size());
    std::map<std::string, double> most;
    for (size_t i = 0; i < moved.size(); ++i)
        if (moved[i].kind == "bone")
        {
            // Where it stands (units) and which way it points (degrees).
            const std::vector<double>&m = moved[i].values, &n = still[i].values;
            const double off =
                std::hypot(m[0] - n[0], m[1] - n[1]) + std::fabs(std::remainder(m[2] - n[2], 360.0));
            most[moved[i].name] = std::max(most[moved[i].name], off);
        }
    for (const char* bone : {"hair1", "hair2", "tip", "tail", "antenna", "bob", "cape"})
        EXPECT_GT(most[bone], 2.0) << bone;
    EXPECT_LT(most["body"], 1e-3);
}

namespace
{
// A small 4.x skeleton whose constraints have answers that geometry alone gives.
const char* kGeometry = R"({
  "skeleton": {"spine": "4.1.20"},
  "bones": [
    {"name": "root"},
    {"name": "upper", "parent": "root", "x": 10, "y": 5, "rotation": 30, "length": 20},
    {"name": "lower", "parent": "upper", "x": 20, "rotation": -45, "length": 15},
    {"name": "target", "parent": "root", "x": 25, "y": 20},
    {"name": "pointer", "parent": "root", "x": -10, "length": 10},
    {"name": "aim", "parent": "root", "x": -10, "y": 30},
    {"name": "follower", "parent": "root", "x": 50, "y": -20, "rotation": 5},
    {"name": "leader", "parent": "root", "x": 5, "y": 6, "rotation": 70, "scaleX": 2},
    {"name": "rider", "parent": "root", "length": 5},
    {"name": "spin", "parent": "root"},
    {"name": "frame", "parent": "root", "x": 3, "y": -4, "rotation": 25, "scaleX": 1.5, "scaleY": 0.7, "shearY": 12},
    {"name": "normal", "parent": "frame", "x": 4, "y": 2, "rotation": 40, "scaleX": 1.2, "shearY": 7},
    {"name": "only", "parent": "frame", "x": 4, "rotation": 40, "scaleY": 1.3, "transform": "onlyTranslation"},
    {"name": "norot", "parent": "frame", "x": 4, "rotation": 40, "scaleX": 0.8, "transform": "noRotationOrReflection"},
    {"name": "noscale", "parent": "frame", "y": 5, "rotation": -20, "scaleX": 1.1, "transform": "noScale"},
    {"name": "noscaler", "parent": "frame", "y": 5, "rotation": -20, "shearY": -9, "transform": "noScaleOrReflection"}
  ],
  "slots": [{"name": "track", "bone": "root", "attachment": "track"}],
  "skins": [{"name": "default", "attachments": {"track": {"track": {"type": "path", "vertexCount": 6,
    "lengths": [100, 100], "vertices": [-10, 0, 0, 0, 30, 0, 70, 0, 100, 0, 110, 0]}}}}],
  "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"},
         {"name": "point", "order": 1, "bones": ["pointer"], "target": "aim"}],
  "transform": [{"name": "copy", "order": 2, "bones": ["follower"], "target": "leader", "rotation": 15, "mixX": 0}],
  "path": [{"name": "ride", "order": 3, "bones": ["rider"], "target": "track", "position": 0.5}],
  "animations": {"turn": {"bones": {"spin": {"rotate": [
    {"time": 0, "value": 0, "curve": [0.5, 0, 1, 90]}, {"time": 1, "value": 90}]}}}}
})";

struct Inline
{
    SpAtlas* atlas = SpAtlas_CreateMini("p", 4, 4, "r", 0, 0, 4, 4);
    SpSkeletonJson* json = SpSkeletonJson_Create(atlas);
    SpSkeletonData* data;
    explicit Inline(const char* text) : data(SpSkeletonJson_ReadSkeletonData(json, text, (int)strlen(text))) {}
    ~Inline()
    {
        SpSkeletonData_Dispose(data);
        SpSkeletonJson_Dispose(json);
        SpAtlas_Dispose(atlas);
    }
};
} // namespace

TEST(SkeletonPose, ConstraintsMeetTheirTargetsAndCurvesKeepTheirTimeAndValueSpace)
{
    Inline g(kGeometry);
    ASSERT_NE(g.data, nullptr) << g.json->error;
    SpSkeleton* sk = SpSkeleton_Create(g.data);
    SpSkeleton_UpdateWorldTransform(sk);
    auto bone = [&](const char* name) { return SpSkeleton_FindBone(sk, name); };
    // Two-bone IK, mix 1, target within reach: the lower bone's tip is on it.
    float tipX, tipY;
    SpBone_LocalToWorld(bone("lower"), 15, 0, &tipX, &tipY);
    EXPECT_NEAR(tipX, 25, 1e-3);
    EXPECT_NEAR(tipY, 20, 1e-3);
    // One-bone IK points the bone at its target, straight up.
    EXPECT_NEAR(SpBone_GetWorldRotationX(bone("pointer")), 90, 1e-3);
    // The transform constraint copies rotation (plus its offset) and scale, and with
    // no translation mix the bone stays where it stands.
    EXPECT_NEAR(SpBone_GetWorldRotationX(bone("follower")), 85, 1e-3);
    EXPECT_NEAR(SpBone_GetWorldScaleX(bone("follower")), 2, 1e-4);
    EXPECT_NEAR(bone("follower")->worldX, 50, 1e-4);
    EXPECT_NEAR(bone("follower")->worldY, -20, 1e-4);
    // Halfway along a straight path at constant speed, along its tangent.
    EXPECT_NEAR(bone("rider")->worldX, 50, 1e-3);
    EXPECT_NEAR(bone("rider")->worldY, 0, 1e-3);
    EXPECT_NEAR(SpBone_GetWorldRotationX(bone("rider")), 0, 1e-3);

    // A 4.x curve's points are (time, value): [0.5, 0, 1, 90] from 0 to 90 degrees
    // gives 25.03 degrees halfway (read as a 3.x curve it would overshoot to 116.8).
    SpAnimationStateData* sd = SpAnimationStateData_Create(g.data);
    SpAnimationState* st = SpAnimationState_Create(sd);
    SpAnimationState_SetAnimationByName(st, 0, "turn", false);
    SpAnimationState_Update(st, 0.5f);
    SpAnimationState_Apply(st, sk);
    EXPECT_NEAR(bone("spin")->rotation, 25.026f, 0.01f);
    SpAnimationState_Dispose(st);
    SpAnimationStateData_Dispose(sd);

    // Every inherit mode: the applied pose recovered from the world matrix gives the
    // same world matrix again, y up and y down, under a rotated, scaled and sheared
    // parent and a skeleton scaled unevenly.
    for (bool yDown : {false, true})
    {
        Spine_SetYDown(yDown);
        sk->scaleX = 1.3f;
        sk->scaleY = 0.9f;
        SpSkeleton_UpdateWorldTransform(sk);
        for (const char* name : {"frame", "normal", "only", "norot", "noscale", "noscaler"})
        {
            SpBone* b = bone(name);
            const float m[6] = {b->a, b->b, b->c, b->d, b->worldX, b->worldY};
            SpBone_UpdateAppliedTransform(b);
            SpBone_UpdateWorldTransform(b);
            const float n[6] = {b->a, b->b, b->c, b->d, b->worldX, b->worldY};
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(n[k], m[k], 1e-4) << name << (yDown ? " y-down " : " y-up ") << k;
        }
    }
    Spine_SetYDown(false);
    SpSkeleton_Dispose(sk);
}

// Values a file can push out of range stay in it: a colour curve overshooting its
// keys by far (4.x curves are absolute) gives a colour of 0..1, and an animation
// whose key lies at 1e30 seconds poses and fires its events without a fault.
TEST(SkeletonPose, ColoursAndTimesFromTheFileStayInRange)
{
    const char* text = R"({
      "skeleton": {"spine": "4.0.64"},
      "bones": [{"name": "root"}],
      "slots": [{"name": "s", "bone": "root"}],
      "events": {"far": {}},
      "animations": {
        "glow": {"slots": {"s": {"rgba": [
          {"time": 0, "color": "00000000", "curve": [0.2, 1e30, 0.8, -1e30, 0.2, 5, 0.8, 5, 0.2, -5, 0.8, -5, 0.2, 1, 0.8, 1]},
          {"time": 1, "color": "ffffffff"}]}}},
        "long": {"bones": {"root": {"rotate": [{"time": 0}, {"time": 1e30, "value": 90}]}},
                 "events": [{"time": 1e30, "name": "far"}]}
      }
    })";
    Inline g(text);
    ASSERT_NE(g.data, nullptr) << g.json->error;
    SpSkeleton* sk = SpSkeleton_Create(g.data);
    SpAnimationStateData* sd = SpAnimationStateData_Create(g.data);
    SpAnimationState* st = SpAnimationState_Create(sd);
    SpAnimationState_SetAnimationByName(st, 0, "glow", false);
    SpAnimationState_Update(st, 0.5f);
    SpAnimationState_Apply(st, sk);
    const SpColor c = sk->slots[0]->color;
    for (float v : {c.r, c.g, c.b, c.a}) EXPECT_TRUE(v >= 0 && v <= 1) << v;
    EXPECT_FLOAT_EQ(c.g, 1);
    EXPECT_FLOAT_EQ(c.b, 0);
    SpAnimationState_SetAnimationByName(st, 1, "long", true);
    for (float step : {1e29f, 1e30f, 3e30f})
    {
        SpAnimationState_Update(st, step);
        SpAnimationState_Apply(st, sk);
        SpSkeleton_UpdateWorldTransform(sk);
        EXPECT_TRUE(std::isfinite(sk->root->a)) << step;
    }
    SpAnimationState_Dispose(st);
    SpAnimationStateData_Dispose(sd);
    SpSkeleton_Dispose(sk);
}

// What a file gives a physics constraint is bounded before it drives the steps: the
// rate to 1 to 1,000 steps a second, each frame to a bounded number of steps (time
// past it dropped, a long gap starting again), a spring to what the step can
// integrate; the pose stays finite under absurd strengths, masses, dampings, pulls
// and limits.
TEST(SkeletonPose, PhysicsFromTheFileStaysBounded)
{
    struct Case
    {
        const char* fields;
        float step;
    };
    const Case cases[] = {
        {R"("fps": 1e9)", 0.001f},
        {R"("fps": 1e40, "strength": 1e30)", 0.001f},
        {R"("fps": 0, "mass": 0, "damping": 7)", 1 / 60.0f},
        {R"("fps": -5, "gravity": 1e30, "wind": -1e30)", 1 / 60.0f},
        {R"("fps": "fast", "inertia": 1e30, "limit": -3)", 1 / 60.0f},
        {R"("fps": 0.25, "mass": -4, "strength": -9)", 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fields);
        const std::string text = std::string(R"({"skeleton": {"spine": "4.2.20"},
          "bones": [{"name": "root"}, {"name": "b", "parent": "root", "x": 5, "length": 10}],
          "physics": [{"name": "p", "bone": "b", "x": 1, "y": 1, "rotate": 1, "scaleX": 1, "shearX": 1, )") +
                                 c.fields + "}]}";
        Inline skeleton(text.c_str());
        ASSERT_NE(skeleton.data, nullptr) << (skeleton.json->error ? skeleton.json->error : "");
        EXPECT_FLOAT_EQ(skeleton.data->physicsConstraints[0]->step, c.step);
        SpSkeleton* sk = SpSkeleton_Create(skeleton.data);
        const SpPhysicsConstraint* p = sk->physicsConstraints[0];
        const SpBone* b = sk->bones[1];
        for (int frame = 0; frame < 120; ++frame)
        {
            SpSkeleton_PhysicsTranslate(sk, frame < 60 ? 3.0f : 0.0f, -2);
            SpSkeleton_PhysicsRotate(sk, 0, 0, 4);
            // Most of a second (past what a frame may step at 1,000 a second), and a
            // gap long enough to start again from the pose.
            SpSkeleton_Update(sk, frame == 100 ? 0.9f : (frame == 110 ? 1e6f : 1 / 60.0f));
            SpSkeleton_UpdateWorldTransform(sk);
            ASSERT_TRUE(std::isfinite(b->worldX + b->worldY + b->a + b->b + b->c + b->d))
                << "frame " << frame;
            ASSERT_LT(p->remaining, p->data->step * 1.0001) << "frame " << frame;
        }
        SpSkeleton_Dispose(sk);
    }
}

// A 4.1 sequence attachment: its frame by each playback mode of the keys (four
// frames, a key at index 1 with a delay of 0.1 s, a second key that ends the
// animation at 1 s), and the region the attachment then shows.
TEST(SkeletonPose, SequenceKeysPickTheFrameByTheirMode)
{
    const char* modes[] = {"hold", "once", "loop", "pingpong", "onceReverse", "loopReverse", "pingpongReverse"};
    std::string animations;
    for (const char* mode : modes)
        animations += std::string(animations.empty() ? "" : ",") + "\"" + mode +
                      "\": {\"attachments\": {\"default\": {\"s\": {\"a\": {\"sequence\": [{\"time\": 0, \"mode\": \"" +
                      mode + "\", \"index\": 1, \"delay\": 0.1}, {\"time\": 1}]}}}}}";
    const std::string text =
        "{\"skeleton\": {\"spine\": \"4.1.20\"}, \"bones\": [{\"name\": \"root\"}], "
        "\"slots\": [{\"name\": \"s\", \"bone\": \"root\", \"attachment\": \"a\"}], "
        "\"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": {\"a\": {\"path\": \"f\", \"width\": 4, "
        "\"height\": 4, \"sequence\": {\"count\": 4, \"start\": 1, \"digits\": 2}}}}}], "
        "\"animations\": {" + animations + "}}";
    const std::string atlasText = "p.png\nsize: 16,4\nf01\n  xy: 0, 0\n  size: 4, 4\nf02\n  xy: 4, 0\n  size: 4, 4\n"
                                  "f03\n  xy: 8, 0\n  size: 4, 4\nf04\n  xy: 12, 0\n  size: 4, 4\n";
    SpAtlas* atlas = SpAtlas_Create(atlasText.data(), (int)atlasText.size(), "", nullptr);
    SpSkeletonJson* json = SpSkeletonJson_Create(atlas);
    SpSkeletonData* data = SpSkeletonJson_ReadSkeletonData(json, text.data(), (int)text.size());
    ASSERT_NE(data, nullptr) << json->error;
    // The frame at 0, 0.15, 0.25, 0.35 and 0.55 s (frames played: 0, 1, 2, 3, 5).
    const std::vector<std::vector<int>> expect = {
        {1, 1, 1, 1, 1}, {1, 2, 3, 3, 3}, {1, 2, 3, 0, 2}, {1, 2, 3, 2, 0},
        {2, 1, 0, 0, 0}, {2, 1, 0, 3, 1}, {2, 1, 0, 1, 3},
    };
    for (size_t m = 0; m < 7; ++m)
    {
        SpSkeleton* sk = SpSkeleton_Create(data);
        SpAnimationStateData* sd = SpAnimationStateData_Create(data);
        SpAnimationState* st = SpAnimationState_Create(sd);
        SpAnimationState_SetAnimationByName(st, 0, modes[m], false);
        SpSlot* slot = sk->slots[0];
        EXPECT_EQ(slot->sequenceIndex, -1); // the setup frame before any key
        float at = 0;
        for (size_t k = 0; k < 5; ++k)
        {
            const float time = (float[]){0, 0.15f, 0.25f, 0.35f, 0.55f}[k];
            SpAnimationState_Update(st, time - at);
            at = time;
            SpAnimationState_Apply(st, sk);
            EXPECT_EQ(slot->sequenceIndex, expect[m][k]) << modes[m] << " at " << time;
            SpAttachment_ApplySequence(slot->attachment, slot);
            const auto* region = (const SpAtlasRegion*)((SpRegionAttachment*)slot->attachment)->rendererObject;
            EXPECT_EQ(std::string(region->name), "f0" + std::to_string(expect[m][k] + 1)) << modes[m] << " " << time;
        }
        SpAnimationState_Dispose(st);
        SpAnimationStateData_Dispose(sd);
        SpSkeleton_Dispose(sk);
    }
    SpSkeletonData_Dispose(data);
    SpSkeletonJson_Dispose(json);
    SpAtlas_Dispose(atlas);
}
