// The game-data reply: seven tagged sections after the version.
#include "Files/Debug/Debug_GameData.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/FlexPanel/FlexPanel_Node.h"
#include "Files/UILayer/UILayer.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Builds one binary reply that describes the loaded game to the authoring tool: a fixed header,
// then sections for code, objects, scripts, functions and variable names, room code, UI-layer code
// and time lines. Each writer appends to the same byte buffer, and a count not known beforehand is
// written as 0 and patched once its entries are out. The order matters, because the UI-layer
// section continues the instance-name numbering where the room section stopped. Sending also sets
// s_nameThreshold, which later decides whether other replies name a variable by number or by text.
int32_t s_nameThreshold = 0;

// Overwrites four bytes that are already in the buffer, low byte first. The buffer is not grown
// here, so at + 4 must not exceed its size.
void Patch(DebugBytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
}

// Gives 0 for a missing block or one without loaded bytecode, so callers can write the result
// without a test.
uint64_t AddressOf(const CCodeBlock* c)
{
    return c && c->m_pVM ? (uint64_t)(uintptr_t)c->m_pVM->m_pCode : 0;
}

void WriteCode(DebugBytes& out)
{
    VM_WriteU32(out, 0x434F4445);
    // The place is kept as an offset because the buffer may move in memory as it grows.
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    uint32_t n = 0;
    for (CCodeBlock* c = g_pFirstCodeBlock; c; c = c->m_pNext, ++n)
    {
        VM_WriteU32(out, (uint32_t)c->m_codeIndex);
        VM_WriteString(out, c->m_pName);
    }
    Patch(out, countAt, n);
    g_ConsoleOutput.Output("%d code buffers added (%d)\n", (int)n, (int)out.size());
}

void WriteObjects(DebugBytes& out)
{
    VM_WriteU32(out, 0x4F424A5F);
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    uint32_t n = 0;
    for (int32_t i = 0; i < Object_Count(); ++i)
    {
        CObject* o = Object_Get(i);
        // Empty slots are left out and not counted; the index sent with each object shows the
        // gaps.
        if (!o) continue;
        ++n;
        VM_WriteU32(out, (uint32_t)o->m_index);
        VM_WriteU32(out, o->m_flags);
        VM_WriteU32(out, (uint32_t)o->m_spriteIndex);
        VM_WriteU32(out, (uint32_t)o->m_maskIndex);
        VM_WriteU32(out, (uint32_t)o->m_depth);
        VM_WriteU32(out, (uint32_t)o->m_parentIndex);
        VM_WriteString(out, o->m_name);
        // Fifteen event lists follow each object, and a type without events still writes its count
        // of 0, so a list's position gives its type.
        for (int32_t type = 0; type < 15; ++type)
        {
            const size_t eventsAt = out.size();
            VM_WriteU32(out, 0);
            uint32_t events = 0;
            o->m_events.ForEach(
                [&](int64_t key, CEvent* e)
                {
                    // The key's upper half is the event type and its lower half the number within
                    // it: 0x0000000300000002 is number 2 of type 3. The whole map is walked once
                    // per type.
                    if ((int32_t)(key >> 32) != type || !e || !e->code) return;
                    VM_WriteU32(out, (uint32_t)key);
                    VM_WriteU32(out, (uint32_t)e->code->m_codeIndex);
                    VM_WriteU64(out, AddressOf(e->code));
                    VM_WriteString(out, e->code->m_pName);
                    ++events;
                });
            Patch(out, eventsAt, events);
        }
    }
    Patch(out, countAt, n);
}

void WriteScripts(DebugBytes& out)
{
    VM_WriteU32(out, 0x53435254);
    VM_WriteU32(out, (uint32_t)(g_ScriptSlotCount > 0 ? g_ScriptSlotCount : 0));
    for (int32_t i = 0; i < g_ScriptSlotCount; ++i)
    {
        CScriptDef* s = g_ScriptSlots[i];
        // Unused slots are still written, so an entry's position stays equal to the script's
        // index.
        if (!s)
        {
            VM_WriteU32(out, 0xFFFFFFFFu);
            VM_WriteString(out, "<unused>");
            continue;
        }
        if (!s->code || !s->code->m_pVM)
        {
            // With -1 as the code index only the name follows, without the two addresses, so a
            // reader must test the index first.
            VM_WriteU32(out, 0xFFFFFFFFu);
            VM_WriteString(out, s->name);
            continue;
        }
        // Clearing the top bit means that a real entry can never look like the -1 marker.
        VM_WriteU32(out, s->codeIndex & 0x7FFFFFFFu);
        VM_WriteU64(out, AddressOf(s->code));
        // The second address is the script's entry point: a block at 0x1000 with a start offset of
        // 0x40 gives 0x1040. A negative offset counts as 0.
        VM_WriteU64(out, AddressOf(s->code) + (uint64_t)(s->code->m_startOffset > 0 ? s->code->m_startOffset : 0));
        VM_WriteString(out, s->name);
    }
}

void WriteFunctions(DebugBytes& out)
{
    VM_WriteU32(out, 0x46554E43);
    VM_WriteU32(out, (uint32_t)Function_Count());
    for (int32_t i = 0; i < Function_Count(); ++i) VM_WriteString(out, Function_GetName(Function_Get(i)));
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    uint32_t n = 0;
    const int32_t names = Variable_NameCount();
    for (int32_t i = 0; i < names; ++i)
    {
        const char* name = Variable_GetName(100000 + i);
        // Nameless variables are skipped, so each entry carries its id instead of relying on its
        // position.
        if (!name || !*name) continue;
        VM_WriteU32(out, (uint32_t)(100000 + i));
        VM_WriteString(out, name);
        ++n;
    }
    Patch(out, countAt, n);
    // Skipped names count too, since the threshold is compared with ids: 250 names give 100250.
    s_nameThreshold = 100000 + names;
}

// One instance's creation-code entry; its name is the next in the debug file's
// instance-name list, which room and UI-layer instances share.
void WriteInstanceCode(DebugBytes& out, const CCodeBlock* c, int32_t id, uint32_t* names)
{
    VM_WriteU32(out, (uint32_t)c->m_codeIndex);
    VM_WriteU64(out, AddressOf(c));
    // The counter moves once per entry written, so callers must drop instances without loaded code
    // before they call; otherwise the later names would shift.
    VM_WriteString(out, Debug_InstanceName((*names)++));
    VM_WriteU32(out, (uint32_t)id);
}

// Returns the number of instance entries written (the UI layers' names follow).
uint32_t WriteRoomCode(DebugBytes& out)
{
    uint32_t names = 0;
    VM_WriteU32(out, 0x43434F44);
    const int32_t rooms = Room_GetCount();
    VM_WriteU32(out, (uint32_t)(rooms > 0 ? rooms : 0));
    for (int32_t i = 0; i < rooms; ++i)
    {
        CRoom* r = Room_GetByIndex(i);
        if (!r)
        {
            // A missing room keeps its place with a one-byte name holding only a zero, no creation
            // code and no instances.
            VM_WriteU32(out, 1);
            out.push_back(0);
            VM_WriteU32(out, 0xFFFFFFFFu);
            VM_WriteU32(out, 0);
            continue;
        }
        VM_WriteString(out, r->name);
        if (r->creationCode && r->creationCode->m_pVM)
        {
            VM_WriteU32(out, (uint32_t)r->creationCode->m_codeIndex);
            VM_WriteU64(out, AddressOf(r->creationCode));
        }
        else VM_WriteU32(out, 0xFFFFFFFFu);
        const size_t countAt = out.size();
        VM_WriteU32(out, 0);
        uint32_t n = 0;
        for (int64_t k = 0; r->instanceRecords && r->instanceCodeSlots && k < r->instanceRecordCount; ++k)
        {
            RoomInstanceRecord rec;
            if (!r->instanceRecords[k]) continue;
            // The record is copied out, so the stored bytes need no particular alignment.
            memcpy(&rec, r->instanceRecords[k], sizeof rec);
            // The code index is the first of a pair of slots, so record 3 reads slot 6. A negative
            // id means no code.
            CCodeBlock* c = rec.id >= 0 ? Code_GetBlock(r->instanceCodeSlots[2 * k]) : nullptr;
            if (!c || !c->m_pVM) continue;
            WriteInstanceCode(out, c, rec.id, &names);
            ++n;
        }
        Patch(out, countAt, n);
    }
    return names;
}

// The holder's instance elements, and those below it, in the order of the
// layer's records (the data order counts up through the tree depth first).
void CollectInstances(const UIElementHolder* h, std::vector<const UIInstanceElement*>* out, int32_t depth)
{
    // The depth limit ends the recursion even if the tree is deeper than expected.
    if (!h || depth > FLEXPANEL_MAX_DEPTH) return;
    for (const UIElement* e : h->elements)
        if (e && e->kind == UIE_Instance) out->push_back(static_cast<const UIInstanceElement*>(e));
    if (!h->node) return;
    const int32_t n = FlexPanel_ChildCount(h->node);
    for (int32_t i = 0; i < n; ++i) CollectInstances(FlexPanel_GetElements(FlexPanel_Child(h->node, i)), out, depth + 1);
}

void WriteUILayerCode(DebugBytes& out, uint32_t names)
{
    VM_WriteU32(out, 0x55494343);
    const std::vector<UILayer*>& layers = UILayer_List();
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    uint32_t n = 0;
    for (const UILayer* l : layers)
    {
        std::vector<const UIInstanceElement*> found;
        CollectInstances(l, &found, 0);
        // The walk meets a holder's own elements before those of its children, so the result is
        // sorted into data order, which the shared name list follows. Equal orders keep their walk
        // order.
        std::stable_sort(found.begin(), found.end(),
                         [](const UIInstanceElement* a, const UIInstanceElement* b) { return a->dataOrder < b->dataOrder; });
        for (const UIInstanceElement* e : found)
        {
            const CCodeBlock* c = e->instanceId >= 0 ? Code_GetBlock(e->creationCode) : nullptr;
            if (!c || c->m_codeIndex == -1 || !c->m_pVM) continue;
            WriteInstanceCode(out, c, e->instanceId, &names);
            ++n;
        }
    }
    Patch(out, countAt, n);
}

void WriteTimeLines(DebugBytes& out)
{
    VM_WriteU32(out, 0x544D4C4E);
    const int32_t count = TimeLine_Count();
    VM_WriteU32(out, (uint32_t)(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i)
    {
        CTimeLine* t = TimeLine_Get(i);
        // An unused time line is sent with no moments, which keeps positions equal to indices.
        if (!t)
        {
            VM_WriteString(out, "Unused");
            VM_WriteU32(out, 0);
            continue;
        }
        VM_WriteString(out, TimeLine_GetName(i));
        VM_WriteU32(out, (uint32_t)t->GetMomentCount());
        for (int32_t m = 0; m < t->GetMomentCount(); ++m)
        {
            const TimelineMoment* moment = t->GetMomentEvent(m);
            const CCodeBlock* c = moment && moment->event ? moment->event->code : nullptr;
            VM_WriteU32(out, (uint32_t)t->GetMomentTime(m));
            // A moment without code has -1 as its index and 0 as its address, so the entries of a
            // time line are equally long.
            VM_WriteU32(out, c ? (uint32_t)c->m_codeIndex : 0xFFFFFFFFu);
            VM_WriteU64(out, AddressOf(c));
        }
    }
}
} // namespace

void Debug_SendGameData(DebugReplyWriter* writer)
{
    DebugBytes out;
    out.reserve(131072);
    // The second word is the reply's total size, patched at offset 4 once the last section is
    // written.
    VM_WriteU32(out, 0xBE11C0DEu);
    VM_WriteU32(out, 0);
    VM_WriteU32(out, 2);
    VM_WriteU32(out, 0x5645525F);
    VM_WriteU32(out, 22);
    VM_WriteU32(out, 3);
    WriteCode(out);
    WriteObjects(out);
    WriteScripts(out);
    WriteFunctions(out);
    // The argument is evaluated before the call, so the room section goes out first and its name
    // count is passed on.
    WriteUILayerCode(out, WriteRoomCode(out));
    WriteTimeLines(out);
    Patch(out, 4, (uint32_t)out.size());
    if (writer) writer->Write(out.data(), (int32_t)out.size());
}

int32_t Debug_NameThreshold() { return s_nameThreshold; }
void Debug_ResetGameData() { s_nameThreshold = 0; }
