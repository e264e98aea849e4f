// The journal on Linux: entries through libsystemd, which speaks journald's native protocol.
#include "tools/zarnflash/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstring>

namespace {

// Where journald listens; libsystemd sends there and, when nothing is there, drops the entry
// without a word, so the socket is looked for first.
const char kJournalSocket[] = "/run/systemd/journal/socket";

}  // namespace

int SendJournalEntry(const std::vector<JournalField>& fields, std::string* error) {
  struct stat found;
  if (stat(kJournalSocket, &found) != 0) {
    *error = std::string(kJournalSocket) + ": " + std::strerror(errno);
    return 0;
  }
  if (!S_ISSOCK(found.st_mode)) {
    *error = std::string(kJournalSocket) + ": not a socket";
    return 0;
  }
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  for (const JournalField& f : fields) lines.push_back(f.name + "=" + f.value);
  std::vector<iovec> parts;
  for (std::string& line : lines) parts.push_back({&line[0], line.size()});
  // A negative errno: the journal refused the entry (too large, out of memory).
  const int status = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  if (status >= 0) return 1;
  *error = std::strerror(-status);
  return 0;
}
