// The user's language on Windows: the user's interface language, mapped as the updater
// window maps its own, so that both programs on one desk speak the same language.
#include <windows.h>

#include "i18n/language.h"

namespace i18n {

Language UserLanguage() { return LanguageOfLangId(GetUserDefaultUILanguage()); }

}  // namespace i18n
