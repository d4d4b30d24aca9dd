// The particle and effect builtins: particle types, particle systems and their
// emitters, particle-system assets built from structs (particle_add) and reported
// as structs (particle_get_info, part_system_get_info), and the built-in effects.
// The tables are the particle subsystem's; these convert and check arguments.
//
// Options: none. Main thread only.
#pragma once

// Registers the 80 builtins in their fixed order (console label "Particle..").
void InitParticleFunctions();
