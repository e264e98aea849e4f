// The lock that says which devsim holds a link (link_lock.h).
#include "tools/devsim/link_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {

int LinkLock::Acquire(const std::string& link, std::string* error) {
  m_path = link + ".lock";
  // A holder removes the file on its way out while still holding it: a file we locked that
  // is no longer the one at the path was just given up, and the lock is taken again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
      *error = "cannot make " + m_path + ": " + std::strerror(errno);
      return 0;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      char pid[32] = "";
      ssize_t n = pread(m_fd, pid, sizeof pid - 1, 0);
      if (n > 0) pid[n] = 0;
      close(m_fd);
      m_fd = -1;
      *error = why == EWOULDBLOCK ? "--link " + link + " is held by a running devsim" +
                                        (pid[0] ? std::string(" (pid ") + pid + ")" : "")
                                  : "cannot lock " + m_path + ": " + std::strerror(why);
      return 0;
    }
    struct stat held, named;
    if (fstat(m_fd, &held) == 0 && stat(m_path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      // The pid only words the refusal of a second device; the lock is what counts.
      const std::string pid = std::to_string(getpid());
      if (ftruncate(m_fd, 0) == 0) {
        ssize_t ignored = pwrite(m_fd, pid.data(), pid.size(), 0);
        (void)ignored;
      }
      return 1;
    }
    close(m_fd);
    m_fd = -1;
  }
  *error = "cannot lock " + m_path + ": it keeps changing";
  return 0;
}

void LinkLock::Release() {
  if (m_fd < 0) return;
  unlink(m_path.c_str());
  close(m_fd);
  m_fd = -1;
}

}  // namespace devsim
