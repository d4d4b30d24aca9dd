// The user's languages and region, read from the locale variables, never through
// setlocale: the runner's number parsing and printing need the C locale to stay.
// A value looks like "en_GB.UTF-8@euro": language, then "_" and the country.
//
// The preferred languages are those of LANGUAGE (a list, "fr_CA:fr:en"), in its
// order, then the messages' locale (LC_ALL, LC_MESSAGES, LANG: the first one set
// and not empty). The C and POSIX locales, and no locale at all, speak English:
// their language is "en". The region is the country of the formats' locale
// (LC_ALL, else the first set of LC_NUMERIC, LC_TIME, LC_MONETARY and
// LC_MEASUREMENT), else of LANG (the system's), else "".
//
// Test double: HostLocale_UseDouble reads a given set of variables instead of the
// environment.
#pragma once
#include <map>
#include <string>
#include <vector>

// The languages in the user's order, each as its language part ("fr"); never
// empty (at least "en").
std::vector<std::string> HostLocale_PreferredLanguages();
// The first of them.
std::string HostLocale_Language();
// The country of the formats' locale, else of LANG, else "".
std::string HostLocale_Region();
// The parts of one value: language before "_", ".", "@"; country after "_".
std::string HostLocale_LanguageOf(const std::string& value);
std::string HostLocale_CountryOf(const std::string& value);
// The variables by name (an absent one is unset). Null: the environment again.
void HostLocale_UseDouble(const std::map<std::string, std::string>* variables);
