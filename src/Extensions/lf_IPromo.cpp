// The cross-promotion extension (see the header).
#include "Extensions/lf_IPromo.h"

#include "Extensions/Publisher_Net.h"
#include "Files/IO/LoadSave.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_UrlOpener.h"
#include "Platform/Console.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace
{
// Fetches a promotion list, stores its images and answers the scripts from the result. Init builds
// the address and queues Load. OnDocument parses the answer and either schedules another Load or
// goes on to DownloadImage, which works through the ads one at a time and ends in Ready. Ready
// sets fak_init, the flag the script getters test before they use the list. The state is held by
// shared pointer, so queued work can outlive the script object. Position in arr_obj, the number in
// the image's file name and cur_game are the same index and must stay in step.
constexpr int64_t kRetryMicros = 20 * 1000000LL;
constexpr int64_t kMaxImage = (int64_t)8 << 20;

// Text beyond 4095 characters is cut, which can happen when a whole document is logged.
void Log(const char* format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_ReleaseConsoleOutput.Output("IPromo:  %s\n", text);
}

// The link is either a store address or a bundle id that begins with one of the two configured
// prefixes. CutBundle and Eligible accept both forms.
struct Ad
{
    std::string img, link;
};

// The loading steps fill the plain fields, and fak_init is set after them, so a reader should test
// it before touching the list. The flag is atomic because loading and script calls may run on
// different threads.
struct PromoState
{
    double dev_mode = 0;
    int32_t cur_game = 0;
    bool initialize = false;
    std::atomic<bool> fak_init{false};
    bool loading = false;
    int loadingGeneration = -1; // a load of an ended game has been dropped with it
    int32_t rq_info = -1;
    // What the promotion document gave.
    double pause = 10, sec = 5;
    std::string token;
    bool hasMap = false;
    std::vector<Ad> arr_obj;
    std::string data_path; // ends with '/'
    std::string url;
};

// Callbacks copy this pointer, so a fetch or retry still has valid state after the object is
// destroyed.
struct PromoObject : ExtObject
{
    std::shared_ptr<PromoState> s = std::make_shared<PromoState>();
};

std::string Publisher()
{
    return PublisherNet_Config("IPromoPublisherPrefix", "com.tovira.");
}
std::string Partner()
{
    return PublisherNet_Config("IPromoPartnerPrefix", "com.ludoforge.");
}

// An empty prefix matches nothing. Without that test it would match every string, and an emptied
// setting would make each link look like a bundle id.
bool Begins(const std::string& s, const std::string& prefix)
{
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// The store-id table: the config's, else the built-in rows.
std::vector<std::pair<std::string, std::string>> StoreIds()
{
    std::vector<std::pair<std::string, std::string>> rows;
    // Each item is split at its first colon, and an item without one is skipped.
    for (const std::string& item : HostAppConfig_GetList("IPromoStoreIds"))
        if (const size_t colon = item.find(':'); colon != std::string::npos)
            rows.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    // A single usable configured row replaces the whole built-in table; the two are not merged.
    if (!rows.empty()) return rows;
    char id[32], bundle[64];
    // The ids run from 1500000001 to 1500000021. Row 14 is com.tovira.game14, row 15 starts the
    // second group as com.ludoforge.game01, and row 21 is com.ludoforge.game07.
    for (int i = 1; i <= 21; ++i)
    {
        snprintf(id, sizeof id, "%d", 1500000000 + i);
        if (i <= 14)
            snprintf(bundle, sizeof bundle, "com.tovira.game%02d", i);
        else
            snprintf(bundle, sizeof bundle, "com.ludoforge.game%02d", i - 14);
        rows.emplace_back(id, bundle);
    }
    return rows;
}

// A link that already starts with a known prefix is returned unchanged. Otherwise the text between
// the first "id" and "?pt", or the end of the link, is looked up in the store-id table: a link
// ending in "id1500000003?pt=9" gives 1500000003 and so com.tovira.game03. An empty result means
// that no bundle was found.
std::string CutBundle(const std::string& link)
{
    if (Begins(link, Publisher()) || Begins(link, Partner())) return link;
    const size_t at = link.find("id");
    if (at == std::string::npos || at >= 199)
    {
        Log("link extract error");
        return "";
    }
    const size_t from = at + 2;
    const size_t pt = link.find("?pt", from);
    const std::string id = link.substr(from, pt == std::string::npos ? std::string::npos : pt - from);
    Log("cut id = %s", id.c_str());
    for (const auto& [row, bundle] : StoreIds())
        if (row == id)
        {
            Log("cut bundle = %s", bundle.c_str());
            return bundle;
        }
    Log("game id %s is not in the store-id table", id.c_str());
    return "";
}

bool CheckPack(const std::string& bundle)
{
    const std::vector<std::string> list = HostUserDefaults_Get("delegate_bundles").list;
    if (std::find(list.begin(), list.end(), bundle) == list.end())
    {
        Log("bundle %s not exist in actual delegate ", bundle.c_str());
        Log("game %s exist because not actual DelegateIos", bundle.c_str());
        return true;
    }
    Log("bundle %s exist in actual delegate ", bundle.c_str());
    const std::string url = bundle + "://";
    const bool installed = HostUrlOpener_CanOpen(url.c_str());
    Log(installed ? "game : %s  exist" : "game : %s dont exist", url.c_str());
    return installed;
}

// An ad qualifies when its link leads to a bundle, that bundle does not count as installed, and
// the link is HTTPS or a prefixed bundle id. An id found in any other kind of link is refused by
// the last test.
bool Eligible(const Ad& ad)
{
    const std::string bundle = CutBundle(ad.link);
    if (bundle.empty() || CheckPack(bundle)) return false;
    return Begins(ad.link, "https://") || Begins(ad.link, Partner()) || Begins(ad.link, Publisher());
}

// The directory already ends in a slash, so index 2 gives "Promo2.png" directly inside it.
std::string ImagePath(const PromoState& s, int32_t i)
{
    return s.data_path + "Promo" + std::to_string(i) + ".png";
}

void Load(std::shared_ptr<PromoState> s);

// Ends a load. The token is stored only now, after the image step, so a load broken off earlier
// does not leave a token that would let the next one skip its downloads. fak_init comes last
// because it opens the list to the getters. With an empty list it stays false, and as loading is
// already cleared, a later Init can try again.
void Ready(const std::shared_ptr<PromoState>& s)
{
    s->loading = false;
    if (s->arr_obj.empty()) return; // stays not ready: nothing to show
    PublisherNet_Post({{"id", "IPromo"}});
    HostUserDefaults_SetText("token", s->token.c_str());
    HostUserDefaults_Synchronize();
    s->fak_init = true;
}

// Downloads ad i's image and goes on with the next; a failed one drops its ad and
// the next takes its index.
void DownloadImage(std::shared_ptr<PromoState> s, size_t i)
{
    // Also reached at once for an empty list, and after the last remaining ad has been dropped.
    if (i >= s->arr_obj.size())
    {
        Ready(s);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(s->data_path, ec);
    const std::string target = ImagePath(*s, (int32_t)i);
    // mkstemp replaces the six X characters in this buffer, so temp holds the real name
    // afterwards. The file lies in the same directory as the target, which lets rename replace the
    // old image in one step.
    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file)
    {
        // When fdopen fails the descriptor still belongs to this code and has to be closed here.
        if (fd >= 0) close(fd);
        Log("Error Writing File : %s", target.c_str());
        // The index is not advanced after an erase. With ads A, B and C, a failure of B at index 1
        // moves C to index 1, and C is then saved as Promo1.png, so file numbers keep matching
        // list positions.
        s->arr_obj.erase(s->arr_obj.begin() + (long)i);
        DownloadImage(s, i);
        return;
    }
    HostFetchRequest r;
    r.url = s->arr_obj[i].img;
    r.maxBytes = kMaxImage;
    r.file = file;
    PublisherNet_Fetch(s->rq_info, r,
                       [s, i, target, temp, file](HostFetchResult& result)
                       {
                           // Closing flushes the buffered bytes, so a failed close means an
                           // incomplete image. It is done whatever the fetch result, and before
                           // the rename.
                           const bool closed = fclose(file) == 0;
                           bool kept = false;
                           if (!result.ok)
                               Log("Fail to download image %s: %s", s->arr_obj[i].img.c_str(),
                                   result.error.c_str());
                           else if (closed && rename(temp.c_str(), target.c_str()) == 0)
                           {
                               Log("Image %s Saved SuccessFully", target.c_str());
                               kept = true;
                           }
                           else
                               Log("Error Writing File : %s", target.c_str());
                           if (!kept)
                           {
                               unlink(temp.c_str());
                               s->arr_obj.erase(s->arr_obj.begin() + (long)i);
                               DownloadImage(s, i);
                           }
                           else
                               DownloadImage(s, i + 1);
                       });
}

// An empty text stands for a failed fetch and takes the same path as an unusable document: another
// Load after 20 seconds. A usable one replaces the list, then either goes straight to Ready or
// downloads the images.
void OnDocument(std::shared_ptr<PromoState> s, const std::string& text)
{
    Log("request result: %s", text.c_str());
    json_object* doc = PublisherNet_Parse(text);
    json_object* ads = nullptr;
    if (doc && json_object_is_type(doc, json_type_object) && json_object_object_get_ex(doc, "ads", &ads))
    {
        s->hasMap = true;
        // The old values are reset first, so a field left out of the new document gets its default
        // and not the value of an earlier one.
        s->arr_obj.clear();
        s->token.clear();
        s->pause = 10;
        s->sec = 5;
        json_object* v = nullptr;
        if (json_object_object_get_ex(doc, "token", &v) && json_object_is_type(v, json_type_string))
            s->token = json_object_get_string(v);
        if (json_object_object_get_ex(doc, "pause", &v) &&
            (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
            s->pause = json_object_get_double(v);
        if (json_object_object_get_ex(doc, "sec", &v) &&
            (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
            s->sec = json_object_get_double(v);
        if (json_object_is_type(ads, json_type_array))
            for (size_t i = 0; i < json_object_array_length(ads); ++i)
            {
                json_object* ad = json_object_array_get_idx(ads, i);
                json_object *img = nullptr, *link = nullptr;
                Ad a;
                if (json_object_object_get_ex(ad, "img", &img) && json_object_is_type(img, json_type_string))
                    a.img = json_object_get_string(img);
                if (json_object_object_get_ex(ad, "link", &link) &&
                    json_object_is_type(link, json_type_string))
                    a.link = json_object_get_string(link);
                // An entry without usable texts is still added, with empty strings. Its empty link
                // gives no bundle, so Eligible refuses it.
                s->arr_obj.push_back(std::move(a));
            }
        else
            ads = nullptr;
    }
    else
    {
        Log("json_map = nil restart request after 20 second");
        if (doc && json_object_is_type(doc, json_type_object))
            g_ReleaseConsoleOutput.Output("IPromo: Parse error. Invalid promo json\n");
        ads = nullptr;
    }
    // This releases the whole tree, including ads. From here on ads is only compared with null and
    // must not be read.
    json_object_put(doc);
    if (!ads)
    {
        Log("ads array = nil restart request after 20 second");
        // There is no limit on the retries. loading stays true between them, so Init does not
        // start a second chain in the same generation.
        HostQueue_AsyncAfter(s->rq_info, kRetryMicros, [s] { Load(s); });
        return;
    }
    const UserDefaultValue stored = HostUserDefaults_Get("token");
    // The downloads are skipped only if the stored token equals the new one and each image is
    // present. One missing file causes all images to be fetched again.
    bool same = stored.kind == UserDefaultValue::Text && stored.text == s->token;
    // A cache the system cleared needs the images again, whatever the token says.
    for (size_t i = 0; same && i < s->arr_obj.size(); ++i)
        same = access(ImagePath(*s, (int32_t)i).c_str(), F_OK) == 0;
    if (same)
        Ready(s);
    else
        DownloadImage(s, 0);
}

void Load(std::shared_ptr<PromoState> s)
{
    HostFetchRequest r;
    r.url = s->url;
    PublisherNet_Fetch(s->rq_info, r,
                       [s](HostFetchResult& result) { OnDocument(s, result.ok ? result.body : ""); });
}

// Does nothing once the list is ready or while a load of the current generation is pending. A
// loading flag left from an earlier generation is ignored, since that load will not finish.
void Init(const std::shared_ptr<PromoState>& s, double flag)
{
    if (s->fak_init || (s->loading && s->loadingGeneration == PublisherNet_Generation())) return;
    s->dev_mode = flag;
    std::string bundle;
    HostAppConfig_Get("CFBundleIdentifier", &bundle);
    char query[512];
    // For com.tovira.game01 a flag of exactly 1 gives "name=DebugExtcom.tovira.game01_ios", and
    // any other value gives "name=Ext_com.tovira.game01_ios".
    snprintf(query, sizeof query, flag == 1 ? "name=DebugExt%s_ios" : "name=Ext_%s_ios", bundle.c_str());
    s->url =
        "https://" + PublisherNet_Config("IPromoHost", "promo.tovira.com") + "/ipromo/get_promo.php?" + query;
    Log("url request: %s", s->url.c_str());
    s->rq_info = HostQueue_Named("ipromo.get.req");
    // Set before the work is queued, so a second Init call made before Load starts is turned away.
    s->loading = true;
    s->loadingGeneration = PublisherNet_Generation();
    HostQueue_Async(s->rq_info, [s] { Load(s); });
}

// Answers with "empty_promo" until an ad can be shown. Otherwise it moves cur_game to the first
// eligible ad other than the current one: with ads 0 and 2 eligible and cur_game 0, the first call
// gives 2 and the next gives 0. The image and link getters then follow cur_game.
std::string Get(PromoState& s)
{
    if (!s.fak_init) return "empty_promo";
    bool any = false;
    for (const Ad& ad : s.arr_obj)
        if ((any = Eligible(ad))) break;
    if (!any)
    {
        Log("dont have game to show");
        return "empty_promo";
    }
    for (size_t i = 0; i < s.arr_obj.size(); ++i)
        if ((int32_t)i != s.cur_game && Eligible(s.arr_obj[i]))
        {
            s.cur_game = (int32_t)i;
            return "{\"img\":Promo" + std::to_string(i) + ".png,\"link\":" + s.arr_obj[i].link + "}";
        }
    // Reached when no other ad qualifies, so the current one is given again. The image is a full
    // path here, while the branch above gives only the file name.
    const std::string link = (size_t)s.cur_game < s.arr_obj.size() ? s.arr_obj[(size_t)s.cur_game].link : "";
    return "{\"img\":" + ImagePath(s, s.cur_game) + ",\"link\":" + link + "}";
}

// Gives the placeholder until the list is ready. Only a link containing "=utm_source" has its
// "bundle" marks replaced with this application's own id.
std::string GetLink(PromoState& s)
{
    if (!s.fak_init || (size_t)s.cur_game >= s.arr_obj.size())
        return PublisherNet_Config("IPromoPlaceholderLink", "https://tovira.com/");
    std::string link = s.arr_obj[(size_t)s.cur_game].link;
    if (link.find("=utm_source") == std::string::npos)
    {
        Log("open link = %s", link.c_str());
        return link;
    }
    std::string bundle;
    HostAppConfig_Get("CFBundleIdentifier", &bundle);
    // The position moves past the inserted id, so an id that itself contains "bundle" is not
    // replaced again without end.
    for (size_t at = 0; (at = link.find("bundle", at)) != std::string::npos; at += bundle.size())
        link.replace(at, 6, bundle);
    Log("open link dynamic utm_source = %s", link.c_str());
    return link;
}

// The cast is valid because the class's make function creates a PromoObject.
PromoState& State(ExtObject& self)
{
    return *static_cast<PromoObject&>(self).s;
}

// Real, Int and Text each fill the field that fits the return letter in the method table: d for
// "d", i for "i" and object for "@".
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
ExtValue Text(std::string t)
{
    ExtValue v;
    v.object = std::make_shared<const std::string>(std::move(t));
    return v;
}
// A missing argument, or one with neither an object nor a text, reads as an empty string.
std::string Arg(const std::vector<ExtValue>& a, size_t k)
{
    if (k >= a.size()) return "";
    return a[k].object ? *a[k].object : std::string(a[k].text ? a[k].text : "");
}
double Number(const std::vector<ExtValue>& a, size_t k)
{
    return k < a.size() ? a[k].d : 0.0;
}
} // namespace

// ipromo_initialize: works once per object and empties the list before loading. ipromo_init: keeps
// an existing data path and can be called again, leaving it to Init to decide whether a load is
// needed.
void lf_IPromo_Register()
{
    ExtClass c;
    c.name = "lf_IPromo";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<PromoObject>(); };
    using Args = const std::vector<ExtValue>&;
    c.methods = {
        {"ipromo_initialize:", "vd",
         [](ExtObject& self, Args a)
         {
             auto& s = static_cast<PromoObject&>(self).s;
             if (s->initialize) return ExtValue{};
             s->initialize = true;
             s->url.clear();
             s->arr_obj.clear();
             const char* save = iOS_GetSavePath();
             s->data_path = std::string(save ? save : "") + "Caches/";
             Init(s, Number(a, 0));
             return ExtValue{};
         }},
        {"ipromo_init:", "vd",
         [](ExtObject& self, Args a)
         {
             auto& s = static_cast<PromoObject&>(self).s;
             if (s->data_path.empty())
             {
                 const char* save = iOS_GetSavePath();
                 s->data_path = std::string(save ? save : "") + "Caches/";
             }
             Init(s, Number(a, 0));
             return ExtValue{};
         }},
        {"ipromo_getPause", "d",
         [](ExtObject& self, Args) { return Real(State(self).fak_init ? State(self).pause : 10); }},
        {"ipromo_getLife", "d",
         [](ExtObject& self, Args) { return Real(State(self).fak_init ? State(self).sec : 5); }},
        {"ipromo_getImg", "@",
         [](ExtObject& self, Args)
         {
             PromoState& s = State(self);
             return Text(s.fak_init ? ImagePath(s, s.cur_game) : "");
         }},
        {"ipromo_getLink", "@", [](ExtObject& self, Args) { return Text(GetLink(State(self))); }},
        {"ipromo_validate", "d",
         [](ExtObject& self, Args)
         {
             for (const Ad& ad : State(self).arr_obj)
                 if (State(self).fak_init && Eligible(ad)) return Real(1);
             Log("dont have game to show");
             return Real(0);
         }},
        {"ipromo_get", "@", [](ExtObject& self, Args) { return Text(Get(State(self))); }},
        {"ipromo_isPlayAds", "d",
         [](ExtObject& self, Args)
         {
             PromoState& s = State(self);
             // cur_game can lie past the end when downloads have failed and their ads were
             // dropped, so the index is checked before use.
             if (!s.fak_init || (size_t)s.cur_game >= s.arr_obj.size()) return Real(0);
             const std::string& link = s.arr_obj[(size_t)s.cur_game].link;
             // The answer is 1 when the current link is a bundle id with a known prefix, and 0 for
             // a store address.
             return Real(Begins(link, Publisher()) || Begins(link, Partner()) ? 1 : 0);
         }},
        {"ipromo_cut_bundle:", "@@", [](ExtObject&, Args a) { return Text(CutBundle(Arg(a, 0))); }},
        {"check_pack:", "i@", [](ExtObject&, Args a) { return Int(CheckPack(Arg(a, 0)) ? 1 : 0); }},
    };
    ExtensionClass_Register(std::move(c));
}
