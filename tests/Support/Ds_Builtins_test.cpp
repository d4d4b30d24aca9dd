// The ds_* builtins end to end: assembled programs call them and the console
// shows what they returned (show_debug_message) and what they reported.
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Support/DsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using dstest::DsGame;
using dstest::Join;
using Lines = std::vector<std::string>;

// [SECTION] tables and handles ----------------------------------------------------------------

TEST_F(DsGame, SlotsAreReusedLowestFirst)
{
    // The lists take slots 0, 1 and 2, and destroying b frees slot 1. The two bare creates then
    // print 1, the gap, and 3, the next new slot.
    Lines out = Printed({"a = ds_list_create()", "b = ds_list_create()", "c = ds_list_create()",
                         "!ds_list_destroy($b)", "ds_list_create()", "ds_list_create()", "$a",
                         "s = ds_stack_create()", "$s"});
    // Slot 0 appears twice because lists and stacks are numbered in separate tables: $a still
    // names list 0 while the first stack also gets 0.
    EXPECT_EQ(out, (Lines{"ref ds_list 1", "ref ds_list 3", "ref ds_list 0", "ref ds_stack 0"})) << Join(out);
}

// Every case runs in a game of its own, so handles start again at 0 and the numbers in the
// messages can be fixed. The maximum in "invalid reference" is the length of the table, not the
// count of live entries: with no list made it is 0, and after the only stack is destroyed it is
// still 1.
TEST_F(DsGame, HandleChecks)
{
    struct Case
    {
        // Statements for one game, in the form that dstest::Statement assembles. The last one is
        // normally the call expected to complain.
        std::vector<std::string> program;
        // Text to be found inside some console line, not a whole line. The 4294967296 in the
        // allocator cases is 67108864 × 4 = 268435456 cells at 16 bytes each. That many cells
        // passes the size check and fails in the allocator, while 100000 × 100000 is turned down
        // by the size check itself.
        const char* message;
    } cases[] = {
        {{"ds_list_size(5)"},
         "ds_list_size argument 1 invalid reference to (ds_list) - requested 5 max is 0"},
        {{"m = ds_map_create()", "l = ds_list_create()", "ds_list_size($m)"},
         "ds_list_size argument 1 incorrect type (ds_map) expecting a ds_list"},
        {{"ds_map_size(test_undefined())"},
         "ds_map_size argument 1 incorrect type (undefined) expecting a ds_map"},
        {{"s = ds_stack_create()", "!ds_stack_destroy($s)", "!ds_stack_destroy($s)"},
         "ds_stack_destroy argument 1 invalid reference to (ds_stack) - requested 0 max is 1"},
        {{"m = ds_map_create()", "!ds_map_destroy($m)", "!ds_map_destroy($m)"},
         "ds_map_destroy::Attempting to destroy a dsmap that is already null at index 0"},
        {{"g = ds_grid_create(-1, 2)", "$g"}, "ds_grid_create :: invalid ds_grid size (-1, 2)"},
        {{"ds_grid_create(100000, 100000)"}, "ds_grid_create :: invalid ds_grid size (100000, 100000)"},
        // Cells the allocator refuses (4 GiB): its report and no handle.
        {{"g = ds_grid_create(67108864, 4)", "ds_exists(0, 5)"}, "Memory allocation failed: Attempting to allocate 4294967296 bytes"},
        {{"g = ds_grid_create(2, 2)", "!ds_grid_resize($g, 67108864, 4)"}, "Memory allocation failed: Attempting to allocate 4294967296 bytes"},
    };
    for (const Case& c : cases)
    {
        // Run and not Printed: Printed drops the very lines that are looked for here.
        Lines lines = Run(c.program);
        EXPECT_TRUE(Has(lines, c.message)) << c.message << "\n" << Join(lines);
    }
    // A list destroyed twice is silent; a bad handle leaves the result as it was.
    Lines twice = Run(
        {"l = ds_list_create()", "!ds_list_destroy($l)", "!ds_list_destroy($l)", "ds_grid_create(-1, 2)"});
    // The bare builtin name is searched for, so a message of any wording that names
    // ds_list_destroy would fail this.
    EXPECT_FALSE(Has(twice, "ds_list_destroy")) << Join(twice);
    // The refused grid still prints as a grid reference, with -1 for its index.
    EXPECT_TRUE(Has(twice, "ref ds_grid -1")) << Join(twice);
}

// A map whose bucket table is refused would drop every entry: it is reported
// and not handed out.
TEST_F(DsGame, AMapWhoseTableIsRefusedIsNotHandedOut)
{
    // The shift binds tighter than the comparison, so the hook answers true for one size only:
    // 2^20 buckets, the table of the map created below. Other allocations of the run go through.
    MemoryManager::SetSystemFailHook([](size_t size) { return size == sizeof(CHash::Bucket) << 20; });
    Lines lines = Run({"m = ds_map_create(1048576)", "ds_exists(0, 1)"});
    // The hook is static state that outlives the game. Left in place, it would also act on later
    // tests that ask for this size.
    MemoryManager::SetSystemFailHook(nullptr);
    // 1048576 buckets × 16 bytes = 16777216, the same product that the hook compares with. If the
    // size of CHash::Bucket changes, this text has to change too.
    EXPECT_TRUE(Has(lines, "Memory allocation failed: Attempting to allocate 16777216 bytes")) << Join(lines);
    EXPECT_TRUE(Has(lines, "0")) << Join(lines);
}

TEST_F(DsGame, ExistsAndPrecision)
{
    // The second argument of ds_exists picks the table: 1 is maps, 2 is lists, and 7 matches no
    // kind. A map is created besides the list so that index 0 is in use in both tables; the answer
    // for $l with type 1 then depends on the kind inside the reference and not on the index alone.
    Lines out =
        Printed({"l = ds_list_create()", "m = ds_map_create()", "ds_exists(test_undefined(), 2)",
                 "ds_exists($l, 1)", "ds_exists(0, 7)", "ds_exists($l, 2)", "ds_exists(0, 1)",
                 "ds_exists(1, 2)", "!ds_list_add($l, 1)", "ds_list_find_index($l, 1.4)",
                 "!ds_set_precision(-0.5)", "ds_list_find_index($l, 1.4)", "!ds_set_precision(0.00000001)"});
    // The first six values are the ds_exists answers; a plain 0 is accepted as a map index, but $l
    // is not. Then 1.4 is searched in a list holding 1: the distance 0.4 is too far at first,
    // giving -1, and is within reach after the precision is set to -0.5, which therefore acts as
    // 0.5. The last statement puts a small tolerance back after the wide one.
    EXPECT_EQ(out, (Lines{"0", "0", "0", "1", "1", "0", "-1", "0"})) << Join(out);
}

// [SECTION] ds_list ---------------------------------------------------------------------------------

TEST_F(DsGame, ListPositions)
{
    // Each write beyond the end is tried with a different builtin, because they differ: set at 5
    // grows the empty list to six entries, insert at 6 (equal to the size) appends, insert at 8
    // and at -1 change nothing, and replace at 7 reports an error.
    Lines lines = Run({"l = ds_list_create()",       "!ds_list_set($l, 5, 9)",
                       "ds_list_size($l)",           "ds_list_find_value($l, 4)",
                       "ds_list_find_value($l, 5)",  "!ds_list_set($l, -1, 7)",
                       "ds_list_size($l)",           "!ds_list_insert($l, 6, 10)",
                       "!ds_list_insert($l, 8, 11)", "!ds_list_insert($l, -1, 11)",
                       "ds_list_size($l)",           "ds_list_find_value($l, 6)",
                       "!ds_list_replace($l, 7, 1)", "ds_list_set_post($l, 0, 4)",
                       "ds_list_set_pre($l, 1, 5)",  "!ds_list_delete($l, 0)",
                       "!ds_list_delete($l, 99)",    "ds_list_find_value($l, 0)",
                       "ds_list_size($l)",           "ds_list_find_value($l, 99)"});
    // The values are filtered here and not through Printed, since the messages of the same run are
    // checked as well.
    Lines printed;
    for (const std::string& l : lines)
        if (!IsMessage(l)) printed.push_back(l);
    // Set at 5 fills positions 0 to 4 with 0, hence 6, 0, 9. After the insert the size is 7 and
    // position 6 holds 10. set_post returns the old value 0, set_pre the new value 5. Deleting
    // position 0 moves that 5 to the front and leaves six entries; deleting 99 does nothing, and
    // reading 99 gives undefined.
    EXPECT_EQ(printed, (Lines{"6", "0", "9", "6", "7", "10", "0", "5", "5", "6", "undefined"}))
        << Join(lines);
    EXPECT_TRUE(Has(lines, "LIST 0 index is negative (-1)")) << Join(lines);
    EXPECT_TRUE(Has(lines, "ds_list_replace :: Trying to access an out-of-bounds index [| 7]"))
        << Join(lines);
    // Only the first error of a run is shown: this one gets a run of its own.
    Lines negative = Run({"l = ds_list_create()", "!ds_list_set_post($l, -1, 1)"});
    // ds_list_set_post words its complaint differently from ds_list_set: "DS_LIST index" without
    // the list's number, against "LIST 0 index" above.
    EXPECT_TRUE(Has(negative, "DS_LIST index is negative (-1)")) << Join(negative);
}

TEST_F(DsGame, ListSearchSortAndText)
{
    // The list is 3, 1, 2, 0.3, so 0.3 sits at index 3. Both searches differ slightly from it, by
    // about 5.5e-17 and 1e-11, and must still find it within the tolerance. The third argument of
    // the sort is 1 for ascending and 0 for descending.
    Lines out =
        Printed({"l = ds_list_create()", "!ds_list_add($l, 3, 1, 2, 0.3)",
                 "ds_list_find_index($l, 0.30000000000000004)", "ds_list_find_index($l, 0.30000000001)",
                 "!ds_list_sort($l, 1)", "ds_list_write($l)", "!ds_list_sort($l, 0)",
                 "ds_list_find_value($l, 0)", "ds_list_find_value($l, 3)",
                 // kinds without an order: the sort keeps running
                 "!ds_list_add($l, \"word\", test_undefined(), \"7\")", "!ds_list_sort($l, 1)",
                 "ds_list_size($l)", "t = ds_list_write($l)", "k = ds_list_create()", "!ds_list_read($k, $t)",
                 "ds_list_size($k)", "!ds_list_read($k, \"930100000000000000\")", "ds_list_size($k)"});
    // 0.3, 1, 2, 3 ascending: made with struct.pack from the list layout.
    const char* sorted =
        "2F0100000400000000000000333333333333D33F00000000000000000000F03F000000000000000000000040"
        "000000000000000000000840";
    // An ASSERT, because the checks below index out up to 7 and would read past the end of a
    // shorter result.
    ASSERT_EQ(out.size(), 8u) << Join(out);
    EXPECT_EQ(out[0], "3");
    EXPECT_EQ(out[1], "3");
    // Compared as a whole text, so this pins the order after sorting as well as the exact written
    // form.
    EXPECT_EQ(out[2], sorted);
    EXPECT_EQ(out[3], "3");
    // The smallest entry is last after the descending sort. A fraction is printed with two
    // decimals, a whole real without any.
    EXPECT_EQ(out[4], "0.30");
    // Four numbers plus "word", undefined and "7": the sort may place them in whatever order, but
    // must neither lose nor repeat an entry.
    EXPECT_EQ(out[5], "7");
    // The mixed list survives the trip through text, including the undefined entry.
    EXPECT_EQ(out[6], "7");
    // The second text starts with the same eight digits as the map texts in MapIterationOrder. A
    // list refuses it, and k keeps the seven entries from the read before.
    EXPECT_EQ(out[7], "7");
}

// [SECTION] ds_map ---------------------------------------------------------------------------------

// The orders below are bucket order: the bucket is the runner's CRC-32 (the
// complement of zlib.crc32) of the key's bytes masked with the bucket count,
// computed in Python; within a bucket, insertion order.
TEST_F(DsGame, MapIterationOrder)
{
    // Three maps get the same keys: m with the default table, n and r with sixteen buckets. r is
    // filled in reverse, so n and r differ only where keys share a bucket, which shows that
    // insertion order counts there and nowhere else.
    std::vector<std::string> p = {"m = ds_map_create()", "n = ds_map_create(16)", "r = ds_map_create(16)"};
    const char* keys[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    for (const char* k : keys)
    {
        p.push_back(std::string("!ds_map_add($m, \"") + k + "\", 1)");
        p.push_back(std::string("!ds_map_add($n, \"") + k + "\", 1)");
    }
    for (int i = 7; i >= 0; --i)
        p.push_back(std::string("!ds_map_add($r, \"") + keys[i] + "\", 1)");
    // Walk m with find_first / find_next, and read the others from the end.
    p.push_back("k = ds_map_find_first($m)");
    // Prints the key and then advances, eight times. The print after the loop shows what find_next
    // gives past the last key, which makes nine lines in all.
    for (int i = 0; i < 8; ++i)
    {
        p.push_back("$k");
        p.push_back("k = ds_map_find_next($m, $k)");
    }
    p.push_back("$k");
    p.push_back("ds_map_find_last($n)");
    // theta and delta share a bucket, and n received delta first, so the step back stays within
    // that bucket.
    p.push_back("ds_map_find_previous($n, \"theta\")");
    // alpha is the first key in the order of n, so there is nothing before it.
    p.push_back("ds_map_find_previous($n, \"alpha\")");
    p.push_back("ds_map_write($r)");
    // r already holds the same eight keys in another order. The text written next shows whether
    // the copy rebuilt the chains or left the old ones.
    p.push_back("!ds_map_copy($r, $m)");
    p.push_back("ds_map_write($r)");
    Lines out = Printed(p);
    // Nine lines from the walk over m, three from n and two texts of r. The iterator range and the
    // indexes below rely on this count.
    ASSERT_EQ(out.size(), 14u) << Join(out);
    EXPECT_EQ(Lines(out.begin(), out.begin() + 9),
              (Lines{"eta", "delta", "gamma", "alpha", "beta", "epsilon", "zeta", "theta", "undefined"}));
    EXPECT_EQ(out[9], "gamma");
    EXPECT_EQ(out[10], "delta");
    EXPECT_EQ(out[11], "undefined");
    // Sixteen buckets, keys added in reverse: delta and theta share bucket 6,
    // beta and zeta bucket 12, each pair in the order added.
    auto MapText = [](const std::vector<const char*>& order)
    {
        // MapText builds the expected text from a key order, so the two checks below differ only
        // in the order they name.
        static const char* hex = "0123456789ABCDEF";
        // Two 32-bit numbers, lowest byte first: 403, the highest map version that
        // EveryVersionOfEveryKind expects to be read, and 8, the number of keys. The 8 is fixed
        // here, so order must list eight keys.
        std::string s = "9301000008000000";
        // Writes a number as four bytes, lowest first, each byte as two digits with the high one
        // first. The length 5 of "alpha" becomes 05000000.
        auto i32 = [&](uint32_t v)
        {
            for (int b = 0; b < 4; ++b)
            {
                uint8_t byte = (uint8_t)(v >> (8 * b));
                s += hex[byte >> 4];
                s += hex[byte & 15];
            }
        };
        for (const char* k : order)
        {
            // Each entry opens with its key: a 1 for the text kind, the length, then the
            // characters without a terminator.
            i32(1);
            i32((uint32_t)strlen(k));
            for (const char* c = k; *c; ++c)
            {
                // The cast keeps the table index between 0 and 15. A negative char would otherwise
                // shift to a negative index.
                s += hex[(uint8_t)*c >> 4];
                s += hex[(uint8_t)*c & 15];
            }
            // The value part is the same for each key, since all of them were added with the value
            // 1.
            s += "00000000000000000000F03F";
        }
        return s;
    };
    // theta before delta and zeta before beta, as r was filled from the last key to the first. The
    // buckets themselves come in the same order as in n.
    EXPECT_EQ(out[12], MapText({"alpha", "theta", "delta", "epsilon", "eta", "zeta", "beta", "gamma"}));
    // A copy takes the source's order into its own buckets.
    EXPECT_EQ(out[13], MapText({"alpha", "delta", "theta", "epsilon", "eta", "beta", "zeta", "gamma"}));
}

TEST_F(DsGame, MapKeysAndEntries)
{
    // The keys 1, test_int32(1) and test_int64(1) are one key whatever the number kind, while the
    // text "1" is another. So the second add fails with 0, the size stays at 2, and setting
    // through the int64 key changes the value that key 1 returns.
    Lines lines = Run({"m = ds_map_create()",
                       "ds_map_add($m, 1, \"a\")",
                       "ds_map_add($m, test_int32(1), \"b\")",
                       "ds_map_find_value($m, 1)",
                       "ds_map_add($m, \"1\", \"c\")",
                       "ds_map_size($m)",
                       "!ds_map_set($m, test_int64(1), \"d\")",
                       "ds_map_find_value($m, 1)",
                       "ds_map_size($m)",
                       "ds_map_replace($m, 2, \"e\")",
                       "ds_map_replace($m, 2, \"f\")",
                       "ds_map_find_value($m, 2)",
                       "ds_map_set_post($m, 2, \"g\")",
                       "ds_map_set_post($m, 3, \"h\")",
                       "ds_map_set_pre($m, 4, \"i\")",
                       "ds_map_exists($m, 4)",
                       "!ds_map_delete($m, 4)",
                       "ds_map_exists($m, 4)",
                       "ds_map_find_value($m, 1.000000001)",
                       "l = ds_list_create()",
                       "h = ds_map_create()",
                       "!ds_map_add($h, $l, 5)",
                       "ds_map_find_value($h, 0)",
                       "ds_map_find_value($h, $l)",
                       "!ds_map_replace_map($m, 1, $m)"});
    Lines printed;
    for (const std::string& l : lines)
        if (!IsMessage(l)) printed.push_back(l);
    // replace on the missing key 2 adds it but returns 0, and returns 1 once the key is there.
    // set_post returns the old value f, or for the new key 3 the value just stored. 1.000000001
    // finds nothing, so keys do not get the tolerance that list searches have. In h, the entry
    // stored under the reference to list 0 is found both by plain 0 and by the reference.
    EXPECT_EQ(printed, (Lines{"1", "0", "a", "1", "2", "d", "2", "0", "1", "f", "f", "h", "i", "1", "0",
                              "undefined", "5", "5"}))
        << Join(lines);
    EXPECT_TRUE(Has(lines, "Unable to use same map for replace"));
    // Index 9 names no list, and in the next run no map. The value is checked before it is taken
    // as a nested container.
    Lines list = Run({"m = ds_map_create()", "!ds_map_replace_list($m, 1, 9)"});
    EXPECT_TRUE(Has(list, "Invalid list index for value")) << Join(list);
    Lines map = Run({"m = ds_map_create()", "!ds_map_replace_map($m, 1, 9)"});
    EXPECT_TRUE(Has(map, "Invalid map index for value")) << Join(map);
}

TEST_F(DsGame, MapWalksArraysAndSelfCopy)
{
    // With a single bucket the walk is plain insertion order. The walk takes x as first key,
    // deletes it and asks for its successor: the position is found through the key, so with x gone
    // the answer is undefined. A loop that deletes while walking has to fetch the next key first.
    Lines lines = Run({"m = ds_map_create(1)", "!ds_map_add($m, \"x\", 1)", "!ds_map_add($m, \"y\", 2)",
                       "!ds_map_add($m, \"z\", 3)", "k = ds_map_find_first($m)", "!ds_map_delete($m, $k)",
                       "ds_map_find_next($m, $k)", "!ds_map_add($m, \"x\", 1)",
                       "a = ds_map_keys_to_array($m, test_array(\"p\", \"q\"))", "test_array_get($a, 0)",
                       "test_array_get($a, 4)", "v = ds_map_values_to_array($m)", "test_array_get($v, 2)",
                       "!ds_map_keys_to_array($m, 5)", "!ds_map_copy($m, $m)", "ds_map_size($m)",
                       "ds_map_find_first($m)"});
    // Printed values and messages are both needed from this run, so the split is done here.
    Lines printed;
    for (const std::string& l : lines)
        if (!IsMessage(l)) printed.push_back(l);
    // One bucket: insertion order, x last after it came back.
    EXPECT_EQ(printed, (Lines{"undefined", "p", "x", "1", "3", "y"})) << Join(lines);
    // The optional second argument must be an array. One that is given gets the keys appended: p
    // and q are followed by y, z and x, which is why element 4 is x. The bad argument does not
    // stop the program, as the size and first key printed after it show; copying the map onto
    // itself keeps all three entries.
    EXPECT_TRUE(Has(lines, "expected array got number")) << Join(lines);
}

// [SECTION] nested containers ------------------------------------------------------------------------

TEST_F(DsGame, MarkedContainersAreDestroyedOnce)
{
    // Marking is what makes a container own the one it names; a stored handle alone does not. The
    // cycles check that teardown ends when it comes back to the container it started from:
    // clearing the map destroys the list but leaves the map alive, while destroying the list takes
    // the map with it.
    Lines out = Printed(
        {// A list entry marked as a map: clearing the list destroys the map.
         "l = ds_list_create()", "m = ds_map_create()", "!ds_list_add($l, $m)", "ds_list_mark_as_map($l, 0)",
         "ds_list_is_map($l, 0)", "ds_list_is_list($l, 0)", "ds_list_find_value($l, 0)",
         "ds_list_mark_as_map($l, 5)", "!ds_list_clear($l)", "ds_exists($m, 1)", "ds_exists($l, 2)",
         // A cycle: the list owns the map and the map owns the list.
         "m = ds_map_create()", "!ds_list_add($l, $m)", "!ds_list_mark_as_map($l, 0)",
         "!ds_map_add_list($m, \"l\", $l)", "ds_map_is_list($m, \"l\")", "!ds_map_clear($m)",
         "ds_exists($l, 2)", "ds_exists($m, 1)", "l = ds_list_create()", "m = ds_map_create()",
         "!ds_list_add($l, $m)", "!ds_list_mark_as_map($l, 0)", "!ds_map_add_list($m, \"l\", $l)",
         "!ds_list_destroy($l)", "ds_exists($m, 1)",
         // A copy does not own what the source's marks name.
         "l = ds_list_create()", "c = ds_list_create()", "m = ds_map_create()", "!ds_list_add($l, $m)",
         "!ds_list_mark_as_map($l, 0)", "!ds_list_copy($c, $l)", "ds_list_is_map($c, 0)",
         "!ds_list_destroy($c)", "ds_exists($m, 1)", "!ds_list_destroy($l)", "ds_exists($m, 1)"});
    // Marking position 0 returns the entry, marking the missing position 5 returns -1. The last
    // three values belong to the copy: its entry is not marked, so destroying c leaves the map
    // alive, and only destroying l removes it.
    EXPECT_EQ(out, (Lines{"ref ds_map 0", "1", "0", "ref ds_map 0", "-1", "0", "1", "1",
                          "0", "1", "0", "0", "1", "0"}))
        << Join(out);
}

// [SECTION] collector proxies -------------------------------------------------------------------------

TEST_F(DsGame, StoredArraysAndStructsSurviveACollection)
{
    // An array is stored in each kind of container, for the map both as key and as value, and for
    // the priority queue as the priority. The queue first gets a 0 that is taken out again, so its
    // array is read from a head that has moved. Apart from $ka, no global holds these arrays, so
    // only the containers can keep them alive through the two collections.
    Lines out = Printed(
        {"l = ds_list_create()", "!ds_list_add($l, test_array(1, 2, 3))", "m = ds_map_create()",
         "ka = test_array(4)", "!ds_map_add($m, $ka, test_array(5, 6))",
         "!ds_map_add($m, \"s\", test_struct())", "g = ds_grid_create(2, 2)",
         "!ds_grid_set($g, 1, 1, test_array(7))", "q = ds_queue_create()",
         "!ds_queue_enqueue($q, 0, test_array(8))", "!ds_queue_dequeue($q)", "s = ds_stack_create()",
         "!ds_stack_push($s, test_array(9))", "p = ds_priority_create()",
         "!ds_priority_add($p, 1, test_array(10))", "!test_collect()", "!test_collect()",
         "test_array_get(ds_list_find_value($l, 0), 2)", "test_array_get(ds_map_find_value($m, $ka), 1)",
         "test_array_get(ds_grid_get($g, 1, 1), 0)", "test_array_get(ds_queue_head($q), 0)",
         "test_array_get(ds_stack_top($s), 0)", "test_array_get(ds_priority_find_priority($p, 1), 0)",
         "k = ds_list_create()", "!ds_list_add($k, ds_map_find_value($m, \"s\"))", "ds_list_size($k)",
         // Destroyed containers let their arrays go.
         "test_collect()", "test_proxies()", "!ds_list_destroy($l)", "!ds_stack_destroy($s)",
         "test_collect()", "test_proxies()"});
    // The struct is read back through a builtin (a freed one would trip the
    // sanitizer) and stored in another list.
    ASSERT_EQ(out.size(), 11u) << Join(out);
    // Six elements read out of the stored arrays, then the size of k, which received the struct.
    EXPECT_EQ(Lines(out.begin(), out.begin() + 7), (Lines{"3", "6", "7", "8", "9", "10", "1"})) << Join(out);
    // The list's and the stack's arrays go, and so do their proxies.
    EXPECT_EQ(std::stod(out[7]) - std::stod(out[9]), 2) << Join(out);
    EXPECT_EQ(std::stod(out[8]) - std::stod(out[10]), 2) << Join(out);
}

// [SECTION] stacks, queues, priorities ------------------------------------------------------------------

TEST_F(DsGame, StackQueueAndPriority)
{
    // Several values can be pushed at once and the last one ends on top, so the pops give 3, 2, 1
    // and then undefined from the empty stack.
    std::vector<std::string> p = {"s = ds_stack_create()", "!ds_stack_push($s, 1, 2, 3)",
                                  "ds_stack_pop($s)",      "ds_stack_pop($s)",
                                  "ds_stack_pop($s)",      "ds_stack_pop($s)",
                                  "q = ds_queue_create()"};
    // Twenty values go in and sixteen come out before the first print, so the front of the queue
    // is 17 and three values remain after that one is taken.
    for (int i = 1; i <= 20; ++i)
        p.push_back("!ds_queue_enqueue($q, " + std::to_string(i) + ")");
    for (int i = 1; i <= 16; ++i)
        p.push_back("!ds_queue_dequeue($q)");
    p.insert(p.end(), {"ds_queue_dequeue($q)",
                       "ds_queue_head($q)",
                       "ds_queue_size($q)",
                       "!ds_queue_enqueue($q, 21)",
                       "ds_queue_tail($q)",
                       "ds_queue_size($q)",
                       "pr = ds_priority_create()",
                       "!ds_priority_add($pr, \"a\", 5)",
                       "!ds_priority_add($pr, \"b\", 1)",
                       "!ds_priority_add($pr, \"c\", 1)",
                       "ds_priority_find_min($pr)",
                       "ds_priority_delete_min($pr)",
                       "ds_priority_delete_min($pr)",
                       "!ds_priority_add($pr, \"d\", \"2\")",
                       "!ds_priority_add($pr, \"e\", 2)",
                       "!ds_priority_change_priority($pr, \"zz\", 9)",
                       "ds_priority_find_max($pr)",
                       "ds_priority_delete_max($pr)",
                       "ds_priority_delete_max($pr)",
                       "ds_priority_delete_max($pr)",
                       "ds_priority_delete_max($pr)",
                       "ds_priority_find_max($pr)"});
    // b and c tie at priority 1, and b, added first, is the minimum. Changing the priority of the
    // absent "zz" has no effect. Once the queue is empty, delete_max gives 0 while find_max gives
    // undefined.
    Lines out = Printed(p);
    // After a goes, e moves into its place: e and d (its priority the text
    // "2") tie, and the earlier one in the array wins.
    EXPECT_EQ(out, (Lines{"3", "2", "1", "undefined", "17", "18", "3", "21", "4", "b", "b", "c", "a", "a",
                          "e", "d", "0", "undefined"}))
        << Join(out);
}

// [SECTION] ds_grid -----------------------------------------------------------------------------------

TEST_F(DsGame, GridRegionsAndDisks)
{
    // The region corners come in the wrong order and outside the grid. They are ordered and
    // clamped to x 0 to 3 and y 2 to 3, which makes the 8 cells of the first sum. A disk covers
    // the cells whose distance from its centre is at most the radius: none for radius 0 at (1.5,
    // 1.5), five for radius 1 at (1, 1).
    Lines out =
        Printed({"g = ds_grid_create(4, 4)", "!ds_grid_set_region($g, 5, 5, -3, 2, 1)",
                 "ds_grid_get_sum($g, 0, 0, 3, 3)", "ds_grid_get($g, 0, 1)", "ds_grid_get($g, 0, 2)",
                 "ds_grid_get($g, 3, 3)", "!ds_grid_clear($g, 0)", "!ds_grid_add_disk($g, 1.5, 1.5, 0, 1)",
                 "ds_grid_get_sum($g, 0, 0, 3, 3)", "!ds_grid_add_disk($g, 1, 1, 1, 1)",
                 "ds_grid_get_sum($g, 0, 0, 3, 3)", "ds_grid_get($g, 0, 0)", "ds_grid_get($g, 2, 1)",
                 "ds_grid_get_disk_sum($g, 0, 0, 1)", "ds_grid_value_disk_x($g, 2, 0, 1.5, 1)",
                 "ds_grid_value_x($g, 0, 0, 3, 3, 5)", "ds_grid_value_y($g, 0, 0, 3, 3, 1)",
                 "ds_grid_value_exists($g, 0, 0, 3, 3, 1)", "ds_grid_get_mean($g, 1, 0, 1, 3)"});
    // The disk around (0, 0) sums (1, 0) and (0, 1) to 2. A value that is not found gives -1.
    // ds_grid_value_y answers 1 and not 0, so (1, 0) is not the first match: going down column 0
    // first meets (0, 1). The mean is that of column 1, which holds 1, 1, 1, 0, so 0.75.
    EXPECT_EQ(out, (Lines{"8", "0", "1", "1", "0", "5", "0", "1", "2", "1", "-1", "1", "1", "0.75"}))
        << Join(out);
}

TEST_F(DsGame, GridCellOperations)
{
    // Joined in a cell these make 1400 characters, and the search for the full text shows that
    // nothing was cut off.
    std::string longA(700, 'a'), longB(700, 'b');
    Lines lines = Run({"g = ds_grid_create(4, 1)",
                       "!ds_grid_set($g, 0, 0, \"cd\")",
                       "!ds_grid_add($g, 0, 0, \"ab\")",
                       "ds_grid_get($g, 0, 0)",
                       "!ds_grid_multiply($g, 0, 0, 2)",
                       "ds_grid_get($g, 0, 0)",
                       "!ds_grid_add($g, 0, 0, 1)",
                       "ds_grid_get($g, 0, 0)",
                       "!ds_grid_add($g, 4, 0, 1)",
                       "!ds_grid_set($g, 1, 0, \"" + longA + "\")",
                       "!ds_grid_add($g, 1, 0, \"" + longB + "\")",
                       "ds_grid_value_exists($g, 1, 0, 1, 0, \"" + longA + longB + "\")",
                       "ds_grid_get($g, 4, 0)",
                       "!ds_grid_set($g, 0, 0, 1)",
                       "!ds_grid_set($g, 1, 0, 2)",
                       "!ds_grid_set($g, 2, 0, 3)",
                       "!ds_grid_set_grid_region($g, $g, 0, 0, 2, 0, 1, 0)",
                       "ds_grid_write($g)",
                       "!ds_grid_set($g, 1, 0, \"word\")",
                       "ds_grid_get_max($g, 0, 0, 3, 0)",
                       "ds_grid_get_max($g, 9, 9, 9, 9)"});
    Lines printed;
    for (const std::string& l : lines)
        if (!IsMessage(l)) printed.push_back(l);
    // 4 × 1 grid 1, 1, 2, 3 (struct.pack of version 603, 4, 1 and four Numbers).
    const char* shifted =
        "5B020000040000000100000000000000000000000000F03F00000000000000000000F03F0000000000000000000000"
        "40000000000000000000000840";
    // Adding text to text appends, multiplying text leaves it alone, and adding the number 1 to it
    // replaces it with 1. The region copy overlaps itself: 1, 2, 3 moves one cell to the right and
    // must give 1, 1, 2, 3. Copying cell by cell from the left would spread the first 1 over the
    // whole row.
    EXPECT_EQ(printed, (Lines{"cdab", "cdab", "1", "1", "undefined", shifted, "3", "undefined"}))
        << Join(lines);
    EXPECT_TRUE(Has(lines, "Grid 0, index out of bounds writing [4,0] - size is [4,1]")) << Join(lines);
    EXPECT_TRUE(Has(lines, "Grid 0, index out of bounds reading [4,0] - size is [4,1]")) << Join(lines);
    // The maximum is still worked out over the mixed row, and 3 is the result. A region entirely
    // outside the grid gives undefined.
    EXPECT_TRUE(
        Has(lines, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values"))
        << Join(lines);
}

TEST_F(DsGame, GridSizesSortAndSums)
{
    // Column 0 holds 3, 1, 2, and the 11 in column 1 shares a row with the 1. Finding the 11 at
    // (1, 0) after the ascending sort shows that whole rows move. Sorting by column 5, which does
    // not exist, leaves the rows as they are.
    Lines lines = Run({"g = ds_grid_create(3, 3)",
                       "!ds_grid_set($g, 0, 0, 3)",
                       "!ds_grid_set($g, 0, 1, 1)",
                       "!ds_grid_set($g, 0, 2, 2)",
                       "!ds_grid_set($g, 1, 1, 11)",
                       "!ds_grid_sort($g, 5, 1)",
                       "ds_grid_get($g, 0, 0)",
                       "!ds_grid_sort($g, 0, 1)",
                       "ds_grid_get($g, 0, 0)",
                       "ds_grid_get($g, 1, 0)",
                       "!ds_grid_sort($g, 0, 0)",
                       "ds_grid_get($g, 0, 2)",
                       "!ds_grid_resize($g, 2, 4)",
                       "ds_grid_width($g)",
                       "ds_grid_height($g)",
                       "ds_grid_get_sum($g, 0, 0, 9, 9)",
                       "!ds_grid_resize($g, 100000, 100000)",
                       "ds_grid_width($g)",
                       "h = ds_grid_create(2, 1)",
                       "!ds_grid_set($h, 0, 0, test_int32(4))",
                       "!ds_grid_set($h, 1, 0, test_int32(5))",
                       "ds_grid_get_disk_sum($h, 0, 0, 5)",
                       "ds_grid_get_sum($h, 0, 0, 1, 0)",
                       "t = ds_grid_write($g)",
                       "k = ds_grid_create(0, 0)",
                       "!ds_grid_read($k, $t)",
                       "ds_grid_get_sum($k, 0, 0, 9, 9)",
                       "ds_grid_height($k)"});
    Lines printed;
    for (const std::string& l : lines)
        if (!IsMessage(l)) printed.push_back(l);
    // The resize to 2 × 4 keeps the cells that fit and fills the rest with 0, so the sum is 3 + 2
    // + 1 + 11 = 17. The refused resize leaves the width at 2. For the int32 cells the disk sum
    // gives 0 but the region sum 9. Reading the text resizes k from 0 × 0 to the written size.
    EXPECT_EQ(printed, (Lines{"3", "1", "11", "1", "2", "4", "17", "2", "0", "9", "17", "4"})) << Join(lines);
    EXPECT_TRUE(Has(lines, "ds_grid_resize :: invalid ds_grid size (100000, 100000)")) << Join(lines);
}
} // namespace

namespace
{
using dstest::DsGame;
using dstest::Join;
using Lines = std::vector<std::string>;

TEST_F(DsGame, RegisteredInTheFixedOrder)
{
    // Starting a game registers the builtins; main is not run, as only the function table is
    // examined.
    testgame::Game g(dstest::Program({"!ds_exists(0, 1)"}));
    ASSERT_TRUE(g.ok()) << g.error();
    int32_t first = -1, last = -1, id = -1;
    ASSERT_TRUE(Function_Find("ds_set_precision", &first));
    ASSERT_TRUE(Function_Find("ds_grid_to_mp_grid", &last));
    EXPECT_EQ(last - first, 136); // 137 builtins, one block
    struct Case
    {
        const char* name;
        // offset counts from ds_set_precision, so builtins registered before this block can change
        // without touching the table. An argc of -1 stands for any number of arguments.
        int32_t offset, argc;
    } cases[] = {
        {"ds_exists", 1, 2},           {"ds_stack_push", 8, -1},
        {"ds_list_create", 25, 0},     {"ds_list_set_pre", 47, 3},
        {"ds_map_create", 48, 0},      {"ds_map_secure_save_buffer", 79, 2},
        {"ds_priority_create", 80, 0}, {"ds_grid_set_grid_region", 114, 8},
        {"ds_grid_sort", 135, 3},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Function_Find(c.name, &id)) << c.name;
        EXPECT_EQ(id - first, c.offset) << c.name;
        int32_t argc = 0;
        // Only the argument count is wanted, so the other two outputs are passed as null.
        Function_GetInfo(id, nullptr, nullptr, &argc);
        EXPECT_EQ(argc, c.argc) << c.name;
    }
}

TEST_F(DsGame, ReleaseModeAccessorsSkipTheBoundsWarning)
{
    testgame::Game g(
        dstest::Program({"g = ds_grid_create(2, 2)", "ds_grid_get($g, 5, 0)", "!ds_grid_set($g, 5, 0, 1)",
                         "!ds_grid_set($g, 1, 1, 4)", "ds_grid_get($g, 1, 1)"}));
    ASSERT_TRUE(g.ok()) << g.error();
    // Selected after the game has started and before main runs, so both calls on column 5 go
    // through the accessors chosen here.
    DsGrid_SelectAccessors(false);
    // Drops what start-up printed, so the searches below see the lines of main alone.
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    Lines lines = g.Output();
    // The selection is not part of the game object. It is put back before the checks so that later
    // tests get the accessors with the warning.
    DsGrid_SelectAccessors(true);
    EXPECT_FALSE(Has(lines, "out of bounds")) << Join(lines);
    // The read outside the grid still yields undefined, only without a message, and the 4 shows
    // that cells inside are stored as usual.
    EXPECT_TRUE(Has(lines, "undefined")) << Join(lines);
    EXPECT_TRUE(Has(lines, "4")) << Join(lines);
}

// Every kind reads the three versions of its own form and refuses the others;
// each text holds the Number 5 in the kind's layout (made with struct.pack).
TEST_F(DsGame, EveryVersionOfEveryKind)
{
    // One row per container kind: how to make an empty one, how to read into it, and how to show
    // the single value that the text holds.
    struct Kind
    {
        const char* create;
        const char* read;
        const char* show;
        // Base number of the kind. The loop below adds 0 to 4 to it and expects only 1, 2 and 3 to
        // be read.
        int32_t version;
        // Everything after the version number. The same body serves all the versions tried, so the
        // version alone decides the outcome.
        const char* body;
    } kinds[] = {
        {"ds_stack_create()", "ds_stack_read", "ds_stack_top($c)", 100, "01000000000000000000000000001440"},
        {"ds_queue_create()", "ds_queue_read", "ds_queue_head($c)", 200,
         "010000000000000001000000000000000000000000001440"},
        {"ds_list_create()", "ds_list_read", "ds_list_find_value($c, 0)", 300,
         "01000000000000000000000000001440"},
        {"ds_map_create()", "ds_map_read", "ds_map_find_value($c, 5)", 400,
         "01000000000000000000000000001440000000000000000000001440"},
        {"ds_priority_create()", "ds_priority_read", "ds_priority_find_min($c)", 500,
         "01000000000000000000000000001440000000000000000000001440"},
        {"ds_grid_create(0, 0)", "ds_grid_read", "ds_grid_get($c, 0, 0)", 600,
         "0100000001000000000000000000000000001440"},
    };
    auto Version = [](int32_t v)
    {
        char t[9];
        // Gives the version as four bytes, lowest first. For 303 the low byte is 47 and the next
        // is 1, hence 2F010000. The two upper bytes are written as zeros, so this holds for
        // versions up to 65535.
        snprintf(t, sizeof t, "%02X%02X0000", v & 255, (v >> 8) & 255);
        return std::string(t);
    };
    for (const Kind& k : kinds)
        for (int32_t minor = 0; minor <= 4; ++minor)
        {
            std::string text = Version(k.version + minor) + k.body;
            Lines out = Printed({std::string("c = ") + k.create,
                                 std::string("!") + k.read + "($c, \"" + text + "\")", k.show});
            bool accepted = minor >= 1 && minor <= 3;
            ASSERT_EQ(out.size(), 1u) << k.read << " " << minor << "\n" << Join(out);
            // A refused read leaves the new container empty, and show then prints something other
            // than 5.
            EXPECT_EQ(out[0] == "5", accepted)
                << k.read << " version " << k.version + minor << ": " << out[0];
        }
}

TEST_F(DsGame, AddViaScriptGoesThroughTheBuiltin)
{
    testgame::Game g(dstest::Program({"!ds_exists(0, 1)"}));
    ASSERT_TRUE(g.ok()) << g.error();
    // The helpers are called straight from C++. They need a started game, but main does not have
    // to run.
    int32_t map = DsMap_Create();
    DsMap_AddIntViaScript(map, "i", 3);
    DsMap_AddStringViaScript(map, "s", "text");
    RValue one = RValue_Real(1);
    DsMap_AddValueViaScript(map, "i", &one); // present already: kept
    // Still 3: like ds_map_add in a program, the helper does not overwrite a key that is present.
    EXPECT_EQ(DsMap_Find(map, "i")->val, 3);
    EXPECT_STREQ(RValue_StringText(*DsMap_Find(map, "s")), "text");
    g.ClearOutput();
    // map + 5 lies beyond the table. The error names ds_map_add, which shows that the helper
    // reaches the map through the builtin and its handle check.
    DsMap_AddIntViaScript(map + 5, "i", 3);
    EXPECT_TRUE(Has(g.Output(), "ds_map_add argument 1 invalid reference to (ds_map)")) << Join(g.Output());
}
} // namespace

namespace
{
using dstest::DsGame;

// A collection before every allocation of a collected object: every array a
// container holds, or reads from a text, must be reachable at each of them.
TEST_F(DsGame, StoresAndReadsUnderCollectionStress)
{
    // ds_list_read replaces the entries added just before, so the values printed for the list come
    // from the text: had the read failed, they would be 2 and 4 instead of z and 1. Nested arrays
    // matter here, as an inner one has to stay reachable while the next is being made.
    testgame::Game g(dstest::Program(
        {"l = ds_list_create()", "!ds_list_add($l, test_array(1, test_array(2, 3)), test_array(4))",
         "!ds_list_read($l, "
         "\"2F01000002000000020000000200000000000000000000000000F03F020000000100000001000000010000007A"
         "020000000100000000000000000000000000F03F\")",
         "m = ds_map_create()", "!ds_map_read($m, ds_map_write($m))",
         "!ds_map_add($m, test_array(5), test_array(6))", "g = ds_grid_create(2, 1)",
         "!ds_grid_set_region($g, 0, 0, 1, 0, test_array(7))",
         "test_array_get(test_array_get(ds_list_find_value($l, 0), 1), 0)",
         "test_array_get(ds_list_find_value($l, 1), 0)", "test_array_get(ds_grid_get($g, 1, 0), 0)"}));
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    // Switched on for main alone, so start-up runs at normal speed, and off again before the
    // checks, because the flag is global and would slow down and alter the tests that follow.
    g_GCStress = true;
    RValue r = g.Run("main");
    g_GCStress = false;
    RValue_Free(&r);
    std::vector<std::string> printed;
    for (const std::string& l : g.Output())
        if (!IsMessage(l)) printed.push_back(l);
    EXPECT_EQ(printed, (std::vector<std::string>{"z", "1", "7"})) << dstest::Join(g.Output());
}
} // namespace
