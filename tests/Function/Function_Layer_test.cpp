// The tilemap, tile word and legacy tile builtins from a game run through the
// runner's own start-up: a room with a tilemap layer (4 x 3 cells of a 4-tile
// tileset with 16 x 16 tiles, layer offset 10) whose creation code calls each
// builtin and prints what it returned; and the builtins' count errors.
#include "harness/HostGame.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace gamesrc;
// Prints the one value that `value` leaves on the stack, marked with "t: " for Lines to find. The
// format string is pushed last because it is the call's first argument.
std::string Say(const std::string& value)
{
    return value + Str("t: {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}

// Places `body` in the creation code of the only room, so everything a test does happens while
// that room starts. The body must leave the stack balanced, since the script's exit follows it
// directly.
std::string Game(const std::string& body)
{
    // The tiles are listed row by row: the top row is 1 2 3 0, so cell (1, 0) holds 2, and the
    // last entry puts a 1 at cell (3, 2). Sprite 1 is there for the legacy tile test, which
    // switches a tile to it.
    return ".texture raw 2 1 0xFF0000FF 0xFF00FF00\n.tpage 0\n"
           ".spriteasset \"s16\" width=16 height=16 frames=1\n"
           ".spriteasset \"s8\" width=8 height=16 frames=1\n"
           ".tileset \"ts\" 0 tilewidth=16 tileheight=16 columns=2 tilecount=4 sprite=0\n"
           ".code room_code\n" +
           body +
           "    exit.i\n.end\n"
           ".rooms 0\n.room Start code=room_code\n"
           "    .layer Ground tilemap id=1 depth=0 x=10\n    .tilemap 0 4 3\n    .tiles 1 2 3 0 0 0 0 0 0 0 0 1\n"
           ".endroom\n";
}

// Runs a body in the one-room game and returns its printed values mixed with the builtins'
// warnings, so that a test can check both the result and whether a warning came before it.
class TilemapGame : public testgame::HostGame
{
  protected:
    // The printed values and warnings, in order.
    std::vector<std::string> Lines(const std::string& body)
    {
        // One frame is enough, as the code under test is all creation code. A failed run is
        // recorded and the collected lines are still returned, which helps to see how far the
        // script got.
        EXPECT_EQ(Run("-game \"" + Write(Game(body)) + "\"", 1), 0);
        std::vector<std::string> out;
        // The prefix test comes first, so a printed value is never taken for a warning. For any
        // other line, "() - " marks a builtin's report, and only the part after the first " : " is
        // kept, behind a "W ".
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0)
                out.push_back(l.substr(3));
            else if (l.find("() - ") != std::string::npos)
                out.push_back("W " + l.substr(l.find(" : ") + 3));
        return out;
    }
};
} // namespace

// All rows work on the same map, so the order matters. The height set to 4 makes row 3 valid for
// the later pixel query at y 63.5, and the column and mask changes decide what the following reads
// return. A row placed elsewhere may need other expected values.
TEST_F(TilemapGame, TilemapBuiltinsReadWriteResizeAndQueryByPixel)
{
    // This is source text that reads m at run time, not an id. Some results below come from
    // arithmetic: with the origin at 14, pixel 30 lies in column (30 - 14) / 16 = 1, and 14 + 64
    // is the first pixel past the fourth column. The oversized map has 65536 * 65537 cells, which
    // is 2^32 + 65536 and would look like a mere 65536 in 32 bits; 4 * 1000000000 still fits in 32
    // bits, so that row exercises the memory limit instead.
    const std::string m = Get("m");
    // (code, the line it prints); a warning prints its own line before.
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {Say(Call("tilemap_get_width", {m})), {"4"}},
        {Say(Call("tilemap_get_height", {m})), {"3"}},
        {Say(Call("tilemap_get", {m, Num(1), Num(0)})), {"2"}},
        {Say(Call("tilemap_get", {m, Num(-1), Num(0)})), {"-1"}},
        {Say(Call("tilemap_get", {m, Num(4), Num(0)})), {"-1"}},
        {Say(Call("tilemap_get", {m, Num(0), Num(3)})), {"-1"}},
        {Say(Call("tilemap_set", {m, Num(1), Num(4), Num(0)})), {"0"}},
        {Say(Call("tilemap_set", {m, Num(4), Num(0), Num(0)})),
         {"W tilemap_set() - tile index outside tile set size", "0"}},
        // Map mask 3: data 5 validates index 1 and is stored as given.
        {Do(Call("tilemap_set_mask", {m, Num(3)})) + Say(Call("tilemap_set", {m, Num(5), Num(1), Num(1)})), {"1"}},
        {Say(Call("tilemap_get", {m, Num(1), Num(1)})), {"5"}},
        {Say(Call("tilemap_get_mask", {m})), {"3"}},
        {Do(Call("tilemap_set_mask", {m, Num(2147483647)})) + Say(Call("tilemap_get_global_mask")), {"2147483647"}},
        // Shrinking keeps columns 0-1; growing back gives empty cells.
        {Do(Call("tilemap_set_width", {m, Num(2)})) + Say(Call("tilemap_get_width", {m})), {"2"}},
        {Say(Call("tilemap_get", {m, Num(1), Num(1)})), {"5"}},
        {Do(Call("tilemap_set_width", {m, Num(4)})) + Say(Call("tilemap_get", {m, Num(2), Num(0)})), {"0"}},
        {Say(Call("tilemap_get", {m, Num(1), Num(0)})), {"2"}},
        {Do(Call("tilemap_set_height", {m, Num(4)})) + Say(Call("tilemap_get", {m, Num(0), Num(3)})), {"0"}},
        // Pixels: layer x 10 and map x 4 put the origin at 14.
        {Do(Call("tilemap_x", {m, Num(4)})) + Say(Call("tilemap_get_cell_x_at_pixel", {m, Num(30), Num(0)})), {"1"}},
        {Say(Call("tilemap_get_at_pixel", {m, Num(13), Num(0)})), {"-1"}},
        {Say(Call("tilemap_get_at_pixel", {m, Num(14), Num(0)})), {"1"}},
        {Say(Call("tilemap_get_at_pixel", {m, Num(14 + 64), Num(0)})), {"-1"}},
        {Say(Call("tilemap_get_cell_y_at_pixel", {m, Num(20), Num(63.5)})), {"3"}},
        {Say(Call("tilemap_set_at_pixel", {m, Num(3), Num(30), Num(17)})), {"1"}},
        {Say(Call("tilemap_get", {m, Num(1), Num(1)})), {"3"}},
        {Say(Call("tilemap_get_x", {m})), {"4"}},
        {Say(Call("tilemap_get_tile_width", {m})), {"16"}},
        {Say(Call("tilemap_get_frame", {m})), {"0"}},
        {Do(Call("tilemap_clear", {m, Num(2)})) + Say(Call("tilemap_get", {m, Num(3), Num(3)})), {"2"}},
        // A 0 by 0 map: nothing to set; a width gives it one row.
        {Set("n", Call("layer_tilemap_create", {Str("Ground"), Num(0), Num(0), Num(0), Num(0), Num(0)})) +
             Say(Call("tilemap_set", {Get("n"), Num(1), Num(0), Num(0)})),
         {"W tilemap_set() - tilemap is 0 by 0, not setting anything", "0"}},
        {Do(Call("tilemap_set_width", {Get("n"), Num(5)})) + Say(Call("tilemap_get_height", {Get("n")})), {"1"}},
        {Say(Call("tilemap_get", {Get("n"), Num(4), Num(0)})), {"0"}},
        // The map named as its layer is found before the new one at the tail.
        {Say(Call("tilemap_get_width", {Call("layer_tilemap_get_id", {Str("Ground")})})), {"4"}},
        {Say(Call("layer_tilemap_exists", {Str("Ground"), Get("n")})), {"1"}},
        // Destroyed in the current room: not found at once.
        {Do(Call("layer_tilemap_destroy", {Get("n")})) + Say(Call("tilemap_get_width", {Get("n")})), {"-1"}},
        // A size whose cells wrap in 32 bits, and one memory cannot hold.
        {Set("big", Call("layer_tilemap_create", {Str("Ground"), Num(0), Num(0), Num(0), Num(65536), Num(65537)})) +
             Say(Call("tilemap_get_width", {Get("big")})),
         {"W layer_tilemap_create() - tilemap of 65536 by 65537 cells is too large", "-1"}},
        {Do(Call("tilemap_set_height", {m, Num(1000000000)})) + Say(Call("tilemap_get_height", {m})),
         {"W tilemap_set_height() - tilemap of 4 by 1000000000 cells is too large", "4"}},
        // draw_tile checks the index alone against the tileset's 4 tiles.
        {Say(Call("draw_tile", {Num(0), Num(0x20000003), Num(0), Num(0), Num(0)})), {"-1"}},
        {Say(Call("draw_tile", {Num(0), Num(0x20000004), Num(0), Num(0), Num(0)})),
         {"W draw_tile() - tile index outside tile set count", "-1"}},
        {Say(Call("draw_tile", {Num(5), Num(1), Num(0), Num(0), Num(0)})),
         {"W draw_tile() - couldn't find specified tilemap", "-1"}},
        {Say(Call("draw_tilemap", {m, Num(0), Num(0)})), {"-1"}},
        // The layer's named map comes first.
        {Say(Call("tilemap_get_width", {Call("layer_tilemap_get_id", {Str("Ground")})})), {"4"}},
        {Say(Call("layer_tilemap_get_colmask", {m})), {"ref sprite 0"}},
        {Say(Call("layer_tilemap_set_colmask", {m, Num(0)})), {"0"}},
    };
    // The map's id has to be stored before the first row, because nearly every row reads m.
    std::string body = Set("m", Call("layer_tilemap_get_id", {Str("Ground")}));
    std::vector<std::string> want;
    // Builds the script and the expected lines in step. A row that warns contributes two entries,
    // the warning and then the value.
    for (const auto& [code, printed] : rows)
    {
        body += code;
        want.insert(want.end(), printed.begin(), printed.end());
    }
    // Comparing the full list also catches a warning that no row expects, since it would add an
    // entry and shift the rest. For draw_tile this is the real check: it prints -1 whether or not
    // it accepts the tile, so just the warning tells the cases apart.
    EXPECT_EQ(Lines(body), want);
}

// The first rows treat a tile as a plain 32-bit word: 536870917 is 2^29 + 5, the flip bit plus
// index 5, and rotate adds 2^30 to index 1. Mirror sets 2^28; together with the top bit that is
// 0x90000000, which prints as the signed value -1879048192. The later rows create a legacy tile
// and go on changing that same one until it is destroyed.
TEST_F(TilemapGame, TileWordAndLegacyTileBuiltins)
{
    // Like the id in the test above, this is read when the script runs. The rows before the
    // layer_tile_create row do not use t, and those after it depend on it.
    const std::string t = Get("t");
    // Each row prints exactly one line. 524288 is 2^19: the index getter leaves it out, so 524288
    // + 9 gives 9, while the empty query answers 1 for that bit alone. Switches differ in how they
    // read fractions: a flip of 0.5 counts as off, but a visible of 0.2 counts as on. The region
    // holds the last four arguments of the create call.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Say(Call("tile_set_flip", {Num(5), Num(1)})), "536870917"},
        {Say(Call("tile_set_flip", {Num(5), Num(0.5)})), "5"},
        {Say(Call("tile_get_flip", {Num(536870917)})), "1"},
        {Say(Call("tile_set_index", {Num(536870917), Num(7)})), "536870919"},
        {Say(Call("tile_set_index", {Num(0), Num(524288)})), "524288"},
        {Say(Call("tile_get_empty", {Num(524288)})), "1"},
        {Say(Call("tile_get_index", {Num(524288 + 9)})), "9"},
        {Say(Call("tile_set_empty", {Num(0x30000009)})), "805306368"},
        {Say(Call("tile_set_mirror", {Num(2147483648.0), Num(1)})), "-1879048192"},
        {Say(Call("tile_set_rotate", {Num(1), Num(1)})), "1073741825"},
        {Say(Call("tile_get_rotate", {Num(1073741825)})), "1"},
        {Say(Call("tile_get_mirror", {Num(1073741825)})), "0"},
        {Set("t", Call("layer_tile_create",
                       {Str("Ground"), Num(1), Num(2), Num(0), Num(8), Num(16), Num(32), Num(24)})) +
             Say(Call("layer_tile_get_region", {t})),
         "[ 8,16,32,24 ]"},
        {Do(Call("layer_tile_visible", {t, Num(0.2)})) + Say(Call("layer_tile_get_visible", {t})), "1"},
        {Do(Call("layer_tile_visible", {t, Num(0)})) + Say(Call("layer_tile_get_visible", {t})), "0"},
        {Do(Call("layer_tile_blend", {t, Num(-1)})) + Say(Call("layer_tile_get_blend", {t})), "4294967295"},
        {Do(Call("layer_tile_xscale", {t, Num(2.5)})) + Say(Call("layer_tile_get_xscale", {t})), "2.50"},
        {Do(Call("layer_tile_change", {t, Num(1)})) + Say(Call("layer_tile_get_sprite", {t})), "1"},
        {Say(Call("layer_tile_exists", {t})), "1"},
        {Say(Call("layer_tile_exists", {Str("Ground"), t})), "1"},
        // A tilemap's id: an element of the room, but no tile of the layer.
        {Set("m", Call("layer_tilemap_get_id", {Str("Ground")})) + Say(Call("layer_tile_exists", {Get("m")})), "1"},
        {Say(Call("layer_tile_exists", {Str("Ground"), Get("m")})), "0"},
        {Do(Call("layer_tile_x", {Get("m"), Num(5)})) + Say(Call("layer_tile_get_x", {Get("m")})), "-1"},
        {Do(Call("layer_tile_destroy", {t})) + Say(Call("layer_tile_get_x", {t})), "-1"},
    };
    std::string body;
    std::vector<std::string> want;
    for (const auto& [code, printed] : rows)
    {
        body += code;
        want.push_back(printed);
    }
    // No warnings are expected anywhere in this test, so one would make the list too long. That
    // covers the row that sets x on a tilemap's id, which has to be ignored silently.
    EXPECT_EQ(Lines(body), want);
}

// Needs no room or host, because the argument count is rejected whatever the arguments mean.
TEST(TilemapBuiltins, WrongCountsRaiseTheirOwnTexts)
{
    // The expected texts cannot be built from the builtin's name. tile_get_flip reports under a
    // longer name, layer_tile_get_alpha puts its name in quotes, and layer_tile_exists has a
    // wording of its own because it accepts one or two arguments.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Call("tilemap_get", {Num(0)}), "tilemap_get() - wrong number of arguments"},
        {Call("tilemap_set", {Num(0)}), "tilemap_set() - wrong number of arguments"},
        {Call("tile_set_flip", {Num(0)}), "tile_set_flip() - wrong number of arguments"},
        {Call("tile_get_flip", {}), "tilemap_tile_get_flip() - wrong number of arguments"},
        {Call("layer_tile_exists", {Num(0), Num(0), Num(0)}), "layer_tile_exists() - takes one or two parameters"},
        {Call("layer_tile_get_alpha", {}), "\"layer_tile_get_alpha\"() - wrong number of arguments"},
        {Call("layer_tilemap_create", {Num(0)}), "layer_tilemap_create() - wrong number of arguments"},
    };
    for (const auto& [code, text] : rows)
    {
        // Every call gets a program to itself, so the error text belongs to that row and an
        // earlier failure cannot hide it.
        const std::string error = testgame::ErrorOf(".code main\n" + code + "    popnull.v\n    exit.i\n.end\n");
        // The text is searched for inside the full report, which may say more than the message. On
        // a mismatch both are printed, since the loop does not otherwise show which row failed.
        EXPECT_NE(error.find(text), std::string::npos) << text << "\n" << error;
    }
}

// A map whose tileset does not exist: the pixel setter's message ends its line,
// the getter's does not.
TEST_F(TilemapGame, APixelQueryOfAMapWithoutItsTilesetReportsIt)
{
    // The game defines only tileset 0, so 9 names none, yet the map itself is still created. Both
    // queries point at cell (0, 0) of a 2 by 2 map; the position cannot be the reason for the
    // error. Each call is caught separately so that the second one also runs.
    const std::string body =
        Set("n", Call("layer_tilemap_create", {Str("Ground"), Num(0), Num(0), Num(9), Num(2), Num(2)})) +
        CatchEach({Call("tilemap_set_at_pixel", {Get("n"), Num(1), Num(0), Num(0)}),
                   Call("tilemap_get_at_pixel", {Get("n"), Num(0), Num(0)})});
    // The raw log is needed here, as CaughtMessages takes the errors from it.
    EXPECT_EQ(Run("-game \"" + Write(Game(body)) + "\"", 1), 0);
    // Whole messages are compared, in the order of the calls, so the line feed at the end of the
    // first and its absence from the second are both checked.
    EXPECT_EQ(CaughtMessages(lines),
              (std::vector<std::string>{"tilemap_set_at_pixel() - could not find tileset for this map\n",
                                        "tilemap_get_at_pixel() - could not find tileset for this map"}));
}
