// Loading an assembled game into the runner in-process, for the benchmarks that
// time a running game (the same path the tests' harness takes).
#pragma once
#include "Assembler.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>

// Assembles source and loads it; false (with the assembler's message) on failure.
// The archive block is handed to the runner, which keeps it for the run.
inline bool BenchGame_Load(const std::string& source)
{
    gameasm::AsmResult r = gameasm::AssembleText(source);
    if (!r.ok)
    {
        fprintf(stderr, "%s\n", r.error.c_str());
        return false;
    }
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear(r.archive.size());
    if (!block) return false;
    memcpy(block, r.archive.data(), r.archive.size());
    return Runner_LoadGame(block, (uint32_t)r.archive.size(), nullptr, 0);
}
