// The sound directives: SOND (one record per sound), AGRP (the audio groups)
// and AUDO (the embedded files of group 0).
#pragma once
#include "ArchiveWriter.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gameasm
{

struct CSoundAssets
{
    struct Sound
    {
        bool empty = false;
        std::string name;
        std::string fileName; // kind 100: the file the runner streams
        std::vector<uint8_t> bytes;
        bool embedded = false;
        int32_t kind = 101;
        float gain = 1.0f;
        int32_t group = 0;
        int32_t dataIndex = -1;
        float duration = -1.0f;
    };
    struct Group
    {
        bool empty = false;
        std::string name, fileName;
    };
    std::vector<Sound> sounds;
    std::vector<Group> groups;
    std::vector<int32_t> nextDataIndex;

    // One line; sourceFile names the file relative paths are taken beside.
    // False with the reason in *error.
    bool Add(const std::string& directive, const std::vector<std::string>& args, const std::string& sourceFile,
             std::string* error);
    void AddChunksTo(CArchiveWriter& w) const;
    // The file of every group from 1 that names one: 8 bytes "AUDOGRP" and a
    // NUL, then an AUDO chunk (tag, size, count, offsets from the file's start,
    // entries of u32 length and bytes, each 4-aligned) with the group's embedded
    // sounds in audio data index order.
    void GroupFiles(std::vector<std::pair<std::string, std::vector<uint8_t>>>* out) const;
};

// The length in seconds of a PCM WAVE image; -1 when it is not one.
float WaveDuration(const std::vector<uint8_t>& image);
// The length in seconds of an Ogg Vorbis file from its headers; -1 otherwise.
float OggVorbisDuration(const std::vector<uint8_t>& file);

} // namespace gameasm
