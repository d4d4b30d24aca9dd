// The asynchronous decodes of every codec: queued on the job system, decoded on
// a worker, the callback there with the pixels or null and -1 x -1; refused
// without data or callback.
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/QOIF_Main.h"
#include "Graphics/ImageCodecTestSupport.h"
#include "Platform/JobManager.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using namespace CodecTest;

using AsyncDecode = bool (*)(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t);
using FreePixels = void (*)(void*);

// Shared by the test thread, which waits, and the worker, which runs Record. The lock guards the
// results. The test sets release and mainThread before it queues the decode, since Record reads
// both. An Outcome lives on the test's stack, so after a decode was accepted the test has to see
// called turn true before the object leaves scope.
struct Outcome
{
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    bool onWorker = false;
    int32_t width = 0, height = 0;
    Bytes first; // the first pixel, when there were pixels
    FreePixels release = nullptr;
    std::thread::id mainThread;
};

// Handles success and failure alike: with null pixels first stays empty, and release is still
// called, with null. The notify comes while the lock is held, so the waiter cannot return and
// destroy the Outcome while notify_all is still using it.
void Record(uint8_t* pixels, int32_t width, int32_t height, void* user)
{
    Outcome* o = static_cast<Outcome*>(user);
    std::lock_guard<std::mutex> hold(o->lock);
    o->onWorker = std::this_thread::get_id() != o->mainThread;
    o->width = width, o->height = height;
    // Four bytes are one RGBA pixel. The copy has to come before the release on the next line,
    // which ends the block's life.
    if (pixels) o->first.assign(pixels, pixels + 4);
    o->release(pixels);
    o->called = true;
    o->done.notify_all();
}

// Puts a job manager of its own behind the global pointer for the length of one test, because the
// async decoders are called without one and find it through g_pJobManager.
class AsyncDecodes : public Quiet
{
  protected:
    void SetUp() override
    {
        Quiet::SetUp();
        jobs.Init(4);
        saved = g_pJobManager;
        g_pJobManager = &jobs;
    }
    void TearDown() override
    {
        // Also undoes a test body that set the global to null, as the first test does near its
        // end.
        g_pJobManager = saved;
        Quiet::TearDown();
    }
    JobManager jobs;
    JobManager* saved = nullptr;
};

TEST_F(AsyncDecodes, EveryCodecCallsBackOnAWorker)
{
    // GIF: a transparent pixel beside an opaque one, so the job's edge fixing shows.
    const Bytes gif = BuildGIF(2, 1, {Colour{9, 9, 9}, Colour{60, 70, 80}}, {GIFFrame{0, 0, 2, 1, {}, {0, 1}, 0}});
    const Bytes qoif = QOIF(QOIF_Magic, 3, 1, 0, {0xFF, 1, 2, 3, 4, 0x41});
    struct Case
    {
        const char* name;
        AsyncDecode decode;
        FreePixels release;
        Bytes data;
        int32_t width, height;
        Bytes first;
    };
    // An empty first, as for PNG, means the pixel's value is not compared. The GIF's pixel 0 has
    // index 0, which is transparent with table colour 9, 9, 9. Edge fixing gives it the colour of
    // its one opaque neighbour and keeps alpha 0, hence 60, 70, 80, 0.
    const Case cases[] = {
        {"PNG", ReadPNG_Async, FreePNGFile, WritePNG(16, 8, {PNG_COLOR_TYPE_RGB, 8}, 4), 16, 8, {}},
        {"JPEG", ReadJPEG_Async, FreeJPEG, EncodeJPEG(8, 8, 1, JCS_GRAYSCALE, Bytes(64, 0x12), 100), 8, 8,
         {0x12, 0x12, 0x12, 255}},
        {"GIF", ReadGIF_Async, FreeGIF, gif, 2, 1, {60, 70, 80, 0}},
        {"QOIF", ReadQOIF_Async, FreeQOIF, qoif, 3, 1, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
        for (bool damaged : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (damaged ? " damaged" : ""));
            // The damaged form is the first half of the file's bytes. This copy lives until the
            // end of the loop body, past the wait below, so the bytes outlast the job that reads
            // them.
            const Bytes data = damaged ? Bytes(c.data.begin(), c.data.begin() + long(c.data.size() / 2)) : c.data;
            Outcome o;
            o.release = c.release;
            o.mainThread = std::this_thread::get_id();
            ASSERT_TRUE(c.decode(data.data(), int32_t(data.size()), Record, &o, -1, 0));
            std::unique_lock<std::mutex> hold(o.lock);
            // The predicate covers a callback that ran before the wait began, whose notification
            // nobody heard, as well as spurious wakeups.
            o.done.wait(hold, [&] { return o.called; });
            EXPECT_TRUE(o.onWorker);
            EXPECT_EQ(o.width, damaged ? -1 : c.width);
            EXPECT_EQ(o.height, damaged ? -1 : c.height);
            EXPECT_EQ(o.first.empty(), damaged);
            if (!damaged && !c.first.empty())
            {
                EXPECT_EQ(o.first, c.first);
            }
        }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Here release stays null, so a refusal must not run Record, which would call through that
        // null pointer.
        Outcome o;
        EXPECT_FALSE(c.decode(c.data.data(), int32_t(c.data.size()), nullptr, &o, -1, 0)) << "no callback";
        EXPECT_FALSE(c.decode(nullptr, 10, Record, &o, -1, 0)) << "no data";
        EXPECT_FALSE(c.decode(c.data.data(), 0, Record, &o, -1, 0)) << "no length";
    }
    g_pJobManager = nullptr;
    Outcome o;
    EXPECT_FALSE(ReadPNG_Async(cases[0].data.data(), int32_t(cases[0].data.size()), Record, &o, -1, 0))
        << "no job system";
}

// A decode job holds the task token it is given, so a job that depends on the
// token runs only after the decode's callback.
TEST_F(AsyncDecodes, TheJobHoldsItsTaskToken)
{
    const Bytes png = WritePNG(64, 64, {PNG_COLOR_TYPE_RGBA, 8}, 9);
    const int32_t token = jobs.CreateTaskToken();
    ASSERT_GE(token, 0);
    Outcome o;
    o.release = FreePNGFile;
    o.mainThread = std::this_thread::get_id();
    ASSERT_TRUE(ReadPNG_Async(png.data(), int32_t(png.size()), Record, &o, token, 0));
    struct After
    {
        Outcome* decode = nullptr;
        std::mutex lock;
        std::condition_variable done;
        bool ran = false, decodedFirst = false;
    } after;
    after.decode = &o;
    // The test gives up its own hold only once the decode is queued with the token. From here on
    // the decode job's hold is what keeps the dependent job waiting.
    jobs.ReleaseTaskToken(token);
    jobs.SubmitJob(
        [](void* arg)
        {
            After* a = static_cast<After*>(arg);
            bool decoded;
            {
                // The decode's lock is dropped at the end of this block, before the After lock is
                // taken, so this job never holds both at once.
                std::lock_guard<std::mutex> hold(a->decode->lock);
                decoded = a->decode->called;
            }
            std::lock_guard<std::mutex> hold(a->lock);
            // Stored before ran and under the same lock, so a waiter that sees ran also sees the
            // final decodedFirst.
            a->decodedFirst = decoded;
            a->ran = true;
            a->done.notify_all();
        },
        nullptr, &after, -1, &token, 1);
    std::unique_lock<std::mutex> hold(after.lock);
    after.done.wait(hold, [&] { return after.ran; });
    EXPECT_TRUE(after.decodedFirst);
}
} // namespace
