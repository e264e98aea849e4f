// What zarnflash asks of a Windows host.
#include "tools/zarnflash/host.h"

#include <io.h>
#include <windows.h>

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
    char narrow[512];
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (n > 1) out.assign(narrow, static_cast<size_t>(n - 1));
    ::LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "error " + std::to_string(error) : out;
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, size_t maxBytes, const std::atomic<bool>* interrupted,
                       std::vector<uint8_t>* bytes, std::string* error) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = path + " is a folder, not an image file";
    return FileRead::kFailed;
  }
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path + ": " + LastErrorText();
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
      *error = "cannot read " + path + ": " + LastErrorText();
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

int AppendLine(const std::string& path, const std::string& line, std::string* error) {
  HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
  const std::string text = line + "\r\n";
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    *error = "cannot write " + path + ": " + LastErrorText();
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return 0;
  }
  ::CloseHandle(file);
  return 1;
}

int OpenAppendable(const std::string& path, std::string* error) {
  HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path + ": " + LastErrorText();
    return 0;
  }
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  if (type != FILE_TYPE_DISK) {
    *error = path + " is not a regular file";
    return 0;
  }
  return 1;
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
