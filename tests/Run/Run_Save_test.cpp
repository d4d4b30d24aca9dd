// Saved games through the whole start-up and their frames: a game saves, changes
// and loads itself back (to a file and to a buffer), and a structural dump of the
// whole game state (run state, globals, cameras, room states with their views,
// layers, elements and instances, virtual keys) taken at the save must equal the
// one taken after the load. A real save damaged every way a fuzz loop can (cut at
// every position, every count the reader meets flipped, another game id) is
// refused with the state unchanged. The queued buffer cannot be deleted before it
// is loaded.
#include "Code/ExceptionTestSupport.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// ---- the structural dump ------------------------------------------------------------

void Value(std::ostream& o, const RValue& v, int depth = 0)
{
    switch (RValue_Kind(v))
    {
    case RVK_Number:
    case RVK_Bool: o << v.val; break;
    case RVK_String: o << '"' << (v.pStr ? v.pStr->Text() : "") << '"'; break;
    case RVK_Int32: o << "i" << v.v32; break;
    case RVK_Int64:
    case RVK_Ref: o << "l" << v.v64; break;
    case RVK_Array:
        o << '[';
        if (v.pArr && depth < 8)
            for (int32_t i = 0; i < v.pArr->length; ++i)
            {
                Value(o, v.pArr->items[i], depth + 1);
                o << ',';
            }
        o << ']';
        break;
    default: o << "k" << RValue_Kind(v);
    }
}

void Members(std::ostream& o, CScriptObject* obj)
{
    std::map<int32_t, std::string> sorted;
    obj->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            std::ostringstream t;
            Value(t, *cell);
            sorted[id] = t.str();
        });
    for (auto& [id, text] : sorted)
        o << " v" << id << "=" << text;
}

void Instance(std::ostream& o, CInstance* i)
{
    o << "  inst " << i->i_id << " flags=" << std::hex << (i->m_Instflags & ~INSTANCE_BBOX_DIRTY) << std::dec
      << " obj=" << i->i_objectindex << " spr=" << i->i_spriteindex << " img=" << i->i_imageindex << ","
      << i->i_imagespeed << "," << i->i_imagescalex << "," << i->i_imagescaley << "," << i->i_imageangle << ","
      << i->i_imagealpha << "," << i->i_imageblend << " mask=" << i->i_maskindex << " depth=" << i->i_depth
      << " pos=" << i->i_x << "," << i->i_y << "," << i->i_xstart << "," << i->i_ystart << "," << i->i_xprevious
      << "," << i->i_yprevious << " motion=" << i->i_direction << "," << i->i_speed << "," << i->i_friction << ","
      << i->i_gravitydir << "," << i->i_gravity << "," << i->i_hspeed << "," << i->i_vspeed << " layer=" << i->i_layer
      << " alarms=";
    for (int32_t t : i->timer)
        o << t << ",";
    if (i->pPath) o << " path=" << i->pPath->i_pathindex << "," << i->pPath->i_timelineindex;
    Members(o, i);
    o << "\n";
}

void Element(std::ostream& o, CLayerElement* e)
{
    o << "   el kind=" << e->Kind();
    switch (e->Kind())
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        const LayerBackgroundRecord* b = static_cast<CLayerBackgroundElement*>(e)->background;
        if (b)
            o << " vis=" << b->visible << " fg=" << b->foreground << " spr=" << b->sprite << " tile=" << b->htiled
              << b->vtiled << " scale=" << b->xscale << "," << b->yscale << " stretch=" << b->stretch
              << " blend=" << b->blend << " alpha=" << b->alpha << " speed=" << b->imageSpeed << "," << b->speedType;
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
    {
        auto* m = static_cast<CLayerTilemapElement*>(e);
        o << " set=" << m->tileset << " name=" << (m->name ? m->name : "") << " at=" << m->x << "," << m->y
          << " size=" << m->width << "x" << m->height << " mask=" << m->mask << " words=";
        if (uint32_t* w = Layer_TilemapWords(m))
            for (int32_t k = 0; k < m->width * m->height; ++k)
                o << w[k] << ",";
        break;
    }
    case LAYER_ELEMENT_SPRITE:
    {
        auto* s = static_cast<CLayerSpriteElement*>(e);
        o << " spr=" << s->sprite << " speed=" << s->imageSpeed << "," << s->speedType << " scale=" << s->xscale << ","
          << s->yscale << " angle=" << s->angle << " blend=" << s->blend << " alpha=" << s->alpha << " at=" << s->x
          << "," << s->y;
        break;
    }
    case LAYER_ELEMENT_PARTICLE:
    {
        auto* p = static_cast<CLayerParticleElement*>(e);
        o << " name=" << (p->name ? p->name : "") << " sys=" << p->systemAsset << " at=" << p->x << "," << p->y
          << " scale=" << p->xscale << "," << p->yscale << " angle=" << p->angle << " blend=" << p->blend;
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
    {
        auto* q = static_cast<CLayerSequenceElement*>(e);
        o << " name=" << (q->name ? q->name : "") << " seq=" << q->sequence << " at=" << q->x << "," << q->y
          << " scale=" << q->xscale << "," << q->yscale << " speed=" << q->imageSpeed << "," << q->speedType
          << " head=" << q->headPosition;
        break;
    }
    case LAYER_ELEMENT_TEXT:
    {
        auto* t = static_cast<CLayerTextElement*>(e);
        o << " name=" << (t->name ? t->name : "") << " text=" << (t->text ? t->text : "") << " at=" << t->x << ","
          << t->y << " font=" << t->font << " align=" << (int)t->halign << "," << (int)t->valign
          << " frame=" << t->frameWidth << "x" << t->frameHeight << " wrap=" << t->wrap;
        break;
    }
    case LAYER_ELEMENT_TILE:
    {
        auto* t = static_cast<CLayerTileElement*>(e);
        o << " vis=" << t->visible << " spr=" << t->sprite << " at=" << t->x << "," << t->y << " size=" << t->width
          << "x" << t->height << " scale=" << t->xscale << "," << t->yscale << " blend=" << t->blend
          << " alpha=" << t->alpha << " src=" << t->left << "," << t->top;
        break;
    }
    default: break;
    }
    o << "\n";
}

void Room(std::ostream& o, CRoom* r)
{
    o << " caption=" << (r->caption ? r->caption : "") << " size=" << r->width << "x" << r->height
      << " speed=" << r->speed << " persistent=" << r->persistent << " views=" << r->viewsEnabled << "\n";
    for (RoomView* v : r->views)
        if (v)
            o << "  view " << v->visible << " " << v->viewX << "," << v->viewY << "," << v->viewWidth << ","
              << v->viewHeight << " port=" << v->portX << "," << v->portY << "," << v->portWidth << ","
              << v->portHeight << " angle=" << v->angle << " border=" << v->borderX << "," << v->borderY
              << " speed=" << v->speedX << "," << v->speedY << " follow=" << v->followObject << " camera=" << v->cameraId
              << "\n";
    for (CLayer* l = r->layers ? r->layers->head : nullptr; l; l = l->next)
    {
        o << "  layer " << l->id << " " << (l->name ? l->name : "") << " depth=" << l->depth << " at=" << l->x << ","
          << l->y << " speed=" << l->hspeed << "," << l->vspeed << " vis=" << l->visible << " dyn=" << l->dynamic
          << " space=" << l->drawSpace << " shader=" << l->shader << "\n";
        // By kind, each kind in layer order: the saved form keeps the order of the
        // elements of one kind, not how kinds interleave. It says which layer an
        // instance is on, not where on it: instance elements go by id, and a kept
        // room makes them again when it is entered.
        std::vector<int32_t> ids;
        for (CLayerElement* e = l->elementHead; e; e = e->next)
            if (e->Kind() == LAYER_ELEMENT_INSTANCE) ids.push_back(static_cast<CLayerInstanceElement*>(e)->instanceId);
        std::sort(ids.begin(), ids.end());
        if (r == g_CurrentRoom)
            for (int32_t id : ids)
                o << "   el kind=2 id=" << id << "\n";
        for (int32_t kind = 1; kind <= 9; ++kind)
            for (CLayerElement* e = l->elementHead; e; e = e->next)
                if (e->Kind() == kind && kind != LAYER_ELEMENT_INSTANCE) Element(o, e);
    }
    for (CInstance* i = r->activeInstances.head; i; i = i->m_pNext)
        Instance(o, i);
    o << "  deactivated\n";
    for (CInstance* i = r->deactivatedInstances.head; i; i = i->m_pNext)
        Instance(o, i);
}

std::string Dump()
{
    std::ostringstream o;
    const RunState& s = g_RunState;
    o << "run id=" << s.gameId << " room=" << g_CurrentRoomIndex << " pending=" << g_PendingRoomCode
      << " score=" << s.score << "," << s.showScore << "," << s.showScoreSet << " lives=" << s.lives << ","
      << s.showLives << " health=" << s.health << "," << s.showHealth << " captions="
      << (s.captionScore ? s.captionScore->Text() : "") << "|" << (s.captionLives ? s.captionLives->Text() : "")
      << "|" << (s.captionHealth ? s.captionHealth->Text() : "") << " cursor=" << s.cursorSprite
      << " draws=" << s.drawCounter << "," << s.drawEnabled << " transition=" << s.transitionKind
      << " lastid=" << Room_GetLastInstanceId() << "," << Room_GetLastTileId() << "\n";
    o << "globals";
    if (g_pGlobal) Members(o, g_pGlobal);
    o << "\n";
    for (int32_t i = 0; i < g_CameraManager.GetCapacity(); ++i)
        if (CCamera* c = g_CameraManager.GetCamera(i))
            o << "camera " << c->GetID() << " " << c->m_viewX << "," << c->m_viewY << "," << c->m_viewWidth << ","
              << c->m_viewHeight << " angle=" << c->m_angle << " border=" << c->m_borderX << "," << c->m_borderY
              << " speed=" << c->m_speedX << "," << c->m_speedY << " target=" << c->m_target << " 2d=" << (int)c->m_is2D
              << " view0=" << c->m_view.m[12] << "," << c->m_view.m[13] << "\n";
    for (int32_t i = 0; i < g_RoomStateCount; ++i)
    {
        o << "state " << i << (g_RoomStates[i] ? "" : " none") << (g_RoomStates[i] == g_CurrentRoom ? " current" : "")
          << "\n";
        if (g_RoomStates[i]) Room(o, g_RoomStates[i]);
    }
    if (VirtualKey* k = VirtualKeys_Table())
        for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
            if (k[i].flags)
                o << "key " << i << " " << k[i].flags << " " << k[i].left << "," << k[i].top << "," << k[i].right << ","
                  << k[i].bottom << " key=" << k[i].key << "\n";
    return o.str();
}

// ---- what the game calls -------------------------------------------------------------

int32_t s_tick = 0;
std::map<int32_t, std::string> s_dumps; // by tick
std::vector<std::string> s_fuzzFailures;
int32_t s_fuzzCases = 0;

// test_tick(): 1, 2, 3, ... once per call; the test's own count, which no load
// rolls back.
void F_Tick(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    r = RValue_Real(++s_tick);
}
// test_dump(): the dump of the game as it stands, kept under the current tick.
void F_Dump(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    s_dumps[s_tick] = Dump();
    r = RValue_Undefined();
}

// One damaged stream: it must be refused and leave the dump as it was.
void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& what, const std::string& before)
{
    ++s_fuzzCases;
    const int32_t index = Buffer_Create((int32_t)bytes.size(), eBuffer_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (!bytes.empty()) b->WriteBytes(eBuffer_U8, bytes.data(), (int32_t)bytes.size());
    const bool loaded = Game_LoadStream(b, true);
    Buffer_Free(index);
    if (loaded)
        s_fuzzFailures.push_back(what + ": loaded");
    else if (Dump() != before)
        s_fuzzFailures.push_back(what + ": the state changed");
}

// test_fuzz(buffer): damages the real save in the buffer every way and loads
// each form (none may load, none may change anything).
void F_Fuzz(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    IBuffer* save = Buffer_Get(argc > 0 ? RValue_ToInt32(&args[0]) : -1);
    if (!save) return;
    const std::vector<uint8_t> good(save->Data(), save->Data() + save->Position());
    const std::string before = Dump();
    const bool quiet = g_ConsoleOutput.silent;
    g_ConsoleOutput.silent = true;

    // Where the counts lie: read the stream up to its very last byte, which is cut
    // off so that nothing is committed.
    std::vector<uint32_t> counts;
    SaveReader::s_countPositions = &counts;
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.end() - 1), "cut by one", before);
    SaveReader::s_countPositions = nullptr;

    // The block of elements the room record has no place for follows the virtual
    // keys (854, 128, then 128 slots of 44 bytes); cut just before it the stream
    // is a whole saved game without it, which loads: that one cut is left out.
    size_t extraAt = 0;
    const uint8_t keysStart[8] = {0x56, 0x03, 0, 0, 0x80, 0, 0, 0};
    for (size_t i = good.size() >= 8 ? good.size() - 8 : 0; i > 0; --i)
        if (memcmp(good.data() + i, keysStart, 8) == 0)
        {
            extraAt = i + 8 + 128 * 44;
            break;
        }
    if (extraAt == 0 || extraAt >= good.size()) s_fuzzFailures.push_back("no block of further elements");
    // The globals' declaration flags are 10,000 words alike: inside them every
    // 61st cut is tried, everywhere else every cut.
    size_t flagsFrom = 0, flagsTo = 0;
    if (!counts.empty())
    {
        int32_t n;
        memcpy(&n, good.data() + counts[0], 4);
        flagsFrom = counts[0] + 8;
        flagsTo = counts[0] + 4 + 4 * (size_t)(n > 0 ? n : 0) - 4;
    }
    for (size_t cut = 0; cut + 1 < good.size(); ++cut)
        if (cut != extraAt && (cut < flagsFrom || cut >= flagsTo || cut % 61 == 0))
            ExpectRefused(std::vector<uint8_t>(good.begin(), good.begin() + (long)cut), "cut at " + std::to_string(cut),
                      before);
    for (uint32_t at : counts)
    {
        int32_t n;
        memcpy(&n, good.data() + at, 4);
        for (int32_t flipped : {n + 1, n - 1, -1, 0x7FFFFFFF, n * 2 + 7})
        {
            if (flipped == n || (flipped == n - 1 && n == 0)) continue;
            std::vector<uint8_t> bad = good;
            memcpy(bad.data() + at, &flipped, 4);
            ExpectRefused(bad, "count at " + std::to_string(at) + " as " + std::to_string(flipped), before);
        }
    }
    std::vector<uint8_t> foreign = good;
    const int32_t otherId = g_RunState.gameId + 1;
    memcpy(foreign.data() + 4, &otherId, 4);
    ExpectRefused(foreign, "another game id", before);
    std::vector<uint8_t> marker = good;
    marker[0] ^= 1;
    ExpectRefused(marker, "no marker", before);
    if (counts.size() < 8) s_fuzzFailures.push_back("only " + std::to_string(counts.size()) + " counts found");
    g_ConsoleOutput.silent = quiet;
}

class SavedGames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        s_tick = 0;
        s_dumps.clear();
        s_fuzzFailures.clear();
        s_fuzzCases = 0;
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_tick", F_Tick, 0, false);
            Function_Add("test_dump", F_Dump, 0, false);
            Function_Add("test_fuzz", F_Fuzz, 1, false);
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    int RunGame(const std::string& source, long long frames)
    {
        return Run("-game \"" + Write(source) + "\"", frames);
    }
    bool Printed(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    void (*m_saved)() = nullptr;
};

std::string Call(const std::string& name, int argc)
{
    return "    call.i " + name + " " + std::to_string(argc) + "\n    popnull.v\n";
}
std::string Str(const std::string& s)
{
    return "    push.s \"" + s + "\"\n    conv.s.v\n";
}
std::string Int(int v)
{
    return "    push.i " + std::to_string(v) + "\n    conv.i.v\n";
}
// if (local.t == n) { body }
std::string OnTick(int n, const std::string& body)
{
    const std::string l = "T" + std::to_string(n);
    return "    push.v local.t\n    push.i " + std::to_string(n) + "\n    set.i.v eq\n    bf " + l + "\n" + body +
           l + ":\n";
}
// try { body } catch (e) { print "caught" }
std::string TryCatch(const std::string& body, const std::string& tag)
{
    return "    push.i -1\n    conv.i.v\n    push.i &C" + tag +
           "\n    conv.i.v\n    call.i @@@try_hook@@ 2\n    popnull.v\n" + body +
           "    call.i @@@try_unhook@@ 0\n    popnull.v\n    b N" + tag + "\nC" + tag +
           ":\n    pop.v.v local.e\n    call.i @@@finish_catch@@ 0\n    popnull.v\n" + Str("caught") +
           Call("show_debug_message", 1) + "N" + tag + ":\n";
}

// A kept persistent room (left at once) and the room played, with views, a
// camera, layers of every saved kind and instances with variables, alarms, a
// path block and one deactivated.
std::string GameSource(const std::string& controllerStep)
{
    return R"(
.gameid 4242
.code goer_create
    push.i 1
    conv.i.v
    call.i room_goto 1
    popnull.v
    exit.i
.end
.code ctl_step locals=3
    call.i test_tick 0
    pop.v.v local.t
)" + controllerStep +
           R"(    exit.i
.end
.object Goer
    .event create 0 goer_create
.endobject
.object Ctl
    .event step 0 ctl_step
.endobject
.object Mover
.endobject
.rooms 0 1
.room Kept persistent=1 caption=Kept
    .instance Goer 0 0 100010
    .instance Mover 5 6 100011
    .order 100010 100011
    .layer Things instances id=7 depth=10
    .ids 100010 100011
.endroom
.room Main caption=Main width=800 height=600 views=1
    .view 1 10 20 400 300 0 0 400 300 32 32 -1 -1 -1
    .instance Ctl 0 0 100001
    .instance Mover 10 20 100002
    .instance Mover 30 40 100003
    .order 100001 100002 100003
    .layer Inst instances id=1 depth=0
    .ids 100001 100002 100003
    .layer Sky background id=2 depth=300
    .background visible=1 sprite=-1 colour=0x80FF8040 speed=2
    .layer Ground tilemap id=3 depth=200
    .tilemap 0 3 2
    .tiles 1 2 3 0x10000004 5 0
    .layer Things assets id=4 depth=100
    .tile 8 9 -1 1 2 16 16 xscale=2 colour=0xFF00FF00
    .sprite Spr -1 50 60 xscale=1.5 angle=30 speed=0.5
    .tile 70 80 -1 3 4 8 8
    .text Words 5 6 -1 "saved words" align=257 framewidth=90 wrap=1
    .particles Sparks -1 -1 20 30 xscale=2
.endroom
)";
}

// The state the game builds before it saves (animation stopped, so that the
// frames around a save and a load leave it as it is), and the changes it makes
// after.
const std::string kSetUp =
    "    push.d 42.5\n    pop.v.d global.gv\n" + Str("hello") + "    pop.v.v global.gs\n" +
    "    push.i 7\n    pop.v.i builtin.score\n    push.i 3\n    pop.v.i builtin.lives\n" +
    "    push.i 5\n    pop.v.i self.hp\n" + Str("ctl") + "    pop.v.v self.tag\n" +
    "    push.i 11\n    push.i 0\n    pop.v.i self.alarm!immtarget\n" +
    "    push.i 0\n    pop.v.i self.image_speed\n    push.i 0\n    pop.v.i 100002.image_speed\n" +
    "    push.i 0\n    pop.v.i 100003.image_speed\n" +
    // Mover 100002: hspeed 2, an alarm, a variable; 100003 deactivated
    "    push.i 2\n    pop.v.i 100002.hspeed\n    push.i 9\n    pop.v.i 100002.mv\n" +
    "    push.i 55\n    push.i 3\n    pop.v.i 100002.alarm!immtarget\n" + Int(100003) +
    Call("instance_deactivate_object", 1) + Int(0) + Int(70) + Int(60) + Int(50) + Int(40) +
    Call("virtual_key_add", 5);
const std::string kChange = "    push.i 1\n    pop.v.i global.gv\n" + Str("changed") + "    pop.v.v global.gs\n" +
                            "    push.i 99\n    pop.v.i builtin.score\n    push.i 0\n    pop.v.i self.hp\n" +
                            "    push.i 500\n    pop.v.i 100002.x\n" + Int(2) + Int(0) + Int(0) + Int(0) +
                            Call("instance_create_depth", 4) + Int(100002) + Call("instance_destroy", 1) +
                            Call("camera_create", 0) + Int(1) + Call("virtual_key_delete", 1) + Int(-50) +
                            Str("Ground") + Call("layer_x", 2) + Int(100003) + Call("instance_activate_object", 1);
// Arguments go on the stack last first.
const std::string kNewBuffer = Int(1) + Int(1) + Int(1024) + "    call.i buffer_create 3\n";
} // namespace

// Save to a file, change, load: the dump after the load is the dump at the save.
// Then the same through a buffer, which a buffer_delete before the load cannot
// take away; and a save of another game is refused with the game going on.
TEST_F(SavedGames, SaveChangeLoadRestoresTheExactStateFromAFileAndABuffer)
{
    const std::string step =
        OnTick(1, kSetUp) +
        OnTick(2, Str("slot.sav") + Call("game_save", 1) + kNewBuffer + "    pop.v.v global.buf\n" +
                      "    push.v global.buf\n" + Call("game_save_buffer", 1) + Call("test_dump", 0)) +
        OnTick(3, kChange + Str("slot.sav") + Call("game_load", 1)) +
        OnTick(4, Call("test_dump", 0) + kChange + "    push.v global.buf\n" + Call("game_load_buffer", 1) +
                      TryCatch("    push.v global.buf\n" + Call("buffer_delete", 1), "D")) +
        OnTick(5, Call("test_dump", 0) + Str("nothing.sav") + Call("game_load", 1));
    ASSERT_EQ(RunGame(GameSource(step), 6), 0);
    ASSERT_EQ(s_dumps.count(2), 1u);
    ASSERT_EQ(s_dumps.count(4), 1u);
    ASSERT_EQ(s_dumps.count(5), 1u);
    // The save holds what the test means.
    EXPECT_NE(s_dumps[2].find("\"hello\""), std::string::npos) << s_dumps[2];
    EXPECT_NE(s_dumps[2].find("state 0\n caption=Kept"), std::string::npos) << s_dumps[2];
    EXPECT_NE(s_dumps[2].find("key "), std::string::npos) << s_dumps[2];
    EXPECT_NE(s_dumps[2].find("  deactivated\n  inst 100003"), std::string::npos) << s_dumps[2];
    EXPECT_NE(s_dumps[2].find("text=saved words"), std::string::npos) << s_dumps[2];
    EXPECT_NE(s_dumps[2].find("name=Sparks"), std::string::npos) << s_dumps[2];
    EXPECT_EQ(s_dumps[4], s_dumps[2]);
    EXPECT_EQ(s_dumps[5], s_dumps[2]);
    EXPECT_TRUE(Printed("caught"));
    EXPECT_TRUE(Printed("WARNING: Game load failed, nothing.sav not found"));
}

// One load waits at a time, whichever way it came: a second game_load_buffer, and
// a game_load after it, are ignored with the warning, as is a game_load_buffer
// after a game_load; the first is the one loaded.
TEST_F(SavedGames, ALoadAlreadyQueuedIgnoresEveryLaterOne)
{
    const std::string step =
        OnTick(1, kSetUp) +
        OnTick(2, Str("slot.sav") + Call("game_save", 1) + kNewBuffer + "    pop.v.v global.buf\n" +
                      "    push.v global.buf\n" + Call("game_save_buffer", 1) + Call("test_dump", 0)) +
        OnTick(3, kChange + "    push.v global.buf\n" + Call("game_load_buffer", 1) +
                      "    push.v global.buf\n" + Call("game_load_buffer", 1) + Str("slot.sav") +
                      Call("game_load", 1)) +
        OnTick(4, Call("test_dump", 0) + kChange + Str("slot.sav") + Call("game_load", 1) +
                      "    push.v global.buf\n" + Call("game_load_buffer", 1)) +
        OnTick(5, Call("test_dump", 0));
    ASSERT_EQ(RunGame(GameSource(step), 6), 0);
    ASSERT_EQ(s_dumps.count(2), 1u);
    EXPECT_EQ(s_dumps[4], s_dumps[2]);
    EXPECT_EQ(s_dumps[5], s_dumps[2]);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "WARNING: Load game being ignored due to load game already queued"),
              3);
}

// The fuzz loop over a real save taken inside the game: every cut, every count
// flipped, another game id and a broken marker are refused, the state unchanged.
TEST_F(SavedGames, DamagedAndForeignSavesAreRefusedWithTheStateUnchanged)
{
    const std::string step = OnTick(1, kSetUp) + OnTick(2, kNewBuffer + "    pop.v.v local.b\n    push.v local.b\n" +
                                                              Call("game_save_buffer", 1) + "    push.v local.b\n" +
                                                              Call("test_fuzz", 1));
    ASSERT_EQ(RunGame(GameSource(step), 3), 0);
    EXPECT_GT(s_fuzzCases, 5000);
    EXPECT_TRUE(s_fuzzFailures.empty()) << s_fuzzFailures.size() << " failures, first: " << s_fuzzFailures[0];
}

// A game with a UI layer saves and loads: the UI layer and its instances come
// along as they stand (hidden, so deactivated), each instance once and on its
// layer once, without a word on the console; shown again, both are there.
TEST_F(SavedGames, ALoadKeepsEachUiLayerInstanceOnceOnItsLayer)
{
    const std::string count = Int(1) + "    call.i instance_number 1\n" + Call("show_debug_message", 1);
    const std::string step =
        OnTick(1, "    push.b false\n    conv.b.v\n" + Str("Menu") + Call("layer_set_visible", 2)) +
        OnTick(2, Str("ui.sav") + Call("game_save", 1)) + OnTick(3, Str("ui.sav") + Call("game_load", 1)) +
        OnTick(5, count + "    push.b true\n    conv.b.v\n" + Str("Menu") + Call("layer_set_visible", 2)) +
        OnTick(6, count);
    const std::string game = R"(
.code ctl_step locals=3
    call.i test_tick 0
    pop.v.v local.t
)" + step + R"(    exit.i
.end
.object Ctl
    .event step 0 ctl_step
.endobject
.object Item
.endobject
.uilayer Menu kind=gui
    .uiinstance object=1 id=100020
    .uiinstance object=1 id=100021
.enduilayer
.rooms 0
.room Only
    .instance Ctl 0 0 100001
.endroom
)";
    ASSERT_EQ(RunGame(game, 8), 0);
    std::vector<std::string> counts;
    for (const std::string& l : lines)
    {
        EXPECT_EQ(l.find("multiple times"), std::string::npos) << l;
        if (l.size() == 1 && isdigit((unsigned char)l[0])) counts.push_back(l);
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"0", "2"})) << "hidden after the load, both there once shown";
}
