// The compiled catalogues (made by make_catalog.py): a row per English sentence, its
// translations in the order of Language after English, nullptr where there is none.
#pragma once
#include <cstddef>

namespace i18n {

struct CatalogRow {
  const char* english;
  const char* other[3];  // Simplified Chinese, Traditional Chinese, Russian
};

// Sorted by english as strcmp orders it.
extern const CatalogRow kCatalogRows[];
extern const size_t kCatalogSize;

}  // namespace i18n
