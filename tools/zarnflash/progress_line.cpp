// One device's live line fitted into a width, and the pace of plain and JSON progress.
#include "tools/zarnflash/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "i18n/columns.h"
#include "i18n/text.h"

using i18n::DisplayColumns;
using i18n::Text;

namespace {

// The last `width` columns of a name that is longer, marked as cut.
std::string Tail(const std::string& name, size_t width) {
  if (DisplayColumns(name) <= width) return name;
  if (width <= 3) return i18n::LastColumns(name, width);
  return "..." + i18n::LastColumns(name, width - 3);
}

std::string Bar(int percent, int width) {
  const int filled = percent * width / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]";
}

size_t Room(int columns) { return columns > 1 ? static_cast<size_t>(columns - 1) : 1; }

}  // namespace

int PercentOf(uint32_t bytes, uint32_t length) {
  return length ? static_cast<int>(uint64_t(bytes) * 100 / length) : 100;
}

std::string FitProgressLine(const std::string& port, const ProgressFigures& f, int columns,
                            i18n::Language language) {
  const size_t room = Room(columns);
  const int percent = PercentOf(f.bytes, f.length);
  char text[64];
  std::snprintf(text, sizeof text, " %3d%%", percent);
  const std::string percentText = text;
  std::vector<std::string> extras;
  extras.push_back("  " + Text(N_("{bytes}/{length} bytes"))
                              .With("bytes", std::to_string(f.bytes))
                              .With("length", std::to_string(f.length))
                              .In(language));
  std::snprintf(text, sizeof text, "%.1f", f.rate / 1000);
  extras.push_back("  " + Text(N_("{rate} kB/s")).With("rate", text).In(language));
  const double left = f.rate > 0 ? (f.length - f.bytes) / f.rate : 0;
  extras.push_back("  " + Text(N_("{seconds}s left"))
                              .With("seconds", std::to_string(static_cast<long long>(left + 0.5)))
                              .In(language));

  // The most pieces that fit beside the whole name and a bar of at least kMinBarWidth.
  for (size_t kept = extras.size() + 1; kept-- > 0;) {
    std::string tail = percentText;
    for (size_t i = 0; i < kept; ++i) tail += extras[i];
    // "port  [" "]" and the tail, in the columns a terminal gives them.
    const size_t fixed = DisplayColumns(port) + 2 + 2 + DisplayColumns(tail);
    if (fixed + kMinBarWidth > room) continue;
    const int width = static_cast<int>(std::min<size_t>(kMaxBarWidth, room - fixed));
    return port + "  " + Bar(percent, width) + tail;
  }
  // The name cut from its start beside the smallest bar, else the name and the percent.
  const size_t smallest = 2 + 2 + kMinBarWidth + percentText.size();
  if (room >= smallest + 8)
    return Tail(port, room - smallest) + "  " + Bar(percent, kMinBarWidth) + percentText;
  if (room > percentText.size()) return Tail(port, room - percentText.size()) + percentText;
  return percentText.substr(percentText.size() - room);
}

std::string FitStatusLine(const std::string& port, const std::string& status, int columns) {
  const std::string line = port + "  " + status;
  const size_t room = Room(columns);
  if (DisplayColumns(line) <= room) return line;
  if (DisplayColumns(port) + 2 < room) return i18n::FirstColumns(line, room);
  return Tail(port, room);
}

bool ProgressPace::Due(uint32_t bytes, uint32_t length) {
  const int step = PercentOf(bytes, length) / m_step;
  if (bytes < length && step <= m_lastStep) return false;
  m_lastStep = step;
  return true;
}
