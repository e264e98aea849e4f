// Who holds a link: a lock on the file beside it, taken for the device's whole life. The lock
// goes with its process, so the link of a devsim that crashed is free to be replaced; a link
// alone cannot say whether the device behind it still runs.
#pragma once
#include <string>

namespace devsim {

class LinkLock {
public:
  LinkLock() = default;
  ~LinkLock() { Release(); }
  LinkLock(const LinkLock&) = delete;
  LinkLock& operator=(const LinkLock&) = delete;

  // 1 when the lock is ours, 0 when another live device holds it or the lock file cannot be
  // made (the reason is in *error).
  int Acquire(const std::string& link, std::string* error);
  // Removes the lock file and lets the lock go; nothing when it is not held.
  void Release();

private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace devsim
