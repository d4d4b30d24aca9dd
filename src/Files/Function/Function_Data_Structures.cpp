// The ds_* builtins (see the header).
//
// Index of this file
//   [SECTION] Argument and result helpers
//   [SECTION] ds_set_precision, ds_exists
//   [SECTION] ds_stack
//   [SECTION] ds_queue
//   [SECTION] ds_list
//   [SECTION] ds_map
//   [SECTION] ds_priority
//   [SECTION] ds_grid
//   [SECTION] Registration
#include "Files/Function/Function_Data_Structures.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_SecureSave.h"
#include "Files/Path/MotionGrid.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstring>

// [SECTION] Argument and result helpers ------------------------------------------------------

namespace
{
// Gives the builtins one signature and the F_ prefix that REG adds again when registering. The
// parameter names are fixed here, and the bodies below rely on them.
#define DS_FN(name)                                                                                          \
    void F_##name(RValue& Result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
// Used by builtins that have no need of the calling instances. Those that do, such as
// ds_grid_to_mp_grid, leave it out.
#define DS_UNUSED                                                                                            \
    (void)self;                                                                                              \
    (void)other

// The arguments of a call padded with Undefined up to n, so that a builtin
// reads only what it was given whatever the call passed. The padded view
// borrows the values (it owns no references).
struct Args
{
    // Eight is the largest argument count asked for in this file, by the grid-to-grid region
    // builtins.
    RValue pad[8];
    // Points either at the caller's arguments or at this object's own pad. A copied Args would
    // still point into the pad of the original, so helpers take it by reference.
    RValue* v;
    // The count the script really passed, not the padded one; LegacyArg depends on that
    // difference.
    int32_t argc;
    // With 1 argument and n of 3, pad becomes the argument followed by two Undefined values, and
    // A[2] can be read without a test. Reading at n or above is not covered.
    Args(RValue* args, int32_t count, int32_t n) : argc(count)
    {
        // Enough arguments were passed, so they are used in place without copying. Extra ones stay
        // reachable through v, which the read builtins use for their optional third argument.
        if (count >= n || n > 8)
        {
            v = args;
            return;
        }
        // A null args is accepted and gives Undefined throughout.
        for (int32_t i = 0; i < n; ++i)
            pad[i] = i < count && args ? args[i] : RValue_Undefined();
        v = pad;
    }
    RValue* operator[](int32_t i) { return &v[i]; }
};



// A counted value has to be released before the handle overwrites it, as its pointer is lost after
// the assignment.
void SetHandle(RValue& r, uint32_t code, int32_t index)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = Ds_MakeHandle(code, index);
}

// Takes over a text made by a Write method.
void SetText(RValue& r, char* text)
{
    // A null text becomes an empty string. The text is freed after the result was set from it, so
    // the order of these two lines matters, and callers must not use the text again.
    RValue_SetString(&r, text ? text : "");
    MemMgr_Free(text);
}

// The shared handle rule: a ref of the right code or a plain number naming a
// slot below the used count (and live, with the slot test). Null, after the
// getter's message, when the check fails; *index receives the index read.
template <typename T>
T* GetDs(RValue* args, int32_t i, uint32_t code, DsTable<T>& table, bool slotTest = true,
         int32_t* index = nullptr)
{
    uint32_t k = RValue_Kind(args[i]);
    // The handle of a live structure (nearly every call) needs none of the
    // checks below, which would find the same slot.
    if (k == RVK_Ref && Ref_Code(args[i]) == code)
    {
        // The quick way for a reference of the right kind. Without the slot test it can return
        // null for an empty slot, but *index is set, and the destroy builtins work from that.
        int32_t n = Ref_Index(args[i]);
        if (n >= 0 && n < table.used && (!slotTest || table.slots[n]))
        {
            if (index) *index = n;
            return table.slots[n];
        }
    }
    // The call is made for its message and its return value is dropped. *index is not written on
    // this path, so a caller that started it at -1 can tell that no index was read.
    if ((k == RVK_Ref && Ref_Code(args[i]) != code) || k == RVK_Undefined || k == RVK_Struct)
    {
        Arg_GetRefIndex(args, i, code, false); // reports the wrong kind
        return nullptr;
    }
    // Kinds the number getter refuses stop here too, after its message (it
    // would go on with index 0).
    bool number = k == RVK_Number || k == RVK_Bool || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Ref;
    // Text counts as a number here if it starts with a digit: "12" goes on to the range check,
    // while "-1", "abc" and an empty string are refused.
    if (k == RVK_String)
    {
        const char* t = RValue_StringText(args[i]);
        number = t[0] >= '0' && t[0] <= '9';
    }
    if (!number)
    {
        // Called for its error message alone.
        VXGI32(args, i);
        return nullptr;
    }
    // Passing null for the slots switches off the test for an empty slot and leaves the range test
    // in place.
    int32_t n = Arg_GetRefInRange(args, i, code, table.used,
                                  slotTest ? (const void* const*)table.slots : nullptr, false, false);
    // Stored before the range test below, so a caller may receive an index outside the table. That
    // is why the destroy builtins ask InRange before using it.
    if (index) *index = n;
    // Guards the subscript on the next line: an index that was reported as out of range must not
    // be used to read slots.
    if (n < 0 || n >= table.used) return nullptr;
    return table.slots[n];
}

// Is the index read from a handle argument inside the table (for the destroy
// builtins that test the range only)?
template <typename T> bool InRange(const DsTable<T>& table, int32_t index)
{
    // A start value of -1 fails this test, so an argument from which no index could be read is
    // treated like one out of range.
    return index >= 0 && index < table.used;
}

// These shorthands read from a local named A, so they work only in a function that has declared
// its Args under that name.
#define GET_STACK(i) GetDs(A.v, i, DS_REF_STACK, g_DsStacks)
#define GET_QUEUE(i) GetDs(A.v, i, DS_REF_QUEUE, g_DsQueues)
#define GET_LIST(i) GetDs(A.v, i, DS_REF_LIST, g_DsLists)
#define GET_MAP(i) GetDs(A.v, i, DS_REF_MAP, g_DsMaps)
#define GET_PRIORITY(i) GetDs(A.v, i, DS_REF_PRIORITY, g_DsPriorities)
#define GET_GRID(i) GetDs(A.v, i, DS_REF_GRID, g_DsGrids)

// The legacy flag of the read builtins: a third argument above 0 as an int32.
bool LegacyArg(Args& A)
{
    // Requires exactly three arguments: with 3 and a value of 1 the flag is on, with 0 it is off,
    // and with four arguments it is off whatever the third says. Index 2 is valid although callers
    // pad to 2, because three passed arguments are used in place.
    return A.argc == 3 && VXGI32(A.v, 2) > 0;
}

// A creator whose memory was refused reports it; it hands back no handle.
void ReportRefused(const char* builtin)
{
    VM_Error("%s :: out of memory", builtin);
}

// Creates a container of the kind in the first free slot; the handle, or the
// result left as it was after the report when memory ran out.
template <typename T, typename Make>
void Create(RValue& Result, DsTable<T>& table, uint32_t code, const char* builtin, Make make)
{
    // make runs only after an index was found, so a full table creates nothing that would need
    // deleting. If make yields null, the slot has not been written.
    int32_t index = table.AllocIndex();
    T* c = index < 0 ? nullptr : make();
    if (!c)
    {
        ReportRefused(builtin);
        return;
    }
    // The container is in the table before the handle goes out, so the handle is usable as soon as
    // the script has it.
    table.slots[index] = c;
    SetHandle(Result, code, index);
}

// Destroys after a full check, including that the slot is in use. A second destroy of the same
// handle finds the slot empty, stops at GetDs and deletes nothing.
template <typename T> void DestroyChecked(RValue* args, uint32_t code, DsTable<T>& table)
{
    int32_t index = -1;
    if (!GetDs(args, 0, code, table, true, &index)) return;
    T* c = table.slots[index];
    // The slot is emptied before the delete, so a lookup made while the container is being torn
    // down finds no container rather than a dying one.
    table.slots[index] = nullptr;
    delete c;
}

// [SECTION] ds_set_precision, ds_exists -------------------------------------------------------

DS_FN(ds_set_precision)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    Ds_SetPrecision(VXGR(A.v, 0));
}

// Tests the range before reading the slot, so an arbitrary script number can be passed. It reports
// nothing, and callers decide what a dead slot means.
template <typename T> bool Live(const DsTable<T>& t, int32_t i)
{
    return i >= 0 && i < t.used && t.slots[i];
}

DS_FN(ds_exists)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    // Set before the other steps, so that the early returns for an undefined handle, an unknown
    // type or a reference of another kind all answer false.
    RValue_SetBool(Result, false);
    // Answered here because converting an undefined handle to a number further down would be
    // treated as an error, while this question should just be answered with false.
    if (RValue_Kind(*A[0]) == RVK_Undefined) return;
    DsMutexGuard lock;
    int32_t type = VXGI32(A.v, 1);
    uint32_t code;
    // Turns the script's type constant into the code that references carry. An unknown type leaves
    // here, so the second switch has to deal with the six known ones only.
    switch (type)
    {
    case DS_TYPE_MAP: code = DS_REF_MAP; break;
    case DS_TYPE_LIST: code = DS_REF_LIST; break;
    case DS_TYPE_STACK: code = DS_REF_STACK; break;
    case DS_TYPE_QUEUE: code = DS_REF_QUEUE; break;
    case DS_TYPE_GRID: code = DS_REF_GRID; break;
    case DS_TYPE_PRIORITY: code = DS_REF_PRIORITY; break;
    default: return;
    }
    int32_t index;
    // A reference must match the type asked for: a list reference with index 3 is no map, even
    // when map 3 exists. A plain number carries no kind, so 3 is simply looked up in the table of
    // the given type.
    if (RValue_Kind(*A[0]) == RVK_Ref)
    {
        if (Ref_Code(*A[0]) != code) return;
        index = Ref_Index(*A[0]);
    }
    else
        index = VXGI32(A.v, 0);
    bool live = false;
    switch (type)
    {
    case DS_TYPE_MAP: live = Live(g_DsMaps, index); break;
    case DS_TYPE_LIST: live = Live(g_DsLists, index); break;
    case DS_TYPE_STACK: live = Live(g_DsStacks, index); break;
    case DS_TYPE_QUEUE: live = Live(g_DsQueues, index); break;
    case DS_TYPE_GRID: live = Live(g_DsGrids, index); break;
    // The default stands for the priority type, the one left over after the first switch has
    // filtered out the rest.
    default: live = Live(g_DsPriorities, index); break;
    }
    RValue_SetBool(Result, live);
}

// [SECTION] ds_stack -----------------------------------------------------------------------------

DS_FN(ds_stack_create)
{
    DS_UNUSED;
    (void)argc;
    (void)args;
    Create(Result, g_DsStacks, DS_REF_STACK, "ds_stack_create", [] { return new DsStack(); });
}
DS_FN(ds_stack_destroy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DestroyChecked(A.v, DS_REF_STACK, g_DsStacks);
}
DS_FN(ds_stack_clear)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    if (DsStack* s = GET_STACK(0)) s->Clear();
}
DS_FN(ds_stack_copy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    // The destination is looked up first. If it is bad, the source is not examined, so a call with
    // two bad handles reports on the first.
    DsStack* d = GET_STACK(0);
    if (!d) return;
    if (DsStack* s = GET_STACK(1)) d->Copy(s);
}
DS_FN(ds_stack_size)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    // With a bad handle Result keeps the value it came in with. Most readers here follow this
    // pattern and set Result only after the container was found.
    if (DsStack* s = GET_STACK(0)) RValue_SetReal(Result, s->Size());
}
DS_FN(ds_stack_empty)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsStack* s = GET_STACK(0)) RValue_SetReal(Result, s->Empty() ? 1 : 0);
}
DS_FN(ds_stack_push)
{
    DS_UNUSED;
    (void)Result;
    // Without a value to push, the call ends before the handle is looked at, so a bad handle alone
    // is not reported.
    if (argc < 2) return;
    Args A(args, argc, 1);
    // Any number of values may follow the handle, so the loop reads args and not the padded view.
    // They are pushed from left to right: after pushing 1, 2, 3 the 3 is on top.
    if (DsStack* s = GET_STACK(0))
        for (int32_t i = 1; i < argc; ++i)
            s->Push(&args[i]);
}
DS_FN(ds_stack_pop)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    // The value moves out through Result and is no longer in the stack afterwards, unlike
    // ds_stack_top, which copies it and leaves the stack unchanged.
    if (DsStack* s = GET_STACK(0)) s->Pop(&Result);
}
DS_FN(ds_stack_top)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    // An empty stack has no top; the null is skipped and Result is left alone.
    if (DsStack* s = GET_STACK(0))
        if (RValue* v = s->Top()) Ds_CopyOut(&Result, v);
}
DS_FN(ds_stack_write)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsStack* s = GET_STACK(0)) SetText(Result, s->Write());
}
DS_FN(ds_stack_read)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    // The optional third argument is passed on as the legacy flag of the text format. The handle
    // is checked first, so a bad one means the text is not converted at all.
    if (DsStack* s = GET_STACK(0)) s->Read(VXGS(A.v, 1), LegacyArg(A));
}

// [SECTION] ds_queue -----------------------------------------------------------------------------

DS_FN(ds_queue_create)
{
    DS_UNUSED;
    (void)argc;
    (void)args;
    Create(Result, g_DsQueues, DS_REF_QUEUE, "ds_queue_create", [] { return new DsQueue(); });
}
DS_FN(ds_queue_destroy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DestroyChecked(A.v, DS_REF_QUEUE, g_DsQueues);
}
DS_FN(ds_queue_clear)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    if (DsQueue* q = GET_QUEUE(0)) q->Clear();
}
DS_FN(ds_queue_copy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsQueue* d = GET_QUEUE(0);
    if (!d) return;
    if (DsQueue* s = GET_QUEUE(1)) d->Copy(s);
}
DS_FN(ds_queue_size)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsQueue* q = GET_QUEUE(0)) RValue_SetReal(Result, q->Size());
}
DS_FN(ds_queue_empty)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsQueue* q = GET_QUEUE(0)) RValue_SetReal(Result, q->Empty() ? 1 : 0);
}
DS_FN(ds_queue_enqueue)
{
    DS_UNUSED;
    (void)Result;
    // The same rule as for pushing on a stack: a call with nothing to add ends quietly, before the
    // handle check.
    if (argc < 2) return;
    Args A(args, argc, 1);
    // Values enter from left to right, so the first one given is also the first of them to be
    // dequeued.
    if (DsQueue* q = GET_QUEUE(0))
        for (int32_t i = 1; i < argc; ++i)
            q->Enqueue(&args[i]);
}
DS_FN(ds_queue_dequeue)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsQueue* q = GET_QUEUE(0)) q->Dequeue(&Result);
}
DS_FN(ds_queue_head)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    // Copies the value at the front and leaves the queue as it is; ds_queue_dequeue is the one
    // that removes it. An empty queue leaves Result untouched.
    if (DsQueue* q = GET_QUEUE(0))
        if (RValue* v = q->Head()) Ds_CopyOut(&Result, v);
}
DS_FN(ds_queue_tail)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsQueue* q = GET_QUEUE(0))
        if (RValue* v = q->Tail()) Ds_CopyOut(&Result, v);
}
DS_FN(ds_queue_write)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsQueue* q = GET_QUEUE(0)) SetText(Result, q->Write());
}
DS_FN(ds_queue_read)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    if (DsQueue* q = GET_QUEUE(0)) q->Read(VXGS(A.v, 1), LegacyArg(A));
}

// [SECTION] ds_list --------------------------------------------------------------------------------

DS_FN(ds_list_create)
{
    DS_UNUSED;
    (void)argc;
    (void)args;
    // The lock is held from picking the index to storing the list. Otherwise another thread taking
    // the same lock could be given the same free slot in between.
    DsMutexGuard lock;
    int32_t index = DsList_AllocIndex();
    DsList* l = index < 0 ? nullptr : new DsList();
    if (!l)
    {
        ReportRefused("ds_list_create");
        return;
    }
    g_DsLists.slots[index] = l;
    SetHandle(Result, DS_REF_LIST, index);
}
DS_FN(ds_list_destroy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    int32_t index = -1;
    // The returned pointer is ignored and the slot test is off. What counts is the index, so that
    // an already destroyed list within the table passes without a message.
    GetDs(A.v, 0, DS_REF_LIST, g_DsLists, false, &index);
    // A free slot in range is silent.
    if (InRange(g_DsLists, index)) DsList_DestroyIndex(index);
}
DS_FN(ds_list_clear)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsList* l = GET_LIST(0)) l->Clear();
}
DS_FN(ds_list_copy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsList* d = GET_LIST(0);
    if (!d) return;
    if (DsList* s = GET_LIST(1)) d->Copy(s);
}
DS_FN(ds_list_size)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsList* l = GET_LIST(0)) RValue_SetReal(Result, l->Size());
}
DS_FN(ds_list_empty)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsList* l = GET_LIST(0)) RValue_SetReal(Result, l->Empty() ? 1 : 0);
}
DS_FN(ds_list_add)
{
    DS_UNUSED;
    (void)Result;
    // Adding nothing ends before the handle check, as with stacks and queues.
    if (argc < 2) return;
    Args A(args, argc, 1);
    // The values are appended in the order given, so a list of 2 entries that gets three more has
    // them at positions 2, 3 and 4.
    if (DsList* l = GET_LIST(0))
        for (int32_t i = 1; i < argc; ++i)
            l->Add(&args[i]);
}
DS_FN(ds_list_insert)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    // Position and value are passed to the list as they are; what happens with a position outside
    // it is decided there.
    if (DsList* l = GET_LIST(0)) l->Insert(VXGI32(A.v, 1), A[2]);
}
DS_FN(ds_list_replace)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    if (DsList* l = GET_LIST(0)) l->Replace(VXGI32(A.v, 1), A[2]);
}
DS_FN(ds_list_delete)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    if (DsList* l = GET_LIST(0)) l->Delete(VXGI32(A.v, 1));
}
DS_FN(ds_list_find_index)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    if (DsList* l = GET_LIST(0)) RValue_SetReal(Result, l->FindIndex(A[1]));
}
DS_FN(ds_list_find_value)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    // A position without an entry gives null, and Result keeps its earlier value.
    if (DsList* l = GET_LIST(0))
        if (RValue* v = l->GetItem(VXGI32(A.v, 1))) Ds_CopyOut(&Result, v);
}

// An entry records in extra bits of its kind that it stands for a nested map or list. This tests
// one such bit. Without a list or an entry there is no answer, and Result is not set to false.
void ListIs(RValue& Result, int32_t argc, RValue* args, uint32_t mark)
{
    Args A(args, argc, 2);
    if (DsList* l = GET_LIST(0))
        if (RValue* v = l->GetItem(VXGI32(A.v, 1))) RValue_SetBool(Result, (v->kind & mark) != 0);
}
DS_FN(ds_list_is_map)
{
    DS_UNUSED;
    ListIs(Result, argc, args, DS_MARK_MAP);
}
DS_FN(ds_list_is_list)
{
    DS_UNUSED;
    ListIs(Result, argc, args, DS_MARK_LIST);
}

// Sets the mark on the entry inside the list itself, then returns a copy of the entry. A missing
// position answers -1, while a bad list handle leaves Result as it was.
void ListMark(RValue& Result, int32_t argc, RValue* args, uint32_t mark)
{
    Args A(args, argc, 2);
    DsList* l = GET_LIST(0);
    if (!l) return;
    RValue* v = l->GetItem(VXGI32(A.v, 1));
    if (!v)
    {
        RValue_SetReal(Result, -1);
        return;
    }
    // The bit is added with OR, so the value and a mark set earlier stay in place. The plain
    // number 5 is still 5 afterwards, but ds_list_is_map now says true for it if that mark was
    // used.
    v->kind |= mark;
    Ds_CopyOut(&Result, v);
}
DS_FN(ds_list_mark_as_list)
{
    DS_UNUSED;
    ListMark(Result, argc, args, DS_MARK_LIST);
}
DS_FN(ds_list_mark_as_map)
{
    DS_UNUSED;
    ListMark(Result, argc, args, DS_MARK_MAP);
}
DS_FN(ds_list_sort)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    if (DsList* l = GET_LIST(0)) l->Sort(VXGB(A.v, 1));
}
DS_FN(ds_list_shuffle)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    if (DsList* l = GET_LIST(0)) l->Shuffle();
}
DS_FN(ds_list_write)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsList* l = GET_LIST(0)) SetText(Result, l->Write());
}
DS_FN(ds_list_read)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsList* l = GET_LIST(0);
    // The handle is checked before the count, so a bad list is reported even when the text is
    // missing. Without a text the list keeps its entries.
    if (!l || argc < 2) return;
    l->Read(VXGS(A.v, 1), LegacyArg(A));
}
DS_FN(ds_list_set)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    // The index is fetched along with the list because the warning below names the list by its
    // number.
    int32_t index = -1;
    DsList* l = GetDs(A.v, 0, DS_REF_LIST, g_DsLists, true, &index);
    if (!l) return;
    int32_t pos = VXGI32(A.v, 1);
    // A negative position changes nothing and is reported with a warning, not an error, so the
    // script goes on.
    if (pos < 0)
    {
        VM_Warning("LIST %d index is negative (%d)\n", index, pos);
        return;
    }
    l->Set(pos, A[2], nullptr);
}
DS_FN(ds_list_set_post)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    // Result is handed to Set, which fills it as part of storing. The plain ds_list_set passes
    // null there, as it has no value to return.
    if (DsList* l = GET_LIST(0)) l->Set(VXGI32(A.v, 1), A[2], &Result);
}
DS_FN(ds_list_set_pre)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    // Returns the new value, as a prefix operator would, by copying the argument and not by
    // reading the list again.
    if (DsList* l = GET_LIST(0))
    {
        l->Set(VXGI32(A.v, 1), A[2], nullptr);
        Ds_CopyOut(&Result, A[2]);
    }
}

// [SECTION] ds_map ----------------------------------------------------------------------------------

DS_FN(ds_map_create)
{
    DS_UNUSED;
    // Taken before the index is picked and held until the map is stored, for the same reason as in
    // ds_list_create.
    DsMutexGuard lock;
    // The bucket count can be given by a script, but only as the sole argument: ds_map_create(64)
    // asks for 64, while none or two arguments give 256.
    int32_t buckets = argc == 1 ? VXGI32(args, 0) : 256;
    int32_t index = DsMap_AllocIndex();
    // A negative index skips the construction, so a map without a slot is not created.
    DsMap* m = index < 0 ? nullptr : new DsMap(buckets);
    // A map whose buckets were refused would drop every entry: none at all.
    if (m && !m->Ready())
    {
        delete m;
        m = nullptr;
    }
    if (!m)
    {
        ReportRefused("ds_map_create");
        return;
    }
    // Reached only by a map that has its buckets; a refused one was deleted above without being
    // visible in the table.
    g_DsMaps.slots[index] = m;
    SetHandle(Result, DS_REF_MAP, index);
}
DS_FN(ds_map_destroy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    int32_t index = -1;
    // The slot test is off so that an empty slot can be told from a bad index below: the first
    // gets the warning with its number, the second ends here.
    GetDs(A.v, 0, DS_REF_MAP, g_DsMaps, false, &index);
    if (!InRange(g_DsMaps, index)) return;
    // The test and the destruction happen under one lock, so two threads destroying the same map
    // can't both find it alive.
    if (g_DsMaps.slots[index])
        DsMap_DestroyIndex(index);
    else
        VM_Warning("ds_map_destroy::Attempting to destroy a dsmap that is already null at index %d\n", index);
}
DS_FN(ds_map_clear)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) m->Clear();
}
DS_FN(ds_map_copy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    // Held over both lookups and the copy, so that neither map can be destroyed by a thread that
    // takes the lock to do so.
    DsMutexGuard lock;
    DsMap* d = GET_MAP(0);
    if (!d) return;
    if (DsMap* s = GET_MAP(1)) d->Copy(s);
}
DS_FN(ds_map_size)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) RValue_SetReal(Result, m->Size());
}
DS_FN(ds_map_empty)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) RValue_SetReal(Result, m->Empty() ? 1 : 0);
}
DS_FN(ds_map_add)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    // Zero is the answer for failure, set first so that a bad handle gives it too. A 1 means that
    // Add accepted the entry.
    RValue_SetReal(Result, 0);
    if (DsMap* m = GET_MAP(0)) RValue_SetReal(Result, m->Add(A[1], A[2]) ? 1 : 0);
}
DS_FN(ds_map_set)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) m->Set(A[1], A[2], nullptr);
}
DS_FN(ds_map_set_pre)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0))
    {
        // The new value is copied to Result before it is stored, so the answer is the argument
        // itself and does not depend on what the map does with it.
        Ds_CopyOut(&Result, A[2]);
        m->Set(A[1], A[2], nullptr);
    }
}
DS_FN(ds_map_set_post)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    // Here the map fills Result while storing, in contrast to the prefix form above, which copies
    // the argument.
    if (DsMap* m = GET_MAP(0)) m->Set(A[1], A[2], &Result);
}

// The third argument as a value that carries a mark: bits 28-31 of its kind
// cleared, the mark set.
RValue Marked(const RValue* v, uint32_t mark)
{
    // A plain structure copy: it shares the original's contents and adds no reference, so it must
    // not be freed. It is meant to be passed to Add or Replace within the same call.
    RValue m = *v;
    m.kind = (m.kind & 0x0FFFFFFFu) | mark;
    return m;
}

// Adds a map or list handle as a nested entry. The value must name a live container of the right
// kind, or the answer is 0 and nothing is added. What the map stores is the marked handle, not the
// container.
void MapAddNested(RValue& Result, int32_t argc, RValue* args, bool map)
{
    Args A(args, argc, 3);
    DsMutexGuard lock;
    RValue_SetReal(Result, 0);
    DsMap* m = GET_MAP(0);
    if (!m) return;
    // Both lookups are made for their check and message; the pointer found is not needed.
    bool ok = map ? GetDs(A.v, 2, DS_REF_MAP, g_DsMaps) != nullptr
                  : GetDs(A.v, 2, DS_REF_LIST, g_DsLists) != nullptr;
    if (!ok) return;
    RValue v = Marked(A[2], map ? DS_MARK_MAP : DS_MARK_LIST);
    RValue_SetReal(Result, m->Add(A[1], &v) ? 1 : 0);
}
DS_FN(ds_map_add_list)
{
    DS_UNUSED;
    MapAddNested(Result, argc, args, false);
}
DS_FN(ds_map_add_map)
{
    DS_UNUSED;
    MapAddNested(Result, argc, args, true);
}
DS_FN(ds_map_replace)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    RValue_SetReal(Result, 0);
    if (DsMap* m = GET_MAP(0)) RValue_SetReal(Result, m->Replace(A[1], A[2]) ? 1 : 0);
}
DS_FN(ds_map_replace_list)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    RValue_SetReal(Result, 0);
    DsMap* m = GET_MAP(0);
    if (!m) return;
    // The index is tested directly against the table instead of through GetDs, and the error
    // message is this builtin's own. The answer stays 0.
    if (!Live(g_DsLists, VXGI32(A.v, 2)))
    {
        VM_Error("Invalid list index for value");
        return;
    }
    RValue v = Marked(A[2], DS_MARK_LIST);
    RValue_SetReal(Result, m->Replace(A[1], &v) ? 1 : 0);
}
DS_FN(ds_map_replace_map)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsMutexGuard lock;
    RValue_SetReal(Result, 0);
    // The index of the map being changed, needed to notice when it is also the value.
    int32_t own = -1;
    DsMap* m = GetDs(A.v, 0, DS_REF_MAP, g_DsMaps, true, &own);
    if (!m) return;
    int32_t target = VXGI32(A.v, 2);
    // A map can't be made its own nested entry. With map 4 as both arguments, own and target are
    // 4: the error is reported and the entry keeps its old value. This is tested before the
    // value's liveness, as it is the more exact message.
    if (target == own)
    {
        VM_Error("Unable to use same map for replace");
        return;
    }
    if (!Live(g_DsMaps, target))
    {
        VM_Error("Invalid map index for value");
        return;
    }
    RValue v = Marked(A[2], DS_MARK_MAP);
    RValue_SetReal(Result, m->Replace(A[1], &v) ? 1 : 0);
}
DS_FN(ds_map_delete)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) m->Delete(A[1]);
}
DS_FN(ds_map_exists)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) RValue_SetReal(Result, m->Exists(A[1]) ? 1 : 0);
}

// Shared body of the keys and values builtins. It either extends the array given as second
// argument or makes a new one, and Result is that array.
void MapToArray(RValue& Result, CScriptObject* self, int32_t argc, RValue* args, bool keys)
{
    Args A(args, argc, 1);
    DsMutexGuard lock;
    DsMap* m = GET_MAP(0);
    if (!m) return;
    int32_t start = 0;
    if (argc >= 2)
    {
        // The second argument is optional, but if present it must be an array; there is no falling
        // back to a new one.
        if (RValue_Kind(args[1]) != RVK_Array)
        {
            VM_Error("expected array got %s\n", RValue_GetKindName(&args[1]));
            return;
        }
        RValue_Copy(&Result, &args[1]);
        // Writing starts behind the existing entries: with an array of length 3, the first key
        // goes to index 3.
        start = RefArray_GetLength(Result.pArr);
    }
    else
    {
        RefArray* a = RefArray_Create();
        if (!a) return;
        // The old value is released before kind and pointer are overwritten, and only after the
        // new array exists, so a failed creation leaves Result intact.
        if (RValue_IsCounted(Result)) RValue_Free(&Result);
        Result.flags = 0;
        Result.kind = RVK_Array;
        Result.pArr = a;
    }
    int32_t i = start;
    // The entries come in the order in which the map walks them, not sorted by key. Keys and
    // values use the same walk and differ only in which half of the entry is taken.
    m->ForEach(
        [&](DsMapEntry* e)
        {
            RValue v = keys ? e->key : e->value;
            // Removes the nested map and list marks from the local copy, so the array gets plain
            // values while the entry in the map keeps its mark.
            v.kind &= RVK_MASK;
            Array_SetIndexed(&Result, &v, self, i++);
        });
}
DS_FN(ds_map_keys_to_array)
{
    (void)other;
    MapToArray(Result, self, argc, args, true);
}
DS_FN(ds_map_values_to_array)
{
    (void)other;
    MapToArray(Result, self, argc, args, false);
}
DS_FN(ds_map_find_value)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    DsMutexGuard lock;
    // A missing key leaves Result as it came in; there is no error for it. Use ds_map_exists to
    // tell a missing key from a stored value.
    if (DsMap* m = GET_MAP(0))
        if (DsMapEntry* e = m->Find(A[1])) Ds_CopyOut(&Result, &e->value);
}

// The counterpart of ListIs for maps: it tests a mark on the value, not on the key, and sets
// Result only if the key was found.
void MapIs(RValue& Result, int32_t argc, RValue* args, uint32_t mark)
{
    Args A(args, argc, 2);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0))
        if (DsMapEntry* e = m->Find(A[1])) RValue_SetBool(Result, (e->value.kind & mark) != 0);
}
DS_FN(ds_map_is_map)
{
    DS_UNUSED;
    MapIs(Result, argc, args, DS_MARK_MAP);
}
DS_FN(ds_map_is_list)
{
    DS_UNUSED;
    MapIs(Result, argc, args, DS_MARK_LIST);
}
DS_FN(ds_map_find_previous)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    DsMutexGuard lock;
    // Answers with a key, not a value, so that a script can walk the map step by step. Before the
    // first entry there is none, and Result stays untouched.
    if (DsMap* m = GET_MAP(0))
        if (DsMapEntry* e = m->FindPrevious(A[1])) Ds_CopyOut(&Result, &e->key);
}
DS_FN(ds_map_find_next)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0))
        if (DsMapEntry* e = m->FindNext(A[1])) Ds_CopyOut(&Result, &e->key);
}
DS_FN(ds_map_find_first)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0))
        if (DsMapEntry* e = m->FindFirst()) Ds_CopyOut(&Result, &e->key);
}
DS_FN(ds_map_find_last)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0))
        if (DsMapEntry* e = m->FindLast()) Ds_CopyOut(&Result, &e->key);
}
DS_FN(ds_map_write)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    DsMutexGuard lock;
    if (DsMap* m = GET_MAP(0)) SetText(Result, m->Write());
}
DS_FN(ds_map_read)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsMutexGuard lock;
    // Unlike the other read builtins, this one has no third argument.
    if (DsMap* m = GET_MAP(0)) m->Read(VXGS(A.v, 1));
}

// [SECTION] ds_priority ---------------------------------------------------------------------------

DS_FN(ds_priority_create)
{
    DS_UNUSED;
    (void)argc;
    (void)args;
    Create(Result, g_DsPriorities, DS_REF_PRIORITY, "ds_priority_create", [] { return new DsPriority(); });
}
DS_FN(ds_priority_destroy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DestroyChecked(A.v, DS_REF_PRIORITY, g_DsPriorities);
}
DS_FN(ds_priority_clear)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0)) p->Clear();
}
DS_FN(ds_priority_copy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsPriority* d = GET_PRIORITY(0);
    if (!d) return;
    if (DsPriority* s = GET_PRIORITY(1)) d->Copy(s);
}
DS_FN(ds_priority_size)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0)) RValue_SetReal(Result, p->Size());
}
DS_FN(ds_priority_empty)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0)) RValue_SetReal(Result, p->Empty() ? 1 : 0);
}
DS_FN(ds_priority_add)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    // The value comes first and its priority second, both for adding and for changing a priority.
    if (DsPriority* p = GET_PRIORITY(0)) p->Add(A[1], A[2]);
}
DS_FN(ds_priority_change_priority)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    if (DsPriority* p = GET_PRIORITY(0)) p->ChangePriority(A[1], A[2]);
}
DS_FN(ds_priority_find_priority)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    // Looks the priority up by value. A value that is not in the queue gives null and leaves
    // Result alone.
    if (DsPriority* p = GET_PRIORITY(0))
        if (RValue* v = p->FindPriority(A[1])) Ds_CopyOut(&Result, v);
}
DS_FN(ds_priority_delete_value)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    if (DsPriority* p = GET_PRIORITY(0)) p->DeleteValue(A[1]);
}
DS_FN(ds_priority_delete_min)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    // Removes the entry with the lowest priority and returns it through Result;
    // ds_priority_find_min returns it without removing it.
    if (DsPriority* p = GET_PRIORITY(0)) p->DeleteMin(&Result);
}
DS_FN(ds_priority_find_min)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0))
        if (RValue* v = p->FindMin()) Ds_CopyOut(&Result, v);
}
DS_FN(ds_priority_delete_max)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0)) p->DeleteMax(&Result);
}
DS_FN(ds_priority_find_max)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0))
        if (RValue* v = p->FindMax()) Ds_CopyOut(&Result, v);
}
DS_FN(ds_priority_write)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsPriority* p = GET_PRIORITY(0)) SetText(Result, p->Write());
}
DS_FN(ds_priority_read)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    // The third argument is handled differently from LegacyArg: it is read as a boolean and also
    // counts when more than three are passed. It is read from args after the count test, so it
    // exists.
    if (DsPriority* p = GET_PRIORITY(0)) p->Read(VXGS(A.v, 1), argc >= 3 && VXGB(args, 2));
}

// [SECTION] ds_grid --------------------------------------------------------------------------------

DS_FN(ds_grid_create)
{
    DS_UNUSED;
    Args A(args, argc, 2);
    // A failed creation answers with a grid handle of index -1, set before the size check, while
    // the other create builtins leave Result as it was.
    SetHandle(Result, DS_REF_GRID, -1);
    int32_t w = VXGI32(A.v, 0), h = VXGI32(A.v, 1);
    // A size whose cell count does not fit is refused like a negative one.
    if (w < 0 || h < 0 || DsGrid::CellCount(w, h) > INT32_MAX)
    {
        // A grid of 50000 by 50000 would need 2,500,000,000 cells, more than the 2,147,483,647
        // that an int32 can count, so it ends here like a negative size.
        VM_Error("ds_grid_create :: invalid ds_grid size (%d, %d)", w, h);
        return;
    }
    int32_t index = g_DsGrids.AllocIndex();
    DsGrid* g = index < 0 ? nullptr : new DsGrid(w, h);
    // Having no cells is a failure only if some were asked for. A grid of 0 by 5 has a count of 0
    // and is kept as a valid empty grid.
    if (g && !g->HasCells() && DsGrid::CellCount(w, h) > 0)
    {
        delete g;
        g = nullptr;
    }
    if (!g)
    {
        ReportRefused("ds_grid_create");
        return;
    }
    g_DsGrids.slots[index] = g;
    SetHandle(Result, DS_REF_GRID, index);
}
DS_FN(ds_grid_destroy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    DestroyChecked(A.v, DS_REF_GRID, g_DsGrids);
}
DS_FN(ds_grid_copy)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    DsGrid* d = GET_GRID(0);
    if (!d) return;
    if (DsGrid* s = GET_GRID(1)) d->Copy(s);
}
DS_FN(ds_grid_resize)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    DsGrid* g = GET_GRID(0);
    if (!g) return;
    int32_t w = VXGI32(A.v, 1), h = VXGI32(A.v, 2);
    // Tested before Resize is called, so the grid is unchanged after a refusal. 65536 by 32768
    // makes 2,147,483,648 cells, one more than fits.
    if (DsGrid::CellCount(w, h) > INT32_MAX)
    {
        VM_Error("ds_grid_resize :: invalid ds_grid size (%d, %d)", w, h);
        return;
    }
    if (!g->Resize(w, h)) ReportRefused("ds_grid_resize"); // the grid keeps its cells
}
DS_FN(ds_grid_width)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    // Zero is set first, so a bad handle gives a width of 0 and not whatever Result held.
    RValue_SetReal(Result, 0);
    if (DsGrid* g = GET_GRID(0)) RValue_SetReal(Result, g->m_width);
}
DS_FN(ds_grid_height)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    RValue_SetReal(Result, 0);
    if (DsGrid* g = GET_GRID(0)) RValue_SetReal(Result, g->m_height);
}
DS_FN(ds_grid_clear)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    if (DsGrid* g = GET_GRID(0)) g->Clear(A[1]);
}

// The cell of a bounds-tested access, or null after the warning.
RValue* TestedCell(Args& A, DsGrid** grid, const char* what)
{
    // The index is kept for the warning. *grid is set in either case, but callers use it only when
    // a cell was returned, which implies a grid.
    int32_t index = -1;
    DsGrid* g = GetDs(A.v, 0, DS_REF_GRID, g_DsGrids, true, &index);
    *grid = g;
    if (!g) return nullptr;
    int32_t x = VXGI32(A.v, 1), y = VXGI32(A.v, 2);
    // An access outside the grid is reported as a warning with the position and the size, and the
    // script goes on. The word in what tells a read from a write.
    if (!g->InBounds(x, y))
    {
        VM_Warning("Grid %d, index out of bounds %s [%d,%d] - size is [%d,%d]\n", index, what, x, y,
                   g->m_width, g->m_height);
        return nullptr;
    }
    return g->Cell(x, y);
}

// The unchecked accessors still never reach outside the cells: a coordinate
// outside the grid is ignored without a word.
RValue* UntestedCell(Args& A, DsGrid** grid)
{
    DsGrid* g = GET_GRID(0);
    *grid = g;
    if (!g) return nullptr;
    int32_t x = VXGI32(A.v, 1), y = VXGI32(A.v, 2);
    return g->InBounds(x, y) ? g->Cell(x, y) : nullptr;
}

DS_FN(ds_grid_set)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 4);
    DsGrid* g;
    // The returned cell serves as a yes or no here. The write itself goes through SetCell and not
    // through the pointer, so the grid handles the replacement of the old value.
    if (TestedCell(A, &g, "writing")) g->SetCell(VXGI32(A.v, 1), VXGI32(A.v, 2), A[3]);
}
DS_FN(ds_grid_set_unchecked)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 4);
    DsGrid* g;
    if (UntestedCell(A, &g)) g->SetCell(VXGI32(A.v, 1), VXGI32(A.v, 2), A[3]);
}
DS_FN(ds_grid_set_pre)
{
    DS_UNUSED;
    Args A(args, argc, 4);
    DsGrid* g;
    if (TestedCell(A, &g, "writing"))
    {
        g->SetCell(VXGI32(A.v, 1), VXGI32(A.v, 2), A[3]);
        // The prefix form returns the value just written, copied from the argument. After an
        // access outside the grid Result is not touched.
        Ds_CopyOut(&Result, A[3]);
    }
}
DS_FN(ds_grid_set_post)
{
    DS_UNUSED;
    Args A(args, argc, 4);
    DsGrid* g;
    if (RValue* c = TestedCell(A, &g, "writing"))
    {
        // The postfix form returns the old value, so the copy must be made before SetCell replaces
        // it. For a cell holding 5 that is set to 6, Result is 5.
        Ds_CopyOut(&Result, c);
        g->SetCell(VXGI32(A.v, 1), VXGI32(A.v, 2), A[3]);
    }
}
DS_FN(ds_grid_get)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsGrid* g;
    if (RValue* c = TestedCell(A, &g, "reading")) Ds_CopyOut(&Result, c);
}
DS_FN(ds_grid_get_unchecked)
{
    DS_UNUSED;
    Args A(args, argc, 3);
    DsGrid* g;
    if (RValue* c = UntestedCell(A, &g)) Ds_CopyOut(&Result, c);
}

// Common part of adding to and multiplying one cell. The table index goes along with the
// operation, and the position is not tested here but left to the grid.
void GridCellOp(int32_t argc, RValue* args, int32_t op)
{
    Args A(args, argc, 4);
    int32_t index = -1;
    if (DsGrid* g = GetDs(A.v, 0, DS_REF_GRID, g_DsGrids, true, &index))
        g->CellOp(index, op, VXGI32(A.v, 1), VXGI32(A.v, 2), A[3]);
}
DS_FN(ds_grid_add)
{
    DS_UNUSED;
    (void)Result;
    GridCellOp(argc, args, DSGRID_ADD);
}
DS_FN(ds_grid_multiply)
{
    DS_UNUSED;
    (void)Result;
    GridCellOp(argc, args, DSGRID_MULTIPLY);
}

// One body for set, add and multiply over a rectangle: arguments 1 to 4 are the whole-number
// corners, argument 5 the value.
void GridRegion(int32_t argc, RValue* args, int32_t op)
{
    Args A(args, argc, 6);
    if (DsGrid* g = GET_GRID(0))
        g->RegionOp(op, VXGI32(A.v, 1), VXGI32(A.v, 2), VXGI32(A.v, 3), VXGI32(A.v, 4), A[5]);
}
DS_FN(ds_grid_set_region)
{
    DS_UNUSED;
    (void)Result;
    GridRegion(argc, args, DSGRID_SET);
}
DS_FN(ds_grid_add_region)
{
    DS_UNUSED;
    (void)Result;
    GridRegion(argc, args, DSGRID_ADD);
}
DS_FN(ds_grid_multiply_region)
{
    DS_UNUSED;
    (void)Result;
    GridRegion(argc, args, DSGRID_MULTIPLY);
}

// The position and radius are read as reals, so a disk may lie between cells. A script passes the
// value last, but DiskOp wants it ahead of the numbers.
void GridDisk(int32_t argc, RValue* args, int32_t op)
{
    Args A(args, argc, 5);
    if (DsGrid* g = GET_GRID(0)) g->DiskOp(op, A[4], VXGR(A.v, 1), VXGR(A.v, 2), VXGR(A.v, 3));
}
DS_FN(ds_grid_set_disk)
{
    DS_UNUSED;
    (void)Result;
    GridDisk(argc, args, DSGRID_SET);
}
DS_FN(ds_grid_add_disk)
{
    DS_UNUSED;
    (void)Result;
    GridDisk(argc, args, DSGRID_ADD);
}
DS_FN(ds_grid_multiply_disk)
{
    DS_UNUSED;
    (void)Result;
    GridDisk(argc, args, DSGRID_MULTIPLY);
}

// Combines part of a source grid, argument 1, into the destination, argument 0. Both must be live
// before anything is written. The two handles may name the same grid, as no test forbids it.
void GridGridRegion(int32_t argc, RValue* args, int32_t op)
{
    Args A(args, argc, 8);
    DsGrid* d = GET_GRID(0);
    if (!d) return;
    DsGrid* s = GET_GRID(1);
    if (!s) return;
    d->GridRegionOp(op, s, VXGI32(A.v, 2), VXGI32(A.v, 3), VXGI32(A.v, 4), VXGI32(A.v, 5), VXGI32(A.v, 6),
                    VXGI32(A.v, 7));
}
DS_FN(ds_grid_set_grid_region)
{
    DS_UNUSED;
    (void)Result;
    GridGridRegion(argc, args, DSGRID_SET);
}
DS_FN(ds_grid_add_grid_region)
{
    DS_UNUSED;
    (void)Result;
    GridGridRegion(argc, args, DSGRID_ADD);
}
DS_FN(ds_grid_multiply_grid_region)
{
    DS_UNUSED;
    (void)Result;
    GridGridRegion(argc, args, DSGRID_MULTIPLY);
}

using RegionQuery = void (DsGrid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
// Runs a query given as a member function pointer. Sum and mean start at 0, which is also their
// answer for a bad handle; minimum and maximum have no natural start value and leave Result as it
// was.
void GridRegionQuery(RValue& Result, int32_t argc, RValue* args, RegionQuery q, bool startZero)
{
    Args A(args, argc, 5);
    if (startZero) RValue_SetReal(Result, 0);
    if (DsGrid* g = GET_GRID(0))
        (g->*q)(&Result, VXGI32(A.v, 1), VXGI32(A.v, 2), VXGI32(A.v, 3), VXGI32(A.v, 4));
}
DS_FN(ds_grid_get_sum)
{
    DS_UNUSED;
    GridRegionQuery(Result, argc, args, &DsGrid::GetSum, true);
}
DS_FN(ds_grid_get_max)
{
    DS_UNUSED;
    GridRegionQuery(Result, argc, args, &DsGrid::GetMax, false);
}
DS_FN(ds_grid_get_min)
{
    DS_UNUSED;
    GridRegionQuery(Result, argc, args, &DsGrid::GetMin, false);
}
DS_FN(ds_grid_get_mean)
{
    DS_UNUSED;
    GridRegionQuery(Result, argc, args, &DsGrid::GetMean, true);
}

using DiskQuery = void (DsGrid::*)(RValue*, double, double, double);
// The disk form of the same scheme, with three reals in place of the four whole-number corners.
void GridDiskQuery(RValue& Result, int32_t argc, RValue* args, DiskQuery q, bool startZero)
{
    Args A(args, argc, 4);
    if (startZero) RValue_SetReal(Result, 0);
    if (DsGrid* g = GET_GRID(0)) (g->*q)(&Result, VXGR(A.v, 1), VXGR(A.v, 2), VXGR(A.v, 3));
}
DS_FN(ds_grid_get_disk_sum)
{
    DS_UNUSED;
    GridDiskQuery(Result, argc, args, &DsGrid::GetDiskSum, true);
}
DS_FN(ds_grid_get_disk_max)
{
    DS_UNUSED;
    GridDiskQuery(Result, argc, args, &DsGrid::GetDiskMax, false);
}
DS_FN(ds_grid_get_disk_min)
{
    DS_UNUSED;
    GridDiskQuery(Result, argc, args, &DsGrid::GetDiskMin, false);
}
DS_FN(ds_grid_get_disk_mean)
{
    DS_UNUSED;
    GridDiskQuery(Result, argc, args, &DsGrid::GetDiskMean, true);
}

using RegionSearch = void (DsGrid::*)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*);
// The start value is the answer for a bad handle: 0 for the exists query, and -1 for a position,
// since 0 would be a real column or row.
void GridRegionSearch(RValue& Result, int32_t argc, RValue* args, RegionSearch q, double start)
{
    Args A(args, argc, 6);
    RValue_SetReal(Result, start);
    if (DsGrid* g = GET_GRID(0))
        (g->*q)(&Result, VXGI32(A.v, 1), VXGI32(A.v, 2), VXGI32(A.v, 3), VXGI32(A.v, 4), A[5]);
}
DS_FN(ds_grid_value_exists)
{
    DS_UNUSED;
    GridRegionSearch(Result, argc, args, &DsGrid::ValueExists, 0);
}
DS_FN(ds_grid_value_x)
{
    DS_UNUSED;
    GridRegionSearch(Result, argc, args, &DsGrid::ValueX, -1);
}
DS_FN(ds_grid_value_y)
{
    DS_UNUSED;
    GridRegionSearch(Result, argc, args, &DsGrid::ValueY, -1);
}

using DiskSearch = void (DsGrid::*)(RValue*, const RValue*, double, double, double);
// As with the disk operations, the value is the script's last argument but comes first in the
// member function's list, so the arguments are reordered here.
void GridDiskSearch(RValue& Result, int32_t argc, RValue* args, DiskSearch q, double start)
{
    Args A(args, argc, 5);
    RValue_SetReal(Result, start);
    if (DsGrid* g = GET_GRID(0)) (g->*q)(&Result, A[4], VXGR(A.v, 1), VXGR(A.v, 2), VXGR(A.v, 3));
}
DS_FN(ds_grid_value_disk_exists)
{
    DS_UNUSED;
    GridDiskSearch(Result, argc, args, &DsGrid::ValueDiskExists, 0);
}
DS_FN(ds_grid_value_disk_x)
{
    DS_UNUSED;
    GridDiskSearch(Result, argc, args, &DsGrid::ValueDiskX, -1);
}
DS_FN(ds_grid_value_disk_y)
{
    DS_UNUSED;
    GridDiskSearch(Result, argc, args, &DsGrid::ValueDiskY, -1);
}
DS_FN(ds_grid_shuffle)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 1);
    if (DsGrid* g = GET_GRID(0)) g->Shuffle();
}
DS_FN(ds_grid_write)
{
    DS_UNUSED;
    Args A(args, argc, 1);
    if (DsGrid* g = GET_GRID(0)) SetText(Result, g->Write());
}
DS_FN(ds_grid_read)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 2);
    if (DsGrid* g = GET_GRID(0)) g->Read(VXGS(A.v, 1), LegacyArg(A));
}
DS_FN(ds_grid_sort)
{
    DS_UNUSED;
    (void)Result;
    Args A(args, argc, 3);
    // The boolean turns into a direction: true gives 1 and false -1. Argument 1 is the column to
    // sort by.
    if (DsGrid* g = GET_GRID(0)) g->Sort(VXGI32(A.v, 1), VXGB(A.v, 2) ? 1 : -1);
}
DS_FN(ds_grid_to_mp_grid)
{
    (void)Result;
    Args A(args, argc, 3);
    // A function given by its index becomes a method value; undefined converts without one.
    const RValue* func = nullptr;
    // A third argument of undefined is treated like a missing one, so func stays null and the
    // conversion runs without a function.
    if (argc > 2 && RValue_Kind(*A[2]) != RVK_Undefined)
    {
        func = Arg_GetCallable(A.v, 2, self, other);
        // A function was given but can't be called, so nothing is converted.
        if (!func) return;
    }
    // The grid is passed on by its index, not as a pointer. self and other go along for the
    // function to be called with.
    MotionGrid_FromDsGrid(Arg_GetRefIndex(A.v, 0, DS_REF_GRID, true), VXGI32(A.v, 1), func, self, other);
}

#undef DS_FN
} // namespace

// [SECTION] Registration -------------------------------------------------------------------------

void DsGrid_SelectAccessors(bool boundsTests)
{
    // Swaps the functions behind the two script names, so scripts keep calling ds_grid_set and
    // ds_grid_get. Call this after InitDSFunctions, which registers the tested versions and sets
    // the flag to true, and would undo an earlier choice.
    Function_Replace("ds_grid_set", boundsTests ? F_ds_grid_set : F_ds_grid_set_unchecked);
    Function_Replace("ds_grid_get", boundsTests ? F_ds_grid_get : F_ds_grid_get_unchecked);
    g_DsGridDebugChecks = boundsTests;
}

namespace
{
// Adds to a map by calling the registered ds_map_add, so the call gets the same handle check and
// lock as one from a script. If no such builtin is registered, nothing is added.
void AddViaScript(int32_t index, const char* key, const RValue* value)
{
    int32_t id = -1;
    BuiltinFunction* entry = Function_Find("ds_map_add", &id) ? Function_Get(id) : nullptr;
    RValue args[3];
    // The map is named by a plain number; GetDs accepts that as well as a reference.
    args[0] = RValue_Real(index);
    // The array is not initialised, so flags are cleared by hand before the string is made in it.
    args[1].flags = 0;
    RValue_MakeString(&args[1], key ? key : "");
    args[2] = *value; // borrowed: ds_map_add copies what it stores
    RValue result = RValue_Undefined();
    // No instances are passed, which is fine because ds_map_add uses neither of them.
    if (entry) Function_Call(entry, result, nullptr, nullptr, 3, args);
    // The key text was made here and is released here. args[2] belongs to the caller and must not
    // be freed, and args[0] is a plain number.
    RValue_Free(&args[1]);
    RValue_Free(&result);
}
} // namespace

// The number is stored as a real, the kind a script's own numbers have, and needs no release.
void DsMap_AddIntViaScript(int32_t index, const char* key, int32_t value)
{
    RValue v = RValue_Real(value);
    AddViaScript(index, key, &v);
}

void DsMap_AddStringViaScript(int32_t index, const char* key, const char* value)
{
    RValue v;
    v.flags = 0;
    RValue_MakeString(&v, value ? value : "");
    AddViaScript(index, key, &v);
    // The string value belongs to this function, as AddViaScript only borrows it. It is freed
    // after the call, when the map has its own copy.
    RValue_Free(&v);
}

// The value stays the caller's, who still has to release it afterwards if it is counted.
void DsMap_AddValueViaScript(int32_t index, const char* key, const RValue* value)
{
    AddViaScript(index, key, value);
}

void InitDSFunctions()
{
// One name gives both the script name and the function made by DS_FN, so the two can't drift
// apart. The number is the argument count to register.
#define REG(name, n) Function_Add(#name, F_##name, n, false)
    REG(ds_set_precision, 1);
    REG(ds_exists, 2);
    REG(ds_stack_create, 0);
    REG(ds_stack_destroy, 1);
    REG(ds_stack_clear, 1);
    REG(ds_stack_copy, 2);
    REG(ds_stack_size, 1);
    REG(ds_stack_empty, 1);
    // The count -1 marks builtins that take a varying number of arguments, here any number of
    // values behind the handle.
    REG(ds_stack_push, -1);
    REG(ds_stack_pop, 1);
    REG(ds_stack_top, 1);
    REG(ds_stack_write, 1);
    // Registered with 2, although a third argument is looked at when present; LegacyArg depends on
    // the real count.
    REG(ds_stack_read, 2);
    REG(ds_queue_create, 0);
    REG(ds_queue_destroy, 1);
    REG(ds_queue_clear, 1);
    REG(ds_queue_copy, 2);
    REG(ds_queue_size, 1);
    REG(ds_queue_empty, 1);
    REG(ds_queue_enqueue, -1);
    REG(ds_queue_dequeue, 1);
    REG(ds_queue_head, 1);
    REG(ds_queue_tail, 1);
    REG(ds_queue_write, 1);
    REG(ds_queue_read, 2);
    REG(ds_list_create, 0);
    REG(ds_list_destroy, 1);
    REG(ds_list_clear, 1);
    REG(ds_list_copy, 2);
    REG(ds_list_size, 1);
    REG(ds_list_empty, 1);
    REG(ds_list_add, -1);
    REG(ds_list_insert, 3);
    REG(ds_list_replace, 3);
    REG(ds_list_delete, 2);
    REG(ds_list_find_index, 2);
    REG(ds_list_find_value, 2);
    REG(ds_list_is_map, 2);
    REG(ds_list_is_list, 2);
    REG(ds_list_mark_as_list, 2);
    REG(ds_list_mark_as_map, 2);
    REG(ds_list_sort, 2);
    REG(ds_list_shuffle, 1);
    REG(ds_list_write, 1);
    REG(ds_list_read, 2);
    REG(ds_list_set, 3);
    REG(ds_list_set_post, 3);
    REG(ds_list_set_pre, 3);
    // Registered with 0, while the function also accepts a bucket count as its one argument.
    REG(ds_map_create, 0);
    REG(ds_map_destroy, 1);
    REG(ds_map_clear, 1);
    REG(ds_map_copy, 2);
    REG(ds_map_size, 1);
    REG(ds_map_empty, 1);
    REG(ds_map_add, 3);
    REG(ds_map_set, 3);
    REG(ds_map_set_pre, 3);
    REG(ds_map_set_post, 3);
    REG(ds_map_add_list, 3);
    REG(ds_map_add_map, 3);
    REG(ds_map_replace, 3);
    REG(ds_map_replace_list, 3);
    REG(ds_map_replace_map, 3);
    REG(ds_map_delete, 2);
    REG(ds_map_exists, 2);
    REG(ds_map_keys_to_array, -1);
    REG(ds_map_values_to_array, -1);
    REG(ds_map_find_value, 2);
    REG(ds_map_is_map, 2);
    REG(ds_map_is_list, 2);
    REG(ds_map_find_previous, 2);
    REG(ds_map_find_next, 2);
    REG(ds_map_find_first, 1);
    REG(ds_map_find_last, 1);
    REG(ds_map_write, 1);
    REG(ds_map_read, 2);
    // These four are added without REG because their functions are defined elsewhere and don't
    // follow the F_ds_ naming.
    Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2, false);
    Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1, false);
    Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1, false);
    Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2, false);
    REG(ds_priority_create, 0);
    REG(ds_priority_destroy, 1);
    REG(ds_priority_clear, 1);
    REG(ds_priority_copy, 2);
    REG(ds_priority_size, 1);
    REG(ds_priority_empty, 1);
    REG(ds_priority_add, 3);
    REG(ds_priority_change_priority, 3);
    REG(ds_priority_find_priority, 2);
    REG(ds_priority_delete_value, 2);
    REG(ds_priority_delete_min, 1);
    REG(ds_priority_find_min, 1);
    REG(ds_priority_delete_max, 1);
    REG(ds_priority_find_max, 1);
    REG(ds_priority_write, 1);
    REG(ds_priority_read, 2);
    REG(ds_grid_create, 2);
    REG(ds_grid_destroy, 1);
    REG(ds_grid_copy, 2);
    REG(ds_grid_resize, 3);
    REG(ds_grid_width, 1);
    REG(ds_grid_height, 1);
    REG(ds_grid_clear, 2);
    // The tested versions are the ones registered. The unchecked ones have no script name of their
    // own and come in through DsGrid_SelectAccessors.
    REG(ds_grid_set, 4);
    REG(ds_grid_set_pre, 4);
    REG(ds_grid_set_post, 4);
    REG(ds_grid_add, 4);
    REG(ds_grid_multiply, 4);
    REG(ds_grid_set_region, 6);
    REG(ds_grid_add_region, 6);
    REG(ds_grid_multiply_region, 6);
    REG(ds_grid_set_disk, 5);
    REG(ds_grid_add_disk, 5);
    REG(ds_grid_multiply_disk, 5);
    REG(ds_grid_set_grid_region, 8);
    REG(ds_grid_add_grid_region, 8);
    REG(ds_grid_multiply_grid_region, 8);
    REG(ds_grid_get, 3);
    REG(ds_grid_get_sum, 5);
    REG(ds_grid_get_max, 5);
    REG(ds_grid_get_min, 5);
    REG(ds_grid_get_mean, 5);
    REG(ds_grid_get_disk_sum, 4);
    REG(ds_grid_get_disk_max, 4);
    REG(ds_grid_get_disk_min, 4);
    REG(ds_grid_get_disk_mean, 4);
    REG(ds_grid_value_exists, 6);
    REG(ds_grid_value_x, 6);
    REG(ds_grid_value_y, 6);
    REG(ds_grid_value_disk_exists, 5);
    REG(ds_grid_value_disk_x, 5);
    REG(ds_grid_value_disk_y, 5);
    REG(ds_grid_shuffle, 1);
    REG(ds_grid_write, 1);
    REG(ds_grid_read, 2);
    REG(ds_grid_sort, 3);
    REG(ds_grid_to_mp_grid, -1);
#undef REG
    // Has to agree with the accessors registered above, which are the bounds-tested ones.
    g_DsGridDebugChecks = true;
}
