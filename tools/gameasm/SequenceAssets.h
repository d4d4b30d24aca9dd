// Time lines (TMLN) and animation curves (ACRV) written from the assembler's
// block directives:
//
//   .timeline NAME            .animcurve NAME
//       .moment STEP [CODE]       .channel NAME [type=N] [iterations=N]
//   .endtimeline                      .point X VALUE [INX INY OUTX OUTY]
//   .emptytimeline            .endanimcurve
//                             .emptyanimcurve
//
//   .sequence NAME [sprite] [key=VALUE...] (mode speed speedtype length xorigin
//       .message KEY [length=F] [stretch] [disabled]      yorigin volume worda wordb)
//           .messages CHANNEL TEXT...
//       .moment KEY [length=F] [stretch] [disabled]
//           .call CHANNEL [FUNCTION] [count=K]
//       .event INDEX FUNCTION
//       .track TYPENAME NAME [subtype=N] [traits=N] [creation=N]
//           .modifier KIND [TRACKID]
//           .curve TYPENAME              (LFAnimCurve: .channel and .point follow)
//           .keyframe KEY [length=F] [stretch] [disabled]
//               .data CHANNEL WORD...    (embedded curve: .channel and .point follow)
//           .track ... .endtrack         (a child)
//       .endtrack
//   .endsequence
//   .emptysequence
//
// Slots get indices in declaration order; an empty slot is offset 0. A moment
// without CODE has no event record (its offset is 0); with CODE its event record
// is one action whose code index is at +0x20, as the object events'.
// A track's record is written as the runner reads it: modifiers, curves, children,
// then (for the types with keyframes, known by the type name from its third
// character) the keyframe block at the next multiple of 4. A TEXT word "-" is no
// text (offset 0). A `sprite` sequence takes no slot: it is written as a sprite's
// sequence block labelled "seqblk_NAME" (see .spritesequence).
// Depends on: ArchiveWriter.
#pragma once
#include "ArchiveWriter.h"
#include "Names.h"

#include <cstdint>
#include <deque>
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
    // (an unknown code entry, a name that names nothing) or "". Keyframe words
    // that name an asset (a graphic track's sprite, an audio track's sound, ...)
    // and curve indices are resolved through resolve.
    std::string Write(CArchiveWriter& w, const std::map<std::string, int>& codeIndex,
                      const NameResolver& resolve) const;
    // The index of the time line, sequence or animation curve ("timeline",
    // "sequence", "animcurve") of that name; -1 when none has it.
    int32_t IndexOf(const std::string& what, const std::string& name) const;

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
    struct Data
    {
        std::vector<std::string> words; // the channel first
        Curve curve;
        std::string where;
    };
    struct Key
    {
        float key = 0, length = 0;
        bool stretch = false, disabled = false;
        std::vector<Data> data;
    };
    struct Special
    {
        Key head;
        // (channel, K, texts): messages write K texts, moments one text when K >= 1
        struct Channel
        {
            int32_t channel;
            int32_t count;
            std::vector<std::string> texts;
        };
        std::vector<Channel> channels;
    };
    struct Track
    {
        std::string type, name;
        int32_t subType = 0, traits = 0;
        uint32_t creation = 0;
        std::vector<std::pair<uint32_t, uint32_t>> modifiers; // kind, link id
        std::vector<std::pair<std::string, Curve>> curves;
        std::deque<Track> children;
        std::vector<Key> keys;
    };
    struct Seq
    {
        bool empty = false, spriteBlock = false;
        std::string name, where;
        int32_t mode = 0, speedType = 0, xOrigin = 0, yOrigin = 0, wordA = 0;
        float speed = 30, length = 0, volume = 1, wordB = 0;
        std::vector<Special> messages, moments;
        std::vector<std::pair<int32_t, std::string>> events;
        std::deque<Track> tracks;
    };
    std::string SequenceDirective(const std::string& d, const std::vector<std::string>& args,
                                  const std::string& where);
    std::string WriteSequences(CArchiveWriter& w, const NameResolver& resolve) const;

    std::deque<Seq> m_sequences;
    std::vector<Track*> m_trackPath; // the open .track blocks, innermost last
    Special* m_special = nullptr;    // the open .message or .moment
    Key* m_key = nullptr;            // the open .keyframe
    Curve* m_seqCurve = nullptr;     // where .channel and .point go
    bool m_inSequence = false, m_specialIsMoment = false;
    std::vector<Timeline> m_timelines;
    std::vector<Curve> m_curves;
    bool m_inTimeline = false, m_inCurve = false;
};
} // namespace gameasm
