// The frame profiler (see the header).
#include "Files/Debug/Profiler.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

// Measures where each frame's time goes as a tree of nested markers, and reports it as bytes for a
// tool or as a text file. Interpreter hooks and the step calls push and pop markers; a push finds
// or adds a child of the current node, and a pop adds the elapsed time to it. The cost of pushing
// is collected as overhead and taken out of the measurements. Init comes first, and BeginFrame
// switches the hooks on for a frame that EndFrame closes. Serialise hands the figures over and
// starts afresh, while a file dump lets them go on growing.
CProfiler g_Profiler;

namespace
{
// Indexed by section id in Profiler_MarkerName, so the order must follow the PROF_ constants.
const char* const kSectionNames[PROF_SECTION_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

const char* const kPlatformNames[] = {"Win32",  "MacOSX", "PSP",   "iOS",  "Android", "Symbian",      "Linux",
                                      "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS", "PSVita", "BB10",
                                      "PS4",    "XboxOne", "PS3",  "Xbox360", "Windows UWP"};
// An index into the table above: 3 prints "iOS" in the report's title.
constexpr int32_t kPlatform = 3;

// The kind takes the top 4 bits and the id the lower 28: kind 2 with id 5 gives 0x20000005.
uint32_t Key(int32_t kind, int32_t id) { return (uint32_t)kind << 28 | ((uint32_t)id & 0x0FFFFFFFu); }

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

void PutF32(std::vector<uint8_t>& out, float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    PutU32(out, bits);
}

// One line of the report: formatted into at most 1022 characters, then a newline.
void Line(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(FILE* f, const char* format, ...)
{
    char text[1023];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fputs(text, f);
    fputc('\n', f);
}

// Runs during static initialisation, so the hooks are in place before main. An interrupted frame
// pauses the profiler, which keeps the time spent halted out of the figures.
const bool s_filled = []
{
    g_VMProfiler.push = [](int32_t kind, int32_t id) { g_Profiler.Push(kind, id); };
    g_VMProfiler.pop = [] { g_Profiler.Pop(); };
    g_VMDebugger.frameInterrupted = [] { g_Profiler.SetPaused(true); };
    return true;
}();
} // namespace

// Node 0 is the root and exists from here on; a push with an empty stack hangs its node under it.
void CProfiler::ResetTree()
{
    stack.clear();
    nodes.clear();
    nodeCapacity = kInitialNodes;
    nodes.reserve((size_t)nodeCapacity);
    nodes.push_back(ProfilerNode{});
    currentNode = 0;
}

void CProfiler::Init(const char* dumpFile, int32_t periodSeconds)
{
    *this = CProfiler{};
    // Markers stay off until BeginFrame switches them on.
    g_VMProfiler.active = false;
    initialised = true;
    enabled = dumpEnabled = dumpFile && *dumpFile;
    dumpPeriod = periodSeconds;
    stack.reserve(kStackStep);
    ResetTree();
    // Later the upper bound for looking up built-in function names.
    functionCount = Function_Count();
    codeBlockCount = Code_TableCount();
    if (dumpEnabled)
    {
        // A bare name goes into the save area and one with a slash is used as given. If no save
        // path results, the bare name itself is opened and no directory is made.
        if (!strchr(dumpFile, '/'))
        {
            char path[LOADSAVE_PATH_MAX];
            LoadSave_GetSavePath(path, dumpFile);
            dumpPath = path[0] ? path : dumpFile;
            dumpInSaveArea = path[0] != 0;
        }
        else dumpPath = dumpFile;
    }
}

void CProfiler::Shutdown()
{
    if (!initialised) return;
    g_VMProfiler.active = false;
    *this = CProfiler{};
}

// Children form a chain of indices, not pointers, because the node vector may move when it grows.
// The same marker under two parents gets two nodes.
int32_t CProfiler::FindOrAddNode(int32_t kind, int32_t id)
{
    const uint32_t key = Key(kind, id);
    if (currentNode < 0 || currentNode >= (int32_t)nodes.size()) currentNode = 0;
    int32_t last = -1;
    for (int32_t c = nodes[(size_t)currentNode].firstChild; c >= 0; c = nodes[(size_t)c].nextSibling)
    {
        if (nodes[(size_t)c].key == key) return c;
        // Remembered so that a new child goes to the end of the chain, which keeps siblings in the
        // order they were first met.
        last = c;
    }
    // Grows shortly before the vector is full: a capacity of 8 doubles once 7 nodes exist.
    if ((int32_t)nodes.size() >= nodeCapacity - 1)
    {
        nodeCapacity *= 2;
        nodes.reserve((size_t)nodeCapacity);
    }
    const int32_t n = (int32_t)nodes.size();
    ProfilerNode node;
    node.key = key;
    nodes.push_back(node);
    if (last < 0) nodes[(size_t)currentNode].firstChild = n;
    else nodes[(size_t)last].nextSibling = n;
    return n;
}

void CProfiler::Push(int32_t kind, int32_t id)
{
    if (!initialised) return;
    const int64_t t0 = Timing_Time();
    currentNode = FindOrAddNode(kind, id);
    if (stack.size() == stack.capacity()) stack.reserve(stack.capacity() + kStackStep);
    stack.push_back(ProfilerStackEntry{kind, id, currentNode, 0});
    const int64_t t1 = Timing_Time();
    overhead += t1 - t0;
    // Start times are kept on a clock without the overhead. With t0 100, t1 103 and no earlier
    // overhead, the start is 103 - 3 = 100. A pop at 150 then gives (150 - 3) - 100 = 47, the time
    // since t1; overhead added by nested pushes drops out in the same way.
    stack.back().start = t1 - overhead;
}

void CProfiler::Pop()
{
    // Happens when the matching push came before the hooks were on, or before BeginFrame cleared
    // the stack.
    if (stack.empty()) return;
    const int64_t t = Timing_Time();
    const ProfilerStackEntry e = stack.back();
    stack.pop_back();
    const int64_t elapsed = (t - overhead) - e.start;
    if (e.node >= 0 && e.node < (int32_t)nodes.size())
    {
        ProfilerNode& n = nodes[(size_t)e.node];
        // The time of nested markers is included, since nothing is subtracted for the children.
        n.totalTime += (uint32_t)elapsed;
        n.calls += 1;
        n.frameTime += (int32_t)elapsed;
    }
    currentNode = stack.empty() ? 0 : stack.back().node;
}

void CProfiler::BeginFrame()
{
    if (enabled)
    {
        g_VMProfiler.active = !paused;
        if (!paused)
        {
            inFrame = true;
            // Kept before the reset, so the last frame's overhead can still be read during the new
            // one.
            publishedOverhead = overhead;
            overhead = 0;
            stack.clear();
            currentNode = 0;
            for (ProfilerNode& n : nodes) n.frameTime = 0;
            const int64_t t = Timing_Time();
            // Runs from one frame start to the next, so it also covers the time between frames. A
            // start of 0 means the previous frame was not measured and there is nothing to add.
            if (frameStart) totalElapsed += (uint64_t)(t - frameStart);
            frameStart = t;
            return;
        }
    }
    else g_VMProfiler.active = false;
    // Reached when paused or disabled; the zero keeps the gap out of the elapsed total once
    // measuring resumes.
    frameStart = 0;
}

void CProfiler::EndFrame()
{
    inFrame = false;
    int64_t t = 0;
    // A frame paused halfway has this flag off and is not counted.
    if (g_VMProfiler.active)
    {
        ++frameCount;
        t = Timing_Time();
        // With a start of 1000, an overhead of 50 and an end of 17050, the frame took 16000
        // microseconds.
        const int64_t frameTime = t - (frameStart + overhead);
        totalFrameTime += (uint64_t)frameTime;
    }
    if (dumpEnabled && dumpPeriod > 0)
    {
        if (!t) t = Timing_Time();
        // The first call only starts the period, so the first dump comes after more than one full
        // period. The 64-bit product keeps long periods from overflowing.
        if (!lastDumpTime) lastDumpTime = t;
        else if (t - lastDumpTime > (int64_t)dumpPeriod * 1000000)
        {
            DumpToFile();
            lastDumpTime = t;
        }
    }
}

void CProfiler::BeginStep()
{
    // Uses the same overhead-free clock as Push, and must be set before the push below adds its
    // own cost.
    stepStart = Timing_Time() - overhead;
    lastStepTime = 0;
    Push(PROFILER_ENGINE, PROF_DoAStep);
}

void CProfiler::EndStep()
{
    Pop();
    // Read after the pop, and equal to the time now less the overhead, less the step's start.
    lastStepTime = Timing_Time() - (overhead + stepStart);
    totalStepTime += (uint64_t)lastStepTime;
}

void CProfiler::SetPaused(bool p)
{
    paused = p;
    // Pausing works at once, but resuming waits for BeginFrame, so measuring restarts with a whole
    // frame.
    if (p) g_VMProfiler.active = false;
}

void CProfiler::SetActive(bool a)
{
    // A dump file keeps profiling on whatever the tool asks or when it goes:
    // the dump would otherwise repeat the last figures it had.
    enabled = a || dumpEnabled;
    if (!enabled) g_VMProfiler.active = false;
}

void CProfiler::Serialise(std::vector<uint8_t>& out)
{
    // A lone zero in place of the frame count is then the whole message, and the figures are kept.
    if (inFrame || frameCount == 0 || !initialised)
    {
        PutU32(out, 0);
        return;
    }
    PutU32(out, (uint32_t)frameCount);
    PutF32(out, (float)((double)totalFrameTime / 1000.0));
    PutF32(out, (float)((double)totalStepTime / 1000.0));
    PutF32(out, (float)((double)totalElapsed / 1000.0));
    PutU32(out, (uint32_t)nodes.size());
    // A tree with only the root sends its node count of 1 but no node records, which a reader has
    // to expect.
    if (nodes.size() >= 2)
        for (const ProfilerNode& n : nodes)
        {
            // Repacked in decimal for the tool: kind 2 with id 5 becomes 200005.
            PutU32(out, (n.key >> 28) * 100000u + (n.key & 0x0FFFFFFFu));
            PutU32(out, (uint32_t)n.calls);
            PutU32(out, (uint32_t)n.totalTime);
            PutU32(out, (uint32_t)n.firstChild);
            PutU32(out, (uint32_t)n.nextSibling);
        }
    PutU32(out, 0);
    // The totals restart together with the tree, so the averages always match the nodes beside
    // them.
    frameCount = 0;
    totalFrameTime = totalStepTime = totalElapsed = 0;
    ResetTree();
}

std::string Profiler_MarkerName(const CProfiler& p, uint32_t key)
{
    const uint32_t kind = key >> 28, id = key & 0x0FFFFFFFu;
    if (kind == PROFILER_BUILTIN && (int32_t)id < p.functionCount)
        if (BuiltinFunction* f = Function_Get((int32_t)id)) return Function_GetName(f);
    // DumpToFile fills these names; a code marker without one ends up as "<?>".
    if (kind == PROFILER_CODE && id < p.codeNames.size() && !p.codeNames[id].empty()) return p.codeNames[id];
    if (kind == PROFILER_ENGINE && id < (uint32_t)PROF_SECTION_COUNT) return std::string("[") + kSectionNames[id] + "]";
    return "<?>";
}

void CProfiler::DumpToFile()
{
    g_ConsoleOutput.Output("Dumping profile data to %s\n", dumpPath.c_str());
    if (dumpInSaveArea)
    {
        // The save area is made on its first write.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(dumpPath).parent_path(), ignored);
    }
    // Each dump replaces the one before and covers everything since the last reset.
    FILE* f = fopen(dumpPath.c_str(), "w");
    if (!f)
    {
        g_ConsoleOutput.Output("...FAILED to open file\n");
        return;
    }
    // Done once, at the first dump that can open its file. Indices without a named block keep an
    // empty string.
    if (!codeNamesBuilt)
    {
        codeNamesBuilt = true;
        for (CCodeBlock* c = g_pFirstCodeBlock; c; c = c->m_pNext)
        {
            if (c->m_codeIndex < 0) continue;
            if ((size_t)c->m_codeIndex >= codeNames.size()) codeNames.resize((size_t)c->m_codeIndex + 1);
            if (c->m_pName) codeNames[(size_t)c->m_codeIndex] = c->m_pName;
        }
    }
    struct Merged
    {
        uint32_t key;
        int64_t calls;
        int64_t total;
    };
    std::vector<Merged> merged;
    // Skips the root, then adds up nodes with the same marker: 300 microseconds under one parent
    // and 200 under another become one row of 500.
    for (size_t i = 1; i < nodes.size(); ++i)
    {
        const ProfilerNode& n = nodes[i];
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Merged& m) { return m.key == n.key; });
        if (it == merged.end()) merged.push_back({n.key, n.calls, n.totalTime});
        else
        {
            it->calls += n.calls;
            it->total += n.totalTime;
        }
    }
    // Stable, so rows with equal totals keep the order in which they were found.
    std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.total > b.total; });
    const char* game = g_CommandLineSettings.gameFileName ? g_CommandLineSettings.gameFileName : "";
    const int32_t platforms = (int32_t)(sizeof kPlatformNames / sizeof kPlatformNames[0]);
    // The newline here and the one Line adds leave a blank line under the title.
    Line(f, "%s (%s)\n", game, kPlatform >= 0 && kPlatform < platforms ? kPlatformNames[kPlatform] : "?");
    // No frame measured yet: the averages are 0 rather than a division by zero.
    const double frames = frameCount > 0 ? (double)frameCount : 0.0;
    const double frameMs = (double)totalFrameTime / 1000.0, stepMs = (double)totalStepTime / 1000.0;
    Line(f, "%-30s %d", "Frame Count:", (int)frameCount);
    Line(f, "%-30s %d", "Frame total ms:", (int)(totalFrameTime / 1000));
    Line(f, "%-30s %.2f", "Average frame time(ms):", frames > 0 ? frameMs / frames : 0.0);
    Line(f, "%-30s %.2f", "Average step time(ms):", frames > 0 ? stepMs / frames : 0.0);
    Line(f, "%s", "");
    Line(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    // Microseconds to milliseconds: a total of 5000 over 10 frames and 20 calls prints 0.500 per
    // frame, 0.250 per call and 2.000 calls per frame.
    const double milli = (double)0.001f;
    for (const Merged& m : merged)
    {
        const std::string name = Profiler_MarkerName(*this, m.key);
        Line(f, "%-50s %-12.3f %-12.3f %.3f", name.c_str(), frames > 0 ? (double)m.total * milli / frames : 0.0,
             m.calls > 0 ? (double)m.total * milli / (double)m.calls : 0.0,
             frames > 0 ? (double)m.calls / frames : 0.0);
    }
    fclose(f);
}

void CProfiler::FinalDump()
{
    // Has to run before Shutdown, which clears the path and the flags tested here.
    if (initialised && dumpEnabled && !dumpPath.empty()) DumpToFile();
}
