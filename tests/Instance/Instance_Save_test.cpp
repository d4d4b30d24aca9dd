// The instance record of saved games: 47 values (188 bytes) without a path block
// or variables; a record with both reads back field for field into another
// instance, which keeps its own on-layer flag; a record cut anywhere is reported.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <vector>

TEST(InstanceRecord, HoldsFortySevenValuesAndReadsBackWhole)
{
    testgame::Game g(testgame::Objects(2) + ".rooms 0\n.room R\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    auto* a = new CInstance(100123, 1, false, 3, 4);
    GC_PushRoot(a);
    IBuffer plain;
    a->Serialise(&plain);
    EXPECT_EQ(plain.Position(), 188u);

    a->SetAlarm(5, 77);
    a->SetHSpeed(2);
    a->SetImageXScale(-1.5f);
    a->i_layer = 9;
    a->m_Instflags |= INSTANCE_ON_LAYER;
    a->PathState()->i_pathposition = 0.25f;
    a->pPath->i_timelineindex = 3;
    RValue seven = RValue_Real(7);
    RValue* cell = a->GetOrAddMemberById(12);
    ASSERT_NE(cell, nullptr);
    *cell = seven;
    IBuffer full;
    a->Serialise(&full);
    // The path block's 13 values; the variable's id, kind word and number.
    EXPECT_EQ(full.Position(), 188u + 13 * 4 + 4 + 4 + 8);

    auto* b = new CInstance(0, 0, false, 0, 0);
    GC_PushRoot(b);
    full.Seek(eBuffer_SeekStart, 0);
    ASSERT_TRUE(b->Deserialise(&full, false));
    EXPECT_EQ(b->i_id, 100123);
    EXPECT_EQ(b->i_objectindex, 1);
    EXPECT_EQ(b->GetAlarm(5), 77);
    EXPECT_EQ(b->i_hspeed, 2.0f);
    EXPECT_EQ(b->i_imagescalex, -1.5f);
    EXPECT_EQ(b->i_x, 3.0f);
    EXPECT_EQ(b->i_y, 4.0f);
    EXPECT_EQ(b->i_layer, 9);
    ASSERT_NE(b->pPath, nullptr);
    EXPECT_EQ(b->pPath->i_pathposition, 0.25f);
    EXPECT_EQ(b->pPath->i_timelineindex, 3);
    EXPECT_EQ(b->i_bbox[0], a->i_bbox[0]);
    EXPECT_EQ(b->i_bbox[3], a->i_bbox[3]);
    ASSERT_NE(b->FindMemberById(12), nullptr);
    EXPECT_EQ(b->FindMemberById(12)->val, 7.0);
    // The on-layer flag is the receiver's own: not taken from the record.
    EXPECT_FALSE(b->m_Instflags & INSTANCE_ON_LAYER);

    // Cut anywhere, the record is reported as not whole.
    const std::vector<uint8_t> bytes(full.Data(), full.Data() + full.Position());
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        IBuffer part;
        part.Allocate((int32_t)cut, eBuffer_Fixed, 1);
        if (cut) part.WriteBytes(eBuffer_U8, bytes.data(), (int32_t)cut);
        part.Seek(eBuffer_SeekStart, 0);
        auto* c = new CInstance(0, 0, false, 0, 0);
        EXPECT_FALSE(c->Deserialise(&part, false)) << cut;
        GC_FreeObject(c, 0);
    }
    GC_PopRoots(2);
    GC_FreeObject(b, 0);
    GC_FreeObject(a, 0);
}
