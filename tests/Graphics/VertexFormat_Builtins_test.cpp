// The vertex_format_* builtins from a script: their error texts, and the typed
// handle vertex_format_end gives, which vertex_format_exists and _delete take.
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/VertexFormat.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Writes small scripts as bytecode text, runs them in a test game and checks what the vertex
// format builtins report or return. The error test runs one script per message and looks for the
// text in the error; the handle test makes, finds and deletes a format through three separate
// scripts. The formats outlive a script, so VertexFormat_FreeAll has to run before each one that
// counts on a clean start.
std::string Main(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}
// Calls a builtin without arguments and pops its result, so calls can be joined without leaving
// values on the stack.
std::string Call(const char* name)
{
    return std::string("    call.i ") + name + " 0\n    popnull.v\n";
}

TEST(VertexFormatBuiltins, ErrorsNameTheBuiltin)
{
    struct Case
    {
        std::string body, message;
    } cases[] = {
        {Call("vertex_format_begin") + Call("vertex_format_begin"),
         "vertex_format_begin(): Can't start a new format, still creating another one."},
        {Call("vertex_format_end"), "vertex_format_end(): Can't end format, you haven't started one yet."},
        {Call("vertex_format_add_normal"), "vertex_format_add_normal(): haven't started a new format."},
        {"    push.i 1\n    conv.i.v\n    push.i 7\n    conv.i.v\n    call.i vertex_format_add_custom 2\n"
         "    popnull.v\n",
         "vertex_format_add_custom(): illegal types"},
    };
    for (const Case& c : cases)
    {
        // An error stops a script midway: the first row leaves a format begun, and the second
        // expects that none is.
        VertexFormat_FreeAll();
        std::string err = testgame::ErrorOf(Main(c.body));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The 33rd element.
    std::string body = Call("vertex_format_begin");
    // 32 elements are allowed, so the error must come from the last pass.
    for (int i = 0; i < 33; ++i)
        body += Call("vertex_format_add_normal");
    VertexFormat_FreeAll();
    std::string err = testgame::ErrorOf(Main(body));
    EXPECT_NE(err.find("vertex_format_add_normal(): Too many elements"), std::string::npos) << err;
    VertexFormat_FreeAll();
}

TEST(VertexFormatBuiltins, EndGivesAHandleThatExistsUntilDeleted)
{
    // The scripts below name the handle as the literal 16777216 (0x1000000), which holds only if
    // this format is the first one made.
    VertexFormat_FreeAll();
    testgame::Game g(
        ".code make\n" + Call("vertex_format_begin") + Call("vertex_format_add_position_3d") +
        Call("vertex_format_add_colour") + Call("vertex_format_add_texcoord") +
        "    call.i vertex_format_end 0\n    ret.v\n.end\n"
        ".code check\n    push.i 16777216\n    conv.i.v\n    call.i vertex_format_exists 1\n    ret.v\n.end\n"
        ".code drop\n    push.i 16777216\n    conv.i.v\n    call.i vertex_format_delete 1\n    popnull.v\n"
        "    push.i 16777216\n    conv.i.v\n    call.i vertex_format_exists 1\n    ret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue handle = g.Run("make");
    ASSERT_EQ(RValue_Kind(handle), (uint32_t)RVK_Ref);
    EXPECT_EQ(Ref_Code(handle), 0x8000003u);
    EXPECT_EQ(Ref_Index(handle), 0x1000000);
    // Three position floats (12), a packed colour (4) and two texture floats (8).
    EXPECT_EQ(VertexFormat_LayoutSize(0x1000000), 24);
    // This script passes a plain number, so the builtin takes the bare index as well as the typed
    // handle.
    RValue exists = g.Run("check");
    EXPECT_EQ(RValue_Kind(exists), (uint32_t)RVK_Bool);
    EXPECT_TRUE(RValue_ToBool(&exists)); // a script's if takes it as true
    RValue gone = g.Run("drop");
    EXPECT_FALSE(RValue_ToBool(&gone));
    VertexFormat_FreeAll();
}
} // namespace
