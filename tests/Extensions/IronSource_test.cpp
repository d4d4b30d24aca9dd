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
// A default answer accepts; No() has to clear the flag.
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

// Builds the game code that calls IronSource_Init; adult is 1 for an adult and 0 for a child. The
// key and the ids end in different four characters, so the log lines, which show only those four,
// still tell them apart.
std::string Init(double adult, const std::string& inter = "inter_unit_0001",
                 const std::string& banner = "banner_unit_0002",
                 const std::string& reward = "reward_unit_0003")
{
    return Do(Call("IronSource_Init",
                   {Str("app-key-secret-9c1d"), Num(adult), Str(inter), Str(banner), Str(reward)}));
}

// Replaces the mediation package with a double that records each call made to it and sends the
// reports a test has scripted.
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
        // The folder may be missing, as the tests with several cases delete it between them. The
        // reload makes the new file count at once.
        fs::create_directories(dir / "save");
        std::ofstream(dir / "save" / "userdefaults.json") << json;
        HostUserDefaults_Reload();
    }
    UserDefaultValue Stored(const char* key)
    {
        // Reloads first, so the value comes from what the game saved and not from what was loaded
        // before it ran.
        HostUserDefaults_Reload();
        return HostUserDefaults_Get(key);
    }
    // Lines that hold the app key or a whole unit id: none may.
    void NoWholeKeys()
    {
        // Searches for the beginnings of the key and the ids. The last four characters may be
        // logged, so "9c1d" or "0002" alone passes.
        for (const std::string& l : lines)
            for (const char* key : {"app-key-secret", "inter_unit_0", "banner_unit_0", "reward_unit_0"})
                EXPECT_EQ(l.find(key), std::string::npos) << l;
    }
    int Starts() const
    {
        // Counts over the whole life of the double: a test with several runs has to clear the
        // calls or expect the sum.
        return (int)std::count_if(mediation.calls.begin(), mediation.calls.end(),
                                  [](const std::string& c) { return c.rfind("start", 0) == 0; });
    }
    // Services hold its address from SetUp on. Tests that need a fresh double assign a new one to
    // this member, which keeps the address valid.
    MediationDouble mediation;
};

// The lines of a trace from the first that starts with `from`.
Lines From(const Lines& traced, const std::string& from)
{
    for (size_t i = 0; i < traced.size(); ++i)
        if (traced[i].rfind(from, 0) == 0) return Lines(traced.begin() + (long)i, traced.end());
    // An absent line gives an empty list, so the caller's comparison fails and shows what was
    // expected.
    return {};
}
// Matches a whole line, not a beginning: "banner load" does not match "banner loaded".
bool Has(const Lines& traced, const std::string& line)
{
    return std::find(traced.begin(), traced.end(), line) != traced.end();
}
} // namespace

TEST_F(Iron, AnAdultWhoAllowsTrackingGivesConsentThroughTheForm)
{
    // The full adult path: the tracking prompt, the consent check, the form, a second check, and
    // only then the start of the service.
    Options("");
    Put("consent.txt", "required");
    // Answers are used in the order the dialogs appear: the first goes to the tracking prompt, the
    // second to the consent form.
    HostDialogs_SetResponder(HostDialogs_Answers({Yes(), Yes()}));
    // The clock moves one second a frame, so this is about 12 seconds of play.
    Traced(Game(Init(1)), 12, "fake:1000000");
    EXPECT_EQ(gameLines, (Lines{"map iron_source cmp consent_get 1"}));
    // The order is the point here: an answered form does not start the service by itself, but
    // leads to another check, and the start follows its OBTAINED.
    EXPECT_EQ(glueLines, (Lines{"ATT user dont answer",
                                "show ATT",
                                "ATT set true",
                                "start check gdpr",
                                "REQUIRED: go show form",
                                "show form GDPR",
                                "user answer on the form GDPR",
                                "start check gdpr",
                                "OBTAINED: go initialize all complete",
                                "IronSource initialize with code:  9c1d",
                                "T IronSource initialize with code:  9c1d",
                                "T Banner initialize with code:  0002",
                                "T Inter initialize with code:  0001",
                                "T Reward initialize with code:  0003",
                                "adult mode initialize",
                                "T IronSource initialize with adult mode",
                                "start read consent",
                                "user set consent true",
                                "T user set consent true",
                                "Ironsource initialize successful:  9c1d"}));
    // An ASSERT, because the next lines index both entries.
    ASSERT_EQ(HostDialogs_Presented().size(), 2u);
    EXPECT_EQ(HostDialogs_Presented()[0].title, "Tracking");
    EXPECT_EQ(HostDialogs_Presented()[1].title, "Privacy");
    // A yes is stored as ten 1s; a no gives ten 0s, as the older child's test shows.
    EXPECT_EQ(Stored("IABTCF_PurposeConsents").text, "1111111111");
    EXPECT_EQ(Stored("tracking_authorization").number, 3);
    // The package gets the whole key, while the log shows its last four characters.
    EXPECT_EQ(mediation.startKey, "app-key-secret-9c1d");
    EXPECT_EQ(mediation.calls.back(), "rewarded create reward_unit_0003");
    NoWholeKeys();
}

// Without permission to track, the consent check is skipped: a refusal or a restriction leads
// straight to the start, and a prompt without an answer leads nowhere.
TEST_F(Iron, TheOtherTrackingAnswers)
{
    struct Case
    {
        const char* name;
        std::vector<HostDialogAnswer> answers;
        const char* stored; // the user defaults before the game
        Lines expected;     // from the first line on
        // How often the package is asked to start: 1 where tracking is settled, 0 while the prompt
        // is still open.
        int starts;
    } cases[] = {
        {"denied",
         {No()},
         "{}",
         {"ATT user dont answer", "show ATT", "ATT set false", "IronSource initialize with code:  9c1d"},
         1},
        {"restricted",
         {},
         R"({"tracking_authorization": 1})",
         {"ATT block for child", "IronSource initialize with code:  9c1d"},
         1},
        // a prompt nothing can show: not determined, and the flow waits
        {"unanswered", {}, "{}", {"ATT user dont answer", "show ATT"}, 0},
    };
    for (const Case& c : cases)
    {
        Options("");
        Put("consent.txt", "required");
        // Status 1 is stored before the game runs, so the restricted case never shows the prompt.
        // The other two cases start with no status.
        Defaults(c.stored);
        HostDialogs_SetResponder(HostDialogs_Answers(c.answers));
        // One double serves all cases, so its calls are cleared or Starts() would add them up.
        mediation.calls.clear();
        const Lines traced = Traced(Game(Init(1)), 8, "fake:1000000");
        // Compares just the beginning of the trace; the min keeps a trace that is too short within
        // its bounds, and the comparison then fails.
        EXPECT_EQ(Lines(traced.begin(), traced.begin() + (long)std::min(traced.size(), c.expected.size())),
                  c.expected)
            << c.name;
        EXPECT_EQ(Starts(), c.starts) << c.name;
        if (c.starts)
        {
            EXPECT_TRUE(Has(traced, "user decline ATT permission initialize withot consent configuration"))
                << c.name;
        }
        EXPECT_FALSE(Has(traced, "map iron_source cmp consent_get 1")) << c.name;
        // The consent server is asked only for a player who allowed tracking.
        EXPECT_EQ(Count("consent_requests"), 0) << c.name;
        // Both the extension's state and the save folder must go: a tracking status stored by one
        // case would keep the next from being asked.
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
    // The form is due, but which path a child takes depends on the age, so the flow stops at a
    // single age_gate map and does not repeat it in 20 seconds.
    EXPECT_EQ(traced,
              (Lines{"start initialize child mode", "start check gdpr", "REQUIRED: go show form",
                     "child year is not set: age gate dialog is due", "map iron_source cmp age_gate 1"}));
    EXPECT_EQ(Starts(), 0);
    // Drops the first run's state. The save folder can stay, because no age was stored and the
    // gate is asked for again below.
    ExtensionBridge_Reset();
    // The game answers the age gate with an age of 0: 1 is stored, and the child
    // of 13 or less starts without consent configuration.
    traced = Traced(Game(Init(0), {{"age_gate", Do(Call("IronSource_setAge", {Num(0)})), ""}}), 12,
                    "fake:1000000");
    // Asked for once only: the age that the game sets in answer satisfies the second check.
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "map iron_source cmp age_gate 1"), 1);
    // Setting the age runs the consent check again. It still says REQUIRED, but the stored age of
    // 1 takes the branch for 13 or less, which starts the service without a form.
    EXPECT_EQ(From(traced, "setting age"),
              (Lines{"setting age, check gdpr for show form or init", "start check gdpr",
                     "REQUIRED: go show form", "child year <=13", "IronSource initialize with code:  9c1d",
                     "T IronSource initialize with code:  9c1d", "T Banner initialize with code:  0002",
                     "T Inter initialize with code:  0001", "T Reward initialize with code:  0003",
                     "T IronSource initialize with child mode", "Ironsource initialize successful:  9c1d"}));
    EXPECT_EQ(Stored("old").number, 1);
    EXPECT_EQ(Starts(), 1);
    // A child of this age sees neither the tracking prompt nor the consent form.
    EXPECT_TRUE(HostDialogs_Presented().empty());
}

TEST_F(Iron, AnOlderChildIsAskedForConsent)
{
    Options("");
    Put("consent.txt", "required");
    // The age is stored before the game runs, so no age gate comes up, and 15 is above the limit
    // of 13.
    Defaults(R"({"old": 15})");
    // One answer is enough: a child is not shown the tracking prompt, so it goes to the consent
    // form.
    HostDialogs_SetResponder(HostDialogs_Answers({No()}));
    const Lines traced = Traced(Game(Init(0)), 12, "fake:1000000");
    EXPECT_TRUE(Has(traced, "child year successfuly set >13 show consent"));
    // The answer no: the consent string holds 0s, so the flag passed is "not given".
    EXPECT_TRUE(Has(traced, "child user set consent fail"));
    EXPECT_TRUE(Has(mediation.calls, "consent 0"));
    EXPECT_EQ(Stored("IABTCF_PurposeConsents").text, "0000000000");
}

// Consent counts as given only when no purpose is refused: "1101" has a single 0 and reads as 0,
// while "1111" reads as 1.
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
        // Reads the consent without IronSource_Init. One frame is enough, as the function returns
        // its result directly.
        const Lines traced = Traced(Game(Say("consent", Call("IronSource_readConsent"))), 1);
        // The function logs its own line first, and the game's print of the result comes last.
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
    const Lines traced = Traced(Game(Init(0) + Do(Call("IronSource_setAge", {Num(20)}))), 66, "fake:1000000");
    // Checks fall at about 0, 30 and 60 seconds, so 66 frames of one second hold 3. Had both Init
    // and setAge kept a check of their own, there would be twice as many.
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "check GDPR fail network"), 3);
    // The server's own count agrees, so no request was made beyond those logged.
    EXPECT_EQ(Count("consent_requests"), 3);
    EXPECT_TRUE(Has(traced, "Error: the consent server answered status 500"));
    EXPECT_EQ(Starts(), 0);
    ExtensionBridge_Reset();
    // A port nothing listens on.
    Options("ConsentURL=http://127.0.0.1:1/consent\n");
    const Lines refused = Traced(Game(Init(0)), 35, "fake:1000000");
    // A refused connection is treated like the error status: 35 seconds hold the checks at about 0
    // and 30 seconds.
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "check GDPR fail network"), 2);
}

TEST_F(Iron, AFormNothingCanShowIsAskedForAgainAfter30Seconds)
{
    // Status unknown: the form is due, and no dialog host answers it.
    Options("");
    Put("consent.txt", "unknown");
    // Tracking is already allowed, so the flow goes to the consent check without a prompt.
    Defaults(R"({"tracking_authorization": 3})");
    HostDialogs_SetResponder(HostDialogs_Answers({}));
    const Lines traced = Traced(Game(Init(1)), 65, "fake:1000000");
    // Each failed form leads to a new check 30 seconds later, and not just to a new form: 65
    // seconds hold three forms, three errors and three requests.
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "UKNOWN: go show form"), 3);
    EXPECT_EQ(
        std::count(traced.begin(), traced.end(), "error show form the consent form cannot be shown here"), 3);
    EXPECT_EQ(Count("consent_requests"), 3);
    EXPECT_EQ(Starts(), 0);
    // Answered at last: obtained, and the service starts.
    ExtensionBridge_Reset();
    // The server still says unknown; only the dialog's answer differs from the run before.
    HostDialogs_SetResponder(HostDialogs_Answers({Yes()}));
    const Lines answered = Traced(Game(Init(1)), 8, "fake:1000000");
    const Lines flow = From(answered, "UKNOWN");
    // From the form on, six lines lead to the start. The min keeps a shorter trace within its
    // bounds.
    EXPECT_EQ(
        Lines(flow.begin(), flow.begin() + (long)std::min<size_t>(6, flow.size())),
        (Lines{"UKNOWN: go show form", "show form GDPR", "user answer on the form GDPR", "start check gdpr",
               "OBTAINED: go initialize all complete", "IronSource initialize with code:  9c1d"}));
    // The double was not cleared, so this also covers the first run, which added no start.
    EXPECT_EQ(Starts(), 1);
}

TEST_F(Iron, AConsentResetAsksAgainAndStartsNothingNew)
{
    Options("");
    Put("consent.txt", "required");
    // With tracking already allowed, both answers below go to the consent form: yes before the
    // start, no after the reset.
    Defaults(R"({"tracking_authorization": 3})");
    HostDialogs_SetResponder(HostDialogs_Answers({Yes(), No()}));
    // Once the rewarded video has loaded (50 s after the start) the game resets the consent.
    const Lines traced =
        Traced(Game(Init(1), {{"load", Do(Call("IronSource_resetConsent")), "reward"}}), 75, "fake:1000000");
    // A reset repeats the check and the form, but its OBTAINED ends in the line about the new
    // consent where a first flow would go on to initialize.
    EXPECT_EQ(
        From(traced, "reset consent"),
        (Lines{"reset consent", "start check gdpr", "REQUIRED: go show form", "show form after resetConsent",
               "show form GDPR", "user answer on the form GDPR", "start check gdpr",
               "OBTAINED: go initialize all complete", "reset consent successfuly new consent updated"}));
    // Still the one start from before the reset.
    EXPECT_EQ(Starts(), 1);
    // The second answer has replaced the 1s stored by the first.
    EXPECT_EQ(Stored("IABTCF_PurposeConsents").text, "0000000000");
}

TEST_F(Iron, PrivacyMetaData)
{
    struct Case
    {
        double adult;
        // The settings passed to the package, in the order of the calls.
        Lines meta;
    } cases[] = {
        {1,
         {"meta InMobi_AgeRestricted=NO", "meta AdMob_TFCD=false", "meta AdMob_TFUA=false",
          "meta is_child_directed=NO", "meta UnityAds_coppa=NO", "meta do_not_sell=YES"}},
        {0,
         {"meta InMobi_AgeRestricted=YES", "meta AdMob_TFCD=true", "meta AdMob_TFUA=true",
          "meta is_child_directed=YES", "meta UnityAds_coppa=NO", "meta do_not_sell=YES"}},
    };
    for (const Case& c : cases)
    {
        Options("");
        // Consent is not required here, so the child case starts as well, although no age is
        // stored.
        Put("consent.txt", "not_required");
        Defaults(R"({"tracking_authorization": 2})");
        // The double is shared by both cases, and the comparison below begins at its first call.
        mediation.calls.clear();
        Traced(Game(Init(c.adult)), 8, "fake:1000000");
        Lines expected = c.meta;
        // The start has to be the seventh call: all six settings reach the package before it
        // starts.
        expected.push_back("start rewardedvideo banner interstitial user UserId");
        EXPECT_EQ(Lines(mediation.calls.begin(),
                        mediation.calls.begin() + (long)std::min<size_t>(7, mediation.calls.size())),
                  expected)
            << c.adult;
        ExtensionBridge_Reset();
        fs::remove_all(dir / "save");
    }
}

namespace
{
// An adult who denied tracking, outside the consent rules: the service starts at once.
class IronStarted : public Iron
{
  protected:
    // Prepares the settings only; the service starts when the test runs a game that calls Init.
    // Call it before Traced.
    void Start(const std::string& extra = "")
    {
        Options(extra);
        Put("consent.txt", "not_required");
        Defaults(R"({"tracking_authorization": 2})");
    }
};
} // namespace

TEST_F(IronStarted, DelegateReportsBecomeMapsInOrder)
{
    Start();
    // After a show of this unit the double sends these reports, in this order.
    mediation.showReports["reward_unit_0003"] = {"shown", "rewarded", "closed"};
    mediation.showReports["inter_unit_0001"] = {"clicked", "showfail"};
    // Here the trigger is the recorded call "banner shown": the click and the info change follow
    // once the game makes the banner visible.
    mediation.on["banner shown"] = {{"banner_unit_0002", "clicked"}, {"banner_unit_0002", "changed"}};
    // Runs when the rewarded video has loaded. The interstitial and the banner are requested only
    // here, so their reports come after the reward's load.
    const std::string onReward = Say("check", Call("IronSource_RewardVideo_check")) +
                                 Do(Call("IronSource_RewardVideo_show", {Str("level_end")})) +
                                 Do(Call("IronSource_LoadInterstitial")) +
                                 Do(Call("IronSource_AddBanner", {Str("")}));
    const std::string onInter = Do(Call("IronSource_ShowInterstitial", {Str("")}));
    // Asks for the display state before and after the banner is made visible, which gives 0 and
    // then 1.
    const std::string onBanner = Say("on display", Call("IronSource_BannerOnDisplay")) +
                                 Do(Call("IronSource_SetBannerVisibility", {Num(1)})) +
                                 Say("on display", Call("IronSource_BannerOnDisplay")) +
                                 Say("loaded", Call("IronSource_getBanner")) +
                                 Say("visible", Call("IronSource_getVisibility"));
    // Runs on the banner's click. The banner is removed first, so getBanner gives 0, and the check
    // gives 0 as the one rewarded video has been shown.
    const std::string onBannerClick = Do(Call("IronSource_RemoveBanner")) +
                                      Say("loaded", Call("IronSource_getBanner")) +
                                      Say("check", Call("IronSource_RewardVideo_check"));
    // Each reaction names an event, the code to run and the ad format it belongs to. The rewarded
    // video loads 50 seconds after the start, so 56 frames of one second leave a few for
    // everything that follows.
    const Lines traced = Traced(Game(Init(1), {{"load", onReward, "reward"},
                                               {"load", onInter, "inter"},
                                               {"load", onBanner, "banner"},
                                               {"click", onBannerClick, "banner"}}),
                                56, "fake:1000000");
    (void)traced;
    // The game's maps and its reactions' lines, in order.
    EXPECT_EQ(From(gameLines, "map iron_source reward load"),
              (Lines{"map iron_source reward load 1", "check 1", "map iron_source reward show 1",
                     "map iron_source reward congrat 1", "map iron_source reward close 1",
                     // hidden once loaded until the game shows it
                     "map iron_source banner load 1", "on display 0", "on display 1", "loaded 1", "visible 1",
                     "map iron_source inter load 1", "map iron_source banner click 1", "loaded 0", "check 0",
                     "map iron_source inter click 1", "map iron_source inter show 0"}));
    // The glue's lines, in order (the banner's info change is ignored).
    EXPECT_EQ(From(glueLines, "reward video loaded"),
              (Lines{"reward video loaded", "have reward video", "have reward video",
                     "reward show placement : level_end", "reward video show success", "reward video congrat",
                     "reward video close", "banner loaded", "inter loaded", "BANNER CLICK", "has inter",
                     "inter show", "dont have reward video", "inter click", "inter show fail"}));
    // What the package was asked, the audio device paused while each full-screen ad was up.
    EXPECT_EQ(From(mediation.calls, "load reward"),
              (Lines{"load reward_unit_0003", "show reward_unit_0003 [level_end] audio paused 1",
                     "banner create banner_unit_0002 320x50 []", "banner load", "banner hidden",
                     "load inter_unit_0001", "banner shown", "banner refresh on",
                     "show inter_unit_0001 [] audio paused 1", "banner destroy"}));
    // The rewarded video was closed and the interstitial failed to show; both ways end the pause
    // that the show began.
    EXPECT_EQ(IronSource_AudioPauses(), 0);
}

TEST_F(IronStarted, TheOtherShowReports)
{
    // The rows the first run leaves out: a rewarded click and failed show, an interstitial shown and closed.
    Start();
    // No "closed" follows a failed show, so the failure itself has to end the audio pause.
    mediation.showReports["reward_unit_0003"] = {"clicked", "showfail"};
    mediation.showReports["inter_unit_0001"] = {"shown", "closed"};
    const Lines traced = Traced(
        Game(Init(1),
             {{"load",
               Do(Call("IronSource_RewardVideo_show", {Str("")})) + Do(Call("IronSource_LoadInterstitial")),
               "reward"},
              {"load", Do(Call("IronSource_ShowInterstitial", {Str("pause")})), "inter"}}),
        56, "fake:1000000");
    (void)traced;
    // A failed show reaches the game as the same "show" event as a successful one, with 0 in place
    // of 1.
    EXPECT_EQ(From(gameLines, "map iron_source reward load"),
              (Lines{"map iron_source reward load 1", "map iron_source reward click 1",
                     "map iron_source reward show 0", "map iron_source inter load 1",
                     "map iron_source inter show 1", "map iron_source inter close 1"}));
    EXPECT_EQ(From(glueLines, "have reward video"),
              (Lines{"have reward video", "reward video click", "reward video show fail", "inter loaded",
                     "has inter", "inter show", "inter show placement : pause", "inter show successfuly",
                     "inter close"}));
    EXPECT_TRUE(Has(mediation.calls, "show inter_unit_0001 [pause] audio paused 1"));
    // One show failed and one was closed, and no pause is left over.
    EXPECT_EQ(IronSource_AudioPauses(), 0);
}

TEST_F(IronStarted, LoadFailuresAndEqualUnitIds)
{
    Start();
    mediation.loadResult["reward_unit_0003"] = "fail";
    // A failed rewarded load tries again 50 s later.
    const Lines traced = Traced(Game(Init(1)), 30, "fake:5000000");
    // 30 frames of 5 seconds make about 150 seconds: the first load comes about 50 seconds after
    // the start and the retry 50 seconds after that, while a third would fall past the end.
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "map iron_source reward load 0"), 2);
    EXPECT_EQ(From(traced, "reward video load fail"),
              (Lines{"reward video load fail", "the double has no fill", "map iron_source reward load 0",
                     "reward video load fail", "the double has no fill", "map iron_source reward load 0"}));
    ExtensionBridge_Reset();
    // Equal banner and interstitial ids: one report, a map for each format.
    mediation = MediationDouble();
    // The reward's failed load still triggers the reaction below: a "load" reaction runs for a map
    // with 0 as well as with 1.
    mediation.loadResult["reward_unit_0003"] = "fail";
    mediation.loadResult["same_unit"] = "fail";
    const Lines same = Traced(Game(Init(1, "same_unit", "same_unit"),
                                   {{"load", Do(Call("IronSource_AddBanner", {Str("top")})), "reward"}}),
                              20, "fake:5000000");
    // The glue logs the failure for both formats before the game gets either map.
    EXPECT_EQ(
        From(same, "banner fail load"),
        (Lines{"banner fail load", "the double has no fill", "inter fail loaded", "the double has no fill",
               "map iron_source banner load 0", "map iron_source inter load 0"}));
    EXPECT_TRUE(Has(mediation.calls, "banner create same_unit 320x50 [top]"));
}

TEST_F(Iron, NotInitialized)
{
    // The shipped mediation has no ad network here; the double refuses too.
    for (bool shipped : {true, false})
    {
        Options("");
        Put("consent.txt", "not_required");
        Defaults(R"({"tracking_authorization": 2})");
        mediation = MediationDouble();
        // The double takes the start call and refuses it.
        mediation.startOk = false;
        // Null selects the shipped mediation, so the double sees no calls in that round.
        AdServices_UseMediation(shipped ? nullptr : &mediation);
        // These calls run in the same go as Init, before the service has started.
        const std::string calls =
            Do(Call("IronSource_AddBanner", {Str("")})) + Do(Call("IronSource_RemoveBanner")) +
            Do(Call("IronSource_SetBannerVisibility", {Num(1)})) +
            Do(Call("IronSource_SetBannerPos", {Num(2), Num(5)})) +
            Say("banner", Call("IronSource_getBanner")) + Say("visible", Call("IronSource_getVisibility")) +
            Say("display", Call("IronSource_BannerOnDisplay")) + Do(Call("IronSource_LoadInterstitial")) +
            Do(Call("IronSource_ShowInterstitial", {Str("")})) +
            Say("check", Call("IronSource_RewardVideo_check")) +
            Do(Call("IronSource_RewardVideo_show", {Str("")}));
        // Called before the start, then the start fails: none of them ever reaches the package.
        const Lines traced = Traced(Game(Init(1) + calls), 6, "fake:1000000");
        // The shipped round never reaches the double; in the other, the refused start still counts
        // as one call.
        EXPECT_EQ(Starts(), shipped ? 0 : 1);
        EXPECT_FALSE(Has(mediation.calls, "banner load"));
        const std::string why = shipped ? "no ad network on this platform" : "the double refused";
        // The calls' lines come before the start's, as Init only sets the flow going. Most calls
        // log "not initialized"; BannerOnDisplay just returns 0, and the rewarded calls say that
        // there is no video. The reason for the failure is logged twice, in different words.
        EXPECT_EQ(From(traced, "not initialized"),
                  (Lines{"not initialized",
                         "not initialized",
                         "not initialized",
                         "not initialized",
                         "not initialized",
                         "banner 0",
                         "not initialized",
                         "visible 0",
                         "display 0",
                         "not initialized",
                         "not initialized",
                         "dont have reward video",
                         "check 0",
                         "dont have reward video",
                         "IronSource initialize with code:  9c1d",
                         "T IronSource initialize with code:  9c1d",
                         "T Banner initialize with code:  0002",
                         "T Inter initialize with code:  0001",
                         "T Reward initialize with code:  0003",
                         "adult mode initialize",
                         "T IronSource initialize with adult mode",
                         "user decline ATT permission initialize withot consent configuration",
                         "Ironsource initialize faile " + why,
                         "Initialization failed: " + why}))
            << shipped;
        ExtensionBridge_Reset();
        fs::remove_all(dir / "save");
    }
}

TEST_F(IronStarted, ReportsAfterTheObjectIsGoneReachNothing)
{
    Start();
    // A rewarded video that never comes back: the object goes while it is up.
    mediation.showReports["reward_unit_0003"] = {};
    Traced(Game(Init(1), {{"load", Do(Call("IronSource_RewardVideo_show", {Str("")})), "reward"}}), 56,
           "fake:1000000");
    // The video is still up with no closing report, so its pause is outstanding.
    EXPECT_EQ(IronSource_AudioPauses(), 1);
    mediation.ReportLoaded("inter_unit_0001"); // queued for the main thread
    // Taken before the reset, to see afterwards whether the objects behind them are gone.
    const std::vector<AdDelegateRef> delegates = mediation.Delegates();
    ExtensionBridge_Reset();
    EXPECT_EQ(IronSource_AudioPauses(), 0); // the audio device is given back
    // The double's references must not keep the delegates alive, or a late report would still find
    // one.
    for (const AdDelegateRef& d : delegates)
        EXPECT_TRUE(d.expired());
    mediation.ReportLoaded("inter_unit_0001");
    // Cleared so that the check below sees only what the pump brings out.
    lines.clear();
    // Delivers what is queued, including the report made while the object still existed.
    HostQueue_Pump();
    EXPECT_FALSE(Has(lines, "IronSource:  inter loaded"));
}

TEST_F(IronStarted, BannerLayout)
{
    struct Case
    {
        // The view's width, height and top inset in points, then its width and height in pixels:
        // 750 / 375 gives the scale of 2.
        AdViewGeometry view;
        // One entry for each SetBannerPos below, giving the banner's centre. In portrait, (2, 5)
        // is bottom centre: 375 / 2 = 187.5 and 667 - 25 = 642. (1, 4) is top right below the
        // inset: 375 - 160 = 215 and 44 + 25 = 69. (0, 0) is top left without the inset: 160 and
        // 25.
        Lines expected;
    } cases[] = {
        // portrait, 2x, a top inset of 44 points
        {{375, 667, 44, 750, 1334},
         {"banner at 187.5,642 320x50", "banner at 215,69 320x50", "banner at 160,25 320x50"}},
        // landscape: no inset counts
        {{667, 375, 21, 1334, 750},
         {"banner at 333.5,350 320x50", "banner at 507,25 320x50", "banner at 160,25 320x50"}},
    };
    // These are pixels: at a scale of 2 the inset of 44 becomes 88 and the 320x50 banner 640 by
    // 100. Landscape gives 0 although its view has an inset of 21.
    const Lines sizes[] = {{"safe 88", "height 100", "width 640"}, {"safe 0", "height 100", "width 640"}};
    for (size_t i = 0; i < 2; ++i)
    {
        Start();
        // Assigned in place, so the services keep pointing at the same double and the calls start
        // empty.
        mediation = MediationDouble();
        AdServices_UseViewGeometry(&cases[i].view);
        const std::string onBanner = Do(Call("IronSource_SetBannerPos", {Num(2), Num(5)})) +
                                     Do(Call("IronSource_SetBannerPos", {Num(1), Num(4)})) +
                                     Do(Call("IronSource_SetBannerPos", {Num(0), Num(0)})) +
                                     Say("safe", Call("IronSource_SafeZone_top")) +
                                     Say("height", Call("IronSource_GetBannerHeight")) +
                                     Say("width", Call("IronSource_GetBannerWidth"));
        const Lines traced =
            Traced(Game(Init(1), {{"load", Do(Call("IronSource_AddBanner", {Str("")})), "reward"},
                                  {"load", onBanner, "banner"}}),
                   56, "fake:1000000");
        // Only the placing calls are kept, so exactly three are expected, one for each position
        // set.
        Lines layout;
        for (const std::string& c : mediation.calls)
            if (c.rfind("banner at", 0) == 0) layout.push_back(c);
        EXPECT_EQ(layout, cases[i].expected) << i;
        // The three size lines are printed last in the reaction, after the banner has been moved.
        EXPECT_EQ(Lines(traced.end() - 3, traced.end()), sizes[i]) << i;
        ExtensionBridge_Reset();
        fs::remove_all(dir / "save");
    }
}

TEST_F(IronStarted, ImpressionRevenueReachesBothServices)
{
    Start();
    // The second analytics service takes its key from this file, which has to exist before the
    // game runs.
    std::ofstream(dir / "AppConfig.ini") << "VXAppDelegateClass=Delegate_ios\nYM_api_key=ym-key-5555\n";
    // The impression comes while the video is up, between its showing and its closing.
    mediation.showReports["reward_unit_0003"] = {"shown", "impression", "closed"};
    mediation.impression.network = "unityads";
    mediation.impression.instanceName = "Rewarded_iOS";
    // The format and the placement are left unset, and both services' records give "unknown" for
    // them.
    mediation.impression.hasRevenue = true;
    mediation.impression.revenue = 0.0123;
    const Lines traced =
        Traced(Game(Init(1), {{"load", Do(Call("IronSource_RewardVideo_show", {Str("")})), "reward"}}), 56,
               "fake:1000000");
    EXPECT_TRUE(Has(traced, "T Impression exist"));
    // What the collector received, so the checks cover what was sent and not just what was logged.
    const Lines records = Records(Received());
    EXPECT_TRUE(Has(records, "analytics event ad_impression ad_platform=ironSource ad_source=unityads "
                             "ad_format=unknown ad_unit_name=Rewarded_iOS currency=USD value=0.0123"))
        << ::testing::PrintToString(records);
    // The same impression under other field names: the first service's ad_source is ad_network
    // here, and the instance name goes into ad_unit_id.
    EXPECT_TRUE(Has(records, "second revenue 0.0123 USD ad_network=unityads ad_unit_id=Rewarded_iOS "
                             "ad_format=unknown placement=unknown"))
        << ::testing::PrintToString(records);
}
