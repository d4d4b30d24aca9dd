// The dialog, file-name and high-score builtins end to end: games run through the
// runner's start-up ask for dialogs, which the dialog host's responder answers (or
// nothing answers), and print the async maps that come back; high scores are
// checked in the bytes of "hiscore.dat".
#include "Files/Code/Code_Function.h"
#include "Files/Debug/InputQuery.h"
#include "Host/Host_Dialogs.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using gamesrc::Call;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Str;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

// Source for one debug line holding value, which is itself source code for an expression. The "= "
// in front is the mark RunDialogs filters on, so a line printed without it doesn't reach the
// returned texts.
std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {Str("= {0}"), value}));
}
// Source that looks key up in the async_load map, which has meaning inside the async event. A key
// the map lacks prints as "undefined", which is how the expected rows tell an absent entry from an
// empty one.
std::string Field(const char* key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
}
// One line per dialog event: id|status|result|value|username|password|entries.
const std::string kPrintAnswer =
    Do(Call("show_debug_message", {Str("= {0}|{1}|{2}|{3}|{4}|{5}|{6}"), Field("id"), Field("status"),
                                   Field("result"), Field("value"), Field("username"), Field("password"),
                                   Call("ds_map_size", {"    pushbuiltin.v async_load\n"})}));

// Binary mode keeps each byte as stored, so the score file can be compared exactly. A file that
// can't be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// Creates the parent folders first, since a test may write into the save folder before any run has
// made it. The temporary stream closes at the end of its statement, so the bytes are written out
// before the game starts.
void WriteFile(const fs::path& p, const std::string& data)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Leaves accept at its default, which counts as confirmed. The text matters for text and file
// dialogs; messages and questions are answered with it empty.
HostDialogAnswer Accept(const std::string& text = "")
{
    HostDialogAnswer a;
    a.text = text;
    return a;
}
HostDialogAnswer Decline()
{
    HostDialogAnswer a;
    a.accept = false;
    return a;
}
// Also a confirmed answer. An empty user name is still passed on as given, which the dialog test
// uses to get status 0 with the password kept.
HostDialogAnswer Login(const std::string& user, const std::string& password)
{
    HostDialogAnswer a;
    a.userName = user;
    a.password = password;
    return a;
}

// Fixture shared by the tests that run a game. Tests build create-event source from the helpers
// above, run it with RunDialogs, then compare the returned texts, the runner's log or the files
// under Save().
class InteractionGame : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        // The responder is set through a free function, so it would outlive the test. One test
        // installs a lambda that captures its locals by reference; left in place, it would refer
        // to dead variables in the next test.
        HostDialogs_SetResponder(nullptr);
        HostGame::TearDown();
    }
    fs::path Save() const { return dir / "save"; }
    // A room whose one instance runs create in its Create event and prints each
    // dialog answer (async event 63); the lines printed with "= ".
    Texts RunDialogs(const std::string& create, int frames = 3)
    {
        // Drops the output of an earlier run, so a test that starts several games sees each run's
        // lines alone, both here and in Printed.
        lines.clear();
        const std::string src = ".code create\n" + create + "    exit.i\n.end\n.code async\n" + kPrintAnswer +
                                "    exit.i\n.end\n.object Watcher\n    .event create 0 create\n"
                                "    .event other 63 async\n.endobject\n.rooms 0\n.room Only\n"
                                "    .instance Watcher 0 0 100001\n.endroom\n";
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a failed run the callers' size checks stop the test.
        EXPECT_EQ(Run("-game \"" + Write(src) + "\"", frames), 0);
        Texts out;
        // rfind with position 0 matches at the start of the line only, and substr(2) removes the
        // mark: "= four 70" is returned as "four 70".
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
        return out;
    }
    // Searches every line of the last run, including the runner's own log messages that lack the
    // "= " mark.
    bool Printed(const std::string& part) const
    {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};
} // namespace

// ---- dialogs ---------------------------------------------------------------------------

TEST_F(InteractionGame, AnsweredDialogsComeBackAsTheirMapsOneDialogAtATime)
{
    std::vector<int32_t> queued;
    // Answers are used up in the order the dialogs are shown, so this list must stay in step with
    // the calls in create below.
    auto respond = HostDialogs_Answers({Accept(), Accept(), Accept("12abc"), Accept("abc"), Login("", "pw"),
                                        Decline(), Login("ann", "s#cret"), Decline()});
    HostDialogs_SetResponder(
        [&](const HostDialogShown& shown, HostDialogAnswer* out)
        {
            // Taken while a dialog is being answered, so that dialog still counts. The first is
            // shown before the other seven are queued, giving 1; the second sees all seven left,
            // and the count then falls by one per dialog to 1.
            queued.push_back(InputQuery_QueueLength());
            return respond(shown, out);
        });
    // Each call is wrapped in Print, so the request ids come out first, in call order, before any
    // async event has printed a row.
    const std::string create =
        Print(Call("show_message_async", {Num(42)})) + Print(Call("show_question_async", {Str("Quit?")})) +
        Print(Call("get_string_async", {Str("Name"), Str("bob")})) +
        Print(Call("get_integer_async", {Str("Age"), Num(7)})) +
        Print(Call("get_login_async", {Str("u"), Str("pw0")})) +
        Print(Call("show_question_async", {Str("Sure?")})) + Print(Call("get_login_async", {Str(""), Str("")})) +
        Print(Call("get_login_async", {Str("x"), Str("y")}));
    const Texts out = RunDialogs(create);
    // Eight ids and then eight answer rows. Fatal, because the code below indexes and slices out
    // by these counts.
    ASSERT_EQ(out.size(), 16u);
    // Columns after the id: status, result, value, user name, password, map size. A message map
    // has 2 entries, the others 4. Text comes back whole in result, with its leading number in
    // value: "12abc" gives 12, "abc" gives 0.
    const Texts answers = {
        "0|undefined|undefined|undefined|undefined|2",
        "1|1|1|undefined|undefined|4",
        "1|12abc|12|undefined|undefined|4",
        "1|abc|0|undefined|undefined|4",
        "0|undefined|undefined||pw|4", // an empty user name: status 0, the password kept
        "0|0|0|undefined|undefined|4",
        "4|undefined|undefined|ann|s#cret|4", // the user name's length + 1
        "0|undefined|undefined|||4",          // cancelled
    };
    // The ids are taken from the output and not fixed here. Prefixing row i with id i checks that
    // each event carries the id its call returned, and that the events arrive in call order.
    Texts expected(out.begin(), out.begin() + 8);
    for (size_t i = 0; i < answers.size(); ++i)
        expected.push_back(out[i] + "|" + answers[i]);
    EXPECT_EQ(out, expected);
    // The first is shown at once; each later one only once the one before it was
    // answered and processed.
    EXPECT_EQ(queued, (std::vector<int32_t>{1, 7, 6, 5, 4, 3, 2, 1}));
    const std::vector<HostDialogShown>& shown = HostDialogs_Presented();
    ASSERT_EQ(shown.size(), 8u);
    // Login dialogs are presented with an empty title; the other kinds get the default caption, as
    // no game here has set one.
    for (const HostDialogShown& s : shown)
        EXPECT_EQ(s.title, s.kind == eHostDialog_Login ? "" : "Made with Ludoforge");
    EXPECT_EQ(shown[0].kind, eHostDialog_Message);
    // The number passed as the message arrives as text. The integer default 7 below is turned into
    // "7" in the same way.
    EXPECT_EQ(shown[0].text, "42");
    EXPECT_EQ(shown[2].kind, eHostDialog_Text);
    EXPECT_EQ(shown[2].defaultText, "bob");
    EXPECT_EQ(shown[3].defaultText, "7");
    EXPECT_EQ(shown[4].text, "u");
    // No dialog is left on show once the last answer has been processed.
    EXPECT_EQ(InputQuery_ShownId(), -1);
}

TEST_F(InteractionGame, DialogsNothingCanShowAreRefusedAsCancelledWithoutLoggingThePassword)
{
    // No responder and no window: nothing answers.
    const std::string create = Print(Call("get_string_async", {Str("Name"), Str("bob")})) +
                               Print(Call("show_question_async", {Str("Quit?")})) +
                               Print(Call("get_login_async", {Str("ann"), Str("hunter2")})) +
                               Print(Call("show_message_async", {Call("array_create", {Num(2), Num(5)})}));
    // A refused dialog still returns an id and still raises its event, so there are four ids and
    // four rows. The message given an array instead of text is no exception.
    const Texts out = RunDialogs(create);
    ASSERT_EQ(out.size(), 8u);
    const Texts answers = {
        "0||0|undefined|undefined|4", // status 0: a real text entry has 1
        "0|0|0|undefined|undefined|4",
        "0|undefined|undefined|||4",
        "0|undefined|undefined|undefined|undefined|2",
    };
    Texts expected(out.begin(), out.begin() + 4);
    for (size_t i = 0; i < answers.size(); ++i)
        expected.push_back(out[i] + "|" + answers[i]);
    EXPECT_EQ(out, expected);
    // The log line names the request by the id the game was given, out[0], so a refusal can be
    // matched to its call.
    EXPECT_TRUE(Printed("Dialog not shown (nothing here can show a text entry dialog): request " + out[0] +
                        " answered as cancelled"));
    EXPECT_TRUE(Printed("nothing here can show a login dialog"));
    // The cancelled login's row has an empty password field, so the game itself doesn't print the
    // password; finding it would mean the runner had logged it.
    EXPECT_FALSE(Printed("hunter2"));
}

TEST_F(InteractionGame, TheSynchronousFormsReturnNothingAndSayWhatToUse)
{
    // One answer for each of the four synchronous calls, since each puts up a notice of its own.
    // window_set_caption shows no dialog and uses none.
    HostDialogs_SetResponder(HostDialogs_Answers({Accept(), Accept(), Accept(), Accept()}));
    const std::string create = Print(Call("typeof", {Call("show_message", {Str("hi")})})) +
                               Print(Call("typeof", {Call("get_integer", {Str("n"), Num(1)})})) +
                               Do(Call("window_set_caption", {Str("My Game")})) +
                               Do(Call("show_question", {Str("q")})) + Do(Call("get_string", {Str("s"), Str("")}));
    const Texts out = RunDialogs(create);
    // Two typeof lines and four event rows. The last three calls are run with Do and print no
    // return value.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "undefined");
    // The text is compared from the first '|' on, leaving out the id: the synchronous form
    // returned undefined, so there is no id to check it against.
    EXPECT_EQ(out[1], "undefined");
    // Each notice is a message dialog with its own event.
    EXPECT_EQ(out[2].substr(out[2].find('|')), "|0|undefined|undefined|undefined|undefined|2");
    const std::vector<HostDialogShown>& shown = HostDialogs_Presented();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, eHostDialog_Message);
    EXPECT_EQ(shown[0].text, "'show_message' has been deprecated on this platform.\n"
                             "Please use 'show_message_async' instead.");
    EXPECT_EQ(shown[0].title, "Made with Ludoforge");
    EXPECT_EQ(shown[1].text, "'get_integer' has been deprecated on this platform.\n"
                             "Please use 'get_integer_async' instead.");
    // The caption a game sets titles the dialogs after it.
    EXPECT_EQ(shown[2].title, "My Game");
    EXPECT_EQ(shown[3].text, "'get_string' has been deprecated on this platform.\n"
                             "Please use 'get_string_async' instead.");
}

TEST_F(InteractionGame, ShowErrorRaisesItsTextAndTheInformationBuiltinsSayTheyAreUnsupported)
{
    // CatchEach lets the script go on after the raised error, so the two calls behind it still
    // run. The text mixes "{0}", "%" and "%s" to show that it is passed through without being
    // formatted.
    const std::string create = gamesrc::CatchEach({Call("show_error", {Str("100% {0} %s"), Num(0)})}) +
                               Do(Call("show_info", {})) + Print(Call("load_info", {Str("x")}));
    const Texts out = RunDialogs(create, 1);
    EXPECT_EQ(gamesrc::CaughtMessages(lines), Texts{"100% {0} %s"});
    // The last line printed is load_info's return value.
    EXPECT_EQ(out.back(), "0");
    EXPECT_TRUE(Printed("show_info(str) not supported"));
    EXPECT_TRUE(Printed("load_info(str) not supported"));
}

// ---- file choosers ---------------------------------------------------------------------

TEST_F(InteractionGame, ChosenFileNamesStayInTheSaveAreaAndTheBundle)
{
    // One file in each of the two places a name may come from: the save folder, and the "games"
    // folder that serves as the bundle here.
    WriteFile(Save() / "have.txt", "x");
    WriteFile(dir / "games" / "level.txt", "x");
    // In call order: a new name to save, which needn't exist; a file found in the save folder; one
    // found in the bundle; a path climbing out of the save area; an absolute path; a file that
    // doesn't exist; a cancelled chooser. The last four give an empty name.
    HostDialogs_SetResponder(HostDialogs_Answers({Accept("new.txt"), Accept("have.txt"), Accept("level.txt"),
                                                  Accept("../../etc/passwd"), Accept("/etc/passwd"),
                                                  Accept("missing.txt"), Decline()}));
    const std::string create =
        Print(Call("get_save_filename", {Str("*.txt"), Str("new.txt")})) +
        Print(Call("get_open_filename", {Str("*.txt"), Str("")})) +
        Print(Call("get_open_filename_ext", {Str("*.txt"), Str(""), Str("dir"), Str("Pick a level")})) +
        Print(Call("get_save_filename_ext", {Str(""), Str(""), Str(""), Str("")})) +
        Print(Call("get_open_filename", {Str(""), Str("")})) + Print(Call("get_open_filename", {Str(""), Str("")})) +
        Print(Call("get_open_filename", {Str(""), Str("")}));
    // File choosers return their name straight from the call, without an async event, so one frame
    // is enough and out holds the seven return values alone.
    const Texts out = RunDialogs(create, 1);
    // The returned names are absolute, resolved paths, so the expected ones are resolved too; a
    // symbolic link in the test folder's path would otherwise make them differ. The separator is
    // added by hand because the resolved folder doesn't end in one.
    const std::string save = fs::weakly_canonical(Save()).string() + "/";
    const std::string bundle = fs::weakly_canonical(dir / "games").string() + "/";
    EXPECT_EQ(out, (Texts{save + "new.txt", save + "have.txt", bundle + "level.txt", "", "", "", ""}));
    EXPECT_TRUE(Printed("get_save_filename_ext: the chosen file \"../../etc/passwd\" is not a place in the save "
                        "area; no name returned"));
    const std::vector<HostDialogShown>& shown = HostDialogs_Presented();
    // Choosers whose name was refused count too: the name is checked after the dialog has been
    // answered.
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown[0].kind, eHostDialog_SaveFile);
    EXPECT_EQ(shown[0].defaultText, "new.txt");
    EXPECT_EQ(shown[1].title, "Made with Ludoforge");
    // The caption passed to the _ext form replaces the default title, and the filter travels in
    // text.
    EXPECT_EQ(shown[2].title, "Pick a level");
    EXPECT_EQ(shown[2].text, "*.txt");
}

TEST_F(InteractionGame, FileChoosersGiveNothingWhereNoDialogCanBeShown)
{
    const Texts out = RunDialogs(Print(Call("get_open_filename", {Str("*.txt"), Str("a.txt")})) +
                                     Print(Call("get_save_filename_ext", {Str(""), Str("a"), Str(""), Str("")})),
                                 1);
    // The suggested names "a.txt" and "a" aren't handed back as if the player had picked them.
    EXPECT_EQ(out, (Texts{"", ""}));
    EXPECT_TRUE(Printed("get_open_filename: no file dialog was answered here; no name returned"));
}

// ---- high scores -----------------------------------------------------------------------

namespace
{
// Four bytes, lowest first, whatever the byte order of the machine running the test: 300 becomes
// 2C 01 00 00.
std::string U32(uint32_t v)
{
    return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF), (char)((v >> 16) & 0xFF), (char)(v >> 24)};
}
// One record of "hiscore.dat".
std::string Record(const std::string& name, int32_t score)
{
    // Length, name without a terminator, then 0xF0 bytes up to a multiple of four. The outer % 4
    // keeps a name that already fits from getting four more: "four" gets none, "bo" gets two.
    std::string r = U32((uint32_t)name.size()) + name + std::string((4 - name.size() % 4) % 4, '\xF0');
    // A negative score is stored in two's complement: -3 becomes FD FF FF FF.
    return r + U32((uint32_t)score);
}
// Builds the whole expected file. It holds ten places however many are passed; those left over are
// filled with the default entry.
std::string File(const std::vector<std::pair<std::string, int32_t>>& places)
{
    std::string body;
    for (const auto& p : places)
        body += Record(p.first, p.second);
    for (size_t i = places.size(); i < 10; ++i)
        body += Record("<nobody>", 0);
    // The size field counts the entire file, including the magic and itself, hence the 8. For
    // {"ann", 9}: a 12-byte record and nine defaults of 16 bytes make 156, so the field says 164.
    return "HISC" + U32((uint32_t)body.size() + 8) + body;
}
// Prints "name score" for places 1 to 10, so index i of the returned texts is place i + 1.
std::string PrintTable()
{
    std::string s;
    for (int i = 1; i <= 10; ++i)
        s += Do(Call("show_debug_message", {Str("= {0} {1}"), Call("highscore_name", {Num(i)}),
                                            Call("highscore_value", {Num(i)})}));
    return s;
}
std::string Add(const std::string& name, double score)
{
    return Do(Call("highscore_add", {Str(name), Num(score)}));
}
} // namespace

TEST_F(InteractionGame, TheHighScoreTableKeepsItsOrderAndItsFileByteForByte)
{
    const std::string long300(300, 'n');
    // The four scores that enter the table have names of 5, 4, 6 and 3 bytes, so their records
    // need 3, 0, 2 and 1 bytes of padding. The last two prints ask for places just outside 1 to
    // 10.
    const Texts out = RunDialogs(Add("five5", 50) + Add("four", 70) + Add("sixsix", 60) + Add("tie", 60) +
                                     Add("zero", 0) + Add("", -5) + Add(long300, -1) + PrintTable() +
                                     Print(Call("highscore_value", {Num(0)})) +
                                     Print(Call("highscore_name", {Num(11)})),
                                 1);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0], "four 70");
    EXPECT_EQ(out[1], "sixsix 60");
    EXPECT_EQ(out[2], "tie 60"); // an equal score goes after the older entry
    EXPECT_EQ(out[3], "five5 50");
    EXPECT_EQ(out[4], "<nobody> 0"); // 0 and less beat no default entry
    EXPECT_EQ(out[9], "<nobody> 0");
    // Place 0 reads as a score of 0 and place 11 as an empty name, without an error.
    EXPECT_EQ(out[10], "0");
    EXPECT_EQ(out[11], "");
    EXPECT_EQ(ReadFile(Save() / "hiscore.dat"), File({{"four", 70}, {"sixsix", 60}, {"tie", 60}, {"five5", 50}}));

    // The next run reads the table back; a name above 256 bytes is cut there so
    // the places after it survive a load.
    const Texts again = RunDialogs(Add(long300, 40) + PrintTable(), 1);
    ASSERT_EQ(again.size(), 10u);
    EXPECT_EQ(again[0], "four 70");
    // In the run that adds it the name is still whole; the cut shows when the file is read back,
    // as the third run does.
    EXPECT_EQ(again[4], long300 + " 40");
    const Texts third = RunDialogs(PrintTable(), 1);
    ASSERT_EQ(third.size(), 10u);
    EXPECT_EQ(third[4], std::string(256, 'n') + " 40");
    EXPECT_EQ(third[5], "<nobody> 0");
}

TEST_F(InteractionGame, ARestartedGameAddsToTheSavedScoresInsteadOfReplacingThem)
{
    // Two starts in one process, as a relaunch: the second loads before it adds.
    RunDialogs(Add("first", 10), 1);
    RunDialogs(Add("second", 5), 1);
    // Both entries must be there. Had the second start added to an unloaded table, "first" would
    // have been lost from the file.
    EXPECT_EQ(ReadFile(Save() / "hiscore.dat"), File({{"first", 10}, {"second", 5}}));
}

TEST_F(InteractionGame, DamagedOrForeignScoreFilesLeaveTheTableAndClearDoesNotRewrite)
{
    // A valid file of 164 bytes, from which the first two cases are made by changing one header
    // field each. If either were accepted, place 1 would be "ann 9".
    const std::string good = File({{"ann", 9}});
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* first; // place 1 after loading
    };
    // Where the name is too long or the record runs past the end, the size field matches the bytes
    // given (16 and 14). That leaves the record itself as the reason to reject them.
    const std::vector<Case> cases = {
        {"size field beyond the file", "HISC" + U32((uint32_t)good.size() + 1) + good.substr(8), "<nobody> 0"},
        {"foreign magic", "HISX" + good.substr(4), "<nobody> 0"},
        {"short", "HIS", "<nobody> 0"},
        {"name above 256 bytes", "HISC" + U32(16) + U32(257) + U32(0), "<nobody> 0"},
        {"record past the end", "HISC" + U32(14) + U32(2) + "ab", "<nobody> 0"},
        {"second record damaged", "HISC" + U32(20) + Record("bo", -3) + U32(999), "bo -3"},
    };
    for (const Case& c : cases)
    {
        // Names the case in any failure inside the loop, since the cases share the same checks.
        SCOPED_TRACE(c.what);
        WriteFile(Save() / "hiscore.dat", c.bytes);
        const Texts out = RunDialogs(PrintTable(), 1);
        ASSERT_EQ(out.size(), 10u);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[1], "<nobody> 0");
        EXPECT_EQ(ReadFile(Save() / "hiscore.dat"), c.bytes); // nothing added: not rewritten
    }
    // highscore_clear reads nothing: the saved table is not used, nor rewritten.
    WriteFile(Save() / "hiscore.dat", good);
    const Texts cleared = RunDialogs(Do(Call("highscore_clear", {})) + PrintTable(), 1);
    ASSERT_EQ(cleared.size(), 10u);
    // Place 1 would read "ann 9" if asking for a score after the clear still loaded the file.
    EXPECT_EQ(cleared[0], "<nobody> 0");
    EXPECT_EQ(ReadFile(Save() / "hiscore.dat"), good);
}

TEST_F(InteractionGame, DrawHighscoreDrawsNamesAtTheLeftAndScoresRightAlignedInTenthSteps)
{
    // The same picture drawn by hand: names at x1, scores ending at x2, rows 95 / 10
    // = 9 pixels apart.
    // Cleared first: the second run must not read the first one's saved table.
    const std::string scores = Do(Call("highscore_clear", {})) + Add("amy", 120) + Add("bo", 7);
    std::vector<uint8_t> a, b;
    int w = 0, h = 0;
    // Both pictures use the same window, black background and white text, so the draw code is the
    // only difference between the two games.
    const auto game = [](const std::string& create, const std::string& draw)
    {
        return ".window 160 100\n.options bits=0 colour=0x000000\n.code create\n" + create +
               "    exit.i\n.end\n.code draw\n" + Do(Call("draw_set_colour", {Num(0xFFFFFF)})) + draw +
               "    exit.i\n.end\n.object Painter\n    .event create 0 create\n    .event draw 0 draw\n"
               ".endobject\n.rooms 0\n.room Only width=160 height=100\n    .instance Painter 0 0 100001\n"
               ".endroom\n";
    };
    ASSERT_TRUE(FirstFrame(game(scores, Do(Call("draw_highscore", {Num(4), Num(0), Num(150), Num(95)}))), &a, &w,
                           &h));
    std::string manual;
    for (int i = 1; i <= 10; ++i)
    {
        // Both are pieces of source, reused in several calls. Place 1 is at y 0 and place 10 at y
        // 81.
        const std::string place = Num(i), y = Num(9.0 * (i - 1));
        manual += Do(Call("draw_text", {Num(4), y, Call("highscore_name", {place})}));
        // Kept in a variable because the score's text is needed twice: to measure its width and to
        // draw it.
        manual += gamesrc::Set("s", Call("string", {Call("highscore_value", {place})}));
        // Computes x = 150 - string_width(s), so the score's right edge lands on x2. The constant
        // is converted to a variable first, to match the operand types of the subtraction.
        manual += "    push.d 150\n    conv.d.v\n" + Call("string_width", {Get("s")}) + "    sub.v.v\n";
        manual += "    pop.v.v global.x\n";
        manual += Do(Call("draw_text", {Get("x"), y, Get("s")}));
    }
    ASSERT_TRUE(FirstFrame(game(scores, manual), &b, &w, &h));
    EXPECT_EQ(a, b);
    // Two blank frames would also be equal, so at least one pixel must be lit. The step of 4 reads
    // the first channel of each pixel, which is nonzero for white text.
    size_t lit = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        lit += a[i] != 0;
    EXPECT_GT(lit, 0u);
}

// ---- registration ----------------------------------------------------------------------

TEST(InteractionFunctions, RegisterInTheirFixedOrder)
{
    // A game with one empty room is enough: the test looks at the registered builtins and runs no
    // script of its own.
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Each row is a builtin's name and its argument count. The rows are in registration order,
    // with the keyboard, mouse and virtual keyboard builtins following the dialog ones, so a new
    // builtin belongs at its place in the sequence.
    testgame::ExpectRegisteredInOrder({
        {"show_message", 1},
        {"show_question", 1},
        {"show_message_async", 1},
        {"show_question_async", 1},
        {"show_error", 2},
        {"show_info", 0},
        {"load_info", 1},
        {"highscore_clear", 0},
        {"highscore_add", 2},
        {"highscore_value", 1},
        {"highscore_name", 1},
        {"draw_highscore", 4},
        {"get_integer", 2},
        {"get_integer_async", 2},
        {"get_string", 2},
        {"get_string_async", 2},
        {"get_login_async", 2},
        {"get_open_filename", 2},
        {"get_save_filename", 2},
        {"get_open_filename_ext", 4},
        {"get_save_filename_ext", 4},
        {"keyboard_get_numlock", 0},
        {"keyboard_set_numlock", 1},
        {"keyboard_key_press", 1},
        {"keyboard_key_release", 1},
        {"keyboard_set_map", 2},
        {"keyboard_get_map", 1},
        {"keyboard_unset_map", 0},
        {"keyboard_check", 1},
        {"keyboard_check_pressed", 1},
        {"keyboard_check_released", 1},
        {"keyboard_check_direct", 1},
        {"mouse_check_button", 1},
        {"mouse_check_button_pressed", 1},
        {"mouse_check_button_released", 1},
        {"mouse_wheel_up", 0},
        {"mouse_wheel_down", 0},
        {"keyboard_virtual_show", 4},
        {"keyboard_virtual_hide", 0},
        {"keyboard_virtual_status", 0},
        {"keyboard_virtual_height", 0},
        {"keyboard_virtual_set_position", 2},
        {"keyboard_clear", 1},
        {"mouse_clear", 1},
        {"io_clear", 0},
        {"device_mouse_dbclick_enable", 0},
        {"browser_input_capture", 1},
    });
}
