// The straight-line and potential-field planners (see the header).
#include "Files/Path/Motion_Main.h"

#include "Files/Collision/Collision_Query.h"
#include "Files/Instance/Instance.h"
#include "Files/Path/Path_Class.h"

#include <cmath>

// Moves an instance towards a goal one step at a time, either straight or by trying headings that
// fan out from the goal's direction, and builds whole paths by repeating those steps. The path
// builders really move the instance: after a step they copy its position into the path, and a
// guard object restores it on return. Obstacles are tested only at the points a step picks, not
// along the way between them. The settings below are shared, so a change affects later potential
// steps of all instances.
MotionSettings g_MotionSettings;

namespace
{
constexpr float kPi = 3.1415927f;
constexpr int32_t kAll = -3;

// True means the spot is clear, which is why the meeting test is negated and the other two are
// not.
bool Free(CInstance* inst, int32_t obstacle, bool checkall, float x, float y)
{
    if (obstacle != kAll) return !Instance_PlaceMeeting(inst, obstacle, x, y);
    return checkall ? Instance_PlaceEmpty(inst, kAll, x, y) : Instance_PlaceFree(inst, x, y);
}

void MoveTo(CInstance* inst, float direction, float x, float y)
{
    inst->SetDirection(direction);
    inst->SetPosition(x, y);
}

// Where the instance stood, put back when planning ends.
struct KeepPlace
{
    CInstance* inst;
    float x, y, direction;
    explicit KeepPlace(CInstance* i) : inst(i), x(i->i_x), y(i->i_y), direction(i->i_direction) {}
    ~KeepPlace() { MoveTo(inst, direction, x, y); }
};

// Into 0 .. 360 by whole turns (far-off angles by the remainder first, so the
// loops stay short).
float Normalise(float h)
{
    if (!std::isfinite(h)) return 0;
    if (fabsf(h) > 36000.0f) h = fmodf(h, 360.0f);
    // The order of the loops matters: 0 is first raised to 360 and then brought back to 0, so the
    // result is at least 0 and below 360.
    while (h <= 0)
        h += 360;
    while (h >= 360)
        h -= 360;
    return h;
}

void StartPath(CPath* path, float x, float y)
{
    // Emptying first keeps the two setters from rebuilding old points; open and straight lets
    // later points extend the polyline without a full rebuild.
    path->Clear();
    path->SetKind(PATH_STRAIGHT);
    path->SetClosed(false);
    path->AddPoint(x, y, 100);
}

bool PotentialTry(CInstance* inst, int32_t obstacle, bool checkall, float heading, float stepsize)
{
    float diff = fabsf(Normalise(heading) - Normalise(inst->i_direction));
    // Takes the shorter way round: headings 350 and 10 differ by 340, which becomes 20.
    if (diff > 180) diff = 360 - diff;
    if (diff > g_MotionSettings.maxRotation) return false;
    const float r = heading * kPi / 180.0f, c = cosf(r), s = sinf(r);
    // With a step of 4 and a look-ahead of 3, the spot 12 away must be clear as well as the one 4
    // away.
    const float ahead = g_MotionSettings.ahead * stepsize;
    if (!Free(inst, obstacle, checkall, inst->i_x + ahead * c, inst->i_y - ahead * s)) return false;
    const float x = inst->i_x + stepsize * c, y = inst->i_y - stepsize * s;
    if (!Free(inst, obstacle, checkall, x, y)) return false;
    MoveTo(inst, heading, x, y);
    return true;
}
} // namespace

float Motion_Direction(float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float a = atan2f(dy, dx) * 180.0f / kPi;
    // Since y grows downwards the angle's sign is flipped: a goal down and to the right gives 45
    // here and 315 as the result.
    return a <= 0 ? -a : 360.0f - a;
}

bool Motion_LinearStep(CInstance* inst, int32_t obstacle, bool checkall, float xgoal, float ygoal,
                       float stepsize)
{
    const float x = inst->i_x, y = inst->i_y;
    if (x == xgoal && y == ygoal) return true;
    const float dx = xgoal - x, dy = ygoal - y, d = sqrtf(dx * dx + dy * dy);
    const bool reached = stepsize >= d;
    const float cx = reached ? xgoal : x + stepsize * dx / d, cy = reached ? ygoal : y + stepsize * dy / d;
    // A blocked last step leaves the instance in place but still returns true.
    if (!Free(inst, obstacle, checkall, cx, cy)) return reached;
    MoveTo(inst, Motion_Direction(x, y, cx, cy), cx, cy);
    return reached;
}

bool Motion_LinearPath(CInstance* inst, CPath* path, float xgoal, float ygoal, float stepsize,
                       int32_t obstacle, bool checkall)
{
    if (!path || !(stepsize > 0)) return false;
    KeepPlace keep(inst);
    StartPath(path, inst->i_x, inst->i_y);
    while (!Motion_LinearStep(inst, obstacle, checkall, xgoal, ygoal, stepsize))
    {
        // The last point is where this step began: a step that did not move fails.
        const PathPoint& last = path->GetPoint(path->GetCount() - 1);
        if (inst->i_x == last.x && inst->i_y == last.y) return false;
        path->AddPoint(inst->i_x, inst->i_y, 100);
    }
    path->AddPoint(xgoal, ygoal, 100);
    return true;
}

void Motion_PotentialSettings(bool onspot, float maxrot, float rotstep, float ahead)
{
    // Also refuses NaN, which compares false.
    g_MotionSettings.maxRotation = maxrot >= 1 ? maxrot : 1;
    g_MotionSettings.rotationStep = rotstep >= 1 ? rotstep : 1;
    g_MotionSettings.ahead = ahead >= 1 ? ahead : 1;
    g_MotionSettings.onSpot = onspot ? 1 : 0;
}

bool Motion_PotentialStep(CInstance* inst, int32_t obstacle, bool checkall, float xgoal, float ygoal,
                          float stepsize)
{
    const float x = inst->i_x, y = inst->i_y;
    if (x == xgoal && y == ygoal) return true;
    const float dx = xgoal - x, dy = ygoal - y;
    if (sqrtf(dx * dx + dy * dy) <= stepsize)
    {
        if (Free(inst, obstacle, checkall, xgoal, ygoal))
            MoveTo(inst, Motion_Direction(x, y, xgoal, ygoal), xgoal, ygoal);
        return true;
    }
    const float h = Motion_Direction(x, y, xgoal, ygoal);
    // Nearest headings come first: with a goal at 90 and a spacing of 10 the order is 90, 80, 100,
    // 70, 110.
    for (float s = 0; s < 180; s += g_MotionSettings.rotationStep)
        if (PotentialTry(inst, obstacle, checkall, h - s, stepsize) ||
            PotentialTry(inst, obstacle, checkall, h + s, stepsize))
            return false;
    // Turning in place brings other headings within the turn limit for the next call.
    if (g_MotionSettings.onSpot == 1) inst->SetDirection(inst->i_direction + g_MotionSettings.maxRotation);
    return false;
}

bool Motion_PotentialPath(CInstance* inst, CPath* path, int32_t obstacle, bool checkall, float xgoal,
                          float ygoal, float stepsize, float factor)
{
    if (!(stepsize > 0) || !path || !(factor >= 1)) return false;
    KeepPlace keep(inst);
    StartPath(path, inst->i_x, inst->i_y);
    const float dx = xgoal - keep.x, dy = ygoal - keep.y;
    const float limit = sqrtf(dx * dx + dy * dy) * factor;
    float length = path->GetLength();
    int32_t unchanged = 0;
    while (!Motion_PotentialStep(inst, obstacle, checkall, xgoal, ygoal, stepsize))
    {
        path->AddPoint(inst->i_x, inst->i_y, 100);
        if (path->GetLength() > limit) return false;
        // A step that only turned adds no length, so exact equality detects it; 100 such steps in
        // a row are allowed and the next one fails.
        if (path->GetLength() == length)
        {
            if (unchanged == 100) return false;
            ++unchanged;
        }
        else
        {
            unchanged = 0;
            length = path->GetLength();
        }
    }
    path->AddPoint(xgoal, ygoal, 100);
    return true;
}
