// What zarnflash asks of a POSIX host.
#include "tools/zarnflash/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kInterruptCheckMs = 100;

bool Interrupted(const std::atomic<bool>* interrupted) { return interrupted && interrupted->load(); }

// The OS's words for errno in the middle of a sentence, as the port's failures say them: "no
// such file or directory", not "No such file or directory".
std::string OsWords(int code) {
  std::string words = std::strerror(code);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, size_t maxBytes, const std::atomic<bool>* interrupted,
                       std::vector<uint8_t>* bytes, std::string* error) {
  // Opened without waiting: a FIFO's open would otherwise block until a writer comes, deaf to
  // Ctrl-C. Its reads then wait in poll, a slice at a time.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = "cannot open " + path + ": " + OsWords(errno);
    if (fd >= 0) close(fd);
    return FileRead::kFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    *error = path + " is a folder, not an image file";
    return FileRead::kFailed;
  }
  bytes->clear();
  uint8_t chunk[65536];
  FileRead result = FileRead::kRead;
  for (;;) {
    if (Interrupted(interrupted)) {
      result = FileRead::kInterrupted;
      break;
    }
    if (!S_ISREG(st.st_mode)) {
      // A FIFO opened before any writer reports neither input nor a hang-up until one has
      // come and gone; a pipe whose writer is done reports a hang-up once it is empty.
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, kInterruptCheckMs);
      if (ready < 0 && errno != EINTR) {
        *error = "cannot read " + path + ": " + OsWords(errno);
        result = FileRead::kFailed;
        break;
      }
      if (ready <= 0) continue;
      if (!(p.revents & POLLIN)) break;  // the writer is gone and nothing is left
    }
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + OsWords(errno);
      result = FileRead::kFailed;
      break;
    }
    if (n == 0) break;
    if (bytes->size() + static_cast<size_t>(n) > maxBytes) {
      result = FileRead::kTooLarge;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  close(fd);
  return result;
}

int AppendLine(const std::string& path, const std::string& line, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string text = line + "\n";
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    *error = "cannot write " + path + ": " + OsWords(errno);
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return 1;
}

int OpenAppendable(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = "cannot open " + path + ": " + OsWords(errno);
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    return 0;
  }
  return 1;
}

std::wstring WidePath(const std::string& path) {
  // The file system takes names as UTF-8 bytes; the loader wants them as wide characters.
  iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::wstring(path.begin(), path.end());
  std::vector<wchar_t> out(path.size() + 1);
  char* in = const_cast<char*>(path.data());
  size_t inLeft = path.size();
  char* outp = reinterpret_cast<char*>(out.data());
  size_t outLeft = path.size() * sizeof(wchar_t);
  const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::wstring(path.begin(), path.end());
  return std::wstring(out.data(), (path.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t));
}

bool LiveTerminal(FILE* stream) {
  const char* term = std::getenv("TERM");
  return isatty(fileno(stream)) == 1 && term && *term && std::strcmp(term, "dumb") != 0;
}

namespace {

// Set by SIGWINCH: the width is read again at the next question, not at every redraw.
std::atomic<bool> g_resized{true};
extern "C" void OnResize(int) { g_resized.store(true); }

}  // namespace

int TerminalColumns(FILE* stream) {
  static std::atomic<bool> watching{false};
  static std::atomic<int> columns{0};
  if (!watching.exchange(true)) {
    struct sigaction action {};
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;  // a read or write under way goes on
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
  }
  if (g_resized.exchange(false)) {
    winsize size{};
    columns = ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  return columns;
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string LocalTimestamp() {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}
