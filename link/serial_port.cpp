// The portable part of CSerialPort: WaitByte and ReadByte over Read and the platform's wait,
// and the words for the last failure.
#include "link/serial_port.h"

#include "framework/thread.h"

namespace {

constexpr uint32_t kHungUpPauseMs = 20;

}  // namespace

int CSerialPort::WaitByte(unsigned char* out, unsigned timeoutMs) {
  // The monotonic tick: its differences hold across its wrap, and no step of the wall clock
  // moves it.
  const uint32_t start = TickMs();
  *out = 0;
  if (!IsOpen()) {
    SetError(kNone, 0);
    return 0;
  }
  // Up to ten queued bytes are taken at once and only the last one counts: the device's
  // answer is the newest byte, whatever came before it in the same chunk.
  unsigned char chunk[10];
  unsigned got = Read(chunk, sizeof chunk);
  while (got == 0) {
    const uint32_t spent = TickMs() - start;
    if (spent >= timeoutMs) return 0;
    if (m_error == kHungUp) {
      // A line that has hung up brings nothing more: no use waiting out the time-out. A short
      // pause first, so that a caller who waits a hang-up out like silence does not spin.
      PauseMs(timeoutMs - spent < kHungUpPauseMs ? timeoutMs - spent : kHungUpPauseMs);
      return 0;
    }
    got = WaitForInput(chunk, sizeof chunk, timeoutMs - spent);
  }
  *out = chunk[got - 1];
  return 1;
}

int CSerialPort::ReadByte(unsigned char* out, int timeoutSeconds) {
  // More than T whole seconds since the call: T + 1 seconds; a negative limit only reads.
  const uint64_t limitMs =
      timeoutSeconds < 0 ? 0 : (static_cast<uint64_t>(timeoutSeconds) + 1) * 1000;
  return WaitByte(out, limitMs < 0xFFFFFFFFu ? static_cast<unsigned>(limitMs) : 0xFFFFFFFFu);
}

const char* CSerialPort::ErrorName(Error error) {
  switch (error) {
    case kNone: return "no error";
    case kAbsent: return "absent";
    case kBusy: return "busy";
    case kPermissionDenied: return "permission denied";
    case kNotATerminal: return "not a terminal";
    case kRateRefused: return "rate refused";
    case kSettingsRefused: return "settings refused";
    case kHungUp: return "hung up";
    case kOther: break;
  }
  return "other";
}

std::string CSerialPort::LastErrorText() const {
  std::string os = m_errorCode != 0 ? OsErrorText(m_errorCode) : std::string();
  if (os.empty() && m_error == kRateRefused && m_rateKept != 0)
    os = "the line keeps " + std::to_string(m_rateKept) + " baud";
  // The kind in brackets only where it adds to the OS's words: not "permission denied
  // (permission denied)".
  if (os.empty() || os == ErrorName(m_error)) return ErrorName(m_error);
  return os + " (" + ErrorName(m_error) + ")";
}
