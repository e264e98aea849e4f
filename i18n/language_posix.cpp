// The user's language on POSIX systems: the locale's variables, read as gettext reads them.
// setlocale() is not asked: a locale that is not installed still names the user's language.
#include <cstdlib>

#include "i18n/language.h"

namespace i18n {

Language UserLanguage() {
  return ChooseLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                        std::getenv("LANGUAGE"));
}

}  // namespace i18n
