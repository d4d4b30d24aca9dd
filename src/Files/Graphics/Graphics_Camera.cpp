// Cameras and the camera manager (see the header).
//
// Index of this file:
//   [SECTION] script holder
//   [SECTION] camera: matrices, scripts, follow rule
//   [SECTION] manager: table, rooms, saved state
#include "Files/Graphics/Graphics_Camera.h"

#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Graphics/GR_DrawTargets.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Instance/Room_Data.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <new>

// Keeps the cameras of the running program: their matrices, their scripts, the rule that makes a
// view follow an instance, and the table that owns them and gives out their ids. Per step,
// View_UpdateRoomViews runs the update of the visible views' cameras and then hands the views to
// the renderer; when drawing, View_SetupCamera builds or reuses matrices and Apply sends them to
// the device. A camera's id is its slot in the manager's table. Scripts can destroy the camera
// they run on, so the freeing of a camera waits until its last running script has returned. Saved
// state is first read into loose cameras and replaces the table once all of it has been checked.
CCameraManager g_CameraManager;
// -1 means no default camera yet; View_CreateDefaultCamera stores the real id here.
int32_t g_DefaultCameraId = -1;

namespace
{
// One of these flags is enough to stop an instance from being followed.
constexpr uint32_t FOLLOW_SKIP = INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_MARKED;
// A saved state naming more slots than this is refused rather than allocated.
constexpr int32_t MAX_SAVED_SLOTS = 1 << 16;

// Methods arrive as struct values whose object is a function, so the kind is tested before pObj is
// read, and a null object counts as no method.
bool IsMethod(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Struct && v->pObj && Object_IsFunction(v->pObj);
}

void Invert(const Matrix4& in, Matrix4* out)
{
    GR_InvertMatrix(&in, out);
}

// projection x diag(1, -1, 1, 1): clip y turned over for the back buffer.
Matrix4 FlipY(const Matrix4& m)
{
    Matrix4 flip, out;
    Matrix4::Identity(&flip);
    flip.m[5] = -1.0f;
    Matrix4::Multiply(&out, &m, &flip);
    return out;
}
} // namespace

// Decides in Apply whether the projection goes out as it is or with y turned over; -1 in the flag
// stands for a surface.
bool Camera_TargetIsSurface()
{
    return g_GR_TargetFlag == -1;
}

// =============================================================================
// [SECTION] script holder
// =============================================================================

void CCameraScriptHolder::MarkHeld()
{
    // Destroy clears m_camera, so a holder still waiting for the collector has nothing left to
    // report.
    if (!m_camera) return;
    GC_RememberValue(&m_camera->m_beginScript);
    GC_RememberValue(&m_camera->m_endScript);
    GC_RememberValue(&m_camera->m_updateScript);
}

// =============================================================================
// [SECTION] camera: matrices, scripts, follow rule
// =============================================================================

CCamera::CCamera()
{
    for (Matrix4* m : {&m_proj, &m_view, &m_viewProj, &m_invProj, &m_invView, &m_invViewProj})
        Matrix4::Identity(m);
    // -1 is the value RunScript takes as "no script", so a new camera runs none.
    m_beginScript = m_endScript = m_updateScript = RValue_Real(-1.0);
}

// Drops what the camera holds but leaves its memory alone, since one of its scripts may still be
// running. The values end as undefined, which RunScript skips, so a second call finds nothing to
// free.
void CCamera::Destroy()
{
    if (m_scriptHolder)
    {
        // The holder is not deleted here: it loses its camera first and then its root, and the
        // collector takes it later without reaching into a freed camera.
        m_scriptHolder->m_camera = nullptr;
        GC_RemoveRoot(m_scriptHolder);
        m_scriptHolder = nullptr;
    }
    for (RValue* v : {&m_beginScript, &m_endScript, &m_updateScript})
    {
        RValue_Free(v);
        *v = RValue_Undefined();
    }
}

// Must follow a change of m_view or m_proj, as the product, its inverse and m_is2D are all derived
// from both.
void CCamera::Recompute()
{
    Matrix4::Multiply(&m_viewProj, &m_view, &m_proj);
    Invert(m_viewProj, &m_invViewProj);
    const float* p = m_proj.m;
    const float* v = m_view.m;
    // A camera counts as 2D when the projection has no such cross terms, m[11] is 0 so that w does
    // not depend on depth, and the view matrix mixes no x or y into z. View_SetupCamera picks its
    // path by this flag.
    m_is2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 &&
             v[2] == 0 && v[6] == 0;
}

void CCamera::SetViewMatrix(const Matrix4& m)
{
    m_view = m;
    Invert(m_view, &m_invView);
    Recompute();
}

void CCamera::SetProjMatrix(const Matrix4& m)
{
    m_proj = m;
    Invert(m_proj, &m_invProj);
    Recompute();
}

// Builds both matrices so that the camera looks along +z at (cx, cy) on the plane z = 0, using the
// stored width, height and angle. Those fields must be set before the call.
void CCamera::BuildAround(float cx, float cy, bool perspective)
{
    // Degrees to radians with the sign turned: an angle of 0 gives up = (0, 1, 0), and 90 gives
    // about (-1, 0, 0).
    const float a = m_angle * -0.017453292f;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const float target[3] = {cx, cy, 0.0f};
    Matrix4 view, proj;
    if (perspective)
    {
        // The eye's distance equals the view's width, so a wider view moves the eye back; at 640 x
        // 360 it stands at z = -640 with a height ratio of 0.5625.
        const float eye[3] = {cx, cy, -m_viewWidth};
        Matrix4::LookAt(&view, eye, target, up);
        Matrix4::Perspective(&proj, 1.0f, -m_viewHeight / m_viewWidth, 1.0f, 32000.0f);
    }
    else
    {
        // Halfway back in a depth range of 32000, so depths from -16000 to 16000 around the room's
        // plane are covered.
        const float eye[3] = {cx, cy, -16000.0f};
        Matrix4::LookAt(&view, eye, target, up);
        Matrix4::Ortho(&proj, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
    }
    // The first setter still combines the new view with the old projection; the second one
    // recomputes the product, so both are needed before the matrices agree.
    SetViewMatrix(view);
    SetProjMatrix(proj);
    m_viewDirty = 0;
}

void CCamera::BuildOrthographic(float cx, float cy)
{
    BuildAround(cx, cy, false);
}

void CCamera::BuildPerspective(float cx, float cy)
{
    BuildAround(cx, cy, true);
}

void CCamera::RebuildFromView()
{
    // The centre is taken from the top-left corner, and m[11] of the present projection tells
    // perspective from orthographic, so a rebuild keeps the camera's kind.
    BuildAround(m_viewX + m_viewWidth * 0.5f, m_viewY + m_viewHeight * 0.5f, m_proj.m[11] != 0.0f);
}

void CCamera::Apply()
{
    // Pending changes to the view rectangle must reach the matrices before they are sent.
    if (m_viewDirty) RebuildFromView();
    GR_SetViewAreaFromMatrices(&m_view, &m_proj, &m_invView, &m_invViewProj);
    if (Camera_TargetIsSurface())
        GR_SetMatrices(nullptr, &m_view, &m_proj);
    else
    {
        // The flip goes into a local copy. m_proj stays unflipped, so the same camera can draw to
        // a surface next, and the view area above is worked out from the unflipped matrices.
        const Matrix4 flipped = FlipY(m_proj);
        GR_SetMatrices(nullptr, &m_view, &flipped);
    }
}

// Stores one of the three script values and keeps a method alive for as long as the camera refers
// to it. The camera is no collector object itself, so a holder registered as a root reports its
// values through MarkHeld.
void CCamera::SetScript(RValue* slot, const RValue* value, const char* builtin)
{
    // Made with the first method and then kept; a plain script index needs no holder.
    if (IsMethod(value) && !m_scriptHolder)
    {
        m_scriptHolder = new CCameraScriptHolder(this);
        if (m_scriptHolder)
        {
            GC_RegisterObject(m_scriptHolder);
            GC_AddRoot(m_scriptHolder);
        }
    }
    // The holder on top of the temporary roots is the referrer the write barrier sees.
    const bool pushed = m_scriptHolder != nullptr;
    if (pushed) GC_PushRoot(m_scriptHolder);
    RValue_Copy(slot, value);
    // Only the kind's own bits are stored; flag bits that came with the value are dropped.
    slot->kind &= RVK_MASK;
    if (pushed) GC_PopRoots(1);
    // Reported after the store: an invalid reference is kept all the same.
    Script_CheckRef(value, builtin);
}

void CCamera::SetBeginScript(const RValue* value, const char* builtin)
{
    SetScript(&m_beginScript, value, builtin);
}
void CCamera::SetEndScript(const RValue* value, const char* builtin)
{
    SetScript(&m_endScript, value, builtin);
}
void CCamera::SetUpdateScript(const RValue* value, const char* builtin)
{
    SetScript(&m_updateScript, value, builtin);
}

namespace
{
// Counts a camera's scripts in progress, also when one leaves by an exception.
struct RunningScope
{
    CCamera* camera;
    explicit RunningScope(CCamera* c) : camera(c) { ++camera->m_runningScripts; }
    ~RunningScope() { --camera->m_runningScripts; }
};
} // namespace

// Runs a method or a script index on the host instance and tells whether a script was set, which
// makes Update leave out the follow rule. It does not free a released camera: the caller has to
// call FinishScript afterwards.
bool CCamera::RunScript(const RValue* ref)
{
    if (!ref) return false;
    const uint32_t kind = RValue_Kind(*ref);
    if (kind == RVK_Undefined || kind == RVK_Unset) return false;
    struct EventObjectScope
    {
        int32_t saved = g_CurrentEventObject;
        ~EventObjectScope() { g_CurrentEventObject = saved; }
    } scope;
    // The script sees the camera's id as the current event object; the scope above puts the former
    // value back, also when an exception leaves.
    g_CurrentEventObject = m_id;
    CInstance* host = g_CameraManager.GetHostInstance();
    RValue result = RValue_Undefined();
    if (IsMethod(ref))
    {
        // The script may replace this slot or destroy the camera, which frees the slot's value.
        // The call therefore works on its own copy, with the method object held as a temporary
        // root.
        RValue callable;
        RValue_CopyInit(&callable, ref);
        GCTempRoot keep(callable.pObj);
        {
            RunningScope running(this);
            Method_CallOnSelf(host, &result, &callable, 0, nullptr);
        }
        RValue_Free(&callable);
        RValue_Free(&result);
        return true;
    }
    const int32_t n = RValue_ToInt32(ref);
    if (n == -1) return false;
    // Without a host nothing is executed, yet the camera still counts as scripted, so the follow
    // rule stays off.
    if (!host) return true;
    {
        RunningScope running(this);
        // Indices below 100000 are shifted into the script range: 5 becomes 100005, while 100005
        // is passed on unchanged.
        Script_Execute(n < 100000 ? n + 100000 : n, host, host, 0, &result, nullptr);
    }
    RValue_Free(&result);
    return true;
}

// Frees the camera once it is released and no script of it runs. True means that the caller must
// not touch the camera again, also when an outer script still runs and the freeing is left to that
// call. With two nested scripts the inner return leaves the count at 1 and the outer one frees.
bool CCamera::FinishScript()
{
    if (!m_releasePending || m_runningScripts > 0) return m_releasePending != 0;
    this->~CCamera();
    MemMgr_Free(this);
    return true;
}

bool CCamera::RunOwnScript(const RValue* ref)
{
    // The result is taken before FinishScript, after which this object may be gone.
    const bool ran = RunScript(ref);
    FinishScript();
    return ran;
}

// Scripts and holder go at once, while the memory goes now or, if a script is running, when the
// last one returns. The camera must already be out of the manager's table.
void CCamera::Release(CCamera* c)
{
    c->Destroy();
    c->m_releasePending = 1;
    c->FinishScript();
}

// Runs the update script if there is one; otherwise moves the view after its target within
// borders, room and speed limits, in that order. Either way the matrices match the view rectangle
// at the end.
void CCamera::Update()
{
    const bool ran = RunScript(&m_updateScript);
    // The script may have destroyed this camera, so no member may be read before this test.
    if (FinishScript()) return;
    if (ran || m_target < 0)
    {
        if (m_viewDirty) RebuildFromView();
        return;
    }
    CInstance* inst = nullptr;
    // Targets from 100000 up are instance ids and lower ones are object indices, for which the
    // first instance in the list that may be followed is taken.
    if (m_target > 99999)
    {
        inst = VM_FindInstanceById(m_target);
        if (inst && (inst->m_Instflags & FOLLOW_SKIP)) inst = nullptr;
    }
    else if (CObject* obj = Object_Get(m_target))
    {
        for (ObjectInstanceList::Node* n = obj->m_instances.first; n; n = n->next)
            if (n->instance && !(n->instance->m_Instflags & FOLLOW_SKIP))
            {
                inst = n->instance;
                break;
            }
    }
    if (!inst)
    {
        if (m_viewDirty) RebuildFromView();
        return;
    }
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(inst, true);
    // Whole coordinates keep fractions of the target's movement out of the view position.
    const float ix = std::floor(inst->i_x), iy = std::floor(inst->i_y);
    const float x = m_viewX, y = m_viewY, w = m_viewWidth, h = m_viewHeight;
    // Moves one axis just far enough to keep the target a border away from the edges. With pos
    // 100, size 320 and border 32, a target at 400 gives 400 + 32 - 320 = 112, one at 120 gives
    // 88, and one at 200 leaves 100. Borders that fill the view centre the target instead.
    auto follow = [](float i, float pos, float size, float border)
    {
        if (2.0f * border >= size) return i - size / 2.0f;
        if (i - border < pos) return i - border;
        if (i + border > pos + size) return i + border - size;
        return pos;
    };
    float nx = follow(ix, x, w, m_borderX), ny = follow(iy, y, h, m_borderY);
    if (nx < 0) nx = 0;
    if (ny < 0) ny = 0;
    // The far edge is checked after zero and so wins: in a room 300 wide, a view 320 wide ends at
    // -20.
    if (const CRoomData* room = Run_CurrentRoomData())
    {
        if (nx + w > (float)room->width) nx = (float)room->width - w;
        if (ny + h > (float)room->height) ny = (float)room->height - h;
    }
    // A negative speed means no limit and 0 holds the view still. At speed 4 a wanted move from
    // 100 to 112 stops at 104. As this comes last, a view outside the room drifts back in rather
    // than jumping.
    auto limit = [](float n, float pos, float speed)
    {
        if (speed < 0) return n;
        if (pos - n > speed) n = pos - speed;
        if (n - pos > speed) n = pos + speed;
        return n;
    };
    nx = limit(nx, x, m_speedX);
    ny = limit(ny, y, m_speedY);
    m_viewX = nx;
    m_viewY = ny;
    BuildAround(nx + w / 2.0f, ny + h / 2.0f, m_proj.m[11] != 0.0f);
    if (m_viewDirty) RebuildFromView();
}

// Takes over the matrices and the view rectangle alone. Id, scripts, target, borders, speeds and
// the dirty and 2D flags stay the camera's own, so callers settle those themselves.
void CCamera::CopyFrom(const CCamera* other)
{
    if (!other || other == this) return;
    m_proj = other->m_proj;
    m_view = other->m_view;
    m_viewProj = other->m_viewProj;
    m_invProj = other->m_invProj;
    m_invView = other->m_invView;
    m_invViewProj = other->m_invViewProj;
    m_viewX = other->m_viewX;
    m_viewY = other->m_viewY;
    m_viewWidth = other->m_viewWidth;
    m_viewHeight = other->m_viewHeight;
    m_angle = other->m_angle;
}

void CCamera::GetRotatedBounds(float left, float top, float right, float bottom, float px, float py,
                               float angle, float* minX, float* minY, float* maxX, float* maxY)
{
    // Near zero the rectangle is returned unchanged, without rounding errors from the turn.
    if (std::fabs(angle) <= 1e-5f)
    {
        *minX = left, *minY = top, *maxX = right, *maxY = bottom;
        return;
    }
    const double a = (double)angle * 3.1415927410125732 / 180.0;
    const float c = (float)std::cos(a), s = (float)std::sin(a);
    const float xs[4] = {0, right, 0, right}, ys[4] = {0, 0, bottom, bottom};
    for (int k = 0; k < 4; ++k)
    {
        // Each corner is moved to the pivot, turned and moved back: by 90 degrees around (0, 0),
        // the point (10, 0) becomes (0, 10).
        const float x = c * (xs[k] - px) - s * (ys[k] - py) + px;
        const float y = s * (xs[k] - px) + c * (ys[k] - py) + py;
        // The first corner sets all four results, so the caller need not fill them beforehand.
        if (k == 0 || x < *minX) *minX = x;
        if (k == 0 || x > *maxX) *maxX = x;
        if (k == 0 || y < *minY) *minY = y;
        if (k == 0 || y > *maxY) *maxY = y;
    }
}

// =============================================================================
// [SECTION] manager: table, rooms, saved state
// =============================================================================

// The table's first slot comes with the first camera.
CCameraManager::CCameraManager() = default;

CCameraManager::~CCameraManager()
{
    // Process exit: the collector and its holders may be gone already, so only
    // the camera blocks themselves are freed.
    for (int32_t i = 0; i < m_capacity; ++i)
        if (CCamera* c = m_table[i])
        {
            c->~CCamera();
            MemMgr_Free(c);
        }
    MemMgr_Free(m_table);
    m_table = nullptr;
    m_capacity = 0;
}

// Never shrinks. If memory runs out, the old table stays in use; added slots are null, which the
// searches read as free. Cameras are held by pointer, so they do not move when the table does.
bool CCameraManager::Grow(int32_t capacity)
{
    if (capacity <= m_capacity) return true;
    CCamera** table = (CCamera**)MemMgr_Alloc(sizeof(CCamera*) * (size_t)capacity);
    if (!table) return false;
    memset(table, 0, sizeof(CCamera*) * (size_t)capacity);
    if (m_table) memcpy(table, m_table, sizeof(CCamera*) * (size_t)m_capacity);
    MemMgr_Free(m_table);
    m_table = table;
    m_capacity = capacity;
    return true;
}

// Puts the camera in the first free slot from m_searchStart on and makes that slot its id. On null
// the camera still belongs to the caller.
CCamera* CCameraManager::Place(CCamera* camera)
{
    int32_t slot = -1;
    for (int32_t i = m_searchStart; i < m_capacity; ++i)
        if (!m_table[i])
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        // The old capacity is the index of the first added slot. The table grows 1, 2, 4, 8.
        slot = m_capacity;
        if (!Grow(m_capacity > 0 ? m_capacity * 2 : 1)) return nullptr;
    }
    m_table[slot] = camera;
    camera->m_id = slot;
    m_lastFound = slot;
    return camera;
}

namespace
{
// Memory manager block plus placement new; FinishScript undoes exactly this pair, so a camera made
// with plain new must not reach Release.
CCamera* NewCamera()
{
    void* mem = MemMgr_Alloc(sizeof(CCamera));
    return mem ? new (mem) CCamera() : nullptr;
}
void DeleteCamera(CCamera* c)
{
    CCamera::Release(c);
}
} // namespace

CCamera* CCameraManager::CreateCamera()
{
    CCamera* c = NewCamera();
    if (!c) return nullptr;
    if (!Place(c))
    {
        DeleteCamera(c);
        return nullptr;
    }
    return c;
}

// Looks at the last hit, then at the room's view cache, and scans the table last. The cached
// pointers are read on the way, so they have to be null or alive.
CCamera* CCameraManager::GetCamera(int32_t id)
{
    // The slot may have been emptied or refilled since, so the remembered index is checked again
    // before use.
    if (m_lastFound >= 0 && m_lastFound < m_capacity && m_table[m_lastFound] &&
        m_table[m_lastFound]->m_id == id)
        return m_table[m_lastFound];
    for (CCamera* c : m_viewCache)
        if (c && c->m_id == id) return c;
    if (id == -1) return nullptr;
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_table[i] && m_table[i]->m_id == id)
        {
            m_lastFound = i;
            return m_table[i];
        }
    return nullptr;
}

// Made on first request, and again after its camera was destroyed; null if that fails.
CCamera* CCameraManager::GetDefaultCamera()
{
    if (!m_defaultCamera) m_defaultCamera = CreateCamera();
    return m_defaultCamera;
}

void CCameraManager::DestroyCamera(int32_t id)
{
    if (id == -1) return;
    int32_t slot = -1;
    if (m_lastFound >= 0 && m_lastFound < m_capacity && m_table[m_lastFound] &&
        m_table[m_lastFound]->m_id == id)
        slot = m_lastFound;
    for (int32_t i = 0; slot < 0 && i < m_capacity; ++i)
        if (m_table[i] && m_table[i]->m_id == id) slot = i;
    if (slot < 0) return;
    // Every reference the manager keeps is cleared before the camera is released. A script that
    // destroys its own camera then no longer finds it by id, though its memory lives until the
    // script returns.
    CCamera* c = m_table[slot];
    if (m_activeCamera == c) m_activeCamera = nullptr;
    if (m_defaultCamera == c) m_defaultCamera = nullptr;
    // The target stack's entries that saved it restore no camera on their pop.
    GR_Surface_ForgetCamera(id);
    // A cache entry must never outlive its camera, also between rooms.
    for (CCamera*& e : m_viewCache)
        if (e == c) e = nullptr;
    m_table[slot] = nullptr;
    if (m_lastFound == slot) m_lastFound = -1;
    DeleteCamera(c);
    // Filled again from the room's ids; the destroyed one now gives null.
    RebuildViewCache();
}

void CCameraManager::DestroyAll()
{
    for (int32_t i = 0; i < m_capacity; ++i)
        if (CCamera* c = m_table[i])
        {
            // The slot is emptied before the release, so the table never points to a freed camera.
            m_table[i] = nullptr;
            GR_Surface_ForgetCamera(c->m_id);
            DeleteCamera(c);
        }
    for (CCamera*& e : m_viewCache)
        e = nullptr;
    m_activeCamera = nullptr;
    if (m_hostInstance) GC_RemoveRoot(m_hostInstance);
    m_hostInstance = nullptr;
    m_lastFound = -1;
    m_defaultCamera = nullptr;
}

// Puts a camera at a given id and destroys the one that held it; -1 takes a free slot. When the
// table cannot grow, the camera is left out and stays with the caller, as AdoptSaved checks.
void CCameraManager::InsertCamera(CCamera* camera, int32_t id)
{
    if (!camera) return;
    if (id == -1)
    {
        Place(camera);
        return;
    }
    if (id < 0) return;
    // At least doubles, with room to spare for distant ids: from 4 slots, id 6 gives 8 and id 20
    // gives 36.
    if (id >= m_capacity && !Grow(id < m_capacity * 2 ? m_capacity * 2 : id + 16)) return;
    if (m_table[id]) DestroyCamera(m_table[id]->m_id);
    m_table[id] = camera;
    camera->m_id = id;
}

// The view is only read: storing the new camera's id in it is up to the caller.
CCamera* CCameraManager::CreateFromRoomView(const RoomView* view)
{
    if (!view) return nullptr;
    CCamera* c = CreateCamera();
    if (!c) return nullptr;
    c->m_viewX = view->viewX;
    c->m_viewY = view->viewY;
    c->m_viewWidth = view->viewWidth;
    c->m_viewHeight = view->viewHeight;
    c->m_borderX = (float)view->borderX;
    c->m_borderY = (float)view->borderY;
    c->m_speedX = (float)view->speedX;
    c->m_speedY = (float)view->speedY;
    c->m_angle = 0;
    c->m_target = view->followObject;
    // Comes after the fields, as the build reads width, height and angle from them.
    c->BuildOrthographic(c->m_viewX + c->m_viewWidth * 0.5f, c->m_viewY + c->m_viewHeight * 0.5f);
    return c;
}

CCamera* CCameraManager::CloneCamera(int32_t id)
{
    CCamera* source = GetCamera(id);
    if (!source) return nullptr;
    // Creating may replace the table, but source points to the camera itself and stays valid.
    CCamera* c = CreateCamera();
    if (!c) return nullptr;
    c->m_viewX = source->m_viewX;
    c->m_viewY = source->m_viewY;
    c->m_viewWidth = source->m_viewWidth;
    c->m_viewHeight = source->m_viewHeight;
    c->m_speedX = source->m_speedX;
    c->m_speedY = source->m_speedY;
    c->m_borderX = source->m_borderX;
    c->m_borderY = source->m_borderY;
    c->m_angle = source->m_angle;
    c->m_target = source->m_target;
    c->SetBeginScript(&source->m_beginScript);
    c->SetEndScript(&source->m_endScript);
    c->SetUpdateScript(&source->m_updateScript);
    // The setters also derive the inverses, the product and the 2D flag for the copy.
    c->SetViewMatrix(source->m_view);
    c->SetProjMatrix(source->m_proj);
    // Marks the copy for destruction in EndRoom, unless m_keep, taken from the source, is set.
    c->m_roomViewCopy = 1;
    c->m_keep = source->m_keep;
    return c;
}

// Slot 0 holds the default camera and slot i + 1 that of view i. Without a current room the cache
// is left as it is.
void CCameraManager::RebuildViewCache()
{
    const CRoomData* room = Run_CurrentRoomData();
    if (!room) return;
    m_viewCache[0] = GetCamera(g_DefaultCameraId);
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
        m_viewCache[i + 1] = room->views[i] ? GetCamera(room->views[i]->cameraId) : nullptr;
}

// Camera scripts need an instance to run on; this one serves as both self and other, and being a
// root keeps it from the collector until the room ends.
void CCameraManager::BeginRoom()
{
    if (!m_hostInstance)
    {
        m_hostInstance = new CInstance(0, Object_InternalIndex(), false, 0, 0);
        if (m_hostInstance) GC_AddRoot(m_hostInstance);
    }
    RebuildViewCache();
}

void CCameraManager::EndRoom()
{
    // The collector frees the host once it is no longer a root.
    if (m_hostInstance) GC_RemoveRoot(m_hostInstance);
    m_hostInstance = nullptr;
    // Goes before the clearing of the cache, because DestroyCamera fills the cache again from the
    // room.
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_table[i] && m_table[i]->m_roomViewCopy && !m_table[i]->m_keep) DestroyCamera(m_table[i]->m_id);
    for (CCamera*& e : m_viewCache)
        e = nullptr;
}

namespace
{
constexpr int32_t BUFFER_S32 = 6, BUFFER_F32 = 8;

void WriteS32(IBuffer* b, int32_t v)
{
    // Integers travel as doubles, which hold any 32-bit value exactly.
    RValue r = RValue_Real(v);
    b->Write(BUFFER_S32, &r);
}
void WriteF32(IBuffer* b, float v)
{
    RValue r = RValue_Real(v);
    b->Write(BUFFER_F32, &r);
}
bool Read(IBuffer* b, int32_t type, double* out)
{
    RValue r = RValue_Real(0);
    if (b->Read(type, &r) != BUFFER_OK) return false;
    *out = RValue_ToReal(&r);
    RValue_Free(&r);
    return true;
}
bool ReadS32(IBuffer* b, int32_t* out)
{
    double d;
    if (!Read(b, BUFFER_S32, &d)) return false;
    *out = (int32_t)d;
    return true;
}
bool ReadF32(IBuffer* b, float* out)
{
    double d;
    if (!Read(b, BUFFER_F32, &d)) return false;
    *out = (float)d;
    return true;
}
// A method has no index that could be saved, so it is written as -1 and the camera loads without
// that script.
int32_t ScriptIndex(const RValue* v)
{
    return IsMethod(v) ? -1 : RValue_ToInt32(v);
}
} // namespace

// Writes the capacity, then a present flag per slot, and for a present camera 112 values: its id,
// 105 floats and 6 integers. ReadSaved reads the same order, so a change here needs the same
// change there.
void CCameraManager::Serialise(IBuffer* buffer)
{
    if (!buffer) return;
    WriteS32(buffer, m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i)
    {
        CCamera* c = m_table[i];
        WriteS32(buffer, c ? 1 : 0);
        if (!c) continue;
        WriteS32(buffer, c->m_id);
        for (const Matrix4* m :
             {&c->m_proj, &c->m_view, &c->m_viewProj, &c->m_invProj, &c->m_invView, &c->m_invViewProj})
            for (float f : m->m)
                WriteF32(buffer, f);
        for (float f : {c->m_viewX, c->m_viewY, c->m_viewWidth, c->m_viewHeight, c->m_speedX, c->m_speedY,
                        c->m_borderX, c->m_borderY, c->m_angle})
            WriteF32(buffer, f);
        WriteS32(buffer, c->m_target);
        WriteS32(buffer, ScriptIndex(&c->m_beginScript));
        WriteS32(buffer, ScriptIndex(&c->m_endScript));
        WriteS32(buffer, ScriptIndex(&c->m_updateScript));
        WriteS32(buffer, c->m_is2D);
        WriteS32(buffer, c->m_viewDirty);
    }
}

// Reads all cameras outside the table, so bad data cannot disturb the present ones. On true the
// caller owns the staged cameras; on false they are released and the list is empty.
bool CCameraManager::ReadSaved(IBuffer* buffer, std::vector<CCamera*>* staged)
{
    staged->clear();
    if (!buffer) return false;
    // Each slot takes at least its present flag.
    SaveReader r{buffer};
    const int32_t capacity = r.ReadCount(4);
    if (!r.ok || capacity > MAX_SAVED_SLOTS) return false;
    std::vector<bool> taken((size_t)capacity, false);
    for (int32_t i = 0; i < capacity; ++i)
    {
        int32_t present = 0;
        if (!ReadS32(buffer, &present)) return DiscardSaved(staged), false;
        if (!present) continue;
        // Not CreateCamera, which would place it in the live table.
        CCamera* c = NewCamera();
        if (!c) return DiscardSaved(staged), false;
        staged->push_back(c);
        // After the first failed read, ok stops all further reads; the camera is then thrown away
        // with the rest at the check below.
        bool ok = ReadS32(buffer, &c->m_id);
        for (Matrix4* m :
             {&c->m_proj, &c->m_view, &c->m_viewProj, &c->m_invProj, &c->m_invView, &c->m_invViewProj})
            for (float& f : m->m)
                ok = ok && ReadF32(buffer, &f);
        for (float* f : {&c->m_viewX, &c->m_viewY, &c->m_viewWidth, &c->m_viewHeight, &c->m_speedX,
                         &c->m_speedY, &c->m_borderX, &c->m_borderY, &c->m_angle})
            ok = ok && ReadF32(buffer, f);
        ok = ok && ReadS32(buffer, &c->m_target);
        for (RValue* s : {&c->m_beginScript, &c->m_endScript, &c->m_updateScript})
        {
            int32_t n = -1;
            ok = ok && ReadS32(buffer, &n);
            *s = RValue_Real(n);
        }
        int32_t is2D = 1, dirty = 0;
        ok = ok && ReadS32(buffer, &is2D) && ReadS32(buffer, &dirty);
        c->m_is2D = is2D != 0;
        c->m_viewDirty = dirty != 0;
        // A camera id that is not a slot of a table this size, or a slot taken
        // twice, cannot come from a saved table.
        if (!ok || c->m_id < 0 || c->m_id >= capacity || taken[(size_t)c->m_id])
            return DiscardSaved(staged), false;
        taken[(size_t)c->m_id] = true;
    }
    return true;
}

void CCameraManager::DiscardSaved(std::vector<CCamera*>* staged)
{
    for (CCamera* c : *staged)
        DeleteCamera(c);
    staged->clear();
}

void CCameraManager::AdoptSaved(std::vector<CCamera*>* staged)
{
    // The manager's own default camera is one of the saved ones: its copy takes
    // the role again.
    const int32_t defaultId = m_defaultCamera ? m_defaultCamera->m_id : -1;
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_table[i]) DestroyCamera(m_table[i]->m_id);
    for (CCamera* c : *staged)
    {
        InsertCamera(c, c->m_id);
        // A camera that did not get its slot has no owner, so it is released here.
        if (c->m_id < 0 || c->m_id >= m_capacity || m_table[c->m_id] != c) DeleteCamera(c);
    }
    staged->clear();
    // Without a default camera before, the id is -1 and the result null; GetDefaultCamera then
    // makes one when asked.
    m_defaultCamera = GetCamera(defaultId);
    RebuildViewCache();
}

// Refused data leaves the present cameras in place.
void CCameraManager::Deserialise(IBuffer* buffer)
{
    std::vector<CCamera*> staged;
    if (ReadSaved(buffer, &staged)) AdoptSaved(&staged);
}

void View_CreateDefaultCamera()
{
    CCamera* c = g_CameraManager.GetDefaultCamera();
    g_DefaultCameraId = c ? c->GetID() : -1;
}

bool Camera_ViewInvViewProj(const RoomView* view, float out[16])
{
    if (!view) return false;
    CCamera* c = g_CameraManager.GetCamera(view->cameraId);
    if (!c) return false;
    // A changed view rectangle is not in the matrices until they are rebuilt, and the copy would
    // be out of date.
    if (c->IsViewDirty()) c->RebuildFromView();
    memcpy(out, c->m_invViewProj.m, sizeof c->m_invViewProj.m);
    return true;
}

// Works in two passes: all visible cameras are updated first and the views are handed over
// afterwards, so the second pass sees what the update scripts changed in any view.
void View_UpdateRoomViews()
{
    // Kept to notice a change of room; once it differs, the room data fetched here may no longer
    // be used.
    CRoom* const current = g_CurrentRoom;
    const CRoomData* room = Run_CurrentRoomData();
    if (!room) return;
    if (!room->viewsEnabled)
    {
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
            GR_View_Disable(i);
        GR_View_UpdatePortScales();
        return;
    }
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        const RoomView* v = room->views[i];
        if (!v || !v->visible) continue;
        // Update scripts read this as the index of their view.
        g_DrawTargets.viewCurrent = i;
        if (CCamera* c = g_CameraManager.GetCamera(v->cameraId)) c->Update();
        g_DrawTargets.viewCurrent = 0;
        // An update script may have ended the room.
        if (g_CurrentRoom != current) return;
    }
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        GR_View_Disable(i);
        const RoomView* v = room->views[i];
        if (v && v->visible)
            GR_View_Set(i, v->surfaceId, v->cameraId, (float)v->portX, (float)v->portY, (float)v->portWidth,
                        (float)v->portHeight, v->viewX, v->viewY, v->viewWidth, v->viewHeight, v->angle);
    }
    GR_View_UpdatePortScales();
}

void View_ApplyRoomWindowSize()
{
    const CRoomData* room = Run_CurrentRoomData();
    if (!room) return;
    int32_t w = room->width, h = room->height;
    if (room->viewsEnabled)
    {
        // The least size, used when no view is visible. Otherwise the window reaches the farthest
        // port edges: ports at x 0, width 640 and x 640, width 320 give 960.
        w = h = 8;
        for (const RoomView* v : room->views)
            if (v && v->visible)
            {
                w = std::max(w, v->portX + v->portWidth);
                h = std::max(h, v->portY + v->portHeight);
            }
    }
    w = std::min(w, GR_GetDisplayWidth());
    h = std::min(h, GR_GetDisplayHeight());
    int32_t gw = 0, gh = 0;
    GR_GetRenderSize(&gw, &gh);
    // Compared after the cut to the display size, so an unchanged size causes no resize.
    if (w != gw || h != gh) GR_SetRenderSize(w, h);
}

// ---- the view-camera cache ----

namespace
{
struct ViewCameraCacheEntry
{
    CCamera camera;
    // Frame of the last use; -1 marks a free entry.
    int64_t stamp = -1;
};
ViewCameraCacheEntry s_viewCameraCache[VIEW_CAMERA_CACHE_SIZE];

bool Near(double a, double b)
{
    return std::fabs(a - b) <= Math_Epsilon;
}
} // namespace

// Finds built matrices for nearly the same view rectangle. A hit renews the stamp, which keeps
// entries in use from being replaced. The pointer leads into the cache, so copy from it before the
// next insert.
const CCamera* ViewCameraCache_Find(float x, float y, float width, float height, float angle)
{
    for (ViewCameraCacheEntry& e : s_viewCameraCache)
    {
        if (e.stamp == -1) continue;
        const CCamera& c = e.camera;
        if (Near(height, c.m_viewHeight) && Near(width, c.m_viewWidth) && Near(x, c.m_viewX) &&
            Near(y, c.m_viewY) && Near(angle, c.m_angle))
        {
            e.stamp = g_GR_FrameCount;
            return &c;
        }
    }
    return nullptr;
}

// Takes a free entry or else the one unused for longest: of the stamps 10, 7 and 12, the 7 is
// replaced. It does not look for an equal entry, so it is meant to follow a failed find.
void ViewCameraCache_Insert(const CCamera* camera)
{
    if (!camera) return;
    const int64_t now = g_GR_FrameCount;
    ViewCameraCacheEntry* target = nullptr;
    for (ViewCameraCacheEntry& e : s_viewCameraCache)
        if (e.stamp == -1)
        {
            target = &e;
            break;
        }
    if (!target)
    {
        for (ViewCameraCacheEntry& e : s_viewCameraCache)
            if (!target || e.stamp < target->stamp) target = &e;
        // Every entry stamped ahead of the counter: it was reset, the stamps say nothing.
        if (target->stamp > now) return;
    }
    target->stamp = now;
    target->camera.CopyFrom(camera);
}

int32_t ViewCameraCache_Stamp(int32_t index)
{
    return index >= 0 && index < VIEW_CAMERA_CACHE_SIZE ? (int32_t)s_viewCameraCache[index].stamp : -1;
}

// The matrices stay behind, but a stamp of -1 hides them from the search.
void ViewCameraCache_Clear()
{
    for (ViewCameraCacheEntry& e : s_viewCameraCache)
        e.stamp = -1;
}

// Sets a camera to a view rectangle and makes it current on the device. The camera's present
// matrices decide between orthographic and perspective, and only the 2D path uses the cache.
void View_SetupCamera(CCamera* camera, float x, float y, float width, float height, float angle)
{
    if (!camera) return;
    if (camera->Is2D())
    {
        if (const CCamera* hit = ViewCameraCache_Find(x, y, width, height, angle))
        {
            camera->CopyFrom(hit);
            // CopyFrom leaves this flag alone; if it stayed set, Apply would rebuild what was just
            // copied.
            camera->m_viewDirty = 0;
            camera->Apply();
        }
        else
        {
            // Width, height and angle must be stored before the build, which reads them from the
            // camera.
            camera->SetViewX(x);
            camera->SetViewY(y);
            camera->SetViewWidth(width);
            camera->SetViewHeight(height);
            camera->SetViewAngle(angle);
            camera->BuildOrthographic(x + width * 0.5f, y + height * 0.5f);
            camera->Apply();
            ViewCameraCache_Insert(camera);
        }
        // Set after Apply, so that the exact rectangle stands rather than one worked out from the
        // matrices.
        g_GR_ViewArea = {x, y, width, height, angle};
        return;
    }
    camera->SetViewX(x);
    camera->SetViewY(y);
    camera->SetViewWidth(width);
    camera->SetViewHeight(height);
    camera->SetViewAngle(angle);
    camera->BuildPerspective(x + width * 0.5f, y + height * 0.5f);
    camera->Apply();
    g_GR_ViewArea = {x, y, width, height, angle};
    GR_SetCullRect(x, y, width, height, angle);
}

// Returns the camera that was active before, possibly null, so that the caller can put it back.
// The published id is tried first and the manager's own default camera second; if both fail, the
// active camera is unchanged.
CCamera* View_SetupDefaultCamera(float x, float y, float width, float height, float angle)
{
    CCamera* previous = g_CameraManager.GetActiveCamera();
    CCamera* camera = g_CameraManager.GetCamera(g_DefaultCameraId);
    if (!camera) camera = g_CameraManager.GetDefaultCamera();
    if (!camera) return previous;
    View_SetupCamera(camera, x, y, width, height, angle);
    g_CameraManager.SetActiveCamera(camera->GetID());
    return previous;
}
