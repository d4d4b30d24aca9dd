// Time lines (TMLN) and animation curves (ACRV) written from the assembler's
// block directives:
//
//   .timeline NAME            .animcurve NAME
//       .moment STEP [CODE]       .channel NAME [type=N] [iterations=N]
//   .endtimeline                      .point X VALUE [INX INY OUTX OUTY]
//   .emptytimeline            .endanimcurve
//                             .emptyanimcurve
//
// Slots get indices in declaration order; an empty slot is offset 0. A moment
// without CODE has no event record (its offset is 0); with CODE its event record
// is one action whose code index is at +0x20, as the object events'.
// Depends on: ArchiveWriter.
#pragma once
#include "ArchiveWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gameasm
{
class CSequenceAssets
{
  public:
    // True when d is one of the directives above, or any directive inside an
    // open block (which then belongs to the block).
    bool Takes(const std::string& d) const;
    // Handles it; an error message, or "" when it was accepted.
    std::string Directive(const std::string& d, const std::vector<std::string>& args, const std::string& where);
    // The block left open at the end of the sources ("" when none).
    std::string OpenBlock() const;
    // Adds the TMLN and ACRV chunks (when any slot was declared); an error message
    // (an unknown code entry) or "".
    std::string Write(CArchiveWriter& w, const std::map<std::string, int>& codeIndex) const;

  private:
    struct Moment
    {
        int32_t step;
        std::string code, where;
    };
    struct Timeline
    {
        bool empty = false;
        std::string name, where;
        std::vector<Moment> moments;
    };
    struct Point
    {
        float v[6] = {};
    };
    struct Channel
    {
        std::string name;
        uint32_t type = 0, iterations = 16;
        std::vector<Point> points;
    };
    struct Curve
    {
        bool empty = false;
        std::string name, where;
        std::vector<Channel> channels;
    };
    std::vector<Timeline> m_timelines;
    std::vector<Curve> m_curves;
    bool m_inTimeline = false, m_inCurve = false;
};
} // namespace gameasm
