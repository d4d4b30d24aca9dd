// The runner's open seams in one table: every hook (g_pfn*, g_*Hooks, g_*Ops)
// through which a built part reaches a subsystem this runner does not have, with the
// subsystem it waits for and its default. Runner_InstallHooks, early in the
// start-up, puts each default into a hook nothing has filled (an embedder's or a
// test's own function stays) and names, once, every subsystem still missing; an
// empty hook then means "none of that kind exists" and its callers take their
// neutral path. A hook whose subsystem exists has no row here: its callers
// call it directly. The README's list of open hooks matches this table.
//
// Options: none. Main thread, before the game loads.
#pragma once
#include <vector>

struct RunnerHook
{
    const char* name;     // the hook's global, as spelled in the source
    const char* waitsFor; // the missing subsystem behind it
    bool (*isEmpty)();    // nothing fills it
    void (*install)();    // puts the default into an empty hook
};

// The table, in a fixed order.
const std::vector<RunnerHook>& Runner_Hooks();
// Installs the defaults and reports each hook left empty, one console line each:
// "Not in this runner yet: <subsystem> (<hook>)".
void Runner_InstallHooks();
