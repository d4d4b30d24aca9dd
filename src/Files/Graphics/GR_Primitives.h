// The 2-D primitives the drawing builtins call: points, lines (thin and wide),
// rectangles and triangles, each batched through GR_Batch with the white
// texture. A primitive's point (x, y) lands at x + x offset, y + y offset +
// 0.01 x target nudge, at the current depth; rectangles add the offsets to the
// second corner only, so with offsets of 1 both end pixels are covered. An
// outline (rectangle, round rectangle, ellipse, triangle) runs half a pixel
// inside its filled form's edge, through its edge pixels' centres: both light
// the same box.
//
// Circles and ellipses are polygons of the circle precision (4..64 segments).
//
// Script-built primitives: up to 1001 vertices (more are ignored) of one kind,
// stored without the offsets and drawn as one reservation by GR_PrimitiveEnd
// when they make at least one whole primitive.
//
// The depth and the nudge are plain globals.
#pragma once
#include <cstdint>

extern float g_GR_PrimitiveOffsetX, g_GR_PrimitiveOffsetY;
// 1 at start, -1 while the game view is the target, 0 while a surface is.
extern float g_GR_TargetNudge;

// The 2-D depth given to all following 2-D drawing, kept within -16000..16000.
float GR_ClampDepth(float depth);
void GR_SetDepth(float depth);
float GR_GetDepth();

void GR_DrawPoint(float x, float y);
void GR_DrawPointColour(uint32_t colour, float x, float y);
void GR_DrawLine(float x1, float y1, float x2, float y2);
void GR_DrawLineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2);
void GR_DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void GR_DrawLineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width);
void GR_DrawRectangle(bool outline, float x1, float y1, float x2, float y2);
void GR_DrawRectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1,
                            float y1, float x2, float y2);
void GR_DrawTriangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void GR_DrawTriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                           float y2, float x3, float y3);

void GR_SetCirclePrecision(int32_t n);
int32_t GR_GetCirclePrecision();
void GR_DrawCircle(bool outline, float x, float y, float r);
void GR_DrawCircleColour(uint32_t centre, uint32_t edge, bool outline, float x, float y, float r);
void GR_DrawEllipse(bool outline, float x1, float y1, float x2, float y2);
void GR_DrawEllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2,
                          float y2);
void GR_DrawEllipseCore(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void GR_DrawRoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry);
void GR_DrawRoundRectColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2,
                            float y2, float rx, float ry);
void GR_DrawRoundRectCore(uint32_t centre, uint32_t edge, bool outline, float left, float top, float right,
                          float bottom, float rx, float ry);
void GR_DrawArrow(float x1, float y1, float x2, float y2, float size);
void GR_DrawButton(float x1, float y1, float x2, float y2, bool up);
// direction 0 grows rightwards, 1 leftwards, 2 downwards, 3 upwards.
void GR_DrawHealthbar(uint32_t back, uint32_t minColour, uint32_t midColour, uint32_t maxColour,
                      int32_t direction, bool showBack, bool showBorder, float x1, float y1, float x2,
                      float y2, double amount);

// kind 1..6 as the batch's kinds; texture: -1 none, a live texture page index
// (untextured while the page is not ready) or a page entry the runner issued.
// Anything else reports "Illegal texture supplied." and draws untextured.
void GR_PrimitiveBegin(int32_t kind, int64_t texture);
void GR_PrimitiveVertex(float x, float y);
void GR_PrimitiveVertexColour(float x, float y, uint32_t colour, double alpha);
void GR_PrimitiveVertexTexture(float x, float y, float u, float v);
void GR_PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void GR_PrimitiveEnd();
