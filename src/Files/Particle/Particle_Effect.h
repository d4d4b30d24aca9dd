// The built-in effects: twelve presets (explosion, ring, ellipse, firework,
// smoke, smoke rising, star, spark, flare, cloud, rain, snow) in three sizes,
// fired into one of two shared persistent systems (below the instances at depth
// 50, above them at -15000) or into a layer's own effect system.
//
// The presets are tuned for 30 steps a second: each works out a time scale g from
// the game speed and the frames of the last second and scales speeds and
// increments by g and lives by 1 / g. Their types are made on the first effect
// and again on the first effect after the type table was emptied.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

inline constexpr int32_t EFFECT_KIND_COUNT = 12;

void Effect_CreateInLayerSystem();
void Effect_Create(int32_t system, int32_t kind, int32_t size, uint32_t colour, float x, float y);
int32_t Effect_BelowSystem();
int32_t Effect_AboveSystem();
void Effect_Clear();
// The preset types are gone with the type table: made again on the next effect.
void Effect_ForgetTypes();
double Effect_TimeScale();
