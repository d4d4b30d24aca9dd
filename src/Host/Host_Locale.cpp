// The user's language and region (see the header).
#include "Host/Host_Locale.h"

#include <cstdlib>
#include <optional>

namespace
{
struct LocaleDouble
{
    std::optional<std::string> lcAll, lcMessages, lang;
};
std::optional<LocaleDouble> s_double;

std::optional<std::string> Read(const char* name)
{
    if (s_double)
    {
        const LocaleDouble& d = *s_double;
        return name[3] == 'A' ? d.lcAll : name[3] == 'M' ? d.lcMessages : d.lang;
    }
    const char* v = getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string InEffect()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (std::optional<std::string> v = Read(name); v && !v->empty()) return *v;
    return std::string();
}
} // namespace

std::string HostLocale_LanguageOf(const std::string& value)
{
    return value.substr(0, value.find_first_of("_.@"));
}

std::string HostLocale_CountryOf(const std::string& value)
{
    const size_t underscore = value.find('_');
    if (underscore == std::string::npos) return std::string();
    const size_t end = value.find_first_of(".@", underscore + 1);
    return value.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
}

std::string HostLocale_Language()
{
    return HostLocale_LanguageOf(InEffect());
}

std::string HostLocale_Region()
{
    std::string country = HostLocale_CountryOf(InEffect());
    if (country.empty())
        if (std::optional<std::string> lang = Read("LANG")) country = HostLocale_CountryOf(*lang);
    return country;
}

void HostLocale_UseDouble(const char* lcAll, const char* lcMessages, const char* lang)
{
    if (!lcAll && !lcMessages && !lang)
    {
        s_double.reset();
        return;
    }
    LocaleDouble d;
    if (lcAll) d.lcAll = lcAll;
    if (lcMessages) d.lcMessages = lcMessages;
    if (lang) d.lang = lang;
    s_double = d;
}
