// The buffer table and the buffer builtins, end to end through assembled programs.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Random.h"
#include "Files/IO/Async_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"
#include "../IO/IOTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace
{
// A tiny statement form assembled into one code entry:
//   "g = fn(a, b)"   stores the result in global g
//   "fn(a, b)"       prints the result with show_debug_message
//   "!fn(a, b)"      discards the result
// Arguments: $g reads global g, "text" a string, anything else a real.
std::string Push(const std::string& a)
{
    // A global is pushed in its v form already, while strings and reals are pushed typed and need
    // a conversion before the call.
    if (a[0] == '$') return "pushglobal.v " + a.substr(1) + "\n";
    if (a[0] == '"') return "push.s " + a + "\nconv.s.v\n";
    return "push.d " + a + "\nconv.d.v\n";
}

// Splits at commas outside quotes. The quote marks stay in the piece because Push recognises a
// string by its first character. There is no escape for a quote inside a string: each one toggles
// the state.
std::vector<std::string> SplitArgs(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s)
    {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted)
        {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        if (c == ' ' && !quoted && cur.empty()) continue;
        cur += c;
    }
    // Blanks at the end are trimmed from the last argument alone. For "fn()" nothing is left over,
    // so the list stays empty and the call gets a count of 0.
    while (!cur.empty() && cur.back() == ' ')
        cur.pop_back();
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Example: "b = buffer_create(8, 0, 4)" pushes 4, 0 and 8, calls buffer_create with a count of 3
// and pops the result into global.b.
std::string Statement(std::string s)
{
    std::string target;
    bool discard = false;
    if (s[0] == '!')
    {
        discard = true;
        s = s.substr(1);
    }
    // The first " = " in the statement is taken as the assignment, so a statement without a target
    // must not have one inside a string argument.
    size_t eq = s.find(" = ");
    if (eq != std::string::npos)
    {
        target = s.substr(0, eq);
        s = s.substr(eq + 3);
    }
    size_t open = s.find('(');
    std::string fn = s.substr(0, open);
    // The last ')' closes the call, so a string argument may contain parentheses.
    std::vector<std::string> args = SplitArgs(s.substr(open + 1, s.rfind(')') - open - 1));
    std::string code;
    // Arguments go on the stack last to first, which leaves the first one on top for the call. The
    // index is tested before it is lowered, so the unsigned count stops at 0.
    for (size_t i = args.size(); i-- > 0;)
        code += Push(args[i]);
    code += "call.i " + fn + " " + std::to_string(args.size()) + "\n";
    // All three forms take the result off the stack again. When it is printed, show_debug_message
    // consumes it and leaves a result of its own, which popnull.v removes.
    if (!target.empty())
        code += "pop.v.v global." + target + "\n";
    else if (discard)
        code += "popnull.v\n";
    else
        code += "call.i show_debug_message 1\npopnull.v\n";
    return code;
}

// Puts all statements into a single code entry called main, the name under which the tests run it.
std::string Program(const std::vector<std::string>& statements)
{
    std::string body;
    for (const std::string& s : statements)
        body += Statement(s);
    return ".code main\n" + body + "exit.i\n.end\n";
}

// Runs the statements in a fresh game; the console lines.
std::vector<std::string> RunLines(const std::vector<std::string>& statements)
{
    testgame::Game g(Program(statements));
    EXPECT_TRUE(g.ok()) << g.error();
    if (!g.ok()) return {};
    RValue r = g.Run("main");
    RValue_Free(&r);
    std::vector<std::string> lines = g.Output();
    // The buffer table is global and outlives the game. Emptying it lets the next program count on
    // its first buffer getting index 0.
    Buffer_FreeAll();
    return lines;
}

// The text must lie within a single line; a message spread over two console lines would not be
// found.
bool Has(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The lines that came from show_debug_message: those that are not messages.
std::vector<std::string> Printed(const std::vector<std::string>& lines)
{
    // Lines are told apart by their content alone, so a program whose own output contains "ERROR"
    // or ".." would lose that line here.
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find("ERROR") == std::string::npos && l.find("inflate") == std::string::npos &&
            l.find("Failed to open") == std::string::npos && l.find("..") == std::string::npos &&
            l.find("InitLFL") == std::string::npos)
            out.push_back(l);
    return out;
}
} // namespace

// The asynchronous save and load come from the file layer and the surface copies
// after them: the family still sits in its one fixed order, indices and all.
TEST(BufferBuiltins, TheFileAndSurfaceBuiltinsKeepTheFamilysOrder)
{
    // A room and no code is enough, since the test looks at the registered builtins and runs
    // nothing.
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::ExpectRegisteredInOrder({
        {"buffer_load_partial", 5}, {"buffer_save_async", 4}, {"buffer_load_async", 4},
        {"buffer_async_group_begin", 1}, {"buffer_async_group_end", 0}, {"buffer_async_group_option", 2},
        {"buffer_get_surface", 3}, {"buffer_get_surface_depth", 3}, {"buffer_set_surface", 3},
        {"buffer_set_surface_depth", 3},
    });
}

// With an alignment of 4 the single byte goes to offset 0 and the 32-bit value to offset 4, so the
// position and the used size are both 8 after 5 bytes of data. That fills the buffer, which is why
// the third read finds nothing while a peek at 4 still sees the value.
TEST(BufferBuiltins, WriteReadPeekPokeSeekAndState)
{
    auto lines = RunLines({
        "b = buffer_create(8, 0, 4)",
        "buffer_write($b, 1, 7)",
        "buffer_write($b, 5, 4000000000)",
        "buffer_tell($b)",
        "buffer_get_used_size($b)",
        "buffer_get_type($b)",
        "buffer_get_alignment($b)",
        "buffer_get_size($b)",
        "buffer_seek($b, 0, 0)",
        "buffer_read($b, 1)",
        "buffer_read($b, 5)",
        "buffer_read($b, 5)", // past the end: 0 with the message
        "buffer_peek($b, 4, 5)",
        "!buffer_poke($b, 0, 3, 513)",
        "buffer_peek($b, 0, 3)",
        "buffer_sizeof(9)",
        "buffer_sizeof(13)",
        "!buffer_set_used_size($b, 2)", // lower: unchanged
        "buffer_get_used_size($b)",
        "!buffer_set_used_size($b, 99)", // higher: up to the size
        "buffer_get_used_size($b)",
        "buffer_exists($b)",
        "buffer_exists(\"zz\")",
        "buffer_exists(5)",
    });
    // One entry for each statement that neither assigns nor discards its result, so the two writes
    // and the seek appear as "0" too.
    std::vector<std::string> expect = {"0", "0", "8",          "8",    "0",          "4",    "8",
                                       "0", "7", "4000000000", "0",    "4000000000", "513",  "8",
                                       "0", "8", "8",          "1", "0",      "0"};
    EXPECT_EQ(Printed(lines), expect);
    EXPECT_TRUE(Has(lines, "Attempting to read from outside the buffer, returning 0"));
}

// The three buffers take indices 0, 1 and 2. Deleting the middle one makes 1 free, and the next
// create takes that slot instead of 3. The fast buffer is then read at offset 2, right at its end.
TEST(BufferBuiltins, SlotsAreReusedAndFastBuffersReadQuietly)
{
    auto lines = RunLines({
        "a = buffer_create(1, 1, 1)", "b = buffer_create(1, 1, 1)", "c = buffer_create(1, 1, 1)",
        "!buffer_delete($b)", "buffer_exists(1)", "b = buffer_create(1, 1, 1)",
        "buffer_exists(1)", // index 1 reused
        "buffer_exists(3)", "f = buffer_create(2, 3, 1)", "!buffer_seek($f, 0, 2)",
        "buffer_read($f, 1)", // a fast buffer reads 0 without the message
    });
    EXPECT_EQ(Printed(lines), (std::vector<std::string>{"0", "1", "0", "0"}));
    EXPECT_FALSE(Has(lines, "Attempting to read"));
}

// Each misuse in a game of its own: the first runtime error ends the game.
TEST(BufferBuiltins, MisuseMessagesAndDefaults)
{
    // The message may stand anywhere in the output, while the printed value must be the last
    // printed line. In the allocator case the size still fits a signed 32-bit number, so it is not
    // refused as illegal, and the report names one byte more than the game asked for.
    struct Case
    {
        std::vector<std::string> statements;
        const char* message;
        const char* printed; // what the last statement printed (null: nothing)
    } cases[] = {
        {{"buffer_create(1, 1, 0)"}, "buffer_create: Illegal alignment size 0", "-1"},
        {{"buffer_create(1, 1, 1025)"}, "buffer_create: Illegal alignment size 1025", "-1"},
        {{"buffer_create(-1, 1, 1)"}, "buffer_create: Illegal size -1", "-1"},
        // Past 32 bits the size is refused as the game gave it.
        {{"buffer_create(1000000000000, 1, 1)"}, "buffer_create: Illegal size 1000000000000", "-1"},
        // Memory the allocator refuses: its report, and no handle to a buffer without data.
        {{"x = buffer_create(2147483640, 1, 1)", "buffer_exists(0)"},
         "Memory allocation failed: Attempting to allocate 2147483641 bytes",
         "0"},
        {{"x = buffer_create(1, 9, 1)", "buffer_exists($x)"},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
         "buffer_vbuffer",
         "0"},
        {{"buffer_get_size(77)"}, "Illegal Buffer Index 77", "-1"},
        {{"b = buffer_create(4, 0, 1)", "buffer_read($b, 1)", "!buffer_seek($b, 0, 4)", "buffer_read($b, 1)"},
         "Attempting to read from outside the buffer, returning 0",
         "0"},
        {{"s = buffer_create(4, 0, 1)", "buffer_copy($s, 0, 1, $s, 0)"},
         "Source and Destination buffers can't be the same",
         "0"},
        {{"s = buffer_create(4, 0, 1)", "buffer_copy($s, 0, 1, 99, 0)"},
         "Illegal Destination Buffer Index 99",
         "0"},
        {{"buffer_copy(98, 0, 1, 99, 0)"}, "Illegal Source Buffer Index 98", "0"},
        {{"s = buffer_create(4, 0, 1)", "d = buffer_create(4, 0, 1)",
          "buffer_copy_stride($s, 0, -1, 2, 3, $d, 0, 3)"},
         "Size cannot be a negative number",
         "0"},
        {{"s = buffer_create(4, 0, 1)", "d = buffer_create(4, 0, 1)",
          "buffer_copy_stride($s, 0, 1, 2, -3, $d, 0, 3)"},
         "Count cannot be a negative number",
         "0"},
        {{"buffer_compress(55, 0, -1)"}, "Error in buffer_compress(): Illegal Buffer Index", nullptr},
        {{"buffer_decompress(55)"}, "Error in buffer_decompress(): Illegal Buffer Index", nullptr},
        {{"b = buffer_create(4, 0, 1)", "!buffer_set_used_size($b, -2)"},
         "Illegal size passed to buffer_set_used_size -2",
         nullptr},
        {{"b = buffer_create(4, 0, 1)", "!buffer_get_surface($b, 3, 0)"},
         "surface does not exist 3",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.statements.back());
        // RunLines loads a new game and empties the buffer table for each case, so
        // buffer_exists(0) really asks about the create just before it.
        auto lines = RunLines(c.statements);
        EXPECT_TRUE(Has(lines, c.message));
        if (c.printed)
        {
            auto p = Printed(lines);
            // Calling back() on an empty vector is undefined, so the test stops here if nothing
            // was printed.
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(p.back(), c.printed);
        }
    }
}
// Buffers 0 to 32 leave the table with 64 slots. g_BufferCount is that capacity, while
// Buffer_CountLive returns the number of real buffers and hands out the highest index and the
// capacity through its pointers. The expected indices need a table that is empty at the start.
TEST(BufferBuiltins, TableGrowsAndNeverHandsOutAReservation)
{
    std::vector<int32_t> made;
    for (int i = 0; i < 33; ++i)
        made.push_back(Buffer_Create(4, eBuffer_Grow, 1));
    EXPECT_EQ(made.back(), 32);
    EXPECT_EQ(g_BufferCount, 64);
    int32_t highest = 0, capacity = 0;
    EXPECT_EQ(Buffer_CountLive(&highest, &capacity), 33);
    EXPECT_EQ(highest, 32);
    EXPECT_EQ(capacity, 64);
    g_Buffers[40] = reinterpret_cast<IBuffer*>(uintptr_t(1)); // a creator's reservation
    // The reserved slot holds no object that could be followed, so a lookup must give null and the
    // live count must stay at 33.
    EXPECT_EQ(Buffer_Get(40), nullptr);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), 33);
    // Taken out again before Buffer_FreeAll, so that the made-up pointer is never treated as a
    // buffer.
    g_Buffers[40] = nullptr;
    // An unknown type gives -1 and uses up no slot: the next create still gets 33.
    EXPECT_EQ(Buffer_Create(1, 42, 1), -1);
    EXPECT_EQ(Buffer_Create(1, eBuffer_Fixed, 1), 33);
    Buffer_FreeAll();
    // Either pointer may be null. With no buffer left, the highest index is -1, which cannot be
    // mistaken for a buffer at index 0.
    EXPECT_EQ(Buffer_CountLive(&highest, nullptr), 0);
    EXPECT_EQ(highest, -1);
}

TEST(BufferBuiltins, CopyFillDigestsBase64AndCompression)
{
    // For compress2 this is the room available on the way in and the length of the stream on the
    // way out, so the code below uses it as the size.
    uLongf cap = 64;
    std::vector<uint8_t> packed(cap);
    const char text[] = "hello hello hello hello";
    // The NUL is left out of the input, which makes it 23 characters, the used size expected after
    // decompression.
    ASSERT_EQ(compress2(packed.data(), &cap, (const Bytef*)text, sizeof text - 1, 9), Z_OK);
    std::string b64;
    {
        // The level-9 stream as base64, made by the independent encoder of the base layer.
        IBuffer t;
        // This buffer lives on the stack and is not in the table, so it takes no index from the
        // program run later.
        t.Allocate((int32_t)cap, eBuffer_Fixed, 1);
        memcpy(t.Data(), packed.data(), cap);
        // memcpy goes past the buffer's own bookkeeping, so the used size is set by hand.
        t.m_UsedSize = (uint32_t)cap;
        RValue out = RValue_Undefined();
        t.Base64Encode(&out, 0, -1);
        b64 = RValue_StringText(out);
        // The text is copied into b64 first, because the result is released here.
        RValue_Free(&out);
    }
    // The source is a 4-byte wrap buffer full of 9s. Copying 6 bytes from offset 1 runs round its
    // end, and the growing destination goes from 0 to 6 bytes. "abc" fills its 3-byte buffer
    // exactly, without a NUL, so its digests are those of the plain message.
    auto lines = RunLines({
        "s = buffer_create(4, 2, 1)",
        "!buffer_fill($s, 0, 1, 9, -1)",
        "d = buffer_create(0, 1, 1)",
        "buffer_copy($s, 1, 6, $d, 0)",
        "buffer_get_size($d)",
        "buffer_crc32($d, 0, -1)",
        "t = buffer_create(3, 0, 1)",
        "!buffer_write($t, 13, \"abc\")",
        "buffer_md5($t, 0, -1)",
        "buffer_sha1($t, 0, -1)",
        "buffer_base64_encode($t, 0, -1)",
        "z = buffer_base64_decode(\"" + b64 + "\")",
        "u = buffer_decompress($z)",
        "buffer_get_used_size($u)",
        "buffer_peek($u, 0, 11)",
        "c = buffer_compress($t, 0, -1)",
        "r = buffer_decompress($c)",
        "buffer_peek($r, 0, 13)",
        "j = buffer_decompress($t)", // not a zlib stream
        "buffer_exists($j)",
        "e = buffer_create(4, 0, 1)",
        "buffer_md5($e, 0, -1)", // size 4 of zeros, used 0: the whole size counts
    });
    // The CRC is computed here rather than written out, so that entry checks which bytes were
    // covered and not the CRC algorithm itself.
    std::vector<std::string> expect = {"0",
                                       "6",
                                       std::to_string(CRC32_Buffer("\x09\x09\x09\x09\x09\x09", 6)),
                                       "900150983cd24fb0d6963f7d28e17f72",
                                       "a9993e364706816aba3e25717850c26c9cd0d89d",
                                       "YWJj",
                                       "23",
                                       "hello hello hello hello",
                                       "abc",
                                       "0",
                                       "f1d3ff8443297732862df21dc4e57262"};
    EXPECT_EQ(Printed(lines), expect);
    // -3 is zlib's Z_DATA_ERROR: "abc" does not begin with a valid zlib header.
    EXPECT_TRUE(Has(lines, "inflate failed with error:-3"));
}

// The second block covers bytes 3 and 4, so the used size ends at 5, and byte 2 lies in the gap
// between blocks and stays 0. The growing destination has no fixed end: blocks of 2 at 0 and 4
// enlarge it from 1 byte to 6.
TEST(BufferBuiltins, CopyStrideStopsAtTheEndOfAFixedDestination)
{
    auto lines = RunLines({
        "s = buffer_create(6, 0, 1)",
        "!buffer_fill($s, 0, 1, 5, -1)",
        "d = buffer_create(5, 0, 1)",
        "buffer_copy_stride($s, 0, 2, 2, 3, $d, 0, 3)", // blocks at 0, 3, 6: the third stops at 5
        "buffer_get_used_size($d)",
        "buffer_peek($d, 4, 1)",
        "buffer_peek($d, 2, 1)",
        "g = buffer_create(1, 1, 1)",
        "!buffer_copy_stride($s, -1, 2, 0, 2, $g, 0, 4)",
        "buffer_get_size($g)",
    });
    EXPECT_EQ(Printed(lines), (std::vector<std::string>{"0", "5", "5", "0", "6"}));
}

// Adds nothing to the shared fixture except a suite name for the file tests.
class BufferFileBuiltins : public iotest::Roots
{
};

// The plain save writes the 10 used bytes, not all 16, and the partial save from offset 5 is cut
// from 100 to the 5 bytes that remain. Loading 2 bytes from file offset 3 puts "34" at offset 1 of
// the fixed buffer. It is read back before the last load, which puts '5' in the byte behind it and
// would lengthen the string. At offset 3 of 4 just that one byte fits.
TEST_F(BufferFileBuiltins, SaveLoadAndPartialLoads)
{
    auto lines = RunLines({
        "b = buffer_create(16, 1, 1)",
        "!buffer_write($b, 13, \"0123456789\")",
        "!buffer_save($b, \"all.bin\")",
        "!buffer_save_ext($b, \"part.bin\", 5, 100)",
        "l = buffer_load(\"all.bin\")",
        "buffer_get_size($l)",
        "buffer_peek($l, 0, 13)",
        "m = buffer_load(\"nothere.bin\")",
        "f = buffer_create(4, 0, 1)",
        "!buffer_load_partial($f, \"all.bin\", 3, 2, 1)",
        "buffer_peek($f, 1, 13)",
        "!buffer_load_ext($f, \"part.bin\", 3)",
        "buffer_peek($f, 3, 13)",
    });
    EXPECT_EQ(Printed(lines), (std::vector<std::string>{"10", "0123456789", "34", "5"}));
    EXPECT_TRUE(Has(lines, "ERROR!!! :: Failed to open file: nothere.bin for buffer_load()"));
    EXPECT_EQ(Get(save + "all.bin"), "0123456789");
    EXPECT_EQ(Get(save + "part.bin"), "56789");
}

// ---- asynchronous save and load ----------------------------------------------------------------------

namespace
{
// The values are copied out while the event runs, so the checks do not depend on the map still
// being there afterwards.
struct SeenEvent
{
    int32_t kind;
    double id, status, error;
};
// Global because the builtin that fills it is a plain function with no access to the fixture.
// SetUp clears it for each test.
std::vector<SeenEvent> g_seen;

void RecordEvent(int32_t kind)
{
    auto field = [](const char* key)
    {
        const RValue* v = DsMap_Find(g_AsyncLoad, key);
        // -99 stands for a missing key and cannot be confused with the status and error values the
        // tests expect.
        return v ? v->val : -99.0;
    };
    g_seen.push_back({kind, field("id"), field("status"), field("error")});
}

// test_seen(kind), called by the listener's async event.
void F_Seen(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc > 0) RecordEvent(RValue_ToInt32(&args[0]));
    result = RValue_Undefined();
}

// A game whose entries are statement lists; the frame's async pass runs between them.
class AsyncGame : public iotest::Roots
{
  protected:
    void SetUp() override
    {
        iotest::Roots::SetUp();
        g_seen.clear();
        // The hook is replaced before a test loads its game, because the listener's code calls
        // test_seen by name. The previous hook is kept so that TearDown can put it back for other
        // suites.
        m_savedBuiltins = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_seen", F_Seen, 1, false); };
    }
    void TearDown() override
    {
        // Requests go before buffers, because a pending load still counts as a user of its buffer.
        AsyncEvent_FreeAll();
        Buffer_FreeAll();
        g_RunnerEmbedderBuiltins = m_savedBuiltins;
        iotest::Roots::TearDown();
    }
    // Runs each entry in turn, with an async pass after each but the last; the
    // console lines per entry.
    std::vector<std::vector<std::string>> Frames(const std::vector<std::vector<std::string>>& entries)
    {
        // All entries belong to one game, as frame0, frame1 and so on, so globals and buffers made
        // by one entry are there for the next.
        std::string source = Listener();
        for (size_t i = 0; i < entries.size(); ++i)
        {
            std::string body;
            for (const std::string& s : entries[i])
                body += Statement(s);
            source += ".code frame" + std::to_string(i) + "\n" + body + "exit.i\n.end\n";
        }
        testgame::Game g(source);
        EXPECT_TRUE(g.ok()) << g.error();
        std::vector<std::vector<std::string>> out;
        if (!g.ok()) return out;
        // The listener must exist before the first async pass, or its event would have no instance
        // to run on.
        StartListening();
        for (size_t i = 0; i < entries.size(); ++i)
        {
            // Cleared before each entry so that its lines are not mixed with those of the one
            // before.
            g.ClearOutput();
            RValue r = g.Run(("frame" + std::to_string(i)).c_str());
            RValue_Free(&r);
            if (i + 1 < entries.size()) AsyncEvent_ProcessList();
            // Taken after the async pass, so whatever the pass prints is listed with the entry
            // that queued the request.
            out.push_back(g.Output());
        }
        return out;
    }
    // An object whose save-and-load event (72) reports to test_seen.
    static std::string Listener()
    {
        // The 72 that reaches test_seen is a constant in the listener's code. Seeing that kind
        // therefore means that the handler bound to event 72 ran.
        return ".code on_async\n    push.i 72\n    conv.i.v\n    call.i test_seen 1\n    popnull.v\n    exit.i\n"
               ".end\n.object Listener\n    .event other 72 on_async\n.endobject\n";
    }
    // Its instance, in the loaded game.
    static void StartListening()
    {
        Object_BuildEventLists(); // as the game's start does
        EXPECT_NE(Instance_Create(0, 100001), nullptr);
    }
    // Holds the hook found by SetUp until TearDown restores it.
    void (*m_savedBuiltins)() = nullptr;
};
} // namespace

TEST_F(AsyncGame, GroupSaveArrivesAsKind72InALaterFrame)
{
    auto frames = Frames({
        {
            "a = buffer_create(8, 1, 1)",
            "!buffer_write($a, 13, \"one\")",
            "b = buffer_create(8, 1, 1)",
            "!buffer_write($b, 13, \"two\")",
            "!buffer_async_group_begin(\"slot1\")",
            "buffer_save_async($a, \"a.bin\", 0, -1)",
            "buffer_save_async($b, \"sub/b.bin\", 1, -1)",
            "!buffer_delete($a)", // the save holds a copy: the buffer may go at once
            "buffer_async_group_end()",
            "buffer_async_group_option(\"subtitle\", \"x\")",
            "buffer_async_group_option(\"savepadindex\", 3)",
            "buffer_async_group_option(\"nonsense\", 3)",
        },
        {"buffer_exists($a)"},
    });
    ASSERT_EQ(frames.size(), 2u);
    auto first = Printed(frames[0]);
    // The checks below use fixed positions: two queued saves, the id from the group's end, then
    // the options, where the unknown one prints its message before its result.
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first[0], "-1"); // queued in the open group
    EXPECT_EQ(first[1], "-1");
    EXPECT_EQ(first[3], "1");
    EXPECT_EQ(first[4], "0");
    EXPECT_EQ(first[5], "unknown option nonsense passed to F_BUFFER_Async_Group_Option");
    EXPECT_EQ(first[6], "0");
    // Two saves in one group report through a single event.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].kind, 72);
    // The id returned when the group was closed is the one in the event's map, which is how a game
    // matches an answer to its request.
    EXPECT_EQ(std::to_string((int)g_seen[0].id), first[2]);
    EXPECT_EQ(g_seen[0].status, 1);
    EXPECT_EQ(g_seen[0].error, 0);
    // The group name becomes a folder in the save area, and a folder in the file name is kept
    // below it. The second save began at offset 1, so "two" arrives as "wo".
    EXPECT_EQ(Get(save + "slot1/a.bin"), "one");
    EXPECT_EQ(Get(save + "slot1/sub/b.bin"), "wo");
    // Buffer a is gone, yet its file was written in full.
    EXPECT_EQ(Printed(frames[1]), (std::vector<std::string>{"0"}));
}

// Builds its game directly instead of using Frames, because it has to look at the disk between the
// end of the code entry and the async pass.
TEST_F(AsyncGame, SavesAreNotWrittenBeforeTheAsyncPass)
{
    testgame::Game g(Listener() + Program({"b = buffer_create(4, 1, 1)", "!buffer_write($b, 13, \"zz\")",
                                           "!buffer_save_async($b, \"d.bin\", 0, -1)"}));
    ASSERT_TRUE(g.ok()) << g.error();
    StartListening();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_FALSE(Exists(save + "default/d.bin"));
    EXPECT_EQ(AsyncEvent_PendingCount(), 1);
    AsyncEvent_ProcessList();
    EXPECT_EQ(Get(save + "default/d.bin"), "zz"); // outside a group: the folder "default"
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].status, 1);
}

TEST_F(AsyncGame, PendingLoadBlocksDeletionUntilItsEvent)
{
    // The loads look in different places: the "default" folder of the save area, the top of the
    // save area and the games folder. The fourth name, none.bin, is put nowhere.
    Put(save + "default/x.bin", "hello");
    Put(save + "top.bin", "TOP");
    Put(games + "bundled.bin", "BUNDLE");
    auto frames = Frames({
        {
            "b = buffer_create(2, 1, 1)",
            "w = buffer_create(4, 2, 1)",
            "t = buffer_create(1, 1, 1)",
            "n = buffer_create(1, 1, 1)",
            "buffer_load_async($b, \"x.bin\", 0, -1)",
            "buffer_load_async($w, \"bundled.bin\", 1, -1)", // cut at the end of the wrap buffer
            "buffer_load_async($t, \"top.bin\", 0, -1)",
            "buffer_load_async($n, \"none.bin\", 0, -1)",
            "!buffer_delete($b)",
            "buffer_exists($b)",
        },
        {
            "buffer_peek($b, 0, 13)",
            "buffer_peek($w, 1, 13)",
            "buffer_peek($t, 0, 13)",
            "!buffer_delete($b)",
            "buffer_exists($b)",
        },
    });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(Has(frames[0], "Cannot delete buffer, it's in use by 1 others"));
    // The delete was refused, so the buffer still exists at the end of the first entry.
    EXPECT_EQ(Printed(frames[0]).back(), "1");
    // Outside a group each load is a request of its own with its own event, including the one that
    // fails.
    ASSERT_EQ(g_seen.size(), 4u);
    int failed = 0;
    for (const SeenEvent& e : g_seen)
    {
        EXPECT_EQ(e.kind, 72);
        // A comparison counts as 0 or 1, so this adds up the events with status 0.
        failed += e.status == 0;
    }
    EXPECT_EQ(failed, 1); // none.bin
    // The 2-byte growing buffer was enlarged to hold "hello". The wrap buffer has 4 - 1 = 3 bytes
    // behind the offset, hence "BUN". The final 0 shows that deletion works once the event has
    // released the buffer.
    EXPECT_EQ(Printed(frames[1]), (std::vector<std::string>{"hello", "BUN", "TOP", "0"}));
    EXPECT_FALSE(Has(frames[1], "Cannot delete"));
}

TEST_F(AsyncGame, GroupMisuseMessages)
{
    Put(games + "one.bin", "1");
    Put(games + "two.bin", "2");
    // The statements run in a single entry, and the message has to appear in the output of that
    // entry.
    struct Case
    {
        std::vector<std::string> statements;
        const char* message;
    } cases[] = {
        {{"buffer_async_group_end()"}, "no matching buffer_group_begin"},
        {{"!buffer_async_group_begin(\"g\")", "buffer_async_group_end()"}, "no content in group to save"},
        {{"!buffer_async_group_begin(\"g\")", "!buffer_async_group_begin(\"h\")"},
         "only one buffer group at a time"},
        {{"!buffer_async_group_begin(\"a b\")"},
         "Group name should not contain whitespace or slash characters."},
        {{"!buffer_async_group_begin(\"a/b\")"},
         "Group name should not contain whitespace or slash characters."},
        {{"b = buffer_create(4, 1, 1)", "!buffer_async_group_begin(\"g\")",
          "!buffer_save_async($b, \"s\", 0, -1)", "buffer_load_async($b, \"l\", 0, -1)"},
         "mixing async save and loads in the same group"},
        {{"buffer_save_async(42, \"s\", 0, -1)"}, "Illegal Buffer Index 42"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        auto frames = Frames({c.statements});
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(Has(frames[0], c.message));
        // With a single entry Frames runs no async pass, so a queued request would stay pending.
        // It is dropped together with the buffers before the next case starts.
        AsyncEvent_FreeAll();
        Buffer_FreeAll();
    }
    // Two bundle loads in one group are refused and their buffers stay deletable;
    // the load's own account goes to the engine log, not to the game's output.
    static std::vector<std::string>* s_engine = nullptr;
    std::vector<std::string> engine;
    s_engine = &engine;
    // A copy of the whole object, so that the silent flag changed below can be put back
    // afterwards.
    const CConsoleOutput savedLog = g_ReleaseConsoleOutput;
    g_ReleaseConsoleOutput.silent = false;
    g_ReleaseConsoleOutput.SetLogCallback([](const char* t) { s_engine->push_back(t); });
    auto frames = Frames({{
        "a = buffer_create(4, 1, 1)",
        "b = buffer_create(4, 1, 1)",
        "!buffer_async_group_begin(\"g\")",
        "!buffer_load_async($a, \"one.bin\", 0, -1)",
        "!buffer_load_async($b, \"two.bin\", 0, -1)",
        "buffer_async_group_end()",
    }});
    // The callback is removed before the vector it writes to goes out of scope.
    g_ReleaseConsoleOutput.SetLogCallback(nullptr);
    g_ReleaseConsoleOutput = savedLog;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(Has(engine, "LOAD: checking file two.bin\n"));
    EXPECT_TRUE(Has(engine, "LOAD: numFiles 2, numBundleFiles 1\n"));
    EXPECT_FALSE(Has(frames[0], "LOAD:"));
    EXPECT_TRUE(Has(frames[0], "Do not mix buffer loads from bundle and savedata in one group."));
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    // A count left above 0 would make buffer_delete refuse these buffers. Their indices are 0 and
    // 1 because the loop above emptied the table after its last case.
    for (int32_t i = 0; i < 2; ++i)
    {
        ASSERT_NE(Buffer_Get(i), nullptr);
        EXPECT_EQ(Buffer_Get(i)->m_UserCount, 0);
    }
}

// The statement form has no way to write undefined, so this call is assembled by hand in the same
// order: the value first, then the type, then the buffer on top.
TEST(BufferBuiltins, WritingUndefinedReportsAndStillWrites)
{
    // show_debug_message with no arguments leaves undefined as the value to write.
    std::string source = ".code main\n" + Statement("b = buffer_create(4, 1, 1)") +
                         "call.i show_debug_message 0\npush.d 1\nconv.d.v\npushglobal.v b\n"
                         "call.i buffer_write 3\ncall.i show_debug_message 1\npopnull.v\n" +
                         Statement("buffer_get_used_size($b)") + "exit.i\n.end\n";
    testgame::Game g(source);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_TRUE(
        Has(g.Output(), "buffer_write: argument 3 incorrect type (undefined) expecting a Number (VXGR)"))
        << g.OutputText();
    // A used size of 1 shows that one byte was written in spite of the message.
    EXPECT_EQ(Printed(g.Output()).back(), "1");
    // This test does not go through RunLines, so it empties the global table itself.
    Buffer_FreeAll();
}
