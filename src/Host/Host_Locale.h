// The user's language and region, read from the locale variables LC_ALL,
// LC_MESSAGES and LANG (the first one set and not empty), never through
// setlocale: the runner's number parsing and printing need the C locale to stay.
// A value looks like "en_GB.UTF-8@euro": language, then "_" and the country.
//
// Test double: HostLocale_UseDouble reads a given set of values instead of the
// environment.
#pragma once
#include <string>

// The language part of the locale in effect ("" when none is set).
std::string HostLocale_Language();
// The country part of the locale in effect, else of LANG (the system's), else "".
std::string HostLocale_Region();
// The parts of one value: language before "_", ".", "@"; country after "_".
std::string HostLocale_LanguageOf(const std::string& value);
std::string HostLocale_CountryOf(const std::string& value);
// Values of LC_ALL, LC_MESSAGES and LANG (null: unset). All null: the environment again.
void HostLocale_UseDouble(const char* lcAll, const char* lcMessages, const char* lang);
