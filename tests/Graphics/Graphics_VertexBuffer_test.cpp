// Script vertex buffers from assembled games: every misuse message of the
// builder, submitting, freezing and the copies; the bytes the writers and
// the copies leave; and frames read back through the runner's start-up, where
// built, frozen, textured and oversized submissions draw their triangles.
#include "Files/Graphics/VertexFormat.h"
#include "Graphics/ImageCodecFiles.h"
#include "Platform/Console.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/DeathTest.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Builds small games as assembly text and checks how their vertex buffer calls behave. The helpers
// return source text, so nothing runs until a finished string reaches the harness, and the order
// in which strings are joined is the order in which the calls run. Script values pass between the
// pieces through globals that Prelude sets first. Plain scripts go through testgame::ErrorOf or
// testgame::OutputOf, which hand back the error or the printed lines; frame tests wrap their code
// in a room with a drawing instance and read pixels back. Vertex formats outlive a single game, so
// the script tests call VertexFormat_FreeAll around their runs.
std::string V(const std::string& name, const std::vector<std::string>& args = {})
{
    return Do(Call(name, args));
}
// Takes an expression, not a value: the text is evaluated inside the game, and its result becomes
// a printed line for the test to compare.
std::string Print(const std::string& value)
{
    return V("show_debug_message", {value});
}

// global.fmt: a 2-D position then a colour (12 bytes); global.fmt3: position 3-D,
// colour, texcoord (24 bytes); global.vb: an empty vertex buffer; global.buf: a
// grow buffer holding four u32 (16 used bytes).
std::string Prelude()
{
    // The format handle exists only once vertex_format_end returns, so it is stored in a global at
    // that point. The order of the add calls fixes the layout: position at offset 0, colour at
    // offset 8, 12 bytes a vertex.
    std::string s = V("vertex_format_begin") + V("vertex_format_add_position") +
                    V("vertex_format_add_colour") + Set("fmt", Call("vertex_format_end"));
    // Here the position takes 12 bytes, which puts the colour at offset 12 and the texcoord at 16,
    // for a stride of 24.
    s += V("vertex_format_begin") + V("vertex_format_add_position_3d") + V("vertex_format_add_colour") +
         V("vertex_format_add_texcoord") + Set("fmt3", Call("vertex_format_end"));
    s += Set("vb", Call("vertex_create_buffer"));
    // Size 64, kind 1 (grow), alignment 1. The used size is what the writes below reach, not the
    // 64 bytes reserved.
    s += Set("buf", Call("buffer_create", {Num(64), Num(1), Num(1)}));
    // Type 5 is u32, so the buffer holds 7, 8, 9 and 10 at offsets 0, 4, 8 and 12. A later copy
    // test looks for the 7.
    for (int i = 0; i < 4; ++i)
        s += V("buffer_write", {Get("buf"), Num(5), Num(7 + i)});
    return s;
}

// One whole vertex of fmt into buffer b.
std::string Vertex(const std::string& b, double x, double y, double colour)
{
    // Position goes before colour because that is the order of fmt. The other order would add a
    // warning line to the checked output, and in release mode it would change the stored layout,
    // since elements are then written in call order. Alpha 1 makes the colour opaque: 255 is
    // stored as 0xFF0000FF, red in the low byte.
    return V("vertex_position", {b, Num(x), Num(y)}) + V("vertex_colour", {b, Num(colour), Num(1)});
}
// Buffer b rebuilt with fmt as one triangle, ended.
std::string Triangle(const std::string& b = Get("vb"))
{
    // vertex_begin starts the buffer over, so earlier contents do not count. What remains is three
    // vertices of 12 bytes, 36 in all, with a format attached and the builder closed, which is the
    // state the submit and copy cases need.
    return V("vertex_begin", {b, Get("fmt")}) + Vertex(b, 0, 0, 255) + Vertex(b, 8, 0, 255) +
           Vertex(b, 0, 8, 255) + V("vertex_end", {b});
}

// Wraps a body as the game's main code. Prelude runs ahead of it, so the globals fmt, fmt3, vb and
// buf are set by the time the body reads them. The body must not leave through an exit of its own
// if later statements matter.
std::string Main(const std::string& body)
{
    return ".code main\n" + Prelude() + body + "    exit.i\n.end\n";
}

// An index far above the few buffers these scripts create, so it names neither a live vertex
// buffer nor a live grow buffer.
const std::string kNone = Num(999);

// A text as a regular expression that matches only itself.
std::string Escaped(const std::string& text)
{
    // Built up a character at a time, because an escaped text can be longer than its source.
    std::string out;
    for (char ch : text)
    {
        // The messages hold dots and parentheses. Unescaped, a dot would match any character and
        // "()" would be read as an empty group, so "error." must become "error\." to match itself.
        if (strchr(".[]()*+?{}|^$\\", ch)) out += '\\';
        out += ch;
    }
    return out;
}

// A case reaches its message only if its body passes the checks that come earlier. The alignment
// cases therefore start with Triangle(), which supplies a format: offset 2 and size 6 are then
// refused because neither is a multiple of 4. In the same way a triangle has vertices 0 to 2, so
// start vertex 3 is the first one out of range.
TEST(VertexBuffer, EveryMisuseIsReportedWithItsMessage)
{
    // These are source expressions that read the globals, not handles, so the same strings serve
    // in each newly started game.
    const std::string vb = Get("vb"), fmt = Get("fmt"), buf = Get("buf");
    // Leaves the builder open on purpose. Cases add to it to reach the states between vertex_begin
    // and vertex_end, such as a half-written vertex or a submit made too early.
    const std::string begun = V("vertex_begin", {vb, fmt});
    struct Case
    {
        // The body runs after Prelude, and the message is a part of the expected error text, not
        // the whole of it.
        std::string body, message;
    } cases[] = {
        {V("vertex_create_buffer", {Num(1)}), "vertex_create_buffer: Illegal argument count"},
        {V("vertex_delete_buffer", {kNone}), "vertex_delete_buffer: Invalid vertex buffer specified"},
        {V("vertex_get_number", {kNone}), "vertex_get_number: specified vertex buffer doesn't exists"},
        {V("vertex_get_buffer_size", {kNone}), "Vertex Buffer index is out of range"},
        {V("vertex_begin", {kNone, fmt}), "Illegal vertex buffer specified"},
        {V("vertex_begin", {vb, Num(12345)}), "Illegal vertex format specified"},
        {V("vertex_end", {kNone}), "Illegal vertex buffer specified."},
        {begun + V("vertex_position", {vb, Num(1), Num(2)}) + V("vertex_end", {vb}),
         "Must finish writing vertex before end."},
        // The builder's checks, in their order.
        {V("vertex_position", {vb, Num(1)}), "VERTEX BUILDER: Illegal argument count"},
        {V("vertex_position", {kNone, Num(1), Num(2)}), "VERTEX BUILDER: Illegal vertex buffer specified."},
        {V("vertex_position", {vb, Num(1), Num(2)}),
         "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
        {begun + V("vertex_format_delete", {fmt}) + V("vertex_position", {vb, Num(1), Num(2)}),
         "VERTEX BUILDER: vertex format invalid\n\n"},
        {begun + V("vertex_normal", {vb, Num(1), Num(2), Num(3)}),
         "VERTEX BUILDER: Vertex format does not contain selected type.\n\n"},
        {begun + V("vertex_position", {vb, Num(1), Num(2)}) + V("vertex_position", {vb, Num(1), Num(2)}),
         "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"},
        // Submitting and freezing.
        {V("vertex_submit", {vb, Num(4)}), "vertex_submit: Illegal argument count"},
        {V("vertex_submit", {kNone, Num(4), Num(-1)}), "vertex_submit: Illegal vertex buffer specified."},
        {begun + V("vertex_submit", {vb, Num(4), Num(-1)}),
         "vertex_submit: Must finish with vertex_end() before submitting."},
        {Triangle() + V("vertex_submit", {vb, Num(7), Num(-1)}), "vertex_submit: Primitive type error."},
        {Triangle() + V("vertex_submit", {vb, Num(0), Num(-1)}), "vertex_submit: Primitive type error."},
        // Only a page or an issued page entry is a texture: never an address.
        {Triangle() + V("vertex_submit", {vb, Num(4), Num(123456789)}),
         "vertex_submit: trying to use a texture that does not exist"},
        {V("vertex_submit_ext", {vb, Num(4), Num(-1)}), "vertex_submit_ext: Illegal argument count"},
        {V("vertex_submit_ext", {kNone, Num(4), Num(-1), Num(0), Num(3)}),
         "vertex_submit_ext: Illegal vertex buffer specified."},
        {V("vertex_submit_ext", {vb, Num(4), Num(-1), Num(0), Num(3)}),
         "vertex_submit_ext: Must finish with vertex_end() before submitting."},
        {Triangle() + V("vertex_submit_ext", {vb, Num(9), Num(-1), Num(0), Num(3)}),
         "vertex_submit_ext: Primitive type error."},
        {Triangle() + V("vertex_submit_ext", {vb, Num(4), Num(-1), Num(-1), Num(3)}),
         "vertex_submit_ext: offset cannot be a negative number!"},
        {V("vertex_freeze", {vb, vb}), "vertex_freeze: Illegal argument count"},
        {V("vertex_freeze", {kNone}), "vertex_freeze: Illegal vertex buffer specified."},
        {begun + V("vertex_freeze", {vb}), "vertex_freeze: must end the vertex builder first"},
        // Copies into vertex buffers.
        {V("vertex_create_buffer_from_buffer", {buf}),
         "vertex_create_buffer_from_buffer: Illegal argument count"},
        {V("vertex_create_buffer_from_buffer", {kNone, fmt}),
         "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {V("vertex_create_buffer_from_buffer", {buf, Num(12345)}),
         "vertex_create_buffer_from_buffer: specified vertex format doesn't exist"},
        {V("vertex_create_buffer_from_buffer_ext", {buf, fmt, Num(0)}),
         "vertex_create_buffer_from_buffer_ext: Illegal argument count"},
        {V("vertex_create_buffer_from_buffer_ext", {kNone, fmt, Num(0), Num(1)}),
         "vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists"},
        {V("vertex_create_buffer_from_buffer_ext", {buf, Num(12345), Num(0), Num(1)}),
         "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"},
        {V("vertex_update_buffer_from_buffer", {vb, Num(0)}),
         "vertex_update_buffer_from_buffer: Illegal argument count"},
        {V("vertex_update_buffer_from_buffer", {kNone, Num(0), buf}),
         "vertex_update_buffer_from_buffer: Vertex Buffer index is out of range"},
        {V("vertex_update_buffer_from_buffer", {vb, Num(-4), buf}),
         "vertex_update_buffer_from_buffer: destination offset must be a positive number"},
        {V("vertex_update_buffer_from_buffer", {vb, Num(0), kNone}),
         "vertex_update_buffer_from_buffer: specified buffer doesn't exists"},
        {V("vertex_update_buffer_from_buffer", {vb, Num(0), buf, Num(-1)}),
         "vertex_update_buffer_from_buffer: source offset must be a positive number"},
        {V("vertex_update_buffer_from_buffer", {vb, Num(0), buf}),
         "vertex_update_buffer_from_buffer: unknown vertex buffer format"},
        {Triangle() + V("vertex_update_buffer_from_buffer", {vb, Num(2), buf}),
         "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element"},
        {Triangle() + V("vertex_update_buffer_from_buffer", {vb, Num(0), buf, Num(0), Num(6)}),
         "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element"},
        {V("vertex_update_buffer_from_vertex", {vb, Num(0)}),
         "vertex_update_buffer_from_vertex: Illegal argument count"},
        {V("vertex_update_buffer_from_vertex", {kNone, Num(0), vb}),
         "vertex_update_buffer_from_vertex: destination vertex buffer index is out of range"},
        {V("vertex_update_buffer_from_vertex", {vb, Num(0), kNone}),
         "vertex_update_buffer_from_vertex: source vertex buffer index is out of range"},
        {V("vertex_update_buffer_from_vertex", {vb, Num(0), vb}),
         "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer"},
        {Set("other", Call("vertex_create_buffer")) +
             V("vertex_update_buffer_from_vertex", {vb, Num(0), Get("other")}),
         "vertex_update_buffer_from_vertex: unknown source vertex buffer format"},
        {Triangle() + Set("other", Call("vertex_create_buffer")) +
             V("vertex_begin", {Get("other"), Get("fmt3")}) + V("vertex_end", {Get("other")}) +
             V("vertex_update_buffer_from_vertex", {Get("other"), Num(0), vb}),
         "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex "
         "format"},
        // Buffers from vertex buffers.
        {V("buffer_create_from_vertex_buffer", {kNone, Num(1), Num(1)}),
         "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
        {V("buffer_create_from_vertex_buffer", {vb, Num(1), Num(1)}),
         "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer."},
        {Triangle() + V("buffer_create_from_vertex_buffer", {vb, Num(1), Num(0)}),
         "buffer_create_from_vertex_buffer: Illegal alignment size"},
        {Triangle() + V("buffer_create_from_vertex_buffer_ext", {vb, Num(1), Num(2000), Num(0), Num(1)}),
         "buffer_create_from_vertex_buffer_ext: Illegal alignment size"},
        {Triangle() + V("buffer_create_from_vertex_buffer_ext", {vb, Num(1), Num(1), Num(0), Num(0)}),
         "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid."},
        {Triangle() + V("buffer_create_from_vertex_buffer_ext", {vb, Num(1), Num(1), Num(3), Num(1)}),
         "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."},
        {V("buffer_copy_from_vertex_buffer", {kNone, Num(0), Num(1), buf, Num(0)}),
         "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
        {V("buffer_copy_from_vertex_buffer", {vb, Num(0), Num(1), buf, Num(0)}),
         "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer."},
        {Triangle() + V("buffer_copy_from_vertex_buffer", {vb, Num(0), Num(0), buf, Num(0)}),
         "buffer_copy_from_vertex_buffer: Specified number of verts invalid."},
        {Triangle() + V("buffer_copy_from_vertex_buffer", {vb, Num(-1), Num(1), buf, Num(0)}),
         "buffer_copy_from_vertex_buffer: Specified start vertex out of range."},
        {Triangle() + V("vertex_format_delete", {fmt}) +
             V("buffer_copy_from_vertex_buffer", {vb, Num(0), Num(1), buf, Num(0)}),
         "buffer_copy_from_vertex_buffer: vertex format is invalid."},
        {Triangle() + V("buffer_copy_from_vertex_buffer", {vb, Num(0), Num(1), kNone, Num(0)}),
         "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index"},
    };
    // Each case starts a game of its own, since an error ends the script and nothing after it
    // would run.
    for (const Case& c : cases)
    {
        // Drops the formats the previous case left behind, so that Prelude creates its two formats
        // in an empty table and a deleted format from one case cannot affect the next.
        VertexFormat_FreeAll();
        // A body that raises no error gives text without the message, so a missing check shows up
        // as a failure here too.
        const std::string err = testgame::ErrorOf(Main(c.body));
        // A substring search, because the reported error may carry more text around the message.
        // EXPECT lets the remaining cases run after a mismatch.
        EXPECT_NE(err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << err;
    }
    // The last case's formats would otherwise still be there when the next test starts.
    VertexFormat_FreeAll();
}

// What the builder, the copies and vertex_format_get_info leave, printed line by line.
TEST(VertexBuffer, WritersAndCopiesLeaveTheBytesAndCountsTheyPromise)
{
    // The script below is one long body whose prints are compared by position, so adding or moving
    // a Print means changing the list of wanted lines at the same place.
    const std::string vb = Get("vb"), fmt = Get("fmt"), buf = Get("buf");
    std::string s;
    // Sizes: vertex_create_buffer_ext keeps at least 256 bytes.
    s += Print(Call("vertex_get_buffer_size", {Call("vertex_create_buffer_ext", {Num(10)})}));
    // 1000 is above the minimum of 256 and is kept as asked; the 10 before it is raised to 256.
    s += Print(Call("vertex_get_buffer_size", {Call("vertex_create_buffer_ext", {Num(1000)})}));
    // Colour before position: one warning, both stored at their format offsets.
    s += V("vertex_begin", {vb, fmt}) + V("vertex_colour", {vb, Num(0x123456), Num(0.5)}) +
         V("vertex_position", {vb, Num(1.5), Num(-2)});
    // These two vertices follow the format order, so the single warning comes from the first
    // vertex alone.
    s += Vertex(vb, 3, 4, 0xFF) + Vertex(vb, 5, 6, 0xFF00) + V("vertex_end", {vb});
    // Three whole vertices were written, the out-of-order one included, so this prints 3.
    s += Print(Call("vertex_get_number", {vb}));
    // Into a grow buffer of 36 bytes: used 36, position 0.
    s += Set("out", Call("buffer_create_from_vertex_buffer", {vb, Num(1), Num(1)}));
    // Size and used size are both 3 * 12 = 36: the new buffer is exactly as long as the data. The
    // tell of 0 shows that the copy does not leave the position at the end.
    s += Print(Call("buffer_get_size", {Get("out")})) + Print(Call("buffer_get_used_size", {Get("out")})) +
         Print(Call("buffer_tell", {Get("out")}));
    // Type 8 reads an f32. A fraction prints with two decimals, so 1.5 appears as 1.50.
    s += Print(Call("buffer_peek", {Get("out"), Num(0), Num(8)}));  // f32 x of vertex 0
    // The y follows the x at offset 4. A whole number prints without decimals, so this is -2.
    s += Print(Call("buffer_peek", {Get("out"), Num(4), Num(8)}));  // y
    // Offset 8 is the colour's place in fmt although it was written first. Alpha 0.5 * 255 = 127.5
    // is cut to 127, or 0x7F, giving 0x7F123456.
    s += Print(Call("buffer_peek", {Get("out"), Num(8), Num(5)}));  // u32 colour: alpha 127 over 0x123456
    // Vertex 2 starts at 2 * 12 = 24, and its colour lies 8 bytes further on. 0xFF00 with alpha 1
    // gives 0xFF00FF00.
    s += Print(Call("buffer_peek", {Get("out"), Num(32), Num(5)})); // vertex 2's colour
    // Back into a vertex buffer: 36 / 12 vertices; the ext form takes vertices 1..2.
    s += Set("back", Call("vertex_create_buffer_from_buffer", {Get("out"), fmt}));
    // 36 bytes at 12 a vertex give back 3 vertices, and the new vertex buffer's size is the 36
    // bytes copied.
    s += Print(Call("vertex_get_number", {Get("back")})) +
         Print(Call("vertex_get_buffer_size", {Get("back")}));
    // Asks for 5 vertices from vertex 1, but only 2 follow that point. The count is cut down
    // instead of being refused, leaving 2 * 12 = 24 bytes.
    s += Set("part", Call("buffer_create_from_vertex_buffer_ext", {vb, Num(1), Num(1), Num(1), Num(5)}));
    // The first float of the part is 3, the x of vertex 1, which shows that the start vertex was
    // honoured.
    s += Print(Call("buffer_get_size", {Get("part")})) +
         Print(Call("buffer_peek", {Get("part"), Num(0), Num(8)}));
    // A fixed buffer too short for the vertices takes what fits.
    s += Set("short", Call("buffer_create", {Num(16), Num(0), Num(1)}));
    // Vertices 1 and 2 need 24 bytes and the fixed buffer has 16, so the copy stops inside vertex
    // 2, after its x.
    s += V("buffer_copy_from_vertex_buffer", {vb, Num(1), Num(2), Get("short"), Num(0)});
    // Offset 0 holds vertex 1's x, 3, and offset 12 holds vertex 2's x, 5, the last four bytes
    // that fitted.
    s += Print(Call("buffer_peek", {Get("short"), Num(0), Num(8)})) +
         Print(Call("buffer_peek", {Get("short"), Num(12), Num(8)}));
    // A vertex buffer without a format takes the source's; offset 4 is aligned.
    s += Set("empty", Call("vertex_create_buffer"));
    // The second argument is a destination vertex and the last a source vertex. One vertex is left
    // from source vertex 2, and it lands at destination vertex 1.
    s += V("vertex_update_buffer_from_vertex", {Get("empty"), Num(1), vb, Num(2)});
    // Prints 2, not 1: writing at vertex 1 makes vertex 0 count as well.
    s += Print(Call("vertex_get_number", {Get("empty")}));
    // Here the destination is in bytes, unlike the vertex index above. Four bytes from the start
    // of buf, the u32 7, go to offset 4.
    s += V("vertex_update_buffer_from_buffer", {Get("empty"), Num(4), buf, Num(0), Num(4)});
    // Peeks work on plain buffers, so the vertex buffer is copied out before its bytes can be
    // read.
    s += Set("again", Call("buffer_create_from_vertex_buffer", {Get("empty"), Num(1), Num(1)}));
    s += Print(Call("buffer_peek", {Get("again"), Num(4), Num(5)}))     // the u32 7 over vertex 0's y
         + Print(Call("buffer_peek", {Get("again"), Num(12), Num(8)})); // vertex 1 = the source's vertex 2
    // 100 used bytes of a 24-byte format: 4 vertices, capacity 100.
    s += Set("hundred", Call("buffer_create", {Num(100), Num(0), Num(1)}));
    // Type 1 with value 0 over the whole length: the contents do not matter here, just the byte
    // count.
    s += V("buffer_fill", {Get("hundred"), Num(0), Num(1), Num(0), Num(100)});
    s += V("buffer_seek", {Get("hundred"), Num(0), Num(100)});
    // 100 / 24 is 4 with 4 bytes over. The odd bytes add no vertex but still count in the size, so
    // the two prints are 4 and 100.
    s += Set("four", Call("vertex_create_buffer_from_buffer", {Get("hundred"), Get("fmt3")}));
    s += Print(Call("vertex_get_number", {Get("four")})) +
         Print(Call("vertex_get_buffer_size", {Get("four")}));
    // A wrap buffer read from near its end comes round to its start.
    s += Set("ring", Call("buffer_create", {Num(16), Num(2), Num(1)}));
    // Four f32 values, 10 to 13, fill the 16 bytes exactly, with 13 at offset 12.
    for (int i = 0; i < 4; ++i)
        s += V("buffer_write", {Get("ring"), Num(8), Num(10 + i)});
    s += V("vertex_format_begin") + V("vertex_format_add_custom", {Num(1), Num(5)}) +
         Set("f1", Call("vertex_format_end"));
    // Two 4-byte vertices from offset 12 need 8 bytes, and 4 remain before the end. The first is
    // 13 and the second comes from offset 0, which is 10.
    s += Set("wrapped",
             Call("vertex_create_buffer_from_buffer_ext", {Get("ring"), Get("f1"), Num(12), Num(2)}));
    s += Set("wout", Call("buffer_create_from_vertex_buffer", {Get("wrapped"), Num(1), Num(1)}));
    s += Print(Call("buffer_peek", {Get("wout"), Num(0), Num(8)})) +
         Print(Call("buffer_peek", {Get("wout"), Num(4), Num(8)}));
    // Two float2 elements take two vertex_float2 calls, in declaration order.
    s += V("vertex_format_begin") + V("vertex_format_add_custom", {Num(2), Num(7)}) +
         V("vertex_format_add_custom", {Num(2), Num(8)}) + Set("f22", Call("vertex_format_end"));
    s += Set("two", Call("vertex_create_buffer"));
    // Both elements have the same type, so the second call must move on to the second element and
    // not report the first as already written. One vertex of 16 bytes results.
    s += V("vertex_begin", {Get("two"), Get("f22")}) + V("vertex_float2", {Get("two"), Num(1), Num(2)}) +
         V("vertex_float2", {Get("two"), Num(3), Num(4)}) + V("vertex_end", {Get("two")});
    s += Set("tout", Call("buffer_create_from_vertex_buffer", {Get("two"), Num(1), Num(1)}));
    // Offset 8 is the start of the second element, so it holds 3, the first number of the second
    // call.
    s += Print(Call("buffer_get_size", {Get("tout")})) +
         Print(Call("buffer_peek", {Get("tout"), Num(8), Num(8)}));
    // vertex_argb swaps red and blue.
    s += V("vertex_format_begin") + V("vertex_format_add_colour") + Set("fc", Call("vertex_format_end"));
    s += Set("c", Call("vertex_create_buffer"));
    // 0x80112233 has 0x11 as red and 0x33 as blue. The stored form keeps red in the low byte, so
    // the u32 read back is 0x80332211.
    s += V("vertex_begin", {Get("c"), Get("fc")}) + V("vertex_argb", {Get("c"), Num(0x80112233)}) +
         V("vertex_end", {Get("c")});
    s += Print(Call("buffer_peek",
                    {Call("buffer_create_from_vertex_buffer", {Get("c"), Num(1), Num(1)}), Num(0), Num(5)}));
    // handle_parse finds a live vertex buffer.
    s += Print(Call("handle_parse", {Call("string", {vb})})) + Print(vb);
    // The format's description.
    s += Set("info", Call("vertex_format_get_info", {Get("fmt3")}));
    // This has to stay the last print, because the description is later taken from the last output
    // line.
    s += Print(Get("info"));
    VertexFormat_FreeAll();
    // Formats were freed just before, so the game starts from an empty table, as in the misuse
    // test.
    std::vector<std::string> lines =
        testgame::OutputOf(".code main\n" + Prelude() + s + "    exit.i\n.end\n");
    const std::string want[] = {
        "256",
        "1000",
        "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same "
        "order as "
        "format declaration",
        "3",
        "36",
        "36",
        "0",
        "1.50",
        "-2",
        std::to_string(0x7F123456u),
        std::to_string(0xFF00FF00u),
        "3",
        "36",
        "24",
        "3",
        "3",
        "5",
        "2",
        "7",
        "5",
        "4",
        "100",
        "13",
        "10",
        "16",
        "3",
        std::to_string(0x80332211u),
    };
    // Struct and handle prints are left out of the list, since their text is not a fixed value;
    // the rest keep their order.
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("{", 0) != 0 && l.rfind("ref ", 0) != 0) got.push_back(l);
    // An ASSERT, because the loop below indexes got by the length of want and would read past the
    // end of a shorter list.
    ASSERT_EQ(got.size(), std::size(want) + 0) << testing::PrintToString(lines);
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(got[i], want[i]) << "line " << i;
    // The description is checked by parts. Stride 24 is 12 + 4 + 8, size 12 is the 3-D position,
    // and offset 16 is the texcoord after position and colour.
    const std::string info = lines.back();
    for (const char* part : {"stride : 24", "num_elements : 3", "size : 12", "offset : 16"})
        EXPECT_NE(info.find(part), std::string::npos) << info;
    VertexFormat_FreeAll();
}

// Release mode swaps in the fast writers: elements go in call order with no
// checks, and misuse is silent; leaving it brings the checks back.
TEST(VertexBuffer, ReleaseModeWritesInCallOrderWithoutChecks)
{
    // The mode is switched inside the script, before vertex_begin, so the writes below all use the
    // fast writers.
    const std::string vb = Get("vb"), fmt = Get("fmt");
    std::string s = V("lfl_release_mode", {Num(1)});
    s += V("vertex_begin", {vb, fmt}) + Vertex(vb, 1, 2, 0x0000FF) + Vertex(vb, 3, 4, 0x00FF00);
    // The same write to an unknown buffer ends the script when checks are on. Here it must do
    // nothing, so the count printed next is still 2.
    s += V("vertex_position", {kNone, Num(1), Num(2)}) + V("vertex_end", {vb});
    s += Print(Call("vertex_get_number", {vb}));
    s += Set("out", Call("buffer_create_from_vertex_buffer", {vb, Num(1), Num(1)}));
    // Vertex 1 starts at offset 12, where its x is 3; its colour is at 12 + 8 = 20 and reads
    // 0xFF00FF00.
    s += Print(Call("buffer_peek", {Get("out"), Num(12), Num(8)})) +
         Print(Call("buffer_peek", {Get("out"), Num(20), Num(5)}));
    // Past the data's capacity: 4000 vertices grow the 32768-byte buffer.
    s += V("vertex_begin", {vb, fmt});
    // A counting loop in assembly: i starts at 0, and bf leaves for done once i reaches 4000. 4000
    // * 12 = 48000 bytes go past the 32768 of the buffer. The labels loop and done may appear just
    // once in a code body, so this text cannot be repeated in the same script.
    s += "    push.i 0\n    pop.v.i global.i\nloop:\n    push.v global.i\n    pushi.e 4000\n"
         "    set.i.v lt\n    bf done\n" +
         Vertex(vb, 5, 6, 0) +
         "    push.v global.i\n    push.e 1\n    add.i.v\n    pop.v.v global.i\n    b loop\ndone:\n";
    // 4000 and not 4002, because the second vertex_begin dropped the two vertices written earlier.
    s += V("vertex_end", {vb}) + Print(Call("vertex_get_number", {vb}));
    s += V("lfl_release_mode", {Num(0)});
    VertexFormat_FreeAll();
    std::vector<std::string> lines = testgame::OutputOf(Main(s));
    // The whole output must match, so a warning or an extra line from release mode would fail as
    // well.
    const std::vector<std::string> want = {"2", "3", std::to_string(0xFF00FF00u), "4000"};
    EXPECT_EQ(lines, want);
    // Checked again.
    const std::string err =
        testgame::ErrorOf(Main(V("lfl_release_mode", {Num(1)}) + V("lfl_release_mode", {Num(0)}) +
                               V("vertex_position", {kNone, Num(1), Num(2)})));
    EXPECT_NE(err.find("VERTEX BUILDER: Illegal vertex buffer specified."), std::string::npos) << err;
    VertexFormat_FreeAll();
}

// ---- frames ----

constexpr int W = 32, H = 32;

// Runs whole games through the host and needs an OpenGL ES context, so the tests using it skip
// themselves when HostGL_Open fails.
class VertexBufferFrames : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        // Resets the options a started game has set before the base class tears down, so that the
        // next test does not inherit them.
        testgame::ResetOptionSettings();
        testgame::HostGame::TearDown();
    }
    // Pixels come back with alpha in the high byte, then blue, green and red, so opaque red is
    // 0xFF0000FF. Rows are taken as W pixels wide, so the frame must have that width.
    static uint32_t At(const std::vector<uint8_t>& rgba, int x, int y)
    {
        return GraphicsTest::PixelOf(rgba, W, x, y);
    }
};

// A game whose room code runs setup and whose one instance's Draw event runs draw.
std::string Game(const std::string& setup, const std::string& draw, const std::string& assets = "")
{
    // The room code holds Prelude and the setup, so the buffers are ready before the first draw.
    // The draw code is a separate body and sees just what the setup stored in globals. The assets
    // text comes before both code bodies, and the instance id 100001 must be the same in .instance
    // and in .ids.
    std::ostringstream s;
    s << ".window " << W << " " << H << "\n.options bits=0 colour=0x000000\n" << assets;
    s << ".code room_code\n" << Prelude() << setup << "    exit.i\n.end\n";
    s << ".code drawer\n" << draw << "    exit.i\n.end\n";
    s << ".object Drawer\n    .event draw 0 drawer\n.endobject\n";
    s << ".rooms 0\n.room Only width=32 height=32 code=room_code\n";
    s << "    .instance Drawer 0 0 100001\n    .layer Things instances id=1 depth=0\n    .ids "
         "100001\n.endroom\n";
    return s.str();
}

// A quad from (x0, y0) to (x1, y1) as two triangles of fmt in buffer b.
std::string Quad(const std::string& b, double x0, double y0, double x1, double y1, double colour)
{
    // The triangles share the diagonal from (x1, y0) to (x0, y1). In a 16-pixel quad, local point
    // (4, 4) lies in the first and (12, 12) in the second, which is why the frame test samples
    // those two points.
    return Vertex(b, x0, y0, colour) + Vertex(b, x1, y0, colour) + Vertex(b, x0, y1, colour) +
           Vertex(b, x1, y0, colour) + Vertex(b, x1, y1, colour) + Vertex(b, x0, y1, colour);
}

// Three quads fill three quarters of the 32 by 32 frame, and the fourth stays empty. Two sample
// points a quad, one in each triangle, catch a submission that loses half of its vertices.
TEST_F(VertexBufferFrames, BuiltFrozenAndTexturedBuffersDrawTheirTriangles)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string vb = Get("vb");
    std::string setup;
    // Red on the left half; the same built again in green for the right half and frozen.
    setup += V("vertex_begin", {vb, Get("fmt")}) + Quad(vb, 0, 0, 16, 16, 0x0000FF) + V("vertex_end", {vb});
    // Needs a buffer of its own, because a frozen one can no longer be rebuilt.
    setup += Set("frozen", Call("vertex_create_buffer"));
    setup += V("vertex_begin", {Get("frozen"), Get("fmt")}) + Quad(Get("frozen"), 16, 0, 32, 16, 0x00FF00) +
             V("vertex_end", {Get("frozen")});
    // Freezing answers 0 on success, and the vertex count of 6 survives it. Both lines are checked
    // at the end.
    setup +=
        Print(Call("vertex_freeze", {Get("frozen")})) + Print(Call("vertex_get_number", {Get("frozen")}));
    // Page 0 (blue) on a quad of fmt3 with white vertices.
    setup += Set("tex", Call("vertex_create_buffer"));
    setup += V("vertex_begin", {Get("tex"), Get("fmt3")});
    // The lower left quad. Texcoords are x / 16 and y / 16 - 1, so y from 16 to 32 maps to 0 to 1.
    // White, opaque vertices leave the page's colour as it is.
    const double corners[6][2] = {{0, 16}, {16, 16}, {0, 32}, {16, 16}, {16, 32}, {0, 32}};
    for (const auto& c : corners)
        setup += V("vertex_position_3d", {Get("tex"), Num(c[0]), Num(c[1]), Num(0)}) +
                 V("vertex_colour", {Get("tex"), Num(0xFFFFFF), Num(1)}) +
                 V("vertex_texcoord", {Get("tex"), Num(c[0] / 16), Num(c[1] / 16 - 1)});
    setup += V("vertex_end", {Get("tex")});
    // Kind 4 is a triangle list, and texture -1 means none. The textured submit passes page 0. In
    // the last call 99 vertices are asked for from vertex 3 of 6, so the count is cut to 3.
    std::string draw = V("vertex_submit", {vb, Num(4), Num(-1)}) +
                       V("vertex_submit", {Get("frozen"), Num(4), Num(-1)}) +
                       V("vertex_submit", {Get("tex"), Num(4), Num(0)}) +
                       // Only the second triangle of the red quad, shifted nowhere: offset 3, count 3.
                       V("vertex_submit_ext", {vb, Num(4), Num(-1), Num(3), Num(99)});
    // The same byte order as the pixels read back, so 0xFFFF0000 is opaque blue. A single colour
    // makes the result independent of filtering.
    const std::string assets = RawTexture(2, 2, [](int, int) { return 0xFFFF0000u; }) + ".tpage 0\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    // Runs the game up to its first frame and fills in the pixels; the printed lines are in the
    // fixture's lines afterwards, so they are read after this call.
    ASSERT_TRUE(FirstFrame(Game(setup, draw, assets), &rgba, &w, &h));
    ASSERT_EQ(w, W);
    EXPECT_EQ(At(rgba, 4, 4), 0xFF0000FFu);
    EXPECT_EQ(At(rgba, 12, 12), 0xFF0000FFu);
    EXPECT_EQ(At(rgba, 20, 4), 0xFF00FF00u);
    EXPECT_EQ(At(rgba, 28, 12), 0xFF00FF00u);
    EXPECT_EQ(At(rgba, 4, 20), 0xFFFF0000u);
    EXPECT_EQ(At(rgba, 12, 28), 0xFFFF0000u);
    // No quad covers this quarter, so a shape drawn too large or in the wrong place would show up
    // here.
    EXPECT_EQ(At(rgba, 24, 24), 0u); // the clear colour
    const std::vector<std::string> want = {"0", "6"};
    std::vector<std::string> printed;
    // The -1 is kept on purpose, so that a freeze that answers -1 changes the list and fails,
    // instead of being filtered out with the other messages.
    for (const std::string& l : lines)
        if (l == "0" || l == "6" || l == "-1") printed.push_back(l);
    EXPECT_EQ(printed, want) << testing::PrintToString(lines);
}

TEST_F(VertexBufferFrames, OversizedTriangleListsGoInPiecesAndOtherKindsAreRefused)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    // 20000 vertices of fmt3 (24 bytes): visible triangles at vertex 0 and at
    // 19995, degenerate ones elsewhere. The second lies in the second piece
    // (16383, 3617).
    const std::string b = Get("big");
    // Writes position, colour and texcoord in the order of fmt3. The texcoord is never sampled
    // here, but a vertex must be complete before the next one or vertex_end.
    auto vertex = [&](double x, double y, double colour)
    {
        return V("vertex_position_3d", {b, Num(x), Num(y), Num(0)}) +
               V("vertex_colour", {b, Num(colour), Num(1)}) + V("vertex_texcoord", {b, Num(0), Num(0)});
    };
    // The counts add up as 3 + 19992 + 3 + 2 = 20000. The first piece ends at 16383, which is 5461
    // whole triangles, so no triangle is split between pieces. The green one starts at 19995, or
    // 3612 into the second piece, again a multiple of 3.
    std::string setup = Set("big", Call("vertex_create_buffer")) + V("vertex_begin", {b, Get("fmt3")});
    setup += vertex(0, 0, 0x0000FF) + vertex(16, 0, 0x0000FF) + vertex(0, 16, 0x0000FF);
    setup += "    push.i 0\n    pop.v.i global.i\nloop:\n    push.v global.i\n    pushi.e 19992\n"
             "    set.i.v lt\n    bf done\n";
    // The same point each time, so three of them make a triangle without area. The loop writes
    // 19992 of them, 6664 whole triangles, which keeps the green triangle aligned to a multiple of
    // 3.
    setup += vertex(-4, -4, 0);
    setup += "    push.v global.i\n    push.e 1\n    add.i.v\n    pop.v.v global.i\n    b loop\ndone:\n";
    setup += vertex(16, 16, 0x00FF00) + vertex(32, 16, 0x00FF00) + vertex(16, 32, 0x00FF00);
    // Two leftover vertices make no triangle. They test a list whose length is not a multiple of
    // 3.
    setup += vertex(-4, -4, 0) + vertex(-4, -4, 0);
    setup += V("vertex_end", {b}) + Print(Call("vertex_get_number", {b}));
    // Kind 5 follows kind 4 over the same buffer. It is refused with a message and not an error,
    // so the frame still completes and the pixels of the first submit can be checked.
    const std::string draw =
        V("vertex_submit", {b, Num(4), Num(-1)}) + V("vertex_submit", {b, Num(5), Num(-1)});
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(setup, draw), &rgba, &w, &h));
    EXPECT_EQ(At(rgba, 2, 2), 0xFF0000FFu);
    // Green here proves that the second piece was drawn, and from the right vertex.
    EXPECT_EQ(At(rgba, 18, 18), 0xFF00FF00u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "20000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "vertex_submit()::size exceeds maximum allowable size"),
              lines.end())
        << testing::PrintToString(lines);
}

// The vertex buffer is frozen in the setup code, then one call is made that a frozen buffer does
// not accept. The draw body stays empty, because the error is expected before a frame is drawn.
TEST_F(VertexBufferFrames, FrozenBuffersRefuseTheBuilderAndTheCopies)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string vb = Get("vb"), buf = Get("buf");
    // Freezing needs the device, so each case runs the whole start-up; the
    // frozen buffer keeps its vertex count.
    const std::string frozen =
        Triangle() + Print(Call("vertex_freeze", {vb})) + Print(Call("vertex_get_number", {vb}));
    struct Case
    {
        // The body is appended to the freezing code; the message is matched against the child's
        // standard error as literal text.
        std::string body, message;
    } cases[] = {
        {V("vertex_submit", {vb, Num(6), Num(-1)}), "vertex_submit: Primitive type error."},
        {V("vertex_freeze", {vb}), "vertex_freeze: Illegal vertex buffer specified."},
        {V("vertex_begin", {vb, Get("fmt")}), "Illegal vertex buffer specified"},
        {V("vertex_update_buffer_from_buffer", {vb, Num(0), buf}),
         "vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer"},
        {Set("other", Call("vertex_create_buffer")) +
             V("vertex_update_buffer_from_vertex", {Get("other"), Num(0), vb}),
         "vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen"},
        {Set("other", Call("vertex_create_buffer")) + Triangle(Get("other")) +
             V("vertex_update_buffer_from_vertex", {vb, Num(0), Get("other")}),
         "vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen"},
        {V("buffer_create_from_vertex_buffer", {vb, Num(1), Num(1)}),
         "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer."},
        {V("buffer_copy_from_vertex_buffer", {vb, Num(0), Num(1), buf, Num(0)}),
         "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer."},
    };
    // A game's error ends the runner: each case runs in a child of its own.
    testgame::ExitWithoutLeakCheck noLeakCheck;
    // A dead child leaves the parent's state untouched, so the cases do not need to clean up after
    // one another.
    for (const Case& c : cases)
    {
        // The game is written before the child starts, so the child just has to open the path.
        const std::string path = Write(Game(frozen + c.body, ""));
        // EXPECT_EXIT matches against standard error, so the child sends its console there. The
        // pattern wants 0 and 3 first, proving that the freeze worked and kept the count, and then
        // the message; (.|\n)* lets it cross lines. If Run returns without an error, the exit code
        // 100 differs from the expected 1 and the case fails.
        EXPECT_EXIT(
            {
                g_ConsoleOutput.logCallback = [](const char* t) { fputs(t, stderr); };
                Run("-game \"" + path + "\" -noaudio", 1);
                _exit(100);
            },
            testing::ExitedWithCode(1), "^0\n3\n(.|\n)*" + Escaped(c.message));
    }
}

// A page that is a JPEG in the archive, decoded from memory at load, draws the
// pixels libjpeg's own file reader gives for the same file.
TEST_F(VertexBufferFrames, AJPEGPageDrawsAsItsFileDecodes)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    // Picture size and quad size are the same 16 pixels, so one texel falls on one pixel and exact
    // comparison is possible.
    constexpr int S = 16;
    CodecTest::Bytes rgb(size_t(S) * S * 3);
    // A row has 16 * 3 = 48 bytes, so i / 48 is the row number and odd rows are 90 brighter,
    // wrapping at 256. Rows that differ this much reveal a picture that is flipped or shifted.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7 + (i / 48 % 2) * 90);
    // JPEG is lossy, so the encoded picture no longer equals rgb. The frame is therefore compared
    // with a decode of the file, not with these source bytes.
    const CodecTest::Bytes jpeg = CodecTest::EncodeJPEG(S, S, 3, JCS_RGB, rgb, 85);
    const std::string file = (dir / "pic.jpg").string();
    {
        // The file must be closed before it is decoded below or loaded by the game, or its last
        // bytes could still be in the stream's buffer.
        FILE* f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(jpeg.data(), 1, jpeg.size(), f);
        fclose(f);
    }
    const CodecTest::Bytes fromFile = CodecTest::DecodeJPEGFile(file.c_str());
    // Checks that 16 * 16 * 3 = 768 bytes came back, because the pixel loop indexes that many.
    ASSERT_EQ(fromFile.size(), rgb.size());
    const std::string t = Get("tex");
    std::string setup = Set("tex", Call("vertex_create_buffer")) + V("vertex_begin", {t, Get("fmt3")});
    // The quad covers (0, 0) to (16, 16) with texcoords 0 to 1, and its white vertices leave the
    // texels unchanged.
    const double corners[6][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 0}, {16, 16}, {0, 16}};
    for (const auto& c : corners)
        setup += V("vertex_position_3d", {t, Num(c[0]), Num(c[1]), Num(0)}) +
                 V("vertex_colour", {t, Num(0xFFFFFF), Num(1)}) +
                 V("vertex_texcoord", {t, Num(c[0] / 16), Num(c[1] / 16)});
    setup += V("vertex_end", {t});
    // The asset names the file on disk, and the page entry after it makes the texture page 0, the
    // number the submit passes.
    const std::string assets = ".texture \"" + file + "\" width=" + std::to_string(S) +
                               " height=" + std::to_string(S) + "\n.tpage 0\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(setup, V("vertex_submit", {t, Num(4), Num(0)}), assets), &rgba, &w, &h));
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
        {
            // The expected value puts red in the low byte, then green and blue, under an alpha of
            // 255, since a JPEG carries no alpha. ASSERT stops at the first wrong pixel, so one
            // bad decode does not report 256 failures.
            const uint32_t p = At(rgba, x, y);
            const uint8_t* want = &fromFile[(size_t(y) * S + x) * 3];
            ASSERT_EQ(p, 0xFF000000u | want[0] | want[1] << 8 | want[2] << 16) << x << "," << y;
        }
}
} // namespace
