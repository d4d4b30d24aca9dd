// The game-logic half of a frame: Run_Update's fixed sequence of passes over the
// current room's instances, and the pending changes applied between them.
//
// Passes, in order (each followed by Run_ApplyPendingChanges and a stop when a
// room change, restart or game end became pending): begin step, network,
// timelines, time sources, alarms, keyboard, the empty pass, mouse, step, motion,
// boundaries, asynchronous events, collisions, end step. Ahead of them the
// previous positions are kept and animation advances; after them particles.
// Instance lists are therefore never restructured in the middle of a pass.
#pragma once
#include "Files/Instance/Room_Current.h" // g_PendingRoomCode, which the passes read

#include <cstdint>

class CInstance;
struct RValue;

// Applies and empties the pending changes, in order: activation sweep, object
// relinks, depth changes, particle depth changes, deferred layer-element removal,
// the audio sub-tick.
void Run_ApplyPendingChanges();
void Run_Update();
// While an instance is deleted: out of every pending structure (the others keep
// their order).
void Run_ForgetInstance(CInstance* inst);
void Run_ClearPendingLists();

// Step event (3, subtype) by the event-list walk: 1 begin, 0 step, 2 end.
void Run_StepEvents(int32_t subtype);
// Alarms 0..11: each eligible instance's alarm counts down, firing at 0.
void Run_AlarmEvents();
void Run_TimelineEvents();
void Run_TimeSources();
void Run_EmptyPass();

// The timeline step of one instance (its timeline has count moments). Runs the
// moments that the position's move passes over and updates position, previous
// position and looping. Exposed for tests.
void Run_StepTimeline(CInstance* inst, int32_t timeline, int32_t count);

// ---- deferred script calls -----------------------------------------------------------
// Queues a call of callable with one argument (both copied; strings, arrays and
// structs by reference), the number 0 without one. A caller holding the argument
// as JSON text parses it first: the parser belongs to the builtins above the frame.
void Run_QueueScriptCall(const RValue* callable, const RValue* argument);
// The async pass's first step: runs every call queued so far, in order, with the
// global instance as self and other; calls queued meanwhile wait for the next.
void Run_RunQueuedScriptCalls();
// Drops every queued call without running it (unload).
void Run_FreeQueuedScriptCalls();
int32_t Run_QueuedScriptCallCount();
