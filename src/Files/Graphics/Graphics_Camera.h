// Cameras: a rectangle of the room (position, size, angle) turned into a view
// and a projection matrix, made current when the camera is applied; the follow
// rule (an instance or an object kept inside a border, moved at most a speed per
// update, or script code instead); and the one camera manager whose table slots
// are the cameras' ids.
//
// Ids are slots: a destroyed camera's slot is the first one a new camera takes,
// so ids are reused lowest first. Lookups of an id without a camera give null
// and every caller then does nothing.
//
// A camera's three scripts (begin, end, update) are script references: a number
// (a script index), a method value or a script handle; -1 means none. A method
// value stored in a camera is kept alive by the camera's script holder, a
// collector proxy rooted while the camera exists.
//
// Matrices are row order (element [r][c] at index 4r + c), points as row vectors.
// Main thread only.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>
#include <vector>

class CCamera;
class CInstance;
class IBuffer;
struct RoomView;

// Keeps the method values a camera holds alive (object kind 7).
class CCameraScriptHolder : public CRootProxy
{
  public:
    explicit CCameraScriptHolder(CCamera* camera) : m_camera(camera) {}

    CCamera* m_camera;

  protected:
    void MarkHeld() override;
};

class CCamera
{
  public:
    CCamera();
    // Lets the scripts go (the holder leaves the root set); the camera itself is
    // the caller's to delete.
    void Destroy();

    void BuildOrthographic(float cx, float cy);
    void BuildPerspective(float cx, float cy);
    void RebuildFromView();
    // Makes the camera's view and projection current (the projection flipped in
    // y unless a surface is the render target) and records the view area.
    void Apply();
    bool IsViewDirty() const { return m_viewDirty != 0; }
    bool Is2D() const { return m_is2D != 0; }

    // False for none (the real -1, or nothing stored); true when something ran
    // or would have run (a script index without a host instance). A script may
    // destroy its own camera: the camera then lives on until the script returns
    // and is freed by the caller of RunBeginScript, RunEndScript or Update, which
    // must not touch it afterwards.
    bool RunScript(const RValue* ref);
    bool RunBeginScript() { return RunOwnScript(&m_beginScript); }
    bool RunEndScript() { return RunOwnScript(&m_endScript); }
    // The follow rule, once per view per frame before drawing.
    void Update();
    // Lets the scripts go and frees the camera, or marks it to be freed when a
    // script of its own is still running.
    static void Release(CCamera* camera);
    int32_t GetID() const { return m_id; }

    // Store the matrix, then rebuild its inverse, the view-projection with its
    // inverse and the 2-D flag; the view dirty flag stays as it is.
    void SetProjMatrix(const Matrix4& m);
    void SetViewMatrix(const Matrix4& m);
    Matrix4 GetProjMatrix() const { return m_proj; }
    Matrix4 GetViewMatrix() const { return m_view; }
    Matrix4 GetViewProjMatrix() const { return m_viewProj; }
    Matrix4 GetInvViewProjMatrix() const { return m_invViewProj; }
    Matrix4 GetInvViewMatrix() const { return m_invView; }

    // Plain accessors: the dirty flag is the builtins' business.
    void SetViewX(float v) { m_viewX = v; }
    float GetViewX() const { return m_viewX; }
    void SetViewY(float v) { m_viewY = v; }
    float GetViewY() const { return m_viewY; }
    void SetViewWidth(float v) { m_viewWidth = v; }
    float GetViewWidth() const { return m_viewWidth; }
    void SetViewHeight(float v) { m_viewHeight = v; }
    float GetViewHeight() const { return m_viewHeight; }
    void SetViewAngle(float v) { m_angle = v; }
    float GetViewAngle() const { return m_angle; }

    // builtin names the invalid-reference message; the value is stored even then.
    void SetBeginScript(const RValue* value, const char* builtin = "camera_set_begin_script");
    void SetEndScript(const RValue* value, const char* builtin = "camera_set_end_script");
    void SetUpdateScript(const RValue* value, const char* builtin = "camera_set_update_script");

    // Matrices, view rectangle and angle.
    void CopyFrom(const CCamera* other);
    static void GetRotatedBounds(float left, float top, float right, float bottom, float px, float py,
                                 float angle, float* minX, float* minY, float* maxX, float* maxY);

    CCameraScriptHolder* m_scriptHolder = nullptr;
    Matrix4 m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj;
    float m_viewX = 0, m_viewY = 0, m_viewWidth = 0, m_viewHeight = 0;
    float m_speedX = 0, m_speedY = 0; // negative: no limit
    float m_borderX = 0, m_borderY = 0;
    float m_angle = 0;
    int32_t m_target = -1; // instance id (> 99999), object index, or -1
    int32_t m_id = -1;
    RValue m_beginScript, m_endScript, m_updateScript;
    uint8_t m_is2D = 1, m_viewDirty = 0, m_roomViewCopy = 0, m_keep = 0;
    int32_t m_runningScripts = 0;
    uint8_t m_releasePending = 0;

  private:
    // RunScript, then the pending release; true when the camera is gone.
    bool FinishScript();
    bool RunOwnScript(const RValue* ref);
    void SetScript(RValue* slot, const RValue* value, const char* builtin);
    void BuildAround(float cx, float cy, bool perspective);
    void Recompute();
};

class CCameraManager
{
  public:
    static constexpr int32_t VIEW_CACHE_SIZE = 9;

    CCameraManager();
    ~CCameraManager();

    CCamera* CreateCamera();
    CCamera* GetCamera(int32_t id);
    CCamera* GetActiveCamera() const { return m_activeCamera; }
    void SetActiveCamera(int32_t id) { m_activeCamera = GetCamera(id); }
    CCamera* GetDefaultCamera();
    void DestroyCamera(int32_t id);
    void DestroyAll();
    void InsertCamera(CCamera* camera, int32_t id);
    // A camera over a room view's rectangle with its borders, speeds and follow object.
    CCamera* CreateFromRoomView(const RoomView* view);
    // A room-view copy of camera id; null when there is none.
    CCamera* CloneCamera(int32_t id);
    void RebuildViewCache();
    void BeginRoom();
    void EndRoom();
    void Serialise(IBuffer* buffer);
    // ReadSaved then AdoptSaved; a table that does not read whole changes nothing.
    void Deserialise(IBuffer* buffer);
    // The saved table read into cameras of their own, not placed: false (and none
    // kept) when it is cut short or names a slot twice or outside its size.
    static bool ReadSaved(IBuffer* buffer, std::vector<CCamera*>* staged);
    // Every camera destroyed, the staged ones placed under their ids.
    void AdoptSaved(std::vector<CCamera*>* staged);
    static void DiscardSaved(std::vector<CCamera*>* staged);

    CInstance* GetHostInstance() const { return m_hostInstance; }
    int32_t GetCapacity() const { return m_capacity; }

  private:
    CCamera* Place(CCamera* camera); // into the first free slot, growing the table
    bool Grow(int32_t capacity);

    CCamera* m_activeCamera = nullptr;
    CInstance* m_hostInstance = nullptr;
    CCamera** m_table = nullptr;
    CCamera* m_viewCache[VIEW_CACHE_SIZE] = {};
    int32_t m_capacity = 0;
    int32_t m_searchStart = 0;
    int32_t m_lastFound = -1;
    CCamera* m_defaultCamera = nullptr;
};

extern CCameraManager g_CameraManager;
// The camera id scripts name as the default (camera_set_default); 0 = the
// manager's default camera after each load.
extern int32_t g_DefaultCameraId;
// At archive load: makes the manager's default camera and records its id as the
// default view camera id.
void View_CreateDefaultCamera();
// The inverse view-projection (16 floats, row order) of a room view's camera,
// rebuilt first when its view changed; false when the view has no camera.
bool Camera_ViewInvViewProj(const RoomView* view, float out[16]);
// Points a camera at a view rectangle (angle in degrees) and applies it. An
// orthographic camera takes ready matrices from the view-camera cache when an
// entry's rectangle and angle match within the math epsilon, else builds them
// and fills the cache; any other camera gets a perspective view whose z = 0
// plane fills the rectangle. Either way the rectangle becomes the current view
// area. Null: nothing.
void View_SetupCamera(CCamera* camera, float x, float y, float width, float height, float angle);
// The same through the script default camera (the manager's own when there is
// none), which becomes the active camera; the camera active before, or null.
CCamera* View_SetupDefaultCamera(float x, float y, float width, float height, float angle);
// The frame's view step before drawing: the follow rule of each visible view's
// camera (view_current naming the view meanwhile), then the ports of the current
// room's views (views on and visible: set, else disabled) and the view scale.
void View_UpdateRoomViews();
// At room start: the game-window size the current room needs (the union of its
// visible ports from at least 8 x 8, or the room's size without views), clamped
// to the display.
void View_ApplyRoomWindowSize();

// The view-camera cache: 16 ready orthographic cameras stamped with the graphics
// frame that last used them; a miss refills a free entry or the least recently
// used one, and nothing is cached while every stamp lies ahead of the frame
// counter (it was reset).
inline constexpr int32_t VIEW_CAMERA_CACHE_SIZE = 16;
const CCamera* ViewCameraCache_Find(float x, float y, float width, float height, float angle);
void ViewCameraCache_Insert(const CCamera* camera);
// The entry's stamp, -1 free (tests).
int32_t ViewCameraCache_Stamp(int32_t index);
void ViewCameraCache_Clear();
// The render target's y direction: the back buffer's projection is flipped in y
// (+1), a surface's is not (-1).
bool Camera_TargetIsSurface();
