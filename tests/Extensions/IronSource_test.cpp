// lf_iron_source as a game reaches it: the age, tracking and consent flow
// against the consent server on 127.0.0.1 and the dialog responder, the
// mediation double's start and its delegate reports as the game's maps, the
// banner layout, and impression revenue at the test collector.
#include "Extensions/IronSource.h"
#include "AdsGame.h"

#include <json-c/json.h>

using namespace adsgame;

namespace
{
HostDialogAnswer Yes()
{
    return HostDialogAnswer{};
}
HostDialogAnswer No()
{
    HostDialogAnswer a;
    a.accept = false;
    return a;
}

std::string Init(double adult, const std::string& inter = "inter_unit_0001", const std::string& banner = "banner_unit_0002",
                 const std::string& reward = "reward_unit_0003")
{
    return Do(Call("IronSource_Init", {Str("app-key-secret-9c1d"), Num(adult), Str(inter), Str(banner), Str(reward)}));
}

class Iron : public AdsGame
{
  protected:
    void SetUp() override
    {
        AdsGame::SetUp();
        AdServices_UseMediation(&mediation);
    }
    // The user defaults the game starts with (the save area's file).
    void Defaults(const std::string& json)
    {
        fs::create_directories(dir / "save");
        std::ofstream(dir / "save" / "userdefaults.json") << json;
        HostUserDefaults_Reload();
    }
    UserDefaultValue Stored(const char* key)
    {
        HostUserDefaults_Reload();
        return HostUserDefaults_Get(key);
    }
    // Lines that hold the app key or a whole unit id: none may.
    void NoWholeKeys()
    {
        for (const std::string& l : lines)
            for (const char* key : {"app-key-secret", "inter_unit_0", "banner_unit_0", "reward_unit_0"})
                EXPECT_EQ(l.find(key), std::string::npos) << l;
    }
    int Starts() const { return (int)std::count_if(mediation.calls.begin(), mediation.calls.end(),
                                                   [](const std::string& c) { return c.rfind("start", 0) == 0; }); }
    MediationDouble mediation;
};

// The lines of a trace from the first that starts with `from`.
Lines From(const Lines& traced, const std::string& from)
{
    for (size_t i = 0; i < traced.size(); ++i)
        if (traced[i].rfind(from, 0) == 0) return Lines(traced.begin() + (long)i, traced.end());
    return {};
}
bool Has(const Lines& traced, const std::string& line)
{
    return std::find(traced.begin(), traced.end(), line) != traced.end();
}
} // namespace

TEST_F(Iron, AnAdultWhoAllowsTrackingGivesConsentThroughTheForm)
{
    Options("");
    Put("consent.txt", "required");
    HostDialogs_SetResponder(HostDialogs_Answers({Yes(), Yes()}));
    const Lines traced = Traced(Game(Init(1)), 12, "fake:1000000");
    EXPECT_EQ(traced, (Lines{"ATT user dont answer", "show ATT", "ATT set true", "start check gdpr",
                             "REQUIRED: go show form", "show form GDPR", "user answer on the form GDPR",
                             "start check gdpr", "OBTAINED: go initialize all complete",
                             "IronSource initialize with code:  9c1d", "T IronSource initialize with code:  9c1d",
                             "T Banner initialize with code:  0002", "T Inter initialize with code:  0001",
                             "T Reward initialize with code:  0003", "adult mode initialize",
                             "T IronSource initialize with adult mode", "start read consent",
                             "user set consent true", "T user set consent true",
                             // the map reaches the game in the frame's async pass
                             "map iron_source cmp consent_get 1", "Ironsource initialize successful:  9c1d"}));
    ASSERT_EQ(HostDialogs_Presented().size(), 2u);
    EXPECT_EQ(HostDialogs_Presented()[0].title, "Tracking");
    EXPECT_EQ(HostDialogs_Presented()[1].title, "Privacy");
    EXPECT_EQ(Stored("IABTCF_PurposeConsents").text, "1111111111");
    EXPECT_EQ(Stored("tracking_authorization").number, 3);
    EXPECT_EQ(mediation.startKey, "app-key-secret-9c1d");
    EXPECT_EQ(mediation.calls.back(), "rewarded create reward_unit_0003");
    NoWholeKeys();
}

TEST_F(Iron, TheOtherTrackingAnswers)
{
    struct Case
    {
        const char* name;
        std::vector<HostDialogAnswer> answers;
        const char* stored; // the user defaults before the game
        Lines expected;     // from the first line on
        int starts;
    } cases[] = {
        {"denied", {No()}, "{}", {"ATT user dont answer", "show ATT", "ATT set false", "IronSource initialize with code:  9c1d"}, 1},
        {"restricted", {}, R"({"tracking_authorization": 1})", {"ATT block for child", "IronSource initialize with code:  9c1d"}, 1},
        // a prompt nothing can show: not determined, and the flow waits
        {"unanswered", {}, "{}", {"ATT user dont answer", "show ATT"}, 0},
    };
    for (const Case& c : cases)
    {
        Options("");
        Put("consent.txt", "required");
        Defaults(c.stored);
        HostDialogs_SetResponder(HostDialogs_Answers(c.answers));
        mediation.calls.clear();
        const Lines traced = Traced(Game(Init(1)), 8, "fake:1000000");
        EXPECT_EQ(Lines(traced.begin(), traced.begin() + (long)std::min(traced.size(), c.expected.size())), c.expected)
            << c.name;
        EXPECT_EQ(Starts(), c.starts) << c.name;
        if (c.starts) EXPECT_TRUE(Has(traced, "user decline ATT permission initialize withot consent configuration")) << c.name;
        EXPECT_FALSE(Has(traced, "map iron_source cmp consent_get 1")) << c.name;
        // The consent server is asked only for a player who allowed tracking.
        EXPECT_EQ(Count("consent_requests"), 0) << c.name;
        ExtensionBridge_Reset();
        fs::remove_all(dir / "save");
    }
}

TEST_F(Iron, AChildWithoutAnAgeWaitsForTheAgeGate)
{
    Options("");
    Put("consent.txt", "required");
    // Without the age nothing starts, however long the game runs.
    Lines traced = Traced(Game(Init(0)), 20, "fake:1000000");
    EXPECT_EQ(traced, (Lines{"start initialize child mode", "start check gdpr", "REQUIRED: go show form",
                             "child year is not set: age gate dialog is due", "map iron_source cmp age_gate 1"}));
    EXPECT_EQ(Starts(), 0);
    ExtensionBridge_Reset();
    // The game answers the age gate with an age of 0: 1 is stored, and the child
    // of 13 or less starts without consent configuration.
    traced = Traced(Game(Init(0), {{"age_gate", Do(Call("IronSource_setAge", {Num(0)}))}}), 12, "fake:1000000");
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "map iron_source cmp age_gate 1"), 1);
    EXPECT_EQ(From(traced, "setting age"),
              (Lines{"setting age, check gdpr for show form or init", "start check gdpr", "REQUIRED: go show form",
                     "child year <=13", "IronSource initialize with code:  9c1d",
                     "T IronSource initialize with code:  9c1d", "T Banner initialize with code:  0002",
                     "T Inter initialize with code:  0001", "T Reward initialize with code:  0003",
                     "T IronSource initialize with child mode", "Ironsource initialize successful:  9c1d"}));
    EXPECT_EQ(Stored("old").number, 1);
    EXPECT_EQ(Starts(), 1);
    EXPECT_TRUE(HostDialogs_Presented().empty());
}

TEST_F(Iron, AnOlderChildIsAskedForConsent)
{
    Options("");
    Put("consent.txt", "required");
    Defaults(R"({"old": 15})");
    HostDialogs_SetResponder(HostDialogs_Answers({No()}));
    const Lines traced = Traced(Game(Init(0)), 12, "fake:1000000");
    EXPECT_TRUE(Has(traced, "child year successfuly set >13 show consent"));
    // The answer no: the consent string holds 0s, so the flag passed is "not given".
    EXPECT_TRUE(Has(traced, "child user set consent fail"));
    EXPECT_TRUE(Has(mediation.calls, "consent 0"));
    EXPECT_EQ(Stored("IABTCF_PurposeConsents").text, "0000000000");
}

TEST_F(Iron, ConsentStringsReadAsGivenOrNot)
{
    struct Case
    {
        const char* defaults;
        const char* result;
    } cases[] = {
        {R"({"IABTCF_PurposeConsents": "1101"})", "consent 0"},
        {R"({"IABTCF_PurposeConsents": "1111"})", "consent 1"},
        {R"({"IABTCF_PurposeConsents": ""})", "consent 1"},
        {"{}", "consent 1"}, // missing: given
    };
    for (const Case& c : cases)
    {
        Options("");
        Defaults(c.defaults);
        const Lines traced = Traced(Game(Say("consent", Call("IronSource_readConsent"))), 1);
        EXPECT_EQ(traced.back(), c.result) << c.defaults;
        EXPECT_EQ(traced.front(), "start read consent");
        ExtensionBridge_Reset();
        fs::remove_all(dir / "save");
    }
}

TEST_F(Iron, AnOfflineConsentCheckIsRetriedEvery30Seconds)
{
    // No answer from the consent server (status 500: an error, as a network failure is).
    Options("");
    // The age asked for at once replaces the first check: one pending check, never more.
    const Lines traced =
        Traced(Game(Init(0) + Do(Call("IronSource_setAge", {Num(20)}))), 66, "fake:1000000");
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "check GDPR fail network"), 3);
    EXPECT_EQ(Count("consent_requests"), 3);
    EXPECT_TRUE(Has(traced, "Error: the consent server answered status 500"));
    EXPECT_EQ(Starts(), 0);
    ExtensionBridge_Reset();
    // A port nothing listens on.
    Options("ConsentURL=http://127.0.0.1:1/consent\n");
    const Lines refused = Traced(Game(Init(0)), 35, "fake:1000000");
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "check GDPR fail network"), 2);
}

TEST_F(Iron, AConsentResetAsksAgainAndStartsNothingNew)
{
    Options("");
    Put("consent.txt", "required");
    Defaults(R"({"tracking_authorization": 3})");
    HostDialogs_SetResponder(HostDialogs_Answers({Yes(), No()}));
    // Once the rewarded video has loaded (50 s after the start) the game resets the consent.
    const Lines traced = Traced(Game(Init(1), {{"load", Do(Call("IronSource_resetConsent")) , "reward"}}), 60,
                                "fake:1000000");
    EXPECT_EQ(From(traced, "reset consent"),
              (Lines{"reset consent", "start check gdpr", "REQUIRED: go show form", "show form after resetConsent",
                     "show form GDPR", "user answer on the form GDPR", "start check gdpr",
                     "OBTAINED: go initialize all complete", "reset consent successfuly new consent updated"}));
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(Stored("IABTCF_PurposeConsents").text, "0000000000");
}

TEST_F(Iron, PrivacyMetaData)
{
    struct Case
    {
        double adult;
        Lines meta;
    } cases[] = {
        {1, {"meta InMobi_AgeRestricted=NO", "meta AdMob_TFCD=false", "meta AdMob_TFUA=false",
             "meta is_child_directed=NO", "meta UnityAds_coppa=NO", "meta do_not_sell=YES"}},
        {0, {"meta InMobi_AgeRestricted=YES", "meta AdMob_TFCD=true", "meta AdMob_TFUA=true",
             "meta is_child_directed=YES", "meta UnityAds_coppa=NO", "meta do_not_sell=YES"}},
    };
    for (const Case& c : cases)
    {
        Options("");
        Put("consent.txt", "not_required");
        Defaults(R"({"tracking_authorization": 2})");
        mediation.calls.clear();
        Traced(Game(Init(c.adult)), 8, "fake:1000000");
        Lines expected = c.meta;
        expected.push_back("start rewardedvideo banner interstitial user UserId");
        EXPECT_EQ(Lines(mediation.calls.begin(), mediation.calls.begin() + (long)std::min<size_t>(7, mediation.calls.size())),
                  expected)
            << c.adult;
        ExtensionBridge_Reset();
        fs::remove_all(dir / "save");
    }
}
