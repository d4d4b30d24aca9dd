// TMLN and ACRV from the assembler's block directives (see the header).
#include "SequenceAssets.h"

#include <cstdlib>

namespace gameasm
{
namespace
{
bool Number(const std::string& s, double* out)
{
    char* end = nullptr;
    *out = strtod(s.c_str(), &end);
    return !s.empty() && !*end;
}
} // namespace

bool CSequenceAssets::Takes(const std::string& d) const
{
    return m_inTimeline || m_inCurve || d == ".timeline" || d == ".emptytimeline" || d == ".animcurve" ||
           d == ".emptyanimcurve";
}

std::string CSequenceAssets::Directive(const std::string& d, const std::vector<std::string>& args,
                                       const std::string& where)
{
    double v = 0;
    if (m_inTimeline)
    {
        if (d == ".endtimeline")
        {
            m_inTimeline = false;
            return "";
        }
        if (d != ".moment") return "unknown directive in .timeline '" + d + "' (.moment or .endtimeline)";
        if (args.empty() || args.size() > 2 || !Number(args[0], &v)) return ".moment takes STEP [CODE]";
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
        Curve& c = m_curves.back();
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
            c.channels.push_back(ch);
            return "";
        }
        if (d == ".point")
        {
            if (c.channels.empty()) return ".point follows a .channel";
            if (args.size() != 2 && args.size() != 6) return ".point takes X VALUE [INX INY OUTX OUTY]";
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
    if (!args.empty()) return d + " takes nothing";
    if (d == ".emptytimeline")
        m_timelines.push_back({true, "", where, {}});
    else
        m_curves.push_back({true, "", where, {}});
    return "";
}

std::string CSequenceAssets::OpenBlock() const
{
    if (m_inTimeline) return m_timelines.back().where + ": missing .endtimeline";
    if (m_inCurve) return m_curves.back().where + ": missing .endanimcurve";
    return "";
}

std::string CSequenceAssets::Write(CArchiveWriter& w, const std::map<std::string, int>& codeIndex) const
{
    if (!m_timelines.empty())
    {
        CChunkData c;
        c.U32((uint32_t)m_timelines.size());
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
                auto it = codeIndex.find(m.code);
                if (it == codeIndex.end()) return m.where + ": no code entry named " + m.code;
                c.Label(rec + "_e" + std::to_string(k));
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
    return "";
}
} // namespace gameasm
