// How wide UTF-8 text is on a terminal: East Asian wide and full-width characters take two
// columns, combining marks none, everything else one.
#pragma once
#include <cstddef>
#include <string>

namespace i18n {

size_t DisplayColumns(const std::string& text);
// The longest start of `text` that takes at most `columns` columns, cut between characters.
std::string FirstColumns(const std::string& text, size_t columns);
// The shortest end of `text` that takes at most `columns` columns, cut between characters.
std::string LastColumns(const std::string& text, size_t columns);
// `text` and blanks after it up to `columns` columns (as printf's %-Ns for ASCII).
std::string PadRight(const std::string& text, size_t columns);

}  // namespace i18n
