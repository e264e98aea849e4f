// CSerialPort on Win32: a COM device opened for overlapped I/O, without sharing. Read never
// waits for the device; writes wait for their completion, bounded by the write time-outs; a
// wait for input sleeps in a read the driver ends at the first byte or at the limit.
#include "link/serial_port.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

struct CSerialPort::Impl {
  HANDLE m_hComm = INVALID_HANDLE_VALUE;
  OVERLAPPED m_writeOverlapped = {};
  OVERLAPPED m_readOverlapped = {};
};

namespace {

// Reads return at once with what is queued; a write of n bytes is given 100 + 5 n ms.
const COMMTIMEOUTS kTimeouts = {MAXDWORD, 0, 0, 5, 100};
// Where the driver refuses a waiting read's time-outs, a wait sleeps this long at a time.
constexpr unsigned kFallbackPauseMs = 5;

CSerialPort::Error OpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return CSerialPort::kAbsent;
    case ERROR_ACCESS_DENIED:  // what Windows answers for a COM port another program holds
    case ERROR_SHARING_VIOLATION:
      return CSerialPort::kBusy;
    default:
      return CSerialPort::kOther;
  }
}

// A call on an open handle: these codes mean the device behind it has gone.
CSerialPort::Error TransferError(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return CSerialPort::kHungUp;
    default:
      return CSerialPort::kOther;
  }
}

// Configures 8-N-1 at `baud` (all other line settings as the port has them) and time-outs that
// make reads return at once and give a write of n bytes 100 + 5 n ms. On failure *error and
// *code say why: a handle without line settings is no serial line; settings refused at
// `baud` and taken at the port's own rate are a rate refused.
bool Configure(HANDLE comm, unsigned baud, CSerialPort::Error* error, DWORD* code) {
  DCB dcb;
  ZeroMemory(&dcb, sizeof dcb);
  const bool isLine = ::GetCommState(comm, &dcb) != 0;
  *error = isLine ? CSerialPort::kSettingsRefused : CSerialPort::kNotATerminal;
  *code = isLine ? 0 : ::GetLastError();
  const DWORD ownRate = dcb.BaudRate;
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!::SetCommState(comm, &dcb)) {
    if (!isLine) return false;
    *code = ::GetLastError();
    // Windows gives one error for any setting it refuses: the same settings at the port's own
    // rate tell whether the rate was the one.
    dcb.BaudRate = ownRate;
    if (ownRate != baud && ::SetCommState(comm, &dcb)) *error = CSerialPort::kRateRefused;
    return false;
  }

  COMMTIMEOUTS timeouts;
  ::GetCommTimeouts(comm, &timeouts);  // read as the line settings are, then all five set
  timeouts = kTimeouts;
  if (::SetCommTimeouts(comm, &timeouts)) return true;
  if (isLine) *code = ::GetLastError();
  return false;
}

void ClearError(HANDLE comm) {
  DWORD errors = 0;
  COMSTAT status;
  ::ClearCommError(comm, &errors, &status);
}

}  // namespace

CSerialPort::CSerialPort() : m_impl(new Impl) {}

CSerialPort::~CSerialPort() { Close(); }

int CSerialPort::Open(int port, unsigned baud) {
  char name[32];
  if (port < 10)
    std::snprintf(name, sizeof name, "COM%d:", port);
  else
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
  return OpenPath(name, baud);
}

int CSerialPort::OpenPath(const char* path, unsigned baud) {
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"%hs", path);
  Impl& p = *m_impl;
  p.m_hComm = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (p.m_hComm == INVALID_HANDLE_VALUE) {
    const DWORD reason = ::GetLastError();
    SetError(OpenError(reason), static_cast<int>(reason));
    return 0;
  }
  Error refused = kNone;
  DWORD code = 0;
  if (!Configure(p.m_hComm, baud, &refused, &code)) {
    SetError(refused, static_cast<int>(code));
    ::CloseHandle(p.m_hComm);
    p.m_hComm = INVALID_HANDLE_VALUE;
    return 0;
  }
  // A failed event leaves the port held; Close (or the destructor) releases what exists.
  p.m_readOverlapped.Offset = p.m_readOverlapped.OffsetHigh = 0;
  p.m_readOverlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!p.m_readOverlapped.hEvent) {
    SetError(kOther, static_cast<int>(::GetLastError()));
    return 0;
  }
  p.m_writeOverlapped.Offset = p.m_writeOverlapped.OffsetHigh = 0;
  p.m_writeOverlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!p.m_writeOverlapped.hEvent) {
    SetError(kOther, static_cast<int>(::GetLastError()));
    return 0;
  }
  SetError(kNone, 0);
  return 1;
}

void CSerialPort::Close() {
  Impl& p = *m_impl;
  if (p.m_hComm == INVALID_HANDLE_VALUE) return;
  ::SetCommMask(p.m_hComm, 0);
  ::CloseHandle(p.m_hComm);
  if (p.m_readOverlapped.hEvent) ::CloseHandle(p.m_readOverlapped.hEvent);
  if (p.m_writeOverlapped.hEvent) ::CloseHandle(p.m_writeOverlapped.hEvent);
  p.m_readOverlapped.hEvent = nullptr;
  p.m_writeOverlapped.hEvent = nullptr;
  p.m_hComm = INVALID_HANDLE_VALUE;
}

int CSerialPort::IsOpen() const { return m_impl->m_hComm != INVALID_HANDLE_VALUE; }

int CSerialPort::Write(const unsigned char* data, unsigned length) {
  Impl& p = *m_impl;
  SetError(kNone, 0);
  if (p.m_hComm == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  if (::WriteFile(p.m_hComm, data, length, &written, &p.m_writeOverlapped)) return 1;
  DWORD code = ::GetLastError();
  if (code != ERROR_IO_PENDING) {
    SetError(TransferError(code), static_cast<int>(code));
    ClearError(p.m_hComm);
    return 0;
  }
  // Once started, the write counts as written even if its completion fails or is cut short.
  for (;;) {
    if (::GetOverlappedResult(p.m_hComm, &p.m_writeOverlapped, &written, TRUE)) return 1;
    code = ::GetLastError();
    if (code != ERROR_IO_INCOMPLETE) {
      SetError(TransferError(code), static_cast<int>(code));
      ClearError(p.m_hComm);
      return 1;
    }
  }
}

unsigned CSerialPort::Read(unsigned char* buffer, unsigned max) {
  Impl& p = *m_impl;
  SetError(kNone, 0);
  if (p.m_hComm == INVALID_HANDLE_VALUE) return 0;
  DWORD errors = 0;
  COMSTAT status;
  ZeroMemory(&status, sizeof status);
  if (!::ClearCommError(p.m_hComm, &errors, &status)) {
    // Nothing counts as queued then; a device that has gone fails every call so.
    const DWORD code = ::GetLastError();
    SetError(TransferError(code), static_cast<int>(code));
  }
  const DWORD n = status.cbInQue < max ? status.cbInQue : max;
  if (n == 0) return 0;
  DWORD got = 0;
  if (::ReadFile(p.m_hComm, buffer, n, &got, &p.m_readOverlapped)) return got;
  DWORD code = ::GetLastError();
  if (code != ERROR_IO_PENDING) {
    SetError(TransferError(code), static_cast<int>(code));
    ClearError(p.m_hComm);
    return 0;
  }
  for (;;) {
    if (::GetOverlappedResult(p.m_hComm, &p.m_readOverlapped, &got, TRUE)) return got;
    code = ::GetLastError();
    if (code != ERROR_IO_INCOMPLETE) {
      SetError(TransferError(code), static_cast<int>(code));
      ClearError(p.m_hComm);
      return got;
    }
  }
}

unsigned CSerialPort::WaitForInput(unsigned char* buffer, unsigned max, unsigned ms) {
  Impl& p = *m_impl;
  if (m_inputWait == kYield) {
    // Gives the processor away without sleeping, so an answer is taken the moment it is
    // queued.
    ::Sleep(0);
    return Read(buffer, max);
  }
  if (ms == 0) return Read(buffer, max);  // no total time-out would mean no limit at all
  // A read of one byte under a total time-out of `ms`: the driver completes it with the first
  // byte that arrives, or empty once `ms` have passed, and the thread sleeps meanwhile. What
  // else is queued by then is taken as Read takes it. Reads return at once again afterwards.
  COMMTIMEOUTS waiting = kTimeouts;
  waiting.ReadIntervalTimeout = 0;
  waiting.ReadTotalTimeoutMultiplier = 0;
  waiting.ReadTotalTimeoutConstant = ms < MAXDWORD ? ms : MAXDWORD - 1;
  if (!::SetCommTimeouts(p.m_hComm, &waiting)) {
    // A driver without those time-outs: a short sleep, then what has come.
    ::Sleep(ms < kFallbackPauseMs ? ms : kFallbackPauseMs);
    return Read(buffer, max);
  }
  DWORD got = 0;
  if (!::ReadFile(p.m_hComm, buffer, 1, &got, &p.m_readOverlapped)) {
    DWORD code = ::GetLastError();
    got = 0;
    if (code == ERROR_IO_PENDING) {
      code = ERROR_SUCCESS;
      while (!::GetOverlappedResult(p.m_hComm, &p.m_readOverlapped, &got, TRUE)) {
        code = ::GetLastError();
        if (code != ERROR_IO_INCOMPLETE) break;
      }
    }
    // The time-out running out is no failure: nothing came. (Windows completes such a read
    // empty; Wine fails it with ERROR_TIMEOUT.)
    if (code != ERROR_SUCCESS && code != ERROR_IO_INCOMPLETE && code != ERROR_TIMEOUT) {
      SetError(TransferError(code), static_cast<int>(code));
      ClearError(p.m_hComm);
    }
  }
  COMMTIMEOUTS immediate = kTimeouts;
  ::SetCommTimeouts(p.m_hComm, &immediate);
  if (got == 0 || max <= 1) return got;
  return got + Read(buffer + 1, max - 1);
}

std::string CSerialPort::OsErrorText(int code) {
  // In UTF-8, as every sentence it goes into: the system's words are in its user's language,
  // which the ANSI code page may not hold.
  wchar_t wide[256];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, wide,
                                        sizeof wide / sizeof wide[0], nullptr);
  char text[1024];
  int n = length ? ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                         sizeof text, nullptr, nullptr)
                 : 0;
  // The system's sentences end in a full stop (an ideographic one in Chinese) and a line
  // break: the sentence they go into goes on after them.
  for (bool cut = true; cut;) {
    cut = false;
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                     text[n - 1] == '.'))
      cut = (--n, true);
    if (n >= 3 && std::memcmp(text + n - 3, "\xE3\x80\x82", 3) == 0) cut = (n -= 3, true);
  }
  std::string out(text, n);
  if (out.empty()) return "error " + std::to_string(code);
  out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}
