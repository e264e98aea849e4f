// What a flash says, and with which exit code, when its port would not open: the port's own
// account of the failure in, the result's class and sentence out, one row per reason.
#include <gtest/gtest.h>

#include "tools/zarnflash/open_verdict.h"

namespace {

// Each row passes a port's failure through DiagnoseOpenFailure and then JudgeOpenFailure; only
// kRateRefused becomes kExitUsage, quoting the asked-for baud and pointing at --baud, while every
// other kind becomes kExitPortUnusable with "cannot open" and a hint for that kind.
TEST(ZarnflashOpenVerdict, ARefusedRateIsTheCommandLinesAndEveryOtherReasonThePorts) {
  const struct {
    const char* what;
    CSerialPort::Error kind;
    // In the rows whose kind is not kRateRefused, 12345 or 921600 does not appear in the expected
    // sentence.
    const char* text;  // as CSerialPort::LastErrorText gives it
    unsigned baud;
    ExitCode code;
    const char* sentence;
  } cases[] = {
      {"a rate the line kept out", CSerialPort::kRateRefused,
       "the line keeps 38400 baud (rate refused)", 12345, kExitUsage,
       "/dev/ttyS0 does not take 12345 baud: the line keeps 38400 baud (rate refused). Give "
       "--baud a rate this port takes."},
      {"a rate the call refused", CSerialPort::kRateRefused, "invalid argument (rate refused)",
       4000000, kExitUsage,
       "/dev/ttyS0 does not take 4000000 baud: invalid argument (rate refused). Give --baud a "
       "rate this port takes."},
      {"8-N-1 refused", CSerialPort::kSettingsRefused, "invalid argument (settings refused)",
       921600, kExitPortUnusable,
       "cannot open /dev/ttyS0: invalid argument (settings refused). The port does not take the "
       "device's line settings (8 data bits, no parity, 1 stop bit): it is not the device's "
       "port."},
      {"no terminal", CSerialPort::kNotATerminal, "not a tty (not a terminal)", 12345,
       kExitPortUnusable,
       "cannot open /dev/ttyS0: not a tty (not a terminal). That path is no serial port: check "
       "the port's name (--port, --ports)."},
      {"absent", CSerialPort::kAbsent, "no such file or directory (absent)", 12345,
       kExitPortUnusable,
       "cannot open /dev/ttyS0: no such file or directory (absent). The port is gone: check the "
       "cable and that the device is powered."},
  };
  for (const auto& c : cases) {
    // Names the failing row in gtest's output, since every row runs in this one test.
    SCOPED_TRACE(c.what);
    OpenFailure failure;
    failure.kind = c.kind;
    failure.text = c.text;
    failure.baud = c.baud;
    // Both steps are chained here, so the expected sentence tests the diagnosis's wording as well
    // as the verdict's.
    const OpenVerdict v = JudgeOpenFailure("/dev/ttyS0", DiagnoseOpenFailure("/dev/ttyS0", failure));
    EXPECT_EQ(c.code, v.code);
    // The whole sentence is compared, including the port text quoted word for word inside it.
    EXPECT_EQ(c.sentence, v.sentence.English());
  }
}

}  // namespace
