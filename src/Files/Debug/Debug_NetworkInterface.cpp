// The remote debugger's link and its request commands.
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_Request.h"
#include "Files/Debug/Debug_Watch.h"
#include "Files/Debug/Profiler.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinVariable.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Device.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_Table.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

// Runs the game's side of a remote debugging link: it listens on TCP for a tool, checks and
// dispatches the tool's packets, and builds binary replies about the state of the running program.
// Debug_UpdateRemoteInterface serves the link during normal running, while Debug_PauseAndWait
// serves it in a loop while the game is held. Packets reach ProcessDebugPacket through the
// server's client object; it acts at once or lets a command writer fill a buffer whose size is
// patched before sending. g_DebuggerState and g_VMDebugger carry the link's state between these
// paths, and the VM calls in through hooks installed at start-up.
DebuggerState g_DebuggerState;
void (*g_DebugFlexPanelExport)(int32_t id, RValue* out) = nullptr;

namespace
{
constexpr uint32_t kMagic = DEBUG_PACKET_MAGIC;
constexpr size_t kPendingOutputLimit = 32767;
// Keeps the number of queued events within the 16-bit count that the status reply writes.
constexpr size_t kEventLimit = 4096;
// Debug_InstanceName returns pointers into these bytes, so such a name lasts only until the bytes
// are replaced or cleared.
std::vector<uint8_t> s_debugInfo;

// Fills in a size or count that was written as 0 beforehand, low byte first. The four bytes must
// already exist in the buffer.
void PatchU32(DebugBytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
}

void WriteU16(DebugBytes& out, uint16_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void WriteF32(DebugBytes& out, float v)
{
    // The float's bits are copied unchanged into an integer, so no rounding takes place.
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    VM_WriteU32(out, bits);
}

void Send(DebugReplyWriter* writer, const DebugBytes& out)
{
    if (writer && !out.empty()) writer->Write(out.data(), (int32_t)out.size());
}

void WriteMemory(DebugBytes& out)
{
    uint64_t inUse = 0, pools = 0, peak = 0;
    Debug_GetMemoryStats(&inUse, &pools, &peak);
    VM_WriteU32(out, (uint32_t)inUse);
    VM_WriteU64(out, pools);
}

void WriteStatus(DebugBytes& out, DebugRequest& in)
{
    DebuggerState& d = g_DebuggerState;
    const uint32_t echo = in.U32();
    const int32_t flags = in.S32();
    // The request is read in full before anything is drained, so a short one leaves the samples,
    // events and output queued for the next status request.
    if (in.shortRead)
    {
        VM_WriteU32(out, DEBUG_NOT_FOUND);
        return;
    }
    VM_WriteU32(out, d.paused ? 1 : 0);
    VM_WriteU32(out, echo);
    VM_WriteU32(out, (uint32_t)d.frameRateSamples.size());
    for (float f : d.frameRateSamples) WriteF32(out, f);
    // Each status reply empties the queues it has sent, so a sample, event or piece of output is
    // not sent twice.
    d.frameRateSamples.clear();
    VM_WriteU32(out, (uint32_t)d.framesLastSecond);
    WriteMemory(out);
    WriteU16(out, (uint16_t)d.events.size());
    for (const DebugEvent& e : d.events)
    {
        WriteU16(out, e.category);
        VM_WriteString(out, e.text.c_str());
    }
    d.events.clear();
    d.eventsOverflowed = false;
    VM_WriteString(out, d.pendingOutput.c_str());
    d.pendingOutput.clear();
    // Bit 0 turns the profiler on and bit 1 turns frame pacing off: flags of 3 do both, flags of 0
    // stop the profiler and restore the pacing.
    g_Profiler.SetActive(flags & 1);
    d.framePacing = !(flags & 2);
    g_Profiler.Serialise(out);
}

// [SECTION] Game state the tool asks for ------------------------------------------------------

// A variable by its slot when the tool knows the name (below the threshold), else -1 and the name.
void WriteVariableSlot(DebugBytes& out, int32_t slot, int32_t written)
{
    const int32_t threshold = Debug_NameThreshold();
    // The caller chooses the number to send: with a threshold of 100250, global 100007 goes out as
    // 7. Before any game data was sent the threshold is 0, so variables with ids from 0 up go by
    // name.
    if (slot < threshold)
    {
        VM_WriteU32(out, (uint32_t)written);
        return;
    }
    VM_WriteU32(out, 0xFFFFFFFFu);
    VM_WriteString(out, Variable_GetName(slot));
}

void WriteGlobals(DebugBytes& out, int32_t flags)
{
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    // Without flag 8 the count of 0 already written stands as an empty list.
    if (!(flags & 8) || !g_pGlobal) return;
    uint32_t n = 0;
    g_pGlobal->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            // The mask drops the kind's upper four bits before the comparison. Ids below 100000
            // and unset members are neither written nor counted.
            if (id < 100000 || (cell->kind & 0x0FFFFFFF) == RVK_Unset) return;
            // Struct values without an object, or with an object of kind 3 or 7, are left out as
            // well.
            if ((cell->kind & 0x0FFFFFFF) == RVK_Struct &&
                (!cell->pObj || cell->pObj->m_objectKind == 3 || cell->pObj->m_objectKind == 7))
                return;
            WriteVariableSlot(out, id, id - 100000);
            VM_WriteValue(out, *cell);
            ++n;
        });
    PatchU32(out, countAt, n);
}

void WriteDsCounts(DebugBytes& out)
{
    // The position alone tells the kind. Stacks come before maps here, while the kind numbers in
    // WriteDsContents are 1 for maps and 2 for stacks.
    for (int32_t used : {g_DsLists.used, g_DsStacks.used, g_DsMaps.used, g_DsQueues.used, g_DsPriorities.used,
                         g_DsGrids.used})
        VM_WriteU32(out, (uint32_t)used);
}

void WriteRoomInstances(DebugBytes& out, int32_t flags)
{
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    if (!(flags & 1) || !g_VMInstances.forEach) return;
    // The callback captures nothing, so the buffer and the running count travel through its
    // context pointer.
    struct Walk
    {
        DebugBytes* out;
        uint32_t n;
    } walk{&out, 0};
    g_VMInstances.forEach(
        -3, nullptr, nullptr,
        [](CScriptObject* o, bool pending, void* context)
        {
            // A pending instance is passed over without being counted, and returning true goes on
            // with the walk.
            if (pending) return true;
            Walk* w = (Walk*)context;
            VM_WriteU32(*w->out, (uint32_t)o->InstanceId());
            VM_WriteU32(*w->out, (uint32_t)o->InstanceObjectIndex());
            ++w->n;
            return true;
        },
        &walk);
    PatchU32(out, countAt, walk.n);
}

void WriteTextureLists(DebugBytes& out, int32_t flags)
{
    // Two zero counts keep the reply's layout when flag 4 is not set.
    if (!(flags & 4))
    {
        VM_WriteU32(out, 0);
        VM_WriteU32(out, 0);
        return;
    }
    std::vector<int32_t> pages, surfaces;
    for (int32_t i = 0; i < GR_Texture_TableLength(); ++i)
        if (GR_Texture_GetEntry(i)) pages.push_back(i);
    // Surface ids are table slots: walk until every live one was seen.
    const int32_t live = GR_Surface_Count();
    // The bound of 1 << 20 ids ends the walk even if fewer surfaces are found than the count
    // promised.
    for (int32_t id = 0; (int32_t)surfaces.size() < live && id < (1 << 20); ++id)
        if (GR_Surface_Exists(id)) surfaces.push_back(id);
    // Both counts come before both lists. A page takes one word, a surface two: its id and its
    // texture.
    VM_WriteU32(out, (uint32_t)pages.size());
    VM_WriteU32(out, (uint32_t)surfaces.size());
    for (int32_t p : pages) VM_WriteU32(out, (uint32_t)p);
    for (int32_t id : surfaces)
    {
        VM_WriteU32(out, (uint32_t)id);
        VM_WriteU32(out, (uint32_t)GR_Surface_GetTexture(id));
    }
}

// A live struct (or instance) the handle names; null for anything else. Only the
// collector's table and the instance walk decide: the number is never read through.
CScriptObject* LiveObject(uint64_t handle)
{
    // A handle wider than this build's pointers cannot name an object, and the test keeps the cast
    // below from cutting it short.
    if (handle == 0 || handle > UINTPTR_MAX) return nullptr;
    if (CScriptObject* o = GC_FindCollected((const void*)(uintptr_t)handle)) return o;
    struct Find
    {
        uint64_t handle;
        CScriptObject* found;
    } find{handle, nullptr};
    if (g_VMInstances.forEach)
        g_VMInstances.forEach(
            -3, nullptr, nullptr,
            [](CScriptObject* o, bool, void* context)
            {
                Find* f = (Find*)context;
                if ((uint64_t)(uintptr_t)o != f->handle) return true;
                f->found = o;
                // Returning false ends the walk, as the handle can match only one object.
                return false;
            },
            &find);
    return find.found;
}
// A list request's count, echoed into the reply; a count cut short (or, signed,
// below 0) answers the not-found marker instead, and the list is not read.
bool ListCount(DebugBytes& out, DebugRequest& in, int32_t* n)
{
    *n = in.S32();
    if (in.shortRead || *n < 0)
    {
        VM_WriteU32(out, DEBUG_NOT_FOUND);
        return false;
    }
    VM_WriteU32(out, (uint32_t)*n);
    return true;
}
// Large counts pass here, so the callers end their loops at the first short read: a count of a
// million with two entries sent stops at the third.
bool ListCount(DebugBytes& out, DebugRequest& in, uint32_t* n)
{
    *n = in.U32();
    if (in.shortRead)
    {
        VM_WriteU32(out, DEBUG_NOT_FOUND);
        return false;
    }
    VM_WriteU32(out, *n);
    return true;
}


// Members by name, the object's own first, then its prototypes' (the root
// prototype and method prototypes left out); unset members are not written.
void WriteStructMembers(DebugBytes& out, CScriptObject* object)
{
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    uint32_t n = 0;
    int32_t depth = 0;
    // The limit of 64 steps ends the walk even if the prototype chain runs in a circle.
    for (CScriptObject* o = object; o && depth < 64; o = o->m_prototype, ++depth)
    {
        if (o != object && (!o->m_prototype || (o->m_className && !strcmp(o->m_className, "[[Method]]")))) continue;
        // The ids first: a getter is script code and may change the members.
        std::vector<int32_t> ids;
        o->ForEachMember([&](int32_t id, RValue*) { ids.push_back(id); });
        for (int32_t id : ids)
        {
            // Looked up again by id, because a getter run for an earlier member may have removed
            // this one.
            RValue* cell = o->FindMemberById(id);
            if (!cell || (cell->kind & 0x0FFFFFFF) == RVK_Unset) continue;
            VM_WriteString(out, Variable_GetName(id));
            if ((cell->kind & 0x0FFFFFFF) != RVK_Accessor)
            {
                VM_WriteValue(out, *cell);
                ++n;
                continue;
            }
            // Read as a script reads it: the getter runs, its errors trapped.
            const RValue pair = *cell;
            RValue v = RValue_Undefined();
            // Both error flags are put back afterwards, so an error in a getter run for the tool
            // does not show up as one of the game's own.
            const bool savedTrapped = g_ErrorsTrapped, savedRaised = g_ErrorRaised;
            g_ErrorsTrapped = true;
            try
            {
                // The getter is given the object asked for, not the prototype that holds it, so an
                // inherited getter reads the right members.
                Accessor_CallGetter(object, &v, &pair);
            }
            catch (...)
            {
                v = RValue_Undefined();
            }
            g_ErrorsTrapped = savedTrapped;
            g_ErrorRaised = savedRaised;
            VM_WriteValue(out, v);
            // The getter's result belongs to this call and is released once it is written.
            if (RValue_IsCounted(v)) RValue_Free(&v);
            ++n;
        }
    }
    PatchU32(out, countAt, n);
}

void WriteObjectsByPointer(DebugBytes& out, DebugRequest& in)
{
    uint32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t handle = in.U64();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU64(out, handle);
        CScriptObject* o = LiveObject(handle);
        // An unknown handle or an object kind above 29 gets a 0 after its echoed handle, and the
        // rest of the list is still answered.
        if (!o || o->m_objectKind > 29)
        {
            VM_WriteU32(out, 0);
            continue;
        }
        VM_WriteU32(out, 1);
        WriteStructMembers(out, o);
    }
}

void WriteArrays(DebugBytes& out, DebugRequest& in)
{
    uint32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t handle = in.U64();
        // The entry's second field is read only to move on to the next entry; its value is not
        // used.
        in.U32();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU64(out, handle);
        const RefArray* a = nullptr;
        // The handle becomes an array pointer only after the collector has recognised it. Any
        // other number is answered as an array of length 0.
        if (handle && handle <= UINTPTR_MAX && GC_FindArrayOwner((const void*)(uintptr_t)handle))
            a = (const RefArray*)(uintptr_t)handle;
        const uint32_t length = a && a->length > 0 ? (uint32_t)a->length : 0;
        // The array is sent whole, so the first and third words are both its length and the one
        // between them is 0.
        VM_WriteU32(out, length);
        VM_WriteU32(out, 0);
        VM_WriteU32(out, length);
        for (uint32_t k = 0; k < length; ++k) VM_WriteValue(out, a->items[k]);
    }
}

// The window of a container of size elements: [first, first + count).
void DsWindow(int32_t size, int32_t start, int32_t* first, int32_t* count)
{
    // At most 50 elements are sent from a given start: of 120, start 0 gives 50, start 100 gives
    // 20 and start 130 none. A negative start asks for the whole container, which is sent only if
    // it has 50 elements or fewer.
    if (start >= 0)
    {
        *first = start;
        const int32_t left = size - start;
        *count = left < 0 ? 0 : left < 50 ? left : 50;
        return;
    }
    *first = 0;
    *count = size <= 50 ? size : 0;
}

void WriteDsContents(DebugBytes& out, DebugRequest& in)
{
    uint32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t kind = in.U32();
        const int32_t id = in.S32();
        const int32_t start = in.S32();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU32(out, kind);
        VM_WriteU32(out, (uint32_t)id);
        VM_WriteU32(out, start < 0 ? 0u : (uint32_t)start);
        int32_t first = 0, count = 0;
        // A container that is found writes its contents and continues with the next entry. Each
        // break leads to the not-found marker below the switch.
        switch (kind)
        {
        case 0:
            if (DsList* l = g_DsLists.Get(id))
            {
                DsWindow(l->Size(), start, &first, &count);
                VM_WriteU32(out, (uint32_t)l->Size());
                VM_WriteU32(out, (uint32_t)count);
                for (int32_t k = 0; k < count; ++k) VM_WriteValue(out, *l->GetItem(first + k));
                continue;
            }
            break;
        case 1:
        {
            // Held to the end of this case, so the map's size and its entries come from the same
            // locked state.
            DsMutexGuard lock;
            if (DsMap* m = g_DsMaps.Get(id); m && m->Ready())
            {
                DsWindow(m->Size(), start, &first, &count);
                VM_WriteU32(out, (uint32_t)m->Size());
                VM_WriteU32(out, (uint32_t)count);
                int32_t at = 0, written = 0;
                m->ForEach(
                    [&](DsMapEntry* e)
                    {
                        // The walk offers no early stop here, so entries outside the window are
                        // counted past: first 100 and count 20 write entries 100 to 119.
                        if (at++ < first || written >= count) return;
                        VM_WriteValue(out, e->key);
                        VM_WriteValue(out, e->value);
                        ++written;
                    });
                // Reports a walk that gave fewer entries than the count already sent.
                if (written < count)
                    g_ConsoleOutput.Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", (int)m->Size(),
                                           (int)first, (int)count);
                continue;
            }
            break;
        }
        case 2:
        {
            DsStack** table = nullptr;
            int32_t used = 0;
            table = DsStack_GetTable(&used);
            if (DsStack* st = table && id >= 0 && id < used ? table[id] : nullptr)
            {
                DsWindow(st->Size(), start, &first, &count);
                VM_WriteU32(out, (uint32_t)st->Size());
                VM_WriteU32(out, (uint32_t)count);
                // The window runs from the top of the stack down: with five items, position 0 is
                // m_items[4].
                for (int32_t k = 0; k < count; ++k) VM_WriteValue(out, st->m_items[st->m_count - 1 - (first + k)]);
                continue;
            }
            break;
        }
        case 3:
        {
            int32_t used = 0;
            DsQueue** table = DsQueue_GetTable(&used);
            if (DsQueue* q = table && id >= 0 && id < used ? table[id] : nullptr)
            {
                DsWindow(q->Size(), start, &first, &count);
                VM_WriteU32(out, (uint32_t)q->Size());
                VM_WriteU32(out, (uint32_t)count);
                // The queue's elements begin at m_head, not at the start of the storage.
                for (int32_t k = 0; k < count; ++k) VM_WriteValue(out, q->m_items[q->m_head + first + k]);
                continue;
            }
            break;
        }
        case 4:
        {
            int32_t used = 0;
            DsPriority** table = DsPriority_GetTable(&used);
            if (DsPriority* p = table && id >= 0 && id < used ? table[id] : nullptr)
            {
                DsWindow(p->Size(), start, &first, &count);
                VM_WriteU32(out, (uint32_t)p->Size());
                VM_WriteU32(out, (uint32_t)count);
                for (int32_t k = 0; k < count; ++k)
                {
                    // Each element is sent as a pair, the value first and then its priority as a
                    // double.
                    VM_WriteValue(out, p->m_values[first + k]);
                    VM_WriteF64(out, RValue_ToReal(&p->m_priorities[first + k]));
                }
                continue;
            }
            break;
        }
        case 5:
        {
            int32_t used = 0;
            DsGrid** table = DsGrid_GetTable(&used);
            if (DsGrid* g = table && id >= 0 && id < used ? table[id] : nullptr)
            {
                // A grid without cells is reported as 0 by 0, so the loops below never touch it.
                const int32_t w = g->HasCells() ? g->m_width : 0, h = g->HasCells() ? g->m_height : 0;
                int32_t columns;
                // A negative start sends the whole grid up to 400 cells: 20 by 20 goes out, 21 by
                // 20 sends only its size. Otherwise start picks one column. The 64-bit product
                // cannot overflow.
                if (start < 0) columns = (int64_t)w * h <= 400 ? w : 0;
                else columns = start < w ? 1 : 0;
                VM_WriteU32(out, (uint32_t)w);
                VM_WriteU32(out, (uint32_t)h);
                VM_WriteU32(out, (uint32_t)columns);
                for (int32_t x = start > 0 ? start : 0, c = 0; c < columns; ++x, ++c)
                    for (int32_t y = 0; y < h; ++y) VM_WriteValue(out, *g->Cell(x, y));
                continue;
            }
            break;
        }
        default: break;
        }
        VM_WriteU32(out, DEBUG_NOT_FOUND);
    }
}

void SetDsValue(DebugBytes& out, DebugRequest& in)
{
    const uint32_t kind = in.U32();
    // The three numbers arrive in this order for each kind of container; c is used only by grids,
    // as the second cell coordinate.
    const int32_t a = in.S32(), b = in.S32(), c = in.S32();
    const uint32_t type = in.U32();
    RValue v = RValue_Undefined();
    // Type 1 carries a length and text; any other type carries the eight bytes of a double.
    if (type == 1)
    {
        const uint32_t n = in.U32();
        const uint8_t* text = in.Take(n);
        // The text needs no terminator: it ends at its first zero byte or after n bytes.
        if (!in.shortRead) RValue_MakeString(&v, std::string((const char*)text, strnlen((const char*)text, n)).c_str());
    }
    else
    {
        const uint64_t bits = in.U64();
        double d;
        memcpy(&d, &bits, sizeof d);
        v = RValue_Real(d);
    }
    // Nothing has been stored at this point, so a request cut short leaves the containers as they
    // were.
    if (in.shortRead)
    {
        VM_WriteU32(out, DEBUG_NOT_FOUND);
        return;
    }
    DsMutexGuard lock; // the map's walk, and every store, as the builtins do
    RValue* slot = nullptr;
    DsGCProxy** proxy = nullptr;
    int32_t dsType = 0;
    void* container = nullptr;
    int32_t used = 0;
    switch (kind)
    {
    case 0:
        if (DsList* l = g_DsLists.Get(a)) slot = l->GetItem(b), proxy = &l->m_proxy, dsType = DS_TYPE_LIST, container = l;
        break;
    case 1:
        if (DsMap* m = g_DsMaps.Get(a); m && m->Ready() && b >= 0)
        {
            int32_t at = 0;
            // An entry is named by its position in the walk, as in WriteDsContents. A position
            // past the end leaves slot null, and nothing is stored.
            m->ForEach([&](DsMapEntry* e) { if (at++ == b) slot = &e->value; });
            proxy = &m->m_proxy, dsType = DS_TYPE_MAP, container = m;
        }
        break;
    case 2:
        if (DsStack** t = DsStack_GetTable(&used); t && a >= 0 && a < used && t[a] && b >= 0 && b < t[a]->m_count)
            slot = &t[a]->m_items[b], proxy = &t[a]->m_proxy, dsType = DS_TYPE_STACK, container = t[a];
        break;
    case 3:
        if (DsQueue** t = DsQueue_GetTable(&used); t && a >= 0 && a < used && t[a] && b >= 0 && b < t[a]->Size())
            slot = &t[a]->m_items[t[a]->m_head + b], proxy = &t[a]->m_proxy, dsType = DS_TYPE_QUEUE, container = t[a];
        break;
    case 4:
        if (DsPriority** t = DsPriority_GetTable(&used); t && a >= 0 && a < used && t[a] && b >= 0 && b < t[a]->m_count)
            slot = &t[a]->m_values[b], proxy = &t[a]->m_proxy, dsType = DS_TYPE_PRIORITY, container = t[a];
        break;
    case 5:
        if (DsGrid** t = DsGrid_GetTable(&used); t && a >= 0 && a < used && t[a] && t[a]->InBounds(b, c))
            slot = t[a]->Cell(b, c), proxy = &t[a]->m_proxy, dsType = DS_TYPE_GRID, container = t[a];
        break;
    default: break;
    }
    // The store is also given the container's proxy, type and address, not just the cell.
    if (slot) Ds_StoreValue(slot, &v, proxy, dsType, container);
    RValue_Free(&v);
    // Answers 1 if the value was stored, and 0 if the container or the position was not found.
    VM_WriteU32(out, slot ? 1 : 0);
}

void WriteBuffers(DebugBytes& out, DebugRequest& in)
{
    int32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t index = in.S32();
        const uint32_t block = in.U32();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU32(out, (uint32_t)index);
        IBuffer* b = Buffer_Get(index);
        if (!b)
        {
            // A missing buffer answers the marker after its index, and the remaining buffers are
            // still answered.
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            continue;
        }
        const uint64_t size = b->Size();
        // 64-bit: a block number from the tool times 1024 never wraps below the size.
        uint64_t offset = (uint64_t)block * 1024;
        // A block past the end becomes the last one: for 2500 bytes, block 9 gives offset 2048 and
        // a length of 452. An empty buffer gives 0 for both.
        if (offset >= size) offset = size ? (size - 1) / 1024 * 1024 : 0;
        const uint64_t length = size - offset < 1024 ? size - offset : 1024;
        VM_WriteU32(out, (uint32_t)size);
        VM_WriteU32(out, (uint32_t)b->Kind());
        VM_WriteU32(out, (uint32_t)b->Alignment());
        VM_WriteU32(out, b->Position());
        VM_WriteU32(out, (uint32_t)offset);
        VM_WriteU32(out, (uint32_t)length);
        if (length && b->Data()) out.insert(out.end(), b->Data() + offset, b->Data() + offset + length);
    }
}

// Declared ahead because WriteBreakState hands it to the VM's writer before its definition.
void WriteInstanceRecord(DebugBytes& out, CInstance* inst);

void WriteRenderState(DebugBytes& out, int32_t flags)
{
    if (!(flags & 2)) return;
    VM_WriteU32(out, 40);
    for (int32_t i = 0; i < 37; ++i) VM_WriteU32(out, g_States.GetRenderState(i));
    VM_WriteU32(out, GR_GetDrawColour());
    VM_WriteU32(out, (uint32_t)GR_AlphaToByte(GR_GetDrawAlpha()));
}

void WriteBreakState(DebugBytes& out, DebugRequest& in)
{
    DebuggerState& d = g_DebuggerState;
    const int32_t flags = in.S32();
    if (in.shortRead)
    {
        VM_WriteU32(out, DEBUG_NOT_FOUND);
        return;
    }
    VM_WriteU32(out, d.paused ? 1 : 0);
    // A running game gets a shorter reply without stack, output or error. The word just written
    // tells the tool which of the two forms follows.
    if (!d.paused)
    {
        WriteGlobals(out, flags);
        WriteDsCounts(out);
        WriteRoomInstances(out, flags);
        return;
    }
    WriteMemory(out);
    VM_WriteBreakState(out, flags, [](DebugBytes& o, CScriptObject* self)
                       { WriteInstanceRecord(o, static_cast<CInstance*>(self)); });
    WriteGlobals(out, flags);
    VM_WriteString(out, d.pendingOutput.c_str());
    // Output sent with a break state is removed from the queue, so the next status reply does not
    // repeat it.
    d.pendingOutput.clear();
    WriteDsCounts(out);
    WriteRoomInstances(out, flags);
    WriteRenderState(out, flags);
    VM_WriteU32(out, 0);
    WriteTextureLists(out, flags);
    VM_WriteString(out, d.lastError.c_str());
    // The error text goes out with one break state; the following ones carry an empty string.
    d.lastError.clear();
}

// The instance record (command 7, and the break state's self record).
void WriteInstanceRecord(DebugBytes& out, CInstance* inst)
{
    auto f = [&](float v) { WriteF32(out, v); };
    auto u = [&](uint32_t v) { VM_WriteU32(out, v); };
    // A stale bounding box is worked out first, so the four edges written below fit the instance's
    // present state.
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    const CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    // The fields have no tags and are known only by their order, so adding, dropping or moving one
    // shifts everything after it. Missing parts are therefore written as defaults.
    u((uint32_t)inst->i_id);
    u((uint32_t)inst->i_objectindex);
    f(inst->i_x), f(inst->i_y), f(inst->i_direction), f(inst->i_friction), f(inst->i_gravity), f(inst->i_gravitydir);
    f(inst->i_hspeed), f(inst->i_vspeed), f(inst->i_speed), f(inst->i_xprevious), f(inst->i_yprevious);
    u((uint32_t)inst->i_spriteindex);
    f(inst->i_imagealpha), f(inst->i_imageangle);
    u(inst->i_imageblend);
    f(inst->i_imageindex);
    u(sprite ? (uint32_t)sprite->m_numFrames : 0);
    f(inst->i_imagespeed), f(inst->i_imagescalex), f(inst->i_imagescaley);
    for (int32_t i = 0; i < 12; ++i) u((uint32_t)inst->GetAlarm(i));
    // Without path and time-line data the defaults below are sent, such as -1 for the indices and
    // 1 for the path scale.
    const CPathTimelineState* p = inst->pPath;
    u(p ? (uint32_t)p->i_pathindex : 0xFFFFFFFFu);
    f(p ? p->i_pathposition : 0), f(p ? p->i_pathpositionprevious : 0);
    u(p ? (uint32_t)p->i_pathend : 0);
    f(p ? p->i_pathscale : 1), f(p ? p->i_pathspeed : 0), f(p ? p->i_pathorientation : 0);
    f(inst->i_xstart), f(inst->i_ystart);
    u(inst->m_Instflags & INSTANCE_PERSISTENT ? 1 : 0);
    f(inst->i_depth);
    u(inst->m_Instflags & INSTANCE_VISIBLE ? 1 : 0);
    u((uint32_t)inst->i_maskindex);
    u(inst->m_Instflags & INSTANCE_SOLID ? 1 : 0);
    f(inst->i_bbox[1]), f(inst->i_bbox[3]), f(inst->i_bbox[0]), f(inst->i_bbox[2]);
    // Sizes and origins are scaled and keep the scale's sign: a 32 pixel wide sprite at -2 gives
    // -64.
    f(sprite ? (float)sprite->m_width * inst->i_imagescalex : 0);
    f(sprite ? (float)sprite->m_height * inst->i_imagescaley : 0);
    f(sprite ? (float)sprite->m_xOrigin * inst->i_imagescalex : 0);
    f(sprite ? (float)sprite->m_yOrigin * inst->i_imagescaley : 0);
    // The physics fields read as the built-in variables of their names do (0 when
    // such a read fails), all 0 without a body.
    static const struct
    {
        const char* name;
        bool real;
    } kPhysics[] = {{"phy_active", false},           {"phy_fixed_rotation", false},   {"phy_rotation", true},
                    {"phy_linear_velocity_x", true}, {"phy_linear_velocity_y", true}, {"phy_speed_x", true},
                    {"phy_speed_y", true},           {"phy_position_x", true},        {"phy_position_y", true},
                    {"phy_angular_velocity", true},  {"phy_bullet", false},           {"phy_com_x", true},
                    {"phy_com_y", true},             {"phy_dynamic", false},          {"phy_kinematic", false},
                    {"phy_inertia", true},           {"phy_mass", true},              {"phy_sleeping", false}};
    for (const auto& field : kPhysics)
    {
        double d = 0;
        if (inst->m_pPhysicsObject)
        {
            const BuiltinVariable* row = VM_BuiltinRow(VM_BuiltinFind(field.name));
            RValue v = RValue_Undefined();
            const bool savedTrapped = g_ErrorsTrapped, savedRaised = g_ErrorRaised;
            // Errors are trapped and the raised flag cleared, so a failing getter can be told from
            // a good one. Both flags are restored after the read.
            g_ErrorsTrapped = true;
            g_ErrorRaised = false;
            // Only a number or a boolean is taken; any other result leaves the field at 0.
            if (row && row->getter && row->getter(inst, 0, &v) && !g_ErrorRaised &&
                ((v.kind & 0x0FFFFFFF) == RVK_Number || (v.kind & 0x0FFFFFFF) == RVK_Bool))
                d = v.val;
            g_ErrorsTrapped = savedTrapped;
            g_ErrorRaised = savedRaised;
            if (RValue_IsCounted(v)) RValue_Free(&v);
        }
        // Both forms take four bytes, so the record's length does not depend on which kind a field
        // is.
        if (field.real) f((float)d);
        else u(d != 0 ? 1 : 0);
    }
    u(p ? (uint32_t)p->i_timelineindex : 0xFFFFFFFFu);
    u(inst->m_Instflags & INSTANCE_TIMELINE_RUNNING ? 1 : 0);
    f(p ? p->i_timelinespeed : -1), f(p ? p->i_timelineposition : -1);
    u(inst->m_Instflags & INSTANCE_TIMELINE_LOOP ? 1 : 0);
    VM_WriteValue(out, RValue_Real(inst->i_layer));
    RValue sequence = RValue_Undefined();
    if (inst->m_pSequenceInstance)
    {
        // The value only borrows the instance's pointer, which is why it is not released after it
        // is written.
        sequence.kind = RVK_Struct;
        sequence.pObj = inst->m_pSequenceInstance;
    }
    VM_WriteValue(out, sequence);
    const uint32_t ui = inst->m_Instflags & INSTANCE_UI_LAYER ? 1 : 0;
    u(ui);
    // 2 stands for GUI space and wins over 1 for a UI layer; 0 means neither.
    u(inst->m_Instflags & INSTANCE_GUI_SPACE ? 2 : ui);
    const size_t countAt = out.size();
    u(0);
    uint32_t n = 0;
    inst->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            if ((cell->kind & 0x0FFFFFFF) == RVK_Unset) return;
            // Instance variables send their id unchanged, whereas WriteGlobals takes 100000 off.
            WriteVariableSlot(out, id, id);
            VM_WriteValue(out, *cell);
            ++n;
        });
    PatchU32(out, countAt, n);
}

// Instances by id, through the id table only.
void WriteInstances(DebugBytes& out, DebugRequest& in)
{
    uint32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t id = in.S32();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU32(out, (uint32_t)id);
        CScriptObject* o = VM_InstanceById(id);
        // The kind is checked before the cast below, because the id table hands back a general
        // script object.
        if (!o || o->m_objectKind != OBJK_Instance)
        {
            VM_WriteU32(out, 0);
            continue;
        }
        VM_WriteU32(out, 1);
        WriteInstanceRecord(out, static_cast<CInstance*>(o));
    }
}

// Flex-panel nodes by index, each described as a new struct (only in a batch).
void WriteObjectsById(DebugBytes& out, DebugRequest& in)
{
    uint32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t index = in.U64();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU64(out, index);
        RValue v = RValue_Undefined();
        // Without the hook, or with an index that does not fit 32 signed bits, v stays undefined
        // and the answer is 0.
        if (g_DebugFlexPanelExport && index <= 0x7FFFFFFF) g_DebugFlexPanelExport((int32_t)index, &v);
        if ((v.kind & 0x0FFFFFFF) == RVK_Struct && v.pObj)
        {
            VM_WriteU32(out, 1);
            WriteStructMembers(out, v.pObj);
        }
        else VM_WriteU32(out, 0);
        // The struct was made just for this reply and is released after its members are written.
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
}

// Surfaces and textures as RGBA8 pixels; anything not of that format, not on the
// device or not found is -1.
void WriteImages(DebugBytes& out, DebugRequest& in)
{
    int32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t id = in.S32();
        const uint32_t kind = in.U32();
        if (in.shortRead)
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        const bool surface = kind == 0;
        // Kind 0 names a surface, whose texture page is looked up; otherwise the id is the page
        // itself. A surface that does not exist gives -1, which fails the range test below.
        const int32_t page = surface ? (GR_Surface_Exists(id) ? GR_Surface_GetTexture(id) : -1) : id;
        CTexture* t = g_GR_DeviceReady && page >= 0 && page < GR_Texture_TableLength() && GR_Texture_GetEntry(page)
                          ? GR_Texture_GetDeviceTexture(page)
                          : nullptr;
        uint8_t* pixels = nullptr;
        if (t && t->m_format == 6 && t->m_width > 0 && t->m_height > 0)
        {
            // Drawing still waiting in the batch is sent to the device first, so the pixels read
            // back include it.
            GR_Batch_Flush();
            pixels = surface ? GR_Surface_ReadPixels(t, 0, 0, t->m_width, t->m_height)
                             : GR_Texture_ReadRegion(t, 0, 0, t->m_width, t->m_height);
        }
        if (!pixels)
        {
            // This single word stands where the page number would be, and no size or pixels follow
            // it.
            VM_WriteU32(out, 0xFFFFFFFFu);
            continue;
        }
        // Four bytes per pixel, so 256 by 128 gives 131072.
        const uint64_t bytes = (uint64_t)t->m_width * (uint64_t)t->m_height * 4;
        VM_WriteU32(out, (uint32_t)page);
        VM_WriteU32(out, surface ? (uint32_t)id : 0xFFFFFFFFu);
        VM_WriteU32(out, (uint32_t)t->m_width);
        VM_WriteU32(out, (uint32_t)t->m_height);
        VM_WriteU32(out, (uint32_t)bytes);
        out.insert(out.end(), pixels, pixels + bytes);
        // The pixel block belongs to this function and is released once it is copied into the
        // reply.
        MemMgr_Free(pixels);
    }
}

// Each watch is evaluated in a frame of its own; the current one is left as it was.
void WriteWatches(DebugBytes& out, DebugRequest& in)
{
    uint32_t n = 0;
    if (!ListCount(out, in, &n)) return;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t id = in.U32();
        DebugExpression e;
        // An expression that cannot be loaded ends the whole list, because the start of the next
        // entry is then unknown.
        if (in.shortRead || !Debug_LoadExpression(in, true, &e))
        {
            VM_WriteU32(out, DEBUG_NOT_FOUND);
            return;
        }
        VM_WriteU32(out, id);
        RValue v = RValue_Undefined();
        Debug_EvaluateCode(e, &v);
        VM_WriteValue(out, v);
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
}

// Serves single commands and the entries of a batch alike, with the request placed at the
// command's own fields. An unknown number adds nothing to the reply.
void ReadCommand(uint32_t command, DebugBytes& out, DebugRequest& in)
{
    switch (command)
    {
    case 1: WriteStatus(out, in); break;
    case 7: WriteInstances(out, in); break;
    case 8: WriteObjectsByPointer(out, in); break;
    case 10: WriteWatches(out, in); break;
    case 11: WriteBreakState(out, in); break;
    case 12: WriteArrays(out, in); break;
    case 13: WriteDsContents(out, in); break;
    case 16: WriteBuffers(out, in); break;
    case 17: SetDsValue(out, in); break;
    case 18: WriteImages(out, in); break;
    // Reached only from a batch; as a packet of its own, command 15 goes to Debug_SendNoReply.
    case 15: VM_WriteU32(out, DEBUG_NOT_FOUND); break;
    default: g_ConsoleOutput.Output("Debug_ReadCommand: unknown command %d\n", (int)command); break;
    }
}

void UpdateBreakpoints(const uint8_t* packet, int32_t size)
{
    DebugRequest in{packet, (size_t)size};
    // Skips the four header words, which ProcessDebugPacket has already checked.
    in.pos = 16;
    const uint32_t n = in.U32();
    // The breakpoints are restored before the list changes. In normal service they are applied
    // again by Debug_UpdateRemoteInterface, after the server has handled its packets.
    VM_RestoreBreakpoints();
    for (uint32_t i = 0; i < n && !in.shortRead; ++i)
    {
        const uint64_t address = in.U64();
        const uint32_t set = in.U32();
        const uint32_t m = in.U32();
        const uint8_t* condition = in.Take(m);
        // An entry cut short is dropped, while the entries before it stay in force.
        if (in.shortRead) break;
        if (set) VM_AddBreakpoint(address, (int32_t)m, m ? condition : nullptr);
        else VM_RemoveBreakpoint(address);
    }
    // Set even for an empty list, because Debug_WaitForDebugger holds start-up until this has
    // arrived.
    g_DebuggerState.breakpointsReceived = true;
}

// Notes the line, code, self and call depth at which a step begins and then lets the game go.
// Modes 0 to 2 are steps; any other value becomes -1, with which Debug_PauseAndWait reports a
// plain continue.
void RecordStep(uint32_t mode)
{
    VMDebugger& v = g_VMDebugger;
    VMExecState* st = VM_CurrentState;
    // With no script running there is no place to step from, so the start is left blank.
    if (!st)
    {
        v.stepLine = -1;
        v.stepCode = nullptr;
        v.stepDepth = 0;
        v.stepSelf = nullptr;
    }
    else
    {
        v.stepLine = VM_DebugLine(st, st->currentOffset);
        v.stepCode = st->pBuffer;
        v.stepSelf = st->pSelf;
        v.stepDepth = VM_DebugDepth();
    }
    g_DebuggerState.paused = false;
    g_Profiler.SetPaused(false);
    v.stepMode = mode <= 2 ? (int32_t)mode : -1;
}

void Restart()
{
    DebuggerState& d = g_DebuggerState;
    d.restartPending = true;
    // Breakpoints stay held out until Debug_RestartDone lifts this and applies them again.
    g_VMBreakpointsHeldOut = true;
    VM_RestoreBreakpoints();
    Room_RequestRestart();
    // A held game has to be let go, or it would never reach the restart it was asked for.
    if (d.paused) Debug_SetPausedState(false);
}

bool PauseHook() { return Debug_PauseAndWait(); }
void ServiceHook() { Debug_UpdateRemoteInterface(); }
bool ErrorHook(const char* text)
{
    DebuggerState& d = g_DebuggerState;
    // False tells the caller that the error was not shown to a tool.
    if (!d.server || !d.connected || d.closing) return false;
    // Set before the wait, because the tool fetches the text through a break-state request while
    // the game is held.
    d.lastError = text ? text : "";
    // A step mode left over from before would end the wait after its first round.
    g_VMDebugger.stepMode = -1;
    Debug_PauseAndWait();
    d.lastError.clear();
    return true;
}

// The debug server's one client is the tool's link.
class ToolClients final : public NetworkClientOwner
{
  public:
    void ClientConnected(vxSocket*) override { Debug_ClientConnected(); }
    void ClientDisconnected(vxSocket*) override { Debug_ClientDisconnected(); }
    void Packet(vxSocket* socket, const uint8_t* bytes, int32_t length) override
    {
        // The writer lives only for this packet, so a reply has to be written before the call
        // returns.
        DebugReplyWriter writer(socket);
        ProcessDebugPacket(&writer, bytes, length);
    }
};
ToolClients s_toolClients;

// The surfaces' lives in the event list the status reply carries.
void SurfaceEvent(int32_t kind, int32_t width, int32_t height, int32_t id)
{
    // Kinds other than 0 and 1 are reported as the surface being freed.
    if (kind == 0)
        Debug_LogEvent(4, "Create %ix%i surface (id %i)", (int)width, (int)height, (int)id);
    else if (kind == 1)
        Debug_LogEvent(4, "Resize surface to %ix%i (id %i)", (int)width, (int)height, (int)id);
    else
        Debug_LogEvent(4, "Free surface (id %i)", (int)id);
}

// The constant exists for its initialiser, which installs the hooks during static initialisation
// without a call from start-up code.
const bool s_filled = []
{
    g_GraphicsDebug.surfaceEvent = SurfaceEvent;
    g_VMDebugger.pauseAndWait = PauseHook;
    g_VMDebugger.service = ServiceHook;
    g_VMDebugger.errorPause = ErrorHook;
    g_VMDebugger.evaluateCondition = Debug_EvaluateCondition;
    return true;
}();
} // namespace

int32_t DebugReplyWriter::Write(const uint8_t* bytes, int32_t size)
{
    return m_socket ? m_socket->Write(bytes, size) : -1;
}

// Tries up to five consecutive ports when fallbacks are allowed, so port 7000 may end as 7004;
// m_port keeps the one that opened. Throws if none opens, which Debug_StartServer turns into
// false.
DbgTCPServer::DbgTCPServer(int32_t port, bool tryFallbackPorts, const char* bindAddress)
{
    m_server = new vxServer(false);
    if (bindAddress) m_server->bindAddress = bindAddress;
    const int32_t tries = tryFallbackPorts ? 5 : 1;
    for (int32_t i = 0; i < tries; ++i)
    {
        g_ConsoleOutput.Output("Trying debugger server port: %d\n", (int)(port + i));
        if (m_server->Open(eSocketType_tcp, port + i, 1, &s_toolClients) == 0)
        {
            m_port = port + i;
            g_ConsoleOutput.Output("[DbgServer]%d\n", (int)m_port);
            return;
        }
    }
    // The destructor does not run for an object whose constructor throws, so the server has to be
    // deleted here.
    delete m_server;
    m_server = nullptr;
    throw std::runtime_error("Unable to create DbgTCPServer_Server");
}

DbgTCPServer::~DbgTCPServer()
{
    if (!m_server) return;
    // The tool's socket is in no table: only the server's set knows it.
    if (m_server->sockets)
    {
        NetworkLock lock;
        // The clients are gathered first, so that removing them does not disturb the walk over the
        // socket set. The listening socket is left out.
        std::vector<vxSocket*> clients;
        for (int32_t i = 0; i < m_server->sockets->Count(); ++i)
            if (m_server->sockets->At(i) != m_server->listening) clients.push_back(m_server->sockets->At(i));
        for (vxSocket* c : clients)
        {
            m_server->RemoveClient(c);
            c->Close();
            delete c;
        }
    }
    delete m_server;
}

void DbgTCPServer::Process()
{
    if (m_server) m_server->Process();
}

void Debug_InitRemoteInterface() {}

bool Debug_StartServer(int32_t port)
{
    DebuggerState& d = g_DebuggerState;
    // A second call succeeds without opening anything, and its port is ignored.
    if (d.server) return true;
    g_ReleaseConsoleOutput.Output("Start debug server2\n");
    try
    {
        d.server = new DbgTCPServer(port, true, d.bindAddress.empty() ? nullptr : d.bindAddress.c_str());
    }
    catch (const std::exception&)
    {
        // When the constructor throws, d.server is never assigned, so it stays null and a later
        // call may try again.
        g_ReleaseConsoleOutput.Output("[DbgServer]Failed\n");
        return false;
    }
    d.serverPort = d.server->Port();
    d.consoleMirror = false;
    // Opens the ping socket only if a tool address is set; without one the game just listens.
    DebuggerCreateIPSocket();
    d.waitingForDebugger = true;
    if (g_DeviceHostOps.setIdleTimer) g_DeviceHostOps.setIdleTimer(false);
    g_VMDebugger.serverExists = true;
    g_VMDebuggerInterface = true;
    return true;
}

DebugHostOps g_DebugHostOps;

static void HostIdleWait(int64_t microseconds)
{
    // The host's own wait takes the place of the sleep when it is installed, and it is called for
    // zero or negative times too.
    if (g_DebugHostOps.idleWait)
        g_DebugHostOps.idleWait(microseconds);
    else if (microseconds > 0)
        usleep((useconds_t)microseconds);
}

// Pumps the host's events; true (from then on) once a person closed the window.
static bool HostClosed()
{
    DebuggerState& d = g_DebuggerState;
    if (d.closing) return true;
    // Events are pumped before the question is asked, so a close made since the last call is seen.
    if (g_DebugHostOps.pumpEvents) g_DebugHostOps.pumpEvents();
    // Without a closeRequested hook the wait cannot be ended this way.
    if (!g_DebugHostOps.closeRequested || !g_DebugHostOps.closeRequested()) return false;
    g_ConsoleOutput.Output("Debugger wait ended: the window was closed\n");
    d.closing = true;
    return true;
}

void Debug_WaitForDebugger()
{
    DebuggerState& d = g_DebuggerState;
    if (!d.server || !d.waitingForDebugger) return;
    // Said whatever the log level: start-up holds here until a tool connects.
    g_ConsoleOutput.Output("Waiting for debugger to connect...\n");
    // The first service of an unpaused game clears waitingForDebugger, so from then on it is the
    // tool's breakpoint packet that ends the wait. A closed window or a vanished server ends it
    // too.
    while (d.server && (d.waitingForDebugger || !d.breakpointsReceived))
    {
        if (HostClosed()) return;
        Debug_UpdateRemoteInterface();
        HostIdleWait(500); // a real peer on a real socket: let it speak
    }
}

// The order matters: the ping socket and the server are released while the state still names them,
// and only then is the state reset.
void Debug_Shutdown()
{
    DebuggerState& d = g_DebuggerState;
    DebuggerDestroyIPSocket();
    delete d.server;
    VM_ResetBreakpoints();
    g_VMBreakpointsHeldOut = false;
    g_VMBreakpointsSuspended = false;
    // This also resets the addresses kept in the state, so they must be set again before another
    // start.
    d = DebuggerState{};
    s_debugInfo.clear();
    Debug_ResetGameData();
    Debug_FreeWatchInstance();
    g_VMDebugger.serverExists = false;
    g_VMDebugger.connected = false;
    g_VMDebugger.stepMode = -1;
    g_VMDebugger.breakNow = false;
    g_VMDebuggerInterface = false;
}

void DebuggerCreateIPSocket()
{
    DebuggerState& d = g_DebuggerState;
    if (d.toolAddress.empty()) return;
    g_ConsoleOutput.Output("DebuggerCreateIPSocket\n");
    // Held until the slot is filled or freed, so other users of the lock never see it half set up.
    NetworkLock lock;
    const int32_t slot = Network_AllocSocketSlot();
    if (slot >= 0)
    {
        vxSocket* s = new vxSocket(eSocketType_udp, NETWORK_SCRIPT_MESSAGE_LIMIT);
        s->id = slot;
        s->SetBufferSize(65536);
        s->Init();
        Network_Entry(slot)->socket = s;
        // A negative descriptor means the socket did not open; its slot is given back and no pings
        // are sent.
        if (s->descriptor < 0)
        {
            FreeSocket(slot);
            d.pingSocket = -1;
        }
        else d.pingSocket = slot;
    }
    d.pingSocketValid = d.pingSocket >= 0;
}

void DebuggerDestroyIPSocket()
{
    DebuggerState& d = g_DebuggerState;
    if (d.pingSocket >= 0)
    {
        g_ConsoleOutput.Output("DebuggerDestroyIPSocket %d\n", (int)d.pingSocket);
        // The lock covers only the freeing of the slot. Calling this without an open socket just
        // clears the valid flag.
        NetworkLock lock;
        FreeSocket(d.pingSocket);
        d.pingSocket = -1;
    }
    d.pingSocketValid = false;
}

static void Ping()
{
    DebuggerState& d = g_DebuggerState;
    const int64_t now = Timing_Time();
    if (now - d.lastPingTime <= 500000) return;
    NetworkLock lock;
    // The time is taken before the socket is looked up, so a missing socket is not tried again on
    // each call.
    d.lastPingTime = now;
    g_ConsoleOutput.Output("PingIP %s Port:%d\n", d.toolAddress.c_str(), (int)d.toolPort);
    SocketTableEntry* e = d.pingSocket < NETWORK_MAX_SOCKETS ? Network_UsedEntry(d.pingSocket) : nullptr;
    if (!e || !e->socket) return;
    // The message is exactly these eight characters, with no terminating zero.
    static const uint8_t kPing[] = {'L', 'F', 'S', ':', 'P', 'i', 'n', 'g'};
    const int32_t sent = e->socket->SendUDP(d.toolAddress.c_str(), d.toolPort, kPing, sizeof kPing, true);
    g_ConsoleOutput.Output("---sent= %d\n", (int)sent);
}

void Debug_UpdateRemoteInterface()
{
    DebuggerState& d = g_DebuggerState;
    if (!d.server) return;
    g_VMDebugger.lastService = Timing_Time();
    // Breakpoints are taken out while packets are handled and put back afterwards, so changes made
    // by a packet take effect together.
    VM_RestoreBreakpoints();
    d.server->Process();
    VM_ApplyBreakpoints();
    if (d.waitingForDebugger && !d.paused)
    {
        d.waitingForDebugger = false;
        d.paused = false;
    }
    if (d.pingSocketValid) Ping();
    // Stops at 128 samples if no status request collects them, and a paused game adds none.
    if (!d.paused && d.frameRateSamples.size() < 128) d.frameRateSamples.push_back((float)d.realFrameRate);
    // The quit command only sets a flag, because it arrives inside the server's own Process call.
    // The server is deleted here, outside that call and once the client has gone.
    if (!d.connected && d.quitRequested)
    {
        g_ConsoleOutput.Output("Killing debug server\n");
        d.quitRequested = false;
        VM_ClearBreakpoints();
        delete d.server;
        d.server = nullptr;
        g_VMDebugger.serverExists = false;
    }
}

// Holds the game by serving the link in a loop. Returns true only when the tool asks for a step;
// continuing, closing the window and losing the server return false.
bool Debug_PauseAndWait()
{
    DebuggerState& d = g_DebuggerState;
    if (!d.server) return false;
    g_VMDebugger.breakNow = false;
    // Once the window was closed the game is not held again, so it can run to its end.
    if (d.closing) return false;
    d.paused = true;
    g_Profiler.SetPaused(true);
    for (;;)
    {
        // The window stays alive while the game is held; closing it lets the
        // game finish its frame unheld, after which the host ends the run.
        if (HostClosed())
        {
            g_VMDebugger.stepMode = -1;
            Debug_SetPausedState(false);
            return false;
        }
        g_VMDebugger.lastService = Timing_Time();
        // Only the server is run here: pings and frame-rate samples wait until
        // Debug_UpdateRemoteInterface is called again.
        if (d.server) d.server->Process();
        // Tested before the paused flag, because RecordStep clears that flag as well and a step
        // would otherwise look like a continue.
        if (g_VMDebugger.stepMode >= 0) return true;
        if (!d.paused || !d.server) return false;
        HostIdleWait(500);
    }
}

void Debug_SetConnected(bool connected)
{
    DebuggerState& d = g_DebuggerState;
    d.connected = connected;
    // The VM keeps its own copy of the flag, and the two have to agree.
    g_VMDebugger.connected = connected;
    if (connected) g_ConsoleOutput.Output("Debugger connected\n");
    else
    {
        g_ConsoleOutput.Output("Debugger disconnected\n");
        // The tool may have turned pacing off through a status request, so it comes back when the
        // tool leaves.
        d.framePacing = true;
    }
}

bool Debug_IsConnected() { return g_DebuggerState.connected; }
bool Debug_IsPaused() { return g_DebuggerState.paused; }

// Sets the flag and forgets where a step began, but does not itself wait. stepMode is left alone,
// so callers that end a step reset it themselves.
void Debug_SetPausedState(bool paused)
{
    g_DebuggerState.paused = paused;
    g_Profiler.SetPaused(paused);
    g_VMDebugger.stepLine = -1;
    g_VMDebugger.stepCode = nullptr;
    g_VMDebugger.stepSelf = nullptr;
    g_VMDebugger.breakNow = false;
}

void Debug_RestartDone()
{
    DebuggerState& d = g_DebuggerState;
    // Does nothing unless the tool asked for the restart, so restarts made by the game itself may
    // call it as well.
    if (!d.server || !d.restartPending) return;
    d.restartPending = false;
    g_VMBreakpointsHeldOut = false;
    VM_ApplyBreakpoints();
}

void Debug_ClientConnected()
{
    // Pings serve only to be found by the tool, so they stop once it has connected.
    DebuggerDestroyIPSocket();
    Debug_SetConnected(true);
}

void Debug_ClientDisconnected()
{
    // The breakpoints go with the tool, as nobody would be left to release a game that hit one.
    VM_ClearBreakpoints();
    // Clearing the flag also ends the loop in Debug_PauseAndWait if the game is being held.
    Debug_SetPausedState(false);
    g_VMDebugger.stepMode = -1;
    g_Profiler.SetActive(false);
    Debug_SetConnected(false);
}

void ProcessDebugPacket(DebugReplyWriter* writer, const uint8_t* packet, int32_t size)
{
    if (!packet || size < 16) return;
    DebugRequest in{packet, (size_t)size};
    // The words are read from left to right, magic first and header size second. A packet that
    // differs in either is dropped without a reply.
    if (in.U32() != kMagic || in.U32() != DEBUG_HEADER_SIZE) return;
    // The third word is passed over; the length comes from the size parameter instead.
    in.U32();
    const uint32_t command = in.U32();
    DebuggerState& d = g_DebuggerState;
    switch (command)
    {
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19: Debug_ProcessCommandPacket(command, writer, packet, size); break;
    case 2: Debug_SendGameData(writer); break;
    case 3: Debug_SetPausedState(true); break;
    case 4: Debug_SetPausedState(false); break;
    // Letting the game go is part of RecordStep, so no separate continue command is needed.
    case 6: RecordStep(in.U32()); break;
    case 9: UpdateBreakpoints(packet, size); break;
    case 14: Restart(); break;
    case 15: Debug_SendNoReply(writer); break;
    case 20:
        d.quitRequested = true;
        g_ConsoleOutput.Output("Got Debugger quit command\n");
        break;
    case 21: Debug_SendVXDebug(writer); break;
    default: g_ConsoleOutput.Output("ProcessDebugPacket called with unknown command %d\n", (int)command); break;
    }
}

// Builds a reply of magic, size, command and body. Command 19 is a batch: its body holds a count
// and then, for each entry, the command number and that command's own answer.
void Debug_ProcessCommandPacket(uint32_t command, DebugReplyWriter* writer, const uint8_t* packet, int32_t size)
{
    DebugBytes out;
    out.reserve(131072);
    VM_WriteU32(out, kMagic);
    VM_WriteU32(out, 0);
    VM_WriteU32(out, command);
    DebugRequest in{packet, (size_t)size};
    // The cursor goes straight to the command's fields, past the 16-byte header.
    in.pos = 16;
    if (command == 19)
    {
        int32_t n = 0;
        if (ListCount(out, in, &n))
        {
            // Each entry needs its command word: a count beyond the bytes sent ends at the end.
            for (int32_t i = 0; i < n; ++i)
            {
                const uint32_t c = in.U32();
                if (in.shortRead)
                {
                    VM_WriteU32(out, DEBUG_NOT_FOUND);
                    break;
                }
                // The number is repeated before each answer, so the tool can tell which layout
                // follows.
                VM_WriteU32(out, c);
                // 22 answers only in a batch (alone it is no packet command).
                if (c == 22) WriteObjectsById(out, in);
                else ReadCommand(c, out, in);
            }
        }
    }
    else ReadCommand(command, out, in);
    // The size covers the whole reply, including these header words.
    PatchU32(out, 4, (uint32_t)out.size());
    Send(writer, out);
}

void Debug_SendNoReply(DebugReplyWriter* writer)
{
    DebugBytes out;
    VM_WriteU32(out, kMagic);
    // The size is known in advance: four words of four bytes.
    VM_WriteU32(out, 16);
    VM_WriteU32(out, 15);
    VM_WriteU32(out, DEBUG_NOT_FOUND);
    Send(writer, out);
}

void Debug_SetDebugInfo(const uint8_t* bytes, size_t size)
{
    // A null pointer empties the store whatever size is given.
    s_debugInfo.assign(bytes, bytes + (bytes ? size : 0));
}

const char* Debug_InstanceName(uint32_t index)
{
    // The file is the tool's: every word and offset is checked against its bytes.
    const std::vector<uint8_t>& f = s_debugInfo;
    auto word = [&](size_t at) { return (uint32_t)f[at] | (uint32_t)f[at + 1] << 8 | (uint32_t)f[at + 2] << 16 | (uint32_t)f[at + 3] << 24; };
    if (f.size() < 8 || memcmp(f.data(), "FORM", 4) != 0) return nullptr;
    // Each chunk is a four-byte tag, a four-byte size and its payload. A chunk at 8 with size 20
    // has its payload at 16, and the next begins at 36.
    for (size_t at = 8; at + 8 <= f.size();)
    {
        const size_t size = word(at + 4), payload = at + 8;
        // Compared by subtraction, which cannot wrap: the loop condition keeps payload within the
        // file.
        if (size > f.size() - payload) return nullptr;
        if (memcmp(f.data() + at, "INST", 4) == 0)
        {
            if (size < 4) return nullptr;
            const uint32_t count = word(payload);
            // The index must lie below the stored count and within the words the chunk really has:
            // a size of 12 leaves room for two offsets.
            if (index >= count || (uint64_t)index >= (size - 4) / 4) return nullptr;
            // The offset counts from the start of the file, not of the chunk.
            const size_t name = word(payload + 4 + 4 * (size_t)index);
            // The name must end inside the file, since callers read it as a C string.
            if (name >= f.size() || !memchr(f.data() + name, 0, f.size() - name)) return nullptr;
            return (const char*)f.data() + name;
        }
        at = payload + size;
    }
    return nullptr;
}

// The reply has only magic and size before the stored bytes, with no command word. Without stored
// bytes a zero word follows instead, which makes 12 bytes in total.
void Debug_SendVXDebug(DebugReplyWriter* writer)
{
    DebugBytes out;
    VM_WriteU32(out, kMagic);
    VM_WriteU32(out, 0);
    if (s_debugInfo.empty()) VM_WriteU32(out, 0);
    else out.insert(out.end(), s_debugInfo.begin(), s_debugInfo.end());
    PatchU32(out, 4, (uint32_t)out.size());
    g_ConsoleOutput.Output("Debug_SendVXDebug: packet size %d\n", (int)out.size());
    Send(writer, out);
}

void Debug_LogEvent(uint16_t category, const char* format, ...)
{
    DebuggerState& d = g_DebuggerState;
    if (!d.server) return;
    // When the list is full the new event is dropped and the older ones stay. A status reply makes
    // room again.
    if (d.events.size() >= kEventLimit)
    {
        d.eventsOverflowed = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters and a terminator.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    d.events.push_back({category, text});
}

void Debug_AppendOutput(const char* text)
{
    DebuggerState& d = g_DebuggerState;
    if (!text) return;
    const size_t n = strlen(text);
    // With 32000 characters waiting, a text of 766 still fits and one of 767 does not.
    if (d.pendingOutput.size() + n >= kPendingOutputLimit) return; // dropped whole
    d.pendingOutput += text;
}

void Debug_NoteFrame(double realFrameRate, int32_t framesLastSecond)
{
    // These values are only kept here: the rate is sampled by Debug_UpdateRemoteInterface, and the
    // frame count goes out with the status reply.
    g_DebuggerState.realFrameRate = realFrameRate;
    g_DebuggerState.framesLastSecond = framesLastSecond;
}

void Debug_GetMemoryStats(uint64_t* inUse, uint64_t* pools, uint64_t* peak)
{
    const int64_t pool = MemoryManager::GetPoolUsage();
    const int64_t total = MemoryManager::GetTotal();
    // Pool memory is taken off the total. The test matters because a negative difference would
    // become a huge unsigned number: a total of 900 and a pool of 1000 give 0.
    if (inUse) *inUse = (uint64_t)(total > pool ? total - pool : 0);
    if (pools) *pools = (uint64_t)(pool > 0 ? pool : 0);
    if (peak) *peak = (uint64_t)MemoryManager::GetPeak();
}
