// What zarnflash asks of a Windows host.
#include "tools/zarnflash/host.h"

#include "tools/zarnflash/file_words.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <ctime>

namespace {

std::string LastErrorText() {
  wchar_t* text = nullptr;
  const DWORD error = ::GetLastError();
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text) {
    char narrow[1024];
    // UTF-8, as every sentence it goes into.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (n > 1) out.assign(narrow, static_cast<size_t>(n - 1));
    ::LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "error " + std::to_string(error) : out;
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, size_t maxBytes, const std::atomic<bool>* interrupted,
                       std::vector<uint8_t>* bytes, i18n::Text* error) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = IsAFolder(path);
    return FileRead::kFailed;
  }
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = CannotOpen(path, LastErrorText());
    return FileRead::kFailed;
  }
  bytes->clear();
  uint8_t chunk[65536];
  FileRead result = FileRead::kRead;
  for (;;) {
    if (interrupted && interrupted->load()) {
      result = FileRead::kInterrupted;
      break;
    }
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      // A pipe whose writer is done ends so.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      *error = CannotRead(path, LastErrorText());
      result = FileRead::kFailed;
      break;
    }
    if (n == 0) break;
    if (bytes->size() + n > maxBytes) {
      result = FileRead::kTooLarge;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  ::CloseHandle(file);
  return result;
}

namespace {

// A lock on one byte far past any log's end stands for the whole file: other zarnflash
// processes wait on it, while readers of the log, whose reads a lock on the lines themselves
// would refuse, go on reading.
constexpr DWORD kAppendLockOffsetHigh = 0x7FFFFFFF;
// Far longer than any result line: a torn line is looked for in this much of the log's end.
constexpr uint64_t kLongestTornLine = 65536;

uint64_t FileLength(HANDLE file) {
  DWORD high = 0;
  const DWORD low = ::GetFileSize(file, &high);
  return (static_cast<uint64_t>(high) << 32) | low;
}

int MoveTo(HANDLE file, uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  return ::SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) !=
                 INVALID_SET_FILE_POINTER ||
         ::GetLastError() == NO_ERROR;
}

// Where the file's whole lines end: after its last newline, when what follows is a line cut
// short, as a writer stopped mid-line leaves it (the start of an object, or the zeros a power
// cut leaves where data was not written yet). Anything else is left as it is: `length`, and
// *unended says whether it ends without a line's end, after which a new line needs one first.
uint64_t WholeLinesLength(HANDLE file, uint64_t length, bool* unended) {
  std::vector<char> tail(static_cast<size_t>(length < kLongestTornLine ? length : kLongestTornLine));
  const uint64_t start = length - tail.size();
  DWORD n = 0;
  if (!MoveTo(file, start) ||
      !::ReadFile(file, tail.data(), static_cast<DWORD>(tail.size()), &n, nullptr) || n != tail.size())
    return length;
  *unended = !tail.empty() && tail.back() != '\n';
  size_t cut = tail.size();
  while (cut > 0 && tail[cut - 1] != '\n') --cut;
  if (cut == 0 && start > 0) return length;  // no line end near the end: no log of ours
  if (cut == tail.size() || (tail[cut] != '{' && tail[cut] != '\0')) return length;
  *unended = false;
  return start + cut;
}

int CutTo(HANDLE file, uint64_t length) { return MoveTo(file, length) && ::SetEndOfFile(file); }

// The log opened for reading (its end is checked) and writing (a short line is cut off
// again, which an append-only handle may not do).
HANDLE OpenLog(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
}

}  // namespace

int AppendDurableLine(const std::string& path, const std::string& line, LineAppended* done,
                      i18n::Text* error) {
  *done = LineAppended();
  HANDLE file = OpenLog(path);
  if (file == INVALID_HANDLE_VALUE) {
    *error = CannotOpen(path, LastErrorText());
    return 0;
  }
  // Made here when it was not there. No folder is flushed after: Windows lets no program but
  // an administrator's flush one, and NTFS journals the new name, which the file's own flush
  // below commits.
  done->created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    *error = NotARegularFile(path);
    return 0;
  }
  OVERLAPPED lock = {};
  lock.OffsetHigh = kAppendLockOffsetHigh;
  ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock);
  uint64_t before = FileLength(file);
  bool unended = false;
  const uint64_t whole = WholeLinesLength(file, before, &unended);
  if (whole < before && CutTo(file, whole)) {
    done->tornBytes = before - whole;
    before = whole;
    unended = false;
  }
  // After another program's text without a line's end, the line starts on a line of its own.
  const std::string text = (unended ? "\r\n" : "") + line + "\r\n";
  DWORD written = 0;
  int ok = MoveTo(file, before) &&
           ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (!ok) {
    *error = CannotWrite(path, LastErrorText());
  } else if (written != text.size()) {
    *error = DiskTookPart(path, written, text.size());
    ok = 0;
  } else if (!::FlushFileBuffers(file)) {
    *error = CannotFlush(path, LastErrorText());
    ok = 0;
  }
  // What went in is taken back: a reader never sees half an object followed by the next.
  if (!ok && written > 0 && (!CutTo(file, before) || !::FlushFileBuffers(file)))
    *error = NotTakenBack(*error, LastErrorText());
  ::UnlockFileEx(file, 0, 1, 0, &lock);
  ::CloseHandle(file);
  return ok;
}

int OpenAppendable(const std::string& path, i18n::Text* error) {
  HANDLE file = OpenLog(path);
  if (file == INVALID_HANDLE_VALUE) {
    *error = CannotOpen(path, LastErrorText());
    return 0;
  }
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  if (type != FILE_TYPE_DISK) {
    *error = NotARegularFile(path);
    return 0;
  }
  return 1;
}

int ReplaceFileWhole(const std::string& path, const std::string& content, i18n::Text* error) {
  // A name the collector's "*.prom" never matches, unique to this process.
  const std::string temp = path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
  HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = CannotCreateBeside(path, LastErrorText());
    return 0;
  }
  DWORD written = 0;
  const bool whole = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                                 nullptr) && written == content.size() && ::FlushFileBuffers(file);
  std::string reason = whole ? "" : LastErrorText();
  ::CloseHandle(file);
  if (whole && ::MoveFileExA(temp.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 1;
  if (reason.empty()) reason = LastErrorText();
  ::DeleteFileA(temp.c_str());
  *error = CannotWrite(path, reason);
  return 0;
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring WidePath(const std::string& path) {
  // The command line arrives in the ANSI code page.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring(path.begin(), path.end());
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

namespace {

// The console behind a stream, or null when the stream goes elsewhere (a file, a pipe).
HANDLE ConsoleOf(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Whether the console acts on VT sequences rather than showing them: an invisible one (the
// attribute reset) leaves the cursor where it was; shown as text it moves the cursor, and is
// rubbed out with the console's own calls. Some consoles take the VT flag and still show the
// sequences (Wine's), so the flag alone says too little.
bool ActsOnVtSequences(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO before, after;
  if (!::GetConsoleScreenBufferInfo(console, &before)) return false;
  const char probe[] = "\033[0m";
  const DWORD length = sizeof probe - 1;
  DWORD written = 0;
  if (!::WriteConsoleA(console, probe, length, &written, nullptr)) return false;
  if (!::GetConsoleScreenBufferInfo(console, &after)) return false;
  if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
      after.dwCursorPosition.Y == before.dwCursorPosition.Y)
    return true;
  DWORD filled = 0;
  ::FillConsoleOutputCharacterA(console, ' ', length, before.dwCursorPosition, &filled);
  ::SetConsoleCursorPosition(console, before.dwCursorPosition);
  return false;
}

}  // namespace

bool LiveTerminal(FILE* stream) {
  // Consoles before Windows 10 refuse the VT flag, and some take it without acting on it:
  // those get plain lines.
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (!console || !::GetConsoleMode(console, &mode)) return false;
  if (!(mode & kVirtualTerminalProcessing) &&
      !::SetConsoleMode(console, mode | kVirtualTerminalProcessing))
    return false;
  std::fflush(stream);
  return ActsOnVtSequences(console);
}

void WriteText(FILE* stream, const std::string& text) {
  // A console shows the bytes a program writes in its output code page (the OEM one, 866 or
  // 936, never UTF-8 on the Windows versions this runs on; 65001 there garbles characters cut
  // between writes): wide characters need none. Earlier bytes of the stream go first.
  HANDLE console = ConsoleOf(stream);
  if (!console) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::fflush(stream);
  const int length = static_cast<int>(text.size());
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return;
  std::wstring converted(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &converted[0], wide);
  for (size_t done = 0; done < converted.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(converted.size() - done, 8192));
    if (!::WriteConsoleW(console, converted.data() + done, chunk, &written, nullptr) || !written)
      return;
    done += written;
  }
}

int TerminalColumns(FILE* stream) {
  // Read at every question: a console tells no resize to a program that does not read input.
  HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int64_t MonotonicMs() {
  LARGE_INTEGER frequency, now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  return static_cast<int64_t>(now.QuadPart * 1000 / frequency.QuadPart);
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD length = sizeof name;
  return ::GetComputerNameA(name, &length) ? std::string(name, length) : std::string();
}

std::string LocalTimestamp() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = ::GetTimeZoneInformation(&zone);
  long bias = -zone.Bias - (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld%02ld", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, bias < 0 ? '-' : '+', labs(bias) / 60,
                labs(bias) % 60);
  return text;
}
