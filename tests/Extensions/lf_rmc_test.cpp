// The remote content downloader against the content server: groups checked and
// downloaded by eight workers, files accepted only whole and with their digest
// (a failing, wrong, too long or cut answer hands over to the next server and
// never touches the verified file), one error, one cancel, the local list's
// writes, hostile manifest entries, folder listings.
#include "PublisherFixture.h"

#include <set>

using namespace publisher;

namespace
{
// The digest is both the "h" of a manifest entry and the last part of the file's address on the
// content server. A failing hash marks the test as failed but doesn't stop it, since EXPECT
// returns here and hex is handed back as it is.
std::string Sha(const std::string& bytes)
{
    std::string hex;
    EXPECT_TRUE(HostDigest_Sha256(bytes.data(), bytes.size(), &hex));
    return hex;
}

class Rmc : public Publisher
{
  protected:
    void SetUp() override
    {
        Publisher::SetUp();
        Config("");
    }
    // A file of the bundle manifest, its bytes served by the named servers.
    void File(const std::string& name, const std::string& bytes, std::vector<std::string> servers = {"s1"})
    {
        // Only collects the entry's text; nothing reaches the disk until Manifest writes it. With
        // an empty server list the file is named in the manifest but served by nobody, so a test
        // can put its own answer at the same address.
        entries.push_back("\"" + name + "\":{\"h\":\"" + Sha(bytes) +
                          "\",\"s\":" + std::to_string(bytes.size()) + "}");
        // The "proj" in the address is the "project" that Manifest writes, so the two must change
        // together.
        for (const std::string& s : servers)
            s_server->Put("/" + s + "/proj/content/" + Sha(bytes), bytes);
        content[name] = bytes;
    }
    // The raw text is appended to the entries unchecked and unescaped, which lets a test write
    // entries that File could not build.
    void Manifest(const std::string& raw = "")
    {
        std::string files;
        for (const std::string& e : entries)
            files += (files.empty() ? "" : ",") + e;
        if (!raw.empty()) files += (files.empty() ? "" : ",") + raw;
        // The stream is a temporary and closes at the end of this statement, so the manifest is
        // complete on disk before Start creates the extension.
        std::ofstream(dir / "games" / "rasc_config.json")
            << "{\"id\":\"v7\",\"project\":\"proj\",\"time\":1700000000,\"files\":{" << files << "}}";
    }
    // The manifest comes first because tests read its id and log lines as soon as the extension
    // exists. Each server name becomes a path prefix on the one test server: "s1,s2" turns into
    // "<host>/s1,<host>/s2", so a handover shows up as a second request with another prefix.
    void Start(const std::string& servers = "s1")
    {
        Manifest();
        Make("lf_rmc");
        std::string list;
        std::stringstream ss(servers);
        for (std::string s; std::getline(ss, s, ',');)
            list += (list.empty() ? "" : ",") + s_server->Host() + "/" + s;
        Num("remote_assets_set_servers", {list.c_str()});
    }
    // Until the workers have ended (a download that matches nothing says so).
    bool Idle()
    {
        // The group name matches no manifest file, so asking starts no download. The escape ends
        // after \x01 only because "n" is not a hex digit; a name beginning with a to f would be
        // swallowed by it.
        return PumpUntil([&] { return Txt("remote_assets_download", {"\x01none"}) != "{\"r\":\"busy\"}"; });
    }
    // Counts posts since the list was last cleared, so a test that starts a second download has to
    // clear posts or this returns at once. The final post may come before the last worker has
    // ended; tests that look at the disk also wait for Idle.
    bool Ends()
    {
        return PumpUntil(
            [&] {
                return Posts("status", "complete") + Posts("status", "error") + Posts("status", "cancel") > 0;
            });
    }
    // Every file in the save area is one the manifest names with its bytes, or the runner's own.
    void OnlyVerifiedFiles()
    {
        for (const auto& e : fs::recursive_directory_iterator(dir / "save"))
        {
            // Folders are passed over; their files are still reached by the recursive walk.
            if (!e.is_regular_file()) continue;
            const std::string name = fs::relative(e.path(), dir / "save").string();
            if (name == "rasc_local.json" || name == "userdefaults.json") continue;
            // The name is looked up with count first because content[name] would add an empty
            // entry for an unknown file. A leftover temporary file fails here, as its name is not
            // in the map. ASSERT leaves only this helper, not the calling test.
            ASSERT_TRUE(content.count(name)) << name;
            EXPECT_EQ(ReadFile(e.path()), content[name]) << name;
        }
    }
    // JSON members in the order of the File calls. A test that describes the same file again has
    // to clear this, or the manifest names it twice.
    std::vector<std::string> entries;
    // The bytes expected on disk for each manifest name; a repeated name overwrites the earlier
    // bytes.
    std::map<std::string, std::string> content;
};
} // namespace

TEST_F(Rmc, AGroupIsCheckedDownloadedAndThenReady)
{
    File("levels/one.bin", std::string(5000, '1'));
    File("levels/deep/two.bin", std::string(7000, '2'));
    File("music/theme.ogg", "ogg");
    Start();
    // This is the manifest's "time" 1700000000 as a UTC date.
    EXPECT_TRUE(Has("Config date: 2023-11-14 22:13:20Z"));
    EXPECT_TRUE(Has("Downloaded list not found or corrupted."));
    EXPECT_EQ(Txt("remote_assets_config_id"), "v7");
    EXPECT_EQ(Txt("remote_assets_local_config_id"), "");
    EXPECT_EQ(Txt("remote_assets_check", {"levels"}), "{\"r\":\"not_ready\",\"size\":12000,\"count\":2}");
    // One unknown group makes the whole answer "not_found", although "levels" alone is known.
    EXPECT_EQ(Txt("remote_assets_check", {"levels,nothing"}), "{\"r\":\"not_found\"}");
    EXPECT_EQ(Txt("remote_assets_download", {"levels"}), "{\"r\":\"start\",\"size\":12000,\"count\":2}");
    // A second download is turned away, not queued: the music file is still missing at the end of
    // this test.
    EXPECT_EQ(Txt("remote_assets_download", {"music"}), "{\"r\":\"busy\"}");
    ASSERT_TRUE(Ends());
    EXPECT_EQ(Posts("status", "complete"), 1u);
    EXPECT_EQ(Posts("status", "download"), 2u);
    // ASSERT guards the next lines, which index the post before this one.
    ASSERT_EQ(posts.back(), (PublisherEntries{{"id", "remote_assets"}, {"status", "complete"}}));
    // The last "download" counts everything.
    const PublisherEntries& last = posts[posts.size() - 2];
    // Leaves out the first three pairs and compares the running totals: 5000 + 7000 = 12000 bytes
    // and 2 of 2 files.
    EXPECT_EQ(
        std::vector<PublisherEntries::value_type>(last.begin() + 3, last.end()),
        (PublisherEntries{
            {"downloaded_size", "12000"}, {"total_size", "12000"}, {"downloaded", "2"}, {"total", "2"}}));
    EXPECT_EQ(ReadFile(dir / "save" / "levels/deep/two.bin"), std::string(7000, '2'));
    EXPECT_EQ(Txt("remote_assets_check", {"levels\\deep"}), "{\"r\":\"ready\"}");
    EXPECT_EQ(Txt("remote_assets_download", {"levels"}), "{\"r\":\"ready\"}");
    EXPECT_EQ(Txt("remote_assets_local_config_id"), "v7");
    OnlyVerifiedFiles();

    // The next launch reads the list back.
    ExtensionBridge_Reset();
    // Make is called without Start, so no servers are set and the manifest is the one already on
    // disk. After the reset, "ready" can only come from the stored list.
    Make("lf_rmc");
    EXPECT_EQ(Txt("remote_assets_check", {"levels"}), "{\"r\":\"ready\"}");
    // The empty group takes in every manifest file; only the 3 bytes of music/theme.ogg are left
    // to fetch.
    EXPECT_EQ(Txt("remote_assets_check", {""}), "{\"r\":\"not_ready\",\"size\":3,\"count\":1}");
}

TEST_F(Rmc, AFailingServerHandsOverAndTheVerifiedFileStays)
{
    const std::string good = std::string(20000, 'g');
    // An empty bytes string stands for a file the server does not have. "wrong bytes" has the
    // right length of 20000, so only the digest can tell, while "too many" is one byte over the
    // size in the manifest.
    struct Case
    {
        const char* what;
        std::string bytes;
        bool cut;
    } cases[] = {{"wrong bytes", std::string(20000, 'w'), false},
                 {"too many", good + "x", false},
                 {"cut", good, true},
                 {"missing", "", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ExtensionBridge_Reset();
        entries.clear();
        posts.clear();
        s_server->ClearRequests();
        // No server is named, because File would put the good bytes on s1, where this case needs
        // its bad answer.
        File("pack/file.bin", good, {});
        const std::string path = "/proj/content/" + Sha(good);
        if (c.bytes.empty())
            s_server->Remove("/s1" + path);
        else
            s_server->Put("/s1" + path, c.bytes, c.cut);
        s_server->Put("/s2" + path, good);
        // An older version of the file is on disk and verified.
        fs::create_directories(dir / "save" / "pack");
        std::ofstream(dir / "save" / "pack" / "file.bin") << "old";
        // The list vouches for the old file with its own digest and size, so the runner begins
        // with a verified version 6 file, which the manifest of v7 replaces.
        std::ofstream(dir / "save" / "rasc_local.json")
            << "{\"id\":\"v6\",\"files\":{\"pack/file.bin\":{\"h\":\"" << Sha("old") << "\",\"s\":3}}}";
        Start("s1,s2");
        EXPECT_EQ(Txt("remote_assets_local_config_id"), "v6");
        // The file on disk is valid for v6 but has another digest than the manifest, so all 20000
        // bytes count as missing.
        EXPECT_EQ(Txt("remote_assets_download", {"pack"}), "{\"r\":\"start\",\"size\":20000,\"count\":1}");
        ASSERT_TRUE(Ends());
        EXPECT_EQ(Posts("status", "complete"), 1u);
        EXPECT_EQ(ReadFile(dir / "save" / "pack" / "file.bin"), good);
        // An exact match: one request to s1, then one to s2, with no second try at the failing
        // server.
        EXPECT_EQ(s_server->Requests(), (Lines{"/s1" + path, "/s2" + path}));

        // Only the bad server: the download fails and the old file is still there.
        ExtensionBridge_Reset();
        // The "complete" of the first half would otherwise end the wait below at once.
        posts.clear();
        s_server->ClearRequests();
        std::ofstream(dir / "save" / "pack" / "file.bin") << "old";
        std::ofstream(dir / "save" / "rasc_local.json")
            << "{\"id\":\"v6\",\"files\":{\"pack/file.bin\":{\"h\":\"" << Sha("old") << "\",\"s\":3}}}";
        // The bad server is listed twice, so both attempts fail and two requests are expected.
        Start("s1,s1");
        Txt("remote_assets_download", {"pack"});
        ASSERT_TRUE(Ends());
        // Pumps a little longer so that a second "error" or a late "cancel" would be counted.
        PumpFor(100000);
        EXPECT_EQ(Posts("status", "error"), 1u);
        EXPECT_EQ(Posts("status", "complete") + Posts("status", "cancel"), 0u);
        EXPECT_EQ(ReadFile(dir / "save" / "pack" / "file.bin"), "old");
        EXPECT_EQ(s_server->Requests().size(), 2u);
        EXPECT_TRUE(Has("Fail to download: @%"));
        EXPECT_TRUE(Has("DOWNLOAD ERROR!!!"));
        ASSERT_TRUE(Idle());
        // Nothing but the file and the list: no temporary file stays.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "save" / "pack"), fs::directory_iterator()), 1);
    }
}

TEST_F(Rmc, SeveralBadFilesGiveOneError)
{
    for (int i = 0; i < 6; ++i)
    {
        const std::string bytes = "file " + std::to_string(i);
        File("bad/" + std::to_string(i), bytes, {});
        // "elif 0" is as long as "file 0", so the size agrees and the digest has to refuse it.
        s_server->Put("/s1/proj/content/" + Sha(bytes), "elif " + std::to_string(i));
    }
    Start();
    Txt("remote_assets_download", {"bad"});
    ASSERT_TRUE(Ends());
    // The condition never holds, so this pumps for the whole second and gives the other failing
    // workers time to post an error of their own.
    PumpUntil([] { return false; }, 1000000);
    EXPECT_EQ(Posts("status", "error"), 1u);
    // "download" is posted for accepted files, and none of the six is accepted.
    EXPECT_EQ(Posts("status", "cancel") + Posts("status", "complete") + Posts("status", "download"), 0u);
    EXPECT_EQ(Count("DOWNLOAD ERROR!!!"), 1u);
    ASSERT_TRUE(Idle());
    OnlyVerifiedFiles();
}

TEST_F(Rmc, FortyFilesWriteTheListAfterTheThirtyFirstAndAtTheEnd)
{
    for (int i = 0; i < 40; ++i)
    {
        std::string bytes(10000, 'a');
        bytes += std::to_string(i);
        bytes.resize(10000);
        File("set/" + std::to_string(i) + ".dat", bytes);
    }
    Start();
    // The group may end in a slash; the check further down names it without one. 40 files of 10000
    // bytes give 400000.
    EXPECT_EQ(Txt("remote_assets_download", {"set/"}), "{\"r\":\"start\",\"size\":400000,\"count\":40}");
    ASSERT_TRUE(Ends());
    // After an error a worker may still be removing its partial file.
    ASSERT_TRUE(Idle());
    Lines writes;
    for (const std::string& l : lines)
        if (l.find("downloaded list written") != std::string::npos) writes.push_back(l);
    // The first write holds 31 files; the other nine come with the final write, without one in
    // between.
    EXPECT_EQ(writes, (Lines{"Remote assets: downloaded list written (31 files)",
                             "Remote assets: downloaded list written (40 files)"}));
    EXPECT_EQ(Posts("status", "download"), 40u);
    EXPECT_EQ(Txt("remote_assets_check", {"set"}), "{\"r\":\"ready\"}");
    OnlyVerifiedFiles();
}

TEST_F(Rmc, ACancelIsSaidOnceAndLeavesOnlyVerifiedFiles)
{
    // Each length differs, so each file has its own digest and its own address on the server.
    for (int i = 0; i < 24; ++i)
        File("many/" + std::to_string(i), std::string(30000 + i, 'c'));
    Start();
    Txt("remote_assets_download", {"many"});
    // The cancel follows the start with no pumping between, so it meets a download that is under
    // way.
    Num("remote_assets_cancel");
    ASSERT_TRUE(Ends());
    PumpFor(1000000);
    EXPECT_EQ(Posts("status", "cancel"), 1u);
    EXPECT_EQ(Posts("status", "complete") + Posts("status", "error"), 0u);
    EXPECT_EQ(Count("Download cancel."), 1u);
    ASSERT_TRUE(Idle());
    OnlyVerifiedFiles();
    // The rest comes with the next download.
    const std::string r = Txt("remote_assets_download", {"many"});
    // Tests for a prefix only, since the size and count that follow depend on how many files were
    // finished before the cancel.
    EXPECT_EQ(r.rfind("{\"r\":\"start\"", 0), 0u) << r;
    // Removes the "cancel" post, which Ends would take for the end of this second download.
    posts.clear();
    ASSERT_TRUE(Ends());
    EXPECT_EQ(Posts("status", "complete"), 1u);
    ASSERT_TRUE(Idle());
    OnlyVerifiedFiles();
}

TEST_F(Rmc, HostileManifestEntriesAreSkipped)
{
    File("ok/file", "fine");
    // A well-formed digest, so an entry that is to fail by its name or size alone is not refused
    // for its digest.
    const std::string h = Sha("x");
    std::string upper = h;
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    const struct
    {
        // Both parts go into the JSON as they stand. The four backslashes of "ok\\\\back" are two
        // in the manifest text and one in the name that is parsed.
        std::string name, entry;
    } hostile[] = {
        {"/etc/passwd", "{\"h\":\"" + h + "\",\"s\":1}"},
        {"../outside", "{\"h\":\"" + h + "\",\"s\":1}"},
        {"ok/../../outside", "{\"h\":\"" + h + "\",\"s\":1}"},
        {"ok//twice", "{\"h\":\"" + h + "\",\"s\":1}"},
        {"ok\\\\back", "{\"h\":\"" + h + "\",\"s\":1}"},
        {"rasc_local.json", "{\"h\":\"" + h + "\",\"s\":1}"},
        {"ok/upper", "{\"h\":\"" + upper + "\",\"s\":1}"},
        {"ok/short", "{\"h\":\"abc\",\"s\":1}"},
        {"ok/../x", "{\"h\":\"../../../x\",\"s\":1}"},
        {"ok/negative", "{\"h\":\"" + h + "\",\"s\":-1}"},
        {"ok/fraction", "{\"h\":\"" + h + "\",\"s\":1.5}"},
        {"ok/text", "{\"h\":\"" + h + "\",\"s\":\"1\"}"},
    };
    std::string raw;
    for (const auto& e : hostile)
        raw += (raw.empty() ? "" : ",") + ("\"" + e.name + "\":" + e.entry);
    // Start is not used here because it calls Manifest without the raw entries and would write
    // them away.
    Manifest(raw);
    Make("lf_rmc");
    Num("remote_assets_set_servers", {(s_server->Host() + "/s1").c_str()});
    size_t skipped = 0;
    for (const std::string& l : lines)
        skipped += l.rfind("Remote assets: skipped the entry ", 0) == 0;
    // One log line for each refused entry; the valid "ok/file" must not be among them.
    EXPECT_EQ(skipped, std::size(hostile));
    EXPECT_EQ(Txt("remote_assets_check", {""}), "{\"r\":\"not_ready\",\"size\":4,\"count\":1}");
    Txt("remote_assets_download", {""});
    ASSERT_TRUE(Ends());
    EXPECT_EQ(Posts("status", "complete"), 1u);
    // From the save area, both "../outside" and "ok/../../outside" would land here.
    EXPECT_FALSE(fs::exists(dir / "outside"));
    OnlyVerifiedFiles();
}

TEST_F(Rmc, FoldersListTheSameWithEitherSlashAndIdsMeetAfterAScan)
{
    File("art/a.png", "a");
    File("art/sub/b.png", "b");
    File("art/sub/c.png", "c");
    File("art/d.png", "d");
    File("music/e.ogg", "e");
    Start();
    // Collects a whole listing; an empty string marks its end, and a folder without entries gives
    // it on the first call.
    auto list = [&](const char* folder)
    {
        Lines out;
        for (std::string e = Txt("remote_assets_find_start", {folder}); !e.empty();
             e = Txt("remote_assets_find_next"))
            out.push_back(e);
        return out;
    };
    const Lines art = list("art");
    // Compared as a set, so the order of the listing is left open. The size check below then
    // catches a repeat: "sub" holds two files and must be listed once.
    EXPECT_EQ(std::set<std::string>(art.begin(), art.end()),
              (std::set<std::string>{"a.png", "sub", "d.png"}));
    EXPECT_EQ(art.size(), 3u);
    EXPECT_EQ(list("art\\sub"), list("./art/sub"));
    const Lines sub = list("art\\sub");
    EXPECT_EQ(std::set<std::string>(sub.begin(), sub.end()), (std::set<std::string>{"b.png", "c.png"}));
    EXPECT_TRUE(list("nothing").empty());

    // A scan records what is on disk and verified.
    EXPECT_NE(Txt("remote_assets_config_id"), Txt("remote_assets_local_config_id"));
    fs::create_directories(dir / "save" / "art");
    std::ofstream(dir / "save" / "art" / "a.png") << "a";
    // Five bytes where the manifest wants one, so the scan must not record this file.
    std::ofstream(dir / "save" / "art" / "d.png") << "not d";
    Num("remote_assets_scan");
    // The scan takes over the manifest's id even though files are still missing.
    EXPECT_EQ(Txt("remote_assets_local_config_id"), "v7");
    // Of the four one-byte files under "art" only a.png passes; d.png and the two in "sub" remain.
    EXPECT_EQ(Txt("remote_assets_check", {"art"}), "{\"r\":\"not_ready\",\"size\":3,\"count\":3}");
}

TEST_F(Rmc, TheFetchSpeaksHttpsOnlyAndKeepsToItsLimit)
{
    // Ten bytes against limits of 10 and 9 show that the limit is inclusive.
    s_server->Put("/f", "0123456789");
    struct Case
    {
        std::string url;
        int64_t max;
        bool ok;
    } cases[] = {
        {"https://" + s_server->Host() + "/f", 10, true},
        {"https://" + s_server->Host() + "/f", 9, false},
        {"https://" + s_server->Host() + "/missing", 100, false},
        {"http://" + s_server->Host() + "/f", 100, false},
        {"ftp://" + s_server->Host() + "/f", 100, false},
        {"https://localhost.invalid/f", 100, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url + " " + std::to_string(c.max));
        HostFetchRequest r;
        r.url = c.url;
        r.maxBytes = c.max;
        const HostFetchResult got = HostFetch_Get(r);
        EXPECT_EQ(got.ok, c.ok) << got.error;
        // A refused answer leaves the body empty, not cut to the bytes that fitted.
        EXPECT_EQ(got.body, c.ok ? "0123456789" : "");
    }
    // Plain and foreign schemes are refused before any connection.
    HostFetchRequest plain;
    plain.url = "http://" + s_server->Host() + "/f";
    EXPECT_EQ(HostFetch_Get(plain).error, "only https addresses are fetched");
}
