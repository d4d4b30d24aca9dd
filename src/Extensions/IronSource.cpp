// The lf_iron_source extension class (see the header).
//
// Index: state and helpers; consent and age gate; the service's start; ad
// reports; the class's methods.
#include "Extensions/IronSource.h"

#include "Extensions/AdServices.h"
#include "Extensions/Analytics.h"
#include "Files/Audio/Audio_Interface.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Platform/Console.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// =============================================================================
// [SECTION] state and helpers
// =============================================================================

constexpr int64_t kSecond = 1000000;
// The sum of audioPauses over the live objects. PauseAudio and ResumeAudio change both counters
// together, and IronSource_AudioPauses reports this one.
std::atomic<int32_t> s_audioPauses{0};

void Log(const std::string& text)
{
    g_ReleaseConsoleOutput.Output("IronSource:  %s\n", text.c_str());
}

void LogTesters(const std::string& text)
{
    g_ReleaseConsoleOutput.Output("Tester_Information:  %s\n", text.c_str());
}

void LogBoth(const std::string& text)
{
    Log(text);
    LogTesters(text);
}

// Tries 15 significant digits first, which keeps 0.1 as "0.1". Only if that text does not parse
// back to the same double are 17 digits used: the double 0.1 + 0.2 would shorten to "0.3", so it
// becomes "0.30000000000000004".
std::string NumberText(double d)
{
    char text[40];
    snprintf(text, sizeof text, "%.15g", d);
    if (strtod(text, nullptr) != d) snprintf(text, sizeof text, "%.17g", d);
    return text;
}

// The one shape in which this class posts its events. For load and show, sta is 1 on success and 0
// on failure; the other events pass 1.
void PostMap(const char* type, const char* action, double sta)
{
    Analytics_PostMap({Analytics_Text("id", "iron_source"), Analytics_Text("type", type),
                       Analytics_Text("action", action), Analytics_Number("sta", sta)});
}

// True when no '0' occurs in the stored text, so one refused purpose is enough to refuse: "1111"
// gives true, "1101" gives false.
bool ReadConsent()
{
    const UserDefaultValue v = HostUserDefaults_Get("IABTCF_PurposeConsents");
    const std::string text = v.kind == UserDefaultValue::Text ? v.text : "";
    return text.find('0') == std::string::npos;
}

// Holds everything the delayed work and the service callbacks touch. It must be owned by a
// shared_ptr, as IronObject does: otherwise weak_from_this is empty and the work given to Later is
// silently dropped.
struct IronState : MediationDelegate, std::enable_shared_from_this<IronState>
{
    std::atomic<bool> initialized{false};
    // Set by IronInit. Started and AdLoadFailed post their delayed reward loads here, so a start
    // has to come first.
    int32_t initQueue = -1;
    std::string key;
    std::atomic<bool> banner_visible{false}, banner_load{false}, rewardLoad{false};
    double adult = 0;
    // Written by ConsentAnswered from the consent status and read by IronInitOnQueue to decide
    // whether a consent value is passed on.
    std::atomic<bool> is_es_user{false};
    // Negative until Init or IronSource_setAge names the queue. CheckGDPR and ShowATT post to it,
    // so one of those two must have run before.
    int32_t consentQueue = -1;
    // perm_att is true only after an Authorized tracking answer. resetConsent marks a consent
    // check that follows a reset, when the service is already running and must not be started
    // again.
    std::atomic<bool> perm_att{false}, resetConsent{false};
    double child_year = 0;
    // The unit ids given to Init. ForFormats compares the id in a report with them to find the
    // format.
    std::string inter_code, reward_code, banner_code;
    // Handles from the mediation service; 0 means none has been created.
    int32_t bannerView = 0, interstitialAd = 0, rewardedAd = 0;
    double bannerPositionConstraints[4] = {};
    uint64_t checkGeneration = 0; // the one pending consent check
    int32_t audioPauses = 0;      // this object's pauses not yet resumed

    // Runs fn on queue after delay, if the object still lives then.
    void Later(int32_t queue, int64_t delay, std::function<void(IronState&)> fn)
    {
        HostQueue_AsyncAfter(queue, delay,
                             [weak = weak_from_this(), fn = std::move(fn)]
                             {
                                 // lock() gives a strong reference for the length of the call, so
                                 // the state cannot be destroyed while fn runs.
                                 if (auto self = weak.lock()) fn(*self);
                             });
    }
    // A report of a service, on whatever thread: handled on the main thread.
    void Report(std::function<void(IronState&)> fn)
    {
        // Looked up once, on the first report, and then shared by all objects.
        static const int32_t queue = HostQueue_Named("com.qor.iron_reports");
        Later(queue, 0, std::move(fn));
    }
    // Wraps fn as a callback for a service, which may answer after the object is gone; the call
    // then does nothing. Unlike Later it runs fn at once, wherever the service calls, which is why
    // the callbacks given to it hand their work on through Report.
    template <class F> auto Weak(F fn)
    {
        return [weak = weak_from_this(), fn](auto&&... args)
        {
            if (auto self = weak.lock()) fn(*self, args...);
        };
    }

    // Each call needs one matching ResumeAudio, which comes from AdShowFailed, AdClosed or the
    // destructor of IronObject.
    void PauseAudio()
    {
        Audio_DevicePause();
        ++audioPauses;
        ++s_audioPauses;
    }
    void ResumeAudio()
    {
        // A resume without a pause of this object is ignored. If one show reports both a failure
        // and a close, the first takes the count from 1 to 0 and the second does nothing, so
        // pauses made elsewhere stay in force.
        if (audioPauses <= 0) return;
        --audioPauses;
        --s_audioPauses;
        Audio_DeviceResume();
    }

    void CheckGDPR(int64_t delay);
    void CheckGDPRNow(uint64_t generation);
    void ConsentAnswered(uint64_t generation, const std::string& error, ConsentStatus status);
    void ShowForm();
    void ShowATT();
    void TrackingAnswer(TrackingStatus status, bool fromPrompt);
    void IronInit();
    void IronInitOnQueue();
    void Started(bool ok, const std::string& error);
    void RewardLoad();

    // Which formats a unit id is, in the order reports post them.
    template <class F> void ForFormats(const std::string& unit, F fn)
    {
        // Separate tests rather than a chain, because one id may serve several formats: if reward
        // and interstitial share an id, fn gets 'r' and then 'i'.
        if (unit == reward_code) fn('r');
        if (unit == banner_code) fn('b');
        if (unit == inter_code) fn('i');
    }
    void AdLoaded(const std::string& unit) override;
    void AdLoadFailed(const std::string& unit, const std::string& error) override;
    void AdClicked(const std::string& unit) override;
    void AdShown(const std::string& unit) override;
    void AdShowFailed(const std::string& unit, const std::string& error) override;
    void AdClosed(const std::string& unit) override;
    void AdRewarded(const std::string& unit) override;
    void AdInfoChanged(const std::string&) override {}
    void Impression(const AdImpression& impression) override;

    // False once the service started; else the "not initialized" line.
    bool NeedsStart()
    {
        if (initialized) return false;
        Log("not initialized");
        return true;
    }
    void RemoveBanner();
};

// =============================================================================
// [SECTION] consent and age gate
// =============================================================================

void IronState::CheckGDPR(int64_t delay)
{
    // A newer check replaces the one waiting, so retries never multiply.
    const uint64_t generation = ++checkGeneration;
    Later(consentQueue, delay,
          [generation](IronState& s)
          {
              // Say a retry with generation 1 waits 30 seconds and an age change starts generation
              // 2. When the retry wakes, 1 differs from 2 and it ends here.
              if (generation == s.checkGeneration) s.CheckGDPRNow(generation);
          });
}

void IronState::CheckGDPRNow(uint64_t generation)
{
    Log("start check gdpr");
    // The answer passes through Weak and then Report before ConsentAnswered sees it. The inner
    // lambda copies error and status, since the reference to error may not outlive the callback.
    // The generation travels along so that it can be compared once more on arrival.
    AdServices_Consent().RequestInfoUpdate(
        false, Weak([generation](IronState& s, const std::string& error, ConsentStatus status)
                    { s.Report([=](IronState& t) { t.ConsentAnswered(generation, error, status); }); }));
}

// Turns a consent status into the next step: show the form, start the service, wait for an age, or
// try again. ShowForm leads back here through a new check, so the sequence ends only at a status
// that needs no form.
void IronState::ConsentAnswered(uint64_t generation, const std::string& error, ConsentStatus status)
{
    if (generation != checkGeneration) return; // replaced meanwhile
    // The status is not looked at when there is an error. The retry goes through CheckGDPR and so
    // gets a new generation, which lets a later request replace it.
    if (!error.empty())
    {
        Log("check GDPR fail network");
        CheckGDPR(30 * kSecond);
        g_ReleaseConsoleOutput.Output("Error: %s\n", error.c_str());
        return;
    }
    switch (status)
    {
    case ConsentStatus::Unknown:
        Log("UKNOWN: go show form");
        if (resetConsent) Log("show form after resetConsent");
        ShowForm();
        is_es_user = true;
        break;
    case ConsentStatus::Required:
        Log("REQUIRED: go show form");
        if (resetConsent) Log("show form after resetConsent");
        if (adult == 1)
            ShowForm();
        else
        {
            // Read from the user defaults, where IronSource_setAge stores it, so an age given in
            // an earlier run counts. An age of 14 shows the form, 13 starts the service without
            // it, and a missing value reads as 0 and asks for the age.
            const UserDefaultValue old = HostUserDefaults_Get("old");
            const double age = old.kind == UserDefaultValue::Number ? old.number : 0;
            if (age > 13)
            {
                Log("child year successfuly set >13 show consent");
                ShowForm();
            }
            else if (age == 0)
            {
                Log("child year is not set: age gate dialog is due");
                PostMap("cmp", "age_gate", 1);
                // Nothing further is scheduled here. The sequence goes on when IronSource_setAge
                // stores an age and starts a new check.
                return;
            }
            else
            {
                Log("child year <=13");
                IronInit();
            }
        }
        is_es_user = true;
        break;
    case ConsentStatus::NotRequired:
        Log("NOT REQUIRED: go initialize because its not EAA user");
        // resetConsent is set only while the service is initialized, so after a reset there is
        // nothing to start.
        if (resetConsent)
            Log("after reset consent user not eu");
        else
            IronInit();
        is_es_user = false;
        break;
    case ConsentStatus::Obtained:
        Log("OBTAINED: go initialize all complete");
        // After a reset the renewed consent ends the sequence: the flag is cleared and the running
        // service is left alone. Without a reset this is the point where the service is started.
        if (resetConsent)
        {
            resetConsent = false;
            Log("reset consent successfuly new consent updated");
        }
        else
            IronInit();
        is_es_user = true;
        break;
    }
}

// Does not interpret the user's answer itself. Once the form is done it asks for the status again,
// and ConsentAnswered decides from that.
void IronState::ShowForm()
{
    Log("show form GDPR");
    AdServices_Consent().LoadAndPresentIfRequired(Weak(
        [](IronState& s, const std::string& error)
        {
            s.Report(
                [error](IronState& t)
                {
                    if (!error.empty())
                    {
                        // Not at once: a form nothing can show would be asked for every frame.
                        t.CheckGDPR(30 * kSecond);
                        Log("error show form " + error);
                        return;
                    }
                    Log("user answer on the form GDPR");
                    // No delay is needed here, unlike after an error: the form has been dealt
                    // with, so the new status can be fetched at once.
                    t.CheckGDPR(0);
                });
        }));
}

void IronState::ShowATT()
{
    // The prompt is requested from the consent queue. The answer comes back through Weak and
    // Report to TrackingAnswer, with fromPrompt set to true.
    Later(consentQueue, 0,
          [](IronState& s)
          {
              Log("show ATT");
              AdServices_Tracking().Request(
                  s.Weak([](IronState& t, TrackingStatus status)
                         { t.Report([status](IronState& u) { u.TrackingAnswer(status, true); }); }));
          });
}

// Handles both the status found by Init (fromPrompt false) and the answer to the prompt
// (fromPrompt true). Only Authorized goes on to the consent check; Restricted and Denied start the
// service directly, without a consent form.
void IronState::TrackingAnswer(TrackingStatus status, bool fromPrompt)
{
    switch (status)
    {
    case TrackingStatus::NotDetermined:
        perm_att = false;
        // Stops a loop: if the prompt itself ends undetermined, asking again would call ShowATT
        // over and over.
        if (fromPrompt) return;
        Log("ATT user dont answer");
        ShowATT();
        break;
    case TrackingStatus::Restricted:
        perm_att = false;
        Log("ATT block for child");
        IronInit();
        break;
    case TrackingStatus::Denied:
        perm_att = false;
        Log("ATT set false");
        IronInit();
        break;
    case TrackingStatus::Authorized:
        perm_att = true;
        Log("ATT set true");
        // The service is not started here. That is left to ConsentAnswered, which may have to show
        // the form first.
        CheckGDPR(0);
        break;
    }
}

// =============================================================================
// [SECTION] the service's start
// =============================================================================

void SetPrivacy(bool child)
{
    // One row per setting, with its value for adult and for child mode. The last two rows have the
    // same value in both columns, so the mode does not change them.
    static const struct
    {
        const char* key;
        const char* adult;
        const char* child;
    } kMetaData[] = {
        {"InMobi_AgeRestricted", "NO", "YES"}, {"AdMob_TFCD", "false", "true"},
        {"AdMob_TFUA", "false", "true"},       {"is_child_directed", "NO", "YES"},
        {"UnityAds_coppa", "NO", "NO"},        {"do_not_sell", "YES", "YES"},
    };
    // IronInitOnQueue calls this before Start in both modes, so the settings are in place when the
    // service starts.
    for (const auto& m : kMetaData)
        AdServices_Mediation().SetMetaData(m.key, child ? m.child : m.adult);
}

// Starts the service, or starts it again. Flags about loaded and visible ads describe the previous
// start and are cleared before the real work is posted to the init queue.
void IronState::IronInit()
{
    banner_visible = false;
    banner_load = false;
    rewardLoad = false;
    initQueue = HostQueue_Named("com.qor.iron_init");
    Later(initQueue, 0, [](IronState& s) { s.IronInitOnQueue(); });
}

// Passes on consent and privacy settings first and calls Start last, so that the service starts
// with them. The log lines show the key and unit ids only through Analytics_Mask.
void IronState::IronInitOnQueue()
{
    LogBoth("IronSource initialize with code:  " + Analytics_Mask(key));
    LogTesters("Banner initialize with code:  " + Analytics_Mask(banner_code));
    LogTesters("Inter initialize with code:  " + Analytics_Mask(inter_code));
    if (!reward_code.empty()) LogTesters("Reward initialize with code:  " + Analytics_Mask(reward_code));
    MediationService& m = AdServices_Mediation();
    // Reads the stored consent, hands it to the service and logs the matching line. It captures m
    // by reference, which is fine as long as it is called only within this function.
    auto passConsent = [&m](const char* given, const char* failed)
    {
        PostMap("cmp", "consent_get", 1);
        Log("start read consent");
        const bool consent = ReadConsent();
        m.SetConsent(consent);
        LogBoth(consent ? given : failed);
    };
    if (adult != 0)
    {
        Log("adult mode initialize");
        LogTesters("IronSource initialize with adult mode");
        SetPrivacy(false);
        // Consent is passed on only if both flags are true. With perm_att false the "decline" line
        // is logged whatever is_es_user is; the last branch is left for perm_att true and
        // is_es_user false.
        if (is_es_user && perm_att)
            passConsent("user set consent true", "user set consent fail");
        else if (is_es_user || !perm_att)
            Log("user decline ATT permission initialize withot consent configuration");
        else
            Log("its not es user initialize withot consent configuration");
    }
    else
    {
        LogTesters("IronSource initialize with child mode");
        // Age 14 passes the consent on, age 13 does not. A user inside the consent rules aged 13
        // or less matches neither branch, so no consent value is set and no line is logged.
        if (is_es_user && child_year > 13)
            passConsent("child user set consent true", "child user set consent fail");
        else if (!is_es_user)
            Log("child user not es initialize withot consent configuration");
        SetPrivacy(true);
    }
    // The result arrives later, through Weak and Report, in Started. Until then the methods
    // guarded by NeedsStart do nothing or return 0.
    m.Start(key, {"rewardedvideo", "banner", "interstitial"}, "UserId",
            Weak([](IronState& s, bool ok, const std::string& error)
                 { s.Report([ok, error](IronState& t) { t.Started(ok, error); }); }));
}

// On failure no retry is scheduled. The flag stays false, so Init can be called again, as it
// returns early only when the service is initialized.
void IronState::Started(bool ok, const std::string& error)
{
    if (!ok)
    {
        initialized = false;
        Log("Ironsource initialize faile " + error);
        g_ReleaseConsoleOutput.Output("Initialization failed: %s\n", error.c_str());
        return;
    }
    initialized = true;
    Log("Ironsource initialize successful:  " + Analytics_Mask(key));
    MediationService& m = AdServices_Mediation();
    m.SetImpressionDelegate(weak_from_this());
    // The two full-screen ads are created once per start and differ in the first argument: false
    // for the interstitial, true for the rewarded one. Both report to this object through a weak
    // pointer, so the service does not keep it alive.
    interstitialAd = m.FullScreenCreate(false, inter_code, weak_from_this());
    rewardedAd = m.FullScreenCreate(true, reward_code, weak_from_this());
    // The first rewarded load waits 50 seconds after the start. Interstitials get no load here;
    // IronSource_LoadInterstitial asks for them.
    Later(initQueue, 50 * kSecond, [](IronState& s) { s.RewardLoad(); });
}

void IronState::RewardLoad()
{
    if (NeedsStart()) return;
    // This runs from delayed calls, so an ad may have been loaded since the call was scheduled.
    // The flag then prevents a second request.
    if (rewardLoad)
    {
        Log("reward ready stop try load");
        return;
    }
    AdServices_Mediation().FullScreenLoad(rewardedAd);
}

// =============================================================================
// [SECTION] ad reports
// =============================================================================

void IronState::AdLoaded(const std::string& unit)
{
    // The id is copied into the lambda because the work runs later, when the service's string may
    // be gone. The other reports do the same.
    Report(
        [unit](IronState& s)
        {
            s.ForFormats(unit,
                         [&s](char f)
                         {
                             if (f == 'r')
                             {
                                 s.rewardLoad = true;
                                 Log("reward video loaded");
                                 PostMap("reward", "load", 1);
                             }
                             else if (f == 'b')
                             {
                                 Log("banner loaded");
                                 // A freshly loaded banner starts hidden. The flag and the view
                                 // are set together so that they agree, and the game shows the
                                 // banner with IronSource_SetBannerVisibility.
                                 s.banner_visible = false;
                                 s.banner_load = true;
                                 if (s.bannerView) AdServices_Mediation().BannerSetHidden(s.bannerView, true);
                                 PostMap("banner", "load", 1);
                             }
                             else
                             {
                                 Log("inter loaded");
                                 PostMap("inter", "load", 1);
                             }
                         });
        });
}

void IronState::AdLoadFailed(const std::string& unit, const std::string& error)
{
    Report(
        [unit, error](IronState& s)
        {
            s.ForFormats(unit,
                         [&s, &error](char f)
                         {
                             if (f == 'r')
                             {
                                 s.rewardLoad = false;
                                 Log("reward video load fail");
                                 // Only the rewarded format retries by itself. A further failure
                                 // comes back here, so the attempts go on 50 seconds after each
                                 // failure until a load succeeds.
                                 s.Later(s.initQueue, 50 * kSecond, [](IronState& t) { t.RewardLoad(); });
                             }
                             else
                                 Log(f == 'b' ? "banner fail load" : "inter fail loaded");
                             Log(error);
                             PostMap(f == 'r' ? "reward" : f == 'b' ? "banner" : "inter", "load", 0);
                         });
        });
}

void IronState::AdClicked(const std::string& unit)
{
    Report(
        [unit](IronState& s)
        {
            s.ForFormats(unit,
                         [](char f)
                         {
                             Log(f == 'r' ? "reward video click" : f == 'b' ? "BANNER CLICK" : "inter click");
                             PostMap(f == 'r' ? "reward" : f == 'b' ? "banner" : "inter", "click", 1);
                         });
        });
}

void IronState::AdShown(const std::string& unit)
{
    Report(
        [unit](IronState& s)
        {
            s.ForFormats(unit,
                         [](char f)
                         {
                             // Show events are posted for the full-screen formats only; a banner's
                             // report ends here, without a log line.
                             if (f == 'b') return;
                             Log(f == 'r' ? "reward video show success" : "inter show successfuly");
                             PostMap(f == 'r' ? "reward" : "inter", "show", 1);
                         });
        });
}

void IronState::AdShowFailed(const std::string& unit, const std::string& error)
{
    Report(
        [unit, error](IronState& s)
        {
            s.ForFormats(unit,
                         [&s](char f)
                         {
                             if (f == 'b') return;
                             // The show methods pause the sound before they call the service. An
                             // ad that fails to appear is not expected to close, so the sound is
                             // given back here.
                             s.ResumeAudio();
                             Log(f == 'r' ? "reward video show fail" : "inter show fail");
                             PostMap(f == 'r' ? "reward" : "inter", "show", 0);
                         });
        });
}

void IronState::AdClosed(const std::string& unit)
{
    Report(
        [unit](IronState& s)
        {
            s.ForFormats(unit,
                         [&s](char f)
                         {
                             if (f == 'b') return;
                             // The usual counterpart of the pause made by the show methods.
                             // Banners returned above, because showing one does not pause the
                             // sound.
                             s.ResumeAudio();
                             Log(f == 'r' ? "reward video close" : "inter close");
                             PostMap(f == 'r' ? "reward" : "inter", "close", 1);
                         });
        });
}

void IronState::AdRewarded(const std::string& unit)
{
    Report(
        [unit](IronState& s)
        {
            s.ForFormats(unit,
                         [&s](char f)
                         {
                             if (f != 'r') return;
                             // The loaded ad has been used up. With the flag cleared, RewardLoad
                             // may request another one.
                             s.rewardLoad = false;
                             Log("reward video congrat");
                             PostMap("reward", "congrat", 1);
                         });
        });
}

void IronState::Impression(const AdImpression& impression)
{
    Report(
        [impression](IronState&)
        {
            LogTesters("Impression exist");
            // Replaces an empty field by "unknown", so the events carry no blank parameters.
            auto known = [](const std::string& s) { return s.empty() ? std::string("unknown") : s; };
            // The first analytics service gets the revenue as text, the second one below as a
            // number. An impression without revenue is reported as 0 to both.
            const std::string value = NumberText(impression.hasRevenue ? impression.revenue : 0);
            Analytics_LogEvent("ad_impression", {{"ad_platform", "ironSource"},
                                                 {"ad_source", known(impression.network)},
                                                 {"ad_format", known(impression.format)},
                                                 {"ad_unit_name", known(impression.instanceName)},
                                                 {"currency", "USD"},
                                                 {"value", value}});
            std::string error;
            // A failure is only logged; the event above has already been sent and the amount is
            // not tried again.
            if (!Analytics_SecondRevenue(impression.hasRevenue ? impression.revenue : 0, "USD",
                                         {{"ad_network", known(impression.network)},
                                          {"ad_unit_id", known(impression.instanceName)},
                                          {"ad_format", known(impression.format)},
                                          {"placement", known(impression.placement)}},
                                         &error))
                g_ReleaseConsoleOutput.Output("[YandexMetrica] Failed to send ad revenue: %s\n",
                                              error.c_str());
        });
}

// Can be called with no banner. banner_visible is left as it was, which does no harm to the
// getters, as they test bannerView as well.
void IronState::RemoveBanner()
{
    if (bannerView) AdServices_Mediation().BannerDestroy(bannerView);
    bannerView = 0;
    banner_load = false;
}

// =============================================================================
// [SECTION] the class's methods
// =============================================================================

struct IronObject : ExtObject
{
    // Kept apart from the object and shared, because the bridge owns IronObject through a
    // unique_ptr while the callbacks need weak pointers. When the object goes, this last lasting
    // reference goes too, and pending work finds nothing to lock.
    std::shared_ptr<IronState> state = std::make_shared<IronState>();
    ~IronObject() override
    {
        // The banner goes with the object, and an ad torn down while up gives the sound back.
        if (state->bannerView) AdServices_Mediation().BannerDestroy(state->bannerView);
        // ResumeAudio lowers the count by one per call, so two open pauses give two resumes and
        // the loop ends at 0. The global count drops by the same number.
        while (state->audioPauses > 0)
            state->ResumeAudio();
    }
};

// The string object wins over the C string, and with neither present the result is empty, so an
// omitted argument reads as "".
std::string Text(const ExtValue& v)
{
    return v.object ? *v.object : std::string(v.text ? v.text : "");
}

// The type letter has to match the one in the method's type string: 'd' reads the floating-point
// member, anything else the integer one.
double Number(const ExtValue& v, char type)
{
    return type == 'd' ? v.d : (double)v.i;
}

// For methods whose type string begins with 'd'. Int is its counterpart for 'i'; each fills only
// the member that goes with its letter.
ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}

ExtValue Int(int64_t i)
{
    ExtValue v;
    v.i = i;
    return v;
}

// Builds a bridge method around a body that works on IronState. The body can index the arguments
// named in the type string without checking how many were passed.
ExtMethod M(const char* selector, const char* types,
            std::function<ExtValue(IronState&, const std::vector<ExtValue>&)> body)
{
    // The first letter is the return type and the others are one argument each: "v@d@@@" has 6
    // letters, so argc is 5. The string must not be empty, or the subtraction would wrap around.
    const size_t argc = strlen(types) - 1;
    return {selector, types,
            [body, argc](ExtObject& self, const std::vector<ExtValue>& a)
            {
                std::vector<ExtValue> padded = a;
                // Missing arguments are added as default values. The maximum keeps any surplus
                // ones, so nothing is cut off.
                padded.resize(std::max(argc, a.size()));
                // The cast is unchecked: these methods must be called on an object made by this
                // class's factory.
                return body(*static_cast<IronObject&>(self).state, padded);
            }};
}

void Init(IronState& s, const std::vector<ExtValue>& a)
{
    // A call after a successful start changes nothing. Before that, or after a failed start, Init
    // runs in full and takes the new values.
    if (s.initialized) return;
    const UserDefaultValue old = HostUserDefaults_Get("old");
    s.child_year = old.kind == UserDefaultValue::Number ? old.number : 0;
    s.perm_att = false;
    // Must be named before the end of this function, since both the consent check and the tracking
    // prompt are posted to it.
    s.consentQueue = HostQueue_Named("com.qor.consent");
    // The indexes follow the type string "v@d@@@": 0 is the key, 1 the mode as a number, then the
    // interstitial, banner and reward ids.
    s.adult = a[1].d;
    s.is_es_user = false;
    s.key = Text(a[0]);
    s.inter_code = Text(a[2]);
    s.banner_code = Text(a[3]);
    s.reward_code = Text(a[4]);
    // Child mode goes straight to the consent check and never asks to track. Adult mode begins
    // with the tracking status, from which TrackingAnswer goes on.
    if (s.adult != 1)
    {
        Log("start initialize child mode");
        s.CheckGDPR(0);
        return;
    }
    // With fromPrompt false, an undetermined status leads to the prompt instead of ending the
    // sequence.
    s.TrackingAnswer(AdServices_Tracking().Status(), false);
}

// Works out the centre of a 320 by 50 banner, hence the 160 and 25 from the edges. On a 390 by 844
// view with a top inset of 47, h = 2 and v = 5 give x = 195 and y = 819, while v = 4 gives y = 72.
// The inset counts only when the view is taller than wide.
void SetBannerPos(IronState& s, int64_t h, int64_t v)
{
    const AdViewGeometry g = AdServices_ViewGeometry();
    const double x = h == 2 ? g.frameWidth / 2 : h == 1 ? g.frameWidth - 160 : 160;
    double y = 25;
    if (v == 4)
        y = g.frameHeight > g.frameWidth ? 25 + g.insetTop : 25;
    else if (v == 5)
        y = g.frameHeight - 25;
    const double c[4] = {x, y, 320, 50};
    memcpy(s.bannerPositionConstraints, c, sizeof c);
    AdServices_Mediation().BannerLayout(s.bannerView, x, y, 320, 50);
}

bool RewardCheck(IronState& s)
{
    // The handle is 0 until Started has created the ad, so this also answers false before the
    // service has started, without NeedsStart. It asks the service rather than the rewardLoad
    // flag.
    const bool ready = s.rewardedAd && AdServices_Mediation().FullScreenReady(s.rewardedAd);
    Log(ready ? "have reward video" : "dont have reward video");
    return ready;
}
} // namespace

int32_t IronSource_AudioPauses()
{
    return s_audioPauses;
}

void IronSource_Register()
{
    ExtClass c;
    c.name = "lf_iron_source";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<IronObject>(); };
    using Args = const std::vector<ExtValue>&;
    // The colons in a selector and the argument letters in its type string must agree in number:
    // five in IronSource_Init, two in IronSource_SetBannerPos.
    c.methods = {
        M("IronSource_Init:Arg2:Arg3:Arg4:Arg5:", "v@d@@@",
          [](IronState& s, Args a)
          {
              Init(s, a);
              return ExtValue{};
          }),
        M("IronSource_setAge:", "vd",
          [](IronState& s, Args a)
          {
              // Zero, negative values and NaN (the only value unequal to itself) become 1. That
              // keeps 0 in "old" free to mean "not set", and 1 falls under the 13-or-less rule in
              // ConsentAnswered.
              const double age = a[0].d <= 0 || a[0].d != a[0].d ? 1 : a[0].d;
              s.child_year = age;
              HostUserDefaults_SetNumber("old", age);
              Log("setting age, check gdpr for show form or init");
              HostUserDefaults_Synchronize();
              // The age may be set before Init, when no queue has been named yet.
              if (s.consentQueue < 0) s.consentQueue = HostQueue_Named("com.qor.consent");
              // Replaces any check still waiting, such as the 30-second retry after an error, so
              // the new age takes effect after one second.
              s.CheckGDPR(1 * kSecond);
              return ExtValue{};
          }),
        M("IronSource_readConsent", "d",
          [](IronState&, Args)
          {
              Log("start read consent");
              const UserDefaultValue v = HostUserDefaults_Get("IABTCF_PurposeConsents");
              Log("Consent status: " + (v.kind == UserDefaultValue::Text ? v.text : std::string("(null)")));
              return Real(ReadConsent() ? 1 : 0);
          }),
        M("IronSource_resetConsent", "v",
          [](IronState& s, Args)
          {
              // A reset needs a started service and granted tracking; otherwise the call ends
              // without a log line.
              if (!s.initialized || !s.perm_att) return ExtValue{};
              if (!s.is_es_user) Log("reset consent is not possible: the user is outside the consent rules");
              Log("reset consent");
              // Set before the new check is scheduled, so that ConsentAnswered sees it and does
              // not start the running service a second time.
              s.resetConsent = true;
              AdServices_Consent().Reset();
              s.CheckGDPR(3 * kSecond);
              return ExtValue{};
          }),
        M("IronSource_AddBanner:", "v@",
          [](IronState& s, Args a)
          {
              if (s.NeedsStart()) return ExtValue{};
              // An object has one banner at a time: the old view is destroyed before its handle is
              // overwritten, or nothing could remove it afterwards.
              if (s.bannerView) s.RemoveBanner();
              MediationService& m = AdServices_Mediation();
              s.bannerView = m.BannerCreate(s.banner_code, 320, 50, Text(a[0]), s.weak_from_this());
              m.BannerLoad(s.bannerView);
              return ExtValue{};
          }),
        M("IronSource_RemoveBanner", "v",
          [](IronState& s, Args)
          {
              if (!s.NeedsStart()) s.RemoveBanner();
              return ExtValue{};
          }),
        M("IronSource_SetBannerVisibility:", "vi",
          [](IronState& s, Args a)
          {
              if (s.NeedsStart() || !s.bannerView) return ExtValue{};
              const bool visible = Number(a[0], 'i') != 0;
              s.banner_visible = visible;
              AdServices_Mediation().BannerSetHidden(s.bannerView, !visible);
              // Refreshing follows visibility, so a hidden banner does not go on fetching ads.
              AdServices_Mediation().BannerSetRefresh(s.bannerView, visible);
              return ExtValue{};
          }),
        M("IronSource_SetBannerPos:Arg2:", "vii",
          [](IronState& s, Args a)
          {
              if (s.NeedsStart() || !s.bannerView) return ExtValue{};
              SetBannerPos(s, a[0].i, a[1].i);
              return ExtValue{};
          }),
        M("IronSource_getBanner", "i",
          [](IronState& s, Args)
          {
              if (s.NeedsStart()) return Int(0);
              return Int(s.bannerView && s.banner_load ? 1 : 0);
          }),
        M("IronSource_getVisibility", "i",
          [](IronState& s, Args)
          {
              if (s.NeedsStart()) return Int(0);
              return Int(s.bannerView && s.banner_visible ? 1 : 0);
          }),
        M("IronSource_BannerOnDisplay", "i",
          [](IronState& s, Args)
          { return Int(s.initialized && s.bannerView && s.banner_visible && s.banner_load ? 1 : 0); }),
        M("IronSource_SafeZone_top", "d",
          [](IronState&, Args)
          {
              const AdViewGeometry g = AdServices_ViewGeometry();
              // The inset matters only when the view is taller than wide; otherwise the answer is
              // 0. The second test also keeps the division below from meeting a height of 0.
              if (!(g.frameHeight > g.frameWidth) || g.frameHeight <= 0) return Real(0);
              // Scales from view units to drawable pixels and drops the fraction: an inset of 47
              // on a view 844 high with a drawable 2532 high gives 141.
              return Real((int)(g.insetTop * g.drawableHeight / g.frameHeight));
          }),
        M("IronSource_GetBannerHeight", "d",
          [](IronState&, Args)
          {
              const AdViewGeometry g = AdServices_ViewGeometry();
              // The same scaling for the banner's 50 units: 2532 * 50 / 844 gives 150. A height of
              // 0 gives 0 instead of a division by zero.
              return Real(g.frameHeight > 0 ? (int)(g.drawableHeight * 50 / g.frameHeight) : 0);
          }),
        M("IronSource_GetBannerWidth", "d",
          [](IronState&, Args)
          {
              const AdViewGeometry g = AdServices_ViewGeometry();
              // Scales by width this time: a drawable 1170 wide on a view 390 wide turns 320 units
              // into 960 pixels.
              return Real(g.frameWidth > 0 ? (int)(g.drawableWidth * 320 / g.frameWidth) : 0);
          }),
        M("IronSource_LoadInterstitial", "v",
          [](IronState& s, Args)
          {
              if (s.NeedsStart()) return ExtValue{};
              // The load is posted to the main queue, and Later drops it if the object is gone by
              // then.
              s.Later(HostQueue_Named("main"), 0,
                      [](IronState& t) { AdServices_Mediation().FullScreenLoad(t.interstitialAd); });
              return ExtValue{};
          }),
        M("IronSource_ShowInterstitial:", "v@",
          [](IronState& s, Args a)
          {
              if (s.NeedsStart()) return ExtValue{};
              MediationService& m = AdServices_Mediation();
              // Leaves before the sound is paused: with no ad shown, no close or failure report
              // would come to resume it.
              if (!m.FullScreenReady(s.interstitialAd)) return ExtValue{};
              Log("has inter");
              Log("inter show");
              // Comes before the show call, so that a failure or close report finds a pause to
              // undo however soon it arrives.
              s.PauseAudio();
              const std::string placement = Text(a[0]);
              if (!placement.empty()) Log("inter show placement : " + placement);
              m.FullScreenShow(s.interstitialAd, placement);
              return ExtValue{};
          }),
        M("IronSource_RewardVideo_check", "d",
          [](IronState& s, Args) { return Real(RewardCheck(s) ? 1 : 0); }),
        M("IronSource_RewardVideo_show:", "v@",
          [](IronState& s, Args a)
          {
              // Also covers a service that has not started, because the ad's handle is then still
              // 0. As with the interstitial, the sound is paused only once an ad is known to be
              // ready.
              if (!RewardCheck(s)) return ExtValue{};
              s.PauseAudio();
              const std::string placement = Text(a[0]);
              if (!placement.empty()) Log("reward show placement : " + placement);
              AdServices_Mediation().FullScreenShow(s.rewardedAd, placement);
              return ExtValue{};
          }),
    };
    ExtensionClass_Register(std::move(c));
}

// Registered at every setup of the bridge, after the analytics services.
static const bool s_registered = (ExtensionBridge_AddRegistrar(40, IronSource_Register), true);
