// The time-source builtins (see the header).
#include "Files/Function/Function_Time.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Args.h"
#include "Files/TimeSource/TimeSource_Main.h"

namespace
{
// Argument i as a time-source index (kind checked, not liveness); -1 when the
// argument was not given.
int32_t SourceArg(const RValue* args, int32_t argc, int32_t i, bool quiet = false)
{
    // The bounds test comes first, so a missing argument is not read. The -1 it gives instead
    // travels on as an ordinary index to whichever TimeSource call the builtin makes.
    return i < argc ? Arg_GetRefIndex(args, i, REF_TIME_SOURCE, quiet) : -1;
}

// The result of a getter: -1 is undefined (the payload keeps -1).
void SetAnswer(RValue& r, double value)
{
    // The number is written first because RValue_SetReal also sets the kind. Swapping the two
    // lines would turn an undefined answer back into a real.
    RValue_SetReal(r, value);
    if (value == -1) r.kind = RVK_Undefined;
}

// The optional tail shared by time_source_create and time_source_reconfigure. The initial values
// are what a script gets when it stops after the callback: no callback arguments, one repetition,
// expiry 1.
struct Configuration
{
    // Points into the builtin's own argument array, not at a copy. Null means that the script gave
    // no callback arguments.
    const RValue* args = nullptr;
    int64_t reps = 1;
    int32_t expiry = 1;
};
// Fills the tail by position, so a later option can only be given together with the earlier ones.
// With argc 6, args[4] and args[5] are taken and expiry stays 1. Both callers have already limited
// argc to 4-7.
Configuration OptionalConfiguration(int32_t argc, RValue* args)
{
    Configuration c;
    if (argc >= 5) c.args = &args[4];
    if (argc >= 6) c.reps = VXGI64(args, 5);
    if (argc >= 7) c.expiry = VXGI32(args, 6);
    return c;
}

void F_TimeSourceCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The table registers this builtin with -1 as its count, so the range is checked here, before
    // args[0] to args[3] are used.
    if (argc < 4 || argc > 7)
    {
        VM_Error("time_source_create: 4-7 arguments are required");
        RValue_SetReal(r, -1);
        return;
    }
    // The arguments are converted into locals one by one. Inside the call below, C++ would leave
    // the order of the conversions open.
    const int32_t parent = SourceArg(args, argc, 0);
    const double period = VXGR(args, 1);
    const int32_t units = VXGI32(args, 2);
    const Configuration c = OptionalConfiguration(argc, args);
    // The service takes the values in another order than the script: units and callback come
    // before the period. The result is a typed reference, unlike the plain real -1 of the error
    // path.
    RValue_SetRef(r, REF_TIME_SOURCE, TimeSource_Create(parent, units, &args[3], c.args, period, c.reps, c.expiry));
}

void F_TimeSourceDestroy(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t index = SourceArg(args, argc, 0);
    // The second argument is optional and false when left out, which destroys through
    // TimeSource_Destroy instead of DestroyTree.
    if (argc >= 2 && VXGB(args, 1))
        TimeSource_DestroyTree(index);
    else
        TimeSource_Destroy(index);
}

// One body for the operations that take only a source. Op is a template argument, so each instance
// is a separate plain function that fits a table row. The result is left as it came in.
template <void (*Op)(int32_t)> void F_Operation(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Op(SourceArg(args, argc, 0));
}

void F_TimeSourceReconfigure(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Same range as time_source_create, but this builtin writes no result, on failure or on
    // success.
    if (argc < 4 || argc > 7)
    {
        VM_Error("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    const int32_t index = SourceArg(args, argc, 0);
    const double period = VXGR(args, 1);
    const int32_t units = VXGI32(args, 2);
    const Configuration c = OptionalConfiguration(argc, args);
    TimeSource_Reconfigure(index, units, &args[3], c.args, period, c.reps, c.expiry);
}

// The auto parameter accepts getters of different return types. The cast brings them to double, so
// that SetAnswer can compare with -1.
template <auto Getter> void F_Getter(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetAnswer(r, (double)Getter(SourceArg(args, argc, 0)));
}

void F_TimeSourceGetChildren(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const std::vector<CTimeSource*>* children = TimeSource_GetChildren(SourceArg(args, argc, 0));
    // A null list leaves the result untouched, whereas a source without children gives an empty
    // array.
    if (!children) return;
    RefArray* a = RefArray_Create();
    if (!a) return;
    a->ownerTag = VM_ArrayOwner;
    const int32_t n = (int32_t)children->size();
    // Storage is reserved only when there is something to store, and the length is set after that
    // has succeeded.
    if (n > 0 && !RefArray_Reserve(a, n)) return;
    a->length = n;
    // The children are stored as plain real indices, not as typed references like the result of
    // time_source_create.
    for (int32_t i = 0; i < n; ++i)
        *RefArray_GetItem(a, i) = RValue_Real((*children)[i]->m_index);
    // The fields are overwritten directly below, so a counted value already in the result has to
    // be released first. This happens only once the array is complete, so the early returns leave
    // the old result intact.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
    r.kind = RVK_Array;
    r.pArr = a;
}

void F_TimeSourceExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The quiet flag is passed so that an argument of the wrong kind is asked about without the
    // usual report. No argument at all answers false.
    RValue_SetBool(r, argc >= 1 && TimeSource_Exists(SourceArg(args, argc, 0, true)));
}

template <double (*Convert)(double)>
void F_Convert(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A missing argument is converted as 0.
    RValue_SetReal(r, Convert(argc >= 1 ? VXGR(args, 0) : 0));
}

void F_CallLater(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 3 || argc > 4)
    {
        VM_Error("call_later: 3 or 4 arguments are required");
        RValue_SetReal(r, -1);
        return;
    }
    const double period = VXGR(args, 0);
    const int32_t units = VXGI32(args, 1);
    // The loop flag is the fourth argument, after the callback, and is false when omitted.
    const bool loop = argc >= 4 && VXGB(args, 3);
    // The handle has the same reference type as one from time_source_create, which is why
    // call_cancel can read it through SourceArg.
    RValue_SetRef(r, REF_TIME_SOURCE, TimeSource_CallLater(units, &args[2], loop, period));
}

void F_CallCancel(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    TimeSource_CallCancel(SourceArg(args, argc, 0));
}
} // namespace

void InitTimeFunctions()
{
    // Rows with -1 take a varying number of arguments, and their routines look at argc themselves.
    static const BuiltinEntry kTime[] = {
        {"time_source_create", F_TimeSourceCreate, -1},
        {"time_source_destroy", F_TimeSourceDestroy, -1},
        {"time_source_start", F_Operation<TimeSource_Start>, 1},
        {"time_source_stop", F_Operation<TimeSource_Stop>, 1},
        {"time_source_pause", F_Operation<TimeSource_Pause>, 1},
        {"time_source_resume", F_Operation<TimeSource_Resume>, 1},
        {"time_source_reset", F_Operation<TimeSource_Reset>, 1},
        {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
        {"time_source_get_period", F_Getter<TimeSource_GetPeriod>, 1},
        {"time_source_get_reps_completed", F_Getter<TimeSource_GetRepsCompleted>, 1},
        {"time_source_get_reps_remaining", F_Getter<TimeSource_GetRepsRemaining>, 1},
        {"time_source_get_units", F_Getter<TimeSource_GetUnits>, 1},
        {"time_source_get_time_remaining", F_Getter<TimeSource_GetTimeRemaining>, 1},
        {"time_source_get_state", F_Getter<TimeSource_GetState>, 1},
        {"time_source_get_parent", F_Getter<TimeSource_GetParent>, 1},
        {"time_source_get_children", F_TimeSourceGetChildren, 1},
        {"time_source_exists", F_TimeSourceExists, 1},
        {"time_seconds_to_bpm", F_Convert<TimeSource_SecondsToBPM>, 1},
        {"time_bpm_to_seconds", F_Convert<TimeSource_BPMToSeconds>, 1},
        {"call_later", F_CallLater, -1},
        {"call_cancel", F_CallCancel, 1},
    };
    Function_AddTable(kTime);
}
