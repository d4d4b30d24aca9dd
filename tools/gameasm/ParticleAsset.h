// Particle-system assets for the assembler: the PSEM emitter records (236 bytes,
// each with the particle type it emits) and the PSYS system records (name,
// origin, flags and a list of emitter indices), from the .psemitter and .psystem
// lines, written as the two chunks.
//
//   .psemitter NAME [key=value ...] | .psemitter empty
//   .psystem NAME [xorigin=N] [yorigin=N] [oldontop=0|1] [globalspace=0|1]
//            [emitters=I,J,...] | .psystem empty
//
// The keys of .psemitter are listed in docs/gameasm.md. A value may be a name:
// the sprite's, an emitter's in a system's list, or a constant's (pt_shape_*,
// ps_shape_*, ps_distr_* ...).
#pragma once
#include "ArchiveWriter.h"
#include "Names.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gameasm
{

struct CParticleAssets
{
    struct Emitter
    {
        bool empty = false;
        std::string name;
        bool hasName = false;
        uint32_t words[58] = {}; // the record after the name, word by word (offset 4 + 4 k)
    };
    struct System
    {
        bool empty = false;
        std::string name;
        int32_t originX = 0, originY = 0;
        uint32_t oldOnTop = 0, globalSpace = 0;
        std::vector<int32_t> emitters;
    };
    // A value given by name (a sprite, an emitter of a system's list, a constant),
    // resolved when the chunks are written: the record and the word it fills.
    struct Named
    {
        bool system = false; // an emitter index of systems[item], else a word of emitters[item]
        size_t item = 0, word = 0;
        int kind = 0; // the word's kind (I32, U32, F32 of the .cpp)
        std::string name, where;
        uint32_t kinds = 0;
    };
    std::vector<Emitter> emitters;
    std::vector<System> systems;
    std::vector<Named> named;

    // One line (at where); false with the reason in *error.
    bool Add(const std::string& directive, const std::vector<std::string>& args, const std::string& where,
             std::string* error);
    // Resolves the names, then puts PSEM and PSYS into the writer (each only when
    // it has records); an error message or "".
    std::string AddChunksTo(CArchiveWriter& w, const NameResolver& resolve);
};

} // namespace gameasm
