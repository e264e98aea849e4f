// Windows has no systemd journal: station mode's results go to its other outputs.
#include "tools/zarnflash/journal.h"

int SendJournalEntry(const std::vector<JournalField>&, std::string* error) {
  *error = "Windows keeps no systemd journal";
  return 0;
}
