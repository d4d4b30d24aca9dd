// Particle-system assets for the assembler: the PSEM emitter records (236 bytes,
// each with the particle type it emits) and the PSYS system records (name,
// origin, flags and a list of emitter indices), from the .psemitter and .psystem
// lines, written as the two chunks.
//
//   .psemitter NAME [key=value ...] | .psemitter empty
//   .psystem NAME [xorigin=N] [yorigin=N] [oldontop=0|1] [globalspace=0|1]
//            [emitters=I,J,...] | .psystem empty
//
// The keys of .psemitter are listed in docs/gameasm.md.
#pragma once
#include "ArchiveWriter.h"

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
    std::vector<Emitter> emitters;
    std::vector<System> systems;

    // One line; false with the reason in *error.
    bool Add(const std::string& directive, const std::vector<std::string>& args, std::string* error);
    // PSEM and PSYS into the writer (each only when it has records).
    void AddChunksTo(CArchiveWriter& w) const;
};

} // namespace gameasm
