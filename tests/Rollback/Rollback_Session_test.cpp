// The session front and its local backends against a small game of callbacks:
// one integer of state, advanced by each frame's inputs. The sync test saves,
// restores and replays it through the ring; a part of the game kept outside the
// saved state makes the replay differ.
#include "Files/Rollback/Rollback_Session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Plays the game side of the session for these tests. A test starts a backend on the session and
// calls Frame, which reads the merged inputs, folds the first byte into the state and ends the
// frame. The sync test restores an earlier state through LoadGameState and repeats the frame
// through AdvanceFrame, which lands in Frame again, so replays are counted and recorded like first
// runs. The session pointer must be set before a frame runs. Events, inputs and counters pile up
// for the test to check.
class Game : public RollbackGameCallbacks
{
  public:
    RollbackSession* session = nullptr;
    int32_t state = 0;
    int32_t unsaved = 0; // outside the saved state
    bool useUnsaved = false;
    int32_t updates = 0, logs = 0, diffs = 0;
    std::vector<RollbackEvent> events;
    std::vector<std::vector<uint8_t>> frameInputs;

    // The block comes from new[] because FreeStateBuffer releases blocks with delete[]. This game
    // has no id list, so it hands back null with length 0.
    int32_t SaveGameState(uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength) override
    {
        *block = new uint8_t[4];
        memcpy(*block, &state, 4);
        *length = 4;
        *ids = nullptr;
        *idsLength = 0;
        return 1;
    }
    int32_t CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    int32_t LoadGameState(const uint8_t* block, int32_t length, const uint8_t*, int32_t) override
    {
        // A block of another length leaves the state as it was, yet the answer is still 1.
        if (length == 4) memcpy(&state, block, 4);
        return 1;
    }
    int32_t DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    void LogGameState(const char*, const uint8_t*, int32_t) override { ++logs; }
    void DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { ++diffs; }
    uint8_t* AllocStateBuffer(int32_t size) override { return new uint8_t[size]; }
    void FreeStateBuffer(uint8_t* block) override { delete[] block; }
    // AdvanceFrame takes no arguments, so a replay learns the player count from here. It must
    // equal the count the session was started with, or the replay reads a buffer of the wrong
    // size.
    int32_t players = 2;
    void AdvanceFrame() override { Frame(players); }
    int32_t OnRollbackEvent(const RollbackEvent* e) override
    {
        events.push_back(*e);
        return 1;
    }
    int32_t ArePlayersReady() override { return 1; }

    // One frame as the session manager runs it: inputs, the update, the end.
    void Frame(int32_t players = 2, int32_t size = 2)
    {
        // The 0xee filler makes a byte that the session fails to write stand out, where a zeroed
        // buffer would look like empty input.
        std::vector<uint8_t> in((size_t)(players * size), 0xee);
        int32_t flags = -1;
        // A failed read leaves Frame at once, so nothing is recorded or counted and EndFrame is
        // not reached.
        ASSERT_EQ(session->ReadFrameInputs(in.data(), (int32_t)in.size(), &flags), 0);
        EXPECT_EQ(flags, 0);
        frameInputs.push_back(in);
        ++updates;
        // The unsigned arithmetic lets the value wrap without signed overflow. With zero input the
        // state goes 0, 1, 32.
        state = (int32_t)((uint32_t)state * 31u + in[0] + 1u);
        // A restore does not wind this counter back, so a repeated frame adds one more than its
        // first run did.
        if (useUnsaved) state += ++unsaved;
        session->EndFrame();
    }
    int Count(int32_t code) const
    {
        int n = 0;
        for (const RollbackEvent& e : events) n += e.code == code;
        return n;
    }
};
} // namespace

TEST(RollbackSession, WithoutABackendEveryForwarderAnswersOneAndTheFrameIsMinusOne)
{
    RollbackSession s;
    RollbackPlayerDesc p{0, 1};
    int32_t h = 0;
    uint8_t b[2] = {};
    EXPECT_EQ(s.Service(), 1);
    EXPECT_EQ(s.RegisterPlayer(&p, &h), 1);
    EXPECT_EQ(s.MergeLocalInput(0, b, 2), 1);
    EXPECT_EQ(s.ReadFrameInputs(b, 2, &h), 1);
    EXPECT_EQ(s.EndFrame(), 1);
    EXPECT_EQ(s.MarkSyncFrame(true), 1);
    EXPECT_EQ(s.SendPreferences(b, 2), 1);
    EXPECT_EQ(s.CurrentFrame(), -1);
}

TEST(RollbackSession, TheLocalBackendStartsMergesCountsAndGuardsItsInput)
{
    Game g;
    RollbackSession s;
    g.session = &s;
    s.StartLocal(&g, false, false);
    RollbackPlayerDesc one{0, 1}, two{0, 2};
    int32_t h = -1;
    EXPECT_EQ(s.RegisterPlayer(&two, &h), 3);
    EXPECT_EQ(s.RegisterPlayer(&one, &h), 0);
    EXPECT_EQ(h, 0);
    // The two inputs use different bits, so a merge that dropped either would show: 0x01 with 0x02
    // gives 0x03, and 0x10 with 0x20 gives 0x30.
    const uint8_t a[2] = {0x01, 0x10}, b[2] = {0x02, 0x20};
    EXPECT_EQ(s.MergeLocalInput(0, a, 2), 6) << "input before the game runs";
    EXPECT_EQ(s.CurrentFrame(), -1);
    s.Service();
    // The second call checks that a running game is not announced again.
    s.Service();
    EXPECT_EQ(g.Count(ROLLBACK_EVENT_RUNNING), 1);
    EXPECT_EQ(s.MergeLocalInput(0, a, 2), 0);
    EXPECT_EQ(s.MergeLocalInput(0, b, 2), 0);
    uint8_t big[31] = {};
    EXPECT_EQ(s.MergeLocalInput(0, big, 31), 3) << "beyond one record";
    EXPECT_EQ(s.MergeLocalInput(1, a, 2), 3) << "not a player";
    g.Frame(1, 2);
    EXPECT_EQ(g.frameInputs[0][0], 0x03);
    EXPECT_EQ(g.frameInputs[0][1], 0x30);
    EXPECT_EQ(s.CurrentFrame(), 0);
    g.Frame(1, 2);
    EXPECT_EQ(g.frameInputs[1][0], 0) << "EndFrame clears the input";
    EXPECT_EQ(g.updates, 2) << "no replay in single player";
    EXPECT_EQ(s.SetRandomInput(true), 5);
    EXPECT_EQ(s.SendPreferencesFor(a, 2, 0), 5);
    EXPECT_EQ(s.MarkSyncFrame(true), 0);
}

// Both backends: preferences before the start, their limits, the start request.
TEST(RollbackSession, PreferencesGateTheStartAndAreBoundedBy800Bytes)
{
    for (int sync = 0; sync < 2; ++sync)
    {
        SCOPED_TRACE(sync ? "sync test" : "local");
        Game g;
        RollbackSession s;
        g.session = &s;
        if (sync)
            s.StartSyncTest(&g, "", 2, 2, false, true);
        else
            s.StartLocal(&g, false, true);
        // One byte over the limit, filled with 7 so that the last accepted byte, at index 799, can
        // be recognised.
        std::vector<uint8_t> data(801, 7);
        EXPECT_EQ(s.RequestStart(), 11);
        s.Service();
        EXPECT_EQ(g.Count(ROLLBACK_EVENT_RUNNING), 0);
        EXPECT_EQ(s.SendPreferences(data.data(), 801), 14);
        EXPECT_EQ(s.SendPreferences(data.data(), 800), 0);
        // The refused send of 801 bytes must not have raised an event, so the count is 1. The
        // assert also keeps back() off an empty list.
        ASSERT_EQ(g.Count(ROLLBACK_EVENT_PREFERENCES), 1);
        EXPECT_EQ(g.events.back().u.preferences.size, 800);
        EXPECT_EQ(g.events.back().u.preferences.data[799], 7);
        EXPECT_EQ(s.RequestStart(), 0);
        s.Service();
        EXPECT_EQ(g.Count(ROLLBACK_EVENT_RUNNING), 1);
        EXPECT_EQ(s.SendPreferences(data.data(), 10), 11) << "after the start";
    }
    Game g;
    RollbackSession s;
    // The session pointer in g stays null, which is fine here because no frame is run.
    s.StartLocal(&g, false, false);
    uint8_t d[1] = {1};
    EXPECT_EQ(s.SendPreferences(d, 1), 11) << "not wanted";
    Game m;
    RollbackSession manual;
    manual.StartLocal(&m, true, false);
    manual.Service();
    EXPECT_EQ(m.Count(ROLLBACK_EVENT_RUNNING), 0) << "manual start waits for the request";
    EXPECT_EQ(manual.RequestStart(), 0);
    manual.Service();
    EXPECT_EQ(m.Count(ROLLBACK_EVENT_RUNNING), 1);
    // Chat: sender 0 and the text cut to 128 characters.
    std::string longText(200, 'x');
    auto* backend = manual.backend.get();
    backend->PostChat(longText.c_str(), 3);
    EXPECT_EQ(m.events.back().code, ROLLBACK_EVENT_CHAT);
    EXPECT_EQ(std::string(m.events.back().u.chat.text).size(), 128u);
    EXPECT_EQ(m.events.back().u.chat.target, 3);
}

TEST(RollbackSession, TheSyncTestReplaysEveryFrameAfterTheFirstAndFindsNoDifferenceInADeterministicGame)
{
    for (int players : {2, 4})
    {
        SCOPED_TRACE(players);
        Game g;
        RollbackSession s;
        g.session = &s;
        g.players = players;
        s.StartSyncTest(&g, "", players, 2, false, false);
        // Player numbers count from 1 and handles from 0: with 4 players, number 4 gets handle 3
        // and number 5 is refused.
        RollbackPlayerDesc p{0, players}, out{0, players + 1};
        int32_t h = -1;
        EXPECT_EQ(s.RegisterPlayer(&p, &h), 0);
        EXPECT_EQ(h, players - 1);
        EXPECT_EQ(s.RegisterPlayer(&out, &h), 3);
        s.Service();
        EXPECT_EQ(s.CurrentFrame(), 0);
        testing::internal::CaptureStderr();
        g.Frame(players);
        EXPECT_EQ(g.updates, 1) << "the first EndFrame verifies nothing";
        for (int f = 1; f < 300; ++f)
        {
            // The cast wraps at 256, so frame 299 sends 43. Neighbouring frames still differ, so a
            // replay fed the wrong frame's input would be noticed.
            uint8_t local[2] = {(uint8_t)f, 0};
            s.MergeLocalInput(0, local, 2);
            g.Frame(players);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // That is 599 updates: 300 first runs and 299 replays.
        EXPECT_EQ(g.updates, 1 + 299 * 2);
        EXPECT_EQ(g.logs + g.diffs, 0);
        // A replay reads the inputs of the frame it repeats.
        const size_t n = g.frameInputs.size();
        EXPECT_EQ(g.frameInputs[n - 1], g.frameInputs[n - 2]);
        EXPECT_EQ(s.CurrentFrame(), 299);
    }
}

TEST(RollbackSession, RandomInputFillsTheOtherPlayersOnlyWhenOn)
{
    for (bool on : {false, true})
    {
        Game g;
        RollbackSession s;
        g.session = &s;
        s.StartSyncTest(&g, "", 2, 2, false, false);
        s.SetRandomInput(on);
        s.Service();
        // A fixed seed keeps the check for changing bytes from depending on the run.
        srand(5);
        std::vector<std::vector<uint8_t>> player1;
        for (int f = 0; f < 6; ++f)
        {
            g.Frame();
            const auto& in = g.frameInputs.back();
            // Each player has two bytes, so the second player's start at offset 2. The reference
            // is used up before the next Frame can grow the vector and invalidate it.
            player1.push_back({in[2], in[3]});
            EXPECT_EQ(in[0], 0) << "the local player gets no rand bytes";
        }
        bool allZero = true, changed = false;
        for (size_t i = 0; i < player1.size(); ++i)
        {
            allZero = allZero && player1[i][0] == 0 && player1[i][1] == 0;
            // One change in six frames is enough, since random neighbours may happen to be equal.
            if (i && player1[i] != player1[i - 1]) changed = true;
        }
        EXPECT_EQ(allZero, !on);
        EXPECT_EQ(changed, on);
    }
}

TEST(RollbackSession, ASyncMarkSkipsTheVerificationOfTheNextTwoFrames)
{
    Game g;
    RollbackSession s;
    g.session = &s;
    s.StartSyncTest(&g, "", 2, 2, false, false);
    s.Service();
    for (int f = 0; f < 4; ++f) g.Frame();
    // Four frames make 7 updates, one for the first and two for each of the other three. The
    // marked pair brings 9, and the next verified frame 11.
    const int before = g.updates;
    // During frame k (the ring counts 4): frames k + 1 and k + 2 run once.
    s.MarkSyncFrame(true);
    g.Frame();
    g.Frame();
    EXPECT_EQ(g.updates, before + 2);
    g.Frame();
    EXPECT_EQ(g.updates, before + 4) << "verification resumes";
}

TEST(RollbackSession, AStateOutsideTheSavedOneGivesTheChecksumLineTheDumpsAndTheDiffAndGoesOn)
{
    Game g;
    RollbackSession s;
    g.session = &s;
    s.StartSyncTest(&g, "", 2, 2, false, false);
    s.Service();
    g.useUnsaved = true;
    testing::internal::CaptureStderr();
    // With zero input the first frame ends at state 2. The second ends at 65, but its replay from
    // 2 ends at 66 because the unsaved counter has moved on.
    for (int f = 0; f < 3; ++f) g.Frame();
    const std::string err = testing::internal::GetCapturedStderr();
    // The text stops at the bracket, so the checksum values are not pinned. The frame number
    // printed is one above what CurrentFrame gives after that frame.
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
    EXPECT_NE(err.find("Checksum for frame 3 does not match saved ("), std::string::npos) << err;
    // Two of the three frames are verified and both differ, giving two dumps and one diff for
    // each.
    EXPECT_EQ(g.logs, 4);
    EXPECT_EQ(g.diffs, 2);
    EXPECT_EQ(s.CurrentFrame(), 2);
}
