// The consent, tracking and mediation services of this platform (see the header).
#include "Extensions/AdServices.h"

#include "Extensions/Analytics.h"
#include "Host/Host_Collector.h"
#include "Host/Host_Dialogs.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Glue.h"
#include "Host/Host_Window.h"

namespace
{
// ---- consent ------------------------------------------------------------------

class ShippedConsent : public ConsentService
{
  public:
    // Asks the configured server for the consent status. Each failure reports Unknown with an
    // error text and leaves m_last as it was; only an understood answer updates it.
    void RequestInfoUpdate(bool, std::function<void(const std::string&, ConsentStatus)> done) override
    {
        std::string url;
        if (!HostAppConfig_Get("ConsentURL", &url) || url.empty())
        {
            // Posted to the queue instead of called directly, so the caller also gets this failure
            // as a queued callback.
            HostQueue_Async(
                HostQueue_Named("collector"),
                [done] { done("no consent address in the application config", ConsentStatus::Unknown); });
            return;
        }
        HostCollector_Request(
            "GET", url, "", "",
            [this, done](const HostCollectorResult& r)
            {
                if (!r.error.empty()) return done(r.error, ConsentStatus::Unknown);
                if (r.status != 200)
                    return done("the consent server answered status " + std::to_string(r.status),
                                ConsentStatus::Unknown);
                // A body that does not parse, or has no status member, leaves status empty and
                // ends in the "not understood" branch. If the member occurs twice, the last one
                // wins.
                AnalyticsParams members;
                std::string status;
                if (Analytics_ParseObject(r.body, &members))
                    for (auto& [k, v] : members)
                        if (k == "status") status = v;
                ConsentStatus s;
                if (status == "unknown")
                    s = ConsentStatus::Unknown;
                else if (status == "required")
                    s = ConsentStatus::Required;
                else if (status == "not_required")
                    s = ConsentStatus::NotRequired;
                else if (status == "obtained")
                    s = ConsentStatus::Obtained;
                else
                    return done("the consent answer is not understood", ConsentStatus::Unknown);
                // The server does not learn of the answer given in the local form, so a stored
                // answer turns Required or Unknown into Obtained. Without this the player would be
                // asked again after each update. NotRequired is passed on unchanged.
                const UserDefaultValue answered = HostUserDefaults_Get("consent_form_answered");
                if ((s == ConsentStatus::Required || s == ConsentStatus::Unknown) &&
                    answered.kind == UserDefaultValue::Flag && answered.flag)
                    s = ConsentStatus::Obtained;
                m_last = s;
                done("", s);
            });
    }
    // Decides by m_last, which starts as Unknown, so the form also appears when no update was
    // requested before. With Obtained or NotRequired no dialog is shown and done gets an empty
    // error.
    void LoadAndPresentIfRequired(std::function<void(const std::string&)> done) override
    {
        std::string error;
        if (m_last == ConsentStatus::Required || m_last == ConsentStatus::Unknown)
        {
            bool yes = false;
            // The return value says whether the question could be asked, and yes holds the answer.
            // If it could not be asked, nothing is stored and m_last stays, so a later call tries
            // again.
            if (!HostDialogs_AskYesNo(
                    "Privacy",
                    "This game and its advertising partners would like to use data about your "
                    "device to personalise ads and measure them. Do you agree?",
                    &yes))
                error = "the consent form cannot be shown here";
            else
            {
                // One digit per purpose, 1 for consent; the single question sets all ten alike.
                HostUserDefaults_SetText("IABTCF_PurposeConsents", yes ? "1111111111" : "0000000000");
                // A refusal counts as answered too: Obtained means that a choice was made, not
                // that it was yes. The choice itself is in the purpose string.
                HostUserDefaults_SetFlag("consent_form_answered", true);
                HostUserDefaults_Synchronize();
                m_last = ConsentStatus::Obtained;
            }
        }
        HostQueue_Async(HostQueue_Named("collector"), [done, error] { done(error); });
    }
    // Removes both the choice and the mark that it was made; with the mark left behind,
    // RequestInfoUpdate would keep reporting Obtained.
    void Reset() override
    {
        HostUserDefaults_Remove("IABTCF_PurposeConsents");
        HostUserDefaults_Remove("consent_form_answered");
        HostUserDefaults_Synchronize();
        m_last = ConsentStatus::Unknown;
    }

  private:
    // Written by the server answer, the form and Reset; not stored, so a new process begins at
    // Unknown.
    ConsentStatus m_last = ConsentStatus::Unknown;
};

// ---- tracking -------------------------------------------------------------------

class ShippedTracking : public TrackingService
{
  public:
    // Reads the stored decision. A missing value, one of another kind or a number outside 1 to 3
    // counts as NotDetermined, which lets Request ask.
    TrackingStatus Status() override
    {
        const UserDefaultValue v = HostUserDefaults_Get("tracking_authorization");
        if (v.kind != UserDefaultValue::Number) return TrackingStatus::NotDetermined;
        if (v.number == 3) return TrackingStatus::Authorized;
        if (v.number == 2) return TrackingStatus::Denied;
        return v.number == 1 ? TrackingStatus::Restricted : TrackingStatus::NotDetermined;
    }
    // Asks only while no decision is stored; afterwards it reports the stored one without a
    // dialog. If the dialog cannot be shown, the status stays NotDetermined and is not saved.
    void Request(std::function<void(TrackingStatus)> done) override
    {
        TrackingStatus s = Status();
        if (s == TrackingStatus::NotDetermined)
        {
            std::string text;
            if (!HostAppConfig_Get("NSUserTrackingUsageDescription", &text) || text.empty())
                text = "Allow this game to track your activity across other companies' apps and websites?";
            bool yes = false;
            if (HostDialogs_AskYesNo("Tracking", text.c_str(), &yes))
            {
                s = yes ? TrackingStatus::Authorized : TrackingStatus::Denied;
                // Saves the enumerator's own number, so the enum's values have to agree with the
                // numbers Status compares against.
                HostUserDefaults_SetNumber("tracking_authorization", (double)s);
                HostUserDefaults_Synchronize();
            }
        }
        HostQueue_Async(HostQueue_Named("collector"), [done, s] { done(s); });
    }
};

// ---- mediation ------------------------------------------------------------------

class ShippedMediation : public MediationService
{
  public:
    void SetMetaData(const std::string&, const std::string&) override {}
    void SetConsent(bool) override {}
    // Reports failure through the queue, as no ad network exists here; the other calls do nothing
    // or return fixed defaults, apart from the two that hand out ids.
    void Start(const std::string&, const std::vector<std::string>&, const std::string&,
               std::function<void(bool, const std::string&)> done) override
    {
        HostQueue_Async(HostQueue_Named("collector"),
                        [done] { done(false, "no ad network on this platform"); });
    }
    void SetImpressionDelegate(AdDelegateRef) override {}
    int32_t BannerCreate(const std::string&, double, double, const std::string&, AdDelegateRef) override
    {
        // Banners and full-screen ads draw from the same counter, so their ids never coincide; the
        // first is 1, which leaves 0 unused.
        return ++m_next;
    }
    void BannerLoad(int32_t) override {}
    void BannerSetHidden(int32_t, bool) override {}
    void BannerSetRefresh(int32_t, bool) override {}
    void BannerLayout(int32_t, double, double, double, double) override {}
    void BannerDestroy(int32_t) override {}
    int32_t FullScreenCreate(bool, const std::string&, AdDelegateRef) override { return ++m_next; }
    void FullScreenLoad(int32_t) override {}
    bool FullScreenReady(int32_t) override { return false; }
    void FullScreenShow(int32_t, const std::string&) override {}

  private:
    int32_t m_next = 0;
};

ShippedConsent s_consent;
ShippedTracking s_tracking;
ShippedMediation s_mediation;
// Both doubles are borrowed pointers: nothing here frees them, and null selects the platform's own
// behaviour.
MediationService* s_mediationDouble = nullptr;
const AdViewGeometry* s_geometryDouble = nullptr;
} // namespace

ConsentService& AdServices_Consent()
{
    return s_consent;
}

TrackingService& AdServices_Tracking()
{
    return s_tracking;
}

// The choice is made at each call, so a reference kept from before AdServices_UseMediation still
// leads to the previous service.
MediationService& AdServices_Mediation()
{
    return s_mediationDouble ? *s_mediationDouble : s_mediation;
}

// The service must stay alive until it is replaced; null brings back the shipped one.
void AdServices_UseMediation(MediationService* service)
{
    s_mediationDouble = service;
}

// Gives the frame buffer's size in pixels and the same size in window units. At a pixel scale of
// 2, a buffer 1920 wide has a frameWidth of 960.
AdViewGeometry AdServices_ViewGeometry()
{
    if (s_geometryDouble) return *s_geometryDouble;
    AdViewGeometry g;
    const HostFrameBuffer& fb = HostFrameBuffer_Get();
    // A scale of zero or less counts as 1, which keeps the divisions below valid.
    const double scale = HostWindow_PixelScale() > 0 ? HostWindow_PixelScale() : 1.0;
    g.drawableWidth = fb.width;
    g.drawableHeight = fb.height;
    g.frameWidth = fb.width / scale;
    g.frameHeight = fb.height / scale;
    return g;
}

// Keeps the pointer, not a copy: the object must outlive its use, and changes made to it show in
// the next AdServices_ViewGeometry call.
void AdServices_UseViewGeometry(const AdViewGeometry* geometry)
{
    s_geometryDouble = geometry;
}
