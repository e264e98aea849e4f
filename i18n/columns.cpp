// Terminal columns of UTF-8 text, for lines that must fit a terminal's width in any language.
#include "i18n/columns.h"

#include <cstdint>
#include <vector>

namespace i18n {

namespace {

// Splits UTF-8 text into characters, each with its byte span and terminal width, then sums, trims
// or pads by those widths. A byte that starts no valid sequence, a truncated sequence or one with
// a bad continuation byte is taken as a single one-column character. So every byte belongs to
// exactly one character, and cuts always fall between characters.
struct Character {
  size_t start, length;
  int columns;
};

// Zero columns for combining diacritics and the zero-width space, two for the listed Hangul, CJK,
// full-width and supplementary ideograph ranges, one for anything else.
int ColumnsOf(uint32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || c == 0x200B) return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

// The characters of `text`; a byte that starts no valid sequence counts as one column.
std::vector<Character> Characters(const std::string& text) {
  std::vector<Character> out;
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // The length comes from the lead byte's high bits: 110xxxxx is two bytes, 1110xxxx three,
    // 11110xxx four. A stray continuation byte, or 0xF8 and above, falls back to one.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4 : 1;
    if (at + length > text.size()) length = 1;
    // Keeps only the lead's payload bits: for length 3, 0x3F >> 2 is 0x0F, so lead 0xE4 starts the
    // value at 4.
    uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) {
        length = 1;
        c = lead;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(Character{at, length, length == 1 && lead >= 0x80 ? 1 : ColumnsOf(c)});
    at += length;
  }
  return out;
}

}  // namespace

size_t DisplayColumns(const std::string& text) {
  size_t columns = 0;
  for (const Character& c : Characters(text)) columns += static_cast<size_t>(c.columns);
  return columns;
}

std::string FirstColumns(const std::string& text, size_t columns) {
  size_t used = 0, end = 0;
  for (const Character& c : Characters(text)) {
    // Stops at the first character that would overflow, so a wide character that fits only in part
    // is left out: "日本" in 3 columns gives "日".
    if (used + static_cast<size_t>(c.columns) > columns) break;
    used += static_cast<size_t>(c.columns);
    end = c.start + c.length;
  }
  return text.substr(0, end);
}

std::string LastColumns(const std::string& text, size_t columns) {
  const std::vector<Character> all = Characters(text);
  size_t used = 0, start = text.size();
  for (auto c = all.rbegin(); c != all.rend(); ++c) {
    if (used + static_cast<size_t>(c->columns) > columns) break;
    used += static_cast<size_t>(c->columns);
    start = c->start;
  }
  return text.substr(start);
}

std::string PadRight(const std::string& text, size_t columns) {
  const size_t width = DisplayColumns(text);
  return width >= columns ? text : text + std::string(columns - width, ' ');
}

}  // namespace i18n
