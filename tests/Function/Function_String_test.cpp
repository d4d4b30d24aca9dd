// The string builtins run from assembled games, checked against Python's str
// methods (search, replace, split, join, case) or, where the builtin's rule is its
// own (positions past the end, overlapping counts, trims), against Python
// expressions written from that rule. The character-type locale is fixed to
// C.UTF-8, which the case and letter classes depend on.
#include "Function/OracleCases.h"
#include "harness/TestGame.h"

#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

using oracle::Arr;
using oracle::B;
using oracle::Case;
using oracle::R;
using oracle::S;

namespace
{
// SetUp runs before each TEST_F, so the character type holds whichever tests are selected and in
// whatever order they run. The runner test near the end is a plain TEST because it starts a
// separate process, which has to choose its own locale.
class StringBuiltins : public ::testing::Test
{
  protected:
    void SetUp() override { setlocale(LC_CTYPE, "C.UTF-8"); }
};

// The three wide characters take two, three and four bytes in UTF-8, so texts built from them
// reach each multi-byte width.
const std::string kE = "\xC3\xA9";            // é
const std::string kEuro = "\xE2\x82\xAC";     // €
const std::string kSmile = "\xF0\x9F\x98\x80"; // U+1F600
// 17 characters in 25 bytes. The two-byte letter stands at positions 2, 15 and 17 and the
// four-byte character at position 10, so a builtin that counts bytes instead of characters gives
// visibly different numbers.
const std::string kMixed = "h" + kE + "llo " + kEuro + " w" + kSmile + "rld " + kE + "t" + kE;
// ASCII runs longer than a word between wide characters, repeated.
const std::string kRun = "abcdefghijklmnopq" + kE + "rstuvwxyz0123456789" + kSmile + "ABCDEFGHIJ";
// Each run is 48 characters in 52 bytes, so this text has 144 characters in 156 bytes. Runs join
// at positions 48 and 49, which several cases cross on purpose, for example a copy of 17
// characters from position 48.
const std::string kLong = kRun + kRun + kRun;

// Wraths-free entry code: the body must leave the stack balanced, since exit.i follows it
// directly.
std::string Main(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}
// The pushes must put the last argument on the stack first, because the value pushed last becomes
// argument 0. The builtin's result stays on the stack as the argument of show_debug_message, and
// popnull.v then drops what that call returns, so several Print blocks can be joined in one body.
std::string Print(const std::string& pushes, const char* builtin, int argc)
{
    return pushes + "    call.i " + builtin + " " + std::to_string(argc) +
           "\n    call.i show_debug_message 1\n    popnull.v\n";
}
} // namespace

TEST_F(StringBuiltins, SearchesMatchPythonFindAndRfind)
{
    const std::string banana = "banana";
    // Each case names a builtin, its arguments and a Python expression that sees those arguments
    // as A. Python counts from 0 and gives -1 for no match, so adding 1 yields both the builtin's
    // 1-based position and its 0 for "not found": "nan" is at index 1-based 3 in "banana", and "x"
    // gives -1 + 1 = 0. A negative start position is written as a plain 0, since a negative index
    // would mean something else in Python.
    oracle::Check({
        {"string_pos", {S("a"), S(banana)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S("nan"), S(banana)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S(""), S(banana)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S("bananas"), S(banana)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S("x"), S(banana)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S("w" + kSmile), S(kMixed)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S(kE + "t"), S(kMixed)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S(kSmile + "ABC"), S(kLong)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S("J" + kRun.substr(0, 9)), S(kLong)}, "A[1].find(A[0]) + 1"},
        {"string_pos", {S("0123456789" + kSmile + "ABCDEFGHIJa"), S(kLong)}, "A[1].find(A[0]) + 1"},
        // Many false starts of the first byte, then long ASCII blocks around a wide character.
        {"string_pos", {S("ac"), S([] { std::string t; for (int i = 0; i < 40; ++i) t += "ab"; return t + "ac"; }())},
         "A[1].find(A[0]) + 1"},
        {"string_pos", {S(kE + "y"), S([] { std::string t; for (int i = 0; i < 30; ++i) t += kE + "x"; return t + kE + "y"; }())},
         "A[1].find(A[0]) + 1"},
        {"string_pos", {S("z"), S(std::string(100, 'a') + kE + std::string(130, 'b') + "z")}, "A[1].find(A[0]) + 1"},
        {"string_pos_ext", {S("a"), S(banana), R(3)}, "A[1].find(A[0], int(A[2]) - 1) + 1"},
        {"string_pos_ext", {S("a"), S(banana), R(0)}, "A[1].find(A[0], 0) + 1"},
        {"string_pos_ext", {S("a"), S(banana), R(7)}, "A[1].find(A[0], int(A[2]) - 1) + 1"},
        {"string_pos_ext", {S("a"), S(banana), R(-1)}, "0"},
        {"string_pos_ext", {S(kE), S(kMixed), R(3)}, "A[1].find(A[0], int(A[2]) - 1) + 1"},
        {"string_pos_ext", {S("ABC"), S(kLong), R(40)}, "A[1].find(A[0], int(A[2]) - 1) + 1"},
        {"string_last_pos", {S("a"), S(banana)}, "A[1].rfind(A[0]) + 1"},
        {"string_last_pos", {S("an"), S(banana)}, "A[1].rfind(A[0]) + 1"},
        {"string_last_pos", {S("x"), S(banana)}, "A[1].rfind(A[0]) + 1"},
        {"string_last_pos", {S(kE), S(kMixed)}, "A[1].rfind(A[0]) + 1"},
        {"string_last_pos", {S(""), S(kMixed)}, "len(A[1])"}, // matches at the last character
        {"string_last_pos", {S("a"), S("")}, "0"},
        // The last match that starts at or before the start position.
        {"string_last_pos_ext", {S("a"), S(banana), R(3)}, "A[1].rfind(A[0], 0, int(A[2]) - 1 + len(A[0])) + 1"},
        {"string_last_pos_ext", {S("a"), S(banana), R(100)}, "A[1].rfind(A[0]) + 1"},
        {"string_last_pos_ext", {S("ba"), S(banana), R(0)}, "A[1].rfind(A[0], 0, len(A[0])) + 1"},
        {"string_last_pos_ext", {S("a"), S(banana), R(-2)}, "0"},
        {"string_last_pos_ext", {S(kE), S(kMixed), R(13)}, "A[1].rfind(A[0], 0, int(A[2]) - 1 + len(A[0])) + 1"},
        {"string_starts_with", {S(kMixed), S("h" + kE)}, "A[0].startswith(A[1])"},
        {"string_starts_with", {S(kMixed), S("")}, "A[0].startswith(A[1])"},
        {"string_starts_with", {S("ab"), S("abc")}, "A[0].startswith(A[1])"},
        {"string_ends_with", {S(kMixed), S("t" + kE)}, "A[0].endswith(A[1])"},
        {"string_ends_with", {S(kMixed), S("x")}, "A[0].endswith(A[1])"},
        {"string_ends_with", {S("bc"), S("abc")}, "A[0].endswith(A[1])"},
        // Overlapping occurrences count; an empty substring counts every character.
        {"string_count", {S("aa"), S("aaaa")}, "sum(A[1].startswith(A[0], i) for i in range(len(A[1])))"},
        {"string_count", {S(kE), S(kMixed)}, "sum(A[1].startswith(A[0], i) for i in range(len(A[1])))"},
        {"string_count", {S(""), S(kMixed)}, "len(A[1])"},
    });
}

TEST_F(StringBuiltins, MeasuresAndCharactersCountCodePoints)
{
    // The edges differ by builtin. In "ab", string_ord_at gives 0 one past the end (position 3)
    // and -1 beyond that (position 4), while string_byte_at clamps, so position 10 reads the "b"
    // and -5 reads the first byte. string_char_at treats position 0 as 1 and gives an empty string
    // past the end. ansi_char keeps the low byte: 0x141 becomes 0x41.
    oracle::Check({
        {"string_length", {S(kMixed)}, "len(A[0])"},
        {"string_length", {S("")}, "len(A[0])"},
        {"string_length", {S(kMixed + kSmile + kMixed + kE + kMixed + "x")}, "len(A[0])"}, // words and a tail
        {"string_byte_length", {S(kMixed)}, "len(A[0].encode())"},
        {"ord", {S(kSmile + "x")}, "ord(A[0][0])"},
        {"ord", {S("")}, "0"},
        {"chr", {R(0x1F600)}, "chr(int(A[0]))"},
        {"chr", {R(0xE9)}, "chr(int(A[0]))"},
        {"chr", {R(65)}, "chr(int(A[0]))"},
        {"chr", {R(0)}, "''"},
        {"ansi_char", {R(0x141)}, "b'\\x41'"},
        {"string_char_at", {S(kMixed), R(2)}, "A[0][1]"},
        {"string_char_at", {S(kMixed), R(0)}, "A[0][0]"},
        {"string_char_at", {S(kMixed), R(99)}, "''"},
        {"string_char_at", {S(kLong), R(18)}, "A[0][17]"},
        {"string_char_at", {S(kLong), R(60)}, "A[0][59]"},
        {"string_ord_at", {S(kMixed), R(8)}, "ord(A[0][7])"},
        {"string_ord_at", {S("ab"), R(3)}, "0"},
        {"string_ord_at", {S("ab"), R(4)}, "-1"},
        {"string_byte_at", {S("ab"), R(10)}, "A[0].encode()[-1]"},
        {"string_byte_at", {S(kMixed), R(2)}, "A[0].encode()[1]"},
        {"string_byte_at", {S(kMixed), R(-5)}, "A[0].encode()[0]"},
        {"string_set_byte_at", {S("abc"), R(2), R(0x5A)}, "'aZc'"},
    });
}

TEST_F(StringBuiltins, CuttingAndEditingFollowPythonSlices)
{
    const std::string text = "h" + kE + "llo";
    // Position p with count n corresponds to the slice [p-1 : p-1+n], cut off at the end of the
    // text. string_delete has its own rule: a negative position counts from the end, and a
    // negative count reaches backwards, so position 3 with count -2 removes characters 2 and 3 of
    // "abcdef" and leaves "adef". string_insert clamps its position, putting the text at the front
    // for -4 and at the end for 99.
    oracle::Check({
        {"string_copy", {S(text), R(2), R(3)}, "A[0][1:4]"},
        {"string_copy", {S(kMixed), R(0), R(4)}, "A[0][0:4]"},
        {"string_copy", {S(std::string(100, 'a') + kSmile + std::string(130, 'b') + "z"), R(120), R(3)},
         "A[0][int(A[1]) - 1:int(A[1]) - 1 + int(A[2])]"},
        {"string_copy", {S(kMixed), R(10), R(100)}, "A[0][9:]"},
        {"string_copy", {S(kMixed), R(50), R(2)}, "''"},
        {"string_copy", {S(kMixed), R(2), R(0)}, "''"},
        {"string_copy", {S(kLong), R(9), R(30)}, "A[0][8:38]"},
        {"string_copy", {S(kLong), R(48), R(17)}, "A[0][47:64]"},
        {"string_copy", {S(kLong), R(140), R(30)}, "A[0][139:169]"},
        {"string_delete", {S("abcdef"), R(-1), R(1)}, "A[0][:-1]"},
        {"string_delete", {S("abcdef"), R(3), R(-2)}, "A[0][0] + A[0][3:]"},
        {"string_delete", {S("abcdef"), R(2), R(2)}, "A[0][0] + A[0][3:]"},
        {"string_delete", {S("abcdef"), R(5), R(100)}, "A[0][:4]"},
        {"string_delete", {S(kMixed), R(2), R(5)}, "A[0][:1] + A[0][6:]"},
        {"string_insert", {S(kEuro), S(text), R(3)}, "A[1][:2] + A[0] + A[1][2:]"},
        {"string_insert", {S("X"), S(text), R(-4)}, "A[0] + A[1]"},
        {"string_insert", {S("X"), S(text), R(99)}, "A[1] + A[0]"},
        {"string_repeat", {S(kE + "-"), R(4)}, "A[0] * 4"},
        {"string_repeat", {S("ab"), R(0)}, "''"},
        {"string_repeat", {S("ab"), R(-3)}, "''"},
        {"string_hash_to_newline", {S("a#b\\#c##")}, "A[0].replace('\\\\#', '\\0').replace('#', '\\r\\n').replace('\\0', '#')"},
    });
}

TEST_F(StringBuiltins, ReplaceAndCaseMatchPython)
{
    // Accented Latin and Greek letters, each two bytes long, next to ASCII, so case mapping has to
    // work on characters and not on bytes.
    const std::string accented = "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C \xC3\xA0\xC3\xA9\xC3\xAE Hello \xCE\x91\xCE\xB2"; // ÀÉÎÕÜ àéî Hello Αβ
    // Matches are taken from left to right without overlap, so "abababa" with "aba" replaced by
    // "X" gives "XbX", and inserted text is not searched again. An empty search string leaves the
    // text unchanged; Python would insert between characters there, hence the plain A[0]. For
    // string_letters the lead bytes 0xC3 and 0xE2 are both letters in Latin-1, so the euro sign is
    // kept along with the accented letter. string_digits accepts ASCII digits and drops the Arabic
    // one.
    oracle::Check({
        {"string_replace_all", {S("aaa"), S("aa"), S("b")}, "A[0].replace(A[1], A[2])"},
        {"string_replace_all", {S(kMixed), S(kE), S(kEuro + kEuro)}, "A[0].replace(A[1], A[2])"},
        {"string_replace_all", {S(kMixed), S("l"), S("")}, "A[0].replace(A[1], A[2])"},
        {"string_replace_all", {S(kMixed), S("zz"), S("y")}, "A[0].replace(A[1], A[2])"},
        {"string_replace_all", {S(kMixed), S(""), S("y")}, "A[0]"},
        {"string_replace_all", {S("abababa"), S("aba"), S("X")}, "A[0].replace(A[1], A[2])"},
        {"string_replace", {S(kMixed), S(kE), S("E")}, "A[0].replace(A[1], A[2], 1)"},
        {"string_replace", {S("xx"), S("x"), S("xx")}, "A[0].replace(A[1], A[2], 1)"},
        {"string_lower", {S(accented)}, "A[0].lower()"},
        {"string_upper", {S(accented)}, "A[0].upper()"},
        {"string_upper", {S(kMixed)}, "A[0].upper()"},
        // Letters by the class of the lead byte read as a Latin-1 code point.
        {"string_letters", {S("a1" + kE + "2 " + kEuro + "z_")},
         "''.join(c for c in A[0] if chr(c.encode()[0]).isalpha())"},
        {"string_lettersdigits", {S("a1" + kE + "2 " + kEuro + "z_")},
         "''.join(c for c in A[0] if chr(c.encode()[0]).isalpha() or c in '0123456789')"},
        {"string_digits", {S("a1" + kE + "2 \xD9\xA3" + "9")}, "''.join(c for c in A[0] if c in '0123456789')"},
    });
}

TEST_F(StringBuiltins, TrimsTheWhiteSpaceOfTheTable)
{
    // The white space of the trim builtins as code points.
    const std::string prelude =
        "WS = ''.join(map(chr, list(range(9, 14)) + [0x20, 0x85, 0xA0, 0x1680, 0x180E] + "
        "list(range(0x2000, 0x200E)) + [0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF]))";
    // U+200B at the front is in the table and goes, but range(0x2000, 0x200E) stops at U+200D, so
    // the U+200E after "a b" stays and ends the trim from the right. The literal is split in
    // places so that a hex escape does not swallow the letter after it.
    const std::string padded = " \t\xC2\xA0\xE2\x80\x8B" "a b\xE2\x80\x8E" "\r\n\xEF\xBB\xBF";
    // With an array the listed strings replace white space and are stripped repeatedly: "ababac"
    // loses "ab", "ab" and then "a", leaving "c". An empty entry removes nothing and must not stop
    // the others from matching.
    oracle::Check(
        {
            {"string_trim", {S(padded)}, "A[0].strip(WS)"},
            {"string_trim_start", {S(padded)}, "A[0].lstrip(WS)"},
            {"string_trim_end", {S(padded)}, "A[0].rstrip(WS)"},
            {"string_trim", {S(" \t ")}, "''"},
            {"string_trim_start", {S("ababac"), Arr({S("ab"), S("a")})}, "'c'"},
            {"string_trim_end", {S("xcabab"), Arr({S(""), S("ab")})}, "'xc'"},
            {"string_trim", {S("--a--"), Arr({S("-")})}, "'a'"},
        },
        prelude);
}

TEST_F(StringBuiltins, SplitAndJoinMatchPython)
{
    // The limit counts splits, not kept pieces: ",,a" with limit 1 splits into "" and ",a", and
    // the empty piece is dropped afterwards. An empty delimiter returns the whole text in an
    // array, a case where Python's split raises an error. For string_split_ext the order of
    // delimiters matters: ", " is listed before ",", so the last piece is "d" without a leading
    // space. In the _ext joins a negative offset counts from the end and a negative length walks
    // backwards, giving "d-c-b" for -1 and -3.
    oracle::Check(
        {
            {"string_split", {S("a,,b"), S(",")}, "A[0].split(A[1])"},
            {"string_split", {S("a,,b"), S(","), B(true)}, "[p for p in A[0].split(A[1]) if p]"},
            {"string_split", {S("a,,b"), S(","), B(false), R(1)}, "A[0].split(A[1], 1)"},
            {"string_split", {S(",,a"), S(","), B(true), R(1)}, "[p for p in A[0].split(A[1], 1) if p]"},
            {"string_split", {S(kMixed), S(" ")}, "A[0].split(A[1])"},
            {"string_split", {S(kMixed), S(kE)}, "A[0].split(A[1])"},
            {"string_split", {S("a::b::"), S("::")}, "A[0].split(A[1])"},
            {"string_split", {S("a,b"), S("")}, "[A[0]]"},
            {"string_split", {S("a,b"), S(","), B(false), R(0)}, "[A[0]]"},
            {"string_split", {S(""), S(","), B(true)}, "[]"},
            {"string_split_ext", {S("a,b;c, d"), Arr({S(", "), S(","), S(";")})},
             "re.split('|'.join(map(re.escape, A[1])), A[0])"},
            {"string_split_ext", {S("a,b;c"), Arr({S(","), S(";")}), B(false), R(1)},
             "re.split('|'.join(map(re.escape, A[1])), A[0], maxsplit=1)"},
            {"string_split_ext", {S("a,b"), Arr({})}, "[A[0]]"},
            {"string_join", {S(", "), S("a"), S(kE), S(kSmile)}, "A[0].join(A[1:])"},
            {"string_join", {S(","), R(1), R(2), R(3)}, "A[0].join(str(int(x)) for x in A[1:])"},
            {"string_join", {S(",")}, "''"},
            {"string_join_ext", {S("-"), Arr({S("a"), S("b"), S("c"), S("d")})}, "A[0].join(A[1])"},
            {"string_join_ext", {S("-"), Arr({S("a"), S("b"), S("c"), S("d")}), R(1), R(2)}, "A[0].join(A[1][1:3])"},
            {"string_join_ext", {S("-"), Arr({S("a"), S("b"), S("c"), S("d")}), R(-1), R(-3)},
             "A[0].join(A[1][3:0:-1])"},
            {"string_concat", {S("a"), R(2), S(kE)}, "'a2' + A[2]"},
            {"string_concat_ext", {Arr({S("a"), S("b"), S("c")}), R(2), R(-2)}, "'cb'"},
            {"string_concat_ext", {Arr({})}, "''"},
        },
        "import re");
}

TEST_F(StringBuiltins, FormatsMatchPythonPrintf)
{
    // The field width is integer digits plus decimals plus one for the point: 5 and 2 give width
    // 8. When both are 0 the width is 0, and negative values count as 0. A value that is already a
    // string is returned as it is. In string, doubled braces stand for literal ones, so "{{0}}"
    // prints "{0}", while @@string@@ fills the inner placeholder and gives "{x}". A placeholder
    // without an argument, such as {2}, stays in the text.
    oracle::Check({
        {"string_format", {R(3.14159), R(5), R(2)}, "'%*.*f' % (7 + 1, 2, A[0])"},
        {"string_format", {R(3.14159), R(0), R(0)}, "'%*.*f' % (0, 0, A[0])"},
        {"string_format", {R(-2.5), R(3), R(4)}, "'%*.*f' % (8, 4, A[0])"},
        {"string_format", {R(1e20), R(-4), R(-1)}, "'%*.*f' % (0, 0, A[0])"},
        {"string_format", {S("kept"), R(9), R(9)}, "A[0]"},
        // Wider than any fixed buffer: the whole text comes back.
        {"string_format", {R(1.0), R(600), R(300)}, "'%*.*f' % (901, 300, A[0])"},
        {"string_format", {R(1e300), R(0), R(3)}, "'%.3f' % A[0]"},
        {"string", {S("{1} and {0}"), S("a"), S("b")}, "'b and a'"},
        {"string", {S("{0}{{0}}"), S("x")}, "'x{0}'"},
        {"@@string@@", {S("{{0}}"), S("x")}, "'{x}'"},
        {"string", {R(5), S("ignored")}, "'5'"},
        {"string", {R(0.5)}, "'0.50'"},
        {"string_ext", {S("{0}-{1}-{2}"), Arr({S("a"), R(2)})}, "'a-2-{2}'"},
    });
}

TEST_F(StringBuiltins, ForeachVisitsTheChosenCharactersInWalkingOrder)
{
    // f(c, i) prints c and i.
    const std::string f = ".code f args=2\n    push.v argbuiltin.argument0\n    call.i show_debug_message 1\n    popnull.v\n"
                          "    push.v argbuiltin.argument1\n    call.i show_debug_message 1\n    popnull.v\n"
                          "    exit.i\n.end\n";
    // One call of string_foreach: its optional arguments and the lines the callback should print,
    // two for each visited character.
    struct Run
    {
        const char* what;
        std::string pushes; // the arguments after the text and the function
        // How many values pushes leaves on the stack; it is added to the text and the function to
        // give the call's argument count, and the two must agree.
        int extra;
        // In pushes the length comes before the position, as later arguments are pushed first. The
        // backwards case is therefore position -1 with length -2: it starts at "c" and steps back
        // to the second character. The reported index is the character's place in the text, not
        // the number of the visit.
        std::vector<std::string> printed;
    } runs[] = {
        {"all", "", 0, {"a", "1", kE, "2", "c", "3"}},
        {"backwards from the end", "    push.d -2\n    conv.d.v\n    push.d -1\n    conv.d.v\n", 2, {"c", "3", kE, "2"}},
        {"from the second for one", "    push.d 1\n    conv.d.v\n    push.d 2\n    conv.d.v\n", 2, {kE, "2"}},
        {"outside", "    push.d 9\n    conv.d.v\n", 1, {"Warning! - main(17) : string_foreach :: index is not within the string bounds."}},
    };
    for (const Run& run : runs)
    {
        SCOPED_TRACE(run.what);
        // The text is pushed last because it is argument 0, with the function just below it.
        const std::string body = run.pushes + "    push.i @f\n    conv.i.v\n    push.s " + oracle::AsmText("a" + kE + "c") +
                                 "\n    conv.s.v\n    call.i string_foreach " + std::to_string(2 + run.extra) +
                                 "\n    popnull.v\n";
        // The whole output is compared, so an extra callback call fails the test as surely as a
        // missing one.
        EXPECT_EQ(testgame::OutputOf(f + Main(body)), run.printed);
    }
}

TEST_F(StringBuiltins, BuildersRefuseResultsBeyondTheLongestString)
{
    // 2^16 bytes repeated 2^16 times is 4 GiB: refused with a message, not
    // wrapped into a short allocation.
    const std::string repeat =
        Main("    push.d 65536\n    conv.d.v\n    push.d 65536\n    conv.d.v\n    push.s \"ab\"\n    conv.s.v\n"
             "    call.i string_repeat 2\n    call.i string_repeat 2\n    popnull.v\n");
    // The inner call turns "ab" into 131072 bytes and the outer one asks for 65536 copies of that,
    // 2^33 bytes in all. Kept in 32 bits that product would be 0, so the size has to be checked
    // before it is narrowed.
    EXPECT_NE(testgame::ErrorOf(repeat).find("string_repeat :: string too long"), std::string::npos);
    // A billion integer digits and as many decimals: refused before printf is
    // asked for them; a field of 1 MiB is still made.
    const std::string format =
        Main("    push.d 1000000000\n    conv.d.v\n    push.d 1000000000\n    conv.d.v\n    push.d 1\n    conv.d.v\n"
             "    call.i string_format 3\n    popnull.v\n");
    EXPECT_NE(testgame::ErrorOf(format).find("string_format :: string too long"), std::string::npos);
    // 1048573 integer digits, 2 decimals and the point make 1048576 characters, exactly 2^20.
    // string_length takes the result straight from the stack, so only the number is printed and
    // not the field.
    const std::string widest =
        Main("    push.d 2\n    conv.d.v\n    push.d 1048573\n    conv.d.v\n    push.d 7\n    conv.d.v\n"
             "    call.i string_format 3\n    call.i string_length 1\n    call.i show_debug_message 1\n    popnull.v\n");
    EXPECT_EQ(testgame::OutputOf(widest), std::vector<std::string>{"1048576"});
    // An ordinary repeat, 3 characters times 1000, must still go through beside the refused one.
    const std::string lengthAfter =
        Main("    push.d 1000\n    conv.d.v\n    push.s \"abc\"\n    conv.s.v\n    call.i string_repeat 2\n"
             "    call.i string_length 1\n    call.i show_debug_message 1\n    popnull.v\n");
    EXPECT_EQ(testgame::OutputOf(lengthAfter), std::vector<std::string>{"3000"});
}

TEST_F(StringBuiltins, StructsNestedDeeperThanTheJsonLimitPrintCutShort)
{
    // 20,000 structs, each the one member "c" of the next: printed 128 deep,
    // the rest as an empty struct, and the game goes on.
    const std::string body =
        "    push.i 0\n    conv.i.v\n    pop.v.v global.s\n    push.i 0\n    conv.i.v\n    pop.v.v global.i\n"
        "more:\n    push.v global.i\n    push.i 20000\n    set.i.v lt\n    bf built\n"
        "    push.v global.s\n    push.s \"c\"\n    conv.s.v\n    call.i @@@NewObject@@ 2\n    pop.v.v global.s\n"
        "    push.v global.i\n    push.i 1\n    add.i.v\n    pop.v.v global.i\n    b more\nbuilt:\n"
        "    push.v global.s\n    call.i show_debug_message 1\n    popnull.v\n"
        "    push.v global.s\n    call.i string 1\n    pop.v.v global.t\n"
        "    push.v global.t\n    call.i string_length 1\n    call.i show_debug_message 1\n    popnull.v\n"
        "    push.d 20\n    conv.d.v\n    push.d 763\n    conv.d.v\n    push.v global.t\n"
        "    call.i string_copy 3\n    call.i show_debug_message 1\n    popnull.v\n"
        "    push.s \"after\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n";
    const std::vector<std::string> out = testgame::OutputOf(Main(body));
    // The checks below index back from the end, so at least three lines must exist. Counting from
    // the end also leaves the first output, the struct printed directly, outside the comparison.
    ASSERT_GE(out.size(), 3u);
    // Each printed level adds "{ c : " and " }", 6 + 2 = 8 characters, and the empty struct "{  }"
    // in the middle adds 4, so 128 levels give 1028.
    EXPECT_EQ(out[out.size() - 3], std::to_string(128 * 8 + 4));
    // The openings of 128 levels fill positions 1 to 768. Copying 20 characters from 763 therefore
    // shows the last opening (6), the empty struct (4) and five closings (10), which pins down
    // where the output is cut.
    EXPECT_EQ(out[out.size() - 2], "{ c : {  } } } } } }");
    EXPECT_EQ(out.back(), "after");
}

TEST_F(StringBuiltins, MisuseReportsTheBuiltinsMessages)
{
    // Arguments are pushed in reverse here too: the string_set_byte_at case pushes 9, 5 and "ab",
    // so it writes value 9 at position 5 of a two-character string. The string_trim case builds an
    // array whose one element is a number, which passes the array check and fails on the element.
    const struct
    {
        std::string body;
        const char* message;
    } cases[] = {
        {Print("    push.s \"x\"\n    conv.s.v\n    push.d 1\n    conv.d.v\n", "string_ext", 2), "string_ext :: argument 0 is not a string"},
        {Print("    push.d 1\n    conv.d.v\n    push.s \"x\"\n    conv.s.v\n", "string_ext", 2), "string_ext :: argument 1 is not an array"},
        {Print("    push.d 1\n    conv.d.v\n    push.s \"x\"\n    conv.s.v\n", "string_split_ext", 2), "string_split_ext :: argument 1 is not an array"},
        {Print("", "string_concat", 0), "string_concat :: needs at least 1 argument to operate on"},
        {Print("    push.d 9\n    conv.d.v\n    push.d 5\n    conv.d.v\n    push.s \"ab\"\n    conv.s.v\n", "string_set_byte_at", 3),
         "string_set_byte_at : index beyond end of string"},
        {Print("    push.d 1\n    conv.d.v\n    call.i @@@NewLFLArray@@ 1\n    push.s \"ab\"\n    conv.s.v\n", "string_trim", 2),
         "string_trim :: argument1 should be an array of strings"},
        {Print("    push.d 1\n    conv.d.v\n    push.d 1\n    conv.d.v\n    push.s \"ab\"\n    conv.s.v\n", "string_trim_end", 3),
         "string_trim_end :: function expects either 1 or 2 arguments"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Only a part of the error text is looked for, so what the runtime puts around the message
        // may change freely.
        EXPECT_NE(testgame::ErrorOf(Main(c.body)).find(c.message), std::string::npos);
    }
    // string_delete outside the text only warns and keeps it.
    EXPECT_EQ(testgame::OutputOf(Main(Print("    push.d 1\n    conv.d.v\n    push.d 7\n    conv.d.v\n    push.s \"abcdef\"\n    conv.s.v\n",
                                            "string_delete", 3))),
              (std::vector<std::string>{"Warning! - main(8) : string_delete :: index is not within the string bounds.", "abcdef"}));
}

TEST_F(StringBuiltins, HandleParseGivesHandlesOfWhatExists)
{
    // A map is made first, so map 0 exists and map 7 does not.
    const std::string make = "    call.i ds_map_create 0\n    popnull.v\n";
    // Three outcomes are covered. A known type with an existing item gives that handle back; a
    // known type without the item gives the type's "none" value, -4 for instances and -1 for the
    // others here; text with an unknown type, no item or no leading "ref" gives undefined.
    const struct
    {
        const char* text;
        const char* printed;
    } cases[] = {
        {"ref ds_map 0", "ref ds_map 0"},
        {"ref ds_map 7", "ref ds_map -1"},
        {"ref instance 5", "ref instance -4"},
        {"ref vertex_buffer 999", "ref vertex_buffer -1"},
        {"ref script string_pos", "ref script string_pos"},
        {"ref nosuchtype 0", "undefined"},
        {"ref ds_map", "undefined"},
        {"map 0", "undefined"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The map is created inside each case's own program, so every case begins with the same
        // single map and none depends on the one before it.
        const std::string body = make + "    push.s " + oracle::AsmText(c.text) + "\n    conv.s.v\n" +
                                 "    call.i handle_parse 1\n    call.i show_debug_message 1\n    popnull.v\n";
        EXPECT_EQ(testgame::OutputOf(Main(body)), std::vector<std::string>{c.printed});
    }
}

// The runner program itself: its start-up selects a UTF-8 character type, so
// case mapping and letter classes reach past ASCII whatever the environment says.
TEST(StringBuiltinsInTheRunner, CaseAndLettersUseTheUtf8CharacterType)
{
    // The expected results are an accented capital followed by "A", and the accented letter alone,
    // since "1" and "-" are no letters. In a locale limited to ASCII the accented letter would not
    // be recognised in either call.
    const std::string body = Print("    push.s " + oracle::AsmText(kE + "a") + "\n    conv.s.v\n", "string_upper", 1) +
                             Print("    push.s " + oracle::AsmText("1" + kE + "-") + "\n    conv.s.v\n", "string_letters", 1);
    std::string error;
    const std::vector<uint8_t> archive = testgame::Assemble(Main(body), &error);
    // An empty archive means the assembler failed, and its message is then shown instead of a
    // confusing failure later on.
    ASSERT_FALSE(archive.empty()) << error;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const std::filesystem::path d = std::filesystem::temp_directory_path() / ("runner-strings-" + std::to_string(getpid()));
    std::filesystem::create_directories(d / "games");
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before the runner opens it.
        std::ofstream out(d / "games" / "game.ios", std::ios::binary);
        out.write((const char*)archive.data(), (std::streamsize)archive.size());
    }
    // Removing the three locale variables means a UTF-8 character type cannot come from the test's
    // environment; the runner has to select it. Both output streams go to out.txt, where the lines
    // are read back.
    const std::string cmd = "env -u LC_ALL -u LC_CTYPE -u LANG " + std::string(RUNNER_BINARY) +
                            " --clock fake:16666 --frames 1 --save-dir " + (d / "save").string() + " -game " +
                            (d / "games" / "game.ios").string() + " > " + (d / "out.txt").string() + " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream in(d / "out.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The lines are already in memory, so the directory can go before the checks.
    std::filesystem::remove_all(d);
    // The expected line may stand anywhere, so other output from the runner does no harm. The
    // literal is split because the "A" would otherwise be read as part of the hex escape.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\xC3\x89" "A"), lines.end()) << "string_upper";
    EXPECT_NE(std::find(lines.begin(), lines.end(), kE), lines.end()) << "string_letters";
}

// The position builtins take shortcuts: offsets for ASCII strings, a byte search
// whose characters are counted once, at the match. Each is checked here against
// the character walk the builtins define (a lead byte's width, never past the
// end), written out plainly, over ASCII, wide and malformed texts. Every text is
// given twice: as a string of its own and as a constant record, which is never
// judged ASCII and so always takes the walk.
namespace
{
// A plain model of a text as characters over bytes. The constructor works out where each character
// starts once, and the searches, copies and edits below are then simple steps over that table, to
// be compared with the builtins' results.
struct Walk
{
    std::string s;
    std::vector<size_t> starts; // of each character, then the end
    // The text ends at its first NUL; without one, find gives npos and substr keeps everything.
    // For an "a", a two-byte letter and a "b" the table is 0, 1, 3, 4. The final entry is the
    // text's size, so the table is never empty, not even for an empty text.
    explicit Walk(const std::string& text) : s(text.substr(0, text.find('\0')))
    {
        for (size_t p = 0; p < s.size(); p = Next(p))
            starts.push_back(p);
        starts.push_back(s.size());
    }
    // Needs p below the size. Widths come from the lead byte alone, without checking what follows:
    // a stray 0x80 counts as 2 bytes, 0xFF as 3, and a lead takes ASCII bytes into its character.
    // The cut at the end keeps p from running past the text, so 0xC3 as the last byte is 1 wide.
    size_t Next(size_t p) const
    {
        const uint8_t b = (uint8_t)s[p];
        const size_t w = b < 0x80 ? 1 : (b & 0xF8) == 0xF0 ? 4 : (b & 0x20) ? 3 : 2;
        return std::min(p + w, s.size());
    }
    size_t Chars() const { return starts.size() - 1; }
    // Turns a 1-based position into an index into starts. Values below 2, negative ones included,
    // give 0 before the cast, because a negative double cannot be converted to size_t. Large ones
    // give Chars(), which is still a valid index: the end entry.
    size_t Index(double position) const
    {
        return position < 2 ? 0 : std::min((size_t)position - 1, Chars());
    }
    // Compares bytes, so a match may begin or end inside a character. The length test comes first;
    // without it compare would throw for an offset past the end.
    bool MatchAt(size_t at, const std::string& sub) const
    {
        return at + sub.size() <= s.size() && s.compare(at, sub.size(), sub) == 0;
    }
    // Needs p above 0, as it steps back before it looks. In malformed text it can land on a byte
    // that is not in starts, because it judges by continuation bytes and not by the widths Next
    // uses.
    size_t Prev(size_t p) const
    {
        --p;
        while (p > 0 && ((uint8_t)s[p] & 0xC0) == 0x80)
            --p;
        return p;
    }
    // The backward search steps over continuation bytes but reports the position
    // the forward walk gives the match.
    double Backwards(size_t p, const std::string& sub) const
    {
        for (;;)
        {
            // lower_bound finds the first character that starts at or after the match. In "a",
            // 0xC3, "banana" the lead takes the "b" into its character, so starts begins 0, 1, 3;
            // a backward search finds "b" at offset 2 and reports position 3. The end entry is
            // left out of the range because no character starts there.
            if (MatchAt(p, sub))
                return (double)(std::lower_bound(starts.begin(), starts.end() - 1, p) - starts.begin()) + 1;
            if (p == 0) return 0;
            p = Prev(p);
        }
    }
    double Pos(const std::string& sub, double start) const
    {
        if (start < 0) return 0;
        // The loop includes i == Chars() so that an empty needle can match just past the last
        // character, as with start 7 in "banana". A real needle is not tried there.
        for (size_t i = Index(start); i <= Chars(); ++i)
            if (sub.empty() || (i < Chars() && MatchAt(starts[i], sub))) return (double)i + 1;
        return 0;
    }
    double LastPos(const std::string& sub, double start) const
    {
        if (s.empty() || start < 0) return 0;
        size_t p = starts[Index(start)];
        // A start at or beyond the end first moves back to the last character. That is why an
        // empty needle gives the last character's position here, while Pos can give one past it.
        // The empty text has returned already, so Prev is not called with 0.
        return Backwards(p == s.size() ? Prev(p) : p, sub);
    }
    double Count(const std::string& sub) const
    {
        if (sub.empty()) return (double)Chars();
        double n = 0;
        // Every character start is tried, so overlapping matches count: "aa" occurs 3 times in
        // "aaaa".
        for (size_t i = 0; i < Chars(); ++i)
            n += MatchAt(starts[i], sub);
        return n;
    }
    std::string Copy(double position, double count) const
    {
        if (count <= 0) return "";
        // Both ends are clipped to the table, so a position past the end gives an empty result.
        // Position 2, count 3 in a five-letter word with a two-byte second letter gives i = 1 and
        // j = 4, offsets 1 to 5: four bytes, three characters.
        const size_t i = Index(position), j = std::min(i + (size_t)count, Chars());
        return s.substr(starts[i], starts[j] - starts[i]);
    }
    double OrdAt(double position) const
    {
        // Index is not used here because it clips, and this builtin must tell one past the end (0)
        // from farther out (-1).
        const size_t want = position >= 2 ? (size_t)position - 1 : 0;
        if (want > Chars()) return -1;
        if (want == Chars()) return 0;
        // The bytes a cut-short sequence lacks count as 0.
        const size_t p = starts[want], taken = Next(p) - p;
        const uint8_t b = (uint8_t)s[p];
        const size_t width = b < 0x80 ? 1 : (b & 0xF8) == 0xF0 ? 4 : (b & 0x20) ? 3 : 2;
        uint32_t c = width == 1 ? b : width == 2 ? b & 0x1Fu : width == 3 ? b & 0x0Fu : b & 0x07u;
        // Each following byte adds six bits: 0xC3 0xA9 gives 3 * 64 + 41 = 233. For a lone 0xC3 at
        // the end taken is 1 but width is 2, so the missing byte adds zero bits and the result is
        // 192.
        for (size_t k = 1; k < width; ++k)
            c = (c << 6) | (k < taken ? (uint8_t)s[p + k] & 0x3Fu : 0);
        return c;
    }
    std::string Replace(const std::string& old, const std::string& with, bool all) const
    {
        if (old.empty()) return s;
        std::string out;
        // p is the scan position and literal the start of the text not yet copied to out.
        // Characters are stepped over without copying and are added in one piece at the next match
        // or at the end.
        size_t p = 0, literal = 0;
        // p never passes the end, since Next is clipped and a match has to fit, so the unsigned
        // subtraction cannot wrap.
        while (s.size() - p >= old.size())
        {
            if (MatchAt(p, old))
            {
                out += s.substr(literal, p - literal) + with;
                // Both move past the match, so matches do not overlap and the replacement is not
                // searched: "aaa" with "aa" replaced by "b" gives "ba".
                literal = p += old.size();
                if (!all) break;
            }
            else
                p = Next(p);
        }
        return out + s.substr(literal);
    }
};

using Builtin = void (*)(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*);

// Stores the pointer without adding a reference. The caller keeps ownership and must release the
// record itself, after the last call that uses it.
RValue Str(RefString* s)
{
    RValue v = RValue_Undefined();
    v.kind = RVK_String;
    v.pStr = s;
    return v;
}
RValue Num(double d)
{
    RValue v = RValue_Undefined();
    RValue_SetReal(v, d);
    return v;
}
// Calls the builtin directly with no self or other object. Arguments are in their natural order
// here, unlike the reversed pushes of the assembled games. The result belongs to the caller, who
// must free it, as Real and Text do.
RValue Call(Builtin f, std::vector<RValue> args)
{
    RValue r = RValue_Undefined();
    f(r, nullptr, nullptr, (int32_t)args.size(), args.data());
    return r;
}
double Real(Builtin f, std::vector<RValue> args)
{
    RValue r = Call(f, std::move(args));
    // A result of another kind becomes -12345, a number no Walk method returns, so a wrong type
    // shows up as a mismatch.
    const double d = RValue_Kind(r) == RVK_Number ? r.val : -12345;
    RValue_Free(&r);
    return d;
}
std::string Text(Builtin f, std::vector<RValue> args)
{
    RValue r = Call(f, std::move(args));
    // The text is copied out before the result is freed, since freeing may end the string's
    // storage.
    std::string t = RValue_Kind(r) == RVK_String ? RValue_StringText(r) : "<not a string>";
    RValue_Free(&r);
    return t;
}
} // namespace

TEST_F(StringBuiltins, ShortcutsAgreeWithTheCharacterWalk)
{
    // The game stays loaded for the whole test, while the builtins are called from C++ and not
    // from its code.
    testgame::Game g(Main(""));
    ASSERT_TRUE(g.ok()) << g.error();
    // 70 ASCII bytes, so the "needle" appended to them starts at position 71 and the text is 76
    // long. Positions 70, 71, 75, 76 and 77 below lie around its start and its end.
    std::string ascii70;
    for (int i = 0; i < 7; ++i)
        ascii70 += "abcdefghij";
    const std::vector<std::string> texts = {
        "", "a", "banana", ascii70 + "needle", "\x7F" "aa\x7F",
        kMixed, kLong, std::string(70, 'a') + kE + "needle",
        std::string("ab\0cd", 5),       // ends at its NUL, so it is not plain
        "ab\xC3", "a\xC3" "banana",        // a lead cut short at the end; one that takes an ASCII byte
        "\x80\x80" "aba", "x\xF0" "abcan", // stray continuation bytes; a 4-byte lead over ASCII
        "\xFF\xFE" "ana", "an\xE2\x82" "anan",
    };
    // "\x80" and "\x82" followed by "a" are not whole characters. They can match by bytes in the
    // middle of one, which is where a byte search and a character walk could disagree.
    const std::vector<std::string> needles = {"", "a", "an", "ana", "b", "needle", "c", kE, "\x80", "\x82" "a", "aa", "bananas"};
    const std::vector<double> positions = {-5, 0, 1, 2, 3, 4, 5, 7, 9, 64, 65, 70, 71, 75, 76, 77, 100, 1e9};
    // The largest count is the top of the signed 32-bit range, so adding it to a position would
    // overflow in 32 bits.
    const std::vector<double> counts = {-1, 0, 1, 2, 3, 16, 100, 2147483647};

    for (const std::string& text : texts)
    {
        const Walk w(text);
        std::string constant = text; // the record points at it
        // The first record is made from pointer and length and so receives the bytes after an
        // embedded NUL as well; the second is given only a C string, which ends there.
        RefString* records[2] = {RefString_CreateLen(text.data(), text.size()), RefString_CreateConst(constant.c_str())};
        for (RefString* record : records)
        {
            SCOPED_TRACE("text \"" + text + "\" as a " + (record->IsConst() ? "constant" : "string of its own"));
            const RValue s = Str(record);
            // Length is checked for agreement between the two records, not against Walk.
            EXPECT_EQ(Real(F_StringLength, {s}), Real(F_StringLength, {Str(records[1])}));
            EXPECT_EQ(Real(F_StringByteLength, {s}), (double)w.s.size());
            for (const std::string& needle : needles)
            {
                SCOPED_TRACE("needle \"" + needle + "\"");
                RefString* sub = RefString_CreateLen(needle.data(), needle.size());
                EXPECT_EQ(Real(F_StringPos, {Str(sub), s}), w.Pos(needle, 1));
                EXPECT_EQ(Real(F_StringLastPos, {Str(sub), s}), w.LastPos(needle, 1e9));
                EXPECT_EQ(Real(F_StringCount, {Str(sub), s}), w.Count(needle));
                EXPECT_EQ(Text(F_StringReplace, {s, Str(sub), Num(0)}), w.Replace(needle, "0", false));
                // The replacement is the text itself, so one needle that occurs often makes the
                // result much longer than its source. The number 0 in the call before it must be
                // turned into the string "0".
                EXPECT_EQ(Text(F_StringReplaceAll, {s, Str(sub), Str(records[0])}), w.Replace(needle, w.s, true));
                for (double at : positions)
                {
                    SCOPED_TRACE("position " + std::to_string(at));
                    EXPECT_EQ(Real(F_StringPosExt, {Str(sub), s, Num(at)}), w.Pos(needle, at));
                    EXPECT_EQ(Real(F_StringLastPosExt, {Str(sub), s, Num(at)}), w.LastPos(needle, at));
                    // The insertion point is a character start or the end of the text: positions
                    // below 2 insert at the front, and those past the end append.
                    const size_t insertAt = w.starts[w.Index(at)];
                    EXPECT_EQ(Text(F_StringInsert, {Str(sub), s, Num(at)}),
                              w.s.substr(0, insertAt) + needle + w.s.substr(insertAt));
                }
                RefString_Release(sub);
            }
            for (double at : positions)
            {
                SCOPED_TRACE("position " + std::to_string(at));
                EXPECT_EQ(Text(F_StringCharAt, {s, Num(at)}), w.Copy(at, 1));
                EXPECT_EQ(Real(F_StringOrdAt, {s, Num(at)}), w.OrdAt(at));
                // The empty text is handled first because clamp needs its lower bound, 1, to be no
                // greater than its upper one.
                EXPECT_EQ(Real(F_StringByteAt, {s, Num(at)}),
                          w.s.empty() ? 0 : (uint8_t)w.s[(size_t)std::clamp(at, 1.0, (double)w.s.size()) - 1]);
                for (double count : counts)
                {
                    EXPECT_EQ(Text(F_StringCopy, {s, Num(at), Num(count)}), w.Copy(at, count)) << "count " << count;
                    // string_delete's range rule is its own: the two records agree.
                    if (record == records[0] && std::abs(at) <= (double)w.Chars() && w.Chars() > 0)
                    {
                        // Positions outside the text are left out, as string_delete answers those
                        // with a warning. One round is enough, because each call compares both
                        // records.
                        EXPECT_EQ(Text(F_StringDelete, {s, Num(at), Num(count)}),
                                  Text(F_StringDelete, {Str(records[1]), Num(at), Num(count)}))
                            << "count " << count;
                    }
                }
            }
        }
        // The original text is examined here, not the cut one in Walk, so the text with an
        // embedded NUL must not count as plain. An empty text does.
        EXPECT_EQ(records[0]->IsPlain(),
                  std::all_of(text.begin(), text.end(), [](char c) { return c != 0 && (uint8_t)c < 0x80; }));
        // constant is declared in the same loop body and outlives both releases, so the constant
        // record never points at freed text.
        RefString_Release(records[0]);
        RefString_Release(records[1]);
    }
}
