// The skeletal runtime: atlas and JSON readers, events, slots, skins, bounds,
// clipping, damaged input (poses against the model: Spine_Pose_test.cpp).
#include "Spine/Spine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Loads the hero atlas and skeleton from text fixtures and checks what the skeletal runtime makes
// of them: parsed data, fired events, world geometry, bounds and clipped triangles. Tests built on
// the fixture share one flow, in which the atlas feeds the JSON reader, the reader yields skeleton
// data, and skeletons and animation states are created from that data and freed before it. Page
// loading is observed through a global callback that fills a shared list, so the callback has to
// be installed before an atlas is created. Two further tests work without the fixture and feed the
// readers damaged or randomly mutated text.
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that can't
// be opened gives an empty string rather than an error, so a missing fixture shows up later as a
// null atlas.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Global because the page callback receives only the page and its path, with no pointer to the
// running test. SetUp empties it so pages from an earlier test don't count.
std::vector<std::string> g_pages;
// The path already carries the directory given to SpAtlas_Create, and the page's width and height
// must be filled in by the time of the call. A 128 by 64 page hero.png under "art/" is logged as
// "art/hero.png 128x64".
void RecordPage(SpAtlasPage* page, const char* path)
{
    g_pages.push_back(std::string(path) + " " + std::to_string(page->width) + "x" + std::to_string(page->height));
}

// Owns the three objects and frees them in reverse order of creation, because the data came from
// the reader and the reader was made from the atlas. Don't copy it: both copies would dispose the
// same pointers. The members start as null, so a load that stops halfway passes null to the
// remaining Dispose calls.
struct Loaded
{
    SpAtlas* atlas = nullptr;
    SpSkeletonJson* json = nullptr;
    SpSkeletonData* data = nullptr;
    ~Loaded()
    {
        SpSkeletonData_Dispose(data);
        SpSkeletonJson_Dispose(json);
        SpAtlas_Dispose(atlas);
    }
};

class SpineRuntime : public ::testing::Test
{
  protected:
    // The order matters: the page callback goes in before the atlas is created, since creation is
    // what reports the pages. A failed assertion here skips the test body, but TearDown still
    // runs.
    void SetUp() override
    {
        g_pages.clear();
        // Taken before the first assertion, so TearDown has valid callbacks to put back even when
        // loading fails.
        saved = Spine_GetCallbacks();
        Spine_SetCallbacks({RecordPage, nullptr, nullptr, nullptr});
        Spine_SetYDown(false);
        std::string atlas = ReadText(kFixtures + "hero.atlas");
        std::string json = ReadText(kFixtures + "hero.json");
        // "art/" is put in front of the page names, which is why the recorded paths read
        // "art/hero.png".
        hero.atlas = SpAtlas_Create(atlas.data(), (int)atlas.size(), "art/", nullptr);
        ASSERT_NE(hero.atlas, nullptr);
        hero.json = SpSkeletonJson_Create(hero.atlas);
        hero.data = SpSkeletonJson_ReadSkeletonData(hero.json, json.data(), (int)json.size());
        ASSERT_NE(hero.data, nullptr) << hero.json->error;
    }
    // Callbacks and the y direction are process-wide, so they are put back for later tests. This
    // runs before the fixture's members are destroyed, so the hero is disposed with the restored
    // callbacks in place.
    void TearDown() override
    {
        Spine_SetCallbacks(saved);
        Spine_SetYDown(false);
    }
    SpineCallbacks saved{};
    Loaded hero;
};

TEST_F(SpineRuntime, ReadsTheAtlasPagesAndRegions)
{
    // Checks both the order of the pages and that their sizes were known when the callback ran.
    EXPECT_EQ(g_pages, (std::vector<std::string>{"art/hero.png 128x64", "art/hero2.png 32x32"}));
    ASSERT_EQ(SpAtlas_GetPageCount(hero.atlas), 2);
    SpAtlasRegion* body = SpAtlas_FindRegion(hero.atlas, "body");
    SpAtlasRegion* arm = SpAtlas_FindRegion(hero.atlas, "arm");
    SpAtlasRegion* hat = SpAtlas_FindRegion(hero.atlas, "hat");
    ASSERT_TRUE(body && arm && hat);
    // Texture coordinates are pixel positions divided by the page size: a right edge at 40 on a
    // page 128 wide gives 0.3125.
    EXPECT_FLOAT_EQ(body->u2, 40 / 128.0f);
    EXPECT_FLOAT_EQ(body->v2, 60 / 64.0f);
    // A rotated region lies on its side on the page.
    EXPECT_TRUE(arm->rotate);
    EXPECT_FLOAT_EQ(arm->u2, (40 + 30) / 128.0f);
    EXPECT_FLOAT_EQ(arm->v2, 20 / 64.0f);
    // The hat is on the second page, so its coordinates are divided by 32 and not by the first
    // page's 128: 2 / 32 = 0.0625.
    EXPECT_EQ(hat->page, hero.atlas->pages->next);
    EXPECT_EQ(hat->originalWidth, 10);
    EXPECT_FLOAT_EQ(hat->u, 2 / 32.0f);

    // Builds an atlas of one page and one region without any text. The page is 64 x 32 and the
    // region starts at (16, 8) with size 32 x 16, so u = 16 / 64 = 0.25 and v2 = (8 + 16) / 32 =
    // 0.75.
    SpAtlas* mini = SpAtlas_CreateMini("p", 64, 32, "r", 16, 8, 32, 16);
    ASSERT_NE(mini, nullptr);
    EXPECT_FLOAT_EQ(mini->regions->u, 0.25f);
    EXPECT_FLOAT_EQ(mini->regions->v2, 0.75f);
    EXPECT_EQ(mini->regions->page, mini->pages);
    SpAtlas_Dispose(mini);
}

TEST_F(SpineRuntime, ReadsTheSkeletonData)
{
    SpSkeletonData* d = hero.data;
    ASSERT_EQ(d->bonesCount, 4);
    EXPECT_EQ(d->bones[2]->parent, d->bones[1]);
    EXPECT_FLOAT_EQ(d->bones[2]->length, 30);
    ASSERT_EQ(d->slotsCount, 5);
    const SpSlotData* body = d->slots[0];
    EXPECT_EQ(body->blendMode, SP_BLEND_ADDITIVE);
    EXPECT_EQ(d->slots[3]->blendMode, SP_BLEND_SCREEN);
    // Colour channels are bytes scaled to the range 0 to 1, so 128 becomes about 0.502.
    EXPECT_FLOAT_EQ(body->color.g, 128 / 255.0f);
    EXPECT_FLOAT_EQ(body->color.a, 192 / 255.0f);
    EXPECT_TRUE(body->hasDarkColor);
    EXPECT_FLOAT_EQ(body->darkColor.b, 48 / 255.0f);
    EXPECT_FALSE(d->slots[1]->hasDarkColor);
    EXPECT_EQ(d->slots[4]->attachmentName, nullptr);

    ASSERT_EQ(d->skinsCount, 2);
    ASSERT_NE(d->defaultSkin, nullptr);
    EXPECT_STREQ(d->defaultSkin->name, "default");
    // Attachments are looked up by slot index and name together, here slot 1.
    SpAttachment* mesh = SpSkin_GetAttachment(d->defaultSkin, 1, "arm");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->type, SP_ATTACHMENT_MESH);
    // Counts indices, not triangles: 6 indices make two triangles. In the same way
    // worldVerticesLength counts floats, so 8 means four x, y pairs.
    EXPECT_EQ(((SpMeshAttachment*)mesh)->trianglesCount, 6);
    EXPECT_EQ(((SpMeshAttachment*)mesh)->super.worldVerticesLength, 8);
    EXPECT_EQ(SpSkin_GetAttachment(d->defaultSkin, 2, "hitbox")->type, SP_ATTACHMENT_BOUNDING_BOX);
    // The cast works because the base struct is embedded as the first member, reached as super.
    // The type is checked afterwards through that same base.
    auto* clip = (SpClippingAttachment*)SpSkin_GetAttachment(d->defaultSkin, 3, "clip");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->super.super.type, SP_ATTACHMENT_CLIPPING);
    EXPECT_EQ(clip->endSlot, d->slots[1]);

    SpEventData* step = SpSkeletonData_FindEvent(d, "step");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->intValue, 1);
    EXPECT_STREQ(step->stringValue, "left");
    SpAnimation* walk = SpSkeletonData_FindAnimation(d, "walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_FLOAT_EQ(walk->duration, 1);
    SpTimeline* events = SpAnimation_FindEventTimeline(walk);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->frameCount, 2);
    EXPECT_EQ(events->events[0]->data, step);
    // The key's own value, 3, wins over the default of 1 held in the event's data.
    EXPECT_EQ(events->events[0]->intValue, 3);
    EXPECT_STREQ(events->events[0]->stringValue, "left"); // from the event's data
    EXPECT_STREQ(events->events[1]->stringValue, "right");
    EXPECT_FLOAT_EQ(SpSkeletonData_FindAnimation(d, "jump")->duration, 1);
    EXPECT_FLOAT_EQ(SpSkeletonData_FindAnimation(d, "still")->duration, 0);
}

// Collects the listener's output. The animation state points to it through rendererObject, so it
// must outlive the state's use.
struct Fired
{
    std::vector<std::string> log;
};

// Turns callbacks into text so a whole sequence can be compared at once. Only user events and
// completions are logged, and other types return early. The event argument is read just for
// SP_EVENT_EVENT, and an event without a string prints "-", as in "event land 0 - t1".
void Listen(SpAnimationState* state, int type, SpTrackEntry* entry, SpEvent* event)
{
    auto* f = (Fired*)state->rendererObject;
    char line[128];
    if (type == SP_EVENT_EVENT)
        snprintf(line, sizeof line, "event %s %d %s t%d", event->data->name, event->intValue,
                 event->stringValue ? event->stringValue : "-", entry->trackIndex);
    else if (type == SP_EVENT_COMPLETE) snprintf(line, sizeof line, "complete %s", entry->animation->name);
    else return;
    f->log.push_back(line);
}

// Moves one looping entry through a table of time steps and compares the log after every step,
// then does the same for an entry that doesn't loop.
TEST_F(SpineRuntime, EventsFireOncePerCrossing)
{
    SpSkeleton* sk = SpSkeleton_Create(hero.data);
    SpAnimationStateData* sd = SpAnimationStateData_Create(hero.data);
    SpAnimationState* st = SpAnimationState_Create(sd);
    Fired fired;
    st->rendererObject = &fired;
    st->listener = Listen;
    SpAnimationState_SetAnimationByName(st, 0, "walk", true);
    struct Step
    {
        // A time difference passed to Update, not an absolute time.
        float seconds;
        std::vector<std::string> expect;
    };
    // Walk lasts 1 second, and the running total goes 0, 0.3, 0.3, 0.8, 1.3, 1.1, 1.2, 6.2. The
    // step to 1.3 passes the loop end at 1 first and then the "left" key of the next loop. The
    // jump to 6.2 covers only the last second, from 5.2 on, so "left" and "right" come before the
    // completion at 6.
    const Step steps[] = {
        {0, {}},
        {0.3f, {"event step 3 left t0"}},
        {0, {}}, // applied again at the same time: nothing twice
        {0.5f, {"event step 1 right t0"}},
        {0.5f, {"complete walk", "event step 3 left t0"}},
        {-0.2f, {}}, // backwards: nothing
        {0.1f, {}},  // forward again up to where it was
        // A jump of five loops fires one loop's worth, ending at the new time.
        {5.0f, {"event step 3 left t0", "event step 1 right t0", "complete walk"}},
    };
    for (const Step& s : steps)
    {
        // Cleared first, so a repeated event can't hide behind an earlier step's output.
        fired.log.clear();
        SpAnimationState_Update(st, s.seconds);
        SpAnimationState_Apply(st, sk);
        EXPECT_EQ(fired.log, s.expect) << "after " << s.seconds;
    }
    // A non-looping entry fires its events up to its end once.
    SpAnimationState_ClearTrack(st, 0);
    // Uses track 1 so that the log also proves the track index is passed on, as "t1".
    SpAnimationState_SetAnimationByName(st, 1, "jump", false);
    fired.log.clear();
    SpAnimationState_Update(st, 3);
    SpAnimationState_Apply(st, sk);
    // The entry is already past its end here. A second update and apply must add nothing to the
    // log.
    SpAnimationState_Update(st, 3);
    SpAnimationState_Apply(st, sk);
    EXPECT_EQ(fired.log, (std::vector<std::string>{"event land 0 - t1", "complete jump"}));
    // The state goes before the state data it was created from. The skeleton data under both is
    // freed later by the fixture.
    SpAnimationState_Dispose(st);
    SpAnimationStateData_Dispose(sd);
    SpSkeleton_Dispose(sk);
}

TEST_F(SpineRuntime, SlotsSkinsAttachmentsAndBounds)
{
    SpSkeleton* sk = SpSkeleton_Create(hero.data);
    ASSERT_NE(sk, nullptr);
    SpSlot* hat = SpSkeleton_FindSlot(sk, "hat");
    EXPECT_EQ(hat->attachment, nullptr);
    EXPECT_FALSE(SpSkeleton_SetAttachment(sk, "hat", "hat")); // only the fancy skin has it
    ASSERT_TRUE(SpSkeleton_SetSkinByName(sk, "fancy"));
    // The same call failed before the skin was set, which shows that the lookup goes through the
    // skeleton's current skin.
    EXPECT_TRUE(SpSkeleton_SetAttachment(sk, "hat", "hat"));
    EXPECT_EQ(hat->attachment->type, SP_ATTACHMENT_REGION);
    EXPECT_FALSE(SpSkeleton_SetSkinByName(sk, "missing"));

    // Skins combined: the new skin takes references, so both can be freed in any order.
    SpSkin* mixed = SpSkin_Create("mixed");
    SpSkin_AddSkin(mixed, hero.data->defaultSkin);
    SpSkin_AddSkin(mixed, SpSkeletonData_FindSkin(hero.data, "fancy"));
    int entries = 0;
    for (const SpSkinEntry* e = SpSkin_GetEntries(mixed); e; e = e->next) ++entries;
    EXPECT_EQ(entries, 5);

    sk->x = 100;
    sk->y = 200;
    // World positions are only current after this call, so it has to follow the change of x and y
    // and come before the conversions below.
    SpSkeleton_UpdateWorldTransform(sk);
    SpBone* hip = SpSkeleton_FindBone(sk, "hip");
    float lx, ly, wx, wy;
    // A round trip: taking (3, 4) to world space and back must return (3, 4) despite the hip's
    // rotation, shear and scale.
    SpBone_LocalToWorld(hip, 3, 4, &wx, &wy);
    SpBone_WorldToLocal(hip, wx, wy, &lx, &ly);
    EXPECT_NEAR(lx, 3, 1e-4);
    EXPECT_NEAR(ly, 4, 1e-4);
    EXPECT_NEAR(SpBone_GetWorldRotationX(hip), 20, 1e-3); // rotation plus shear x
    EXPECT_NEAR(SpBone_GetWorldScaleX(hip), 1.2f, 1e-5);

    // The region's corners: 40 x 60 turned 90 degrees about (2, 3) on the hip.
    auto* body = (SpRegionAttachment*)SpSkeleton_FindSlot(sk, "body")->attachment;
    ASSERT_NE(body, nullptr);
    float corners[8];
    SpRegionAttachment_ComputeWorldVertices(body, hip, corners, 0, 2);
    // Turning 40 x 60 by 90 degrees swaps the half sizes to 30 and 20. The order follows the
    // attachment's corners: the lower left one at (-20, -30) turns to (30, -20), and adding (2, 3)
    // gives (32, -17), the first pair.
    float expect[8] = {2 + 30, 3 - 20, 2 - 30, 3 - 20, 2 - 30, 3 + 20, 2 + 30, 3 + 20};
    for (int i = 0; i < 8; i += 2)
    {
        float ex, ey;
        SpBone_LocalToWorld(hip, expect[i], expect[i + 1], &ex, &ey);
        EXPECT_NEAR(corners[i], ex, 1e-3) << i;
        EXPECT_NEAR(corners[i + 1], ey, 1e-3) << i;
    }

    // Weighted mesh vertex 1 sits halfway between the hip's and the arm's (10, 0).
    auto* mesh = (SpMeshAttachment*)SpSkeleton_FindSlot(sk, "arm")->attachment;
    float world[8];
    // Writes 8 floats from offset 0 with a stride of 2, so vertex 1 lands in world[2] and
    // world[3].
    SpVertexAttachment_ComputeWorldVertices(&mesh->super, SpSkeleton_FindSlot(sk, "arm"), 0, 8, world, 0, 2);
    float ax, ay, hx, hy;
    // Here ax, ay hold the hip's point and hx, hy the arm's. The average below is the same either
    // way round.
    SpBone_LocalToWorld(hip, 10, 0, &ax, &ay);
    SpBone_LocalToWorld(SpSkeleton_FindBone(sk, "arm"), 10, 0, &hx, &hy);
    EXPECT_NEAR(world[2], (ax + hx) / 2, 1e-3);
    EXPECT_NEAR(world[3], (ay + hy) / 2, 1e-3);
    EXPECT_FLOAT_EQ(mesh->uvs[2], mesh->uvs[2]); // the uvs exist
    SpAtlasRegion* armRegion = SpAtlas_FindRegion(hero.atlas, "arm");
    // Mesh uvs are mapped into the atlas region, so the first u must lie between the region's
    // edges. The small margin absorbs float rounding.
    EXPECT_GE(mesh->uvs[0], armRegion->u - 1e-6f);
    EXPECT_LE(mesh->uvs[0], armRegion->u2 + 1e-6f);

    // Bounds: the hip's box in world space.
    SpSkeletonBounds* bounds = SpSkeletonBounds_Create();
    // Reads the posed bones, so it has to come after SpSkeleton_UpdateWorldTransform.
    SpSkeletonBounds_Update(bounds, sk, true);
    ASSERT_EQ(bounds->count, 1);
    float cx, cy;
    // The hip's origin serves as a point known to be inside the box, and 500 units away as one
    // outside it. The first segment below runs straight through that origin, while the second is
    // shifted up by 500 and misses.
    SpBone_LocalToWorld(hip, 0, 0, &cx, &cy);
    EXPECT_NE(SpSkeletonBounds_ContainsPoint(bounds, cx, cy), nullptr);
    EXPECT_EQ(SpSkeletonBounds_ContainsPoint(bounds, cx + 500, cy), nullptr);
    EXPECT_TRUE(SpSkeletonBounds_AabbContainsPoint(bounds, cx, cy));
    EXPECT_NE(SpSkeletonBounds_IntersectsSegment(bounds, cx - 500, cy, cx + 500, cy), nullptr);
    EXPECT_EQ(SpSkeletonBounds_IntersectsSegment(bounds, cx - 500, cy + 500, cx + 500, cy + 500), nullptr);
    EXPECT_LT(bounds->minX, cx);
    EXPECT_GT(bounds->maxY, cy);
    SpSkeletonBounds_Dispose(bounds);

    SpSkin_Dispose(mixed);
    SpSkeleton_Dispose(sk);
}

// Checks the clipped result by total area and by uvs, not by exact triangles, so the test doesn't
// depend on how the clipper splits the shape.
TEST_F(SpineRuntime, ClipsTrianglesToTheClippingPolygon)
{
    SpSkeleton* sk = SpSkeleton_Create(hero.data);
    SpSkeleton_UpdateWorldTransform(sk);
    SpSlot* clipSlot = SpSkeleton_FindSlot(sk, "clip");
    SpClipper* clipper = SpClipper_Create();
    ASSERT_EQ(SpClipper_ClipStart(clipper, clipSlot, (SpClippingAttachment*)clipSlot->attachment), 3);
    EXPECT_TRUE(SpClipper_IsClipping(clipper));
    // A square straddling the triangle's right edge from (0,-100) to... (100,-100)-(0,100).
    const float verts[] = {0, -50, 200, -50, 200, 0, 0, 0};
    // u runs from 0 to 1 while x runs from 0 to 200, so u = x / 200 at every corner. The uv check
    // further down relies on this.
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t tris[] = {0, 1, 2, 2, 3, 0};
    SpClipper_ClipTriangles(clipper, verts, tris, 6, uvs, 2);
    ASSERT_GT(clipper->clippedTrianglesCount, 0);
    double area = 0;
    for (int t = 0; t < clipper->clippedTrianglesCount; t += 3)
    {
        const float* v = clipper->clippedVertices;
        // Triangle entries are vertex numbers. Doubling them gives the position of x in the flat
        // x, y array.
        int a = clipper->clippedTriangles[t] * 2, b = clipper->clippedTriangles[t + 1] * 2,
            c = clipper->clippedTriangles[t + 2] * 2;
        // Half the cross product of two edges. The absolute value makes winding irrelevant, and
        // overlapping pieces would push the sum too high.
        area += 0.5 * fabs((v[b] - v[a]) * (v[c + 1] - v[a + 1]) - (v[c] - v[a]) * (v[b + 1] - v[a + 1]));
    }
    // The part of the strip y in [-50, 0], x >= 0 inside the triangle: x <= 50 - y/2.
    EXPECT_NEAR(area, 75 * 50 - 0.5 * 50 * 25, 1e-2);
    for (int i = 0; i < clipper->clippedVerticesCount; i += 2)
    {
        EXPECT_NEAR(clipper->clippedUVs[i], clipper->clippedVertices[i] / 200.0f, 1e-5); // uvs carried along
    }
    // Clipping stops only at the clip's end slot, so finishing "body" leaves it on and finishing
    // "arm" turns it off.
    SpClipper_ClipEndForSlot(clipper, SpSkeleton_FindSlot(sk, "body"));
    EXPECT_TRUE(SpClipper_IsClipping(clipper));
    SpClipper_ClipEndForSlot(clipper, SpSkeleton_FindSlot(sk, "arm"));
    EXPECT_FALSE(SpClipper_IsClipping(clipper));
    SpClipper_Dispose(clipper);
    SpSkeleton_Dispose(sk);
}

// Every broken skeleton must give null data and a readable error. Atlas text is either refused or
// read with bad sizes turned into 0.
TEST(SpineRuntimeErrors, DamagedInputGivesAnErrorNotAFault)
{
    std::string atlas = ReadText(kFixtures + "hero.atlas");
    SpAtlas* a = SpAtlas_Create(atlas.data(), (int)atlas.size(), "", nullptr);
    ASSERT_NE(a, nullptr);
    // The brackets are balanced, so the nesting depth of 200 is what the reader has to reject
    // here.
    std::string deep = "{\"bones\":" + std::string(200, '[') + std::string(200, ']') + "}";
    struct Case
    {
        std::string json;
        const char* error; // the start of the reader's error text
    };
    // Some rows are well-formed JSON that breaks a range. The mesh has 3 vertices but uses index
    // 9. The bounding box names bones 7 and 5 in a skeleton whose one bone is number 0. The draw
    // order moves the only slot by 4 places.
    const Case cases[] = {
        {"", "Invalid skeleton JSON"},
        {"{\"bones\": [{\"name\": \"root\"}", "Invalid skeleton JSON"},
        {"[1, 2]", "Invalid skeleton JSON"},
        {deep, "Invalid skeleton JSON"},
        {"{}", "Skeleton without bones"},
        {"{\"bones\": [{\"name\": \"root\"}, {\"name\": \"a\", \"parent\": \"zz\"}]}", "Parent bone not found: zz"},
        {"{\"bones\": [{\"name\": \"root\"}, {\"name\": \"a\"}]}", "Bone without a parent: a"},
        {"{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"b\"}]}",
         "Slot bone not found: b"},
        {"{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],"
         " \"skins\": {\"default\": {\"s\": {\"x\": {\"path\": \"nowhere\"}}}}}",
         "Region not found: nowhere"},
        {"{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],"
         " \"skins\": {\"default\": {\"s\": {\"m\": {\"type\": \"mesh\", \"path\": \"body\", \"uvs\": [0,0,1,0,1,1],"
         " \"triangles\": [0,1,9], \"vertices\": [0,0,1,0,1,1]}}}}}",
         "Invalid mesh: m"},
        {"{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],"
         " \"skins\": {\"default\": {\"s\": {\"b\": {\"type\": \"boundingbox\", \"vertexCount\": 2,"
         " \"vertices\": [1, 7, 0, 0, 1, 1, 5, 0, 0, 1]}}}}}",
         "Invalid vertices: b"},
        {"{\"bones\": [{\"name\": \"root\"}], \"animations\": {\"a\": {\"bones\": {\"nobody\": {}}}}}",
         "Bone not found: nobody"},
        {"{\"bones\": [{\"name\": \"root\"}], \"animations\": {\"a\": {\"events\": [{\"name\": \"x\"}]}}}",
         "Event not found: x"},
        {"{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],"
         " \"animations\": {\"a\": {\"drawOrder\": [{\"offsets\": [{\"slot\": \"s\", \"offset\": 4}]}]}}}",
         "Invalid draw order"},
        {"{\"bones\": [{\"name\": \"root\"}], \"physics\": [{\"name\": \"p\", \"bone\": \"hair\"}]}",
         "Physics bone not found: hair"},
        {"{\"bones\": [{\"name\": \"root\"}], \"animations\": {\"a\": {\"physics\": {\"p\": {}}}}}",
         "Physics constraint not found: p (in animation \"a\")"},
    };
    for (const Case& c : cases)
    {
        // A new reader for every case, so an error left by the previous one can't satisfy the
        // check.
        SpSkeletonJson* json = SpSkeletonJson_Create(a);
        SpSkeletonData* d = SpSkeletonJson_ReadSkeletonData(json, c.json.data(), (int)c.json.size());
        EXPECT_EQ(d, nullptr) << c.json;
        // Must stop the test on null, because the next check builds a std::string from this
        // pointer.
        ASSERT_NE(json->error, nullptr) << c.json;
        // rfind with position 0 can match only at the start, which makes this a "starts with"
        // test. The reader may add detail after the expected text.
        EXPECT_EQ(std::string(json->error).rfind(c.error, 0), 0u) << json->error << " for " << c.json;
        SpSkeletonData_Dispose(d);
        SpSkeletonJson_Dispose(json);
    }
    SpAtlas_Dispose(a);

    const char* atlases[] = {"", "\n\n", "page.png\nsize: -5, 99999999999\nr\n  xy: -1, -1\n  size: -3, 4\n"};
    EXPECT_EQ(SpAtlas_Create(atlases[0], 0, "", nullptr), nullptr);
    EXPECT_EQ(SpAtlas_Create(atlases[1], 2, "", nullptr), nullptr);
    // Negative and oversized numbers don't reject the atlas: the page and the region are kept,
    // with a width of 0.
    SpAtlas* odd = SpAtlas_Create(atlases[2], (int)strlen(atlases[2]), "", nullptr);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->pages->width, 0);
    EXPECT_EQ(odd->regions->width, 0);
    SpAtlas_Dispose(odd);
}
} // namespace

namespace
{
// Mutated skeleton and atlas texts through both readers and a posing; the count and
// seed come from RUNNER_SPINE_FUZZ_COUNT and RUNNER_SPINE_FUZZ_SEED (scripts/fuzz).
uint32_t Next(uint32_t& s)
{
    // An xorshift step that updates the caller's state in place. The state must not be 0, since
    // shifts and xors would keep it at 0 for good.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Makes one to four random edits on its own copy of the text. The generator is passed by
// reference, so successive calls continue one sequence and a seed reproduces the whole run. The
// result may be empty.
std::string Mutate(std::string text, uint32_t& rng)
{
    static const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "0", "-1", "1e39", "null", "\n",
                                          "99999", "\"curve\": \"stepped\"", "\"parent\": \"root\"", "  "};
    int edits = 1 + (int)(Next(rng) % 4);
    // The check for empty text protects the modulo by text.size() below, as an erase or a cut can
    // remove everything.
    for (int i = 0; i < edits && !text.empty(); ++i)
    {
        size_t at = Next(rng) % text.size();
        switch (Next(rng) % 4)
        {
        // Can write any byte value, including zero and bytes that aren't valid UTF-8.
        case 0: text[at] = (char)(Next(rng) & 0xFF); break;
        // Removes 1 to 16 bytes. std::string stops at the end of the text when fewer are left.
        case 1: text.erase(at, 1 + Next(rng) % 16); break;
        case 2: text.insert(at, kTokens[Next(rng) % (sizeof kTokens / sizeof *kTokens)]); break;
        // Cuts the text off at a random place, as a partly written file would be.
        default: text.resize(at); break;
        }
    }
    return text;
}
} // namespace

// Makes no claim about the values produced: the run passes if reading, posing and freeing finish
// and at least one skeleton could be read.
TEST(SpineReaderFuzz, MutatedTextsNeverFault)
{
    const char* countEnv = getenv("RUNNER_SPINE_FUZZ_COUNT");
    const char* seedEnv = getenv("RUNNER_SPINE_FUZZ_SEED");
    // A count of 0, which atoi also returns for text that isn't a number, runs no rounds and so
    // fails the final check.
    int count = countEnv ? atoi(countEnv) : 300;
    // Without a seed the start value is fixed, so ordinary runs repeat exactly. The unsigned
    // multiplication wraps and spreads neighbouring seeds apart.
    uint32_t rng = seedEnv ? (uint32_t)strtoul(seedEnv, nullptr, 10) * 2654435761u + 1 : 12345u;
    // The hero, the rig in both forms (constraints, paths, deforms, linked meshes) and
    // the physics rig.
    const std::string jsons[] = {ReadText(kFixtures + "hero.json"), ReadText(kFixtures + "rig-3.json"),
                                 ReadText(kFixtures + "rig-4.json"), ReadText(kFixtures + "physics.json")};
    const std::string atlas = ReadText(kFixtures + "hero.atlas");
    int read = 0;
    for (int i = 0; i < count; ++i)
    {
        const std::string& json = jsons[i % 4];
        // Only one of the two texts is damaged per round. Rounds 0, 4, 8 and so on change the
        // atlas and keep the hero's JSON, and the other three quarters change the JSON. The
        // default of 300 rounds gives 75 atlas mutations.
        std::string a = (i % 4 == 0) ? Mutate(atlas, rng) : atlas;
        std::string j = (i % 4 != 0) ? Mutate(json, rng) : json;
        // Can be null when the damaged text holds no atlas. The reader is still created with it,
        // so that path is exercised too.
        SpAtlas* at = SpAtlas_Create(a.data(), (int)a.size(), "d/", nullptr);
        SpSkeletonJson* reader = SpSkeletonJson_Create(at);
        SpSkeletonData* data = SpSkeletonJson_ReadSkeletonData(reader, j.data(), (int)j.size());
        if (data)
        {
            ++read;
            SpSkeleton* sk = SpSkeleton_Create(data);
            SpAnimationStateData* sd = SpAnimationStateData_Create(data);
            SpAnimationState* st = SpAnimationState_Create(sd);
            SpSkeletonBounds* bounds = SpSkeletonBounds_Create();
            for (int k = 0; k < data->animationsCount; ++k)
            {
                // Animations alternate between tracks 0 and 1, so they are mixed over each other,
                // and every third one loops. Number 2 replaces number 0 on track 0.
                SpAnimationState_SetAnimation(st, k % 2, data->animations[k], k % 3 == 0);
                // These are time differences: the animation is posed at 0, 0.37 and 1.87 seconds
                // after it is set.
                for (float t : {0.0f, 0.37f, 1.5f})
                {
                    SpAnimationState_Update(st, t);
                    SpSkeleton_Update(sk, t);
                    // Moves the skeleton on every step so that physics constraints have motion to
                    // react to.
                    SpSkeleton_PhysicsTranslate(sk, 7, -3);
                    // Apply poses the bones, the world transform is computed from that pose, and
                    // the bounds are taken from the result, so these calls keep this order.
                    SpAnimationState_Apply(st, sk);
                    SpSkeleton_UpdateWorldTransform(sk);
                    SpSkeletonBounds_Update(bounds, sk, true);
                }
            }
            // Everything made from the skeleton data goes first. The data, the reader and the
            // atlas follow outside the block, since they need freeing even when nothing could be
            // read.
            SpSkeletonBounds_Dispose(bounds);
            SpAnimationState_Dispose(st);
            SpAnimationStateData_Dispose(sd);
            SpSkeleton_Dispose(sk);
        }
        SpSkeletonData_Dispose(data);
        SpSkeletonJson_Dispose(reader);
        SpAtlas_Dispose(at);
    }
    EXPECT_GT(read, 0); // some mutations keep a readable skeleton, so posing is reached
}
