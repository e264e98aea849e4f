// The journal on Linux: entries through libsystemd, which speaks journald's native protocol.
#include "tools/zarnflash/journal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstring>

int SendJournalEntry(const std::vector<JournalField>& fields, std::string* error) {
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  for (const JournalField& f : fields) lines.push_back(f.name + "=" + f.value);
  std::vector<iovec> parts;
  for (std::string& line : lines) parts.push_back({&line[0], line.size()});
  // A negative errno: ENOENT where no journald listens (a container, a system without systemd).
  const int status = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  if (status >= 0) return 1;
  *error = std::strerror(-status);
  return 0;
}
