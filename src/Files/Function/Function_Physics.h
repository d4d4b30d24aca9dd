// The physics builtins (world, fixture definitions, instance bodies, debug views,
// ray casts) and their registration.
#pragma once

void InitPhysicsFunctions();
