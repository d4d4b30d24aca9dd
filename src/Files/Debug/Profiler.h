// The frame profiler: where each frame's time goes, as a call tree of timed
// regions (builtin calls, script code blocks, engine sections) whose nodes count
// calls and microseconds. The remote debugger's status poll switches it on and
// reads it (Serialise, then the tree starts afresh); a dump file given on the
// command line ("-profiledump FILE N") gets a text report of the hottest entries
// every N seconds (0 or less: only at the end of the run). A dump profiles from
// the first frame, also an archive that switches the debugger off (which needs
// no tool at all; one that leaves it on first waits at start-up for its tool),
// and neither a tool's status polls nor its leaving switch it off.
//
// The time spent inside the profiler (the tree lookup, stack growth) is measured
// as overhead and taken off every later time stamp of the frame; the frame loop
// takes the last frame's overhead off its wait for the game speed.
//
// The active byte is g_VMProfiler.active (Files/Code/VM_Debug.h), so that the
// interpreter below reads it inline: an idle profiler costs each region one byte
// test. Main thread only.
#pragma once
#include "Files/Code/VM_Debug.h"

#include <cstdint>
#include <string>
#include <vector>

// Marker kinds; other kinds are named "<?>" in the dump.
enum ProfilerMarkerKind : int32_t
{
    PROFILER_BUILTIN = 0,
    PROFILER_CODE = 1,
    PROFILER_ENGINE = 6,
};

struct ProfilerNode
{
    uint32_t key = 0; // kind in the top 4 bits, id in the low 28
    int64_t calls = 0;
    int64_t totalTime = 0;
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    int32_t frameTime = 0;
};

struct ProfilerStackEntry
{
    int32_t kind;
    int32_t id;
    int32_t node;
    int64_t start; // overhead removed
};

class CProfiler
{
  public:
    static constexpr int32_t kInitialNodes = 128;
    static constexpr int32_t kStackStep = 10;

    int64_t overhead = 0;
    std::vector<ProfilerStackEntry> stack;
    std::vector<ProfilerNode> nodes;
    int32_t nodeCapacity = 0;
    bool initialised = false;
    bool enabled = false;
    bool paused = false;
    bool inFrame = false;
    bool dumpEnabled = false;
    std::string dumpPath;
    bool dumpInSaveArea = false;
    int64_t lastDumpTime = 0;
    std::vector<std::string> codeNames;
    bool codeNamesBuilt = false;
    int32_t dumpPeriod = 0;
    int32_t frameCount = 0;
    int32_t functionCount = 0;
    int32_t codeBlockCount = 0;
    int64_t frameStart = 0;
    uint64_t totalFrameTime = 0;
    uint64_t totalElapsed = 0;
    int64_t stepStart = 0;
    uint64_t totalStepTime = 0;
    int64_t lastStepTime = 0;
    int32_t currentNode = 0;
    // The overhead of the last measured frame, for the frame loop's pacing.
    int64_t publishedOverhead = 0;

    static bool Active() { return g_VMProfiler.active; }

    void Init(const char* dumpFile, int32_t periodSeconds);
    void Shutdown();
    void Push(int32_t kind, int32_t id);
    void Pop();
    void BeginFrame();
    void EndFrame();
    void BeginStep();
    void EndStep();
    void SetPaused(bool p);
    void SetActive(bool a);
    // The profiler block of the status reply (little-endian, appended).
    void Serialise(std::vector<uint8_t>& out);
    void DumpToFile();
    void FinalDump();

  private:
    int32_t FindOrAddNode(int32_t kind, int32_t id);
    void ResetTree();
};
extern CProfiler g_Profiler;

// A marker for a scope (the engine sections and the frame loop's regions).
struct ProfilerScope
{
    bool pushed;
    ProfilerScope(int32_t kind, int32_t id) : pushed(g_VMProfiler.active)
    {
        if (pushed) g_Profiler.Push(kind, id);
    }
    explicit ProfilerScope(ProfilerEngineSection section) : ProfilerScope(PROFILER_ENGINE, section) {}
    ~ProfilerScope() { Profiler_EndScope(pushed); }
    static void Profiler_EndScope(bool pushed)
    {
        if (pushed && g_VMProfiler.active) g_Profiler.Pop();
    }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;
};

// The name the dump gives a marker ("[HandleStep]" for a section).
std::string Profiler_MarkerName(const CProfiler& p, uint32_t key);
