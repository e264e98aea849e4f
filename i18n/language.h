// The languages the product speaks, and how a user's setting picks one: a locale's name on
// POSIX systems, a language id on Windows. Anything the product has no words for is English.
#pragma once
#include <string>

namespace i18n {

enum class Language { kEnglish, kChineseSimplified, kChineseTraditional, kRussian };

// "zh_TW.UTF-8", "ru", "zh_CN@x", "C": the language of one locale name. zh_TW, zh_HK and zh_MO
// are Traditional Chinese, every other zh Simplified; C, POSIX and languages without words of
// their own are English. *known (may be null) says whether the name was one of ours (en too),
// for a list that goes on to its next name.
Language LanguageOfLocale(const std::string& name, bool* known = nullptr);

// The language as gettext would pick its catalogue: the locale is the first non-empty of
// LC_ALL, LC_MESSAGES and LANG (each may be null); LANGUAGE, a list "ru:de", comes before it
// unless the locale is C or POSIX, its first name that is one of ours winning.
Language ChooseLanguage(const char* lcAll, const char* lcMessages, const char* lang,
                        const char* language);

// A Windows language id as the updater window reads its own: 0x0804 Simplified Chinese,
// 0x0404 Traditional Chinese, 0x0419 Russian, any other English.
Language LanguageOfLangId(unsigned short langId);

// This user's language, read from the system once per call (the environment on POSIX, the
// user's interface language on Windows): language_posix.cpp, language_win32.cpp.
Language UserLanguage();

}  // namespace i18n
