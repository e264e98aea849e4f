// How progress is said, apart from any terminal: one device's live line fitted into the
// terminal's width, and the pace at which plain and JSON progress report.
//
// A live line never takes more than columns - 1 of the terminal's columns (a CJK character
// takes two), so the terminal never wraps it (a line that fills the last column leaves some
// terminals waiting to wrap). Its words are in the user's language. Narrow lines give up, in
// order: the time left, the rate, the byte counts, the bar's width down to kMinBarWidth, the
// bar, then the start of the port's name (the end of a name, "ttyACM0", tells ports apart).
//
// Every output says the same figure: percent = bytes acknowledged * 100 / length, rounded
// down, so 100 only once every byte is acknowledged.
#pragma once
#include <cstdint>
#include <string>

#include "i18n/language.h"

struct ProgressFigures {
  uint32_t bytes = 0;   // acknowledged by the device
  uint32_t length = 0;  // of the image
  double rate = 0;      // bytes a second so far
};

int PercentOf(uint32_t bytes, uint32_t length);

constexpr int kMaxBarWidth = 24;
constexpr int kMinBarWidth = 10;

// The live line of one device that is being flashed, its words in `language`.
std::string FitProgressLine(const std::string& port, const ProgressFigures& f, int columns,
                            i18n::Language language = i18n::Language::kEnglish);
// The live line of one device with words instead of figures ("waiting for the device"), in
// the language they come in.
std::string FitStatusLine(const std::string& port, const std::string& status, int columns);

// Whether a progress report is due: at the first figure, at each new `step` percent, and
// always at the last byte. Start() again when the transfer starts over.
class ProgressPace {
public:
  explicit ProgressPace(int step) : m_step(step) {}
  void Start() { m_lastStep = -1; }
  bool Due(uint32_t bytes, uint32_t length);

private:
  int m_step;
  int m_lastStep = -1;
};
