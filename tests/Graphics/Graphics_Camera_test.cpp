// Cameras: their matrices against a reference written here from the textbook
// left-handed look-at, orthographic and perspective formulas (row vectors,
// float32), the view area a turned camera gives, the camera table's id reuse,
// the follow rule, the rotated bounds and the saved camera state.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// ---- the reference ---------------------------------------------------------------------------
struct M
{
    // Row first, then column, so e[r][c] lines up with m[r * 4 + c] in Matrix4, and row 3 holds
    // the translation.
    float e[4][4];
};
struct V3
{
    float x, y, z;
};
V3 Sub(V3 a, V3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 Norm(V3 a)
{
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / l, a.y / l, a.z / l};
}
V3 Cross(V3 a, V3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Left-handed look-at: the basis in the columns, the eye moved to the origin.
M LookAtLH(V3 eye, V3 at, V3 up)
{
    // The order matters: z runs from the eye to the target, x is up cross z, y is z cross x. With
    // z = (0, 0, 1) and up = (0, 1, 0) this gives x = (1, 0, 0) and y = (0, 1, 0). y needs no
    // Norm, being the product of two perpendicular unit vectors.
    const V3 z = Norm(Sub(at, eye)), x = Norm(Cross(up, z)), y = Cross(z, x);
    return {{{x.x, y.x, z.x, 0},
             {x.y, y.y, z.y, 0},
             {x.z, y.z, z.z, 0},
             {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1}}};
}
// View z maps to 0 at zn and to 1 at zf. With the planes 0 and 32000 used below, the room plane,
// 16000 in front of the eye, gets depth 0.5.
M OrthoLH(float w, float h, float zn, float zf)
{
    return {{{2 / w, 0, 0, 0}, {0, 2 / h, 0, 0}, {0, 0, 1 / (zf - zn), 0}, {0, 0, zn / (zn - zf), 1}}};
}
// The 1 in the third row copies view z into clip w, so the division by w makes distant things
// smaller. A negative h turns y over, which the perspective test relies on.
M PerspectiveLH(float w, float h, float zn, float zf)
{
    return {{{2 * zn / w, 0, 0, 0},
             {0, 2 * zn / h, 0, 0},
             {0, 0, zf / (zf - zn), 1},
             {0, 0, zn * zf / (zn - zf), 0}}};
}
// (x, y, 0, 1) through view then projection: clip x and y over w.
void Project(const M& view, const M& proj, float x, float y, float* cx, float* cy)
{
    float p[4] = {x, y, 0, 1}, v[4], c[4];
    for (int j = 0; j < 4; ++j)
        v[j] = p[0] * view.e[0][j] + p[1] * view.e[1][j] + p[2] * view.e[2][j] + p[3] * view.e[3][j];
    for (int j = 0; j < 4; ++j)
        c[j] = v[0] * proj.e[0][j] + v[1] * proj.e[1][j] + v[2] * proj.e[2][j] + v[3] * proj.e[3][j];
    *cx = c[0] / c[3];
    *cy = c[1] / c[3];
}

void ExpectNear(const Matrix4& got, const M& want, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const float w = want.e[r][c];
            // The tolerance is absolute up to a magnitude of 1 and relative beyond it: an entry of
            // 16000 may be off by 0.16, one of 0.003 by 0.00001.
            EXPECT_NEAR(got.m[r * 4 + c], w, 1e-5f * std::fmax(1.0f, std::fabs(w)))
                << what << " [" << r << "][" << c << "]";
        }
}

// Writing the view fields does not touch the matrices, so RebuildFromView must follow before they
// are read. The manager owns the camera: a test destroys it by id or leaves it to TearDown.
CCamera* NewView(float x, float y, float w, float h, float angle)
{
    CCamera* c = g_CameraManager.CreateCamera();
    c->m_viewX = x, c->m_viewY = y, c->m_viewWidth = w, c->m_viewHeight = h, c->m_angle = angle;
    c->RebuildFromView();
    return c;
}

class Cameras : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        g_CameraManager.DestroyAll();
        g_DefaultCameraId = -1;
    }
};
} // namespace

TEST_F(Cameras, OrthographicMatricesMatchTheTextbookFormulas)
{
    const struct
    {
        float x, y, w, h, angle;
    } cases[] = {
        {0, 0, 640, 480, 0}, {100, 50, 320, 200, 0}, {-30, 12.5f, 800, 600, 30}, {5, 5, 64, 48, -135}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.angle);
        CCamera* c = NewView(k.x, k.y, k.w, k.h, k.angle);
        // The reference up vector turns by minus the camera's angle: 30 degrees gives a = -0.5236
        // and up = (-0.5, 0.866, 0).
        const float cx = k.x + k.w / 2, cy = k.y + k.h / 2, a = -k.angle * 3.14159265f / 180;
        const M view = LookAtLH({cx, cy, -16000}, {cx, cy, 0}, {std::sin(a), std::cos(a), 0});
        const M proj = OrthoLH(k.w, k.h, 0, 32000);
        ExpectNear(c->GetViewMatrix(), view, "view");
        ExpectNear(c->GetProjMatrix(), proj, "projection");
        EXPECT_EQ(c->Is2D(), true);
        EXPECT_FALSE(c->IsViewDirty());
        if (k.angle == 0)
        {
            // The view's corners are the clip square's (y up before the screen flip).
            float px, py;
            Project(view, proj, k.x, k.y, &px, &py);
            EXPECT_NEAR(px, -1, 1e-5);
            EXPECT_NEAR(py, -1, 1e-5);
            Project(view, proj, k.x + k.w, k.y + k.h, &px, &py);
            EXPECT_NEAR(px, 1, 1e-5);
            EXPECT_NEAR(py, 1, 1e-5);
        }
        // The products and inverses agree with the matrices stored.
        Matrix4 vp = c->GetViewProjMatrix(), ivp = c->GetInvViewProjMatrix(), id;
        Matrix4::Multiply(&id, &vp, &ivp);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(id.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-4f) << i;
        g_CameraManager.DestroyCamera(c->GetID());
    }
}

TEST_F(Cameras, APerspectiveCameraRebuildsAsOneAndIsNot2D)
{
    CCamera* c = NewView(0, 0, 640, 480, 0);
    Matrix4 p;
    Matrix4::Perspective(&p, 1, 1, 1, 32000);
    c->SetProjMatrix(p);
    EXPECT_FALSE(c->Is2D());
    c->m_viewX = 40;
    // The rebuild keeps the kind of projection the camera holds: after a perspective matrix was
    // set, it derives a new perspective one from the view's size instead of falling back to an
    // orthographic one.
    c->RebuildFromView();
    // The centre is 40 + 320 = 360 across and 240 down, and the eye stands one view width, 640, in
    // front of it. The projection is 1 wide at distance 1, hence 640 wide at the room plane; its
    // height of -0.75 becomes 480 there, turned over.
    const M view = LookAtLH({360, 240, -640}, {360, 240, 0}, {0, 1, 0});
    ExpectNear(c->GetViewMatrix(), view, "view");
    ExpectNear(c->GetProjMatrix(), PerspectiveLH(1, -480.0f / 640.0f, 1, 32000), "projection");
    // The view's corners at z = 0 fill the clip square.
    float px, py;
    Project(view, PerspectiveLH(1, -480.0f / 640.0f, 1, 32000), 40, 0, &px, &py);
    EXPECT_NEAR(px, -1, 1e-4);
    EXPECT_NEAR(py, 1, 1e-4);
}

TEST_F(Cameras, ApplyingATurnedCameraGivesTheTurnedCullingRectangle)
{
    CCamera* c = NewView(0, 0, 640, 480, 90);
    c->Apply();
    // A quarter turn about the centre (320, 240) swaps the half sizes to 240 and 320: 320 - 240 =
    // 80 to 560 across, 240 - 320 = -80 to 560 down.
    EXPECT_NEAR(g_GR_CullRect.left, 80, 1e-2);
    EXPECT_NEAR(g_GR_CullRect.top, -80, 1e-2);
    EXPECT_NEAR(g_GR_CullRect.right, 560, 1e-2);
    EXPECT_NEAR(g_GR_CullRect.bottom, 560, 1e-2);
    CCamera* flat = NewView(0, 0, 640, 480, 0);
    flat->Apply();
    EXPECT_NEAR(g_GR_CullRect.left, -0.999f, 1e-3);
    EXPECT_NEAR(g_GR_CullRect.right, 640.999f, 1e-3);
    EXPECT_NEAR(g_GR_CullRect.bottom, 480.999f, 1e-3);
}

TEST_F(Cameras, TheDefaultViewAreaGoesThroughTheScriptDefaultCamera)
{
    View_CreateDefaultCamera();
    CCamera* own = g_CameraManager.GetCamera(g_DefaultCameraId);
    ASSERT_NE(own, nullptr);
    CCamera* script = NewView(0, 0, 10, 10, 0);
    g_CameraManager.SetActiveCamera(script->GetID());
    // The call returns the camera that was active before it, here the script's, and makes the
    // default camera active with the new area.
    EXPECT_EQ(View_SetupDefaultCamera(0, 0, 256, 128, 0), script);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), own);
    EXPECT_EQ(own->GetViewWidth(), 256.0f);
    ExpectNear(own->GetProjMatrix(), OrthoLH(256, 128, 0, 32000), "projection");
    EXPECT_EQ(g_GR_ViewArea.width, 256.0f);
    // Without the script default camera, the manager's own (made anew) serves.
    g_DefaultCameraId = script->GetID();
    // g_DefaultCameraId now names the script's camera, so destroying that one leaves an id with no
    // camera behind it. The other is the active camera, so destroying it makes the next lookup
    // give null.
    g_CameraManager.DestroyCamera(script->GetID());
    g_CameraManager.DestroyCamera(own->GetID());
    CCamera* made = g_CameraManager.GetActiveCamera();
    EXPECT_EQ(made, nullptr);
    View_SetupDefaultCamera(5, 6, 64, 32, 0);
    made = g_CameraManager.GetActiveCamera();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetViewX(), 5.0f);
    EXPECT_EQ(made, g_CameraManager.GetDefaultCamera());
}

TEST_F(Cameras, DestroyedIdsAreReusedLowestFirstAndTheTableGrows)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(g_CameraManager.CreateCamera()->GetID());
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_GE(g_CameraManager.GetCapacity(), 5);
    g_CameraManager.SetActiveCamera(3);
    g_CameraManager.DestroyCamera(3);
    g_CameraManager.DestroyCamera(1);
    g_CameraManager.DestroyCamera(-1);
    g_CameraManager.DestroyCamera(77);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(3), nullptr);
    // Holes fill from the lowest up, whatever the order of destruction: 3 went first, yet 1 comes
    // back first, then 3. With no hole left, the next id is 5.
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 1);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 3);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 5);
    g_CameraManager.DestroyCamera(0);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 0);
    for (int32_t id = 0; id < 6; ++id)
        ASSERT_NE(g_CameraManager.GetCamera(id), nullptr) << id;
}

TEST_F(Cameras, TheRotatedBoundsTurnAboutThePivot)
{
    float x0, y0, x1, y1;
    // An angle this close to 0 must return the box untouched, hence the exact comparison; a trip
    // through sine and cosine could change the last bits.
    CCamera::GetRotatedBounds(3, 4, 10, 20, 0, 0, 0.000005f, &x0, &y0, &x1, &y1);
    EXPECT_EQ((std::vector<float>{x0, y0, x1, y1}), (std::vector<float>{3, 4, 10, 20}));
    // A quarter turn takes (x, y) to (-y, x): the corner (10, 20) goes to (-20, 10), so x spans
    // -20 to 0 and y spans 0 to 10.
    CCamera::GetRotatedBounds(0, 0, 10, 20, 0, 0, 90, &x0, &y0, &x1, &y1);
    EXPECT_NEAR(x0, -20, 1e-4);
    EXPECT_NEAR(y0, 0, 1e-4);
    EXPECT_NEAR(x1, 0, 1e-4);
    EXPECT_NEAR(y1, 10, 1e-4);
}

TEST_F(Cameras, TheSavedStateComesBackWithItsIdsAndHoles)
{
    CCamera* a = NewView(10, 20, 300, 200, 15);
    CCamera* b = g_CameraManager.CreateCamera();
    CCamera* c = NewView(1, 2, 3, 4, 0);
    c->m_target = 100005;
    c->m_speedX = -1;
    const RValue script = RValue_Real(7);
    c->SetUpdateScript(&script);
    // This camera held id 1, so the saved table has a hole between 0 and 2 that loading must keep,
    // not close up.
    g_CameraManager.DestroyCamera(b->GetID());
    const Matrix4 view = a->GetViewMatrix();
    IBuffer buffer;
    g_CameraManager.Serialise(&buffer);
    g_CameraManager.DestroyAll();
    // This camera takes id 0 before loading; the checks on a2 then show the saved camera replacing
    // it.
    g_CameraManager.CreateCamera();
    buffer.Seek(eBuffer_SeekStart, 0);
    g_CameraManager.Deserialise(&buffer);
    EXPECT_EQ(g_CameraManager.GetCamera(1), nullptr);
    CCamera* a2 = g_CameraManager.GetCamera(0);
    CCamera* c2 = g_CameraManager.GetCamera(2);
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(a2->GetViewWidth(), 300.0f);
    EXPECT_EQ(a2->GetViewAngle(), 15.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a2->GetViewMatrix().m[i], view.m[i]);
    EXPECT_EQ(c2->m_target, 100005);
    EXPECT_EQ(c2->m_speedX, -1.0f);
    EXPECT_EQ(RValue_ToReal(&c2->m_updateScript), 7.0);
    // A truncated state is refused whole: the cameras stay as they were.
    IBuffer cut;
    g_CameraManager.Serialise(&cut);
    IBuffer half;
    half.Allocate(60, 0, 1);
    cut.Seek(eBuffer_SeekStart, 0);
    RValue v = RValue_Real(0);
    for (int i = 0; i < 15 && cut.Read(6, &v) == BUFFER_OK; ++i)
        half.Write(6, &v);
    half.Seek(eBuffer_SeekStart, 0);
    g_CameraManager.Deserialise(&half);
    // Comparing pointers shows that the very same camera objects survive, not equal copies made
    // while loading.
    EXPECT_EQ(g_CameraManager.GetCamera(0), a2);
    EXPECT_EQ(g_CameraManager.GetCamera(2), c2);
}

// ---- the follow rule ----------------------------------------------------------------------------

namespace
{
const char kRoom[] = R"(
.object Player
.endobject
.object Other
.endobject
.rooms 0
.room Field width=1000 height=800
.endroom
)";

class Follow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_game = new testgame::Game(kRoom);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        // Saved before the switch so that TearDown can put it back. If the assertion above fails,
        // the test body is skipped but TearDown still runs, with this pointer null.
        m_savedRoom = g_CurrentRoom;
        Run_SetCurrentRoom(Room_GetByIndex(0));
    }
    // The order matters: the current room is put back and the cameras are destroyed while the game
    // that loaded the room still exists; the game is deleted last.
    void TearDown() override
    {
        Run_SetCurrentRoom(m_savedRoom);
        g_CameraManager.DestroyAll();
        delete m_game;
    }
    testgame::Game* m_game = nullptr;
    CRoom* m_savedRoom = nullptr;
};
} // namespace

TEST_F(Follow, TheViewKeepsItsTargetInsideTheBorderAtMostASpeedAway)
{
    struct Case
    {
        const char* name;
        float x, y, w, h;    // view before
        float speed, border; // both axes
        float ix, iy;        // the target
        bool byObject;
        float nx, ny; // view after one update
    };
    // Where the far border is crossed, the new position is the target's whole-number position plus
    // the border less the view's size: 500.7 gives 500 + 32 - 200 = 332. The near side gives 10 -
    // 32 = -22, clamped to 0, and the far room edge 995 + 32 - 200 = 827, clamped to 1000 - 200 =
    // 800. The view wider than the room ends at 1000 - 2000 = -1000, so the far clamp wins over
    // the near one.
    const Case cases[] = {
        {"speed 0 never moves", 0, 0, 200, 100, 0, 32, 500, 400, false, 0, 0},
        {"no limit: the target just inside the far border", 0, 0, 200, 100, -1, 32, 500.7f, 400.2f, false,
         332, 332},
        {"a border of half the view or more centres it", 0, 0, 200, 100, -1, 100, 500, 400, false, 400, 350},
        {"a speed limits each axis", 0, 0, 200, 100, 10, 32, 500, 400, false, 10, 10},
        {"the first instance of an object", 0, 0, 200, 100, -1, 32, 500, 400, true, 332, 332},
        {"the near border, clamped at the room's edge", 300, 300, 200, 100, -1, 32, 10, 10, false, 0, 0},
        {"inside the border nothing moves", 100, 100, 200, 100, -1, 32, 200, 150, false, 100, 100},
        {"the far room edge", 0, 0, 200, 100, -1, 32, 995, 795, false, 800, 700},
        {"a view larger than the room ends negative", 0, 0, 2000, 100, -1, 0, 500, 400, false, -1000, 300},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CInstance* other = Instance_Create(1, -1);
        CInstance* inst = Instance_Create(0, -1);
        other->SetPosition(0, 0);
        inst->SetPosition(k.ix, k.iy);
        CCamera* c = NewView(k.x, k.y, k.w, k.h, 0);
        c->m_speedX = c->m_speedY = k.speed;
        c->m_borderX = c->m_borderY = k.border;
        // The target may be an object index or an instance id: 0 means object 0, whose instance
        // must be found although the one of object 1 was created first.
        c->m_target = k.byObject ? 0 : inst->i_id;
        c->Update();
        EXPECT_EQ(c->GetViewX(), k.nx);
        EXPECT_EQ(c->GetViewY(), k.ny);
        // The matrices follow the new position.
        const float cx = k.nx + k.w / 2, cy = k.ny + k.h / 2;
        ExpectNear(c->GetViewMatrix(), LookAtLH({cx, cy, -16000}, {cx, cy, 0}, {0, 1, 0}), "view");
        g_CameraManager.DestroyCamera(c->GetID());
        Instance_Destroy(inst);
        Instance_Destroy(other);
        // Destroyed instances are taken out before the next case, so its lookup by object cannot
        // meet one from this round.
        Instance_RemoveDeadInstances();
    }
}

TEST_F(Follow, ACameraDestroyedBetweenRoomsLeavesNoCacheEntryBehind)
{
    CRoom* room = g_CurrentRoom;
    CCamera* keep = g_CameraManager.CreateCamera();
    const int32_t gone = room->views[0]->cameraId = g_CameraManager.CreateCamera()->GetID();
    g_CameraManager.RebuildViewCache();
    Run_SetCurrentRoom(nullptr);
    // The camera goes while no room is current, so dropping its cache entry must not depend on the
    // current room's views.
    g_CameraManager.DestroyCamera(gone);
    // The lookup walks the cache: the destroyed camera must not be in it.
    EXPECT_EQ(g_CameraManager.GetCamera(keep->GetID() + 100), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(gone), nullptr);
    Run_SetCurrentRoom(room);
    room->views[0]->cameraId = -1;
}

TEST_F(Follow, ADestroyedTargetOrAnUpdateScriptLeavesTheViewWhereItIs)
{
    CInstance* inst = Instance_Create(0, -1);
    inst->SetPosition(500, 400);
    CCamera* c = NewView(0, 0, 200, 100, 0);
    c->m_speedX = c->m_speedY = -1;
    c->m_target = inst->i_id;
    // A script index (no host instance: nothing runs) stands in for the rule...
    RValue script = RValue_Real(0);
    c->SetUpdateScript(&script);
    // With this target and no speed limit the follow rule would move the view to 500 - 200 = 300,
    // so a position of 0 shows that the script took its place.
    c->Update();
    EXPECT_EQ(c->GetViewX(), 0.0f);
    // ... -1 is no script.
    script = RValue_Real(-1);
    c->SetUpdateScript(&script);
    // The flag alone is enough for a target to be ignored, before any call to Instance_Destroy. It
    // is cleared again below so that the destruction starts from an unmarked instance.
    inst->m_Instflags |= INSTANCE_MARKED;
    c->Update();
    EXPECT_EQ(c->GetViewX(), 0.0f);
    inst->m_Instflags &= ~INSTANCE_MARKED;
    Instance_Destroy(inst);
    // The destroyed instance can still be read here because it is removed further down. Neither
    // its id nor its object index may lead the camera to it meanwhile.
    for (int32_t gone : {inst->i_id, 0})
    {
        c->m_target = gone;
        c->Update();
        EXPECT_EQ(c->GetViewX(), 0.0f) << gone;
    }
    Instance_RemoveDeadInstances();
    c->m_target = 0;
    c->Update();
    EXPECT_EQ(c->GetViewX(), 0.0f);
    // A live instance of the object is followed again (no border: at the edge).
    Instance_Create(0, -1)->SetPosition(500, 400);
    c->Update();
    EXPECT_EQ(c->GetViewX(), 300.0f);
}
