// gameasm's line-oriented text form: directives, labels and one mnemonic per
// instruction, turned into an archive through CArchiveWriter. The text form is
// documented in docs/gameasm.md.
//
// Besides code, the directives write the script table and global initialisation
// (SCPT, GLOB), objects (OBJT), rooms with their layers (ROOM), options, languages,
// features and game-end scripts (OPTN, LANG, FEAT, LFEN), the texture chunks
// (TPAG, TXTR, TGIN, EMBI) and sprites with their masks (SPRT, SpriteAsset); any
// other chunk goes in as raw .chunk data. The first
// error ends the run and is the one reported.
//
// Options: none beyond the text's own directives (.version, .game, ...).
// Depends on: ArchiveWriter.
#pragma once
#include "ArchiveWriter.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gameasm
{

struct AsmSource
{
    std::string name;
    std::string text;
};

struct AsmResult
{
    bool ok = false;
    std::string error; // "name:line: message"
    std::vector<uint8_t> archive;
    std::vector<uint8_t> debugInfo; // empty when no code carries debug information
    // The audio group files (groups from 1 with a file name): name, bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> groupFiles;
};

// Assembles the sources in order as one program (directives are global, code
// entries are numbered in order of appearance across the sources).
AsmResult Assemble(const std::vector<AsmSource>& sources);
// One source named "<text>".
AsmResult AssembleText(const std::string& text);
// Writes the archive to path, the audio group files beside it and, when there is
// debug information, the .vxdebug
// file beside it (Archive_DebugPath); a stale .vxdebug of an earlier run is removed
// when there is none. False with error set when anything could not be written.
bool WriteArchive(const AsmResult& r, const std::string& path, std::string* error);

// Assembles into an existing writer without building, for C++ tests that add
// chunks or code of their own before CArchiveWriter::Build. False with error set.
bool AssembleInto(CArchiveWriter& writer, const std::vector<AsmSource>& sources, std::string* error);

} // namespace gameasm
