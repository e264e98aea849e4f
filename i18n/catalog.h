// The product's sentences in its other languages, looked up by their English: the catalogues
// of po/ compiled into a table at build time (make_catalog.py), the same table in zarnflash
// on Linux and Windows and in the web page.
#pragma once
#include "i18n/language.h"

// Marks an English sentence for the catalogues (xgettext --keyword=N_) where it is written;
// it is looked up where it is shown.
#define N_(english) english

namespace i18n {

// `english` in `language`, UTF-8; `english` itself for English or when no catalogue has it.
const char* Translate(Language language, const char* english);

}  // namespace i18n
