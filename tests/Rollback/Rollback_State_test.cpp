// The rollback game-state format in a running game (the whole start-up, fake
// clock): managed instances saved into the ring and restored from it, with shared
// objects, self and instance references, refs inside and outside the saved set,
// strings without text, unsaved kinds, methods, curves, deactivated instances and
// instances made or destroyed after the saved frame; the summary and the diff of
// real states; and every truncation and a sweep of byte mutations of a real
// state, which give messages and never a read outside the block.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Rollback/Rollback_Diff.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_State.h"
#include "Files/Rollback/Rollback_Sync.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <map>

namespace
{
// Game callbacks over the state format, as the session manager's are.
class StateCallbacks : public RollbackGameCallbacks
{
  public:
    std::vector<std::string> messages;
    int32_t SaveGameState(uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength) override
    {
        Rollback_SaveState(0, block, length, ids, idsLength, &messages);
        return 1;
    }
    int32_t CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    int32_t LoadGameState(const uint8_t* block, int32_t length, const uint8_t* ids,
                          int32_t idsLength) override
    {
        Rollback_LoadState(block, length, ids, idsLength, nullptr, nullptr, &messages);
        return 1;
    }
    int32_t DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    void LogGameState(const char*, const uint8_t* block, int32_t length) override
    {
        Rollback_PrintStateSummary(block, length);
    }
    void DiffGameStates(const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl) override
    {
        RollbackDiffContext ctx;
        Rollback_DiffStates(&ctx, a, al, b, bl);
    }
    uint8_t* AllocStateBuffer(int32_t size) override { return (uint8_t*)MemMgr_Alloc((size_t)size); }
    void FreeStateBuffer(uint8_t* block) override { Rollback_FreeBlock(block); }
    void AdvanceFrame() override {}
    int32_t OnRollbackEvent(const RollbackEvent*) override { return 1; }
    int32_t ArePlayersReady() override { return 1; }
};

StateCallbacks* s_callbacks = nullptr;
RollbackSync* s_ring = nullptr;
int s_tick = 0;
std::map<int, std::function<void()>> s_stages;

void F_Stage(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    ++s_tick;
    auto it = s_stages.find(s_tick);
    if (it != s_stages.end()) it->second();
    result = RValue_Real(s_tick);
}

CInstance* Inst(int32_t id)
{
    return VM_FindInstanceById(id);
}
RValue* Member(CScriptObject* o, const char* name)
{
    return o ? o->FindMemberByName(name) : nullptr;
}
uint32_t KindOf(CScriptObject* o, const char* name)
{
    RValue* v = Member(o, name);
    return v ? RValue_Kind(*v) : RVK_Unset;
}
void Set(CScriptObject* o, const char* name, const RValue& v)
{
    o->AddValue(name, &v, 0);
}
RValue StructOf(CScriptObject* o)
{
    RValue v = RValue_Undefined();
    v.pObj = o;
    v.kind = RVK_Struct;
    return v;
}
RValue NewArray(const std::vector<double>& items)
{
    RValue v = RValue_Undefined();
    RefArray* a = Array_NewResult(v);
    GCTempRoot keep(a->owner);
    for (size_t i = 0; i < items.size(); ++i)
    {
        RValue e = RValue_Real(items[i]);
        Array_Put(a, (int32_t)i, &e);
    }
    return v;
}
CScriptObject* NewStruct(CScriptObject* holder, const char* name)
{
    RValue v = RValue_Undefined();
    CScriptObject* s = Struct_New(&v);
    Set(holder, name, v);
    return s;
}

// Two movers and an unmanaged instance in play, a third mover deactivated.
const char* kGame = R"(
.code ctl_step
    push.i 100005
    conv.i.v
    call.i instance_deactivate_object 1
    popnull.v
    call.i test_rb_stage 0
    popnull.v
    exit.i
.end
.object Ctl
    .event step 0 ctl_step
.endobject
.object Mover managed=1
.endobject
.object Other
.endobject
.rooms 0
.room Main width=200 height=200
    .instance Ctl 0 0 100001
    .instance Mover 10 20 100002
    .instance Mover 30 40 100003
    .instance Other 50 60 100004
    .instance Mover 70 80 100005
    .order 100001 100002 100003 100004 100005
    .layer Inst instances id=1 depth=0
    .ids 100001 100002 100003 100004 100005
.endroom
)";

class RollbackState : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        s_tick = 0;
        s_stages.clear();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_rb_stage", F_Stage, 0, false); };
        RollbackInput_InitStatics();
        s_callbacks = new StateCallbacks();
        s_ring = new RollbackSync();
        RollbackSyncConfig config;
        config.callbacks = s_callbacks;
        s_ring->Configure(config);
    }
    void TearDown() override
    {
        // The ring outlives the game's last frame: its blocks are bytes only.
        delete s_ring;
        delete s_callbacks;
        s_ring = nullptr;
        s_callbacks = nullptr;
        RollbackInput_InitStatics();
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    int RunGame(long long frames) { return Run("-game \"" + Write(kGame) + "\"", frames); }
    bool Printed(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    void (*m_saved)() = nullptr;
};

bool HasMessage(const std::vector<std::string>& m, const std::string& text)
{
    return std::any_of(m.begin(), m.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The values every restore test starts from, on 100002 and 100003.
void SetUpValues()
{
    CInstance* a = Inst(100002);
    CInstance* b = Inst(100003);
    ASSERT_TRUE(a && b);
    RValue arr = NewArray({1, 2});
    Set(a, "shared", arr);
    Set(b, "shared", arr);
    CScriptObject* st = NewStruct(a, "st");
    st->AddReal("v", 0.5, 0);
    Set(b, "st", StructOf(st));
    Set(a, "me", StructOf(a));
    Set(a, "other", StructOf(b));
    RValue ref;
    RValue_SetRef(ref = RValue_Undefined(), 0x4000001, 100004); // unmanaged: outside the set
    Set(a, "r_out", ref);
    RValue_SetRef(ref, 0x4000001, 100003);
    Set(a, "r_in", ref);
    RValue nostr = RValue_Undefined();
    nostr.kind = RVK_String;
    nostr.pStr = nullptr;
    Set(a, "nostr", nostr);
    RValue v3 = RValue_Undefined();
    v3.kind = RVK_Vec3;
    Set(a, "v3", v3);
    a->AddReal("hp", 7, 0);
    a->SetAlarm(3, 12);
    // A method of a builtin, bound to the struct.
    int32_t fn = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &fn));
    RValue args[2] = {StructOf(st), RValue_Real(fn)};
    RValue m = RValue_Undefined();
    F_Method(m, a, a, 2, args);
    Set(a, "meth", m);
    // A curve with one channel of two points.
    AnimationCurve* c = g_AnimCurveManager.CreateCurve();
    ASSERT_TRUE(c);
    c->m_name = (char*)MemMgr_Alloc(6);
    memcpy(c->m_name, "bumpy", 6);
    auto* ch = new AnimationCurveChannel();
    c->m_channels.push_back(ch);
    GC_WriteBarrier(c, ch);
    ch->m_name = (char*)MemMgr_Alloc(3);
    memcpy(ch->m_name, "ch", 3);
    ch->m_type = 2;
    for (float x : {0.0f, 1.0f})
    {
        auto* p = new CurvePoint();
        p->m_posx = x;
        p->m_value = x * 3;
        p->m_outY = 0.25f;
        ch->m_points.push_back(p);
        GC_WriteBarrier(ch, p);
    }
    Set(a, "curve", StructOf(c));
}

// Save, change everything, restore: the saved state is back, matched by id,
// with the new instance gone and the destroyed one back under a new id.
TEST_F(RollbackState, ARestoreBringsBackTheSavedFrameOfTheManagedInstances)
{
    std::vector<uint32_t> saveIds;
    s_stages[1] = [] { SetUpValues(); };
    s_stages[2] = [&]
    {
        s_ring->StoreFrame();
        const RollbackSavedFrame* f = s_ring->NewestFrame();
        ASSERT_TRUE(f->state && f->ids);
        // Two movers in play (the deactivated one and the unmanaged one are not saved).
        int32_t n;
        memcpy(&n, f->ids, 4);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(f->idsSize, 12);
        EXPECT_TRUE(HasMessage(s_callbacks->messages, "Can't serialize RValue with kind=4 (vec3)."));
        s_callbacks->messages.clear();
        // The changes after the saved frame.
        CInstance* a = Inst(100002);
        a->i_x = 500;
        a->SetAlarm(3, 1);
        a->AddReal("extra", 1, 0);
        a->AddReal("hp", 99, 0);
        Inst(100005)->i_x = 77; // deactivated: not the rollback's
        CInstance* made = Instance_CreateDepth(1, 0, nullptr, nullptr, 5, 5);
        ASSERT_TRUE(made);
        made->m_Instflags |= INSTANCE_MANAGED;
        saveIds.push_back((uint32_t)made->i_id);
        Instance_Destroy(Inst(100003));
    };
    s_stages[3] = [&]
    {
        s_ring->RestoreFrame(0);
        const auto& m = s_callbacks->messages;
        EXPECT_TRUE(HasMessage(m, "Invalid RValue in deserialisation."));
        // 100003 was gone when 100002's record named it, and comes back under a new id.
        EXPECT_TRUE(
            HasMessage(m, "Couldn't find instance 100003 of object 1 (Mover) referenced in rollback data."));
        CInstance* a = Inst(100002);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->i_x, 10);
        EXPECT_EQ(a->GetAlarm(3), 12);
        EXPECT_EQ(RValue_ToReal(Member(a, "hp")), 7);
        EXPECT_EQ(Member(a, "extra"), nullptr); // set after the saved frame: removed
        EXPECT_EQ(Inst(100005)->i_x, 77);
        EXPECT_FALSE(Inst((int32_t)saveIds[0]) && !(Inst((int32_t)saveIds[0])->m_Instflags & INSTANCE_DEAD));
        EXPECT_EQ(Inst(100003), nullptr);
        // The recreated mover: fields and members back, sharing with 100002.
        CInstance* b = nullptr;
        for (CInstance* i = Instance_First(); i; i = i->m_pNext)
            if (i->i_objectindex == 1 && i->i_id != 100002 && i->i_id != 100005 &&
                !(i->m_Instflags & INSTANCE_DEAD))
                b = i;
        ASSERT_TRUE(b);
        EXPECT_EQ(b->i_x, 30);
        EXPECT_EQ(b->i_y, 40);
        EXPECT_TRUE(b->m_Instflags & INSTANCE_MANAGED);
        ASSERT_EQ(KindOf(a, "shared"), RVK_Array);
        ASSERT_EQ(KindOf(b, "shared"), RVK_Array);
        EXPECT_EQ(Member(a, "shared")->pArr, Member(b, "shared")->pArr);
        EXPECT_EQ(Member(a, "shared")->pArr->length, 2);
        ASSERT_EQ(KindOf(a, "st"), RVK_Struct);
        EXPECT_EQ(Member(a, "st")->pObj, Member(b, "st")->pObj);
        EXPECT_STREQ(Member(a, "st")->pObj->m_className, "___struct___");
        EXPECT_EQ(RValue_ToReal(Member(Member(a, "st")->pObj, "v")), 0.5);
        ASSERT_EQ(KindOf(a, "me"), RVK_Struct);
        EXPECT_EQ(Member(a, "me")->pObj, a);
        EXPECT_EQ(KindOf(a, "other"), RVK_Undefined);
        EXPECT_EQ(KindOf(a, "r_out"), RVK_Undefined);
        ASSERT_EQ(KindOf(a, "r_in"), RVK_Ref);
        EXPECT_EQ(Ref_Code(*Member(a, "r_in")), 0x4000001u);
        EXPECT_EQ(Ref_Index(*Member(a, "r_in")), 100003);
        ASSERT_EQ(KindOf(a, "nostr"), RVK_String);
        EXPECT_STREQ(RValue_StringText(*Member(a, "nostr")), "\x04");
        EXPECT_EQ(KindOf(a, "v3"), RVK_Undefined);
        ASSERT_EQ(KindOf(a, "meth"), RVK_Struct);
        auto* meth = static_cast<CMethodObject*>(Member(a, "meth")->pObj);
        EXPECT_EQ(meth->m_objectKind, OBJK_Method);
        EXPECT_EQ(meth->BoundObject(), Member(a, "st")->pObj);
        ASSERT_EQ(KindOf(a, "curve"), RVK_Struct);
        auto* c = static_cast<AnimationCurve*>(Member(a, "curve")->pObj);
        ASSERT_EQ(c->m_objectKind, 11);
        EXPECT_STREQ(c->m_name, "bumpy");
        ASSERT_EQ(c->m_channels.size(), 1u);
        AnimationCurveChannel* ch = c->Channel(0);
        EXPECT_STREQ(ch->m_name, "ch");
        EXPECT_EQ(ch->m_type, 2);
        ASSERT_EQ(ch->m_points.size(), 2u);
        EXPECT_EQ(ch->Point(1)->m_value, 3);
        EXPECT_EQ(ch->Point(1)->m_outY, 0.25f);
        // The state saved again is the state that was saved.
        uint8_t *block, *ids;
        int32_t length, idsLength;
        std::vector<std::string> ignored;
        Rollback_SaveState(0, &block, &length, &ids, &idsLength, &ignored);
        // Less what the restore could not keep: the instance value "other" (20
        // bytes, now an undefined of 4) and the ref to the recreated mover (8, now 4).
        EXPECT_EQ(length, s_ring->frames[0].stateSize - 16 - 4);
        Rollback_FreeBlock(block);
        Rollback_FreeBlock(ids);
        s_callbacks->messages.clear();
    };
    ASSERT_EQ(RunGame(4), 0);
    EXPECT_EQ(s_tick, 4);
}

struct Saved
{
    std::vector<uint8_t> state, ids;
};
Saved SaveNow()
{
    uint8_t *block, *ids;
    int32_t length, idsLength;
    std::vector<std::string> ignored;
    Rollback_SaveState(0, &block, &length, &ids, &idsLength, &ignored);
    Saved s{std::vector<uint8_t>(block, block + length), std::vector<uint8_t>(ids, ids + idsLength)};
    Rollback_FreeBlock(block);
    Rollback_FreeBlock(ids);
    return s;
}

void Diff(const char* tag, const Saved& a, const Saved& b)
{
    g_ConsoleOutput.Output("-- %s\n", tag);
    RollbackDiffContext ctx;
    Rollback_DiffStates(&ctx, a.state.data(), (int32_t)a.state.size(), b.state.data(),
                        (int32_t)b.state.size());
}

// The lines printed after "-- tag" up to the next "-- ".
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& tag)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines)
    {
        if (l.rfind("-- ", 0) == 0)
        {
            in = l == "-- " + tag;
            continue;
        }
        if (in) out.push_back(l);
    }
    return out;
}

// The diff's lines for the Part's cases, and the summary of a real state.
TEST_F(RollbackState, TheDiffPrintsExactlyTheFieldsThatDifferAndTheSummaryTheState)
{
    Saved base;
    size_t length = 0;
    s_stages[1] = [&]
    {
        CInstance* a = Inst(100002);
        CInstance* b = Inst(100003);
        a->AddReal("r", 0.1, 0);
        CScriptObject* st = NewStruct(a, "st");
        st->AddReal("v", 1, 0);
        Set(b, "st", StructOf(st));
        base = SaveNow();
        length = base.state.size();
        Diff("same", base, base);
        a->AddReal("r", 0.1 + 1e-12, 0);
        Diff("tiny", base, SaveNow());
        a->AddReal("r", 0.1, 0);
        a->SetAlarm(2, 5);
        a->m_nMouseOver = -3;
        Diff("alarm", base, SaveNow());
        a->SetAlarm(2, -1);
        a->m_nMouseOver = 2;
        // 100003 now holds a copy of the struct the two shared.
        CScriptObject* copy = NewStruct(b, "st");
        copy->AddReal("v", 1, 0);
        Diff("copied", base, SaveNow());
        Set(b, "st", StructOf(st));
        CInstance* made = Instance_CreateDepth(1, 0, nullptr, nullptr, 5, 5);
        made->m_Instflags |= INSTANCE_MANAGED;
        Diff("count", base, SaveNow());
        g_ConsoleOutput.Output("-- summary\n");
        Rollback_PrintStateSummary(base.state.data(), (int32_t)base.state.size());
        g_ConsoleOutput.Output("-- end\n");
    };
    ASSERT_EQ(RunGame(2), 0);
    const std::string head = "============= Diff =============", end = "=========== End Diff ===========";
    EXPECT_EQ(Section(lines, "same"),
              (std::vector<std::string>{head, "Diff at byte position " + std::to_string(length), end}));
    ASSERT_EQ(Section(lines, "tiny").size(), 3u);
    EXPECT_EQ(Section(lines, "tiny")[2], end);
    const auto alarm = Section(lines, "alarm");
    ASSERT_EQ(alarm.size(), 5u) << testing::PrintToString(alarm);
    EXPECT_EQ(alarm[2], "Instance 0 (Mover) diff in timer[]: -1 5");
    EXPECT_EQ(alarm[3], "Instance 0 (Mover) diff in m_nMouseOver: 2 -3");
    const auto copied = Section(lines, "copied");
    // The copy is written in full where the shared struct was a reference.
    ASSERT_EQ(copied.size(), 5u) << testing::PrintToString(copied);
    EXPECT_EQ(copied[2].rfind("Diff in state len: ", 0), 0u);
    EXPECT_EQ(copied[3],
              "Instance 1 (Mover) diff in graph structure: orig instance seen: 1 rollback instance seens: 0");
    const auto count = Section(lines, "count");
    ASSERT_EQ(count.size(), 5u) << testing::PrintToString(count);
    EXPECT_EQ(count[2], "Diff in state len: base: " + std::to_string(length) + " rollback: " +
                            std::to_string(length + ROLLBACK_RECORD_FIXED)); // a record without members
    EXPECT_EQ(count[3], "Diff in number of instances: 2 != 3");
    const auto summary = Section(lines, "summary");
    // In order (the console drops the blank lines' line ends).
    size_t at = 0;
    for (const std::string& want :
         {std::string("** state summary **"), std::string("current frame: 0, current room: 0"),
          "size: " + std::to_string(length) + " bytes", std::string("number of instances: 2"),
          std::string("- Mover, x: 10.000000, y: 20.000000"),
          std::string("- Mover, x: 30.000000, y: 40.000000"), std::string("input data:"),
          std::string("random state:"), std::string("seed: 0"), std::string("index: 0")})
    {
        while (at < summary.size() && summary[at].find(want) == std::string::npos)
            ++at;
        EXPECT_LT(at, summary.size()) << want << "\n" << testing::PrintToString(summary);
    }
}

// A real state cut at every length, and every byte of it set to three values:
// each damaged copy read for inspection gives its messages and never reads
// outside the block (the sanitizers watch); cut copies loaded into the running
// game leave it running. An id list that does not fit the state is refused
// before anything changes.
TEST_F(RollbackState, DamagedStatesGiveMessagesAndNeverReadOutsideTheBlock)
{
    int32_t cases = 0, silent = 0;
    std::vector<std::string> loadMessages;
    bool refused = false;
    s_stages[1] = [] { SetUpValues(); };
    s_stages[2] = [&]
    {
        const Saved good = SaveNow();
        for (size_t cut = 0; cut < good.state.size(); ++cut)
        {
            RollbackInspectedState s;
            Rollback_InspectState(good.state.data(), (int32_t)cut, &s);
            ++cases;
            silent += s.messages.empty();
        }
        for (size_t at = 0; at < good.state.size(); ++at)
            for (uint8_t value : {0x00, 0xFF, 0x7F})
            {
                std::vector<uint8_t> bad = good.state;
                bad[at] = value;
                RollbackInspectedState s;
                Rollback_InspectState(bad.data(), (int32_t)bad.size(), &s);
                ++cases;
            }
        for (size_t cut = 16; cut < good.state.size(); cut += good.state.size() / 9)
            Rollback_LoadState(good.state.data(), (int32_t)cut, good.ids.data(), (int32_t)good.ids.size(),
                               nullptr, nullptr, &loadMessages);
        std::vector<uint8_t> ids = good.ids;
        ids[0] = 9;
        std::vector<std::string> m;
        refused = !Rollback_LoadState(good.state.data(), (int32_t)good.state.size(), ids.data(),
                                      (int32_t)ids.size(), nullptr, nullptr, &m) &&
                  HasMessage(m, "the state is not loaded");
    };
    ASSERT_EQ(RunGame(4), 0);
    EXPECT_GT(cases, 1000);
    EXPECT_EQ(silent, 0); // every cut loses something and says so
    EXPECT_TRUE(HasMessage(loadMessages, "Rollback state ends early"));
    EXPECT_TRUE(refused);
    EXPECT_EQ(s_tick, 4); // still running after the damaged loads
}

// A restore every frame is read into what the instances hold: a struct the
// last restore made is the same struct again, with exactly the saved members
// (one added since is gone), a string of the same text the same string; an
// array two members share comes back shared and counted by both (so a write
// from another owner copies it). And each save writes into the block the last
// gave back.
TEST_F(RollbackState, ARestoreReadsIntoTheObjectsTheInstancesHold)
{
    bool sameStruct = false, extraGone = false, sameString = false;
    int32_t holders = -1;
    bool blockReused = false;
    s_stages[2] = [&]
    {
        CInstance* a = Inst(100002);
        CInstance* b = Inst(100003);
        ASSERT_TRUE(a && b);
        NewStruct(a, "st")->AddReal("v", 0.5, 0);
        a->AddString("tag", "mover", 0);
        RValue arr = NewArray({1, 2});
        Set(a, "shared", arr);
        Set(b, "shared", arr);
        RValue_Free(&arr);
        uint8_t *block, *ids;
        int32_t length, idsLength;
        std::vector<std::string> m;
        Rollback_SaveState(0, &block, &length, &ids, &idsLength, &m);
        // The first restore makes the struct the later ones read into.
        ASSERT_TRUE(Rollback_LoadState(block, length, ids, idsLength, nullptr, nullptr, &m));
        CScriptObject* st = Member(a, "st")->pObj;
        RefString* tag = Member(a, "tag")->pStr;
        st->AddReal("v", 9, 0);
        st->AddReal("extra", 1, 0);
        ASSERT_TRUE(Rollback_LoadState(block, length, ids, idsLength, nullptr, nullptr, &m));
        EXPECT_TRUE(m.empty()) << testing::PrintToString(m);
        sameStruct = KindOf(a, "st") == RVK_Struct && Member(a, "st")->pObj == st &&
                     RValue_ToReal(Member(st, "v")) == 0.5;
        extraGone = !Member(st, "extra");
        sameString = Member(a, "tag")->pStr == tag;
        RefArray* restored = Member(a, "shared")->pArr;
        holders = restored && restored == Member(b, "shared")->pArr ? restored->refCount : -1;
        Rollback_FreeBlock(block);
        Rollback_FreeBlock(ids);
        uint8_t *again, *againIds;
        Rollback_SaveState(0, &again, &length, &againIds, &idsLength, &m);
        blockReused = again == block;
        Rollback_FreeBlock(again);
        Rollback_FreeBlock(againIds);
    };
    ASSERT_EQ(RunGame(3), 0);
    EXPECT_TRUE(sameStruct);
    EXPECT_TRUE(extraGone);
    EXPECT_TRUE(sameString);
    EXPECT_EQ(holders, 2);
    EXPECT_TRUE(blockReused);
}

// Without an id list every managed instance in play goes and each record becomes
// a new instance; the deactivated one is left alone.
TEST_F(RollbackState, ALoadWithoutAnIdListRecreatesEveryRecord)
{
    int32_t movers = -1;
    bool oldGone = false, deactivatedKept = false;
    s_stages[2] = [&]
    {
        Inst(100002)->AddReal("hp", 3, 0);
        const Saved s = SaveNow();
        Instance_CreateDepth(1, 0, nullptr, nullptr, 5, 5)->m_Instflags |= INSTANCE_MANAGED;
        std::vector<std::string> m;
        ASSERT_TRUE(
            Rollback_LoadState(s.state.data(), (int32_t)s.state.size(), nullptr, 0, nullptr, nullptr, &m));
        EXPECT_TRUE(m.empty()) << testing::PrintToString(m);
        movers = 0;
        for (CInstance* i = Instance_First(); i; i = i->m_pNext)
            if (i->i_objectindex == 1 && !(i->m_Instflags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)))
            {
                ++movers;
                if (i->i_x == 10)
                {
                    EXPECT_EQ(RValue_ToReal(Member(i, "hp")), 3);
                }
            }
        oldGone = !Inst(100002) || (Inst(100002)->m_Instflags & INSTANCE_DEAD);
        deactivatedKept = Inst(100005) && !(Inst(100005)->m_Instflags & INSTANCE_DEAD);
    };
    ASSERT_EQ(RunGame(3), 0);
    EXPECT_EQ(movers, 2);
    EXPECT_TRUE(oldGone);
    EXPECT_TRUE(deactivatedKept);
}

// A game that samples, splits and decodes its input every frame, fed by the
// scripted input source: "_pressed" once at the press, "_released" once at the
// release, the merged label held by either of its keys.
TEST_F(RollbackState, AGameFedByScriptedInputDecodesPressesAndReleases)
{
    std::vector<std::string> decoded;
    s_stages[1] = []
    {
        RValue d = RValue_Undefined();
        CScriptObject* def = Struct_New(&d);
        GCTempRoot keep(def);
        def->AddReal("fire", 32, 0);
        RValue keys = NewArray({37, 65}); // left arrow or A
        def->AddValue("left", &keys, 0);
        RollbackInput_Define(&d);
        RollbackInput_SizeBlocks(1);
    };
    for (int t = 1; t <= 8; ++t)
        s_stages[t + 1] = [&, first = t == 1]
        {
            (void)first;
            ByteBlock* local = RollbackInput_Sample();
            memcpy(ByteBlock_Data(RollbackInput_CurrentCombined()), ByteBlock_Data(local),
                   (size_t)local->size);
            RollbackInput_SplitFrame();
            RValue out = RValue_Undefined();
            RollbackInput_Decode(0, false, &out);
            GCTempRoot keep(out.pObj);
            char text[128];
            snprintf(text, sizeof text, "%g%g%g %g", RValue_ToReal(Member(out.pObj, "fire")),
                     RValue_ToReal(Member(out.pObj, "fire_pressed")),
                     RValue_ToReal(Member(out.pObj, "fire_released")),
                     RValue_ToReal(Member(out.pObj, "left")));
            decoded.push_back(text);
        };
    HostOptions o;
    o.frames = 10;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.commandLine = "-game \"" + Write(kGame) + "\"";
    o.input = (dir / "input.txt").string();
    // Space (HID 44) held over frames 3 to 5; A (HID 4) at frame 7.
    std::ofstream(o.input) << "3 key down 44\n6 key up 44\n7 key down 4\n";
    ASSERT_EQ(HostDriver_Run(o), 0);
    // Each line: fire, fire_pressed, fire_released, left.
    const std::vector<std::string> expected = {"000 0", "000 0", "110 0", "100 0",
                                               "100 0", "001 0", "000 1", "000 1"};
    EXPECT_EQ(decoded, expected);
}

// One detached instance's record, byte for byte: the fixed part in its order
// (with the on-layer and in-tree flags cleared), no path block, then the
// members by variable id.
TEST_F(RollbackState, OneInstanceRecordHasItsExactLayout)
{
    std::string hex;
    s_stages[1] = [&]
    {
        auto* inst = new CInstance(0, 1, false, 2, 3);
        GC_AddRoot(inst);
        inst->m_Instflags = INSTANCE_MANAGED | INSTANCE_VISIBLE | INSTANCE_ON_LAYER | INSTANCE_IN_TREE;
        inst->i_spriteindex = -1;
        inst->i_imagescalex = 2;
        inst->i_direction = 90;
        inst->i_bbox[0] = 1; // left
        inst->i_bbox[1] = 2; // top
        inst->i_bbox[2] = 3; // right
        inst->i_bbox[3] = 4; // bottom
        inst->SetAlarm(0, 7);
        inst->m_nMouseOver = -2;
        inst->AddReal("hp", 0.5, 0);
        // Names on either side of the length the writer copies whole.
        inst->AddReal("fifteen_chars_x", 1, 0);
        inst->AddReal("sixteen_chars_xy", 2, 0);
        RollbackSerializeContext ctx;
        RollbackWriter w;
        Rollback_WriteInstance(&ctx, &w, inst);
        char b[3];
        for (size_t i = 0; i < w.Size(); ++i)
        {
            const uint8_t byte = w.Data()[i];
            snprintf(b, sizeof b, "%02x", byte);
            hex += b;
        }
        GC_RemoveRoot(inst);
        delete inst;
    };
    ASSERT_EQ(RunGame(2), 0);
    // clang-format off
    const std::string expected =
        "10002000"                                           // flags: managed | visible (0x400, 0x8000 cleared)
        "01000000" "ffffffff"                                // object 1, sprite -1
        "00000000" "00000000" "0000803f"                     // sequence position, last, direction 1
        "00000000" "0000803f" "00000040" "0000803f"          // image index 0, speed 1, x scale 2, y scale 1
        "00000000" "0000803f" "ffffff00" "ffffffff"          // angle 0, alpha 1, blend 0xFFFFFF, mask -1
        "00000000" "00000040" "00004040"                     // depth 0, x 2, y 3
        "00000040" "00004040" "00000040" "00004040"          // xstart, ystart, xprevious, yprevious
        "0000b442" "00000000" "00000000" "00008743" "00000000" // direction 90, speed, friction, gravity dir 270, gravity
        "00000000" "00000000"                                // hspeed, vspeed
        "0000803f" "00004040" "00000040" "00008040"          // box left 1, right 3, top 2, bottom 4
        "00000000"                                           // persistent
        "07000000" "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "00000000"                                           // no path block
        "feff" "000080bf"                                    // mouse-over -2, last image number -1
        "03000000" "687000" "00000000" "000000000000e03f"    // three members: "hp", real 0.5
        "6669667465656e5f63686172735f7800" "00000000" "000000000000f03f" // "fifteen_chars_x", real 1
        "7369787465656e5f63686172735f787900" "00000000" "0000000000000040"; // "sixteen_chars_xy", real 2
    // clang-format on
    EXPECT_EQ(hex.size() / 2, (size_t)ROLLBACK_RECORD_FIXED + 3 + 12 + 16 + 12 + 17 + 12);
    EXPECT_EQ(hex, expected);
}

// The value record alone (player preferences): nested values round trip; a cut
// or damaged record is refused with an undefined value.
TEST_F(RollbackState, AStandaloneValueRecordRoundTripsAndRefusesDamage)
{
    bool roundTrip = false, cutRefused = true;
    s_stages[1] = [&]
    {
        RValue v = RValue_Undefined();
        CScriptObject* s = Struct_New(&v);
        GC_AddRoot(s);
        s->AddString("name", "ada", 0);
        RValue arr = NewArray({1, 2, 3});
        s->AddValue("list", &arr, 0);
        s->AddValue("again", &arr, 0);
        std::vector<uint8_t> bytes;
        std::vector<std::string> m;
        Rollback_WriteStandaloneValue(&v, &bytes, &m);
        EXPECT_TRUE(m.empty());
        RValue back = RValue_Undefined();
        ASSERT_TRUE(Rollback_ReadStandaloneValue(bytes.data(), (int32_t)bytes.size(), &back, &m));
        ASSERT_EQ(RValue_Kind(back), RVK_Struct);
        CScriptObject* b = back.pObj;
        GCTempRoot keep(b);
        roundTrip = b != s && std::string(RValue_StringText(*Member(b, "name"))) == "ada" &&
                    RValue_Kind(*Member(b, "list")) == RVK_Array && Member(b, "list")->pArr->length == 3 &&
                    Member(b, "list")->pArr == Member(b, "again")->pArr;
        for (size_t cut = 0; cut < bytes.size(); ++cut)
        {
            RValue r = RValue_Undefined();
            std::vector<std::string> mm;
            if (Rollback_ReadStandaloneValue(bytes.data(), (int32_t)cut, &r, &mm) ||
                RValue_Kind(r) != RVK_Undefined || mm.empty())
                cutRefused = false;
        }
        GC_RemoveRoot(s);
    };
    ASSERT_EQ(RunGame(2), 0);
    EXPECT_TRUE(roundTrip);
    EXPECT_TRUE(cutRefused);
}

// A chain of structs deeper than values may nest: the save says so and cuts the
// chain there, and the state reads back whole.
TEST_F(RollbackState, AChainDeeperThanTheNestingLimitIsCutWhereItSaysSo)
{
    int32_t depthRead = -1;
    std::vector<std::string> saveMessages, loadMessages;
    s_stages[1] = [&]
    {
        CScriptObject* at = NewStruct(Inst(100002), "chain");
        for (int i = 0; i < ROLLBACK_MAX_DEPTH + 200; ++i)
            at = NewStruct(at, "next");
        uint8_t *block, *ids;
        int32_t length, idsLength;
        Rollback_SaveState(0, &block, &length, &ids, &idsLength, &saveMessages);
        Rollback_LoadState(block, length, ids, idsLength, nullptr, nullptr, &loadMessages);
        Rollback_FreeBlock(block);
        Rollback_FreeBlock(ids);
        depthRead = 0;
        RValue* v = Member(Inst(100002), "chain");
        while (v && RValue_Kind(*v) == RVK_Struct)
        {
            ++depthRead;
            v = Member(v->pObj, "next");
        }
    };
    ASSERT_EQ(RunGame(2), 0);
    EXPECT_TRUE(HasMessage(saveMessages, "nests values deeper than 1000"));
    EXPECT_TRUE(loadMessages.empty()) << testing::PrintToString(loadMessages);
    EXPECT_EQ(depthRead, ROLLBACK_MAX_DEPTH); // the member holding the chain is the first level
}

// A restored position is where collisions find the instance at once.
TEST_F(RollbackState, CollisionsFindARestoredInstanceWhereItWasSaved)
{
    std::string game = kGame;
    game.replace(game.find(".object Mover managed=1"), 23, ".object Mover managed=1 sprite=0");
    game = ".spriteasset \"Box\" frames=1 width=8 height=8 bbox=full collision=rect\n" + game;
    bool before = false, atSaved = false, atMoved = true;
    s_stages[1] = [] { s_ring->StoreFrame(); };
    s_stages[2] = [] { Inst(100002)->SetPosition(150, 150); };
    s_stages[3] = [&]
    {
        before = Position_HasInstance(0, 100002, 152, 152);
        s_ring->RestoreFrame(0);
        atSaved = Position_HasInstance(0, 100002, 12, 22);
        atMoved = Position_HasInstance(0, 100002, 152, 152);
    };
    ASSERT_EQ(Run("-game \"" + Write(game) + "\"", 4), 0);
    EXPECT_TRUE(before);
    EXPECT_TRUE(atSaved);
    EXPECT_FALSE(atMoved);
}
} // namespace
