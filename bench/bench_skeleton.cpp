// Skeleton figures (microseconds per frame through the iteration time): the
// animation state update, apply and world transforms of 100 instances of a
// 30-bone skeleton (a chain of bones, each with rotate, translate and scale keys
// with curves), mixing between two animations on track 0.
//
// Drawing: 100 posed 30-slot skeletons (a region per slot) into the vertex batch
// each frame, the batch emptied without drawing so only the runner's side counts:
// CPU nanoseconds per slot and batch flushes per 100 skeletons. Needs an EGL
// surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
//
// A rig's frame: 100 instances of a 30-bone rig with four two-bone IK constraints
// (arms and legs reaching for animated targets), four physics constraints (the head
// and the top of the spine swinging, the hands trailing) and a region per bone, each
// frame posed from its image index (state update, apply, constraints, a physics step
// of 1/60 s with the instance moving, world transforms, bounds) and drawn into the
// batch, switching animation with a mix once a second: the CPU time per frame is the
// benchmark's own, with the time per instance.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Host/Host_GLContext.h"
#include "Spine/Spine.h"
#include "../tools/gameasm/ArchiveWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <string>
#include <vector>

namespace
{
// Writes the skeleton as JSON text. Each bone hangs on the one before it, 10 units along and
// turned by 3 degrees, so every world transform depends on its parent's and b29 stands at 87
// degrees in the setup pose.
std::string ThirtyBoneSkeleton()
{
    std::string j = "{\"bones\": [{\"name\": \"b0\"}";
    for (int i = 1; i < 30; ++i)
        j += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(i - 1) +
             "\", \"x\": 10, \"rotation\": 3}";
    j += "], \"animations\": {";
    // The two animations differ only in the peak of the rotation, 10 degrees for a0 and 15 for a1,
    // which gives the mix two different values to blend.
    for (int a = 0; a < 2; ++a)
    {
        j += std::string(a ? "," : "") + "\"a" + std::to_string(a) + "\": {\"bones\": {";
        for (int i = 0; i < 30; ++i)
            j += std::string(i ? "," : "") + "\"b" + std::to_string(i) +
                 "\": {\"rotate\": [{\"time\": 0, \"angle\": 0, \"curve\": [0.25, 0, 0.75, 1]}, {\"time\": 0.5, "
                 "\"angle\": " + std::to_string(10 + a * 5) + "}, {\"time\": 1, \"angle\": 0}],"
                 "\"translate\": [{\"time\": 0}, {\"time\": 1, \"x\": 4, \"y\": 2}],"
                 "\"scale\": [{\"time\": 0, \"curve\": \"stepped\"}, {\"time\": 0.5, \"x\": 1.1}]}";
        j += "}}";
    }
    return j + "}}";
}

// Measures the animation runtime alone: nothing is drawn, so this benchmark needs no graphics
// context.
void BM_SkeletonFrame(benchmark::State& state)
{
    const std::string json = ThirtyBoneSkeleton();
    // No atlas is passed, which is enough here because the skeleton has bones and animations but
    // no attachments.
    SpSkeletonJson* reader = SpSkeletonJson_Create(nullptr);
    SpSkeletonData* data = SpSkeletonJson_ReadSkeletonData(reader, json.data(), (int)json.size());
    if (!data)
    {
        state.SkipWithError(reader->error);
        return;
    }
    // A mix time belongs to an ordered pair of animations, so both directions are set; with only
    // one, every second switch would be a hard cut.
    SpAnimationStateData* mixes = SpAnimationStateData_Create(data);
    SpAnimationStateData_SetMixByName(mixes, "a0", "a1", 0.5f);
    SpAnimationStateData_SetMixByName(mixes, "a1", "a0", 0.5f);
    // What one instance owns. The skeleton data and the mix table are shared by all 100 and must
    // outlive them.
    struct One
    {
        SpSkeleton* skeleton;
        SpAnimationState* state;
    };
    std::vector<One> all;
    for (int i = 0; i < 100; ++i)
    {
        One o{SpSkeleton_Create(data), SpAnimationState_Create(mixes)};
        SpAnimationState_SetAnimationByName(o.state, 0, "a0", true);
        // Spreads the instances over the one-second loop, from 0 to 0.99 s, so that they do not
        // all sample the same keys in the same frame.
        SpAnimationState_Update(o.state, i * 0.01f);
        all.push_back(o);
    }
    Spine_SetYDown(true);
    int64_t frame = 0;
    for (auto _ : state)
    {
        ++frame;
        // Adding i to the frame staggers the switches: instances 0 and 60 change together on frame
        // 60, instance 1 on frame 59. One or two instances switch per frame, and a mix of 0.5 s
        // lasts about 30 of the 60 frames between switches.
        for (size_t i = 0; i < all.size(); ++i)
        {
            // Every instance changes animation once a second, so mixes are always running.
            if ((frame + (int64_t)i) % 60 == 0)
                SpAnimationState_SetAnimationByName(all[i].state, 0, (frame / 60) % 2 ? "a1" : "a0", true);
            // The three calls depend on each other in this order: Update advances the track times,
            // Apply writes the local bone pose for those times, and the last call derives the
            // world transforms from that pose. Swapping the last two would leave the world
            // transforms a frame behind.
            SpAnimationState_Update(all[i].state, 1 / 60.0f);
            SpAnimationState_Apply(all[i].state, all[i].skeleton);
            SpSkeleton_UpdateWorldTransform(all[i].skeleton);
        }
    }
    // Users go before what they use: the states and skeletons first, then the mix table, then the
    // skeleton data it was made from.
    for (One& o : all)
    {
        SpAnimationState_Dispose(o.state);
        SpSkeleton_Dispose(o.skeleton);
    }
    SpAnimationStateData_Dispose(mixes);
    SpSkeletonData_Dispose(data);
    SpSkeletonJson_Dispose(reader);
}
BENCHMARK(BM_SkeletonFrame)->Unit(benchmark::kMicrosecond);

// A chain with a region on every bone and no animations. Steps of 2 units turned by 12 degrees
// curl it into a nearly closed ring about 19 units across, instead of a line of 58.
std::string ThirtySlotSkeleton()
{
    std::string j = "{\"bones\": [{\"name\": \"b0\"}";
    for (int i = 1; i < 30; ++i)
        j += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(i - 1) +
             "\", \"x\": 2, \"rotation\": 12}";
    j += "], \"slots\": [";
    for (int i = 0; i < 30; ++i)
        j += std::string(i ? "," : "") + "{\"name\": \"s" + std::to_string(i) + "\", \"bone\": \"b" +
             std::to_string(i) + "\", \"attachment\": \"q\"}";
    j += "], \"skins\": [{\"name\": \"default\", \"attachments\": {";
    // Every slot has its own attachment, but all are called "q", the one region in the atlas, so
    // the whole skeleton draws from a single texture.
    for (int i = 0; i < 30; ++i)
        j += std::string(i ? "," : "") + "\"s" + std::to_string(i) + "\": {\"q\": {\"width\": 8, \"height\": 8}}";
    return j + "}}]}";
}

void BM_SkeletonDraw(benchmark::State& state)
{
    // The comma operator drops whatever GR_D3D_Init returns and tests the ready flag instead. The
    // && chain keeps the device from being initialised without a context and a frame buffer, and
    // the static keeps the outcome for later entries.
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0);
    if (!ready)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
    // The empty braces zero the fields not set below. With every size at 16 the entry covers the
    // whole texture, uncropped and unscaled.
    TPageEntry entry{};
    entry.w = entry.h = entry.cropWidth = entry.cropHeight = entry.frameWidth = entry.frameHeight = 16;
    entry.tp = (int16_t)GR_Texture_Create(16, 16, white.data(), (int32_t)(white.size() * 4), 6, 0);
    const TPageEntry* entries[1] = {&entry};
    CSprite owner;
    owner.m_frameEntries = entries;
    owner.m_frameEntryCount = 1;
    const std::string json = ThirtySlotSkeleton(), atlas = "p.png\nsize: 16,16\nq\n  xy: 0, 0\n  size: 16, 16\n";
    // The loader takes one block: the scrambled JSON, the atlas scrambled separately, then three
    // words. It is given the lengths of the plain texts, so this works only while scrambling keeps
    // the length.
    std::vector<uint8_t> payload = gameasm::Skeleton_Scramble(std::vector<uint8_t>(json.begin(), json.end()));
    const std::vector<uint8_t> a = gameasm::Skeleton_Scramble(std::vector<uint8_t>(atlas.begin(), atlas.end()));
    payload.insert(payload.end(), a.begin(), a.end());
    // Each word is appended low byte first, whatever the byte order of the host: 16 becomes 16, 0,
    // 0, 0.
    for (int32_t word : {16, 16, 0})
        for (int i = 0; i < 4; ++i) payload.push_back((uint8_t)(word >> (8 * i)));
    CSkeletonSprite sprite;
    sprite.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 1, &owner);
    // The entries live in an array on this stack frame, so the owner gives up the pointer before
    // its destructor runs. Doing it ahead of the validity check covers the early return too.
    owner.m_frameEntries = nullptr;
    owner.m_frameEntryCount = 0;
    if (!sprite.IsValid())
    {
        state.SkipWithError("the skeleton did not read");
        return;
    }
    // The instances are posed once, before the loop, so that the loop measures drawing and no
    // animation work.
    std::vector<std::unique_ptr<CSkeletonInstance>> all;
    for (int i = 0; i < 100; ++i)
    {
        all.push_back(std::make_unique<CSkeletonInstance>(&sprite));
        all.back()->m_dirty = 1;
        all.back()->Update(nullptr, nullptr, 0, 1, 1, (float)i);
    }
    uint64_t flushes = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        // The flush count and the clock are both read again before GR_Batch_Reset, so neither
        // counter includes the reset. The benchmark's own time does include it.
        const uint64_t before = GR_Batch_FlushCount();
        const auto start = std::chrono::steady_clock::now();
        // Places the skeletons on a grid of ten columns, 6 units apart; i / 10 is an integer
        // division, so instance 37 goes to (42, 18).
        for (size_t i = 0; i < all.size(); ++i)
            sprite.Draw(all[i]->m_skeleton, 0xFFFFFF, (float)(i % 10) * 6, (float)(i / 10) * 6, 1, (float)i);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        flushes += GR_Batch_FlushCount() - before;
        // Throws the collected vertices away, so each frame starts with an empty batch.
        GR_Batch_Reset();
    }
    const double frames = (double)state.iterations();
    // One frame draws 100 * 30 = 3,000 slots: 0.3 s over 1,000 frames gives 100 ns per slot.
    state.counters["ns_per_slot"] = seconds * 1e9 / (frames * 100 * 30);
    state.counters["flushes_per_100"] = (double)flushes / frames;
}
BENCHMARK(BM_SkeletonDraw)->Unit(benchmark::kMicrosecond);
// root, hip, a ten-bone spine, neck and head; two arms and two legs of three bones
// each and a target for each limb: 30 bones, IK on every limb, physics on the head,
// the spine's top and the hands (4.2).
std::string RigSkeleton()
{
    // Bones are collected as finished JSON objects because the list is used three times: for the
    // bones, for one slot per bone and for one attachment per slot.
    std::vector<std::string> bones;
    // An empty parent leaves the key out, which makes the bone a root. The extra text is pasted in
    // as it is, so it has to begin with its own comma. Parents must be added before their
    // children, since the reader looks them up by name among the bones already read.
    auto bone = [&](const std::string& name, const std::string& parent, const std::string& extra) {
        bones.push_back("{\"name\": \"" + name + "\"" + (parent.empty() ? "" : ", \"parent\": \"" + parent + "\"") +
                        extra + "}");
    };
    bone("root", "", "");
    bone("hip", "root", ", \"y\": 40");
    std::string last = "hip";
    for (int i = 0; i < 10; ++i)
    {
        const std::string name = "spine" + std::to_string(i);
        // Only spine0 turns, by 90 degrees; the others step 4 units along their parent and so go
        // straight up. From the hip at y = 40 this puts spine9 at 76, the neck at 80 and the head
        // at 85.
        bone(name, last, i ? ", \"x\": 4, \"length\": 4" : ", \"rotation\": 90, \"length\": 4");
        last = name;
    }
    bone("neck", last, ", \"x\": 4, \"length\": 5");
    bone("head", "neck", ", \"x\": 5, \"length\": 10");
    std::vector<std::string> ik;
    for (const char* side : {"L", "R"})
    {
        // The sign is text placed in front of a number, so the left side gets -120 and -25 where
        // the right gets 120 and 25.
        const std::string s = side, sign = s == "L" ? "-" : "";
        bone("upperArm" + s, "spine9", ", \"rotation\": " + sign + "120, \"length\": 15");
        bone("lowerArm" + s, "upperArm" + s, ", \"x\": 15, \"length\": 12");
        bone("hand" + s, "lowerArm" + s, ", \"x\": 12");
        // Targets hang on the root and not on the limb, so solving a limb does not move the point
        // it reaches for.
        bone("armTarget" + s, "root", ", \"x\": " + sign + "25, \"y\": 55");
        bone("thigh" + s, "hip", ", \"rotation\": -90, \"length\": 20");
        bone("shin" + s, "thigh" + s, ", \"x\": 20, \"length\": 18");
        bone("foot" + s, "shin" + s, ", \"x\": 18");
        // Within reach in the setup pose: from the hip at (0, 40) the target is about 36.9 units
        // away and the leg is 20 + 18 = 38 long, so the knee stays slightly bent.
        bone("legTarget" + s, "root", ", \"x\": " + sign + "8, \"y\": 4");
        // Each constraint names a bone and its direct child, upper one first, as a two-bone solve
        // needs.
        ik.push_back("{\"name\": \"arm" + s + "\", \"bones\": [\"upperArm" + s + "\", \"lowerArm" + s +
                     "\"], \"target\": \"armTarget" + s + "\", \"softness\": 2}");
        ik.push_back("{\"name\": \"leg" + s + "\", \"bones\": [\"thigh" + s + "\", \"shin" + s +
                     "\"], \"target\": \"legTarget" + s + "\", \"bendPositive\": false}");
    }
    std::string j = "{\"skeleton\": {\"spine\": \"4.2.20\"}, \"bones\": [";
    for (size_t i = 0; i < bones.size(); ++i) j += (i ? "," : "") + bones[i];
    j += "], \"ik\": [";
    for (size_t i = 0; i < ik.size(); ++i) j += (i ? "," : "") + ik[i];
    // The head and spine9 are simulated in rotation, the hands in x and y. Properties not named
    // here keep the reader's defaults.
    j += "], \"physics\": ["
         "{\"name\": \"head\", \"order\": 5, \"bone\": \"head\", \"rotate\": 1, \"gravity\": 5, \"damping\": 0.9},"
         "{\"name\": \"top\", \"order\": 4, \"bone\": \"spine9\", \"rotate\": 0.5, \"strength\": 200, \"damping\": 0.8},"
         "{\"name\": \"handL\", \"order\": 6, \"bone\": \"handL\", \"x\": 1, \"y\": 1, \"damping\": 0.85},"
         "{\"name\": \"handR\", \"order\": 6, \"bone\": \"handR\", \"x\": 1, \"y\": 1, \"damping\": 0.85}";
    j += "], \"slots\": [";
    // The bone name is cut out of the object's own text, quotes included. The opening quote is
    // always at index 9; for root the closing one is at 14, so substr(9, 6) yields the quoted
    // name. Changing how the bone lambda starts its text breaks these offsets.
    for (size_t i = 0; i < bones.size(); ++i)
        j += std::string(i ? "," : "") + "{\"name\": \"s" + std::to_string(i) + "\", \"bone\": " +
             bones[i].substr(9, bones[i].find('"', 10) - 8) + ", \"attachment\": \"q\"}";
    j += "], \"skins\": [{\"name\": \"default\", \"attachments\": {";
    for (size_t i = 0; i < bones.size(); ++i)
        j += std::string(i ? "," : "") + "\"s" + std::to_string(i) + "\": {\"q\": {\"width\": 6, \"height\": 6}}";
    j += "}}], \"animations\": {";
    // Both animations have the same keys, and only the spine's bend differs: 3 degrees per bone
    // for walk and 4 for run, which adds up to 30 and 40 over the ten bones at 0.5 s.
    for (int a = 0; a < 2; ++a)
    {
        j += std::string(a ? "," : "") + "\"" + (a ? "run" : "walk") + "\": {\"bones\": {";
        // Each entry can end in a comma because the arm targets always follow. The curve's control
        // points are times and values, not fractions: (0.2, 0) and (0.3, 3 + a).
        for (int i = 0; i < 10; ++i)
            j += "\"spine" + std::to_string(i) + "\": {\"rotate\": [{\"time\": 0, \"value\": 0, \"curve\": [0.2, 0, 0.3, " +
                 std::to_string(3 + a) + "]}, {\"time\": 0.5, \"value\": " + std::to_string(3 + a) +
                 "}, {\"time\": 1, \"value\": 0}]},";
        // A key without x and y means no offset. The legs run in opposite phase: at 0 s the right
        // target is moved by (6, 3) and the left rests, and at 0.5 s it is the other way round.
        j += "\"armTargetL\": {\"translate\": [{\"time\": 0}, {\"time\": 0.5, \"x\": 10, \"y\": -8}, {\"time\": 1}]},"
             "\"armTargetR\": {\"translate\": [{\"time\": 0}, {\"time\": 0.5, \"x\": -10, \"y\": 8}, {\"time\": 1}]},"
             "\"legTargetL\": {\"translate\": [{\"time\": 0}, {\"time\": 0.5, \"x\": 6, \"y\": 3}, {\"time\": 1}]},"
             "\"legTargetR\": {\"translate\": [{\"time\": 0, \"x\": 6, \"y\": 3}, {\"time\": 0.5}, {\"time\": 1, \"x\": 6, \"y\": 3}]}"
             "}}";
    }
    return j + "}}";
}

// Unlike BM_SkeletonDraw, this poses every instance again inside the loop, so the figure covers
// animation, constraints, physics and batching together.
void BM_SkeletonRigFrame(benchmark::State& state)
{
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0);
    if (!ready)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
    TPageEntry entry{};
    entry.w = entry.h = entry.cropWidth = entry.cropHeight = entry.frameWidth = entry.frameHeight = 16;
    entry.tp = (int16_t)GR_Texture_Create(16, 16, white.data(), (int32_t)(white.size() * 4), 6, 0);
    const TPageEntry* entries[1] = {&entry};
    CSprite owner;
    owner.m_frameEntries = entries;
    owner.m_frameEntryCount = 1;
    const std::string json = RigSkeleton(), atlas = "p.png\nsize: 16,16\nq\n  xy: 0, 0\n  size: 16, 16\n";
    std::vector<uint8_t> payload = gameasm::Skeleton_Scramble(std::vector<uint8_t>(json.begin(), json.end()));
    const std::vector<uint8_t> a = gameasm::Skeleton_Scramble(std::vector<uint8_t>(atlas.begin(), atlas.end()));
    payload.insert(payload.end(), a.begin(), a.end());
    for (int32_t word : {16, 16, 0})
        for (int i = 0; i < 4; ++i) payload.push_back((uint8_t)(word >> (8 * i)));
    CSkeletonSprite sprite;
    sprite.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 1, &owner);
    owner.m_frameEntries = nullptr;
    owner.m_frameEntryCount = 0;
    // The counts are checked as well as validity, because a rig read without some of its
    // constraints would still draw and would report a figure for less work.
    if (!sprite.IsValid() || sprite.m_data->bonesCount != 30 || sprite.m_data->ikConstraintsCount != 4 ||
        sprite.m_data->physicsConstraintsCount != 4)
    {
        state.SkipWithError("the rig did not read");
        return;
    }
    // This sprite is never drawn. It only gives Update the playback speed by which an image index
    // becomes a time, so 60 indices make one second.
    CSprite clock; // frames at 60 a second
    clock.m_playbackSpeed = 60;
    clock.m_playbackSpeedType = 0;
    std::vector<std::unique_ptr<CSkeletonInstance>> all;
    for (int i = 0; i < 100; ++i)
    {
        all.push_back(std::make_unique<CSkeletonInstance>(&sprite));
        // At 60 frames a second a mix of 0.3 s takes 18 frames of the 60 between two switches.
        all.back()->SetMix("walk", "run", 0.3f);
        all.back()->SetMix("run", "walk", 0.3f);
    }
    std::vector<float> index(all.size());
    // Staggers the starting poses over the 60 indices; instances 60 to 99 repeat those of 0 to 39.
    for (size_t i = 0; i < all.size(); ++i) index[i] = (float)(i % 60);
    int64_t frame = 0;
    for (auto _ : state)
    {
        ++frame;
        for (size_t i = 0; i < all.size(); ++i)
        {
            CSkeletonInstance& s = *all[i];
            if ((frame + (int64_t)i) % 60 == 0) s.SetAnimation((frame / 60) % 2 ? "run" : "walk", true, nullptr);
            // The index runs from 0 to 59: at 59 the next value would be 60, so it goes back to 0.
            index[i] = index[i] + 1 >= 60 ? 0 : index[i] + 1;
            // The instance paces back and forth, 3 units a frame.
            SpSkeleton_PhysicsTranslate(s.m_skeleton, (frame / 40) % 2 ? 3.0f : -3.0f, 0);
            // The physics step is taken from the skeleton's own time, so that time and the
            // movement above have to be in place before Update solves the constraints.
            SpSkeleton_Update(s.m_skeleton, 1 / 60.0f);
            // Update gets the same last value as Draw below; change both together.
            s.Update(nullptr, &clock, index[i], 1, 1, (float)(i % 7));
            sprite.Draw(s.m_skeleton, 0xFFFFFF, (float)(i % 10) * 6, (float)(i / 10) * 6, 1, (float)(i % 7));
        }
        GR_Batch_Reset();
    }
    // The flags multiply 100 by the iterations, divide by the time and invert the result, which
    // leaves the time per instance: a frame of 500 microseconds reads as 5.
    state.counters["per_instance"] = benchmark::Counter(
        (double)all.size(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SkeletonRigFrame)->Unit(benchmark::kMicrosecond);
} // namespace

// Without a graphics context the two drawing benchmarks report a skip, and BM_SkeletonFrame still
// runs.
BENCHMARK_MAIN();
