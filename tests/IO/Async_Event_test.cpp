// The asynchronous request list: posting from any thread, the order of delivery,
// progress events, response headers and the result maps. The events reach a
// loaded game's instance, whose async events report what they saw.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/IO/Async_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include "Platform/Console.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// What a dispatched event saw: its kind and async_load's map as "key=value ...".
std::vector<std::string> g_seen;
// Runs at the end of Record, while the event is still being dispatched, so a test can post from
// inside an event. Null means no hook.
void (*g_duringEvent)(int32_t kind) = nullptr;

// Lists keys in DsMap_KeyAt's index order, not the order they were added, so expected strings
// follow the map's buckets. A negative handle gives "-1" without touching any map.
std::string MapText(int32_t map)
{
    if (map < 0) return "-1";
    std::string s;
    for (int32_t i = 0; i < DsMap_Count(map); ++i)
    {
        const char* key = DsMap_KeyAt(map, i);
        const RValue* v = DsMap_Find(map, key);
        char number[64];
        // "%g" drops the fraction of whole numbers: 5.0 becomes "5". For a string value this text
        // is discarded.
        snprintf(number, sizeof number, "%g", v->val);
        if (i) s += ' ';
        s += std::string(key) + "=" +
             (RValue_Kind(*v) == RVK_String ? "'" + std::string(RValue_StringText(*v)) + "'" : number);
    }
    return s;
}

// Must run during the dispatch, while g_AsyncLoad still names this event's map. The map is copied
// out as text because it is destroyed before the test compares anything.
void Record(int32_t kind)
{
    g_seen.push_back(std::to_string(kind) + ":" + MapText(g_AsyncLoad));
    if (g_duringEvent) g_duringEvent(kind);
}

int32_t OneKeyMap(const char* key, double number)
{
    // AsyncMap_Create takes a count, then a key, number and string for each entry; a null string
    // selects the number.
    return AsyncMap_Create(1, key, number, (const char*)nullptr);
}

// test_seen(kind): what the async event of that kind saw.
void F_Seen(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The kind is the constant the handler's own code pushes, so the log shows which handler ran,
    // not which kind was posted.
    if (argc > 0) Record(RValue_ToInt32(&args[0]));
    result = RValue_Undefined();
}

// An object with an async event of every kind in 60..80, each calling test_seen.
std::string ListenerSource()
{
    std::string code, events;
    // Kinds the runner keeps to itself get handlers too. Their absence from g_seen then means the
    // event was held back, not that nobody listened.
    for (int kind = 60; kind <= 80; ++kind)
    {
        const std::string k = std::to_string(kind), name = "on_async_" + k;
        code += ".code " + name + "\n    push.i " + k +
                "\n    conv.i.v\n    call.i test_seen 1\n    popnull.v\n" + "    exit.i\n.end\n";
        events += "    .event other " + k + " " + name + "\n";
    }
    return code + ".object Listener\n" + events + ".endobject\n";
}

class AsyncEventTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_seen.clear();
        g_duringEvent = nullptr;
        m_savedBuiltins = g_RunnerEmbedderBuiltins;
        // Set before the Game is built, because the Listener's code calls test_seen.
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_seen", F_Seen, 1, false); };
        m_game = std::make_unique<testgame::Game>(ListenerSource());
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        Object_BuildEventLists(); // as the game's start does
        // Object 0 is Listener, the only object in the source; its events need an instance to run
        // on.
        ASSERT_NE(Instance_Create(0, 100001), nullptr);
        // Counted after the game is up, so maps made during its start do not matter to TearDown's
        // comparison.
        baseline = DsMap_LiveCount();
    }
    void TearDown() override
    {
        // Some tests leave contexts pending; they must go before the live maps are counted.
        AsyncEvent_FreeAll();
        g_duringEvent = nullptr;
        EXPECT_EQ(DsMap_LiveCount(), baseline); // every map was destroyed
        m_game.reset();
        g_RunnerEmbedderBuiltins = m_savedBuiltins;
    }
    int32_t baseline = 0;
    std::unique_ptr<testgame::Game> m_game;
    void (*m_savedBuiltins)() = nullptr;
};

// A context of the HTTP kind: its own process callback hands over a map.
struct Request
{
    // RequestProcess returns this as the event kind; a value below 60 fires no event.
    int32_t kind;
    bool cleaned = false;
};
// Called for a finished context. The list takes over the map and destroys it even when the kind
// fires nothing.
int32_t RequestProcess(HTTP_REQ_CONTEXT* c, void* user, int32_t* map)
{
    *map = OneKeyMap("id", c->id);
    return static_cast<Request*>(user)->kind;
}
void RequestCleanup(HTTP_REQ_CONTEXT* c)
{
    static_cast<Request*>(c->userData)->cleaned = true;
}
} // namespace

TEST_F(AsyncEventTest, PostedEventsArriveInOrderInTheNextPass)
{
    AsyncEvent_Post(OneKeyMap("n", 1), 70);
    AsyncEvent_Post(OneKeyMap("n", 2), 71);
    AsyncEvent_Post(-1, 72); // no map: the event still fires, async_load at -1
    // Posting only queues; the handlers run inside AsyncEvent_ProcessList.
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(AsyncEvent_PendingCount(), 3);
    AsyncEvent_ProcessList();
    EXPECT_EQ(g_seen, (std::vector<std::string>{"70:n=1", "71:n=2", "72:-1"}));
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_EQ(g_AsyncLoad, -1);
}

TEST_F(AsyncEventTest, HttpContextsGoToTheHead)
{
    AsyncEvent_Post(OneKeyMap("posted", 1), 60);
    Request r{62 + 1};
    HTTP_REQ_CONTEXT* http =
        new HTTP_REQ_CONTEXT("http://x/", HTTP_REQUEST_DATA_SIZE, RequestProcess, RequestCleanup, &r, false);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->dataCapacity, HTTP_REQUEST_DATA_SIZE);
    EXPECT_EQ(http->data[0], 0xFF);
    EXPECT_EQ(http->status, eHttpStatus_New);
    EXPECT_EQ(http->responseCode, 200);
    EXPECT_EQ(http->contentLength, -1);
    EXPECT_STREQ(http->url, "http://x/");
    AsyncEvent_ProcessList(); // not done yet: only the posted event
    EXPECT_EQ(g_seen, (std::vector<std::string>{"60:posted=1"}));
    // Read while the context is still pending, since the pass that finishes it takes it off the
    // list.
    int32_t id = http->id;
    AsyncEvent_Post(OneKeyMap("posted", 2), 61);
    http->status = eHttpStatus_Done;
    AsyncEvent_ProcessList();
    ASSERT_EQ(g_seen.size(), 3u);
    // Index 0 is still the first pass's event, so the second pass starts at 1: the finished
    // context, then the event posted after it.
    EXPECT_EQ(g_seen[1], "63:id=" + std::to_string(id));
    EXPECT_EQ(g_seen[2], "61:posted=2");
    EXPECT_TRUE(r.cleaned);
}

TEST_F(AsyncEventTest, KindBelowSixtyFiresNothingButCleansUp)
{
    Request r{59};
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT(nullptr, 0, RequestProcess, RequestCleanup, &r, true);
    ASSERT_NE(c, nullptr);
    // A capacity of 0 leaves the context without a buffer.
    EXPECT_EQ(c->data, nullptr);
    c->status = eHttpStatus_Done;
    AsyncEvent_ProcessList();
    EXPECT_TRUE(g_seen.empty());
    EXPECT_TRUE(r.cleaned);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0); // its map is checked by TearDown
}

TEST_F(AsyncEventTest, ProgressOnlyWithAProcessCallback)
{
    Request r{65};
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT("u", 16, RequestProcess, RequestCleanup, &r, false);
    HTTP_REQ_CONTEXT* bare = new HTTP_REQ_CONTEXT("v", 16, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(c && bare);
    c->status = bare->status = eHttpStatus_InProgress;
    c->contentLength = 100;
    c->bytesDownloaded = 40;
    AsyncEvent_ProcessList();
    AsyncEvent_ProcessList();
    // The kind is 62, not the 65 in the Request: RequestProcess's kind applies only once the
    // context is done. One such event comes in each pass, and none for the context without a
    // process callback.
    std::string progress = "62:contentLength=100 url='u' id=" + std::to_string(c->id) +
                           " status=1 sizeDownloaded=40"; // bucket order
    EXPECT_EQ(g_seen, (std::vector<std::string>{progress, progress}));
    EXPECT_EQ(AsyncEvent_PendingCount(), 2); // both stay
    // Status values other than 3 and 7 wait, inactive contexts are skipped.
    c->status = 5;
    bare->status = eHttpStatus_Done;
    // Its status is already done, so only the inactive flag keeps it on the list.
    bare->active = 0;
    AsyncEvent_ProcessList();
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(AsyncEvent_PendingCount(), 2);
}

TEST_F(AsyncEventTest, PollRunsBeforeTheStatusIsRead)
{
    Request r{80};
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT(nullptr, 0, RequestProcess, RequestCleanup, &r, true);
    ASSERT_NE(c, nullptr);
    // Static, so that the lambda needs no capture and can convert to a plain function pointer.
    static int polls;
    polls = 0;
    c->poll = [](HTTP_REQ_CONTEXT* self)
    {
        // The second poll sets the status and the event comes in that same pass. If the status
        // were read first, it would arrive a pass later.
        if (++polls == 2) self->status = eHttpStatus_Done;
    };
    AsyncEvent_ProcessList();
    EXPECT_TRUE(g_seen.empty());
    AsyncEvent_ProcessList();
    EXPECT_EQ(polls, 2);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].substr(0, 3), "80:");
}

TEST_F(AsyncEventTest, EventsPostedByEventsArriveInTheSamePass)
{
    g_duringEvent = [](int32_t kind)
    {
        // The check on 70 ends the chain; without it, event 71 would post another 71, and so on in
        // the same pass.
        if (kind == 70) AsyncEvent_Post(OneKeyMap("chained", 1), 71);
    };
    AsyncEvent_Post(-1, 70);
    AsyncEvent_ProcessList();
    EXPECT_EQ(g_seen, (std::vector<std::string>{"70:-1", "71:chained=1"}));
}

TEST_F(AsyncEventTest, OnlyTheScriptVisibleKindsReachTheGame)
{
    // 65 and 76..79 are the runner's own; outside 60..80 nothing is delivered.
    for (int32_t kind : {59, 60, 65, 75, 76, 79, 80, 81})
        AsyncEvent_Post(OneKeyMap("k", kind), kind);
    AsyncEvent_ProcessList();
    EXPECT_EQ(g_seen, (std::vector<std::string>{"60:k=60", "75:k=75", "80:k=80"}));
    // Undelivered kinds leave the list as well, and TearDown's count covers their maps.
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

TEST_F(AsyncEventTest, PostsFromWorkerThreads)
{
    const int threads = 4, each = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [t]
            {
                for (int i = 0; i < each; ++i)
                    AsyncEvent_Post(AsyncMap_Create(2, "t", (double)t, (const char*)nullptr, "i", (double)i,
                                                    (const char*)nullptr),
                                    75);
            });
    // Joining first guarantees that all 4 * 50 = 200 events are queued before the single pass.
    for (std::thread& w : workers)
        w.join();
    AsyncEvent_ProcessList();
    ASSERT_EQ(g_seen.size(), (size_t)(threads * each));
    // Each thread's events in the order it posted them.
    std::vector<int> next(threads, 0);
    // next[t] is the i expected next from thread t. Threads may interleave freely, but a lost,
    // repeated or reordered event breaks its thread's count.
    for (const std::string& s : g_seen)
    {
        int t = -1, i = -1;
        // Relies on "t" being listed before "i" in the map. The assertion also keeps an unparsed t
        // = -1 from indexing next.
        ASSERT_EQ(sscanf(s.c_str(), "75:t=%d i=%d", &t, &i), 2) << s;
        EXPECT_EQ(i, next[t]++);
    }
}

TEST_F(AsyncEventTest, ResultMaps)
{
    int32_t m =
        AsyncMap_Create(4, "a", 5.0, (const char*)nullptr, "b", 7.0, "text", "a", 9.0, "later", "c", 0.0, "");
    // "b" had 7.0 and "text"; the second "a" (9.0, "later") is dropped. An empty string still
    // counts as a string, so "c" is '' and not 0.
    EXPECT_EQ(MapText(m),
              "b='text' c='' a=5"); // a string wins over the number; the first "a" stays (bucket order)
    int32_t empty = AsyncMap_Create(0);
    EXPECT_EQ(DsMap_Count(empty), 0);
    EXPECT_NE(empty, m);
    // These maps were never posted, so the test destroys them itself; otherwise TearDown's count
    // would be off.
    DestroyDsMap(m, true);
    DestroyDsMap(empty, true);
}

TEST_F(AsyncEventTest, ResponseHeaders)
{
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
    ASSERT_NE(c, nullptr);
    char text[] = "A: 1\r\nB: 2\r\n\r\nA: 3\r\nnocolon\r\nC:nospace\r\nEmpty: \r\nD: x: y";
    c->ParseResponseHeaders(text);
    c->ParseResponseHeaders(nullptr);
    // "nocolon" and "C:nospace" lack the ": " separator and are skipped. The blank line does not
    // end parsing, but "A: 3" loses to the first A. "D: x: y" splits at the first separator, and
    // needs no line end. The null text changes nothing.
    EXPECT_EQ(MapText(c->responseHeaders), "Empty='' A='1' B='2' D='x: y'"); // bucket order

    std::vector<std::string> lines;
    // Static for the same reason as a captureless callback: the lambda must reach the local vector
    // without capturing it.
    static std::vector<std::string>* sink;
    sink = &lines;
    g_ConsoleOutput.logCallback = [](const char* t) { sink->push_back(t); };
    // The context keeps the handle of the destroyed map, so the next parse finds no map and logs
    // one line instead of adding "E".
    DestroyDsMap(c->responseHeaders, true);
    char more[] = "E: 5";
    c->ParseResponseHeaders(more);
    // Cleared before lines goes out of scope, since the callback writes to it through sink.
    g_ConsoleOutput.logCallback = nullptr;
    EXPECT_EQ(lines, (std::vector<std::string>{"Unable to find ResponseHeaders map\n"}));
}
