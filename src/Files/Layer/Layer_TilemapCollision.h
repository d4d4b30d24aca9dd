// The collision queries' tilemap targets: whether a point, a rectangle, an ellipse,
// a line or an instance placed elsewhere meets a tile of a tilemap layer element,
// decided cell by cell.
//
// The element is the tilemap handle's index, looked up in the layer builtins'
// target room; one that is missing, not a tilemap, on no layer or without cells
// never collides, nor does one whose image sprite is missing or has no frames. A
// missing tileset is reported with the test's own text. A cell holds a tile when
// its word, masked by the global and the map's masks, has a non-zero index and the
// tileset's frame table gives a non-zero tile for it at the map's frame.
//
// Precise tests sample the tileset image's frame-0 mask (a tileset whose image
// sprite collides per pixel), with the tile's source corners reordered by the
// word's mirror, flip and rotate bits; otherwise a tile is its whole cell. Area
// tests sample the pixels of each cell that the shape covers. With a list the
// tilemap handle is appended once, at the first hit; every test stops there.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

class CInstance;
class DsList;

bool Tilemap_PointPlace(int32_t element, DsList* list, float x, float y);
// inst moved to (x, y) for the test; its position and box are restored after.
bool Tilemap_InstancePlace(CInstance* inst, int32_t element, DsList* list, bool prec, float x, float y);
bool Tilemap_CollisionRect(int32_t element, DsList* list, bool prec, float x1, float y1, float x2, float y2);
// The ellipse inside the rectangle (x1, y1, x2, y2).
bool Tilemap_CollisionEllipse(int32_t element, DsList* list, bool prec, float x1, float y1, float x2,
                              float y2);
bool Tilemap_CollisionLine(int32_t element, DsList* list, bool prec, float x1, float y1, float x2, float y2);
// The element's position, the distance key of ordered hit lists (0 when the element
// is no longer a tilemap with cells).
bool Tilemap_ElementPosition(int32_t element, float* x, float* y);
