// Looks a sentence up in the compiled catalogues.
#include "i18n/catalog.h"

#include <cstring>

#include "i18n/catalog_table.h"

namespace i18n {

// Binary-searches the rows, which are sorted by strcmp, for the exact English text and returns
// that row's entry for the language, at index one less than its enum value. English, null, empty,
// absent or untranslated text comes back as the argument itself.
const char* Translate(Language language, const char* english) {
  if (language == Language::kEnglish || !english || !*english) return english;
  size_t low = 0, high = kCatalogSize;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const int order = std::strcmp(kCatalogRows[middle].english, english);
    if (order == 0) {
      const char* found = kCatalogRows[middle].other[static_cast<int>(language) - 1];
      return found ? found : english;
    }
    if (order < 0) low = middle + 1; else high = middle;
  }
  return english;
}

}  // namespace i18n
