// What zarnflash asks of a POSIX host.
#include "tools/zarnflash/host.h"

#include "tools/zarnflash/file_words.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kInterruptCheckMs = 100;
// Far longer than any result line: a torn line is looked for in this much of the log's end.
constexpr off_t kLongestTornLine = 65536;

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
                       std::vector<uint8_t>* bytes, i18n::Text* error) {
  // Opened without waiting: a FIFO's open would otherwise block until a writer comes, deaf to
  // Ctrl-C. Its reads then wait in poll, a slice at a time.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = CannotOpen(path, OsWords(errno));
    if (fd >= 0) close(fd);
    return FileRead::kFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    *error = IsAFolder(path);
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
        *error = CannotRead(path, OsWords(errno));
        result = FileRead::kFailed;
        break;
      }
      if (ready <= 0) continue;
      if (!(p.revents & POLLIN)) break;  // the writer is gone and nothing is left
    }
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      *error = CannotRead(path, OsWords(errno));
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

namespace {

// The folder a path names its file in.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file's name is an entry of its folder: without this flush a power cut can take the
// file away with every line flushed into it.
int SyncFolder(const std::string& path, i18n::Text* error) {
  const std::string folder = FolderOf(path);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && fsync(fd) == 0) {
    close(fd);
    return 1;
  }
  *error = CannotFlushFolder(folder, OsWords(errno));
  if (fd >= 0) close(fd);
  return 0;
}

// Opens an existing file, else makes it; *created says which.
int OpenOrCreate(const std::string& path, int flags, bool* created) {
  *created = false;
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    *created = true;
    return fd;
  }
  return errno == EEXIST ? open(path.c_str(), flags | O_CLOEXEC) : fd;  // made by another
}

// Where the file's whole lines end: after its last newline, when what follows is a line cut
// short, as a writer stopped mid-line leaves it (the start of an object, or the zeros a power
// cut leaves where data was not written yet). Anything else is left as it is: `size`, and
// *unended says whether it ends without a line's end, after which a new line needs one first.
off_t WholeLinesLength(int fd, off_t size, bool* unended) {
  std::vector<char> tail(static_cast<size_t>(std::min<off_t>(size, kLongestTornLine)));
  const off_t start = size - static_cast<off_t>(tail.size());
  if (pread(fd, tail.data(), tail.size(), start) != static_cast<ssize_t>(tail.size())) return size;
  *unended = !tail.empty() && tail.back() != '\n';
  size_t cut = tail.size();
  while (cut > 0 && tail[cut - 1] != '\n') --cut;
  if (cut == 0 && start > 0) return size;  // no line end near the end: no log of ours
  if (cut == tail.size() || (tail[cut] != '{' && tail[cut] != '\0')) return size;
  *unended = false;
  return start + static_cast<off_t>(cut);
}

}  // namespace

int AppendDurableLine(const std::string& path, const std::string& line, LineAppended* done,
                      i18n::Text* error) {
  *done = LineAppended();
  const int fd = OpenOrCreate(path, O_RDWR | O_APPEND, &done->created);
  if (fd < 0) {
    *error = CannotOpen(path, OsWords(errno));
    return 0;
  }
  // Held until the close: another zarnflash's line neither lands between this one's check of
  // the end and its write, nor is taken back with it.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    *error = stated ? NotARegularFile(path) : CannotWrite(path, OsWords(errno));
    close(fd);
    return 0;
  }
  off_t before = st.st_size;
  bool unended = false;
  const off_t whole = WholeLinesLength(fd, before, &unended);
  if (whole < before && ftruncate(fd, whole) == 0) {
    done->tornBytes = static_cast<uint64_t>(before - whole);
    before = whole;
    unended = false;
  }
  // After another program's text without a line's end, the line starts on a line of its own.
  const std::string text = (unended ? "\n" : "") + line + "\n";
  const ssize_t n = write(fd, text.data(), text.size());
  const int writeError = errno;
  int ok = n == static_cast<ssize_t>(text.size());
  if (!ok) {
    *error = n < 0 ? CannotWrite(path, OsWords(writeError))
                   : DiskTookPart(path, static_cast<size_t>(n), text.size());
  } else if (fdatasync(fd) != 0) {
    *error = CannotFlush(path, OsWords(errno));
    ok = 0;
  }
  if (!ok) {
    // What went in is taken back: a reader never sees half an object followed by the next.
    if (n > 0 && (ftruncate(fd, before) != 0 || fdatasync(fd) != 0))
      *error = NotTakenBack(*error, OsWords(errno));
    close(fd);
    return 0;
  }
  close(fd);
  // The line is in the file; without its folder's entry the file itself is not kept.
  if (done->created && !SyncFolder(path, error)) return 0;
  return 1;
}

int ReplaceFileWhole(const std::string& path, const std::string& content, i18n::Text* error) {
  // A name the textfile collector's "*.prom" never matches, unique to this writer.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *error = CannotCreateBeside(path, OsWords(errno));
    return 0;
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file its owner's alone; an exporter running as another user reads it.
  const bool whole = done == content.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  const int writeErrno = errno;
  close(fd);
  if (!whole || rename(temp.c_str(), path.c_str()) != 0) {
    *error = CannotWrite(path, OsWords(whole ? errno : writeErrno));
    unlink(temp.c_str());
    return 0;
  }
  return SyncFolder(path, error);
}

int OpenAppendable(const std::string& path, i18n::Text* error) {
  bool created = false;
  const int fd = OpenOrCreate(path, O_RDWR | O_APPEND | O_NONBLOCK, &created);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = CannotOpen(path, OsWords(errno));
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  if (!S_ISREG(st.st_mode)) {
    *error = NotARegularFile(path);
    return 0;
  }
  return created ? SyncFolder(path, error) : 1;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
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

void WriteText(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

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

std::string HostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string LocalTimestamp() {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}
