// Events run by hand, alarms, the game speed, the window builtins that mean
// nothing here, and the debug outlet: the array form of the debug message, the
// debug overlay's settings and debug_event's runtime switches and reports.
#include "Files/Function/Function_MiscBuiltins.h"
#include "Files/Debug/Debug_NetworkInterface.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Args.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Function/Function_Misc.h"
#include "Files/IO/Async_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Font/Font_Main.h"
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Path_Main.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeSource/TimeSource_Main.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Written in this file only by F_DebugEvent, through the flag pointers in its kSwitches table;
// OutputDebugOn sets it and OutputDebugOff clears it.
bool g_DebugOutputMirror = false;
bool g_BreakOnError = false;

namespace
{
// ---- events -----------------------------------------------------------------------------

bool DefinesEvent(CScriptObject* self, int32_t type, int32_t number)
{
    // The kind test has to come before the cast below: a struct self is a CScriptObject but no
    // CInstance. A null or non-instance self simply defines no event.
    if (!self || self->m_objectKind != OBJK_Instance) return false;
    CObject* obj = Object_Get(static_cast<CInstance*>(self)->i_objectindex);
    return obj && obj->FindEvent(type, number);
}

// Runs the parent's version of the event now in progress, which is known only from the
// g_CurrentEvent globals. The search starts at g_CurrentEventObject and not at self's own object:
// for an instance of C, child of B, child of A, a call made while B is current goes on to A, where
// starting from self would give B again.
void F_EventInherited(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    Misc_SetUndefined(result);
    CObject* obj = Object_Get(g_CurrentEventObject);
    if (!obj)
    {
        VM_Error("Attempt to dispatch event on non-instance object");
        return;
    }
    Event_DispatchObject(self, other, obj->m_parentIndex, g_CurrentEventType, g_CurrentEventNumber, false);
}

void F_EventPerform(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    const int32_t type = VXGI32(args, 0), number = VXGI32(args, 1);
    // Whether the event exists is asked first: the event may destroy self.
    const bool defined = DefinesEvent(self, type, number);
    // The dispatch stands left of && so that it runs whatever defined says; with the operands
    // swapped, an event DefinesEvent did not find would never be dispatched.
    const bool ran = Event_Dispatch(self, other, type, number) && defined;
    RValue_SetBool(result, ran);
}

// Self keeps its own identity but runs the event of the object named by the first argument, so the
// existence test asks that object and not self's, as DefinesEvent would.
void F_EventPerformObject(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    const int32_t object = VXGI32(args, 0), type = VXGI32(args, 1), number = VXGI32(args, 2);
    CObject* obj = Object_Get(object);
    const bool defined = obj && obj->FindEvent(type, number);
    // As in F_EventPerform, the dispatch is the left operand so that it is never skipped.
    const bool ran = Event_DispatchObject(self, other, object, type, number, false) && defined;
    RValue_SetBool(result, ran);
}

void F_EventUser(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // User events are numbers 10 and up of event type 7: event_user(0) runs number 10,
    // event_user(3) number 13.
    Event_Dispatch(self, other, 7, VXGI32(args, 0) + 10);
}

void F_EventPerformAsync(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // Scripts pass the kind first and the map second, while AsyncEvent_Post takes the map first;
    // keep the two apart when editing.
    const int32_t kind = VXGI32(args, 0), map = VXGI32(args, 1);
    AsyncEvent_Post(map, kind);
}

// ---- window builtins without a meaning on this platform ----------------------------------

void F_WindowNothing(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*) { Misc_SetUndefined(result); }

// ---- debug output --------------------------------------------------------------------------

void F_ShowDebugMessageExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    if (RValue_Kind(args[0]) != RVK_String)
    {
        VM_Error("show_debug_message_ext :: argument 0 is not a string");
        return;
    }
    // pArr may be read only once the kind is known to be an array, so this check must stay ahead
    // of the call below.
    if (RValue_Kind(args[1]) != RVK_Array)
    {
        VM_Error("show_debug_message_ext :: argument 1 is not an array");
        return;
    }
    Misc_ShowDebugFormat(args[0], args[1].pArr);
    (void)self;
    (void)other;
}

// Bits shared by the enabled and open masks of g_DebugOverlay. The Shown bit in enabled is the one
// is_debug_overlay_open reports; the other two are set together with it.
constexpr uint32_t kOverlayShown = 0x40000000u;
constexpr uint32_t kOverlayFPS = 0x2u;
constexpr uint32_t kOverlayLog = 0x4u;

// An argument left off the end and one passed as undefined count alike, so a script can skip one
// in the middle: (true, undefined, 2) leaves the open choice alone and sets the scale. The argc
// test comes first so that args is not read past its end.
bool Given(int32_t argc, const RValue* args, int32_t i) { return i < argc && RValue_Kind(args[i]) != RVK_Undefined; }

// The optional arguments fall into two groups: open state, scale and alpha keep their earlier
// values when not given, while the gamepad settings go back to their defaults on each call that
// has at least one argument.
void F_ShowDebugOverlay(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Misc_SetUndefined(result);
    DebugOverlayState& o = g_DebugOverlay;
    if (argc < 1) return;
    if (VXGB(args, 0))
    {
        // Showing sets both bits in both masks; hiding clears only the Shown bit in enabled, so
        // the FPS and log bits and the whole open mask survive until the next show.
        o.enabled |= kOverlayShown | kOverlayFPS;
        o.open |= kOverlayShown | kOverlayFPS;
    }
    else
        o.enabled &= ~kOverlayShown;
    if (Given(argc, args, 1))
    {
        // Applied after the first argument, so (true, false) enables the overlay but takes the FPS
        // bit back out of open. The Shown bit in open stays as it was.
        if (VXGB(args, 1))
            o.open |= kOverlayShown | kOverlayFPS;
        else
            o.open &= ~kOverlayFPS;
    }
    // Out of range values are pulled to the nearest limit and raise no error: a scale of 8 becomes
    // 4, an alpha of 1.5 becomes 1.
    if (Given(argc, args, 2)) o.scale = std::clamp(VXGF(args, 2), 0.5f, 4.0f);
    if (Given(argc, args, 3)) o.alpha = std::clamp(VXGF(args, 3), 0.0f, 1.0f);
    o.gamepadInput = Given(argc, args, 4) ? VXGB(args, 4) : true;
    o.gamepadIndex = Given(argc, args, 5) ? VXGI32(args, 5) : -1;
}

void F_ShowDebugLog(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // Both bits are cleared first and set again only for true, so false hides the whole overlay
    // and not just the log. From 0x40000002, true gives 0x40000006 and false gives 0x2; the FPS
    // bit is kept either way.
    g_DebugOverlay.enabled &= ~(kOverlayShown | kOverlayLog);
    if (VXGB(args, 0)) g_DebugOverlay.enabled |= kOverlayShown | kOverlayLog;
}

void F_IsDebugOverlayOpen(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetBool(result, (g_DebugOverlay.enabled & kOverlayShown) != 0);
}

// Callback for MemoryManager::DumpMemory. The user pointer must be the result struct F_DebugEvent
// passes along; each reported figure becomes a 64-bit integer member of it.
void AddMemoryFigure(void* user, const char* key, int64_t value)
{
    static_cast<CScriptObject*>(user)->AddInt64(key, value, 0);
}

void DumpInstances()
{
    // The printed number is the position in the instance list, counted from 0, and not an instance
    // id.
    int32_t n = 0;
    for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext, ++n)
    {
        CObject* obj = inst->m_pObject;
        if (obj && obj->m_name)
            g_ConsoleOutput.Output("Instance %d of type %s\n", n, obj->m_name);
        else
            g_ConsoleOutput.Output("Instance %d of unknown type \n", n);
    }
}

// The tables this runner has none of: no entries, no index, nothing allocated.
int32_t NoTable(int32_t* highest, int32_t* allocated)
{
    *highest = -1;
    *allocated = 0;
    // With these values the audio emitter row reads "0 (Max Index -1 Allocated Size 0)", and its
    // three members are still added to the struct.
    return 0;
}
int32_t SurfaceCount() { return GR_Surface_Count(); }
int32_t FontCount()
{
    // Font_Count only bounds the indices here; those that are not valid are left out of the sum.
    int32_t n = 0;
    for (int32_t i = 0; i < Font_Count(); ++i)
        n += Font_IsValid(i) ? 1 : 0;
    return n;
}

// "ResourceCounts": a member per table ("listCount", "listMaxIndex",
// "listArrayAllocatedSize", ...) and, unless quiet, its line; the tables known by
// their count only are printed after the others.
void ResourceCounts(CScriptObject* s, bool quiet)
{
    if (!quiet) g_ConsoleOutput.Output("Resource Counts\n");
    struct Table
    {
        // Start of the member names: "list" gives listCount, listMaxIndex and
        // listArrayAllocatedSize. These names are what scripts read, so changing a prefix changes
        // the result.
        const char* prefix;
        const char* line; // null: count only
        // A row sets exactly one of the two function pointers, and line decides which is called:
        // with a line it is count, without one countOnly. A mismatched row would call through
        // null.
        int32_t (*count)(int32_t* highest, int32_t* allocated);
        int32_t (*countOnly)();
    };
    static const Table kTables[] = {
        {"list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", DsList_CountUsed, nullptr},
        {"map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", DsMap_CountUsed, nullptr},
        {"queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", DsQueue_CountUsed, nullptr},
        {"grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", DsGrid_CountUsed, nullptr},
        {"priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", DsPriority_CountUsed, nullptr},
        {"stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", DsStack_CountUsed, nullptr},
        {"mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", MotionGrid_Count, nullptr},
        {"buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", Buffer_CountLive, nullptr},
        {"vertexBuffer", "VertexBuffers : %d (Max Index %d Allocated Size %d)\n", VB_CountLive, nullptr},
        {"surface", nullptr, nullptr, SurfaceCount},
        {"audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", NoTable, nullptr},
        {"partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", ParticleSystem_GetLastLive, nullptr},
        {"partEmitter", nullptr, nullptr, ParticleEmitter_GlobalCount},
        {"partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n", ParticleType_GetLastLive, nullptr},
        {"timeSource", nullptr, nullptr, TimeSource_Count},
        {"sprite", nullptr, nullptr, Sprite_CountLive},
        {"path", nullptr, nullptr, Path_CountExisting},
        {"font", nullptr, nullptr, FontCount},
        {"room", nullptr, nullptr, Room_CountExisting},
        {"timeline", nullptr, nullptr, TimeLine_CountLive},
    };
    // Matched by position with the rows of kTables that have no line: surface, partEmitter,
    // timeSource, sprite, path, font, room, timeline. Moving or adding such a row means the same
    // change here.
    static const char* const kCountLines[] = {"Surfaces: %d\n",    "Particle Emitters: %d\n", "Time Sources: %d\n",
                                              "Sprites: %d\n",     "Paths: %d\n",             "Fonts: %d\n",
                                              "Rooms: %d\n",       "Timelines: %d\n"};
    // One slot for each of the eight count-only rows. The loop does not check k, so a ninth row
    // needs a larger array as well as a ninth line.
    int32_t counts[8] = {};
    int32_t k = 0;
    // The longest key built now, "vertexBufferArrayAllocatedSize", has 30 characters; snprintf
    // would cut a longer one at 63.
    char key[64];
    for (const Table& t : kTables)
    {
        if (!t.line)
        {
            // The count is kept as well as added to the struct, because its line is printed only
            // after the loop.
            counts[k++] = t.countOnly();
            snprintf(key, sizeof key, "%sCount", t.prefix);
            s->AddReal(key, counts[k - 1], 0);
            continue;
        }
        // Preset to the figures of an empty table, so an output the count function does not write
        // still has a defined value.
        int32_t highest = -1, allocated = 0;
        const int32_t n = t.count(&highest, &allocated);
        snprintf(key, sizeof key, "%sCount", t.prefix);
        s->AddReal(key, n, 0);
        snprintf(key, sizeof key, "%sMaxIndex", t.prefix);
        s->AddReal(key, highest, 0);
        snprintf(key, sizeof key, "%sArrayAllocatedSize", t.prefix);
        s->AddReal(key, allocated, 0);
        if (!quiet) g_ConsoleOutput.Output(t.line, n, highest, allocated);
    }
    if (!quiet)
        for (int32_t i = 0; i < k; ++i)
            g_ConsoleOutput.Output(kCountLines[i], counts[i]);
    // Without a current room there is neither an instanceCount member nor a line, so a script
    // cannot count on that member being there.
    if (g_CurrentRoom)
    {
        s->AddReal("instanceCount", g_CurrentRoom->activeInstances.count, 0);
        if (!quiet) g_ConsoleOutput.Output("Instances: %d\n", g_CurrentRoom->activeInstances.count);
    }
}

// Returns a struct in every case but a failed allocation. Commands that report fill it with
// members; switches, ignored commands and unknown ones return it with none added here.
void F_DebugEvent(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Misc_SetUndefined(result);
    CScriptObject* s = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!s) return;
    // The result is set before the arguments are looked at, so a call without arguments, or with a
    // null command text, still returns the struct.
    result = Struct_Value(s);
    Struct_InitObject(&result);
    if (argc < 1) return;
    // Keeps the struct rooted for the collector during the rest of the call, while members are
    // still being added to it.
    GCTempRoot hold(s);
    const char* command = VXGS(args, 0);
    // Quiet counts only with exactly two arguments; a third one makes the call print again.
    const bool quiet = argc == 2 && VXGB(args, 1);
    if (!command) return;
    // The command goes through "%s" so that a percent sign in the script's text is not taken as a
    // format.
    Debug_LogEvent(1, "%s", command);
    // Prefix comparisons, each with its own length; the first match decides.
    struct Switch
    {
        const char* name;
        // Number of leading characters compared, which can be less than the whole name. It must
        // still tell the entries apart: 15 characters of MultithreadGCOff end in "Of", against
        // "On" in its counterpart.
        size_t length;
        bool* flag;
        bool value;
    };
    static const Switch kSwitches[] = {
        {"VMTraceOn", 9, &g_VMTrace, true},
        {"VMTraceOff", 10, &g_VMTrace, false},
        {"VMBadRefsIgnore", 15, &g_VMIgnoreBadRefs, true},
        {"VMBadRefsCrash", 14, &g_VMIgnoreBadRefs, false},
        {"MultithreadGCOn", 15, &g_GCFreeOnThread, true},
        {"MultithreadGCOff", 15, &g_GCFreeOnThread, false},
        {"OutputDebugOn", 13, &g_DebugOutputMirror, true},
        {"OutputDebugOff", 14, &g_DebugOutputMirror, false},
        {"BreakOnError", 12, &g_BreakOnError, true},
        {"ErrorOnWarning", 12, &g_WarningsAreErrors, true},
    };
    // Text after the compared part is ignored, so "VMTraceOnX" also matches VMTraceOn. A shorter
    // command does not match, since its terminator differs: "VMTrace" sets nothing.
    auto is = [&](const char* name, size_t length) { return strncmp(command, name, length) == 0; };
    // Six characters are enough here: "DumpMe" already differs from DumpInstances at the fifth.
    if (is("DumpMemory", 6))
    {
        MemoryManager::DumpMemory(AddMemoryFigure, s, quiet);
        return;
    }
    // Accepted without any effect; the caller gets the struct with no members added.
    if (is("CheckGLError", 12) || is("gg_callback", 11) || is("glDebug", 7)) return;
    for (const Switch& w : kSwitches)
        if (is(w.name, w.length))
        {
            *w.flag = w.value;
            return;
        }
    if (is("DebugActivation", 15)) return;
    // Only ResourceCounts takes quiet into account in this chain. DumpInstances prints regardless
    // and adds no members, and GetUsedMem measures nothing but reports the fixed figure -1.
    if (is("ResourceCounts", 14))
        ResourceCounts(s, quiet);
    else if (is("DumpInstances", 10))
        DumpInstances();
    else if (is("GetUsedMem", 10))
        s->AddReal("usedMem", -1, 0);
}

// ---- alarms and game speed --------------------------------------------------------------------

CInstance* SelfInstance(CScriptObject* self, const char* message)
{
    // Lets the alarm builtins refuse a struct or null self with one test: they get null after the
    // error is raised and leave their result undefined.
    if (self && self->m_objectKind == OBJK_Instance) return static_cast<CInstance*>(self);
    // The message is passed as the format itself, so it must not contain a percent sign.
    VM_Error(message);
    return nullptr;
}

void F_AlarmSet(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    if (CInstance* inst = SelfInstance(self, "alarm_set() can only be called from an instance\n"))
        inst->SetAlarm(VXGI32(args, 0), VXGI32(args, 1));
}

void F_AlarmGet(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    if (CInstance* inst = SelfInstance(self, "alarm_get() can only be called from an instance\n"))
        RValue_SetReal(result, inst->GetAlarm(VXGI32(args, 0)));
}

void F_GameSetSpeed(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    const double value = VXGR(args, 0);
    const int32_t type = VXGI32(args, 1);
    // A negative speed leaves the timer as it was.
    if (value < 0)
    {
        VM_Error("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the type is looked at, which also keeps it out of the division below.
    // Type 1 gives the length of a frame in microseconds, so 20000 becomes 50 frames per second;
    // type 0 gives the rate itself. For a value above zero, other types change nothing.
    if (value == 0)
        g_GameTimer.SetTargetFPS(0);
    else if (type == 1)
        g_GameTimer.SetTargetFPS(1000000.0 / value);
    else if (type == 0)
        g_GameTimer.SetTargetFPS(value);
}

void F_GameGetSpeed(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const double fps = g_GameTimer.GetFPS();
    // The inverse of the conversion in F_GameSetSpeed: 50 frames per second read back as 20000
    // microseconds. Here every type other than 0 gives the frame length.
    RValue_SetReal(result, VXGI32(args, 0) == 0 ? fps : 1000000.0 / fps);
}
} // namespace

void Misc_AddEventFunctions()
{
    // The last figure of a row is the argument count, with -1 for a variable number. The builtins
    // with a fixed count in this table read args without looking at argc, so the figure must cover
    // the highest index they use.
    static const BuiltinEntry kEvents[] = {
        {"event_inherited", F_EventInherited, 0},
        {"event_perform", F_EventPerform, 2},
        {"event_perform_async", F_EventPerformAsync, 2},
        {"event_user", F_EventUser, 1},
        {"event_perform_object", F_EventPerformObject, 3},
    };
    Function_AddTable(kEvents);
}

void Misc_AddWindowAndDebugFunctions()
{
    // The rows with -1 that are defined in this file test argc themselves before reading an
    // argument. Keep the rows in order, since registration order is fixed.
    static const BuiltinEntry kDebug[] = {
        {"window_handle", F_WindowNothing, 0},
        {"window_device", F_WindowNothing, 0},
        {"window_post_message", F_WindowNothing, 1},
        {"show_debug_message", F_ShowDebugMessage, -1},
        {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
        {"show_debug_overlay", F_ShowDebugOverlay, -1},
        {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
        {"show_debug_log", F_ShowDebugLog, 1},
        {"debug_event", F_DebugEvent, -1},
        {"debug_get_callstack", VM_GetCallstack, -1},
    };
    Function_AddTable(kDebug);
}

void Misc_AddAlarmFunctions()
{
    static const BuiltinEntry kAlarms[] = {
        {"alarm_set", F_AlarmSet, 2},
        {"alarm_get", F_AlarmGet, 1},
    };
    Function_AddTable(kAlarms);
}

void Misc_AddSpeedFunctions()
{
    static const BuiltinEntry kSpeed[] = {
        {"game_set_speed", F_GameSetSpeed, 2},
        {"game_get_speed", F_GameGetSpeed, 2},
    };
    Function_AddTable(kSpeed);
}
