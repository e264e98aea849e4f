// A locale's name or a Windows language id to one of the product's languages.
#include "i18n/language.h"

#include <cctype>

namespace i18n {

namespace {

// Maps locale names, the POSIX locale variables and Windows language ids onto the product's four
// languages. ChooseLanguage takes the first non-empty of LC_ALL, LC_MESSAGES and LANG. A C or
// POSIX locale, or none at all, settles on English before LANGUAGE is looked at. Otherwise the
// first recognised entry of the LANGUAGE colon list wins, and failing that the locale itself
// decides through LanguageOfLocale.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsCLocale(const std::string& name) {
  // Codeset and modifier are cut off first, so "C.UTF-8" counts as C; an empty base means no
  // locale was set.
  const std::string base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

}  // namespace

Language LanguageOfLocale(const std::string& name, bool* known) {
  // language[_territory][.codeset][@modifier]; a script ("zh-Hant") is read as a territory.
  const std::string base = Lower(name.substr(0, name.find_first_of(".@")));
  const size_t cut = base.find_first_of("_-");
  const std::string language = base.substr(0, cut);
  const std::string rest = cut == std::string::npos ? "" : base.substr(cut + 1);
  if (known) *known = true;
  if (language == "zh")
    return rest == "tw" || rest == "hk" || rest == "mo" || rest == "hant"
               ? Language::kChineseTraditional
               : Language::kChineseSimplified;
  if (language == "ru") return Language::kRussian;
  // Only en counts as known among the English fallbacks, so "de" in a LANGUAGE list is passed over
  // for the next entry.
  if (known) *known = language == "en";
  return Language::kEnglish;
}

Language ChooseLanguage(const char* lcAll, const char* lcMessages, const char* lang,
                        const char* language) {
  std::string locale;
  for (const char* value : {lcAll, lcMessages, lang})
    if (value && *value) {
      locale = value;
      break;
    }
  if (IsCLocale(locale)) return Language::kEnglish;
  if (language && *language) {
    const std::string list = language;
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      bool known = false;
      const Language chosen = LanguageOfLocale(list.substr(start, end - start), &known);
      if (known && end > start) return chosen;
      start = end + 1;
    }
  }
  return LanguageOfLocale(locale);
}

Language LanguageOfLangId(unsigned short langId) {
  switch (langId) {
    case 0x0804: return Language::kChineseSimplified;
    case 0x0404: return Language::kChineseTraditional;
    case 0x0419: return Language::kRussian;
  }
  return Language::kEnglish;
}

}  // namespace i18n
