// The touch gesture recogniser (see the header).
//
// Index: [SECTION] touch records, [SECTION] recognisers and their events,
// [SECTION] one-finger kinds, [SECTION] two-finger kinds, [SECTION] the update.
#include "Files/Run/Run_Gesture.h"

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_Device.h"
#include "Files/IO/IO_Input.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Turns the fingers held on a touch screen into gesture events for instances. Each call of
// Gesture_Update samples the fingers into touch records, lets the live recognisers advance and
// queue events, runs those events, drops finished recognisers and then looks for new ones.
// One-finger recognisers hand a finger on from press to tap, double tap or drag, while pinch and
// rotate watch pairs of records. The records, recognisers and event queue are shared lists that
// the steps use in that order. The settings are compared in microseconds, inches, inches per
// second and degrees, so window pixels are first divided by the DPI.
GestureSettings g_GestureSettings;

namespace
{
// The display's dots per inch that turn window pixels into inches (Device_GetDPIX:
// the display's own when it tells them).
float DpiX()
{
    return (float)Device_GetDPIX();
}
float DpiY()
{
    return (float)Device_GetDPIY();
}
} // namespace

namespace
{
constexpr double PI = 3.14159265358979323846;
constexpr float DEG_TO_RAD = 0.017453292f;
constexpr float RAD_TO_DEG = 57.29578f;
// A record can use one slot fewer than this, 63 samples, because equal ends mean empty. One sample
// is added per update, so this also bounds how far back the rotate test can look.
constexpr int32_t HISTORY = 64;
constexpr int32_t FINGERS = 10;

// =============================================================================
// [SECTION] touch records
// =============================================================================

struct TouchSample
{
    int64_t time = -1;
    int32_t rawX = 0, rawY = 0;
    float x = 0, y = 0;   // inches
    float vx = 0, vy = 0; // inches per second from the previous sample
};

struct TouchRecord
{
    // touch is the finger's index and comes round again; id is taken from a counter for each new
    // press. Two-finger recognisers keep the id, so they can't mistake a later press of the same
    // finger for the one they began with.
    int32_t touch = 0, id = 0;
    TouchSample first;
    TouchSample history[HISTORY];
    // head is the slot written next and tail the oldest sample kept.
    int32_t head = 0, tail = 0;
    bool released = false;
    int64_t releaseTime = -1;

    bool Empty() const { return head == tail; }
    // Adding HISTORY before the remainder keeps the index from going negative: with head at 0 the
    // newest sample is in slot 63. In an empty record that slot holds no sample, so Empty has to
    // be asked first.
    int32_t Newest() const { return (head + HISTORY - 1) % HISTORY; }
    const TouchSample& Current() const { return history[Newest()]; }
    // The sample before the newest, or the newest when it is the only one.
    const TouchSample& Previous() const
    {
        const int32_t n = Newest();
        return n == tail ? history[n] : history[(n + HISTORY - 1) % HISTORY];
    }
    void Add(int64_t now, int32_t rx, int32_t ry)
    {
        const bool hadPrevious = !Empty();
        const TouchSample prev = hadPrevious ? Current() : TouchSample();
        TouchSample& s = history[head];
        s.time = now;
        s.rawX = rx;
        s.rawY = ry;
        s.x = (float)rx / DpiX();
        s.y = (float)ry / DpiY();
        s.vx = s.vy = 0;
        // Two samples with the same time would divide by zero, so the speed stays 0. Otherwise, at
        // 100 dots per inch, 20 pixels in 10000 microseconds are 0.2 inches in 0.01 seconds, or 20
        // inches per second.
        if (hadPrevious && now != prev.time)
        {
            const float secs = (float)(now - prev.time) / 1000000.0f;
            s.vx = (s.x - prev.x) / secs;
            s.vy = (s.y - prev.y) / secs;
        }
        head = (head + 1) % HISTORY;
        // A full ring drops its oldest sample; if head were left equal to tail the record would
        // read as empty.
        if (head == tail) tail = (tail + 1) % HISTORY;
    }
};

std::vector<std::unique_ptr<TouchRecord>> s_records;
int32_t s_nextRecordId = 0;

TouchRecord* FindRecord(int32_t id)
{
    for (auto& r : s_records)
        if (r->id == id) return r.get();
    return nullptr;
}

bool FingerDown(int32_t finger)
{
    return IO_MouseButtonIsDown(1, finger);
}

void Touch_UpdateRecords(int64_t now)
{
    // Records released in the last update go only now. That gives pinch and rotate one update in
    // which they find the record marked released, with its last position, and can raise their end
    // events.
    s_records.erase(std::remove_if(s_records.begin(), s_records.end(),
                                   [](const std::unique_ptr<TouchRecord>& r) { return r->released; }),
                    s_records.end());
    for (auto& r : s_records)
    {
        if (FingerDown(r->touch))
            r->Add(now, IO_GetRawMouseX(r->touch), IO_GetRawMouseY(r->touch));
        else
        {
            r->released = true;
            r->releaseTime = now;
        }
    }
    for (int32_t f = 0; f < FINGERS; ++f)
    {
        if (!FingerDown(f)) continue;
        bool known = false;
        for (auto& r : s_records)
            known = known || r->touch == f;
        if (known) continue;
        auto r = std::make_unique<TouchRecord>();
        r->touch = f;
        r->id = s_nextRecordId++;
        r->Add(now, IO_GetRawMouseX(f), IO_GetRawMouseY(f));
        // Kept apart from the ring, which overwrites old samples, because pinch detection measures
        // movement from where the touch began.
        r->first = r->Current();
        s_records.push_back(std::move(r));
    }
}

// =============================================================================
// [SECTION] recognisers and their events
// =============================================================================

struct GestureEvent
{
    // number is the gesture event, 0 to 12; its global twin is number + 64. The map stays alive
    // until ClearEvents destroys it. instances is a copy, so later changes to the recogniser's
    // list don't reach events already queued.
    int32_t number = 0, map = -1;
    std::vector<int32_t> instances;
};
std::vector<GestureEvent> s_events;
int32_t s_nextGestureId = 0;
// -1 not counted yet for this run, else whether any object has a gesture event.
int32_t s_hasGestureEvents = -1;

void RoomPosition(int32_t view, float x, float y, float* rx, float* ry)
{
    // The position is cut to whole pixels before the conversion: a midpoint at 150.5 goes in as
    // 150.
    int32_t ix = (int32_t)x, iy = (int32_t)y;
    int32_t ox = ix, oy = iy;
    if (view != -1)
        GR_View_WindowToRoom(view, ix, iy, &ox, &oy, true);
    else
        GR_Window_ToRoom(ix, iy, &ox, &oy, true);
    *rx = (float)ox;
    *ry = (float)oy;
}

// The point (x, y) in window pixels as an instance of this collision space sees it.
void PointInSpace(int32_t space, int32_t x, int32_t y, float* px, float* py)
{
    if (space == 2)
    {
        IO_RawToGui(px, py, (float)x, (float)y);
        return;
    }
    int32_t rx = x, ry = y;
    GR_Window_ToRoom(x, y, &rx, &ry, true);
    *px = (float)rx;
    *py = (float)ry;
    // Space 1 is relative to the camera: with the view at room x 300, a point at room x 340
    // becomes 40. Where no view or camera is found, the room position stands.
    if (space == 1)
    {
        int32_t vx = 0, vy = 0;
        const RoomView* view = GR_View_FindRecordAtWindowPos(x, y, &vx, &vy, false);
        if (CCamera* camera = view ? g_CameraManager.GetCamera(view->cameraId) : nullptr)
        {
            *px -= camera->GetViewX();
            *py -= camera->GetViewY();
        }
    }
}

// Gathers the ids of the instances under a window point whose object is listed for this gesture
// event. Recognisers call it several times with append to merge the lists of related events into
// one.
void Gesture_CollectInstancesAt(int32_t number, std::vector<int32_t>& list, bool append, int32_t x, int32_t y)
{
    if (!append) list.clear();
    const size_t before = list.size();
    const int64_t round = Instance_TakeEventRound();
    int32_t count = 0;
    const int32_t* objects = Object_EventList(13, number, &count);
    for (int32_t k = 0; k < count; ++k)
    {
        CObject* obj = Object_Get(objects[k]);
        if (!obj) continue;
        for (ObjectInstanceList::Node* node = obj->m_instances.first; node; node = node->next)
        {
            CInstance* inst = node->instance;
            if ((inst->m_Instflags & INSTANCE_SKIP_MASK) || inst->m_createCounter > round) continue;
            float px = 0, py = 0;
            PointInSpace(inst->CollisionSpace(), x, y, &px, &py);
            if (!inst->CollisionPoint(true, px, py)) continue;
            // Only the part of the list from before this call is searched. An instance already
            // found for event 2 isn't added again for event 3.
            if (append && std::find(list.begin(), list.begin() + (ptrdiff_t)before, inst->i_id) !=
                              list.begin() + (ptrdiff_t)before)
                continue;
            list.push_back(inst->i_id);
        }
    }
}

void AddReal(int32_t map, const char* key, double value)
{
    DsMap_AddRealChecked(map, key, value);
}

class GestureRecogniser
{
  public:
    GestureRecogniser(int32_t kind, int64_t now)
        : id(s_nextGestureId++), kind(kind), startTime(now), lastUpdate(now)
    {
    }
    virtual ~GestureRecogniser() = default;
    // Advances the gesture by one update. A recogniser starts at state 0 and sets state to -1 when
    // it is finished; Gesture_Update removes it after that frame's events have run.
    virtual void Process(int64_t now) = 0;
    virtual bool UsesTouch(int32_t finger) const = 0;
    virtual bool UsesTouchRecord(int32_t) const { return false; }
    virtual int32_t TouchCount() const { return 1; }

    // Each recogniser takes its own id, so a tap and the press it came from differ, while one drag
    // carries the same id from its start event to its end or flick.
    int32_t id, kind;
    std::vector<int32_t> instances;
    int32_t state = 0;
    int64_t startTime, lastUpdate;

  protected:
    void Raise(int32_t number, int32_t map) { s_events.push_back(GestureEvent{number, map, instances}); }
};
std::vector<std::unique_ptr<GestureRecogniser>> s_recognisers;

template <typename T, typename... A> T* Create(A&&... args)
{
    // The objects live on the heap, so a recogniser that calls this from its own Process stays
    // valid when the vector grows. References and iterators into the vector do not.
    s_recognisers.push_back(std::make_unique<T>(std::forward<A>(args)...));
    return static_cast<T*>(s_recognisers.back().get());
}

// =============================================================================
// [SECTION] one-finger kinds
// =============================================================================

class OneFinger : public GestureRecogniser
{
  public:
    OneFinger(int32_t kind, int64_t now, int32_t finger, int32_t sx, int32_t sy)
        : GestureRecogniser(kind, now), touch(finger), curX(sx), curY(sy), startX(sx), startY(sy)
    {
    }
    bool UsesTouch(int32_t finger) const override { return finger == touch; }

    int32_t touch, view = -1;
    int32_t curX, curY, prevX = 0, prevY = 0, startX, startY, dx = 0, dy = 0;
    float speed = 0;
    int32_t tapCount = 0;

  protected:
    bool Down() const { return FingerDown(touch); }
    void Update(int64_t now)
    {
        // With the finger up everything keeps its last value, so a release is reported at the last
        // place the finger was seen, with its last movement.
        if (!Down()) return;
        prevX = curX;
        prevY = curY;
        curX = IO_GetRawMouseX(touch);
        curY = IO_GetRawMouseY(touch);
        dx = curX - prevX;
        dy = curY - prevY;
        // A recogniser processed in the same update that made it has had no time pass, and the
        // division would be by zero.
        if (now - lastUpdate >= 1)
            speed = std::hypot(dx / DpiX(), dy / DpiY()) / ((float)(now - lastUpdate) / 1000000.0f);
        // Once a view is found it is kept, so room positions go on being worked out through it
        // even when the finger crosses into another view.
        if (view == -1) view = GR_View_FindAtWindowPos(curX, curY);
    }
    // A held finger turns into a drag once the drag time has passed since the
    // start or the last frame's movement exceeds the drag distance.
    bool DragDue(int64_t now) const
    {
        return now - startTime > g_GestureSettings.dragTime ||
               std::hypot(dx / DpiX(), dy / DpiY()) > g_GestureSettings.dragDistance;
    }
    int32_t BuildEventMap(int32_t x, int32_t y, int32_t px, int32_t py)
    {
        const int32_t map = AsyncMap_Create(0);
        if (map < 0) return map;
        float rx, ry, rpx, rpy, rsx, rsy, gx, gy, gpx, gpy, gsx, gsy;
        RoomPosition(view, (float)x, (float)y, &rx, &ry);
        RoomPosition(view, (float)px, (float)py, &rpx, &rpy);
        RoomPosition(view, (float)startX, (float)startY, &rsx, &rsy);
        IO_RawToGui(&gx, &gy, (float)x, (float)y);
        IO_RawToGui(&gpx, &gpy, (float)px, (float)py);
        IO_RawToGui(&gsx, &gsy, (float)startX, (float)startY);
        AddReal(map, "gesture", id);
        AddReal(map, "touch", touch);
        AddReal(map, "posX", rx);
        AddReal(map, "posY", ry);
        AddReal(map, "rawposX", x);
        AddReal(map, "rawposY", y);
        AddReal(map, "guiposX", gx);
        AddReal(map, "guiposY", gy);
        // The diff keys are this position less the previous one in each coordinate space: a drag
        // from raw x 100 to 130 has rawdiffX 30.
        AddReal(map, "diffX", rx - rpx);
        AddReal(map, "diffY", ry - rpy);
        AddReal(map, "rawdiffX", x - px);
        AddReal(map, "rawdiffY", y - py);
        AddReal(map, "guidiffX", gx - gpx);
        AddReal(map, "guidiffY", gy - gpy);
        AddReal(map, "rawstartposX", startX);
        AddReal(map, "rawstartposY", startY);
        AddReal(map, "guistartposX", gsx);
        AddReal(map, "guistartposY", gsy);
        // These two hold the start in room coordinates, found through the view, where the rawstart
        // keys hold window pixels and the guistart keys GUI coordinates.
        AddReal(map, "viewstartposX", rsx);
        AddReal(map, "viewstartposY", rsy);
        return map;
    }
    void RaiseTap(int32_t x, int32_t y, int32_t px, int32_t py, int32_t count)
    {
        // The list is rebuilt for each tap, so the event goes to what lies under this tap and not
        // under an earlier one.
        Gesture_CollectInstancesAt(0, instances, false, x, y);
        const int32_t map = BuildEventMap(x, y, px, py);
        AddReal(map, "tapcount", count);
        Raise(0, map);
    }
};

class Drag final : public OneFinger
{
  public:
    Drag(int64_t now, int32_t finger, int32_t sx, int32_t sy) : OneFinger(3, now, finger, sx, sy) {}
    void Process(int64_t now) override
    {
        Update(now);
        if (state == 0)
        {
            // The instances under the start are chosen here for the whole drag, so they go on
            // getting events after the finger has left them. The lists of all four drag events are
            // merged, since an instance may have a drag end event but no drag start; the dispatch
            // checks for the event at hand.
            Gesture_CollectInstancesAt(2, instances, false, startX, startY);
            for (int32_t n : {3, 4, 5})
                Gesture_CollectInstancesAt(n, instances, true, startX, startY);
            Raise(2, BuildEventMap(startX, startY, startX, startY));
            state = 1;
        }
        else if (Down())
        {
            if (curX != prevX || curY != prevY) Raise(3, BuildEventMap(curX, curY, prevX, prevY));
        }
        else
        {
            const double secs = (double)(now - lastUpdate) / 1000000.0;
            double vx = 0, vy = 0;
            // The last movement is divided by the time since the last update. At 100 dots per
            // inch, 40 pixels in 20000 microseconds are 2000 pixels or 20 inches per second. With
            // no time passed the speed stays 0.
            if (secs > 0)
            {
                vx = std::trunc((curX - prevX) / secs) / DpiX();
                vy = std::trunc((curY - prevY) / secs) / DpiY();
            }
            const bool flick = std::hypot(vx, vy) > g_GestureSettings.flickSpeed;
            const int32_t map = BuildEventMap(curX, curY, prevX, prevY);
            AddReal(map, "isflick", flick ? 1 : 0);
            Raise(4, map);
            if (flick)
            {
                // A flick also reaches instances under the place of release, besides those the
                // drag began on.
                Gesture_CollectInstancesAt(5, instances, true, curX, curY);
                Raise(5, BuildEventMap(curX, curY, prevX, prevY));
            }
            state = -1;
        }
    }
};

class DoubleTap final : public OneFinger
{
  public:
    DoubleTap(int64_t now, int32_t finger, int32_t sx, int32_t sy) : OneFinger(2, now, finger, sx, sy) {}
    void Process(int64_t now) override
    {
        Update(now);
        if (Down())
        {
            if (!DragDue(now)) return;
            // Without tap counting, Tap handed the finger over before raising anything, so the
            // first tap and the drag both come from here. With tap counting, Tap has raised its
            // event already and is still alive to start the drag itself; doing it here too would
            // give two drags.
            if (!g_GestureSettings.tapCount)
            {
                // This only adds the Drag to the list. It raises its start event when the walk
                // reaches it, so the tap below is queued first.
                Create<Drag>(now, touch, startX, startY);
                RaiseTap(startX, startY, prevX, prevY, 1);
            }
        }
        else
        {
            Gesture_CollectInstancesAt(1, instances, false, curX, curY);
            Raise(1, BuildEventMap(curX, curY, prevX, prevY));
        }
        state = -1;
    }
};

class Tap final : public OneFinger
{
  public:
    Tap(int64_t now, int32_t finger, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
        : OneFinger(1, now, finger, sx, sy)
    {
        // The base class sets the current position to where the press began; the tap is to be
        // reported where the finger was lifted.
        curX = cx;
        curY = cy;
    }
    void Process(int64_t now) override
    {
        Update(now);
        const GestureSettings& g = g_GestureSettings;
        // Measured from the start of the first press, which Tap doesn't move, so a run of counted
        // taps has to stay around that one spot.
        const bool near =
            std::hypot((curX - startX) / DpiX(), (curY - startY) / DpiY()) < g.doubleTapDistance;
        if (!g.tapCount)
        {
            // A single tap can't be told from the first half of a double tap until doubleTapTime
            // has passed since the release, so its event waits that long. A press close enough
            // within that time goes to DoubleTap with no tap raised yet.
            if (now - startTime > g.doubleTapTime)
            {
                RaiseTap(curX, curY, prevX, prevY, 1);
                state = -1;
            }
            else if (Down())
            {
                if (near)
                    Create<DoubleTap>(now, touch, curX, curY);
                else
                    RaiseTap(curX, curY, prevX, prevY, 1);
                // After a press too far away the finger is no longer claimed, and
                // Gesture_StartRecognisers begins a new Press for it in this same update.
                state = -1;
            }
            return;
        }
        // With tap counting each tap is raised at once. State 1 waits for the next press and state
        // 2 for its release, so three quick taps raise counts 1, 2 and 3. startTime is set again
        // at each of these changes: it measures the wait in state 1 and the hold in state 2.
        if (state == 0)
        {
            tapCount = 1;
            RaiseTap(curX, curY, prevX, prevY, tapCount);
            startTime = now;
            state = 1;
        }
        else if (state == 1)
        {
            if (now - startTime > g.doubleTapTime)
                state = -1;
            else if (Down() && near)
            {
                startTime = now;
                state = 2;
                // Only the second press can complete a double tap; at the third, tapCount is 2 and
                // none is started.
                if (tapCount == 1) Create<DoubleTap>(now, touch, curX, curY);
            }
            else if (Down())
                state = -1;
        }
        else if (Down())
        {
            if (DragDue(now))
            {
                Create<Drag>(now, touch, startX, startY);
                state = -1;
            }
        }
        else
        {
            ++tapCount;
            RaiseTap(curX, curY, prevX, prevY, tapCount);
            startTime = now;
            state = 1;
        }
    }
};

class Press final : public OneFinger
{
  public:
    Press(int64_t now, int32_t finger, int32_t sx, int32_t sy) : OneFinger(0, now, finger, sx, sy) {}
    // A press raises no event itself. It becomes a Drag if held or moved enough and a Tap if
    // released before that; the new recogniser is processed later in the same walk.
    void Process(int64_t now) override
    {
        Update(now);
        if (Down())
        {
            if (!DragDue(now)) return;
            Create<Drag>(now, touch, startX, startY);
        }
        else
            // The taps' diff keys are measured from 0, 0.
            Create<Tap>(now, touch, curX, curY, startX, startY);
        state = -1;
    }
};

// =============================================================================
// [SECTION] two-finger kinds
// =============================================================================

struct Point
{
    int32_t rawX = 0, rawY = 0, touch = -1;
    float x = 0, y = 0;
    // The defaults stand for a record that is gone. It counts as released, so a recogniser still
    // holding its id comes to its end.
    bool released = true, moved = false;
};

Point PointOf(int32_t recordId)
{
    Point p;
    const TouchRecord* r = FindRecord(recordId);
    if (!r || r->Empty()) return p;
    const TouchSample& c = r->Current();
    const TouchSample& prev = r->Previous();
    p.rawX = c.rawX;
    p.rawY = c.rawY;
    p.x = c.x;
    p.y = c.y;
    p.touch = r->touch;
    p.released = r->released;
    p.moved = c.rawX != prev.rawX || c.rawY != prev.rawY;
    return p;
}

// The angle of the line from a to b (inches): 0 straight down, in [0, 2 pi).
bool LineAngle(float ax, float ay, float bx, float by, double* angle)
{
    // acos covers only half the circle, so lines with a negative dx are mirrored: b to the right
    // of a gives pi / 2, to the left 3 pi / 2. Two points in one place have no angle, and the
    // output is left as it was.
    const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    if (len == 0) return false;
    // Rounding can take the quotient just past 1, where acos gives no number.
    double t = std::acos(std::clamp(dy / len, -1.0, 1.0));
    if (dx < 0) t = 2 * PI - t;
    *angle = t;
    return true;
}

// Brings a difference of two angles into (-pi, pi], the shorter way round. From 350 to 10 degrees
// the plain difference is -340; one turn added makes it 20.
double Wrap(double d)
{
    while (d > PI)
        d -= 2 * PI;
    while (d <= -PI)
        d += 2 * PI;
    return d;
}

class TwoFinger : public GestureRecogniser
{
  public:
    TwoFinger(int32_t kind, int64_t now, int32_t a, int32_t b)
        : GestureRecogniser(kind, now), first(a), second(b)
    {
    }
    bool UsesTouch(int32_t finger) const override
    {
        const TouchRecord* a = FindRecord(first);
        const TouchRecord* b = FindRecord(second);
        return (a && a->touch == finger) || (b && b->touch == finger);
    }
    bool UsesTouchRecord(int32_t record) const override { return record == first || record == second; }
    int32_t TouchCount() const override { return 2; }

    int32_t first, second;
    float midX = 0, midY = 0;
    int32_t view = -1;

  protected:
    // The keys both kinds share; centre names the midpoint or pivot keys.
    int32_t BuildMap(const Point& a, const Point& b, const char* centre)
    {
        const int32_t map = AsyncMap_Create(0);
        if (map < 0) return map;
        AddReal(map, "gesture", id);
        AddReal(map, "touch1", a.touch);
        AddReal(map, "touch2", b.touch);
        const Point* points[2] = {&a, &b};
        for (int32_t i = 0; i < 2; ++i)
        {
            const Point& p = *points[i];
            float rx, ry, gx, gy;
            RoomPosition(view, (float)p.rawX, (float)p.rawY, &rx, &ry);
            IO_RawToGui(&gx, &gy, (float)p.rawX, (float)p.rawY);
            const std::string n = std::to_string(i + 1);
            AddReal(map, ("posX" + n).c_str(), rx);
            AddReal(map, ("posY" + n).c_str(), ry);
            AddReal(map, ("rawposX" + n).c_str(), p.rawX);
            AddReal(map, ("rawposY" + n).c_str(), p.rawY);
            AddReal(map, ("guiposX" + n).c_str(), gx);
            AddReal(map, ("guiposY" + n).c_str(), gy);
        }
        float rx, ry, gx, gy;
        // The midpoint is set once, in Begin, so these keys stay where the gesture began while the
        // fingers move on.
        RoomPosition(view, midX, midY, &rx, &ry);
        IO_RawToGui(&gx, &gy, midX, midY);
        const std::string c = centre;
        AddReal(map, (c + "X").c_str(), rx);
        AddReal(map, (c + "Y").c_str(), ry);
        AddReal(map, ("raw" + c + "X").c_str(), midX);
        AddReal(map, ("raw" + c + "Y").c_str(), midY);
        AddReal(map, ("gui" + c + "X").c_str(), gx);
        AddReal(map, ("gui" + c + "Y").c_str(), gy);
        return map;
    }
    // Has to run before the first BuildMap, which reads the midpoint and view set here. The first
    // event's list replaces the instances and the others add to it. Raw x 100 and 201 give a
    // midpoint of 150.5, tested against instances as 150.
    void Begin(const Point& a, const Point& b, std::initializer_list<int32_t> numbers)
    {
        midX = (a.rawX + b.rawX) / 2.0f;
        midY = (a.rawY + b.rawY) / 2.0f;
        bool firstList = true;
        for (int32_t n : numbers)
        {
            Gesture_CollectInstancesAt(n, instances, !firstList, (int32_t)midX, (int32_t)midY);
            firstList = false;
        }
        view = GR_View_FindAtWindowPos((int32_t)midX, (int32_t)midY);
    }
};

class Pinch final : public TwoFinger
{
  public:
    Pinch(int64_t now, int32_t a, int32_t b) : TwoFinger(4, now, a, b) {}
    void Process(int64_t) override
    {
        const Point a = PointOf(first), b = PointOf(second);
        if (state == 0)
        {
            Begin(a, b, {7, 8, 6, 9});
            startDistance = lastDistance = std::hypot(b.x - a.x, b.y - a.y);
            RaiseScales(6, a, b, 1, 1);
            state = 1;
        }
        else if (a.released || b.released)
        {
            RaiseScales(9, a, b, 1, 1);
            state = -1;
        }
        else if (a.moved || b.moved)
        {
            // Relative is measured from the last step, absolute from the start. Fingers 2 inches
            // apart that move to 3 raise event 8 with 1.5 and 1.5; closing to 2.4 then raises
            // event 7 with 0.8 and 1.2. Fingers that slide along at the same distance raise
            // nothing.
            const float d = std::hypot(b.x - a.x, b.y - a.y);
            const float absolute = startDistance == 0 ? 1 : d / startDistance;
            if (lastDistance <= 0) return;
            const float relative = d / lastDistance;
            lastDistance = d;
            if (relative > 1)
                RaiseScales(8, a, b, relative, absolute);
            else if (relative < 1)
                RaiseScales(7, a, b, relative, absolute);
        }
    }

  private:
    void RaiseScales(int32_t number, const Point& a, const Point& b, float relative, float absolute)
    {
        const int32_t map = BuildMap(a, b, "midpoint");
        AddReal(map, "relativescale", relative);
        AddReal(map, "absolutescale", absolute);
        Raise(number, map);
    }
    float startDistance = 0, lastDistance = 0;
};

class Rotate final : public TwoFinger
{
  public:
    Rotate(int64_t now, int32_t a, int32_t b) : TwoFinger(5, now, a, b) {}
    void Process(int64_t) override
    {
        const Point a = PointOf(first), b = PointOf(second);
        if (state == 0)
        {
            Begin(a, b, {11, 10, 12});
            double angle = 0;
            if (LineAngle(a.x, a.y, b.x, b.y, &angle)) startAngle = lastAngle = (float)angle;
            RaiseAngles(10, a, b, 0, 0);
            state = 1;
        }
        else if (a.released || b.released)
        {
            RaiseAngles(12, a, b, 0, accumulated * RAD_TO_DEG);
            state = -1;
        }
        else
        {
            double angle = 0;
            // Fingers in one place have no angle; lastAngle is kept, and the turn is measured from
            // it once they part.
            if (!LineAngle(a.x, a.y, b.x, b.y, &angle) || (float)angle == lastAngle) return;
            // Wrapped, so that a turn across the downward line is a small step,
            // not a whole turn.
            const float delta = (float)Wrap(angle - lastAngle);
            // Summed from small steps, so it can pass a whole turn: one and a half turns make 540
            // or -540 degrees. Angles grow from straight down towards the right, which makes a
            // positive turn anticlockwise on the screen.
            accumulated += delta;
            lastAngle = (float)angle;
            RaiseAngles(11, a, b, delta * RAD_TO_DEG, accumulated * RAD_TO_DEG);
        }
    }

  private:
    void RaiseAngles(int32_t number, const Point& a, const Point& b, float relative, float absolute)
    {
        const int32_t map = BuildMap(a, b, "pivot");
        AddReal(map, "relativeangle", relative);
        AddReal(map, "absoluteangle", absolute);
        Raise(number, map);
    }
    float startAngle = 0, lastAngle = 0, accumulated = 0;
};

// Whether the pair may start a recogniser of this kind: none of the kind uses
// both records yet, and no two-finger recogniser holds just one of them.
bool PairFree(int32_t kind, int32_t a, int32_t b)
{
    for (auto& r : s_recognisers)
    {
        if (r->TouchCount() != 2) continue;
        const bool ua = r->UsesTouchRecord(a), ub = r->UsesTouchRecord(b);
        // While fingers 1 and 2 pinch, finger 3 can't pair with either of them, but 1 and 2 may
        // still start a rotate, as both are used and the kind differs.
        if ((ua && ub && r->kind == kind) || ua != ub) return false;
    }
    return true;
}

template <typename Fn> void ForEachPair(Fn fn)
{
    // Gives each pair of held records once, the one earlier in the list first.
    for (size_t i = 0; i < s_records.size(); ++i)
        for (size_t j = i + 1; j < s_records.size(); ++j)
            if (!s_records[i]->released && !s_records[j]->released) fn(*s_records[i], *s_records[j]);
}

// A record's test in pinch detection: moving towards or away from the other
// within the cones.
bool ConeTest(double dot, double cosTowards, double cosAway)
{
    // dot is the cosine of the angle between the movement and the line joining the fingers, and a
    // narrower angle has a larger cosine. With both cones at 45 degrees the limit is about 0.707:
    // 0.9 passes as towards, -0.9 as away, and 0.3 as neither.
    return dot > cosTowards || dot < -cosAway;
}

void Gesture_DetectPinch(int64_t now)
{
    const GestureSettings& g = g_GestureSettings;
    const double cT = std::cos(g.pinchAngleTowards * DEG_TO_RAD),
                 cA = std::cos(g.pinchAngleAway * DEG_TO_RAD),
                 cO = std::cos(g.pinchOppositionAngle * DEG_TO_RAD);
    ForEachPair(
        [&](const TouchRecord& A, const TouchRecord& B)
        {
            if (!PairFree(4, A.id, B.id) || A.Empty() || B.Empty()) return;
            const TouchSample &ca = A.Current(), &cb = B.Current();
            // Movement is taken from where each finger first touched, so a slow pinch adds up over
            // many updates.
            const double max = ca.x - A.first.x, may = ca.y - A.first.y;
            const double mbx = cb.x - B.first.x, mby = cb.y - B.first.y;
            const double la = std::hypot(max, may), lb = std::hypot(mbx, mby);
            // One finger past the distance is enough, which lets a pinch be found while the other
            // finger rests.
            if (!(la > g.pinchDistance || lb > g.pinchDistance)) return;
            double ux = cb.x - ca.x, uy = cb.y - ca.y;
            const double lu = std::hypot(ux, uy);
            if (lu > 0)
                ux /= lu, uy /= lu;
            else
                ux = uy = 0;
            const double ax = la > 0 ? max / la : 0, ay = la > 0 ? may / la : 0;
            const double bx = lb > 0 ? mbx / lb : 0, by = lb > 0 ? mby / lb : 0;
            const bool testA = ConeTest(ax * ux + ay * uy, cT, cA);
            // The line runs from A to B, so B's product is negated to make a positive value mean
            // towards the other finger for both.
            const bool testB = ConeTest(-(bx * ux + by * uy), cT, cA);
            bool ok;
            // A finger that moved less than 0.001 inches has no usable direction, so the other one
            // decides. When both moved they must also oppose each other: at an opposition angle of
            // 45 degrees the product of their directions has to be below about -0.707, and a
            // two-finger swipe, near 1, is turned away.
            if (la < 0.001)
                ok = lb < 0.001 ? testA : testB;
            else if (lb < 0.001)
                ok = testA;
            else
                ok = ax * bx + ay * by < -cO && (testA || testB);
            if (ok) Create<Pinch>(now, A.id, B.id);
        });
}

void Gesture_DetectRotate(int64_t now)
{
    const GestureSettings& g = g_GestureSettings;
    const int64_t since = now - g.rotateTime;
    ForEachPair(
        [&](const TouchRecord& A, const TouchRecord& B)
        {
            if (!PairFree(5, A.id, B.id) || A.Empty() || B.Empty()) return;
            int32_t ia = A.Newest(), ib = B.Newest();
            // The walk goes back in time from the newest samples and adds up the turn between
            // steps. Its sign is therefore the reverse of the real turn, and only its size is
            // used.
            double total = 0, previous = 0;
            bool havePrevious = false;
            while (true)
            {
                const TouchSample &sa = A.history[ia], &sb = B.history[ib];
                if (sa.time < since && sb.time < since) break;
                double angle = 0;
                if (LineAngle(sa.x, sa.y, sb.x, sb.y, &angle))
                {
                    if (havePrevious)
                    {
                        const double next = total + Wrap(angle - previous);
                        // A sum that crosses zero means the fingers turned back, so the walk stops
                        // there, and the time it has reached decides below.
                        if ((total > 0 && next < 0) || (total < 0 && next > 0)) break;
                        total = next;
                    }
                    previous = angle;
                    havePrevious = true;
                }
                // The newer of the two samples steps back, or both when their times are equal, so
                // the angles compare positions close in time even when one finger landed later.
                const bool stepA = sa.time >= sb.time, stepB = sb.time >= sa.time;
                if ((stepA && ia == A.tail) || (stepB && ib == B.tail)) break;
                if (stepA) ia = (ia + HISTORY - 1) % HISTORY;
                if (stepB) ib = (ib + HISTORY - 1) % HISTORY;
            }
            // The walk must have reached samples as old as the rotate time.
            const int64_t reached = std::min(A.history[ia].time, B.history[ib].time);
            if (std::fabs(total) > g.rotateAngle * DEG_TO_RAD && reached <= since)
                Create<Rotate>(now, A.id, B.id);
        });
}

// =============================================================================
// [SECTION] the update
// =============================================================================

void ClearEvents()
{
    if (s_events.empty()) return;
    // Maps last until the next update, not just until their event has run.
    DsMutexGuard lock;
    for (const GestureEvent& e : s_events)
        if (e.map >= 0) DsMap_DestroyIndex(e.map);
    s_events.clear();
}

bool GameHasGestureEvents()
{
    if (s_hasGestureEvents < 0)
    {
        s_hasGestureEvents = 0;
        // Counted once and kept until Gesture_Reset, as every update asks. The numbers from 64 up
        // are the global events.
        for (int32_t n = 0; n <= 12; ++n)
        {
            int32_t local = 0, global = 0;
            Object_EventList(13, n, &local);
            Object_EventList(13, n + 64, &global);
            if (local || global) s_hasGestureEvents = 1;
        }
    }
    return s_hasGestureEvents == 1;
}

void Gesture_DispatchEvents()
{
    for (const GestureEvent& e : s_events)
    {
        // The round is taken once per event and bounds both parts below: an instance whose create
        // counter is above it gets neither the instance event nor the global one.
        const int64_t round = Instance_TakeEventRound();
        g_VariableEventDataMap = e.map;
        for (int32_t id : e.instances)
        {
            if (id < 0) continue;
            // Handlers run while this list is worked through, so each instance is looked up by id
            // again in case it is gone.
            CInstance* inst = VM_FindInstanceById(id);
            if (!inst || (inst->m_Instflags & INSTANCE_SKIP_MASK) || inst->m_createCounter > round) continue;
            // The list can merge the instances of several related events, so one in it may lack
            // this event.
            if (inst->m_pObject && inst->m_pObject->FindEvent(13, e.number))
                Event_Dispatch(inst, inst, 13, e.number);
        }
        int32_t count = 0;
        const int32_t* objects = Object_EventList(13, e.number + 64, &count);
        for (int32_t k = 0; k < count; ++k)
        {
            CObject* obj = Object_Get(objects[k]);
            if (obj)
                for (ObjectInstanceList::Node* node = obj->m_instances.first; node; node = node->next)
                {
                    CInstance* inst = node->instance;
                    if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && inst->m_createCounter <= round)
                        Event_Dispatch(inst, inst, 13, e.number + 64);
                }
            // The handlers just run may have changed the list of objects, so the pointer and count
            // are fetched again.
            objects = Object_EventList(13, e.number + 64, &count);
        }
        g_VariableEventDataMap = -1;
    }
}

void Gesture_StartRecognisers(int64_t now)
{
    for (int32_t f = 0; f < FINGERS; ++f)
    {
        if (!FingerDown(f)) continue;
        bool used = false;
        for (auto& r : s_recognisers)
            used = used || r->UsesTouch(f);
        // A Tap waiting for a second press still claims its finger, so that press goes to it and
        // not to a new Press.
        if (!used) Create<Press>(now, f, IO_GetRawMouseX(f), IO_GetRawMouseY(f));
    }
}
} // namespace

void Gesture_Update()
{
    if (!GameHasGestureEvents()) return;
    const int64_t now = Timing_Time();
    ClearEvents();
    // Has to come before the walk, as pinch and rotate read positions and releases from the
    // records.
    Touch_UpdateRecords(now);
    // Recognisers made during the walk are processed in it too (by index: the
    // list may grow); finished ones go after the frame's events.
    for (size_t i = 0; i < s_recognisers.size(); ++i)
    {
        GestureRecogniser* r = s_recognisers[i].get();
        r->Process(now);
        // Set after Process, so that inside it now - lastUpdate is the time since the previous
        // update.
        r->lastUpdate = now;
    }
    Gesture_DispatchEvents();
    s_recognisers.erase(std::remove_if(s_recognisers.begin(), s_recognisers.end(),
                                       [](const std::unique_ptr<GestureRecogniser>& r)
                                       { return r->state == -1; }),
                        s_recognisers.end());
    // Follows the removal, so a finger whose recogniser has just ended can get a Press at once,
    // and a finished pinch or rotate doesn't block its pair.
    Gesture_StartRecognisers(now);
    Gesture_DetectPinch(now);
    Gesture_DetectRotate(now);
}

void Gesture_Reset()
{
    // Gestures under way are dropped without their end events. The id counters run on, so new
    // recognisers don't repeat the ids of these.
    s_recognisers.clear();
    ClearEvents();
    s_hasGestureEvents = -1;
}
