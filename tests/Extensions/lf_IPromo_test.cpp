// Cross-promotion against the content server: retries of a document without ads
// on the fake clock, the images and their token, the store-link table, rotation
// over the games that are not installed.
#include "PublisherFixture.h"

using namespace publisher;

namespace
{
// The tests compare these bytes and never decode them, so they need not form a real picture. The
// \x escape ends at the P, which is not a hex digit.
const char* kImage = "\x89PNG promo image";

// Sets up four store ids for four bundles, of which a, b and c are listed in delegate_bundles and
// only b can be opened. The tests change handlers to install further games.
class Promo : public Publisher
{
  protected:
    void SetUp() override
    {
        // The base comes first: it creates the directory that Config writes to and reloads the
        // user defaults that the list below goes into.
        Publisher::SetUp();
        Config("IPromoHost=" + s_server->Host() +
               "\nIPromoStoreIds=111:com.tovira.a,222:com.tovira.b,333:com.tovira.c,444:com.other.d\n"
               "IPromoPartnerPrefix=com.partner.\n"
               "LSApplicationQueriesSchemes=com.tovira.a,com.tovira.b,com.tovira.c,com.other.d\n");
        // b is the only one of the listed apps that is installed; d is not listed at all.
        HostUserDefaults_SetList("delegate_bundles", {"com.tovira.a", "com.tovira.b", "com.tovira.c"});
        // The double already holds this vector's address, so assigning to it is enough, here and
        // in the middle of a test.
        handlers = {"com.tovira.b"};
    }
    std::string ImageUrl(const std::string& name) const
    {
        return "https://" + s_server->Host() + "/img/" + name;
    }
    std::string Ad(const std::string& img, const std::string& link) const
    {
        return "{\"img\":\"" + ImageUrl(img) + "\",\"link\":\"" + link + "\"}";
    }
    // The pause of 7 and the life of 3 differ from the 10 and 5 reported before any document is
    // accepted, so a test can tell which are in force.
    void Serve(const std::string& ads, const std::string& token = "t1")
    {
        s_server->Put(kDocument, "{\"ads\":[" + ads + "],\"token\":\"" + token + "\",\"pause\":7,\"sec\":3}");
    }
    // Looks through all collected posts, so posts must be cleared before a second launch, or the
    // earlier launch's post would satisfy it at once.
    bool Ready()
    {
        return PumpUntil([&] { return Posts("id", "IPromo") > 0; });
    }
    size_t ImageRequests() const
    {
        size_t n = 0;
        for (const std::string& r : s_server->Requests())
            n += r.rfind("/img/", 0) == 0;
        return n;
    }
    fs::path Caches() const { return dir / "save" / "Caches"; }
    static constexpr const char* kDocument = "/ipromo/get_promo.php";
    // One link has a query after its id and the other ends with it, so both shapes pass through
    // the tests. They lead to com.tovira.a and com.tovira.c.
    const std::string a = "https://apps.example/app/x/id111?pt=9", c = "https://apps.example/app/id333";
};
} // namespace

TEST_F(Promo, ADocumentWithoutAdsIsAskedForAgainAfterTwentySeconds)
{
    s_server->Put(kDocument, "{}");
    Make("lf_IPromo");
    // A null string marks a numeric argument, here 1. It gives the request name the prefix
    // DebugExt, where the tests passing 0 see Ext_.
    Num("ipromo_initialize", {nullptr}, {1});
    ASSERT_TRUE(PumpUntil([&] { return Has("IPromo:  ads array = nil restart request after 20 second"); }));
    EXPECT_EQ(s_server->Requests(), (Lines{"/ipromo/get_promo.php?name=DebugExtcom.example.game_ios"}));
    EXPECT_TRUE(Has("IPromo:  url request: https://" + s_server->Host() +
                    "/ipromo/get_promo.php?name=DebugExtcom.example.game_ios"));
    EXPECT_TRUE(Has("IPromo:  request result: {}"));
    EXPECT_TRUE(Has("IPromo: Parse error. Invalid promo json"));
    // Stops one second short of the retry, so the request count must still be one.
    PumpFor(19000000);
    EXPECT_EQ(s_server->Requests().size(), 1u);
    EXPECT_EQ(Txt("ipromo_get"), "empty_promo");
    EXPECT_EQ(Num("ipromo_getPause"), 10);
    EXPECT_EQ(Num("ipromo_getLife"), 5);
    EXPECT_EQ(Txt("ipromo_getImg"), "");

    // The new document and its image have to be served before the clock moves on, since the retry
    // would otherwise read "{}" again.
    s_server->Put("/img/a.png", kImage);
    Serve(Ad("a.png", a));
    // Completes the twenty seconds: 19 pumped and 1 here.
    HostClock_Advance(1000000);
    ASSERT_TRUE(Ready());
    // The first document, the second document and its one image.
    EXPECT_EQ(s_server->Requests().size(), 3u);
    EXPECT_EQ(ReadFile(Caches() / "Promo0.png"), kImage);
    EXPECT_EQ(Num("ipromo_getPause"), 7);
    EXPECT_EQ(Num("ipromo_getLife"), 3);
    // The token is kept for the next launch, which compares it to decide whether to download the
    // images again.
    EXPECT_EQ(HostUserDefaults_Get("token").text, "t1");
}

// A list that is present but empty is not the same as a missing one: no retry follows even after
// thirty seconds.
TEST_F(Promo, AnEmptyListStaysNotReadyAndPostsNothing)
{
    Serve("");
    Make("lf_IPromo");
    Num("ipromo_initialize", {nullptr}, {0});
    // No post will come, so the test waits for the log line of the answer, with its text taken
    // from the very file the server sends.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return Has("IPromo:  request result: " +
                       ReadFile(s_server->dir / "www" / "ipromo/get_promo.php"));
        }));
    PumpFor(30000000);
    EXPECT_EQ(s_server->Requests(), (Lines{"/ipromo/get_promo.php?name=Ext_com.example.game_ios"}));
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(Txt("ipromo_get"), "empty_promo");
    // Without a promotion the link falls back to this fixed address.
    EXPECT_EQ(Txt("ipromo_getLink"), "https://tovira.com/");
}

TEST_F(Promo, AFailedImageDropsItsAdAndAnUnchangedTokenDownloadsNothing)
{
    // The first image is missing, the second cut off mid-body: only c's stays.
    s_server->Remove("/img/gone.png");
    // The last argument makes the server cut the body short, so this fetch starts well and then
    // fails.
    s_server->Put("/img/cut.png", std::string(4000, 'x'), true);
    s_server->Put("/img/c.png", kImage);
    Serve(Ad("gone.png", a) + "," + Ad("cut.png", a) + "," + Ad("c.png", c));
    Make("lf_IPromo");
    Num("ipromo_initialize", {nullptr}, {0});
    ASSERT_TRUE(Ready());
    // The surviving image is the third in the document yet is saved as number 0, so the numbers
    // run over the ads that were kept.
    EXPECT_EQ(ReadFile(Caches() / "Promo0.png"), kImage);
    EXPECT_FALSE(fs::exists(Caches() / "Promo1.png"));
    // Nothing but the images is left in the folder: no temporary file of a failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(Caches()), fs::directory_iterator()), 1);
    EXPECT_EQ(Txt("ipromo_getImg"), (Caches() / "Promo0.png").string());
    EXPECT_EQ(Txt("ipromo_getLink"), c);
    EXPECT_TRUE(Has("IPromo:  Image " + (Caches() / "Promo0.png").string() + " Saved SuccessFully"));

    // The next launch: the same token, so only the document is asked for.
    ExtensionBridge_Reset();
    // The old launch's fetches must be finished before the requests are cleared, or a late one
    // would be counted for the next launch.
    PublisherNet_JoinAll();
    s_server->ClearRequests();
    posts.clear();
    Serve(Ad("c.png", c));
    Make("lf_IPromo");
    Num("ipromo_initialize", {nullptr}, {0});
    ASSERT_TRUE(Ready());
    EXPECT_EQ(s_server->Requests().size(), 1u);
    EXPECT_EQ(ImageRequests(), 0u);
    // The picture comes from the file the previous launch saved, as none was requested this time.
    EXPECT_EQ(Txt("ipromo_getImg"), (Caches() / "Promo0.png").string());

    // A new token downloads every image again.
    ExtensionBridge_Reset();
    PublisherNet_JoinAll();
    posts.clear();
    Serve(Ad("c.png", c), "t2");
    Make("lf_IPromo");
    Num("ipromo_initialize", {nullptr}, {0});
    ASSERT_TRUE(Ready());
    // The requests were not cleared for this launch, but the previous one asked for no image, so
    // the one counted is new.
    EXPECT_EQ(ImageRequests(), 1u);
}

TEST_F(Promo, StoreLinksLeadToBundles)
{
    Make("lf_IPromo");
    // An empty bundle means the link leads nowhere. The two long links test the reach of the
    // search: the digits start at offset 199 in the accepted one and at 201 in the refused one.
    struct Case
    {
        std::string link, bundle;
    } cases[] = {
        {"https://apps.example/app/name/id222?pt=123&ct=x", "com.tovira.b"},
        {"https://apps.example/app/id333", "com.tovira.c"},
        {"com.tovira.anything", "com.tovira.anything"},
        {"com.partner.game", "com.partner.game"},
        {"https://apps.example/app/id999?pt=1", ""},
        {"https://apps.example/no/store/number", ""},
        {std::string(197, 'a') + "id111", "com.tovira.a"},
        {std::string(199, 'a') + "id111", ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.link);
        // Cleared for every case so that the lines of one link do not pile up on the next.
        lines.clear();
        EXPECT_EQ(Txt("ipromo_cut_bundle", {k.link.c_str()}), k.bundle);
    }
    lines.clear();
    Txt("ipromo_cut_bundle", {"https://apps.example/app/id999?pt=1"});
    EXPECT_EQ(lines, (Lines{"IPromo:  cut id = 999", "IPromo:  game id 999 is not in the store-id table"}));
    lines.clear();
    // The temporary string lives until the end of the full statement, so its pointer is valid for
    // the whole call.
    Txt("ipromo_cut_bundle", {(std::string(199, 'a') + "id111").c_str()});
    EXPECT_EQ(lines, (Lines{"IPromo:  link extract error"}));

    // Installed: listed and openable (b); not listed counts as installed too (d).
    EXPECT_EQ(Num("check_pack", {"com.tovira.a"}), 0);
    EXPECT_EQ(Num("check_pack", {"com.tovira.b"}), 1);
    lines.clear();
    // The bundle com.other.d has a store id and a query scheme but is missing from
    // delegate_bundles, and that list is the one that decides.
    EXPECT_EQ(Num("check_pack", {"com.other.d"}), 1);
    EXPECT_EQ(lines, (Lines{"IPromo:  bundle com.other.d not exist in actual delegate ",
                            "IPromo:  game com.other.d exist because not actual DelegateIos"}));
}

TEST_F(Promo, RotationSkipsInstalledAndUnlistedGames)
{
    for (const char* img : {"0.png", "1.png", "2.png", "3.png"})
        s_server->Put(std::string("/img/") + img, kImage);
    const std::string b = "https://apps.example/id222", d = "https://apps.example/id444";
    // The order sets the file numbers: a is 0, b is 1, d is 2 and c is 3.
    Serve(Ad("0.png", a) + "," + Ad("1.png", b) + "," + Ad("2.png", d) + "," + Ad("3.png", c));
    Make("lf_IPromo");
    Num("ipromo_initialize", {nullptr}, {0});
    ASSERT_TRUE(Ready());
    // a and c are eligible (listed, not installed); b is installed, d unlisted.
    EXPECT_EQ(Num("ipromo_validate"), 1);
    // Rotation begins with c, goes round to a and then back to c, so 3, 0, 3, passing over 1 and 2
    // each time.
    EXPECT_EQ(Txt("ipromo_get"), "{\"img\":Promo3.png,\"link\":" + c + "}");
    EXPECT_EQ(Txt("ipromo_get"), "{\"img\":Promo0.png,\"link\":" + a + "}");
    EXPECT_EQ(Txt("ipromo_get"), "{\"img\":Promo3.png,\"link\":" + c + "}");
    EXPECT_EQ(Num("ipromo_isPlayAds"), 0);

    // c installed as well: a is the lone one, given again with the full path.
    handlers = {"com.tovira.b", "com.tovira.c"};
    // The previous answer was c, so a is a change and comes by its bare name. The next call has
    // nothing else to offer and repeats a, this time with the full path.
    EXPECT_EQ(Txt("ipromo_get"), "{\"img\":Promo0.png,\"link\":" + a + "}");
    EXPECT_EQ(Txt("ipromo_get"), "{\"img\":" + (Caches() / "Promo0.png").string() + ",\"link\":" + a + "}");
    // With a installed too, no game is eligible, and both the check and the getter have to say so.
    handlers.push_back("com.tovira.a");
    lines.clear();
    EXPECT_EQ(Num("ipromo_validate"), 0);
    EXPECT_TRUE(Has("IPromo:  dont have game to show"));
    EXPECT_EQ(Txt("ipromo_get"), "empty_promo");
}

TEST_F(Promo, ADynamicLinkNamesThisGame)
{
    s_server->Put("/img/0.png", kImage);
    // The word bundle stands as a value twice, with a parameter between that must stay untouched.
    // Both become com.example.game, the identifier that Config writes.
    const std::string link = "com.tovira.a?ref=bundle&x=utm_source&from=bundle";
    Serve(Ad("0.png", link));
    Make("lf_IPromo");
    Num("ipromo_initialize", {nullptr}, {0});
    ASSERT_TRUE(Ready());
    EXPECT_EQ(Txt("ipromo_getLink"), "com.tovira.a?ref=com.example.game&x=utm_source&from=com.example.game");
    // This link gives 1, where the plain https store links of the rotation test give 0.
    EXPECT_EQ(Num("ipromo_isPlayAds"), 1);
}
