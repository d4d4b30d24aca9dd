// The text a window's message box is given.
#include "Host/Host_Dialogs.h"

#include <gtest/gtest.h>

#include <string>

// Checks how long text is made to fit a message box. HostDialogs_WrapLines breaks lines at a
// number of columns, and HostDialogs_FitText works out columns and lines from a size in pixels,
// wraps, and replaces what does not fit with a count.
TEST(HostDialogText, LongLinesBreakAtASpaceAndBreaksStayAsWritten)
{
    struct Case
    {
        const char* text;
        size_t columns;
        const char* expect;
    };
    // At width 9 "one two" is 7 long and " three" would make it 13, so the break falls before
    // "three".
    const Case cases[] = {
        {"short\r\nlines", 10, "short\r\nlines"},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"abcdefghijkl", 5, "abcde\nfghij\nkl"},         // no space: cut at the width
        {"a  \r\nb", 1, "a\n\r\nb"},                       // spaces at a break are dropped
        {"x\n\ny\r", 4, "x\n\ny\r"},                       // empty lines and a lone CR
        {"", 4, ""},
        {"words stay whole", 0, "words stay whole"},       // no width: unchanged
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostDialogs_WrapLines(c.text, c.columns), c.expect);
    }
}

TEST(HostDialogText, AnErrorReportLineWrapsWithinTheWidth)
{
    const std::string line = "ERROR in action number 1 of Create Event for object obj_player: Variable "
                             "obj_player.speed_x(100017, -2147483648) not set before reading it. at "
                             "gml_Object_obj_player_Create_0 (line 12)";
    const std::string wrapped = HostDialogs_WrapLines(line, 90);
    size_t start = 0;
    for (size_t end; (end = wrapped.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 90u);
    // The last line has no break after it, so the loop never measures it.
    EXPECT_LE(wrapped.size() - start, 90u);
    std::string joined = wrapped;
    // Each break stands in for exactly one space, so turning breaks back into spaces must restore
    // the text; this needs a line with single spaces and no word over 90.
    for (char& ch : joined)
        if (ch == '\n') ch = ' ';
    EXPECT_EQ(joined, line);
}

TEST(HostDialogText, ATextTallerThanTheScreenKeepsItsFirstLinesAndCountsTheRest)
{
    std::string numbers;
    for (int i = 0; i < 100; ++i) numbers += std::to_string(i) + "\n";
    struct Case
    {
        std::string text;
        int width, height;
        std::string expect;
    };
    // The rows imply 10 pixels a column after a margin of 60, and 18 a line after 120. 120 + 18 *
    // 4 gives four lines: three numbers and the count of the other 97. The count takes a line
    // itself, so the minimum of three shows two.
    const Case cases[] = {
        {"fits\nas is", 1024, 768, "fits\nas is"},
        {numbers, 1024, 120 + 18 * 4, "0\n1\n2\n... and 97 more lines"}, // a final line break is no line
        {"a\nb\nc\nd\ne", 1024, 0, "a\nb\n... and 3 more lines"},    // at least three lines
        {"one two three four five", 0, 768, "one two three four\nfive"}, // at least 20 columns
        {"one two three four five six", 60 + 10 * 20, 768, "one two three four\nfive six"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostDialogs_FitText(c.text, c.width, c.height), c.expect);
    }
}
