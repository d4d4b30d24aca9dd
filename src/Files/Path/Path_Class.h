// Path assets: an ordered list of control points (position and a speed factor in
// percent), straight or smooth, open or closed, and the computed polyline that
// every query reads. Each point of the polyline carries its distance from the
// start, so a position at a fraction of the length is one forward scan and one
// interpolation, with no allocation.
//
// Invariant: every edit ends in Recompute, which rebuilds the polyline, its
// distances and the length at once; queries never rebuild.
//
// Smooth paths are chains of quadratic curves, each from the midpoint of one edge
// of the control polygon to the midpoint of the next, pulled towards the control
// point between them, subdivided by halving to at most `precision` levels (a half
// is refined further only while its control leg is longer than 4 units). A closed
// smooth path of precision 0 has no curve points, and so an empty polyline. A
// precision loaded from an archive is kept and used as stored (SetPrecision
// stores 0..8); levels below the eighth are halved only while the polyline holds
// fewer than 65,536 points, so no record can ask for an exponential number.
#pragma once
#include <cstdint>

struct PathPoint
{
    float x, y, speed;
};

struct PathCurvePoint
{
    float x, y, speed;
    float distance; // along the polyline from its first point
};

enum PathKind : int32_t
{
    PATH_STRAIGHT = 0,
    PATH_SMOOTH = 1
};

class CPath
{
  public:
    CPath() = default;
    ~CPath();
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    // ---- queries ----
    // The control point, or a shared (0, 0, 1) for an index outside the list.
    const PathPoint& GetPoint(int32_t index) const;
    void GetPosition(float fraction, float* x, float* y, float* speed) const;
    float GetPositionX(float fraction) const;
    float GetPositionY(float fraction) const;
    float GetPositionSpeed(float fraction) const;
    float GetLength() const { return m_length; }
    int32_t GetCount() const { return m_count; }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    int32_t GetCurveCount() const { return m_curveCount; }
    const PathCurvePoint* GetCurve() const { return m_curve; }
    // A line strip of about one vertex per 4 units into the vertex batch; absolute
    // draws at the path's own coordinates plus (x, y), else puts its start at (x, y).
    void Draw(bool absolute, float x, float y) const;

    // ---- edits (each ends with Recompute) ----
    int32_t AddPoint(float x, float y, float speed);
    void InsertPoint(int32_t index, float x, float y, float speed);
    void ChangePoint(int32_t index, float x, float y, float speed);
    void DeletePoint(int32_t index);
    void Clear();
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision);
    void Assign(const CPath* other);
    void Append(const CPath* other);
    void Reverse();
    void Shift(float dx, float dy);
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Scale(float sx, float sy);
    // Kind and precision as given (precision unclamped), closed, the points; then
    // Recompute. False (path left empty) when the points cannot be allocated.
    bool Load(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count);

  private:
    void Recompute();
    void ComputeStraight();
    void ComputeSmooth();
    // depth levels of halving below a curve subdivided `top` levels deep.
    void SubdivideCurve(int32_t top, int32_t depth, PathPoint s, PathPoint c, PathPoint e);
    void AppendCurve(const PathPoint& p);
    bool ReserveControl(int32_t count);
    bool CopyControl(const PathPoint* points, int32_t count);
    // Centre of the control points' bounding box.
    void Centre(float* cx, float* cy) const;

    int32_t m_capacity = 0;
    PathPoint* m_points = nullptr;
    int32_t m_curveCapacity = 0;
    PathCurvePoint* m_curve = nullptr;
    int32_t m_count = 0;
    int32_t m_kind = PATH_STRAIGHT;
    bool m_closed = true;
    int32_t m_precision = 4;
    int32_t m_curveCount = 0;
    float m_length = 0;
};
