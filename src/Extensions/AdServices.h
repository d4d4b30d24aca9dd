// Our own layer in place of the three packages the ad-mediation glue class
// (lf_iron_source) stands on: consent management, the tracking-permission prompt
// and the ad mediation itself, each an interface with the service this platform
// ships. Tests drive the consent and tracking services through their server and
// the dialog host's responder, and put a double in for the mediation.
//
// Consent (shipped): the information update asks the application config's
// "ConsentURL" (GET, JSON {"status": "unknown" | "required" | "not_required" |
// "obtained"}; anything else, a status other than 200 or a network failure is an
// error). The form is a yes/no dialog through the dialog host; its answer is
// written to the user defaults as the purpose-consent string
// "IABTCF_PurposeConsents" (ten purposes, "1" each for yes, "0" each for no) and
// marked answered ("consent_form_answered"), after which an update the server
// answers "required" or "unknown" reports "obtained" until a reset clears both.
// A form nothing can present is an error.
//
// Tracking permission (shipped): a yes/no dialog (the text: the application
// config's "NSUserTrackingUsageDescription", else a fixed one); the answer is kept
// in the user defaults ("tracking_authorization": 2 denied, 3 authorized; 1,
// restricted, is what a device policy would store, and no prompt is shown then). A
// prompt nothing can present leaves the status not determined.
//
// Mediation (shipped): no ad network runs on this platform, so its start fails
// with "no ad network on this platform"; nothing is ever loaded or shown.
//
// Reports to a MediationDelegate may come from any thread; the delegate is held
// weakly, so a report for an object that is gone reaches nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class ConsentStatus : int32_t
{
    Unknown,
    Required,
    NotRequired,
    Obtained
};

class ConsentService
{
  public:
    virtual ~ConsentService() = default;
    // done(error, status): error empty on success.
    virtual void RequestInfoUpdate(bool underAgeOfConsent,
                                   std::function<void(const std::string& error, ConsentStatus)> done) = 0;
    // Presents the form when the last update said it is needed; done(error).
    virtual void LoadAndPresentIfRequired(std::function<void(const std::string& error)> done) = 0;
    virtual void Reset() = 0;
};

enum class TrackingStatus : int32_t
{
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3
};

class TrackingService
{
  public:
    virtual ~TrackingService() = default;
    virtual TrackingStatus Status() = 0;
    virtual void Request(std::function<void(TrackingStatus)> done) = 0;
};

// What an impression report carries; an empty text is a missing value.
struct AdImpression
{
    std::string network, format, instanceName, placement;
    bool hasRevenue = false;
    double revenue = 0;
};

class MediationDelegate
{
  public:
    virtual ~MediationDelegate() = default;
    virtual void AdLoaded(const std::string& unitId) = 0;
    virtual void AdLoadFailed(const std::string& unitId, const std::string& error) = 0;
    virtual void AdClicked(const std::string& unitId) = 0;
    virtual void AdShown(const std::string& unitId) = 0;
    virtual void AdShowFailed(const std::string& unitId, const std::string& error) = 0;
    virtual void AdClosed(const std::string& unitId) = 0;
    virtual void AdRewarded(const std::string& unitId) = 0;
    virtual void AdInfoChanged(const std::string& unitId) = 0;
    virtual void Impression(const AdImpression& impression) = 0;
};

using AdDelegateRef = std::weak_ptr<MediationDelegate>;

// Ads are handles the service issued (0: none).
class MediationService
{
  public:
    virtual ~MediationService() = default;
    virtual void SetMetaData(const std::string& key, const std::string& value) = 0;
    virtual void SetConsent(bool given) = 0;
    virtual void Start(const std::string& appKey, const std::vector<std::string>& formats,
                       const std::string& userId,
                       std::function<void(bool ok, const std::string& error)> done) = 0;
    virtual void SetImpressionDelegate(AdDelegateRef delegate) = 0;

    // Banner: made at a size in points, with a placement ("" none).
    virtual int32_t BannerCreate(const std::string& unitId, double width, double height,
                                 const std::string& placement, AdDelegateRef delegate) = 0;
    virtual void BannerLoad(int32_t banner) = 0;
    virtual void BannerSetHidden(int32_t banner, bool hidden) = 0;
    virtual void BannerSetRefresh(int32_t banner, bool running) = 0;
    // The banner's centre in the game view, in points, and its size.
    virtual void BannerLayout(int32_t banner, double centreX, double centreY, double width,
                              double height) = 0;
    virtual void BannerDestroy(int32_t banner) = 0;

    // Full-screen ads (interstitial: rewarded false).
    virtual int32_t FullScreenCreate(bool rewarded, const std::string& unitId, AdDelegateRef delegate) = 0;
    virtual void FullScreenLoad(int32_t ad) = 0;
    virtual bool FullScreenReady(int32_t ad) = 0;
    virtual void FullScreenShow(int32_t ad, const std::string& placement) = 0;
};

// The services in use.
ConsentService& AdServices_Consent();
TrackingService& AdServices_Tracking();
MediationService& AdServices_Mediation();
// A mediation double in place of the shipped service (null: the shipped one
// again). The caller keeps it alive while in use.
void AdServices_UseMediation(MediationService* service);

// The game view as the banner layout sees it: its frame in points, the top
// safe-area inset in points, the drawable (render buffer) in pixels. This host:
// the frame buffer's size over the window's pixel scale, no inset.
struct AdViewGeometry
{
    double frameWidth = 0, frameHeight = 0, insetTop = 0;
    double drawableWidth = 0, drawableHeight = 0;
};
AdViewGeometry AdServices_ViewGeometry();
// Null: the game view again.
void AdServices_UseViewGeometry(const AdViewGeometry* geometry);
