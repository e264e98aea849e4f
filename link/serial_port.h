// CSerialPort: one serial port held exclusively, 8-N-1 at a chosen speed. Writes wait until
// done (bounded by 100 ms + 5 ms per byte); Read takes only what is already queued and never
// blocks; WaitByte waits for input up to a time-out in milliseconds, ReadByte in whole seconds.
// Every wait is measured on the system's monotonic clock: a wall clock set back or forward
// (an NTP step, a user) changes none of them.
//
// Every call reports its outcome by its result and none throws:
//   Open      1 opened and configured, 0 failed (absent, held by someone else, refused settings)
//   Close     nothing on a closed port; may be called any number of times
//   Write     1 written (or at least started), 0 closed port or the write could not start
//   Read      bytes placed in the buffer, 0 when nothing was queued or the port is closed
//   WaitByte  1 a byte is in *out (the newest of up to ten queued), 0 time-out or closed
//             port (*out is then 0); a line that has hung up (LastError() kHungUp) ends the
//             wait at once
//   ReadByte  WaitByte with a limit in whole seconds: it gives up once more than T whole
//             seconds have passed since the call, that is after T + 1 seconds
//
// How the port waits for input (SetInputWait): kSleep waits on the operating system (poll on
// POSIX, a read that the driver completes on the first byte or at the limit on Windows) and
// uses no processor meanwhile; kYield reads again and again, giving the processor away
// between reads without sleeping, so an answer is taken the moment it is queued. POSIX has
// only the first: poll wakes at the first byte anyway.
//
// Beside its result, each call of Open, OpenPath, Write, Read, WaitByte and ReadByte leaves why the
// operating system failed it, for tools that tell the user (the loader only stops on a 0):
// LastError() is kNone after a call that met no OS failure (a success, nothing queued, a
// time-out, a closed port), LastErrorCode() the OS's own error number (errno, GetLastError)
// or 0 where the OS gave none, and LastErrorText() both in words. Close leaves them alone.
//   kAbsent            POSIX ENOENT, ENODEV, ENXIO, ENOTDIR at open;
//                      Win32 ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
//   kBusy              POSIX EBUSY at open (another opener set TIOCEXCL), EWOULDBLOCK from the
//                      exclusive flock; Win32 ERROR_ACCESS_DENIED and ERROR_SHARING_VIOLATION
//                      at open (Windows reports a COM port held by another program so)
//   kPermissionDenied  POSIX EACCES, EPERM at open (Windows has no separate case)
//   kNotATerminal      POSIX ENOTTY, EINVAL from tcgetattr; Win32 a failed GetCommState:
//                      the path opened but is no serial line
//   kRateRefused       the line does not take the speed: the call setting it failed (POSIX:
//                      EINVAL for 0 or from the kernel; Win32 a SetCommState that fails at
//                      that speed and passes at the port's own), or the line kept another
//                      rate without failing it (POSIX: a driver or a termios lock), more than
//                      2 % away; then RateKept() says which, and LastErrorCode() is 0
//   kSettingsRefused   the line refused 8-N-1 (POSIX: tcsetattr failed; Win32 a failed
//                      SetCommState at the port's own speed too, or SetCommTimeouts)
//   kHungUp            the line has gone while open (the device unplugged): POSIX EIO, ENXIO
//                      or ENODEV from the queue query, a read or a write;
//                      Win32 ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE,
//                      ERROR_DEVICE_NOT_CONNECTED or ERROR_DEVICE_REMOVED on an open handle
//   kOther             any other OS failure; LastErrorCode() tells which
// A write that counts as written (result 1) still leaves the reason its completion failed.
//
// The platform state (handle and overlapped records on Windows, a descriptor on POSIX) lives
// in a private record of serial_port_win32.cpp / serial_port_posix.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "framework/wnd.h"
#include "link/serial_line.h"

class CSerialPort : public CWnd, public SerialLine {
public:
  enum Error {
    kNone,
    kAbsent,
    kBusy,
    kPermissionDenied,
    kNotATerminal,
    kRateRefused,
    kSettingsRefused,
    kHungUp,
    kOther,
  };

  CSerialPort();
  ~CSerialPort() override;

  // Port numbers name COMn: below 10 "COMn:", from 10 upward "\\.\COMn". On POSIX port n is
  // the device /dev/ttyS(n-1), the numbering Wine uses for its COM ports.
  int Open(int port, unsigned baud);
  // POSIX only: open a device by path (a pty of the device simulator, /dev/ttyACM0, ...).
  int OpenPath(const char* path, unsigned baud);
  void Close() override;
  int IsOpen() const override;

  int Write(const unsigned char* data, unsigned length) override;
  unsigned Read(unsigned char* buffer, unsigned max) override;
  int WaitByte(unsigned char* out, unsigned timeoutMs) override;
  int ReadByte(unsigned char* out, int timeoutSeconds);
  int HungUp() const override { return m_error == kHungUp; }

  enum InputWait { kSleep, kYield };
  void SetInputWait(InputWait wait) { m_inputWait = wait; }

  Error LastError() const { return m_error; }
  int LastErrorCode() const { return m_errorCode; }
  // With kRateRefused, the rate the line kept instead of the one asked for; 0 when the call
  // setting it failed.
  unsigned RateKept() const { return m_rateKept; }
  // "no such file or directory (absent)": the OS's words, then the kind; "the line keeps
  // 38400 baud (rate refused)" for a rate kept out without an OS error.
  std::string LastErrorText() const;
  // "absent", "busy", ...: the kind alone.
  static const char* ErrorName(Error error);

  struct Impl;

private:
  void SetError(Error error, int code, unsigned rateKept = 0) {
    m_error = error;
    m_errorCode = code;
    m_rateKept = rateKept;
  }
  // The platform's part of WaitByte: waits up to `ms` for input and takes up to `max` bytes
  // of it, as Read does; 0 when none came (a hung-up line sets kHungUp).
  unsigned WaitForInput(unsigned char* buffer, unsigned max, unsigned ms);
  // The OS's description of its error number, or empty when it has none.
  static std::string OsErrorText(int code);

  std::unique_ptr<Impl> m_impl;
  Error m_error = kNone;
  int m_errorCode = 0;
  unsigned m_rateKept = 0;
  InputWait m_inputWait = kSleep;
};
