// The HTTP builtins end to end: games run through the runner's start-up make
// requests to servers on 127.0.0.1 (tests/harness/http_server.py: plain HTTP and
// HTTPS with a test CA) and print every async HTTP map they receive.
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/ScriptServer.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"
#include "Host/Host_Http.h"
#include "Files/IO/HTTPRequestHandler.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using gamesrc::Call;
using gamesrc::Do;
using gamesrc::Num;
using gamesrc::Str;
namespace fs = std::filesystem;

// The helper's servers for the whole suite; started once, ended by its pid.
struct Servers : testserver::ScriptServer
{
    std::map<std::string, int> ports;
    std::string ca;

    bool Start()
    {
        if (!ScriptServer::Start(std::string(RUNNER_SOURCE_DIR) + "/tests/harness/http_server.py", "http")) return false;
        ports = Ports();
        ca = ready.count("ca") ? ready["ca"] : "";
        return ports.size() == 4 && !ca.empty();
    }
    std::string Url(const std::string& server, const std::string& path) const
    {
        const std::string scheme = server == "http" ? "http" : "https";
        return scheme + "://127.0.0.1:" + std::to_string(ports.at(server)) + path;
    }
};
Servers* s_servers = nullptr;

// A text as a gameasm string literal.
std::string S(const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return Str(out);
}

const std::string kAsyncLoad = "    pushbuiltin.v async_load\n";

// One async HTTP map as the game printed it, with its header map when it had one.
struct Event
{
    int id = -1;
    int status = -99;
    int http = -99;
    std::string url;
    std::string result;
    double resultNumber = -1;
    double contentLength = -2;
    double sizeDownloaded = -2;
    double steps = -1;
    std::map<std::string, std::string> headers;
};

double Number(json_object* o, const char* key, double otherwise)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_double(v) : otherwise;
}
std::string Text(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) && json_object_is_type(v, json_type_string)
               ? json_object_get_string(v)
               : "";
}

class HttpGame : public testgame::HostGame
{
  protected:
    static void SetUpTestSuite()
    {
        s_servers = new Servers;
        if (!s_servers->Start()) s_servers->Stop();
    }
    static void TearDownTestSuite()
    {
        s_servers->Stop();
        delete s_servers;
        s_servers = nullptr;
    }
    void SetUp() override
    {
        HostGame::SetUp();
        ASSERT_GT(s_servers->pid, 0) << "the test servers did not start";
    }
    const Servers& servers() const { return *s_servers; }
    fs::path Save() const { return dir / "save"; }

    // Runs a room whose one instance runs create in its Create event and prints
    // each async HTTP map in its async HTTP event. Lines "= id NAME N" of create
    // give the ids; the events are returned by id, in arrival order.
    std::map<int, std::vector<Event>> RunRequests(const std::string& create, bool trustTestCA = true,
                                                  const std::string& asyncExtra = "")
    {
        lines.clear();
        const std::string headers =
            Call("json_encode", {Call("ds_map_find_value", {kAsyncLoad, S("response_headers")})});
        // Every map carries the steps the game had run when it arrived.
        const std::string async =
            Do(Call("ds_map_add", {kAsyncLoad, S("steps"), gamesrc::Get("steps")})) +
            Do(Call("show_debug_message", {Str("= {0}"), Call("json_encode", {kAsyncLoad})})) +
            Call("ds_map_exists", {kAsyncLoad, S("response_headers")}) + "    conv.v.b\n    bf nohead\n" +
            Do(Call("show_debug_message", {Str("= H{0}"), headers})) + "nohead:\n" + asyncExtra;
        const std::string src = ".window 16 16\n.code create\n" + gamesrc::Set("steps", Num(0)) + create +
                                "    exit.i\n.end\n.code async\n" + async +
                                "    exit.i\n.end\n.code counter\n    push.v global.steps\n    push.i 1\n"
                                "    add.i.v\n    pop.v.v global.steps\n    exit.i\n.end\n"
                                ".object Watcher\n    .event create 0 create\n    .event step 0 counter\n"
                                "    .event other 62 async\n.endobject\n.rooms 0\n.room Only\n"
                                "    .instance Watcher 0 0 100001\n.endroom\n";
        HostOptions o;
        // Frames wait on the sockets only while transfers run (at most 50 ms
        // each); once every answer is in, the rest pass at once.
        o.frames = 600;
        o.clock = "fake:16666";
        o.saveDir = Save().string();
        o.commandLine = "-game \"" + Write(src) + "\"";
        if (trustTestCA) o.caFile = servers().ca;
        EXPECT_EQ(HostDriver_Run(o), 0);
        // A long value reaches the console in several pieces: they join the map's line.
        std::vector<std::string> joined;
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) != 0 && !joined.empty() && joined.back().rfind("= {", 0) == 0 &&
                joined.back().back() != '}')
                joined.back() += l;
            else
                joined.push_back(l);
        std::map<int, std::vector<Event>> events;
        Event* last = nullptr;
        for (const std::string& l : joined)
        {
            if (l.rfind("= id ", 0) == 0)
            {
                const size_t space = l.rfind(' ');
                ids[l.substr(5, space - 5)] = std::stoi(l.substr(space + 1));
                continue;
            }
            const bool isHeaders = l.rfind("= H{", 0) == 0;
            if (!isHeaders && l.rfind("= {", 0) != 0) continue;
            json_object* o = json_tokener_parse(l.c_str() + (isHeaders ? 3 : 2));
            if (!o) continue;
            if (isHeaders && last)
            {
                json_object_object_foreach(o, key, value) last->headers[key] = json_object_get_string(value);
            }
            else if (!isHeaders)
            {
                Event e;
                e.id = (int)Number(o, "id", -1);
                e.status = (int)Number(o, "status", -99);
                e.http = (int)Number(o, "http_status", -99);
                e.url = Text(o, "url");
                e.result = Text(o, "result");
                e.resultNumber = Number(o, "result", -1);
                e.contentLength = Number(o, "contentLength", -2);
                e.sizeDownloaded = Number(o, "sizeDownloaded", -2);
                e.steps = Number(o, "steps", -1);
                events[e.id].push_back(e);
                last = &events[e.id].back();
            }
            json_object_put(o);
        }
        return events;
    }
    // The one final (non-progress) event of a named request.
    Event Final(const std::map<int, std::vector<Event>>& events, const std::string& name)
    {
        EXPECT_TRUE(ids.count(name)) << name;
        const auto it = events.find(ids[name]);
        if (it == events.end() || it->second.empty() || it->second.back().status == 1)
        {
            ADD_FAILURE() << name << " got no answer";
            return Event{};
        }
        return it->second.back();
    }
    // create code: "= id NAME <the call's result>".
    static std::string Request(const std::string& name, const std::string& call)
    {
        return Do(Call("show_debug_message", {Str("= id " + name + " {0}"), call}));
    }
    std::map<std::string, int> ids;
};

// A port on 127.0.0.1 that is bound but never listens: a connection is refused.
struct RefusingPort
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    RefusingPort()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
            port = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(fd); }
};
} // namespace

TEST_F(HttpGame, StatusCodesHeadersRedirectsAndRefusals)
{
    RefusingPort refused;
    ASSERT_GT(refused.port, 0);
    const Servers& s = servers();
    const std::string create =
        Request("text", Call("http_get", {S(s.Url("http", "/text"))})) +
        Request("missing", Call("http_get", {S(s.Url("http", "/status/404"))})) +
        Request("teapot", Call("http_get", {S(s.Url("http", "/status/418"))})) +
        Request("redirect", Call("http_get", {S(s.Url("http", "/redirect"))})) +
        Request("loop", Call("http_get", {S(s.Url("http", "/redirect-loop"))})) +
        Request("refused", Call("http_get", {S("http://127.0.0.1:" + std::to_string(refused.port) + "/")})) +
        Request("binary", Call("http_get", {S(s.Url("http", "/binary"))})) +
        Request("capitals", Call("http_get", {S("HTTP://127.0.0.1/")})) +
        Request("ftp", Call("http_get_file", {S("ftp://127.0.0.1/x"), S("x.bin")})) +
        Request("noscheme", Call("http_request", {S("127.0.0.1/"), S("GET"), Num(-1), S("")}));
    const auto events = RunRequests(create);

    // Ids in call order; refused URLs send nothing and give -1.
    EXPECT_EQ(ids["missing"], ids["text"] + 1);
    EXPECT_EQ(ids["binary"], ids["text"] + 6);
    EXPECT_EQ(ids["capitals"], -1);
    EXPECT_EQ(ids["ftp"], -1);
    EXPECT_EQ(ids["noscheme"], -1);
    EXPECT_EQ(events.count(-1), 0u);

    Event text = Final(events, "text");
    EXPECT_EQ(text.id, ids["text"]);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.http, 200);
    EXPECT_EQ(text.result, "hello from the server");
    EXPECT_EQ(text.url, s.Url("http", "/text"));
    EXPECT_EQ(text.headers["X-Test"], "yes");
    EXPECT_EQ(text.headers["Content-Length"], "21");

    // A completed request with an error status is a success of the transfer.
    const Event missing = Final(events, "missing");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.http, 404);
    EXPECT_EQ(missing.result, "status 404");
    EXPECT_EQ(Final(events, "teapot").http, 418);

    // Redirects are followed; "url" is where the answer came from.
    Event redirect = Final(events, "redirect");
    EXPECT_EQ(redirect.status, 0);
    EXPECT_EQ(redirect.http, 200);
    EXPECT_EQ(redirect.result, "hello from the server");
    EXPECT_EQ(redirect.url, s.Url("http", "/text"));
    EXPECT_EQ(redirect.headers["X-Test"], "yes");

    const Event loop = Final(events, "loop");
    EXPECT_EQ(loop.status, -1);
    EXPECT_NE(loop.result, "");

    // Nobody answers: a failure without a status, its description as the result.
    const Event refusedEvent = Final(events, "refused");
    EXPECT_EQ(refusedEvent.status, -1);
    EXPECT_EQ(refusedEvent.http, 0);
    EXPECT_NE(refusedEvent.result, "");

    // The text result ends at the first zero byte.
    EXPECT_EQ(Final(events, "binary").result, "ab");
}

TEST_F(HttpGame, BodiesHeadersAndMethodsReachTheServer)
{
    const Servers& s = servers();
    const std::string echo = S(s.Url("http", "/echo"));
    std::string create = Request("post", Call("http_post_string", {echo, S("a=1&b=two")}));
    // A map of headers: one with ": " in its value is not sent; Content-Length
    // limits the body and states the length sent.
    create += gamesrc::Set("h", Call("ds_map_create")) +
              Do(Call("ds_map_add", {gamesrc::Get("h"), S("X-One"), S("1")})) +
              Do(Call("ds_map_add", {gamesrc::Get("h"), S("X-Two"), S("a: b")})) +
              Do(Call("ds_map_add", {gamesrc::Get("h"), S("Content-Length"), S("3")})) +
              Request("put", Call("http_request", {echo, S("PUT"), gamesrc::Get("h"), S("abcdef")}));
    // A buffer's bytes as the body, cut by a lower-case content-length.
    create +=
        gamesrc::Set("b", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
        Do(Call("buffer_write", {gamesrc::Get("b"), Num(13), S("hello world")})) +
        gamesrc::Set("h2", Call("ds_map_create")) +
        Do(Call("ds_map_add", {gamesrc::Get("h2"), S("content-length"), S("5")})) +
        Do(Call("ds_map_add", {gamesrc::Get("h2"), S("Content-Type"), S("application/octet-stream")})) +
        Request("buffer", Call("http_request", {echo, S("POST"), gamesrc::Get("h2"), gamesrc::Get("b")}));
    // An empty buffer receives the answer, zero bytes and all.
    create += gamesrc::Set("r", Call("buffer_create", {Num(0), Num(1), Num(1)})) +
              Request("receive", Call("http_request",
                                      {S(s.Url("http", "/binary")), S("GET"), Num(-1), gamesrc::Get("r")})) +
              Request("delete", Call("http_request", {echo, S("DELETE"), Num(-1), S("")})) +
              Request("badmethod", Call("http_request", {echo, S("GET /x HTTP/1.1\r\nX:"), Num(-1), S("")}));
    const auto events = RunRequests(create);

    auto seen = [](const Event& e) -> json_object* { return json_tokener_parse(e.result.c_str()); };
    auto field = [](json_object* o, const char* a, const char* b = nullptr) -> std::string
    {
        json_object* v = nullptr;
        if (!o || !json_object_object_get_ex(o, a, &v)) return "<none>";
        if (b && !json_object_object_get_ex(v, b, &v)) return "<none>";
        return json_object_get_string(v);
    };

    json_object* post = seen(Final(events, "post"));
    EXPECT_EQ(field(post, "method"), "POST");
    EXPECT_EQ(field(post, "body"), "a=1&b=two");
    EXPECT_EQ(field(post, "headers", "content-type"), "application/x-www-form-urlencoded");
    json_object_put(post);

    json_object* put = seen(Final(events, "put"));
    EXPECT_EQ(field(put, "method"), "PUT");
    EXPECT_EQ(field(put, "body"), "abc");
    EXPECT_EQ(field(put, "headers", "x-one"), "1");
    EXPECT_EQ(field(put, "headers", "x-two"), "<none>");
    EXPECT_EQ(field(put, "headers", "content-length"), "3");
    // No type of libcurl's own where the game named none.
    EXPECT_EQ(field(put, "headers", "content-type"), "<none>");
    json_object_put(put);

    json_object* buffer = seen(Final(events, "buffer"));
    EXPECT_EQ(field(buffer, "body"), "hello");
    EXPECT_EQ(field(buffer, "headers", "content-length"), "5");
    EXPECT_EQ(field(buffer, "headers", "content-type"), "application/octet-stream");
    json_object_put(buffer);

    const Event receive = Final(events, "receive");
    EXPECT_EQ(receive.status, 0);
    EXPECT_EQ(receive.resultNumber, 5);
    EXPECT_EQ(receive.contentLength, 5);
    EXPECT_EQ(receive.sizeDownloaded, 5);

    json_object* del = seen(Final(events, "delete"));
    EXPECT_EQ(field(del, "method"), "DELETE");
    json_object_put(del);

    // A method that is no HTTP token would rewrite the request line: refused.
    EXPECT_EQ(Final(events, "badmethod").status, -1);
}

TEST_F(HttpGame, LargeBodiesArriveWithProgressEvents)
{
    const Servers& s = servers();
    const int size = 150000; // over the 128 KiB a request starts with
    const std::string url = s.Url("http", "/large/" + std::to_string(size));
    const std::string create =
        Request("text", Call("http_get", {S(url + "/text")})) +
        Request("file", Call("http_get_file", {S(url + "/file"), S("downloads/big.bin")}));
    // Each download's second half comes once its first progress event is in.
    const std::string release =
        Call("ds_map_find_value", {kAsyncLoad, S("status")}) + Num(1) + "    set.v.v eq\n    bf norelease\n" +
        Do(Call("http_get", {Call("string_replace", {Call("ds_map_find_value", {kAsyncLoad, S("url")}),
                                                     S("/large/"), S("/release/")})})) +
        "norelease:\n";
    const auto events = RunRequests(create, true, release);

    std::string expected(size, ' ');
    for (int i = 0; i < size; ++i)
        expected[i] = (char)('a' + i % 26);
    for (const char* name : {"text", "file"})
    {
        SCOPED_TRACE(name);
        const std::vector<Event>& all = events.at(ids[name]);
        ASSERT_GE(all.size(), 2u);
        double before = 0;
        for (size_t i = 0; i + 1 < all.size(); ++i)
        {
            EXPECT_EQ(all[i].status, 1);
            EXPECT_EQ(all[i].contentLength, size);
            EXPECT_GT(all[i].sizeDownloaded, 0);
            EXPECT_GE(all[i].sizeDownloaded, before);
            EXPECT_LE(all[i].sizeDownloaded, size);
            EXPECT_EQ(all[i].url, url + "/" + name);
            before = all[i].sizeDownloaded;
        }
        EXPECT_EQ(all.back().status, 0);
        EXPECT_EQ(all.back().http, 200);
    }
    EXPECT_EQ(Final(events, "text").result, expected);
    const fs::path file = Save() / "downloads" / "big.bin";
    EXPECT_EQ(Final(events, "file").result, file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected);
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// A body without a stated length that spans several of the blocks it is kept in
// arrives whole and in order, a pump's share a frame.
TEST_F(HttpGame, ABodyWithoutALengthArrivesWholeInItsOrder)
{
    const int size = (int)(HOSTHTTP_BODY_BLOCK * 2 + HOSTHTTP_BODY_BLOCK / 2);
    const auto events =
        RunRequests(Request("body", Call("http_get", {S(servers().Url("http", "/unannounced/" + std::to_string(size)))})));
    std::string expected(size, ' ');
    for (int i = 0; i < size; ++i)
        expected[i] = (char)('a' + i % 26);
    const Event last = Final(events, "body");
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.result.size(), expected.size());
    EXPECT_TRUE(last.result == expected);
    const std::vector<Event>& all = events.at(ids["body"]);
    EXPECT_GE(all.size(), 3u) << "no frame takes the whole body";
}

TEST_F(HttpGame, InterruptedAndTimedOutTransfersLeaveNoFile)
{
    const Servers& s = servers();
    std::string create =
        Request("cut", Call("http_get_file", {S(s.Url("http", "/cut")), S("dl/cut.bin")})) +
        Request("outside", Call("http_get_file", {S(s.Url("http", "/text")), S("../../x.bin")}));
    // The time-out is kept within 1..600000 ms and handed on in whole seconds.
    create +=
        Do(Call("http_set_connect_timeout", {Num(0)})) + Request("low", Call("http_get_connect_timeout")) +
        Do(Call("http_set_connect_timeout", {Num(10000000)})) +
        Request("high", Call("http_get_connect_timeout")) + Do(Call("http_set_connect_timeout", {Num(1)})) +
        Request("hang", Call("http_get_file", {S(s.Url("http", "/hang")), S("dl/hang.bin")})) +
        Do(Call("http_set_request_crossorigin", {S("use-credentials")})) +
        Do(Call("show_debug_message", {Str("= cross [{0}]"), Call("http_get_request_crossorigin")}));
    const auto events = RunRequests(create);

    const Event cut = Final(events, "cut");
    EXPECT_EQ(cut.status, -1);
    EXPECT_EQ(cut.http, 200); // what the server said before the transfer failed
    EXPECT_EQ(cut.result, (Save() / "dl" / "cut.bin").string());
    EXPECT_EQ(ids["outside"], -1);
    EXPECT_EQ(ids["low"], 1);
    EXPECT_EQ(ids["high"], 600000);
    EXPECT_EQ(Final(events, "hang").status, -1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "= cross []"), lines.end());
    // No file, and no temporary one either.
    EXPECT_TRUE(fs::is_directory(Save() / "dl"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Save() / "dl"), fs::directory_iterator()), 0);
}

TEST_F(HttpGame, BodiesTooLargeToHoldFailCleanlyWhileTheFramesGoOn)
{
    const Servers& s = servers();
    const std::string create =
        Request("endless", Call("http_get", {S(s.Url("http", "/endless"))})) +
        Request("stated", Call("http_get", {S(s.Url("http", "/huge"))})) +
        gamesrc::Set("r", Call("buffer_create", {Num(0), Num(1), Num(1)})) +
        Request("buffer", Call("http_request", {S(s.Url("http", "/huge")), S("GET"), Num(-1), gamesrc::Get("r")}));
    const std::string size =
        Do(Call("show_debug_message", {Str("= size {0}"), Call("buffer_get_size", {gamesrc::Get("r")})}));
    const auto events = RunRequests(create, true, size);

    const std::string tooLarge = "the response is larger than " + std::to_string(HOSTHTTP_MAX_MEMORY_BODY) + " bytes";
    // A body without a length: received in slices, frame after frame (no frame
    // takes more than a pump's share), until it passes what a request may hold.
    const std::vector<Event>& endless = events.at(ids["endless"]);
    ASSERT_GE(endless.size(), 3u);
    EXPECT_EQ(endless.front().status, 1);
    EXPECT_GE(endless.back().steps - endless.front().steps, 5) << "the frames stopped while the body came";
    for (size_t i = 0; i + 1 < endless.size(); ++i)
    {
        EXPECT_LE(endless[i].sizeDownloaded, (double)HOSTHTTP_MAX_MEMORY_BODY);
        if (i > 0 && endless[i].steps == endless[i - 1].steps + 1)
        {
            EXPECT_LE(endless[i].sizeDownloaded - endless[i - 1].sizeDownloaded, (double)HOSTHTTP_PUMP_BYTES);
        }
    }
    const Event last = Final(events, "endless");
    EXPECT_EQ(last.status, -1);
    EXPECT_EQ(last.http, 200);
    EXPECT_EQ(last.result, tooLarge);
    // A stated length that is too large fails at once.
    const Event stated = Final(events, "stated");
    EXPECT_EQ(stated.status, -1);
    EXPECT_EQ(stated.result, tooLarge);
    // Nothing of a refused body reaches the buffer.
    EXPECT_EQ(Final(events, "buffer").status, -1);
    const auto sizes =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("= size ", 0) == 0; });
    EXPECT_GE(sizes, 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "= size 0"), sizes);
}

TEST_F(HttpGame, HttpsTrustsTheCAItIsGivenAndChecksTheHostName)
{
    const Servers& s = servers();
    const std::string create = Request("good", Call("http_get", {S(s.Url("https", "/text"))})) +
                               Request("wrongname", Call("http_get", {S(s.Url("wrongname", "/text"))})) +
                               Request("selfsigned", Call("http_get", {S(s.Url("selfsigned", "/text"))})) +
                               Request("redirect", Call("http_get", {S(s.Url("https", "/redirect"))}));
    auto events = RunRequests(create);
    const Event good = Final(events, "good");
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.http, 200);
    EXPECT_EQ(good.result, "hello from the server");
    EXPECT_EQ(Final(events, "redirect").url, s.Url("https", "/text"));
    EXPECT_EQ(Final(events, "wrongname").status, -1);
    EXPECT_EQ(Final(events, "selfsigned").status, -1);

    // Without the test CA the same server is not trusted.
    events = RunRequests(Request("good", Call("http_get", {S(s.Url("https", "/text"))})), false);
    const Event untrusted = Final(events, "good");
    EXPECT_EQ(untrusted.status, -1);
    EXPECT_NE(untrusted.result, "hello from the server");
}

TEST(HttpBuiltins, RegisterInTheFileFamilysOrder)
{
    testgame::Game game(".code main\n    push.i 0\n    ret.i\n.end\n");
    ASSERT_TRUE(game.ok()) << game.error();
    testgame::ExpectRegisteredInOrder({{"ini_section_delete", 1},
                                       {"http_post_string", 2},
                                       {"http_get", 1},
                                       {"http_get_file", 2},
                                       {"http_request", 4},
                                       {"http_get_request_crossorigin", 0},
                                       {"http_set_request_crossorigin", 1},
                                       {"http_get_connect_timeout", 0},
                                       {"http_set_connect_timeout", 1},
                                       {"json_encode", -1}});
}

TEST(HttpLayer, TimeOutsRoundUpToWholeSeconds)
{
    const int cases[][2] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {600000, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(HTTP_TimeoutSeconds(c[0]), c[1]) << c[0];
}
