// Skeleton animation as games use it: image_index cycling through the current
// animation's frames, its events once per pass, Animation End at each wrap (and a
// game that switches animation there), the pose a script set surviving the
// animation of what it does not key, and what sprite_get_info tells of a skeleton.
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <filesystem>
#include <png.h>
#include <string>
#include <vector>

namespace
{
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";

using gamesrc::Call;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Str;

std::string Say(const std::string& format, const std::vector<std::string>& args)
{
    std::vector<std::string> all{Str(format)};
    all.insert(all.end(), args.begin(), args.end());
    return Call("show_debug_message", all) + "    popnull.v\n";
}

std::string Field(const char* map, const char* key)
{
    return Call("ds_map_find_value", {std::string("    pushbuiltin.v ") + map + "\n", Str(key)});
}

class SkeletonAnimationGame : public testgame::HostGame
{
  protected:
    // The skeleton beside the game, its page a small white PNG.
    std::string Sprite(const std::string& json)
    {
        const std::filesystem::path art = dir / "art";
        std::filesystem::create_directories(art);
        std::filesystem::copy_file(kFixtures + json, art / json, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(kFixtures + "hero.atlas", art / "hero.atlas",
                                   std::filesystem::copy_options::overwrite_existing);
        for (const char* page : {"hero.png", "hero2.png"})
        {
            std::vector<uint8_t> rgba(16 * 16 * 4, 255);
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            image.width = image.height = 16;
            image.format = PNG_FORMAT_RGBA;
            EXPECT_TRUE(png_image_write_to_file(&image, (art / page).c_str(), 0, rgba.data(), 0, nullptr));
        }
        return ".spriteasset \"spr_skel\" \"" + (art / "hero.png").string() + "\" \"" + (art / "hero2.png").string() +
               "\" kind=2 speed=60 skeleton=" + (art / json).string() + " atlas=" + (art / "hero.atlas").string() +
               "\n";
    }
    std::vector<std::string> Lines(const char* prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};
} // namespace

// "once" (0.25 s, 15 frames at 60 a second) plays first; its Animation End switches
// to the looping "pulse" (0.5 s, events at 0.13 s and 0.28 s). Over ten loops each
// event fires once a loop at the same image_index, Animation End once a wrap, and
// image_index never reaches image_number.
TEST_F(SkeletonAnimationGame, EventsFireOncePerLoopAndAnimationEndAtEachWrap)
{
    const std::string src =
        Sprite("pulse.json") +
        ".code create\n" + gamesrc::Set("ends", Num(0)) +
        gamesrc::Do(Call("skeleton_animation_set", {Str("once"), Num(0)})) +
        Say("number {0}", {"    push.v self.image_number\n"}) + "    exit.i\n.end\n"
        ".code step\n" + Say("idx {0}", {"    push.v self.image_index\n"}) + "    exit.i\n.end\n"
        ".code ended\n" +
        gamesrc::Set("ends", Get("ends") + Num(1) + "    add.v.v\n") +
        Say("end {0} {1}", {Call("skeleton_animation_get"), "    push.v self.image_index\n"}) +
        // The first end (of "once") switches to the loop.
        Get("ends") + Num(1) + "    set.v.v eq\n    bf done\n" +
        gamesrc::Do(Call("skeleton_animation_set", {Str("pulse")})) +
        Say("number {0}", {"    push.v self.image_number\n"}) + "done:\n    exit.i\n.end\n"
        ".code event\n" +
        Say("event {0} {1} {2}", {Field("event_data", "name"), "    push.v self.image_index\n",
                                  Field("event_data", "integer")}) +
        "    exit.i\n.end\n"
        ".object Skel sprite=0\n    .event create 0 create\n    .event step 2 step\n"
        "    .event other 7 ended\n    .event other 59 event\n.endobject\n"
        ".rooms 0\n.room R width=64 height=64\n    .instance Skel 32 32 100001\n.endroom\n";
    // 15 frames of "once", then ten loops of 30.
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 15 + 300), 0);
    EXPECT_EQ(Lines("number"), (std::vector<std::string>{"number 15", "number 30"}));
    std::vector<std::string> ends = Lines("end ");
    ASSERT_EQ(ends.size(), 11u);
    EXPECT_EQ(ends[0], "end once 0");
    for (size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(ends[i], "end pulse 0") << i;
    const std::vector<std::string> events = Lines("event ");
    ASSERT_EQ(events.size(), 20u);
    for (size_t i = 0; i < events.size(); i += 2)
    {
        // 0.13 s is frame 7.8 of the loop, 0.28 s frame 16.8: each fires in the step
        // that passes it.
        EXPECT_EQ(events[i], "event quarter 8 7") << i;
        EXPECT_EQ(events[i + 1], "event late 17 0") << i;
    }
    // image_index wraps at image_number: below 15, then below 30.
    const std::vector<std::string> steps = Lines("idx ");
    ASSERT_EQ(steps.size(), 315u);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        // Step 15 wraps "once" to 0 and switches; "pulse" counts up from there.
        const double expect = i < 14 ? (double)(i + 1) : (double)((i - 14) % 30);
        EXPECT_DOUBLE_EQ(std::stod(steps[i].substr(4)), expect) << i;
    }
}

// A slot colour and a bone position set in Create stay on a still instance and on
// animating ones whose animation does not key them; a colour key takes the colour.
TEST_F(SkeletonAnimationGame, WhatAScriptSetStaysUntilATimelineKeysIt)
{
    const std::string map = "    push.v self.m\n";
    auto setup = [&](const std::string& name, const std::string& own) {
        return ".code " + name + "_create\n" + own +
               gamesrc::Do(Call("skeleton_slot_colour_set", {Str("body"), Num(0x0000FF), Num(1)})) +
               Call("ds_map_create") + "    pop.v.v self.m\n" +
               gamesrc::Do(Call("ds_map_add", {map, Str("x"), Num(5)})) +
               gamesrc::Do(Call("skeleton_bone_state_set", {Str("body"), map})) + "    exit.i\n.end\n"
               ".code " + name + "_end\n" +
               gamesrc::Do(Call("skeleton_bone_state_get", {Str("body"), map})) +
               Say(name + " {0} {1}", {Call("skeleton_slot_colour_get", {Str("body")}),
                                       Call("ds_map_find_value", {map, Str("x")})}) +
               "    exit.i\n.end\n";
    };
    std::string src = Sprite("pulse.json") +
                      setup("still", "    push.i 0\n    conv.i.v\n    pop.v.v self.image_speed\n") +
                      setup("moving", gamesrc::Do(Call("skeleton_animation_set", {Str("pulse")}))) +
                      setup("tinted", gamesrc::Do(Call("skeleton_animation_set", {Str("tint")})));
    int id = 100001;
    std::string instances;
    for (const char* name : {"still", "moving", "tinted"})
    {
        src += std::string(".object O") + name + " sprite=0\n    .event create 0 " + name + "_create\n    .event step 2 " +
               name + "_end\n.endobject\n";
        instances += std::string("    .instance O") + name + " 32 32 " + std::to_string(id++) + "\n";
    }
    src += ".rooms 0\n.room R width=64 height=64\n" + instances + ".endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 5), 0);
    // 0xFF0000FF: red, opaque; 0xFF00FF00 green, once the first draw has posed it.
    for (const char* prefix : {"still ", "moving ", "tinted "})
    {
        const std::vector<std::string> seen = Lines(prefix);
        ASSERT_EQ(seen.size(), 5u) << prefix;
        const bool tinted = std::string(prefix) == "tinted ";
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], prefix + std::string(tinted && i > 0 ? "4278255360" : "4278190335") + " 5") << i;
    }
}

// sprite_get_info of a skeleton sprite: its atlas pages, and from its data the
// animations, skins, bones and slots (with their colours, dark colours and every
// attachment any skin gives them).
TEST_F(SkeletonAnimationGame, SpriteInfoDescribesTheSkeleton)
{
    // One member a line (a whole struct is longer than a console line), the slots one
    // by one; read back as one object.
    const std::string held = "    push.v global.info\n";
    auto member = [&](const std::string& key) { return Call("struct_get", {held, Str(key)}); };
    std::string code = gamesrc::Set("info", Call("sprite_get_info", {Num(0)}));
    for (const char* key : {"type", "num_atlas", "atlas_textures", "premultiplied", "animation_names", "skin_names",
                            "bones"})
        code += Say(std::string("info ") + key + " {0}", {Call("json_stringify", {member(key)})});
    for (int i = 0; i < 5; ++i)
        code += Say("info slot" + std::to_string(i) + " {0}",
                    {Call("json_stringify", {Call("array_get", {member("slots"), Num(i)})})});
    const std::string src = Sprite("hero.json") + ".code start\n" + code +
                            "    exit.i\n.end\n.object Starter\n    .event create 0 start\n.endobject\n"
                            ".rooms 0\n.room R width=32 height=32\n    .instance Starter 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
    std::string whole = "{";
    for (const std::string& l : Lines("info "))
    {
        const size_t space = l.find(' ', 5);
        whole += (whole.size() > 1 ? ",\"" : "\"") + l.substr(5, space - 5) + "\":" + l.substr(space + 1);
    }
    whole += "}";
    json_object* info = json_tokener_parse(whole.c_str());
    ASSERT_NE(info, nullptr) << whole;
    auto get = [](json_object* o, const char* key) {
        json_object* v = nullptr;
        EXPECT_TRUE(json_object_object_get_ex(o, key, &v)) << key;
        return v;
    };
    auto text = [](json_object* v) { return std::string(v ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN) : ""); };
    EXPECT_EQ(json_object_get_int(get(info, "type")), 2);
    EXPECT_EQ(json_object_get_int(get(info, "num_atlas")), 2);
    // The pages draw with the sprite's two frame entries' texture pages.
    EXPECT_EQ(json_object_array_length(get(info, "atlas_textures")), 2u);
    EXPECT_FALSE(json_object_get_boolean(get(info, "premultiplied")));
    EXPECT_EQ(text(get(info, "animation_names")), "[\"walk\",\"jump\",\"still\"]");
    EXPECT_EQ(text(get(info, "skin_names")), "[\"default\",\"fancy\"]");
    json_object* bones = get(info, "bones");
    ASSERT_EQ(json_object_array_length(bones), 4u);
    json_object* root = json_object_array_get_idx(bones, 0);
    EXPECT_TRUE(json_object_object_get_ex(root, "parent", nullptr));
    EXPECT_EQ(get(root, "parent"), nullptr); // undefined: null in the JSON text
    EXPECT_EQ(text(get(root, "name")), "\"root\"");
    EXPECT_EQ(json_object_get_int(get(root, "transform_mode")), 0);
    json_object* arm = json_object_array_get_idx(bones, 2);
    EXPECT_EQ(text(get(arm, "parent")), "\"hip\"");
    EXPECT_DOUBLE_EQ(json_object_get_double(get(arm, "length")), 30);
    EXPECT_NEAR(json_object_get_double(get(arm, "scale_y")), 0.8, 1e-6);
    EXPECT_DOUBLE_EQ(json_object_get_double(get(arm, "shear_y")), 10);
    json_object* body = get(info, "slot0");
    EXPECT_EQ(text(get(body, "bone")), "\"hip\"");
    EXPECT_EQ(text(get(body, "attachment")), "\"body\"");
    EXPECT_EQ(json_object_get_int(get(body, "blend_mode")), 1);
    EXPECT_NEAR(json_object_get_double(get(body, "green")), 128 / 255.0, 1e-6);
    EXPECT_NEAR(json_object_get_double(get(body, "alpha")), 192 / 255.0, 1e-6);
    EXPECT_NEAR(json_object_get_double(get(body, "dark_blue")), 48 / 255.0, 1e-6);
    EXPECT_EQ(text(get(body, "attachments")), "[\"body\"]");
    // The hat slot shows nothing at setup; only the fancy skin gives it its hat.
    json_object* hat = get(info, "slot4");
    EXPECT_EQ(text(get(hat, "attachment")), "\"(none)\"");
    EXPECT_FALSE(json_object_object_get_ex(hat, "dark_red", nullptr));
    EXPECT_EQ(text(get(hat, "attachments")), "[\"hat\"]");
    json_object_put(info);
}

namespace
{
std::string ModelPoses(const std::string& skeleton, const std::string& scenario)
{
    const std::string path = (std::filesystem::temp_directory_path() / ("rig_scenario_" + skeleton)).string();
    std::ofstream(path) << scenario;
    const std::string command = "python3 '" RUNNER_SOURCE_DIR "/tests/Spine/spine_reference.py' '" + kFixtures +
                                skeleton + "' < '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    char chunk[4096];
    size_t n;
    while (p && (n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
    EXPECT_TRUE(p && pclose(p) == 0) << text;
    std::filesystem::remove(path);
    return text;
}
} // namespace

// The rig, exported in the 3.8 and the 4.x form, as two instances of a game: the
// bones the constraints move (IK arms and legs, a transform-constrained ear and tail,
// bones on both paths) and bones of each inherit mode, read with
// skeleton_bone_state_get at several frames, unmixed and then mixing into another
// animation, match the model's poses within 0.01 pixels and 0.01 degrees.
TEST_F(SkeletonAnimationGame, TheRigInBothFormsPosesAsTheModel)
{
    if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const char* bones[] = {"hand", "lowerArm", "thigh", "legB", "ear", "tail2", "spine3", "ring2", "badge", "cap", "head"};
    const std::vector<int> reads = {11, 41, 76, 91, 101, 141}; // step ends that print
    const int mixAt = 80;                                     // the step end that starts the mix
    std::string src = Sprite("rig-3.json");
    src += Sprite("rig-4.json").replace(0, std::string(".spriteasset \"spr_skel\"").size(), ".spriteasset \"spr_skel4\"");
    const std::string map = "    push.v self.m\n";
    auto four = [](const std::string& v) { return Call("string_format", {v, Num(0), Num(4)}); };
    std::string print = gamesrc::Do(Call("ds_map_clear", {map}));
    for (const char* b : bones)
        print += gamesrc::Do(Call("skeleton_bone_state_get", {Str(b), map})) +
                 Say(std::string("{0} ") + b + " {1} {2} {3}",
                     {"    push.v self.form\n", four(Call("ds_map_find_value", {map, Str("worldX")})),
                      four(Call("ds_map_find_value", {map, Str("worldY")})),
                      four(Call("ds_map_find_value", {map, Str("worldAngleX")}))});
    std::string end = "    push.v self.steps\n    push.i 1\n    add.i.v\n    pop.v.v self.steps\n";
    for (int k : reads)
        end += "    push.v self.steps\n    push.i " + std::to_string(k) + "\n    set.i.v eq\n    bf r" +
               std::to_string(k) + "\n" + print  + "r" + std::to_string(k) + ":\n";
    end += "    push.v self.steps\n    push.i " + std::to_string(mixAt) + "\n    set.i.v eq\n    bf nomix\n" +
           gamesrc::Do(Call("skeleton_animation_mix", {Str("move"), Str("pose"), Num(0.5)})) +
           gamesrc::Do(Call("skeleton_animation_set", {Str("pose")})) + "nomix:\n";
    for (int form : {3, 4})
    {
        const std::string name = "rig" + std::to_string(form);
        src += ".code " + name + "_create\n" + Call("ds_map_create") + "    pop.v.v self.m\n    push.i 0\n" +
               "    pop.v.i self.steps\n    push.i " + std::to_string(form) + "\n    pop.v.i self.form\n" +
               "    exit.i\n.end\n.code " + name + "_end\n" + end + "    exit.i\n.end\n" + ".object O" + name +
               " sprite=" + std::to_string(form - 3) + "\n    .event create 0 " + name + "_create\n" +
               "    .event step 2 " + name + "_end\n.endobject\n";
    }
    src += ".rooms 0\n.room R width=200 height=200\n    .instance Orig3 100 50 100001\n"
           "    .instance Orig4 100 50 100002\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", reads.back()), 0);

    // The model's scenario: a step end reads the pose of the draw before it, each
    // draw a frame (a sixtieth of a second) on; the draw after the mix starts moves by
    // half a frame, as the image index keeps its place in the shorter animation. The
    // skeleton is posed at its origin and stands at the instance's place (which a
    // relative world transform constraint tells apart).
    std::string scenario = "place 0 0 1 1 1\nset 0 move 1\n";
    int draws = 0;
    for (int k : reads)
    {
        while (draws < k - 1)
        {
            ++draws;
            if (draws == mixAt) scenario += "mix move pose 0.5\nset 0 pose 1\nupdate 0.00833333377\napply\n";
            else scenario += "update 0.0166666675\napply\n";
        }
        scenario += "print\n";
    }
    for (int form : {3, 4})
    {
        const std::string model = ModelPoses("rig-" + std::to_string(form) + ".json", scenario);
        std::map<std::string, std::vector<std::vector<double>>> expect;
        std::istringstream in(model);
        std::string kind, bone;
        while (in >> kind >> bone)
        {
            std::vector<double> v(6);
            for (double& x : v) in >> x;
            expect[bone].push_back({v[0] + 100, v[1] + 50, std::atan2(v[4], v[2]) * 180 / M_PI});
        }
        std::map<std::string, size_t> seen;
        size_t count = 0;
        for (const std::string& l : lines)
        {
            std::istringstream line(l);
            int f;
            double x, y, angle;
            if (!(line >> f >> bone >> x >> y >> angle) || f != form) continue;
            ++count;
            const size_t i = seen[bone]++;
            ASSERT_LT(i, expect[bone].size()) << l;
            const std::vector<double>& e = expect[bone][i];
            EXPECT_NEAR(x, e[0], 0.01) << form << " " << bone << " read " << i;
            EXPECT_NEAR(y, e[1], 0.01) << form << " " << bone << " read " << i;
            EXPECT_NEAR(std::remainder(angle - e[2], 360.0), 0, 0.01) << form << " " << bone << " read " << i;
        }
        EXPECT_EQ(count, reads.size() * (sizeof bones / sizeof *bones)) << form;
    }
}

// An animation as long as a file can make it (a key at 1e30 seconds): its frame
// count, image_number, positions and frames stay numbers the builtins can hold.
TEST_F(SkeletonAnimationGame, AnAnimationOfAnyLengthKeepsItsFramesInRange)
{
    const std::string src =
        Sprite("long.json") + ".code step\n" +
        gamesrc::Do(Call("skeleton_animation_set_position", {Num(0), Num(0.5)})) +
        Say("at {0} {1} {2}", {Call("skeleton_animation_get_position", {Num(0)}),
                               Call("skeleton_animation_get_frames", {Str("long")}), "    push.v self.image_number\n"}) +
        "    exit.i\n.end\n.object Skel sprite=0\n    .event step 0 step\n.endobject\n"
        ".rooms 0\n.room R width=64 height=64\n    .instance Skel 32 32 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 3), 0);
    const std::vector<std::string> at = Lines("at ");
    ASSERT_EQ(at.size(), 3u);
    for (const std::string& l : at) EXPECT_EQ(l.rfind("at 0.50 0 ", 0), 0u) << l;
}

// Physics constraints as a moving instance feels them, read with
// skeleton_bone_state_get after each draw (swing.json: a tail on springs for x and
// y, and a hair hanging under gravity that turns). A moves right at 4 a frame for
// 20 frames, stops, then teleports 1,000 to the right; B moves alike but restarts an
// animation whose reset key starts its physics again at frame 10; C hangs its hair
// turned 90 degrees, D unturned; E moves like A and turns round at frame 15
// (image_xscale -1, going left).
TEST_F(SkeletonAnimationGame, PhysicsFollowTheInstancesMotion)
{
    const std::string map = "    push.v self.m\n";
    auto setVar = [](const char* name, const std::string& value) {
        return value + "    pop.v.v self." + name + "\n";
    };
    auto alarm = [](int index, int frames) {
        return Num(frames) + "    push.i " + std::to_string(index) + "\n    pop.v.v self.alarm!immtarget\n";
    };
    auto exact = [](const std::string& value) { return Call("string_format", {value, Num(0), Num(5)}); };
    auto create = [&](const std::string& name, const std::string& tag, const std::string& own) {
        return ".code " + name + "\n" + setVar("tag", Str(tag)) + setVar("n", Num(0)) +
               setVar("m", Call("ds_map_create")) + alarm(0, 20) + own + "    exit.i\n.end\n";
    };
    const std::string moving = setVar("hspeed", Num(4));
    std::string src =
        Sprite("swing.json") + create("a_create", "A", moving + alarm(1, 80)) +
        create("b_create", "B", moving + alarm(2, 10)) +
        create("c_create", "C", setVar("image_angle", Num(90))) + create("d_create", "D", "") +
        create("e_create", "E", moving + alarm(3, 15)) +
        ".code flip\n" + setVar("image_xscale", Num(-1)) + setVar("hspeed", Num(-4)) + "    exit.i\n.end\n"
        ".code stop\n" + setVar("hspeed", Num(0)) + "    exit.i\n.end\n"
        ".code teleport\n" + setVar("x", "    push.v self.x\n" + Num(1000) + "    add.v.v\n") + "    exit.i\n.end\n"
        ".code restart\n" + gamesrc::Do(Call("skeleton_animation_set", {Str("idle")})) + "    exit.i\n.end\n"
        ".code draw\n" + gamesrc::Do(Call("draw_self")) +
        setVar("n", "    push.v self.n\n" + Num(1) + "    add.v.v\n") +
        gamesrc::Do(Call("skeleton_bone_state_get", {Str("tail"), map})) +
        Say("{0} {1} {2} {3}", {"    push.v self.tag\n", "    push.v self.n\n",
                                exact(Call("ds_map_find_value", {map, Str("worldX")}) + "    push.v self.x\n    sub.v.v\n"),
                                exact(Call("ds_map_find_value", {map, Str("worldY")}) + "    push.v self.y\n    sub.v.v\n")}) +
        gamesrc::Do(Call("skeleton_bone_state_get", {Str("hair"), map})) +
        Say("{0} {1} hair {2}", {"    push.v self.tag\n", "    push.v self.n\n",
                                 exact(Call("ds_map_find_value", {map, Str("worldAngleX")}))}) +
        "    exit.i\n.end\n";
    const char* objects[][3] = {{"A", "a_create", "    .event alarm 1 teleport\n"},
                                {"B", "b_create", "    .event alarm 2 restart\n"},
                                {"C", "c_create", ""},
                                {"D", "d_create", ""},
                                {"E", "e_create", "    .event alarm 3 flip\n"}};
    std::string instances;
    int id = 100001;
    for (const auto& o : objects)
    {
        src += std::string(".object O") + o[0] + " sprite=0\n    .event create 0 " + o[1] +
               "\n    .event alarm 0 stop\n" + o[2] + "    .event draw 0 draw\n.endobject\n";
        instances += std::string("    .instance O") + o[0] + " " + std::to_string(100 + 200 * (id % 2)) + " " +
                     std::to_string(100 + 200 * ((id - 100001) / 2)) + " " + std::to_string(id) + "\n";
        ++id;
    }
    src += ".rooms 0\n.room R width=400 height=600\n" + instances + ".endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 120), 0);
    // Per instance and frame, the tail's offset from the instance and the hair's angle.
    std::map<std::string, std::vector<std::pair<double, double>>> tail;
    std::map<std::string, std::vector<double>> hair;
    for (const std::string& l : lines)
    {
        char tag[8];
        int n;
        double a, b;
        if (sscanf(l.c_str(), "%7s %d hair %lf", tag, &n, &a) == 3) hair[tag].push_back(a);
        else if (sscanf(l.c_str(), "%7s %d %lf %lf", tag, &n, &a, &b) == 4) tail[tag].push_back({a, b});
    }
    for (const char* t : {"A", "B", "C", "D", "E"})
    {
        ASSERT_EQ(tail[t].size(), 120u) << t;
        ASSERT_EQ(hair[t].size(), 120u) << t;
    }
    const auto& a = tail["A"];
    // The first frame stands in the pose, the tail 20 to the left, however the
    // Create event placed the instance. Moving right, the tail trails behind; it never
    // leaves the line it moves on.
    EXPECT_NEAR(a[0].first, -20, 1e-3);
    double lag = 0, over = 0;
    for (size_t i = 5; i < 20; ++i) lag = std::max(lag, -20 - a[i].first);
    for (size_t i = 20; i < 60; ++i) over = std::max(over, a[i].first + 20);
    EXPECT_GT(lag, 3.0);
    // Once the instance stops it swings past the pose, and settles back to it.
    EXPECT_GT(over, 1.0);
    EXPECT_NEAR(a[78].first, -20, 0.5);
    for (const auto& p : a) EXPECT_NEAR(p.second, 0, 1e-3);
    // The teleport (alarm 1 runs before the draw of frame 81) is no move to feel: the
    // tail stands in its pose at once.
    EXPECT_NEAR(a[80].first, -20, 1e-3);
    EXPECT_NEAR(a[81].first, -20, 1e-3);
    // B's restart at frame 10 puts its lagging tail back in the pose there.
    const auto& b = tail["B"];
    EXPECT_LT(b[8].first, -21.0);
    EXPECT_NEAR(b[9].first, -20, 1e-3);
    EXPECT_LT(b[12].first, -20.5); // and it trails again as the instance goes on
    // Gravity pulls down the room: along D's hanging hair (no swing), across C's,
    // turned 90 degrees, whose hair swings toward the room's floor and rests there.
    for (double angle : hair["D"]) EXPECT_NEAR(angle, 90, 0.01);
    EXPECT_NEAR(hair["C"][0], 90, 0.01);
    EXPECT_GT(hair["C"][119], 100);
    EXPECT_LT(hair["C"][119], 180);
    // E's turn mirrors its skeleton and the swing with it: the tail trailing 25 or so
    // behind on the left trails on the right, as A's does mirrored, while E goes left
    // (until it stops at frame 20), rather than whipping through the body.
    const auto& e = tail["E"];
    EXPECT_LT(e[13].first, -40);
    for (size_t i = 14; i < 19; ++i) EXPECT_NEAR(e[i].first, -a[i].first, 1e-3) << i;
    // C and D stand still: their tails do not move.
    for (const auto& p : tail["C"]) EXPECT_NEAR(p.first * p.first + p.second * p.second, 400, 0.01);
}
