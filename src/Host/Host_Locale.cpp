// The user's languages and region (see the header).
#include "Host/Host_Locale.h"

#include <cstdlib>
#include <optional>

namespace
{
// Answers which languages and which country the user prefers by cutting up locale variable values.
// Every lookup goes through Read, which consults the map held here when there is one and the
// process environment otherwise; the two are never mixed. FirstSet applies an order of precedence
// on top of Read, and the LanguageOf and CountryOf helpers then split the chosen value. Nothing is
// cached, so a changed variable shows at the next call.
std::optional<std::map<std::string, std::string>> s_double;

// A variable's value when it is set and not empty.
std::optional<std::string> Read(const char* name)
{
    if (s_double)
    {
        const auto it = s_double->find(name);
        // A name missing from the map counts as unset and does not fall through to the
        // environment.
        if (it == s_double->end() || it->second.empty()) return std::nullopt;
        return it->second;
    }
    const char* v = getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The order of the names is their precedence. The first non-empty value wins even when it names no
// country or language.
std::optional<std::string> FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (std::optional<std::string> v = Read(name)) return v;
    return std::nullopt;
}

// The language of a locale value; "en" for the locales that name none.
std::string Spoken(const std::string& value)
{
    const std::string language = HostLocale_LanguageOf(value);
    // "C.UTF-8" is already cut to "C" here, so it too becomes "en"; so does a value such as "_GB",
    // whose language part is empty.
    return language.empty() || language == "C" || language == "POSIX" ? std::string("en") : language;
}
} // namespace

std::string HostLocale_LanguageOf(const std::string& value)
{
    // With no separator find_first_of gives npos, and substr then keeps the whole value.
    return value.substr(0, value.find_first_of("_.@"));
}

std::string HostLocale_CountryOf(const std::string& value)
{
    const size_t underscore = value.find('_');
    if (underscore == std::string::npos) return std::string();
    const size_t end = value.find_first_of(".@", underscore + 1);
    // For "en_GB.UTF-8@euro" underscore is 2 and end is 5, so two characters are taken: "GB".
    return value.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
}

std::vector<std::string> HostLocale_PreferredLanguages()
{
    std::vector<std::string> out;
    // Keeps the first place of a repeated language: "fr_CA:fr:en" gives "fr", "en".
    auto add = [&](const std::string& language)
    {
        for (const std::string& l : out)
            if (l == language) return;
        out.push_back(language);
    };
    if (std::optional<std::string> list = Read("LANGUAGE"))
        for (size_t at = 0; at <= list->size();)
        {
            // The last entry has no colon and runs to the end of the list; at then passes size()
            // and ends the loop. Empty entries, as in "fr::en", are skipped.
            size_t end = list->find(':', at);
            if (end == std::string::npos) end = list->size();
            if (end > at) add(Spoken(list->substr(at, end - at)));
            at = end + 1;
        }
    // Runs even without LANGUAGE, and Spoken never returns an empty string, so the list has at
    // least one entry. HostLocale_Language relies on that when it calls front().
    add(Spoken(FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}).value_or(std::string())));
    return out;
}

std::string HostLocale_Language()
{
    return HostLocale_PreferredLanguages().front();
}

std::string HostLocale_Region()
{
    std::string country =
        HostLocale_CountryOf(FirstSet({"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MEASUREMENT"})
                                 .value_or(std::string()));
    // Also reached when a formats variable is set but has no country: LC_ALL=C with LANG=en_GB
    // gives "GB".
    if (country.empty()) country = HostLocale_CountryOf(Read("LANG").value_or(std::string()));
    return country;
}

void HostLocale_UseDouble(const std::map<std::string, std::string>* variables)
{
    if (variables)
        s_double = *variables;
    else
        s_double.reset();
}
