// Sequence assets: SEQN chunks assembled by gameasm read into the sequence table
// (slots, record fields, the special keyframes, reversed track order, type names,
// ids and links, modifiers, keyframe blocks of every kind), malformed chunks fail
// the load naming what did not fit, keyframe stores keep their keys sorted and
// unique, and a game finds its sequences and their bound event functions.
#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_EffectStruct.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Sampled.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// The smallest program the sources here start from: one code entry named main that exits at once.
// It also gives .event and .call lines a real function to bind to, so a source that names main
// needs this prefix or its own main entry.
const std::string kHead = ".code main\n    exit.i\n.end\n";

Sequence* Seq(int i)
{
    return g_SequenceManager.GetSequence(i);
}

// The cast is unchecked, so T has to match the kind of the store. The key argument is an index
// into the sorted keyframes, not a time: with keys 59.9997 and 60, index 0 is the keyframe at
// 59.9997.
template <class T> T* DataAt(SequenceKeyframeStore* store, int key, int channel)
{
    return static_cast<T*>(store->Keyframe(key)->m_channels.Find(channel));
}

// Builds the source of a show_debug_message call whose output starts with "t: ". The game test
// finds its own lines among the runner's output by that prefix, so the two have to change
// together.
std::string Show(const std::string& value)
{
    using namespace gamesrc;
    return Do(Call("show_debug_message", {Str("t: {0}"), value}));
}

// A bound function shows up as a struct-kind value with an object behind it. A number such as the
// -1 of an unbound event fails the kind test before pObj is looked at.
bool IsMethod(CScriptObject* o, const char* member)
{
    RValue* v = o->GetOrAddMember(member);
    return v && RValue_Kind(*v) == RVK_Struct && v->pObj;
}

// Keeps the store's own order and does not sort, so comparing the result with a literal list
// checks order and uniqueness together.
std::vector<float> Keys(const SequenceKeyframeStore* s)
{
    std::vector<float> out;
    for (int32_t i = 0; i < s->GetCount(); ++i)
        out.push_back(s->Keyframe(i)->m_key);
    return out;
}
} // namespace

// One source covers slots, record fields and special keyframes: Walk in slot 0, an empty slot 1
// and Run in slot 2. The empty slot keeps its number, which is why Run is found at 2.
TEST(SequenceLoad, SlotsRecordFieldsAndSpecialKeyframes)
{
    testgame::Game g(kHead +
                     ".sequence Walk mode=1 speed=60 speedtype=1 length=60 xorigin=3 yorigin=-4 volume=0.5 "
                     "worda=7 wordb=2.5\n"
                     "    .message 59.9999 length=5\n        .messages 0 hello -\n"
                     "    .message 59.9997\n        .messages 1 a\n        .messages 1 b\n"
                     "    .message 60 stretch disabled\n"
                     "    .moment 10\n        .call 0 main count=3\n        .call 1 other\n"
                     "    .moment 20\n        .call 0\n"
                     ".endsequence\n.emptysequence\n.sequence Run\n.endsequence\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The empty slot counts in the table size, in the used count and in the archive count,
    // although GetSequence gives null for it.
    EXPECT_EQ(g_SequenceManager.m_sequences.size(), 3u);
    EXPECT_EQ(g_SequenceManager.m_usedCount, 3);
    EXPECT_EQ(g_SequenceArchiveCount, 3);
    ASSERT_TRUE(Seq(0) && Seq(2));
    EXPECT_EQ(Seq(1), nullptr);
    EXPECT_EQ(Sequence_Find("Run"), 2);
    Sequence* s = Seq(0);
    EXPECT_STREQ(s->m_name, "Walk");
    EXPECT_EQ(s->m_index, 0);
    EXPECT_EQ(s->m_fromArchive, 1);
    EXPECT_EQ(s->m_playbackMode, 1);
    EXPECT_EQ(s->m_playbackSpeed, 60.0f);
    EXPECT_EQ(s->m_speedType, 1);
    EXPECT_EQ(s->m_xOrigin, 3.0f);
    EXPECT_EQ(s->m_yOrigin, -4.0f);
    EXPECT_EQ(s->m_volume, 0.5f);
    EXPECT_EQ(s->m_recordWordA, 7);
    EXPECT_EQ(s->m_recordWordB, 2.5f);

    // 59.9999 is within 0.0002 of the length and lands on it (its length 5 read as
    // 0); 59.9997 does not; the record's own keyframe at 60 then finds its key taken.
    SequenceKeyframeStore* m = s->m_messageEvents;
    EXPECT_EQ(Keys(m), (std::vector<float>{59.9997f, 60.0f}));
    // A stretch of 0 shows which keyframe holds key 60: the one moved there from 59.9999, as the
    // record written at 60 asks for stretch.
    EXPECT_EQ(m->Keyframe(1)->m_length, 0.0f);
    EXPECT_EQ(m->Keyframe(1)->m_stretch, 0);
    // Both .messages lines of this keyframe name channel 1. The later one replaces the earlier, so
    // "b" is left and the channel map has a single entry.
    auto* b = DataAt<SequenceMessageEventKeyframeData>(m, 0, 1);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->m_messageCount, 1);
    EXPECT_STREQ(b->m_messages[0], "b");
    EXPECT_EQ(m->Keyframe(0)->m_channels.m_entries.size(), 1u);

    // count=3 still carries one name; the next channel record reads right after it.
    SequenceKeyframeStore* mo = s->m_moments;
    ASSERT_EQ(mo->GetCount(), 2);
    EXPECT_EQ(mo->Keyframe(0)->m_channels.m_entries.size(), 2u);
    auto* second = DataAt<SequenceMomentKeyframeData>(mo, 0, 1);
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->m_functionName, "other"); // only the first channel's name is bound
    // Channel 0 named main, which exists, so its event member becomes a method and no name is
    // kept. The second moment's .call has no name, and its event member is not a method.
    auto* first = DataAt<SequenceMomentKeyframeData>(mo, 0, 0);
    EXPECT_EQ(first->m_functionName, nullptr);
    EXPECT_TRUE(IsMethod(first, "event")); // a method of main
    EXPECT_FALSE(IsMethod(DataAt<SequenceMomentKeyframeData>(mo, 1, 0), "event"));
    testgame::Unload();
}

// Covers a handler that exists, a name with no code entry behind it ("nothing") and an entry
// without a name ("-").
TEST(SequenceLoad, EventEntriesBindThroughMethod)
{
    testgame::Game g(".code main\n    exit.i\n.end\n.code on_async\n    exit.i\n.end\n"
                     ".sequence Walk\n    .event 6 on_async\n    .event -1 on_async\n    .event 3 nothing\n"
                     "    .event 2 -\n    .event 9 main\n.endsequence\n");
    ASSERT_TRUE(g.ok()) << g.error();
    Sequence* s = Seq(0);
    // Five .event lines leave a count of four, so the count is not simply the number of lines in
    // the source.
    EXPECT_EQ(s->m_namedEventCount, 4);
    EXPECT_TRUE(IsMethod(s, "event_async_system"));
    for (const char* m : {"event_create", "event_step", "event_clean_up", "event_broadcast_message"})
    {
        // An event without a function still has its member, holding the number -1. A check for
        // presence alone would therefore not tell bound from unbound.
        RValue* v = s->GetOrAddMember(m);
        ASSERT_TRUE(v);
        EXPECT_EQ(RValue_Kind(*v), RVK_Number) << m;
        EXPECT_EQ(v->val, -1.0) << m;
    }
    testgame::Unload();
}

TEST(SequenceLoad, TracksReverseTakeIdsDepthFirstAndLinkByThem)
{
    // The ids are those of the run: find the first one, then assemble with the link.
    const int32_t base = Sequence_NewTrackId() + 1;
    // Sequence_NewTrackId uses up one id, so the next track created gets base. Counting depth
    // first, A is base, A1 base+1, A2 base+2 and B base+3, which lets the link to A2 be written
    // before the load. A track created between that call and the load would shift them all.
    const std::string a2 = std::to_string(base + 2);
    // S holds A (with children A1 and A2) and B. T holds L, whose .modifier 0 carries the id of
    // A2. The type name xxRealTrack works because its first two characters do not count.
    std::string source = kHead +
                         ".sequence S\n"
                         "    .track GMGroupTrack A\n"
                         "        .modifier 1\n        .modifier 2\n        .modifier 9\n"
                         "        .track GMRealTrack A1 subtype=2 traits=1 creation=5\n"
                         "            .keyframe 0\n                .data 0 1.5 0 -1\n"
                         "        .endtrack\n"
                         "        .track GMRealTrack A2\n        .endtrack\n"
                         "    .endtrack\n"
                         "    .track GMBoolTrack B\n    .endtrack\n"
                         ".endsequence\n"
                         ".sequence T\n"
                         "    .track xxRealTrack L\n        .modifier 0 " +
                         a2 +
                         "\n"
                         "        .keyframe 4\n                .data 0 2.5 0 -1\n"
                         "    .endtrack\n"
                         ".endsequence\n";
    testgame::Game h(source);
    ASSERT_TRUE(h.ok()) << h.error();
    Sequence* s = Seq(0);
    ASSERT_EQ(s->m_tracks.size(), 2u);
    // Siblings are stored in the reverse of their source order at every level checked: A, B
    // becomes B, A and A1, A2 becomes A2, A1.
    SequenceTrack* b = s->Track(0);
    SequenceTrack* a = s->Track(1);
    EXPECT_STREQ(b->m_name, "B");
    EXPECT_STREQ(a->m_name, "A");
    ASSERT_EQ(a->m_children.size(), 2u);
    SequenceTrack* a2t = a->Child(0);
    SequenceTrack* a1 = a->Child(1);
    EXPECT_STREQ(a2t->m_name, "A2");
    EXPECT_STREQ(a1->m_name, "A1");
    // Ids follow the source order although the lists are reversed, so A1 has a lower id than A2
    // but comes after it among the children.
    EXPECT_EQ(a->m_trackId, base);
    EXPECT_EQ(a1->m_trackId, base + 1);
    EXPECT_EQ(a2t->m_trackId, base + 2);
    EXPECT_EQ(b->m_trackId, base + 3);
    EXPECT_EQ(a1->m_parent, a);
    // A top-level track has the sequence itself as its parent, so m_parent does not always lead to
    // another track.
    EXPECT_EQ(a->m_parent, s);

    EXPECT_EQ(a->m_trackType, SEQTRACK_GROUP);
    // A group track has no store of its own. Code that walks tracks has to allow for null here.
    EXPECT_EQ(a->GetOwnKeyframeStore(), nullptr);
    // Modifiers 1 and 2 set these two flags, and 9 leaves the link flag clear. A link comes from
    // modifier 0, as on L.
    EXPECT_TRUE(a->m_invisible && a->m_disabled && !a->m_hasLink);
    EXPECT_EQ(a1->m_trackType, SEQTRACK_REAL);
    EXPECT_EQ(a1->m_subType, 2);
    EXPECT_EQ(a1->m_traits, 1);
    // The source says creation=5 and the field holds 1: a non-zero word is reduced to a flag, not
    // copied.
    EXPECT_EQ(a1->m_creationOnly, 1);
    EXPECT_EQ(b->m_trackType, SEQTRACK_BOOL);

    // The linked track's block fills its source's store.
    SequenceTrack* l = Seq(1)->Track(0);
    EXPECT_EQ(SequenceTrack::GetLinkedTrack(l), a2t);
    // GetOwnKeyframeStore ignores the link and GetKeyframeStore follows it. The keyframe written
    // under L is therefore missing from L's own store and found at index 0 of A2's.
    EXPECT_EQ(l->GetOwnKeyframeStore()->GetCount(), 0);
    ASSERT_EQ(a2t->GetOwnKeyframeStore()->GetCount(), 1);
    EXPECT_EQ(DataAt<SequenceRealKeyframeData>(a2t->GetOwnKeyframeStore(), 0, 0)->m_value, 2.5f);
    EXPECT_EQ(SequenceTrack::GetKeyframeStore(l), a2t->GetOwnKeyframeStore());

    // A destroyed source leaves the link unresolved, never dangling.
    a->m_children.erase(a->m_children.begin());
    // A2 leaves its parent's list before it is deleted, since the list would otherwise keep a
    // freed pointer. The link is held as an id, so looking it up now finds nothing and L falls
    // back to its own empty store.
    delete a2t;
    EXPECT_EQ(SequenceTrack::GetLinkedTrack(l), nullptr);
    EXPECT_EQ(SequenceTrack::GetKeyframeStore(l), l->GetOwnKeyframeStore());
    testgame::Unload();
}

// The first two characters may be anything, but the rest must match in full. "RealTrack" fails
// because "alTrack" is left of it, and "GMRealTrackX" because of the extra letter. "G" and "" are
// shorter than the skipped part and must give null as well.
TEST(SequenceTracks, TypeNamesFromTheirThirdCharacter)
{
    struct Case
    {
        const char* name;
        int32_t type; // 0: none
    } cases[] = {
        {"GMRealTrack", SEQTRACK_REAL},
        {"..GraphicTrack", SEQTRACK_GRAPHIC},
        {"GMAudioEffectTrack", SEQTRACK_AUDIOEFFECT},
        {"GMClipMask_Subject", SEQTRACK_CLIPMASK_SUBJECT},
        {"GMSpriteFramesTrack", SEQTRACK_SPRITEFRAMES},
        {"RealTrack", 0},
        {"GMRealTrackX", 0},
        {"G", 0},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SequenceTrack* t = SequenceTrack_CreateByTypeName(c.name);
        // A null track is turned into type 0, so one comparison serves the names that match and
        // those that do not.
        EXPECT_EQ(t ? t->m_trackType : 0, c.type);
        if (t)
        {
            EXPECT_EQ(Sequence_TrackMapFind(t->m_trackId), t);
            // The id is copied because the track cannot be read after the delete. The lookup that
            // follows shows that destroying a track takes it out of the id map.
            const int32_t id = t->m_trackId;
            delete t;
            EXPECT_EQ(Sequence_TrackMapFind(id), nullptr);
        }
    }
    EXPECT_EQ(SequenceTrack_CreateByTypeName(nullptr), nullptr);
}

// Each of the two tracks links to the other. From a the walk goes to b, whose link leads back to
// a, so it ends at b and yields b's store. Starting from b gives a's store in the same way.
TEST(SequenceTracks, ALinkCycleStopsAtTheTrackAlreadyVisited)
{
    SequenceTrack* a = SequenceTrack_Create(SEQTRACK_REAL);
    SequenceTrack* b = SequenceTrack_Create(SEQTRACK_REAL);
    a->m_hasLink = b->m_hasLink = true;
    a->m_linkedId = (uint32_t)b->m_trackId;
    b->m_linkedId = (uint32_t)a->m_trackId;
    EXPECT_EQ(SequenceTrack::GetKeyframeStore(a), b->GetOwnKeyframeStore());
    EXPECT_EQ(SequenceTrack::GetKeyframeStore(b), a->GetOwnKeyframeStore());
    delete a;
    delete b;
}

// One track for each keyframe kind under test, with one or two records chosen so that a field read
// at the wrong offset or width changes an expected value.
TEST(SequenceLoad, KeyframeBlocksOfEveryKind)
{
    testgame::Game g(
        kHead +
        ".sequence K\n"
        "    .track GMTextTrack text\n        .keyframe 0\n"
        "            .data 0 hello 1 258 3 1 4\n            .data 1 - 2 0 0 0 0\n    .endtrack\n"
        "    .track GMBoolTrack bool\n        .keyframe 0\n            .data 0 256\n            .data 1 257\n"
        "    .endtrack\n"
        "    .track GMRealTrack real\n        .keyframe 0\n"
        "            .data 0 1.5 0 5\n            .data 1 2.5 1 -1\n"
        "                .channel c\n                .point 0 1\n                .point 1 3\n"
        "            .data 2 3.5 0 -1\n"
        "        .keyframe 10 length=2 stretch disabled\n            .data 0 1\n            .data 0 2\n"
        "    .endtrack\n"
        "    .track GMColourTrack colour\n        .keyframe 0\n            .data 0 0xff0000ff 0 -1\n"
        "    .endtrack\n"
        "    .track GMAudioTrack audio\n        .keyframe 0\n            .data 0 4 5 1\n    .endtrack\n"
        "    .track GMStringTrack string\n        .keyframe 0\n            .data 0 words\n    .endtrack\n"
        "    .track GMAudioEffectTrack effect\n        .keyframe 0\n            .data 0 0.25 0 -1\n"
        "    .endtrack\n"
        "    .track GMGraphicTrack graphic\n        .keyframe 0\n            .data 0 7\n    .endtrack\n"
        "    .track GMSpriteFramesTrack frames\n        .keyframe 0\n            .data 0 3\n    .endtrack\n"
        ".endsequence\n");
    ASSERT_TRUE(g.ok()) << g.error();
    Sequence* s = Seq(0);
    // Looks tracks up by name because the load reverses their order. An unknown name gives null,
    // which DataAt would dereference, so the names used below must be those in the source.
    auto store = [&](const char* name) -> SequenceKeyframeStore*
    {
        for (SequenceObjectBase* o : s->m_tracks)
            if (strcmp(static_cast<SequenceTrack*>(o)->m_name, name) == 0)
                return static_cast<SequenceTrack*>(o)->GetOwnKeyframeStore();
        return nullptr;
    };
    auto* t0 = DataAt<SequenceTextKeyframeData>(store("text"), 0, 0);
    EXPECT_STREQ(t0->m_text, "hello");
    EXPECT_EQ(t0->m_wrap, 1);
    // The alignment word is 258, or 0x102: 2 in the low byte and 1 in the byte above it.
    EXPECT_EQ(t0->m_alignment & 0xFF, 2);
    EXPECT_EQ(t0->m_alignment >> 8, 1);
    EXPECT_EQ(t0->m_fontIndex, 3);
    EXPECT_EQ(t0->m_wrapMode, 1);
    EXPECT_EQ(t0->m_origin, 4);
    auto* t1 = DataAt<SequenceTextKeyframeData>(store("text"), 0, 1);
    // A "-" in the source stands for no text and is read as a null pointer, not as an empty
    // string.
    EXPECT_EQ(t1->m_text, nullptr);
    EXPECT_EQ(t1->m_wrap, 0);
    // 256 (0x100) reads as 0 and 257 (0x101) as 1, so a non-zero word is not enough to make the
    // value true.
    EXPECT_EQ(DataAt<SequenceBoolKeyframeData>(store("bool"), 0, 0)->m_value, 0);
    EXPECT_EQ(DataAt<SequenceBoolKeyframeData>(store("bool"), 0, 1)->m_value, 1);

    SequenceKeyframeStore* real = store("real");
    auto* r0 = DataAt<SequenceRealKeyframeData>(real, 0, 0);
    EXPECT_EQ(r0->m_value, 1.5f);
    // After the value come the embedded flag and the curve index. "1.5 0 5" refers to table curve
    // 5 and embeds nothing, while "2.5 1 -1" is followed by a curve of its own.
    EXPECT_EQ(r0->m_curveIndex, 5);
    EXPECT_EQ(r0->m_embeddedCurve, nullptr);
    auto* r1 = DataAt<SequenceRealKeyframeData>(real, 0, 1);
    ASSERT_TRUE(r1->m_embeddedCurve);
    EXPECT_EQ(r1->m_embeddedCurve->m_index, -1); // not in the curve table
    // Curve() gives the embedded curve here. Its points are (0, 1) and (1, 3), so evaluating at
    // 0.5 gives 1 + 2 * 0.5 = 2.
    EXPECT_EQ(r1->Curve(), r1->m_embeddedCurve);
    EXPECT_EQ(r1->m_embeddedCurve->Channel(0)->Evaluate(0.5f), 2.0f);
    // This record follows the embedded curve. Reading 3.5 shows that the curve took up exactly its
    // own bytes.
    EXPECT_EQ(DataAt<SequenceRealKeyframeData>(real, 0, 2)->m_value, 3.5f);
    SequenceKeyframe* k1 = real->Keyframe(1);
    EXPECT_EQ(k1->m_length, 2.0f);
    EXPECT_EQ(k1->m_stretch, 1);
    EXPECT_EQ(k1->m_disabled, 1);
    // Both .data lines name channel 0. The second replaces the first, leaving one entry with the
    // value 2.
    ASSERT_EQ(k1->m_channels.m_entries.size(), 1u);
    EXPECT_EQ(static_cast<SequenceRealKeyframeData*>(k1->m_channels.Find(0))->m_value, 2.0f);

    EXPECT_EQ(DataAt<SequenceColourKeyframeData>(store("colour"), 0, 0)->m_colour, 0xff0000ffu);
    auto* au = DataAt<SequenceAudioKeyframeData>(store("audio"), 0, 0);
    EXPECT_EQ(au->m_soundIndex, 4);
    EXPECT_EQ(au->m_emitterIndex, 5);
    EXPECT_EQ(au->m_playbackMode, 1);
    EXPECT_STREQ(DataAt<SequenceStringKeyframeData>(store("string"), 0, 0)->m_value, "words");
    EXPECT_EQ(DataAt<SequenceAudioEffectKeyframeData>(store("effect"), 0, 0)->m_value, 0.25f);
    EXPECT_EQ(DataAt<SequenceGraphicKeyframeData>(store("graphic"), 0, 0)->m_spriteIndex, 7);
    EXPECT_EQ(DataAt<SequenceSpriteFramesKeyframeData>(store("frames"), 0, 0)->m_imageIndex, 3);
    testgame::Unload();
}

// Each chunk is well formed up to the one field under test, so the load gets as far as that check.
// A field added to the record before the message count would mean new padding in the last two
// chunks.
TEST(SequenceLoad, MalformedChunksFailNamingWhatDidNotFit)
{
    struct Case
    {
        // The label shown by SCOPED_TRACE, the chunk source, and a piece of text that only the
        // intended check should put in the error.
        const char* what;
        std::string chunk;
        const char* message;
    } cases[] = {
        {"slot count", ".chunk SEQN\n    .u32 0\n    .u32 1000\n.endchunk\n", "slots do not fit"},
        {"record outside", ".chunk SEQN\n    .u32 0\n    .u32 1\n    .u32 0x7ffffff0\n.endchunk\n",
         "lies outside"},
        {"short record",
         ".chunk SEQN\n    .u32 0\n    .u32 1\n    .ptr r\nr:\n    .u32 0\n    .u32 0\n.endchunk\n",
         "record runs past"},
        {"message count",
         ".chunk SEQN\n    .u32 0\n    .u32 1\n    .ptr r\nr:\n    .u32 0\n    .zeros 36\n    .i32 "
         "100000\n.endchunk\n",
         "keyframe count"},
        {"track count",
         ".chunk SEQN\n    .u32 0\n    .u32 1\n    .ptr r\nr:\n    .u32 0\n    .zeros 36\n    .i32 0\n    "
         ".i32 9\n"
         ".endchunk\n",
         "track count"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        testgame::Game g(kHead + c.chunk);
        EXPECT_FALSE(g.ok());
        // Every failure has to name the chunk as well as the detail. Checking both keeps a failure
        // from elsewhere in the load from passing as the expected one.
        EXPECT_NE(g.error().find("Malformed archive: the sequences chunk"), std::string::npos) << g.error();
        EXPECT_NE(g.error().find(c.message), std::string::npos) << g.error();
        // A failed load leaves the table empty, with no sequences half read.
        EXPECT_EQ(g_SequenceManager.m_sequences.size(), 0u);
        testgame::Unload();
    }
    // An unknown type name cannot be skipped: the load names it and the sequence.
    for (const char* type : {"RealTrack", "GMNoSuchTrack", "X"})
    {
        SCOPED_TRACE(type);
        // The three names fail in different ways: "RealTrack" lacks the two leading characters,
        // "GMNoSuchTrack" has them but matches no type, and "X" is shorter than the part skipped.
        testgame::Game g(kHead + ".sequence Broken\n    .track " + type +
                         " t\n    .endtrack\n.endsequence\n");
        EXPECT_FALSE(g.ok());
        EXPECT_NE(g.error().find(std::string("unknown type \"") + type + "\" in sequence Broken"),
                  std::string::npos)
            << g.error();
        testgame::Unload();
    }
}

TEST(SequenceKeyframeStores, SortedUniqueInsertion)
{
    // The steps add to an empty store, at the front, at the end, on a key already taken and in the
    // middle. Key 5 is refused the second time and the list stays as it was.
    SequenceKeyframeStore store(SKK_GRAPHIC);
    struct Step
    {
        float key;
        bool added;
        std::vector<float> keys;
    } steps[] = {
        {10, true, {10}},        {5, true, {5, 10}},        {20, true, {5, 10, 20}},
        {5, false, {5, 10, 20}}, {7, true, {5, 7, 10, 20}},
    };
    for (const Step& s : steps)
    {
        SequenceChannelMap map;
        map.Set(0, new SequenceGraphicKeyframeData());
        // The change version must rise for an accepted keyframe and stay put for a refused one,
        // since a needless rise would make users of the store rebuild for nothing.
        const int32_t before = store.m_changeVersion;
        // Only the keyframe at 7 gets stretch and disabled, so the flags can be traced to its slot
        // after the last step.
        EXPECT_EQ(store.AddKeyframe(s.key == 7, s.key == 7, map, s.key, 1), s.added) << s.key;
        EXPECT_EQ(Keys(&store), s.keys);
        EXPECT_EQ(map.m_entries.empty(), s.added); // a refused map stays with the caller
        EXPECT_EQ(store.m_changeVersion > before, s.added);
        // On success the store has taken the data and the map is empty. After a refusal the map
        // still holds the new data, which has to be released here.
        map.Release(true);
    }
    // Index 1 of {5, 7, 10, 20} is the keyframe at 7, inserted between existing ones with its
    // flags intact.
    EXPECT_EQ(store.Keyframe(1)->m_stretch, 1);
    EXPECT_EQ(store.Keyframe(1)->m_disabled, 1);
}

// The same steps run on a real and a colour store, each with one keyframe that refers to table
// curve 0. Only the real store reports a change made to that curve.
TEST(SequenceKeyframeStores, RealKeyframesSeeTheirIndexedCurvesColourKeyframesDoNot)
{
    testgame::Game g(kHead + ".animcurve C\n    .channel a\n        .point 0 1\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    AnimationCurve* curve = g_AnimCurveManager.GetCurve(0);
    for (int32_t kind : {SKK_REAL, SKK_COLOUR})
    {
        SCOPED_TRACE(kind);
        SequenceKeyframeStore store(kind);
        SequenceChannelMap map;
        // Both kinds derive from the curved data type, which makes this cast valid and lets the
        // curve index be set in one place. Adding a kind without a curve to the loop would break
        // that.
        auto* d = static_cast<SequenceCurvedKeyframeData*>(SequenceKeyframeData_Create(kind));
        d->m_curveIndex = 0;
        map.Set(0, d);
        ASSERT_TRUE(store.AddKeyframe(false, false, map, 0, 0));
        // The version is read after the insertion, so the keyframe itself does not count as a
        // change and only MarkChanged on the curve can make ChangedSince true.
        const int32_t seen = store.m_changeVersion;
        EXPECT_FALSE(store.ChangedSince(seen));
        curve->MarkChanged();
        EXPECT_EQ(store.ChangedSince(seen), kind == SKK_REAL);
    }
    testgame::Unload();
}

// Adds nothing to HostGame. It gives TEST_F a fixture class whose name groups the tests of a whole
// running game.
class SequenceGame : public testgame::HostGame
{
};

TEST_F(SequenceGame, AGameFindsItsSequencesAndTheirEventFunctions)
{
    using namespace gamesrc;
    // Walk is expected in slot 0 and Run in slot 2, past the empty slot. The third call turns the
    // text of a reference back into a handle, which must print as the same text.
    const std::string body = Show(Call("asset_get_index", {Str("Walk")})) +
                             Show(Call("asset_get_index", {Str("Run")})) +
                             Show(Call("handle_parse", {Str("ref sequence 2")}));
    const std::string source =
        ".code main\n" + body +
        "    exit.i\n.end\n"
        ".code on_async\n    exit.i\n.end\n"
        ".sequence Walk\n    .event 6 on_async\n    .event -1 on_async\n    .event 3 nothing\n"
        ".endsequence\n.emptysequence\n.sequence Run\n.endsequence\n";
    EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    std::vector<std::string> shown;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0) shown.push_back(l.substr(3));
    // The three values are compared in call order, with the "t: " prefix already cut off by
    // substr(3).
    EXPECT_EQ(shown, (std::vector<std::string>{"ref sequence 0", "ref sequence 2", "ref sequence 2"}));
}

// A sequence with every track type, modifiers, curves, events and moments (the
// fixture seqn_writer.py describes too).
static std::string EveryTrackTypeSource()
{
    // Twelve tracks stand at the top level and four are nested: colour and b under position, mask
    // and subject under clip. SeqnMatchesAnIndependentWriter checks the twelve, and a change here
    // needs the same change in seqn_writer.py. The closing .emptysequence puts an empty slot in
    // the table as well.
    return kHead +
           ".sequence All mode=2 speed=15 speedtype=1 length=30 xorigin=-2 yorigin=5 volume=0.75 worda=3 "
           "wordb=1.5\n"
           "    .message 4\n        .messages 0 go stop\n"
           "    .track GMGraphicTrack g\n        .keyframe 0\n            .data 0 2\n    .endtrack\n"
           "    .track GMAudioTrack a\n        .keyframe 1 length=3\n            .data 0 1 -1 1\n    "
           ".endtrack\n"
           "    .track GMRealTrack position subtype=1 traits=1 creation=1\n"
           "        .modifier 1\n        .modifier 0 7\n"
           "        .curve LFAnimCurve\n            .channel x\n            .point 0 1\n            .point 1 "
           "2\n"
           "        .curve Other\n"
           "        .keyframe 0 stretch\n            .data 0 1.25 0 4\n            .data 1 2.5 1 -1\n"
           "                .channel c type=1 iterations=8\n                .point 0 0 1 2 3 4\n"
           "        .track GMColourTrack colour\n            .keyframe 2\n                .data 0 0xff00ff00 "
           "0 "
           "-1\n"
           "        .endtrack\n"
           "        .track GMBoolTrack b\n            .keyframe 0\n                .data 0 257\n        "
           ".endtrack\n"
           "    .endtrack\n"
           "    .track GMStringTrack s\n        .keyframe 0\n            .data 0 hey\n    .endtrack\n"
           "    .track GMSequenceTrack q\n        .keyframe 0\n            .data 0 0\n    .endtrack\n"
           "    .track GMClipMaskTrack clip\n        .track GMClipMask_Mask mask\n        .endtrack\n"
           "        .track GMClipMask_Subject subject\n        .endtrack\n    .endtrack\n"
           "    .track GMGroupTrack group\n        .modifier 2\n    .endtrack\n"
           "    .track GMSpriteFramesTrack frames\n        .keyframe 0\n            .data 0 3\n    "
           ".endtrack\n"
           "    .track GMInstanceTrack i\n        .keyframe 0\n            .data 0 1\n    .endtrack\n"
           "    .track GMTextTrack t\n        .keyframe 0\n            .data 0 words 1 258 3 1 4\n    "
           ".endtrack\n"
           "    .track GMParticleTrack p\n        .keyframe 0\n            .data 0 0\n    .endtrack\n"
           "    .track GMAudioEffectTrack fx\n        .keyframe 0 disabled\n            .data 0 0.5 0 -1\n   "
           " "
           ".endtrack\n"
           "    .event 0 main\n    .event 6 main\n"
           "    .moment 5\n        .call 0 main count=3\n        .call 1\n"
           ".endsequence\n.emptysequence\n";
}

// The assembler's SEQN against a writer built separately from the record tables
// (seqn_writer.py beside this file).
TEST(SequenceWriter, SeqnMatchesAnIndependentWriter)
{
    const std::string source = EveryTrackTypeSource();
    std::string error;
    // An empty result means that the assembler refused the source, and error then says why.
    const std::vector<uint8_t> archive = testgame::Assemble(source, &error);
    ASSERT_FALSE(archive.empty()) << error;
    const std::string path = ::testing::TempDir() + "seqn-writer.ios";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(archive.data(), 1, archive.size(), f);
    fclose(f);
    // The script gets only the path of the archive. The single quotes keep spaces in either path
    // from splitting the shell's arguments.
    FILE* pipe =
        popen(("python3 '" RUNNER_SOURCE_DIR "/tests/Sequence/seqn_writer.py' '" + path + "'").c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[256] = {};
    // Only the first line of output is read, which is enough for the verdict. A longer report is
    // cut off at 255 characters.
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    // The file is removed before the results are checked, because a failing ASSERT returns at once
    // and would leave it behind.
    remove(path.c_str());
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "same\n");

    // And the runner reads it back whole.
    testgame::Game g(source);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(Seq(0)->m_tracks.size(), 12u);
    testgame::Unload();
}

// Slots are filled from 7 downwards, in the order of the children. The test adds, removes and
// pushes effects, overfills the bus and then repeats a push with audio off.
TEST(SequenceAudioTracks, EffectChildrenFillTheBusFromSlotSevenDown)
{
    // Both globals are saved because the test switches audio on and later off. They are put back
    // at the end so that other tests see what they had before.
    const int32_t state = g_AudioState;
    const bool noAudio = g_NoAudio;
    g_NoAudio = false;
    Audio_Init(); // the library on its null device: the bus is a real mixer bus
    auto* track = static_cast<AudioTrack*>(SequenceTrack_Create(SEQTRACK_AUDIO));
    std::vector<AudioEffectStruct*> effects;
    // The effects are also kept in a list of the test's own. An effect whose track is deleted
    // halfway stays valid and is freed at the end.
    auto child = [&](bool withEffect)
    {
        auto* c = static_cast<SequenceAudioEffectTrack*>(SequenceTrack_Create(SEQTRACK_AUDIOEFFECT));
        if (withEffect)
        {
            effects.push_back(AudioEffectStruct_Create(2, nullptr));
            c->m_effect = effects.back();
        }
        track->AddChild(c, true);
        return c;
    };
    auto slots = [&]
    {
        // Reads from slot 7 down to 0, so the first entry of the result is the slot filled first.
        std::vector<CScriptObject*> out;
        for (int32_t i = 7; i >= 0; --i)
            out.push_back(track->m_bus->GetEffect(i));
        return out;
    };
    AudioTrack::AssignEffects(track);
    EXPECT_EQ(track->m_bus, nullptr); // no effect children: no bus
    SequenceAudioEffectTrack* a = child(true);
    child(false); // takes no slot
    SequenceAudioEffectTrack* b = child(true);
    SequenceAudioEffectTrack* c = child(true);
    // The effect track without an effect and this real track are both passed over, leaving a, b
    // and c in slots 7, 6 and 5 with no gap.
    track->AddChild(SequenceTrack_Create(SEQTRACK_REAL), true);
    AudioTrack::AssignEffects(track);
    ASSERT_TRUE(track->m_bus);
    using Slots = std::vector<CScriptObject*>;
    EXPECT_EQ(slots(), (Slots{a->m_effect, b->m_effect, c->m_effect, 0, 0, 0, 0, 0}));
    // The write counter shows whether the bus was touched, which comparing slots could not:
    // writing the same effects again would look identical.
    const int32_t writes = track->m_bus->m_writes;
    AudioTrack::AssignEffects(track);
    EXPECT_EQ(track->m_bus->m_writes, writes); // unchanged children rewrite nothing

    track->m_children.erase(std::find(track->m_children.begin(), track->m_children.end(), b));
    // b is already out of the child list, so the track holds no freed pointer. On the next
    // assignment c moves up from slot 5 to 6, and slot 5 has to be emptied.
    delete b;
    AudioTrack::AssignEffects(track);
    EXPECT_EQ(slots(), (Slots{a->m_effect, c->m_effect, 0, 0, 0, 0, 0, 0}));

    CScriptObject* pushedEffect = AudioEffectStruct_Create(2, nullptr);
    CScriptObject& pushed = *pushedEffect;
    // With slots 7 and 6 in use, a pushed effect goes to the next free one down, slot 5. It is
    // then taken out again by hand so that the overflow part starts from the children alone.
    AudioTrack::PushEffect(track, &pushed);
    EXPECT_EQ(track->m_bus->GetEffect(5), &pushed);
    track->m_bus->SetEffect(5, nullptr);

    // A ninth effect: the error, and the eight set so far stay.
    for (int i = 0; i < 7; ++i)
        child(true);
    // With errors trapped, the failure is read from g_ErrorRaised. The flag is cleared first so
    // that a true value can only come from the call under test.
    g_ErrorsTrapped = true;
    g_ErrorRaised = false;
    AudioTrack::AssignEffects(track);
    EXPECT_TRUE(g_ErrorRaised);
    // Nine children now carry an effect: a, c and seven new ones. The first eight fill slots 7 to
    // 0, so slot 0 holds the sixth new one. The list still has b's effect and thus ten entries,
    // which makes that index 8, or size - 2.
    EXPECT_EQ(track->m_bus->GetEffect(0), effects[effects.size() - 2]);
    g_ErrorRaised = false;
    // A push onto a full bus raises the error and replaces nothing, so the pushed effect must not
    // turn up in any slot.
    AudioTrack::PushEffect(track, &pushed);
    EXPECT_TRUE(g_ErrorRaised);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_NE(track->m_bus->GetEffect(i), &pushed);
    g_ErrorsTrapped = false;
    g_ErrorRaised = false;

    // The track goes first because its children and bus still point at the effects. The test
    // created the effects and deletes them itself.
    delete track;
    for (CScriptObject* e : effects)
        delete e;
    delete pushedEffect;
    Audio_Quit();
    Audio_ResetForRestart();
    // With audio off there is no bus to fill.
    g_NoAudio = true;
    auto* quiet = static_cast<AudioTrack*>(SequenceTrack_Create(SEQTRACK_AUDIO));
    CScriptObject effect;
    // The push is made with no bus present. It must not create one, so the local effect object is
    // stored nowhere on the track.
    AudioTrack::PushEffect(quiet, &effect);
    EXPECT_EQ(quiet->m_bus, nullptr);
    delete quiet;
    g_AudioState = state;
    g_NoAudio = noAudio;
}

namespace
{
// A keyframe of one data object under channel 0 (and more when given).
template <class D> void AddKey(SequenceTrack* t, float key, float length, bool stretch, std::vector<D*> data)
{
    // Each object's channel number is set to its index, matching its key in the map. The store
    // takes the data over when it accepts the keyframe, so callers do not delete it. A key already
    // in use fails the ASSERT, which leaves only this helper, not the calling test.
    SequenceChannelMap map;
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i]->m_channel = (int32_t)i;
        map.Set((int32_t)i, data[i]);
    }
    ASSERT_TRUE(t->GetOwnKeyframeStore()->AddKeyframe(stretch, false, map, key, length));
}
// A curve of -1 means that the plain value is used. The object is meant for AddKey, which hands it
// to a store.
SequenceRealKeyframeData* Real(float v, int32_t curve = -1)
{
    auto* d = new SequenceRealKeyframeData();
    d->m_value = v;
    d->m_curveIndex = curve;
    return d;
}
// Turns samples into pairs that gtest can compare and print. A null list becomes an empty one, so
// a missing sample list shows as a mismatch and not as a crash.
std::vector<std::pair<float, float>> Points(const std::vector<CurveSample>* s)
{
    std::vector<std::pair<float, float>> out;
    if (s)
        for (const CurveSample& c : *s)
            out.push_back({c.x, c.y});
    return out;
}
// The value starts at -99, which none of the tracks here produce. If Evaluate writes nothing, as
// for a disabled track, the caller sees -99.
float At(SequenceSampledTrack* t, float p, float length = 60)
{
    float v = -99;
    t->Evaluate(0, &v, p, length);
    return v;
}
using Pts = std::vector<std::pair<float, float>>;
} // namespace

TEST(SequenceParameterTracks, HoldSamplesStepsAndInterpolation)
{
    auto* t = static_cast<SequenceRealTrack*>(SequenceTrack_Create(SEQTRACK_REAL));
    AddKey(t, 0, 10, false, std::vector{Real(1)});
    AddKey(t, 20, 10, false, std::vector{Real(5)});
    t->m_interpolation = 1;
    // The first keyframe holds 1 until 10 and the next begins with 5 at 20. Position 15 is halfway
    // between those samples: 1 + 4 * 0.5 = 3.
    EXPECT_EQ(At(t, 15), 3.0f);
    EXPECT_EQ(Points(t->Samples(0)), (Pts{{0, 1}, {10, 1}, {20, 5}, {30, 5}}));
    // Past the last sample the last value holds, and before the first sample the first one does.
    EXPECT_EQ(At(t, 35), 5.0f);
    EXPECT_EQ(At(t, -4), 1.0f);
    t->m_interpolation = 0;
    // Without interpolation the value 1 stays until the next sample is reached, and 5 applies from
    // position 20 itself.
    EXPECT_EQ(At(t, 15), 1.0f);
    EXPECT_EQ(At(t, 20), 5.0f);
    // The image-speed time: the area under the channel from a keyframe to the head.
    float area = 0;
    // Held, the channel is 1 up to 20 and 5 up to 25, so the area is 20 + 25 = 45. Interpolated,
    // the stretch from 10 to 20 averages 3 and the area is 10 + 30 + 25 = 65. The second call
    // starts with 45 in area and must overwrite it, not add to it.
    EXPECT_TRUE(SequenceRealTrack::IntegrateChannel(t, 0, &area, 0, 25));
    EXPECT_EQ(area, 10 * 1 + 10 * 1 + 5 * 5.0f);
    t->m_interpolation = 1;
    EXPECT_TRUE(SequenceRealTrack::IntegrateChannel(t, 0, &area, 0, 25));
    EXPECT_EQ(area, 10 * 1 + 10 * 3 + 5 * 5.0f);

    // Still head, nothing changed: no rebuild. A new keyframe rebuilds once.
    const int32_t rebuilds = t->m_rebuilds;
    for (int i = 0; i < 3; ++i)
        At(t, 15);
    // The samples are cached. m_rebuilds counts how often they are made anew, so a head that
    // stands still must leave it alone.
    EXPECT_EQ(t->m_rebuilds, rebuilds);
    AddKey(t, 40, 0, false, std::vector{Real(9)});
    // The new keyframe at 40 is now the last, so its 9 also holds at 45. The first evaluation
    // after the insertion rebuilds, and the repeat does not.
    EXPECT_EQ(At(t, 45), 9.0f);
    EXPECT_EQ(t->m_rebuilds, rebuilds + 1);
    At(t, 45);
    EXPECT_EQ(t->m_rebuilds, rebuilds + 1);

    // A disabled track writes nothing.
    t->m_disabled = true;
    EXPECT_EQ(At(t, 15), -99.0f);
    delete t;

    // Each row is one keyframe at 4 and the samples it should leave. A real keyframe of length 1
    // gives a single sample, and one of length 1.5 a second at 4 + 1.5 = 5.5. The colour track
    // ends one frame earlier, at 4 + 1.5 - 1 = 4.5.
    struct Hold
    {
        int32_t type;
        float length;
        bool stretch;
        Pts samples;
    } holds[] = {
        {SEQTRACK_REAL, 1, false, {{4, 1}}},
        {SEQTRACK_REAL, 1.5f, false, {{4, 1}, {5.5f, 1}}},
        {SEQTRACK_REAL, 0, true, {{4, 1}, {61, 1}}}, // the last stretch keyframe holds to length + 1
        {SEQTRACK_COLOUR, 1.5f, false, {{4, 1}, {4.5f, 1}}},
    };
    for (const Hold& h : holds)
    {
        SCOPED_TRACE(h.length);
        auto* track = static_cast<SequenceSampledTrack*>(SequenceTrack_Create(h.type));
        if (h.type == SEQTRACK_REAL)
            AddKey(track, 4, h.length, h.stretch, std::vector{Real(1)});
        else
        {
            auto* d = new SequenceColourKeyframeData();
            AddKey(track, 4, h.length, h.stretch, std::vector{d});
        }
        float v;
        // Called for its side effect of building the samples. The value written to v is not used.
        track->EvaluateChannel(0, &v, 0, 60);
        EXPECT_EQ(Points(track->Samples(0)), h.samples);
        delete track;
    }
}

// The first half checks that a colour word survives being split into channels and packed again.
// The second checks how a curve is laid over a keyframe's length.
TEST(SequenceParameterTracks, ColoursPackAndCurvesStretchOverWholeFrames)
{
    auto* c = static_cast<SequenceColourTrack*>(SequenceTrack_Create(SEQTRACK_COLOUR));
    auto* d = new SequenceColourKeyframeData();
    d->m_colour = 0x80FF0000u; // alpha 128, blue 255
    AddKey(c, 0, 0, false, std::vector{d});
    // The heads lie before, on and after the only keyframe. The same word must come back each
    // time, so no byte may be lost to rounding.
    for (float p : {-3.0f, 0.0f, 40.0f})
    {
        uint32_t word = 0;
        EXPECT_TRUE(c->Evaluate(0, &word, p, 60));
        EXPECT_EQ(word, 0x80FF0000u) << p;
    }
    delete c;

    testgame::Game g(
        kHead + ".animcurve Ramp\n    .channel v\n        .point 0 0\n        .point 1 10\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    auto* t = static_cast<SequenceRealTrack*>(SequenceTrack_Create(SEQTRACK_REAL));
    t->m_interpolation = 1;
    // The length 10.7 counts as 10 whole frames, so the curve runs from (5, 0) to (15, 10). At
    // head 10 it is halfway and gives 5.
    AddKey(t, 5, 10.7f, false, std::vector{Real(0, 0)});
    EXPECT_EQ(At(t, 10), 5.0f);
    EXPECT_EQ(Points(t->Samples(0)), (Pts{{5, 0}, {15, 10}}));
    // A missing curve skips the keyframe.
    AddKey(t, 30, 5, false, std::vector{Real(0, 7)});
    // Marking the track changed makes the next evaluation rebuild. The samples are then the same
    // because curve 7 does not exist, not because an old list was reused.
    t->MarkChanged();
    At(t, 10);
    EXPECT_EQ(Points(t->Samples(0)), (Pts{{5, 0}, {15, 10}}));
    delete t;
    testgame::Unload();
}

TEST(SequenceParameterTracks, AudioEffectParametersRiseFromTheirDefault)
{
    auto* t = static_cast<SequenceAudioEffectTrack*>(SequenceTrack_Create(SEQTRACK_AUDIOEFFECT));
    // Both channels get the same value at key 10, so a difference between the results can only
    // come from the channel number.
    auto* d0 = new SequenceAudioEffectKeyframeData();
    auto* d1 = new SequenceAudioEffectKeyframeData();
    d0->m_value = 8;
    d1->m_value = 8;
    AddKey(t, 10, 5, false, std::vector{d0, d1});
    t->m_interpolation = 1;
    // Starting from -1 makes an expected 0 prove that the value was written.
    float v0 = -1, v1 = -1;
    EXPECT_TRUE(t->Evaluate(0, &v0, 5, 60));
    // Channel 1 rises from 0 at position 0 to 8 at position 10, which gives 8 * 5 / 10 = 4 at
    // position 5.
    EXPECT_TRUE(t->Evaluate(1, &v1, 5, 60));
    EXPECT_EQ(v0, 0.0f); // channel 0 never interpolates
    EXPECT_EQ(v1, 4.0f); // halfway from the default 0 at position 0
    EXPECT_TRUE(t->Evaluate(1, &v1, 12, 60));
    EXPECT_EQ(v1, 8.0f);
    t->m_interpolation = 0;
    EXPECT_TRUE(t->Evaluate(1, &v1, 5, 60));
    EXPECT_EQ(v1, 0.0f); // held: the default until the first sample
    delete t;
}

// Real-track values at random heads against numpy.interp over the same samples.
TEST(SequenceParameterTracks, RealValuesAgreeWithNumpyInterp)
{
    auto* t = static_cast<SequenceRealTrack*>(SequenceTrack_Create(SEQTRACK_REAL));
    t->m_interpolation = 1;
    // The seed is fixed, so a failure can be repeated. The generator yields values from 0 to 99.99
    // in steps of 0.01.
    uint32_t seed = 12345;
    auto next = [&]
    {
        seed = seed * 1103515245u + 12345u;
        return (float)((seed >> 8) % 10000) / 100.0f;
    };
    float key = 0;
    for (int i = 0; i < 12; ++i)
    {
        // Each step is at least 1, so the keys only grow and none is refused as a duplicate.
        key += 1 + next() / 10;
        AddKey(t, key, next() / 20, i % 3 == 0, std::vector{Real(next() - 50)});
    }
    // The heads run from -10 to just under 130, so some may fall outside the samples, where both
    // sides hold the end value.
    std::vector<float> heads;
    for (int i = 0; i < 40; ++i)
        heads.push_back(next() * 1.4f - 10);
    float v;
    // Evaluating once builds the samples that are then written out. Before that, Samples(0) has no
    // current list to give.
    t->Evaluate(0, &v, 0, 100);
    std::string xs, ys, ps;
    char num[48];
    for (const CurveSample& s : *t->Samples(0))
    {
        // Nine significant digits are enough to carry a float through text and back unchanged, so
        // numpy works on the same numbers.
        snprintf(num, sizeof num, "%.9g,", s.x);
        xs += num;
        snprintf(num, sizeof num, "%.9g,", s.y);
        ys += num;
    }
    for (float p : heads)
    {
        snprintf(num, sizeof num, "%.9g,", p);
        ps += num;
    }
    // Single quotes keep the shell away from the Python code, which is why the code itself uses
    // only double quotes. The comma left at the end of each list is valid Python.
    const std::string cmd =
        "/usr/bin/python3 -c 'import numpy; print(\" \".join(\"%.9g\" % v for v in numpy.interp([" + ps +
        "], [" + xs + "], [" + ys + "])))'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<double> expected;
    double e;
    // Reading stops at the end of the output or at anything that is not a number. If Python fails
    // there are no values, and the size check reports it.
    while (fscanf(pipe, "%lf", &e) == 1)
        expected.push_back(e);
    pclose(pipe);
    ASSERT_EQ(expected.size(), heads.size()) << "numpy is needed (python3-numpy)";
    for (size_t i = 0; i < heads.size(); ++i)
    {
        ASSERT_TRUE(t->Evaluate(0, &v, heads[i], 100));
        // The tolerance grows with the value: 0.0001 near zero and about 0.005 at 49.
        EXPECT_NEAR(v, expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << heads[i];
    }
    delete t;
}

namespace
{
// A parameter track of kind under parent with one keyframe at 0 (values per channel).
SequenceSampledTrack* Param(SequenceTrack* parent, int32_t type, int32_t kind, std::vector<float> values,
                            bool creationOnly = false)
{
    // Interpolation is on and the one keyframe at 0 stretches, so the value holds over the whole
    // sequence. Each real value goes to the channel of its index: {5, 6} puts 5 in channel 0 and 6
    // in channel 1.
    auto* t = static_cast<SequenceSampledTrack*>(SequenceTrack_Create(type));
    t->m_subType = kind;
    t->m_creationOnly = creationOnly;
    t->m_interpolation = 1;
    if (type == SEQTRACK_COLOUR)
    {
        auto* d = new SequenceColourKeyframeData();
        // The colour arrives as a float, which holds 24 significant bits. 0x80FF0000 fits because
        // its low 16 bits are zero, but an arbitrary 32-bit colour could be rounded.
        d->m_colour = (uint32_t)values[0];
        AddKey(t, 0, 0, true, std::vector{d});
    }
    else
    {
        std::vector<SequenceRealKeyframeData*> data;
        for (float v : values)
            data.push_back(Real(v));
        AddKey(t, 0, 0, true, data);
    }
    parent->AddChild(t, true);
    return t;
}
} // namespace

// First a track without parameters, then one whose children compete, do not apply, are disabled or
// count only at creation. The override mask shows which kinds wrote a value.
TEST(SequenceEvalNodes, ParameterKindsMasksAndCreationOnlyTracks)
{
    {
        auto* g = SequenceTrack_Create(SEQTRACK_GRAPHIC);
        SequenceEvalNode node;
        // Set to a wrong value on purpose: evaluation must put back the default even when no track
        // supplies that parameter.
        node.m_xorigin = 4;
        SequenceTrack_EvaluateParameters(g, &node, ~0ull, 3, 60);
        EXPECT_FLOAT_EQ(node.m_xorigin, 0.0f);
        EXPECT_EQ(node.m_overrideMask, 0u);
        EXPECT_EQ(node.m_components, 0);
        EXPECT_FLOAT_EQ(node.m_scalex, 1.0f);
        EXPECT_FLOAT_EQ(node.m_gain, 1.0f);
        EXPECT_FLOAT_EQ(node.m_falloffMax, 10000.0f);
        EXPECT_FLOAT_EQ(node.m_imageSpeed, 1.0f);
        EXPECT_EQ(node.m_textEffects->glowEnd, 32.0f);
        delete g;
    }
    auto* g = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    Param(g, SEQTRACK_REAL, 14, {1, 2});
    Param(g, SEQTRACK_REAL, 14, {5, 6});                 // the later one wins
    Param(g, SEQTRACK_REAL, 15, {3, 4}, true);           // creation-only: once
    Param(g, SEQTRACK_REAL, 16, {7, 8}, true);           // creation-only origin: every time
    Param(g, SEQTRACK_REAL, 23, {9});                    // paragraph spacing only
    Param(g, SEQTRACK_REAL, 25, {0xff});                 // core colour needs a colour track
    Param(g, SEQTRACK_COLOUR, 10, {(float)0x80FF0000u}); // multiply: blue, alpha 128
    Param(g, SEQTRACK_REAL, 6, {2})->m_disabled = true;
    SequenceEvalNode node;
    SequenceTrack_EvaluateParameters(g, &node, ~0ull, 1, 60);
    EXPECT_FLOAT_EQ(node.m_posx, 5.0f);
    EXPECT_FLOAT_EQ(node.m_posy, 6.0f);
    EXPECT_FLOAT_EQ(node.m_scalex, 3.0f);
    EXPECT_FLOAT_EQ(node.m_xorigin, 7.0f);
    EXPECT_FLOAT_EQ(node.m_paragraphSpacing, 9.0f);
    EXPECT_FLOAT_EQ(node.m_lineSpacing, 0.0f);
    // The track of kind 25 is a real track where a colour is needed, so the default stays. Its bit
    // is also missing from the mask below.
    EXPECT_EQ(node.m_textEffects->coreColour, 0xFFFFFFFFu);
    // The channels run from the lowest byte up: red at index 0, blue at 2 and alpha at 3, where
    // 128 / 255 is about 0.502.
    EXPECT_FLOAT_EQ(node.m_colourMultiply[2], 1.0f);
    EXPECT_FLOAT_EQ(node.m_colourMultiply[0], 0.0f);
    EXPECT_NEAR(node.m_colourMultiply[3], 128 / 255.0f, 1e-6);
    // The only track of kind 6 is disabled, so pitch keeps its default of 1 and bit 6 stays clear.
    EXPECT_FLOAT_EQ(node.m_pitch, 1.0f);
    const uint64_t set = (1ull << 14) | (1ull << 15) | (1ull << 16) | (1ull << 23) | (1ull << 10);
    EXPECT_EQ(node.m_overrideMask, set);

    // Both fields are changed by hand, so the second evaluation shows what it writes. Scale keeps
    // the 11 and loses its bit, while the origin goes back to 7 although its track is
    // creation-only too.
    node.m_scalex = 11;
    node.m_xorigin = 0;
    SequenceTrack_EvaluateParameters(g, &node, ~0ull, 2, 60);
    EXPECT_FLOAT_EQ(node.m_scalex, 11.0f); // left alone
    EXPECT_FLOAT_EQ(node.m_xorigin, 7.0f);
    EXPECT_EQ(node.m_overrideMask, set & ~(1ull << 15));
    delete g;
}

TEST(SequenceEvalNodes, ImageTimeKeyframeSearchAndSpriteFrames)
{
    auto* g = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    AddKey(g, 10, 10, false, std::vector{new SequenceGraphicKeyframeData()});
    Param(g, SEQTRACK_REAL, 17, {2});
    SequenceEvalNode node;
    SequenceTrack_EvaluateParameters(g, &node, ~0ull, 15, 60);
    // The keyframe starts at 10 and the image speed is 2, so head 15 gives (15 - 10) * 2 = 10.
    // Head 25 is past the keyframe's end at 20, and the time becomes -1.
    EXPECT_EQ(node.m_imageTime, 10.0f);
    EXPECT_EQ(node.m_imageSpeed, 2.0f);
    EXPECT_EQ(node.m_components, SEQNODE_IMAGESPEED);
    SequenceTrack_EvaluateParameters(g, &node, ~0ull, 25, 60);
    EXPECT_EQ(node.m_imageTime, -1.0f);
    delete g;

    // A stretch keyframe lasts until the next key, and the last one on to the end. One with a
    // length includes its end: 50 + 10 still matches at 60 but not at 61. Position 7 falls in the
    // gap between 5 and 50 and finds nothing.
    struct Search
    {
        std::vector<std::pair<float, float>> keys; // key, length (stretch when length < 0)
        float position, length;
        int32_t index;
    } searches[] = {
        {{{0, -1}, {10, -1}, {20, -1}}, 15, 60, 1},
        {{{0, -1}, {10, -1}, {20, -1}}, 25, 60, 2},
        {{{0, -1}, {10, -1}, {20, -1}}, 35, 60, 2},
        {{{0, 5}, {50, 10}}, 60, 60, 1},
        {{{0, 5}, {50, 10}}, 61, 60, -1},
        {{{0, 5}, {50, 10}}, 7, 60, -1},
        {{}, 1, 60, -1},
    };
    for (const Search& s : searches)
    {
        SCOPED_TRACE(s.position);
        SequenceKeyframeStore store(SKK_GRAPHIC);
        for (auto [key, len] : s.keys)
        {
            SequenceChannelMap map;
            // A negative length in the table only marks a stretch keyframe and is stored as 0. The
            // channel map stays empty, since the search needs no data.
            store.AddKeyframe(len < 0, false, map, key, len < 0 ? 0 : len);
        }
        EXPECT_EQ(SequenceKeyframeStore_FindKeyframe(&store, s.position, s.length), s.index);
    }

    auto frames = [](std::vector<std::tuple<float, float, int32_t>> keys)
    {
        SequenceTrack* t = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
        for (auto [key, len, frame] : keys)
        {
            auto* d = new SequenceSpriteFramesKeyframeData();
            d->m_imageIndex = frame;
            AddKey(t, key, len, false, std::vector{d});
        }
        return t;
    };
    SequenceTrack* two = frames({{0, 8, 3}, {8, 8, 7}});
    // Frames blend towards the next keyframe: 3 + (7 - 3) * 4 / 8 = 5. The last keyframe has no
    // successor and rises by one over its length, so 3 + 2 / 4 = 3.5. Past its end the result is
    // -1.
    EXPECT_EQ(SequenceTrack_GetSpriteFrameAt(two, 4), 5.0f);
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(two), 2);
    SequenceTrack* last = frames({{0, 4, 3}});
    EXPECT_EQ(SequenceTrack_GetSpriteFrameAt(last, 2), 3.5f);
    EXPECT_EQ(SequenceTrack_GetSpriteFrameAt(last, 9), -1.0f);
    // A link leads to the source's keyframes.
    SequenceTrack* linked = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    linked->m_hasLink = true;
    linked->m_linkedId = (uint32_t)two->m_trackId;
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(linked), 2);
    EXPECT_EQ(SequenceTrack_GetSpriteFrameAt(linked, 4), 5.0f);
    delete two;
    delete last;
    delete linked;
}

// Every word of the fixture's SEQN payload in turn made huge: each load either
// succeeds or fails with the chunk's message, and never reads outside the archive.
TEST(SequenceWriter, AnyCorruptedWordFailsTheLoadCleanly)
{
    std::string error;
    const std::vector<uint8_t> archive = testgame::Assemble(EveryTrackTypeSource(), &error);
    ASSERT_FALSE(archive.empty()) << error;
    // The walk starts after the 8-byte header of the archive. A chunk is a 4-byte name, a 4-byte
    // little-endian size and the payload, so the next one lies 8 + n bytes further on.
    size_t at = 8, payload = 0, size = 0;
    while (at + 8 <= archive.size())
    {
        const uint32_t n = (uint32_t)archive[at + 4] | (uint32_t)archive[at + 5] << 8 |
                           (uint32_t)archive[at + 6] << 16 | (uint32_t)archive[at + 7] << 24;
        if (memcmp(&archive[at], "SEQN", 4) == 0)
        {
            payload = at + 8;
            size = n;
            break;
        }
        at += 8 + n;
    }
    // If the chunk were not found, the loop below would run zero times and test nothing.
    ASSERT_GT(size, 0u);
    int failed = 0;
    for (size_t w = payload; w + 4 <= payload + size; w += 4)
    {
        std::vector<uint8_t> bad = archive;
        // Written low byte first, this makes the word 0x7FFFFFFF, the largest positive 32-bit
        // integer. It gets past a check for negative numbers and overflows a signed sum that adds
        // to it.
        bad[w] = bad[w + 1] = bad[w + 2] = 0xFF;
        bad[w + 3] = 0x7F;
        std::string why;
        // A load that succeeds is fine, as some words are plain values with no limit to break.
        // Each round starts from a fresh copy, so only one word is wrong at a time.
        if (!testgame::LoadBytes(bad, &why))
        {
            ++failed;
            EXPECT_NE(why.find("Malformed archive: the sequences chunk"), std::string::npos) << why;
        }
        testgame::Unload();
    }
    // Guards against a loader that accepts everything: at least one corrupted word has to be
    // noticed.
    EXPECT_GT(failed, 0);
}

// A sprite's own sequence is read with the sprites, before the curve chunk: the
// curves its tracks embed keep their place in the curve table after the chunk's.
TEST(SequenceLoad, CurvesOfSpriteSequencesSurviveTheCurveChunk)
{
    // The sprite's sequence S embeds one curve, and the archive has another in its own chunk. The
    // two end up in the same table.
    testgame::Game g(kHead +
                     ".texture raw 1 1 0xFFFFFFFF\n.tpage 0\n.spriteasset \"spr\" 0\n.spritesequence S\n"
                     ".sequence S sprite length=4\n    .track GMRealTrack t\n        .curve LFAnimCurve\n"
                     "            .channel c\n            .point 0 1\n    .endtrack\n.endsequence\n"
                     ".animcurve Archive\n    .channel a\n        .point 0 2\n.endanimcurve\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CSprite* sprite = Sprite_Get(0);
    ASSERT_TRUE(sprite && sprite->m_sequence);
    SequenceTrack* t = Sequence_OfSprite(sprite->m_sequence)->Track(0);
    ASSERT_EQ(t->m_curves.size(), 1u);
    EXPECT_STREQ(g_AnimCurveManager.GetCurve(0)->m_name, "Archive");
    // The table holds the very curve object the track points to, not a copy, and its m_index
    // agrees with the place it has there.
    EXPECT_EQ(g_AnimCurveManager.GetCurve(1), t->m_curves[0]);
    EXPECT_EQ(t->m_curves[0]->m_index, 1);
    EXPECT_EQ(g_AnimCurveManager.m_usedCount, 2);
    testgame::Unload();
}

// Without the collector a sequence takes its name, stores and tracks with it, and
// the track-id map keeps none of their ids.
TEST(SequenceTracks, ASequenceDestroyedWithoutTheCollectorReleasesItsTracks)
{
    // The collector is turned off so that deleting the sequence has to free what it owns. The old
    // setting is put back before the checks at the end.
    const bool active = g_GCActive;
    g_GCActive = false;
    auto* s = new Sequence();
    // The name is allocated and not a literal because the sequence releases it. Four bytes hold
    // "seq" and its terminator, and the keyframe's text below is made in the same way.
    s->m_name = (char*)MemMgr_Alloc(4);
    memcpy(s->m_name, "seq", 4);
    SequenceTrack* parent = SequenceTrack_Create(SEQTRACK_GROUP);
    SequenceTrack* child = SequenceTrack_Create(SEQTRACK_TEXT);
    parent->AddChild(child, false);
    s->AddTrack(parent, false);
    SequenceChannelMap map;
    auto* text = new SequenceTextKeyframeData();
    text->m_text = (char*)MemMgr_Alloc(2);
    memcpy(text->m_text, "t", 2);
    map.Set(0, text);
    ASSERT_TRUE(child->GetOwnKeyframeStore()->AddKeyframe(false, false, map, 0, 1));
    // The ids are read now because both tracks are gone once the sequence is deleted.
    const int32_t ids[] = {parent->m_trackId, child->m_trackId};
    delete s; // the leak checker sees anything left behind
    g_GCActive = active;
    for (int32_t id : ids)
        EXPECT_EQ(Sequence_TrackMapFind(id), nullptr);
}
