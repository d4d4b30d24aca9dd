// TMLN and ACRV from the assembler's block directives (see the header).
#include "SequenceAssets.h"

#include <cstdlib>
#include <functional>

namespace gameasm
{
namespace
{
// Accepts a word only when strtod uses it up to its last character: "1e3" gives 1000, while "12px"
// stops at the p and an empty word is refused by the size test. *out is written even on failure,
// so the result has to be tested before the value is used.
bool Number(const std::string& s, double* out)
{
    char* end = nullptr;
    *out = strtod(s.c_str(), &end);
    return !s.empty() && !*end;
}

// The keyframe-data kind a track type name selects (compared from its third
// character, as the runner does); "" for the types without keyframes.
std::string DataKind(const std::string& type)
{
    // substr(2) throws on a string shorter than two characters, so short names leave here. The two
    // leading characters are not compared: "XXTextTrack" and "YYTextTrack" both give "text".
    if (type.size() < 2) return "";
    const std::string t = type.substr(2);
    static const char* const kinds[][2] = {
        {"GraphicTrack", "int"},      {"AudioTrack", "audio"},        {"RealTrack", "real"},
        {"ColourTrack", "colour"},    {"BoolTrack", "int"},           {"StringTrack", "string"},
        {"SequenceTrack", "int"},     {"SpriteFramesTrack", "int"},   {"InstanceTrack", "int"},
        {"TextTrack", "text"},        {"ParticleTrack", "int"},       {"AudioEffectTrack", "real"},
    };
    for (const auto& k : kinds)
        if (t == k[0]) return k[1];
    return "";
}

// Base 0 lets strtoll pick the radix from the prefix, so "0x1F" is 31 and "010" is octal 8. Unlike
// Number it refuses "1.5", which is why indices, counts and track fields go through it.
bool Int(const std::string& s, int64_t* out)
{
    char* end = nullptr;
    *out = strtoll(s.c_str(), &end, 0);
    return !s.empty() && !*end;
}
} // namespace

// While a block is open every directive is claimed, known or not, so that a stray one is reported
// in terms of that block instead of being handled elsewhere.
bool CSequenceAssets::Takes(const std::string& d) const
{
    return m_inTimeline || m_inCurve || m_inSequence || d == ".timeline" || d == ".emptytimeline" ||
           d == ".animcurve" || d == ".emptyanimcurve" || d == ".sequence" || d == ".emptysequence";
}

std::string CSequenceAssets::Directive(const std::string& d, const std::vector<std::string>& args,
                                       const std::string& where)
{
    double v = 0;
    // Sequences are tested first because .moment, .channel and .point also exist in the other
    // blocks; an open sequence has to get its own meaning of them.
    if (m_inSequence || d == ".sequence" || d == ".emptysequence") return SequenceDirective(d, args, where);
    if (m_inTimeline)
    {
        if (d == ".endtimeline")
        {
            // The record was already stored by .timeline, so closing only drops the flag; later
            // directives then no longer reach m_timelines.back().
            m_inTimeline = false;
            return "";
        }
        if (d != ".moment") return "unknown directive in .timeline '" + d + "' (.moment or .endtimeline)";
        if (args.empty() || args.size() > 2 || !Number(args[0], &v)) return ".moment takes STEP [CODE]";
        // STEP is cut towards zero, so 2.9 becomes 2. CODE stays a name and is looked up in Write,
        // which uses the stored position for its error message.
        m_timelines.back().moments.push_back({(int32_t)v, args.size() > 1 ? args[1] : "", where});
        return "";
    }
    if (m_inCurve)
    {
        if (d == ".endanimcurve")
        {
            m_inCurve = false;
            return "";
        }
        // The open curve is the last one, since no curve can be added before .endanimcurve clears
        // m_inCurve.
        Curve& c = m_curves.back();
        if (d == ".channel")
        {
            if (args.empty()) return ".channel needs a name";
            // Built apart and added only once all its fields have parsed, so a refused .channel
            // leaves the curve unchanged.
            Channel ch;
            ch.name = args[0];
            for (size_t i = 1; i < args.size(); ++i)
            {
                // The first '=' splits the field. A word without one, or with nothing after it,
                // fails the test below because Number refuses an empty string.
                const size_t eq = args[i].find('=');
                const std::string key = eq == std::string::npos ? "" : args[i].substr(0, eq);
                if (eq == std::string::npos || !Number(args[i].substr(eq + 1), &v))
                    return "expected type=N or iterations=N in .channel, got '" + args[i] + "'";
                // The step through int64_t makes negative input wrap in a defined way: type=-1
                // becomes 0xFFFFFFFF. Converting a negative double straight to uint32_t is
                // undefined.
                if (key == "type") ch.type = (uint32_t)(int64_t)v;
                else if (key == "iterations") ch.iterations = (uint32_t)(int64_t)v;
                else return "unknown .channel field '" + key + "'";
            }
            c.channels.push_back(ch);
            return "";
        }
        if (d == ".point")
        {
            // Points go to the newest channel, so back() below needs at least one.
            if (c.channels.empty()) return ".point follows a .channel";
            if (args.size() != 2 && args.size() != 6) return ".point takes X VALUE [INX INY OUTX OUTY]";
            // All six floats start at 0, so the two-number form leaves the last four at 0. The
            // writers put out six floats per point in both forms.
            Point p;
            for (size_t i = 0; i < args.size(); ++i)
            {
                if (!Number(args[i], &v)) return ".point: '" + args[i] + "' is not a number";
                p.v[i] = (float)v;
            }
            c.channels.back().points.push_back(p);
            return "";
        }
        return "unknown directive in .animcurve '" + d + "' (.channel, .point or .endanimcurve)";
    }
    // No block is open from here on, and the code relies on Takes having accepted d: what is
    // neither a named block nor .emptytimeline is handled as .emptyanimcurve at the end.
    if (d == ".timeline" || d == ".animcurve")
    {
        if (args.size() != 1) return d + " takes a name";
        if (d == ".timeline")
        {
            m_timelines.push_back({false, args[0], where, {}});
            m_inTimeline = true;
        }
        else
        {
            m_curves.push_back({false, args[0], where, {}});
            m_inCurve = true;
        }
        return "";
    }
    // An empty slot is stored like a real one, so it takes up an index and moves the later slots
    // on by one.
    if (!args.empty()) return d + " takes nothing";
    if (d == ".emptytimeline")
        m_timelines.push_back({true, "", where, {}});
    else
        m_curves.push_back({true, "", where, {}});
    return "";
}

std::string CSequenceAssets::SequenceDirective(const std::string& d, const std::vector<std::string>& args,
                                               const std::string& where)
{
    double v = 0;
    int64_t n = 0;
    // KEY [length=F] [stretch] [disabled]
    auto keyHead = [&](Key* k) -> std::string {
        // Shared by .message, .moment and .keyframe. It reads args and d of the current call by
        // reference, so the error text names the directive that was really used.
        if (args.empty() || !Number(args[0], &v)) return d + " takes KEY [length=F] [stretch] [disabled]";
        k->key = (float)v;
        for (size_t i = 1; i < args.size(); ++i)
        {
            // The options may come in any order. rfind with position 0 is a prefix test, and 7 is
            // the length of "length=", so "length=2.5" passes "2.5" to Number.
            if (args[i] == "stretch") k->stretch = true;
            else if (args[i] == "disabled") k->disabled = true;
            else if (args[i].rfind("length=", 0) == 0 && Number(args[i].substr(7), &v)) k->length = (float)v;
            else return d + ": unknown field '" + args[i] + "'";
        }
        return "";
    };
    if (d == ".emptysequence")
    {
        if (m_inSequence) return ".emptysequence inside a .sequence";
        m_sequences.push_back({});
        m_sequences.back().empty = true;
        return "";
    }
    if (d == ".sequence")
    {
        if (m_inSequence) return ".sequence inside a .sequence";
        if (args.empty()) return ".sequence takes NAME [key=VALUE...]";
        // Filled in as a local and stored after the last option, so a bad option neither adds a
        // sequence nor opens the block.
        Seq q;
        q.name = args[0];
        for (size_t i = 1; i < args.size(); ++i)
        {
            // This is a bare word without a value, so it has to be caught before the split at '='
            // would refuse it.
            if (args[i] == "sprite")
            {
                q.spriteBlock = true;
                continue;
            }
            const size_t eq = args[i].find('=');
            const std::string key = eq == std::string::npos ? "" : args[i].substr(0, eq);
            if (eq == std::string::npos || !Number(args[i].substr(eq + 1), &v))
                return "expected KEY=NUMBER in .sequence, got '" + args[i] + "'";
            if (key == "mode") q.mode = (int32_t)v;
            else if (key == "speed") q.speed = (float)v;
            else if (key == "speedtype") q.speedType = (int32_t)v;
            else if (key == "length") q.length = (float)v;
            else if (key == "xorigin") q.xOrigin = (int32_t)v;
            else if (key == "yorigin") q.yOrigin = (int32_t)v;
            else if (key == "volume") q.volume = (float)v;
            else if (key == "worda") q.wordA = (int32_t)v;
            else if (key == "wordb") q.wordB = (float)v;
            else return "unknown .sequence field '" + key + "'";
        }
        m_sequences.push_back(std::move(q));
        m_inSequence = true;
        // The cursors may still point into the sequence before this one. Clearing them keeps a
        // .data or .messages from landing there.
        m_trackPath.clear();
        m_special = nullptr;
        m_key = nullptr;
        m_seqCurve = nullptr;
        return "";
    }
    // Both directives that add a sequence have returned above, so back() is the open sequence and
    // the reference stays good for the rest of the call.
    Seq& q = m_sequences.back();
    if (d == ".endsequence")
    {
        if (!m_trackPath.empty()) return ".endsequence with a .track open";
        m_inSequence = false;
        return "";
    }
    // Handled before m_seqCurve is cleared below, so that any number of channels and points can
    // follow one .curve or .data.
    if (d == ".channel" || d == ".point")
    {
        if (!m_seqCurve) return d + " follows a .curve LFAnimCurve or a .data with an embedded curve";
        if (d == ".channel")
        {
            if (args.empty()) return ".channel needs a name";
            Channel ch;
            ch.name = args[0];
            for (size_t i = 1; i < args.size(); ++i)
            {
                const size_t eq = args[i].find('=');
                const std::string key = eq == std::string::npos ? "" : args[i].substr(0, eq);
                if (eq == std::string::npos || !Number(args[i].substr(eq + 1), &v))
                    return "expected type=N or iterations=N in .channel, got '" + args[i] + "'";
                if (key == "type") ch.type = (uint32_t)(int64_t)v;
                else if (key == "iterations") ch.iterations = (uint32_t)(int64_t)v;
                else return "unknown .channel field '" + key + "'";
            }
            m_seqCurve->channels.push_back(ch);
            return "";
        }
        if (m_seqCurve->channels.empty()) return ".point follows a .channel";
        if (args.size() != 2 && args.size() != 6) return ".point takes X VALUE [INX INY OUTX OUTY]";
        Point p;
        for (size_t i = 0; i < args.size(); ++i)
        {
            if (!Number(args[i], &v)) return ".point: '" + args[i] + "' is not a number";
            p.v[i] = (float)v;
        }
        m_seqCurve->channels.back().points.push_back(p);
        return "";
    }
    // Any other directive ends the curve. This is also needed for memory: the curve lives inside
    // vectors that .curve, .keyframe and .data extend, and growth could move it and leave the
    // pointer dangling.
    m_seqCurve = nullptr;
    if (d == ".message" || d == ".moment")
    {
        if (!m_trackPath.empty()) return d + " belongs to the sequence, not a track";
        std::vector<Special>& list = d == ".message" ? q.messages : q.moments;
        list.push_back({});
        // Points into a vector, which is sound because each later addition to either list sets the
        // pointer anew before it is used again.
        m_special = &list.back();
        m_specialIsMoment = d == ".moment";
        return keyHead(&m_special->head);
    }
    if (d == ".messages" || d == ".call")
    {
        // Both kinds share m_special, so the flag is what keeps a .call out of a .message and a
        // .messages out of a .moment.
        if (!m_special || m_specialIsMoment != (d == ".call"))
            return d + (d == ".call" ? " follows a .moment" : " follows a .message");
        if (args.empty() || !Int(args[0], &n)) return d + " takes CHANNEL ...";
        Special::Channel ch{(int32_t)n, 0, {}};
        for (size_t i = 1; i < args.size(); ++i)
        {
            // Only .call knows count=; in .messages the same word is an ordinary text.
            if (d == ".call" && args[i].rfind("count=", 0) == 0)
            {
                if (!Int(args[i].substr(6), &n)) return ".call: bad count";
                ch.count = (int32_t)n;
                continue;
            }
            ch.texts.push_back(args[i]);
        }
        // For messages the count must equal the number of texts, since the writer puts out the
        // count and then every text. For calls, ".call 0 f" gets count 1, ".call 0" stays 0, and
        // ".call 0 f count=0" has three words and so keeps its explicit 0.
        if (d == ".messages") ch.count = (int32_t)ch.texts.size();
        else if (ch.texts.size() > 1) return ".call takes CHANNEL [FUNCTION] [count=K]";
        else if (ch.count == 0 && !ch.texts.empty() && args.size() == 2) ch.count = 1;
        m_special->channels.push_back(ch);
        return "";
    }
    // From here the directive is not part of a message or moment, so a later .messages or .call
    // needs a new one to attach to.
    m_special = nullptr;
    if (d == ".event")
    {
        if (!m_trackPath.empty()) return ".event belongs to the sequence, not a track";
        if (args.size() != 2 || !Int(args[0], &n)) return ".event takes INDEX FUNCTION";
        q.events.push_back({(int32_t)n, args[1]});
        return "";
    }
    if (d == ".track")
    {
        if (args.size() < 2) return ".track takes TYPENAME NAME [subtype=N] [traits=N] [creation=N]";
        // The innermost open track decides the parent: with no track open the new one belongs to
        // the sequence, otherwise it becomes a child.
        std::deque<Track>& list = m_trackPath.empty() ? q.tracks : m_trackPath.back()->children;
        list.push_back({});
        Track& t = list.back();
        t.type = args[0];
        t.name = args[1];
        for (size_t i = 2; i < args.size(); ++i)
        {
            const size_t eq = args[i].find('=');
            const std::string key = eq == std::string::npos ? "" : args[i].substr(0, eq);
            if (eq == std::string::npos || !Int(args[i].substr(eq + 1), &n))
                return "expected KEY=N in .track, got '" + args[i] + "'";
            if (key == "subtype") t.subType = (int32_t)n;
            else if (key == "traits") t.traits = (int32_t)n;
            else if (key == "creation") t.creation = (uint32_t)n;
            else return "unknown .track field '" + key + "'";
        }
        // The address stays valid while the track is open, because the list that holds it can grow
        // only after its .endtrack has taken it off the path.
        m_trackPath.push_back(&t);
        // Without this a .data before the child's first .keyframe would go into the parent's
        // keyframe.
        m_key = nullptr;
        return "";
    }
    // The remaining directives all work on the innermost track, so one must be open.
    if (m_trackPath.empty()) return "unknown directive in .sequence '" + d + "'";
    Track& t = *m_trackPath.back();
    if (d == ".endtrack")
    {
        m_trackPath.pop_back();
        // The parent's keyframe is not restored: after a child track the parent needs a new
        // .keyframe before its next .data.
        m_key = nullptr;
        return "";
    }
    if (d == ".modifier")
    {
        if (args.empty() || args.size() > 2 || !Int(args[0], &n)) return ".modifier takes KIND [TRACKID]";
        int64_t id = 0;
        if (args.size() == 2 && !Int(args[1], &id)) return ".modifier: bad track id";
        // Ties the word count to the kind, as the writer puts out an id for kind 0 alone. "0 7"
        // passes; "0" and "3 7" are refused.
        if ((n == 0) != (args.size() == 2)) return ".modifier 0 takes a track id, other kinds none";
        t.modifiers.push_back({(uint32_t)n, (uint32_t)id});
        return "";
    }
    if (d == ".curve")
    {
        if (args.size() != 1) return ".curve takes a type name";
        t.curves.push_back({args[0], {}});
        // Other type names are kept as a bare name with no channels, so .channel after them is
        // refused.
        if (args[0] == "LFAnimCurve") m_seqCurve = &t.curves.back().second;
        return "";
    }
    if (d == ".keyframe")
    {
        // The writer leaves out the keyframe block for such types, so keys accepted here would be
        // lost.
        if (DataKind(t.type).empty()) return ".keyframe in a track of type " + t.type + ", which has none";
        t.keys.push_back({});
        m_key = &t.keys.back();
        return keyHead(m_key);
    }
    if (d == ".data")
    {
        if (!m_key) return ".data follows a .keyframe";
        if (args.empty()) return ".data takes CHANNEL WORD...";
        // The words stay text because names are resolved only in WriteSequences, which needs the
        // stored position for its errors.
        m_key->data.push_back({args, {}, where});
        const std::string kind = DataKind(t.type);
        // args[2] is the second word after the channel: ".data 0 1.5 1" opens an embedded curve,
        // ".data 0 1.5 0" does not. The comparison is on text, and the writer repeats it to decide
        // whether a curve follows, so the two tests must change together.
        if ((kind == "real" || kind == "colour") && args.size() > 2 && args[2] != "0")
            m_seqCurve = &m_key->data.back().curve;
        return "";
    }
    return "unknown directive in .track '" + d + "'";
}

std::string CSequenceAssets::OpenBlock() const
{
    if (m_inTimeline) return m_timelines.back().where + ": missing .endtimeline";
    if (m_inCurve) return m_curves.back().where + ": missing .endanimcurve";
    if (m_inSequence) return m_sequences.back().where + ": missing .endsequence";
    return "";
}

// Writes the time lines, then the curves, then the sequences, and leaves out a chunk for which
// nothing was declared. When the sequences fail, w already holds the first two chunks.
std::string CSequenceAssets::Write(CArchiveWriter& w, const std::map<std::string, int>& codeIndex,
                                   const NameResolver& resolve) const
{
    if (!m_timelines.empty())
    {
        CChunkData c;
        c.U32((uint32_t)m_timelines.size());
        // One table entry per slot, in the order IndexOf counts. With a middle slot empty the
        // entries are tmln_0, 0 and tmln_2; the loop below must build its labels from the same i.
        for (size_t i = 0; i < m_timelines.size(); ++i)
            if (m_timelines[i].empty) c.U32(0);
            else c.LabelOffset("tmln_" + std::to_string(i));
        for (size_t i = 0; i < m_timelines.size(); ++i)
        {
            const Timeline& t = m_timelines[i];
            if (t.empty) continue;
            const std::string rec = "tmln_" + std::to_string(i);
            c.Label(rec);
            c.StringText(t.name);
            c.I32((int32_t)t.moments.size());
            // The step and offset pairs have to lie together after the count, so the event records
            // they point to are written in a second pass.
            for (size_t k = 0; k < t.moments.size(); ++k)
            {
                c.I32(t.moments[k].step);
                if (t.moments[k].code.empty()) c.U32(0);
                else c.LabelOffset(rec + "_e" + std::to_string(k));
            }
            for (size_t k = 0; k < t.moments.size(); ++k)
            {
                const Moment& m = t.moments[k];
                if (m.code.empty()) continue;
                // An unknown name stops here, before AddChunk, so no partial TMLN chunk reaches
                // the writer.
                auto it = codeIndex.find(m.code);
                if (it == codeIndex.end()) return m.where + ": no code entry named " + m.code;
                c.Label(rec + "_e" + std::to_string(k));
                // The event record is a count and one offset per action; the action follows
                // directly under its own label.
                c.U32(1); // one action
                c.LabelOffset(rec + "_a" + std::to_string(k));
                c.Label(rec + "_a" + std::to_string(k));
                c.Zeros(0x20);
                c.I32(it->second);
            }
        }
        w.AddChunk("TMLN", std::move(c));
    }
    if (!m_curves.empty())
    {
        CChunkData c;
        c.U32(0); // not read
        c.U32((uint32_t)m_curves.size());
        for (size_t i = 0; i < m_curves.size(); ++i)
            if (m_curves[i].empty) c.U32(0);
            else c.LabelOffset("acrv_" + std::to_string(i));
        for (size_t i = 0; i < m_curves.size(); ++i)
        {
            const Curve& cu = m_curves[i];
            if (cu.empty) continue;
            c.Label("acrv_" + std::to_string(i));
            c.StringText(cu.name);
            c.U32(0); // not read
            c.I32((int32_t)cu.channels.size());
            // Channels and points follow inline without offsets, so each count must match exactly
            // what is written after it.
            for (const Channel& ch : cu.channels)
            {
                c.StringText(ch.name);
                c.U32(ch.type);
                c.U32(ch.iterations);
                c.I32((int32_t)ch.points.size());
                for (const Point& p : ch.points)
                    for (float f : p.v)
                        c.F32(f);
            }
        }
        w.AddChunk("ACRV", std::move(c));
    }
    return m_sequences.empty() ? "" : WriteSequences(w, resolve);
}

// Empty slots count towards the index but never match, and of several with the same name the first
// wins.
int32_t CSequenceAssets::IndexOf(const std::string& what, const std::string& name) const
{
    if (what == "timeline")
    {
        for (size_t i = 0; i < m_timelines.size(); ++i)
            if (!m_timelines[i].empty && m_timelines[i].name == name) return (int32_t)i;
    }
    else if (what == "animcurve")
    {
        for (size_t i = 0; i < m_curves.size(); ++i)
            if (!m_curves[i].empty && m_curves[i].name == name) return (int32_t)i;
    }
    else if (what == "sequence")
    {
        // A sprite's own sequence block takes no slot.
        int32_t slot = 0;
        // With A, a sprite block, an empty slot and C, A is 0 and C is 2. WriteSequences skips the
        // same entries when it fills its slot table, so both must agree on what takes a slot.
        for (const Seq& q : m_sequences)
        {
            if (q.spriteBlock) continue;
            if (!q.empty && q.name == name) return slot;
            ++slot;
        }
    }
    return -1;
}

// The lambdas append to one chunk in the order the data is read back, so the sequence of calls is
// itself the format. Name errors are collected in a string rather than returned, because they
// arise deep inside the nested tracks.
std::string CSequenceAssets::WriteSequences(CArchiveWriter& w, const NameResolver& resolve) const
{
    CChunkData c;
    auto text = [&](const std::string& t) {
        if (t == "-") c.U32(0);
        else c.StringText(t);
    };
    // A word is a number, or (where kinds allow one) a name: a word that is
    // neither is an error at its .data line, never a silent 0.
    std::string error;
    auto word = [&](const std::string& t, uint32_t kinds = 0, const std::string& where = "") {
        int64_t n = 0;
        // Only the first error is kept. After it names are no longer resolved and the words
        // written mean nothing, which does no harm because the chunk is dropped at the end.
        if (!Int(t, &n) && error.empty())
        {
            std::string why;
            if (!kinds)
                error = where + ": '" + t + "' is not a number";
            else if (!resolve(t, kinds, &n, &why))
                error = where + ": " + why;
        }
        c.U32((uint32_t)n);
    };
    auto real = [&](const std::string& t) {
        double v = 0;
        if (!Number(t, &v)) v = 0;
        c.F32((float)v);
    };
    // The layout of an ACRV record without the name in front; a change to the channel or point
    // layout has to be made in both places.
    auto curve = [&](const Curve& cu) {
        c.U32(0); // not read
        c.I32((int32_t)cu.channels.size());
        for (const Channel& ch : cu.channels)
        {
            c.StringText(ch.name);
            c.U32(ch.type);
            c.U32(ch.iterations);
            c.I32((int32_t)ch.points.size());
            for (const Point& p : ch.points)
                for (float f : p.v)
                    c.F32(f);
        }
    };
    // The count is passed in because a keyframe counts its data entries while a message or moment
    // counts its channels.
    auto head = [&](const Key& k, size_t channels) {
        c.F32(k.key);
        c.F32(k.length);
        c.U32(k.stretch ? 1 : 0);
        c.U32(k.disabled ? 1 : 0);
        c.I32((int32_t)channels);
    };
    auto specials = [&](const std::vector<Special>& list, bool moments) {
        c.I32((int32_t)list.size());
        for (const Special& sp : list)
        {
            head(sp.head, sp.channels.size());
            for (const Special::Channel& ch : sp.channels)
            {
                c.I32(ch.channel);
                c.I32(ch.count);
                if (moments)
                {
                    // A moment has one text however large its count: count=3 writes 3 and a single
                    // name, and a count of 0 writes no text word at all.
                    if (ch.count >= 1) text(ch.texts.empty() ? "-" : ch.texts[0]);
                }
                else
                    for (const std::string& t : ch.texts)
                        text(t);
            }
        }
    };
    // A std::function, since a lambda held in an auto variable cannot call itself by name for the
    // children.
    std::function<void(const Track&)> track = [&](const Track& t) {
        c.StringText(t.type);
        text(t.name);
        c.I32(t.subType);
        c.I32(t.traits);
        c.U32(t.creation);
        // The three counts stand together before the three lists, so they cannot be folded into
        // the loops below.
        c.I32((int32_t)t.modifiers.size());
        c.I32((int32_t)t.curves.size());
        c.I32((int32_t)t.children.size());
        for (const auto& [kind, id] : t.modifiers)
        {
            c.U32(kind);
            // The extra word exists for kind 0 alone, so modifiers differ in size.
            if (kind == 0) c.U32(id);
        }
        for (const auto& [name, cu] : t.curves)
        {
            text(name);
            if (name == "LFAnimCurve") curve(cu);
        }
        for (const Track& child : t.children)
            track(child);
        const std::string kind = DataKind(t.type);
        // Not even a key count is written for these types.
        if (kind.empty()) return;
        c.Align(4);
        c.I32((int32_t)t.keys.size());
        // Words after the channel, by kind (missing words are 0).
        const size_t words = kind == "int" || kind == "string" ? 1 : kind == "text" ? 6 : 3;
        // The words that name an asset: the first of the asset tracks, a text
        // track's font, the curve index of real and colour keys.
        const std::string type = t.type.size() >= 2 ? t.type.substr(2) : "";
        // i counts from 1, as word 0 is the channel. The first word of text and real keys does not
        // come here, because the loop below writes it as a text or a float.
        auto kindsOf = [&](size_t i) -> uint32_t {
            if (i == 1 && type == "GraphicTrack") return kNameSprite | kNameConstant;
            if (i == 1 && type == "AudioTrack") return kNameSound | kNameConstant;
            if (i == 1 && type == "InstanceTrack") return kNameObject | kNameConstant;
            if (i == 1 && type == "ParticleTrack") return kNameParticleSystem | kNameConstant;
            if (i == 1 && type == "SequenceTrack") return kNameSequence | kNameConstant;
            if (i == 4 && kind == "text") return kNameFont | kNameConstant;
            if (i == 3 && (kind == "real" || kind == "colour")) return kNameAnimCurve | kNameConstant;
            return kNameConstant;
        };
        for (const Key& k : t.keys)
        {
            head(k, k.data.size());
            for (const Data& d : k.data)
            {
                // .data refuses an empty word list, so words[0] exists.
                word(d.words[0], kNameConstant, d.where);
                // Always writes the full number of words for the kind. A real key given as "0 1.5"
                // becomes 0, 1.5, 0, 0; a text key with a channel only gets offset 0 for its text
                // and five zeros.
                for (size_t i = 1; i <= words; ++i)
                {
                    const std::string wd = i < d.words.size() ? d.words[i] : (kind == "string" || (kind == "text" && i == 1) ? "-" : "0");
                    if ((kind == "string" || kind == "text") && i == 1) text(wd);
                    else if (kind == "real" && i == 1) real(wd);
                    else word(wd, kindsOf(i), d.where);
                }
                if ((kind == "real" || kind == "colour") && d.words.size() > 2 && d.words[2] != "0") curve(d.curve);
            }
        }
    };
    // Shared by slots and sprite blocks. Messages come before the tracks but moments after the
    // events, unlike the order in which the struct holds them.
    auto record = [&](const Seq& q) {
        text(q.name);
        c.I32(q.mode);
        c.F32(q.speed);
        c.I32(q.speedType);
        c.F32(q.length);
        c.I32(q.xOrigin);
        c.I32(q.yOrigin);
        c.F32(q.volume);
        c.I32(q.wordA);
        c.F32(q.wordB);
        specials(q.messages, false);
        c.I32((int32_t)q.tracks.size());
        for (const Track& t : q.tracks)
            track(t);
        c.I32((int32_t)q.events.size());
        for (const auto& [index, name] : q.events)
        {
            c.I32(index);
            text(name);
        }
        specials(q.moments, true);
    };
    // Sprite sequence blocks take no slot: a word not read, then the record.
    std::vector<const Seq*> slots;
    for (const Seq& q : m_sequences)
        if (!q.spriteBlock) slots.push_back(&q);
    c.U32(0); // not read
    c.U32((uint32_t)slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->empty) c.U32(0);
        else c.LabelOffset("seqn_" + std::to_string(i));
    // i is the place in slots, not in m_sequences, so that the labels match the table above when
    // sprite blocks lie in between.
    for (size_t i = 0; i < slots.size(); ++i)
    {
        if (slots[i]->empty) continue;
        c.Label("seqn_" + std::to_string(i));
        record(*slots[i]);
    }
    // These records have no table entry and are reached by label alone. A source with nothing but
    // sprite sequences still gets a SEQN chunk, with a slot count of 0.
    for (const Seq& q : m_sequences)
    {
        if (!q.spriteBlock) continue;
        c.Label("seqblk_" + q.name);
        c.U32(0);
        record(q);
    }
    if (!error.empty()) return error;
    w.AddChunk("SEQN", std::move(c));
    return "";
}
} // namespace gameasm
