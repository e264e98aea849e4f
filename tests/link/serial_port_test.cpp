// CSerialPort on a real pty: what Read and ReadByte take from the queue, time-outs, closed
// ports, exclusive opening, and the OS's reason a call failed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "loader_fixture.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;


// This process's descriptor of `path` (the first one found), or -1.
int DescriptorOf(const std::string& path) {
  int found = -1;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) {
        found = atoi(e->d_name);
        break;
      }
    }
    closedir(d);
  }
  return found;
}

class SerialPortTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(1, port.OpenPath(pty.slavePath.c_str(), 921600)); }
  // Sends bytes from the far end and waits until the port has them all queued: the pty hands
  // them over on a kernel worker, later on a busy machine. The count is read on the port's own
  // descriptor, so the port is neither read nor opened a second time.
  void Arrive(const std::string& bytes) {
    const int fd = DescriptorOf(pty.slavePath);
    ASSERT_GE(fd, 0);
    int queued = 0;
    ASSERT_EQ(0, ioctl(fd, FIONREAD, &queued));
    const int expected = queued + static_cast<int>(bytes.size());
    pty.Send(bytes);
    const auto end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (queued < expected && Clock::now() < end) {
      usleep(1000);
      ASSERT_EQ(0, ioctl(fd, FIONREAD, &queued));
    }
    ASSERT_EQ(expected, queued);
  }
  PtyPair pty;
  CSerialPort port;
};

TEST_F(SerialPortTest, ReadTakesOnlyWhatIsQueuedUpToCapacity) {
  unsigned char buffer[64];
  EXPECT_EQ(0u, port.Read(buffer, sizeof buffer));  // nothing queued: at once, nothing
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += static_cast<char>('a' + i % 26);
  Arrive(forty);
  ASSERT_EQ(16u, port.Read(buffer, 16));
  EXPECT_EQ(forty.substr(0, 16), std::string(buffer, buffer + 16));
  ASSERT_EQ(24u, port.Read(buffer, sizeof buffer));
  EXPECT_EQ(forty.substr(16), std::string(buffer, buffer + 24));
}

TEST_F(SerialPortTest, ReadByteKeepsTheLastOfUpToTenBytes) {
  const struct { std::string arrived; std::string expected; } cases[] = {
      {"\x43\x06", "\x06"},                    // 'C' then ACK together: the ACK counts
      {"0123456789A", "9A"},                   // eleven queued: the tenth, then the eleventh
  };
  for (const auto& c : cases) {
    Arrive(c.arrived);
    std::string got;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      unsigned char b = 0xEE;
      ASSERT_EQ(1, port.ReadByte(&b, 1));
      got += static_cast<char>(b);
    }
    EXPECT_EQ(c.expected, got);
  }
}

// A limit of T ends after more than T and at most T + 1 whole calendar seconds. Started just
// after the second ticks over, a limit of 1 then ends two ticks later, about 2 s on: counting
// one tick too few ends after about 1 s, one too many after about 3 s. The bounds lie far
// enough from all three that a slow start or a late wake-up cannot carry one into another.
TEST_F(SerialPortTest, ReadByteTimesOutInWholeSeconds) {
  const time_t second = time(nullptr);
  while (time(nullptr) == second) usleep(1000);
  unsigned char b = 0xEE;
  const auto start = Clock::now();
  EXPECT_EQ(0, port.ReadByte(&b, 1));
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(0, b);
  EXPECT_GT(waited, 1.2);  // more than T ...
  EXPECT_LT(waited, 2.9);  // ... and at most T + 1
}

TEST_F(SerialPortTest, WritesReachTheFarEnd) {
  const unsigned char query[] = {0x24, 0x56, 0x00, 0x56, 0x3F, 0x3F};
  ASSERT_EQ(1, port.Write(query, sizeof query));
  usleep(20000);
  unsigned char got[16];
  ASSERT_EQ(6, read(pty.master, got, sizeof got));
  EXPECT_EQ(0, memcmp(query, got, 6));
}

TEST_F(SerialPortTest, SecondOpenOfAHeldPortFailsAndLeavesTheHolderAlone) {
  CSerialPort other;
  EXPECT_EQ(0, other.OpenPath(pty.slavePath.c_str(), 921600));
  EXPECT_FALSE(other.IsOpen());
  Arrive("x");
  unsigned char b = 0;
  ASSERT_EQ(1, port.ReadByte(&b, 1));
  EXPECT_EQ('x', b);
  port.Close();
  EXPECT_EQ(1, other.OpenPath(pty.slavePath.c_str(), 115200));  // free again once closed
}

TEST(SerialPortClosed, EveryOperationFailsAtOnce) {
  CSerialPort port;
  unsigned char buffer[4] = {1, 2, 3, 4};
  unsigned char b = 0xEE;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(0, port.Write(buffer, 4));
  EXPECT_EQ(0u, port.Read(buffer, 4));
  const auto start = Clock::now();
  EXPECT_EQ(0, port.ReadByte(&b, 5));
  // At once, not after the limit's more than four seconds.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(0, b);
  port.Close();
  port.Close();  // any number of times
  EXPECT_EQ(0, port.OpenPath("/nonexistent/tty", 921600));
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortOpen, RefusesWhatIsNotASerialLine) {
  CSerialPort port;
  EXPECT_EQ(0, port.OpenPath("/dev/null", 921600));  // no line settings: closed again
  EXPECT_FALSE(port.IsOpen());
  PtyPair pty;
  EXPECT_EQ(0, port.OpenPath(pty.slavePath.c_str(), 0));  // no rate at all
  EXPECT_FALSE(port.IsOpen());
}

// Any rate the line takes, with a standard constant or without one (the kernel takes numbers).
TEST(SerialPortOpen, TakesAnyRateTheLineTakes) {
  PtyPair pty;
  for (unsigned baud : {9600u, 12345u, 921600u, 1000000u, 3500000u}) {
    SCOPED_TRACE(baud);
    CSerialPort port;
    EXPECT_EQ(1, port.OpenPath(pty.slavePath.c_str(), baud)) << port.LastErrorText();
    EXPECT_TRUE(port.IsOpen());
  }
}

// Failed opens of real paths, each with the reason the OS gave; the next good open clears it.
class OpenFailureTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(1, holder.OpenPath(held.slavePath.c_str(), 921600));
    plainFile = temp.Image("plain.bin", 16);
  }
  TempDir temp;
  std::string plainFile;
  PtyPair held;  // opened by `holder` for the whole test
  CSerialPort holder;
  PtyPair spare;  // free for any opener
};

TEST_F(OpenFailureTest, EachFailureKeepsTheOsReasonUntilTheNextCall) {
  const struct {
    const char* what;
    std::function<std::string()> path;
    unsigned baud;
    CSerialPort::Error error;
    std::vector<int> codes;  // the OS numbers that may come with it
  } cases[] = {
      {"absent", [] { return std::string("/nonexistent/tty"); }, 921600,
       CSerialPort::kAbsent, {ENOENT}},
      {"below a plain file", [&] { return plainFile + "/tty"; }, 921600, CSerialPort::kAbsent,
       {ENOTDIR}},
      // As root the open itself passes TIOCEXCL and the lock refuses; otherwise the open does.
      {"held by another port", [&] { return held.slavePath; }, 921600, CSerialPort::kBusy,
       {EWOULDBLOCK, EBUSY}},
      {"a plain file", [&] { return plainFile; }, 921600, CSerialPort::kNotATerminal, {ENOTTY}},
      {"/dev/null", [] { return std::string("/dev/null"); }, 921600,
       CSerialPort::kNotATerminal, {ENOTTY}},
      {"a speed that is no rate", [&] { return spare.slavePath; }, 0,
       CSerialPort::kRateRefused, {EINVAL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSerialPort port;
    EXPECT_EQ(0, port.OpenPath(c.path().c_str(), c.baud));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(c.error, port.LastError());
    EXPECT_NE(c.codes.end(), std::find(c.codes.begin(), c.codes.end(), port.LastErrorCode()))
        << port.LastErrorCode();
    const std::string kind = std::string(" (") + CSerialPort::ErrorName(c.error) + ")";
    const std::string text = port.LastErrorText();
    ASSERT_GT(text.size(), kind.size()) << text;  // the OS's words come first
    EXPECT_EQ(kind, text.substr(text.size() - kind.size())) << text;

    ASSERT_EQ(1, port.OpenPath(spare.slavePath.c_str(), 921600));
    EXPECT_EQ(CSerialPort::kNone, port.LastError());
    EXPECT_EQ(0, port.LastErrorCode());
    EXPECT_EQ("no error", port.LastErrorText());
  }
  // The holder is untouched by all of it.
  EXPECT_TRUE(holder.IsOpen());
  EXPECT_EQ(CSerialPort::kNone, holder.LastError());
}

TEST(SerialPortError, TextsSayTheOsWordsThenTheKind) {
  CSerialPort port;
  EXPECT_EQ(0, port.OpenPath("/nonexistent/tty", 921600));
  EXPECT_EQ("no such file or directory (absent)", port.LastErrorText());
  PtyPair pty;
  CSerialPort holder;
  ASSERT_EQ(1, holder.OpenPath(pty.slavePath.c_str(), 921600));
  EXPECT_EQ(0, port.OpenPath(pty.slavePath.c_str(), 921600));
  const std::string busy = port.LastErrorCode() == EWOULDBLOCK
                               ? "locked by another opener (busy)"
                               : "device or resource busy (busy)";
  EXPECT_EQ(busy, port.LastErrorText());
}

// Root opens every file, so a user without the right is made by dropping to `nobody` in a
// child process; an unprivileged run needs no child.
TEST(SerialPortError, PermissionDenied) {
  PtyPair pty;
  ASSERT_EQ(0, chmod(pty.slavePath.c_str(), 0));
  CSerialPort port;  // made before the fork: the child only opens
  struct Outcome {
    int dropped, opened, error, code;
  } outcome = {1, 0, 0, 0};
  if (geteuid() != 0) {
    outcome.opened = port.OpenPath(pty.slavePath.c_str(), 921600);
    outcome.error = port.LastError();
    outcome.code = port.LastErrorCode();
  } else {
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      Outcome o = {0, 0, 0, 0};
      if (setgid(65534) == 0 && setuid(65534) == 0) {
        o.dropped = 1;
        o.opened = port.OpenPath(pty.slavePath.c_str(), 921600);
        o.error = port.LastError();
        o.code = port.LastErrorCode();
      }
      (void)!write(pipeEnds[1], &o, sizeof o);
      _exit(0);
    }
    close(pipeEnds[1]);
    const ssize_t got = read(pipeEnds[0], &outcome, sizeof outcome);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(static_cast<ssize_t>(sizeof outcome), got);
    if (!outcome.dropped) GTEST_SKIP() << "running as root and cannot become nobody (65534)";
  }
  EXPECT_EQ(0, outcome.opened);
  EXPECT_EQ(CSerialPort::kPermissionDenied, outcome.error);
  EXPECT_EQ(EACCES, outcome.code);
}

TEST_F(SerialPortTest, AHungUpLineSaysSoWhereAQuietOneDoesNot) {
  unsigned char buffer[4];
  unsigned char b = 0xEE;
  EXPECT_EQ(0u, port.Read(buffer, sizeof buffer));
  EXPECT_EQ(CSerialPort::kNone, port.LastError());  // nothing queued is no failure
  EXPECT_EQ(0, port.ReadByte(&b, 0));
  EXPECT_EQ(CSerialPort::kNone, port.LastError());  // neither is a time-out

  pty.Close();  // the far end goes away
  EXPECT_EQ(0u, port.Read(buffer, sizeof buffer));
  EXPECT_EQ(CSerialPort::kHungUp, port.LastError());
  EXPECT_EQ(0, port.ReadByte(&b, 0));
  EXPECT_EQ(CSerialPort::kHungUp, port.LastError());
  EXPECT_EQ(0, port.Write(buffer, 1));
  EXPECT_EQ(CSerialPort::kHungUp, port.LastError());
  EXPECT_EQ(EIO, port.LastErrorCode());
}

}  // namespace
