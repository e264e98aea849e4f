// A sentence to be shown in the reader's language: its English with named slots
// ("cannot open {port}: {reason}.") and what fills them, a value or another sentence. The
// whole sentence is translated and its slots filled after, so that every language orders its
// words itself; machines (JSON, the audit log) get the English.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "i18n/catalog.h"

namespace i18n {

class Text {
public:
  Text() = default;
  // `english` is a literal marked with N_: it must outlive the Text.
  explicit Text(const char* english) : m_english(english) {}
  // A value that is the same in every language (a path, a version), where a sentence may stand.
  static Text Verbatim(std::string value) { return Text("{value}").With("value", std::move(value)); }

  // Fills {name} with a value shown as it is (a port, a number, the system's reason).
  Text& With(const char* name, std::string value);
  // Fills {name} with a sentence, translated with this one.
  Text& With(const char* name, const Text& sentence);

  std::string In(Language language) const;
  std::string English() const { return In(Language::kEnglish); }
  bool Empty() const { return !*m_english; }

private:
  struct Slot {
    std::string name;
    std::string value;
    std::shared_ptr<const Text> sentence;
  };
  const char* m_english = "";
  std::vector<Slot> m_slots;
};

// Two sentences one after the other: a blank between them, but none after a full-width stop
// ("。"), as Chinese writes them.
std::string JoinSentences(const std::string& first, const std::string& second);
// Whether `sentence` ends with a full stop, "." or "。".
bool EndsWithStop(const std::string& sentence);

// Fills the {name} slots of `pattern` with `values` (name, value pairs); a slot without a
// value stays as it is written.
std::string Fill(const std::string& pattern,
                 const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace i18n
