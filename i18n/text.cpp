// Sentences translated whole, their slots filled after.
#include "i18n/text.h"

#include <cstring>

namespace i18n {

// Builds sentences whose English is translated as a whole before its {name} slots are filled. In
// first renders each nested sentence in the same language, then looks up its own English and hands
// both to Fill. A nested sentence is copied into a shared pointer when attached, so later changes
// to the original are not seen.
Text& Text::With(const char* name, std::string value) {
  m_slots.push_back(Slot{name, std::move(value), nullptr});
  return *this;
}

Text& Text::With(const char* name, const Text& sentence) {
  m_slots.push_back(Slot{name, std::string(), std::make_shared<const Text>(sentence)});
  return *this;
}

std::string Text::In(Language language) const {
  std::vector<std::pair<std::string, std::string>> values;
  for (const Slot& slot : m_slots)
    values.emplace_back(slot.name, slot.sentence ? slot.sentence->In(language) : slot.value);
  return Fill(Translate(language, m_english), values);
}

namespace {

const char kIdeographicStop[] = "\xE3\x80\x82";  // 。

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = std::strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

}  // namespace

bool EndsWithStop(const std::string& sentence) {
  return EndsWith(sentence, ".") || EndsWith(sentence, kIdeographicStop);
}

std::string JoinSentences(const std::string& first, const std::string& second) {
  return first + (EndsWith(first, kIdeographicStop) ? "" : " ") + second;
}

std::string Fill(const std::string& pattern,
                 const std::vector<std::pair<std::string, std::string>>& values) {
  // One pass from left to right: a value is never read again as a pattern, so a path with
  // braces in it stays as it is.
  std::string out;
  size_t at = 0;
  while (at < pattern.size()) {
    // With no '{' left, or a '{' with no '}' after it, the loop ends and the rest is copied as
    // written.
    const size_t open = pattern.find('{', at);
    const size_t close = open == std::string::npos ? open : pattern.find('}', open);
    if (close == std::string::npos) break;
    out.append(pattern, at, open - at);
    const std::string name = pattern.substr(open + 1, close - open - 1);
    const std::pair<std::string, std::string>* found = nullptr;
    // With duplicate names the last pair wins, since the loop keeps overwriting found.
    for (const auto& value : values)
      if (value.first == name) found = &value;
    out += found ? found->second : pattern.substr(open, close - open + 1);
    at = close + 1;
  }
  out.append(pattern, at, std::string::npos);
  return out;
}

}  // namespace i18n
