// The device simulator as a program: its summary and its counts of the line, its link, its
// signals, its command line, its plain-XMODEM mode, and an updater that goes quiet on a real
// line.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hang_guard.h"
#include "tests/support/test_image.h"
#include "tests/support/updater_port.h"
#include "tools/devsim/devsim.h"

namespace {

using devsim::Fault;
using Clock = std::chrono::steady_clock;

class Program {
public:
  explicit Program(std::vector<std::string> args) {
    // Close-on-exec, so that a second program started meanwhile holds no end of these pipes.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv;
      static std::string exe = DEVSIM_PROGRAM;
      argv.push_back(&exe[0]);
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~Program() {
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }
  // The next line of stdout; "" at its end, or when none came within `ms`.
  std::string Line(int ms = kHangGuardMs) {
    std::string s;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      pollfd p = {m_out, POLLIN, 0};
      char c;
      if (left <= 0 || poll(&p, 1, left) <= 0 || read(m_out, &c, 1) != 1) return "";
      if (c == '\n') return s;
      s += c;
    }
  }
  // The rest of stdout, and everything written to stderr: to their ends, the program's exit.
  std::string Output() { return ReadToEnd(m_out); }
  std::string Errors() { return ReadToEnd(m_err); }
  void Signal(int sig) { kill(m_pid, sig); }
  // Waits until every thread of the program sleeps: whatever had woken it (an opening or a
  // closing of its line, input) has been dealt with. False when that never happened within
  // the hang guard.
  bool WaitIdle() {
    for (const auto end = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
         Clock::now() < end; usleep(1000)) {
      if (Asleep()) return true;
    }
    return false;
  }
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  // Whether every thread is in an interruptible sleep ('S' in its /proc stat, after the
  // command's closing parenthesis). A thread woken for an event shows 'R' from the wake-up on.
  bool Asleep() const {
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task/";
    DIR* d = opendir(tasks.c_str());
    if (!d) return false;
    int threads = 0, sleeping = 0;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ++threads;
      std::ifstream in(tasks + e->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      const size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
        ++sleeping;
    }
    closedir(d);
    return threads > 0 && sleeping == threads;
  }

  static std::string ReadToEnd(int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
};

std::string ReadLink(const std::string& path) {
  char buf[256];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(DevsimProgram, ServesThroughItsLinkAndReportsOneLine) {
  const Bytes image = MakeImage(1024 + 9, 19);
  const std::string file = TempFile(image);
  const std::string link = testing::TempDir() + "devsim_com" + std::to_string(getpid());
  Program devsim({"--verify", file, "--link", link, "--major", "4"});
  const std::string slave = devsim.Line();
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  ASSERT_EQ(ReadLink(link), slave);

  Port port(link);
  ASSERT_TRUE(port.IsOpen());
  port.Write(Query());
  std::vector<Bytes> chunks = port.Chunks(proto::kVersionReplyLength, 150);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0][3], 4);
  port.Write(Download(0x1000, static_cast<uint32_t>(image.size())));
  ASSERT_EQ(port.Answer(), proto::kCrcMode);
  port.Write(Packet(1, image, 0));
  ASSERT_EQ(port.Answer(), proto::kACK);
  port.Write(Packet(2, image, 1024));
  port.Write({proto::kEOT, proto::kEOT, proto::kEOT, proto::kEOT});

  const std::string summary = devsim.Line();
  EXPECT_NE(summary.find("verified=1 "), std::string::npos) << summary;
  EXPECT_NE(summary.find("length=1033 "), std::string::npos) << summary;
  EXPECT_NE(summary.find("packets=2 "), std::string::npos) << summary;
  EXPECT_EQ(devsim.Wait(), 0);
  EXPECT_EQ(ReadLink(link), "");  // removed on the way out
}

TEST(DevsimProgram, EndsOnSigtermWithoutVerification) {
  const std::string file = TempFile(MakeImage(100, 23));
  const std::string link = testing::TempDir() + "devsim_term" + std::to_string(getpid());
  Program devsim({"--verify", file, "--link", link, "--repeat"});
  ASSERT_FALSE(devsim.Line().empty());
  ASSERT_FALSE(ReadLink(link).empty());
  devsim.Signal(SIGTERM);
  const std::string summary = devsim.Line();
  EXPECT_NE(summary.find("interrupted=1"), std::string::npos) << summary;
  EXPECT_EQ(devsim.Wait(), 1);  // nothing was verified
  EXPECT_EQ(ReadLink(link), "");
}

// The value of `key` in a summary line, "" when it is absent; a quoted note keeps its spaces.
std::string Field(const std::string& summary, const std::string& key) {
  const std::string k = " " + key + "=";
  size_t at = summary.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  if (at < summary.size() && summary[at] == '"')
    return summary.substr(at + 1, summary.find('"', at + 1) - at - 1);
  return summary.substr(at, summary.find(' ', at) - at);
}

// The updater gone (its port closed) at some point of an update: the device ends the update
// after a few seconds, incomplete, with what had arrived; devsim --once then reports and exits.
// (Gone inside a packet, whose NAK goes to nobody, is device_session_test.cpp's.)
struct QuietCase {
  const char* name;
  std::function<void(Port&, const Bytes& image)> lastWords;
  unsigned packets;
  const char* download;
  const char* note;
  // A version query alone is a probe: it does not use up the one update, so the device stays
  // for the next one until it is stopped.
  bool probe = false;
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietUpdaterTest : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietUpdaterTest, EndsTheUpdateAsIncomplete) {
  const QuietCase& c = GetParam();
  const Bytes image = MakeImage(5 * 1024, 31);
  Program devsim({"--verify", TempFile(image)});
  const std::string slave = devsim.Line();
  ASSERT_FALSE(slave.empty());
  {
    Port port(slave);
    ASSERT_TRUE(port.IsOpen());
    c.lastWords(port, image);
  }
  const std::string summary = devsim.Line();
  ASSERT_FALSE(summary.empty()) << "the update never ended";
  EXPECT_EQ(Field(summary, "ended"), "1") << summary;
  EXPECT_EQ(Field(summary, "completed"), "0") << summary;
  EXPECT_EQ(Field(summary, "verified"), "0") << summary;
  EXPECT_EQ(Field(summary, "quiet"), "1") << summary;
  EXPECT_EQ(Field(summary, "download"), c.download) << summary;
  EXPECT_EQ(Field(summary, "packets"), std::to_string(c.packets)) << summary;
  EXPECT_EQ(Field(summary, "bytes"), std::to_string(c.packets * 1024)) << summary;
  EXPECT_EQ(Field(summary, "note"), c.note) << summary;
  if (c.probe) {
    // It stays for the update the probe did not use up; stopped, it has verified nothing.
    devsim.Signal(SIGTERM);
  }
  EXPECT_EQ(devsim.Wait(), 1);
}

// Query, download command, then `packets` packets, each ACKed.
void UpdateUpTo(Port& port, const Bytes& image, size_t packets) {
  port.Write(Query());
  SkipReply(port);
  port.Write(Download(0x1000, static_cast<uint32_t>(image.size())));
  ASSERT_EQ(port.Answer(), proto::kCrcMode);
  for (size_t i = 1; i <= packets; ++i) {
    port.Write(Packet(static_cast<uint8_t>(i), image, (i - 1) * 1024));
    ASSERT_EQ(port.Answer(), proto::kACK);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gone, QuietUpdaterTest,
    testing::Values(
        QuietCase{"AfterTheVersionQuery",
                  [](Port& port, const Bytes&) {
                    port.Write(Query());
                    SkipReply(port);
                  },
                  0, "0", "updater went quiet before the download command", true},
        QuietCase{"BetweenPackets",
                  [](Port& port, const Bytes& image) { UpdateUpTo(port, image, 2); }, 2, "1",
                  "updater went quiet after 2 packets"}),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// SIGTERM while the device still counts the EOTs after a completed transfer: the update is
// reported as it would have been a moment later, not as an interrupted one.
TEST(DevsimProgram, StopRightAfterACompletedUpdateReportsItVerified) {
  const Bytes image = MakeImage(2 * 1024 + 5, 37);
  Program devsim({"--verify", TempFile(image), "--repeat"});
  const std::string slave = devsim.Line();
  ASSERT_FALSE(slave.empty());
  Port port(slave);
  ASSERT_TRUE(port.IsOpen());
  EXPECT_EQ(Update(port, image), 0u);
  devsim.Signal(SIGTERM);
  const std::string summary = devsim.Line();
  EXPECT_EQ(Field(summary, "completed"), "1") << summary;
  EXPECT_EQ(Field(summary, "verified"), "1") << summary;
  EXPECT_EQ(Field(summary, "bytes"), std::to_string(image.size())) << summary;
  EXPECT_EQ(summary.find("interrupted"), std::string::npos) << summary;
  EXPECT_EQ(devsim.Output(), "");  // one update, one line
  EXPECT_EQ(devsim.Wait(), 0);
}

// A device whose one update has ended leaves the line only once its last answer has been read:
// leaving hangs the line up, and a hang-up throws away what the updater had not read yet, so
// an updater that a busy machine runs late would see its refused or cancelled update as a
// device gone away.
TEST(DevsimProgram, LastAnswerOfAnEndedUpdateWaitsForASlowUpdater) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    size_t packets;
    int answer;
  } cases[] = {
      {"refused download command", {"--fault", "nak-download"}, 0, proto::kNAK},
      {"cancel at packet 2", {"--fault", "cancel", "--fault-packet", "2"}, 1, proto::kCAN},
  };
  const Bytes image = MakeImage(3 * 1024, 43);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program devsim(c.args);
    const std::string slave = devsim.Line();
    ASSERT_FALSE(slave.empty());
    Port port(slave);
    ASSERT_TRUE(port.IsOpen());
    port.Write(Query());
    SkipReply(port);
    port.Write(Download(0x1000, static_cast<uint32_t>(image.size())));
    if (c.packets > 0) {
      ASSERT_EQ(port.Answer(), proto::kCrcMode);
      for (size_t i = 1; i <= c.packets; ++i) {
        port.Write(Packet(static_cast<uint8_t>(i), image, (i - 1) * 1024));
        ASSERT_EQ(port.Answer(), proto::kACK);
      }
      port.Write(Packet(static_cast<uint8_t>(c.packets + 1), image, c.packets * 1024));
    }
    // The update has ended at the device; its summary comes before it leaves the line.
    const std::string summary = devsim.Line();
    EXPECT_EQ(Field(summary, "ended"), "1") << summary;
    usleep(300 * 1000);  // the updater, late
    EXPECT_EQ(port.Answer(), c.answer);
    EXPECT_EQ(devsim.Wait(), 0);
  }
}

TEST(DevsimProgram, SummarySaysWhetherTheFaultFired) {
  const struct {
    std::vector<std::string> fault;
    const char *name, *fired, *naks;
  } cases[] = {
      {{"--fault", "nak-packet", "--fault-packet", "2"}, "nak-packet", "1", "1"},
      {{"--fault", "nak-packet", "--fault-packet", "5000"}, "nak-packet", "0", "0"},
      {{}, "none", "0", "0"},
  };
  const Bytes image = MakeImage(3 * 1024, 41);
  const std::string file = TempFile(image);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--verify", file};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    Program devsim(args);
    Port port(devsim.Line());
    ASSERT_TRUE(port.IsOpen());
    Update(port, image);
    const std::string summary = devsim.Line();
    EXPECT_EQ(Field(summary, "verified"), "1") << summary;
    EXPECT_EQ(Field(summary, "fault"), c.name) << summary;
    EXPECT_EQ(Field(summary, "fired"), c.fired) << summary;
    EXPECT_EQ(Field(summary, "naks"), c.naks) << summary;
    EXPECT_EQ(Field(summary, "quiet"), "0") << summary;
    // The fields scripts already read keep their places; the new ones follow them.
    const size_t errors = summary.find(" errors="), fault = summary.find(" fault=");
    EXPECT_EQ(summary.rfind("devsim: update=1 ended=1 completed=1 verified=1 bytes=", 0), 0u);
    EXPECT_NE(errors, std::string::npos);
    EXPECT_LT(errors, fault);
    EXPECT_LT(fault, summary.find(" fired="));
    EXPECT_LT(summary.find(" fired="), summary.find(" quiet="));
    EXPECT_EQ(devsim.Wait(), 0);
  }
}

// The devsim behind `link` answers the version query through it, and removes it when it ends.
void ExpectServesThenLeaves(Program& devsim, const std::string& link) {
  Port port(link);
  ASSERT_TRUE(port.IsOpen());
  port.Write(Query());
  EXPECT_EQ(port.Chunks(proto::kVersionReplyLength, 150), std::vector<Bytes>{Reply(2, 5, 1)});
  devsim.Signal(SIGTERM);
  devsim.Wait();
  EXPECT_EQ(ReadLink(link), "");
}

TEST(DevsimProgram, RefusesALinkThatALiveDevsimHolds) {
  const std::string link = testing::TempDir() + "devsim_held" + std::to_string(getpid());
  Program first({"--link", link, "--repeat"});
  const std::string slave = first.Line();
  ASSERT_EQ(ReadLink(link), slave);

  Program second({"--link", link, "--repeat"});
  ASSERT_EQ(second.Line(), "");
  EXPECT_EQ(second.Wait(), 2);
  EXPECT_NE(second.Errors().find("held by a running devsim"), std::string::npos);
  EXPECT_EQ(ReadLink(link), slave);

  ExpectServesThenLeaves(first, link);  // the first one still serves through it
}

TEST(DevsimProgram, ReplacesTheLinkOfADevsimThatCrashed) {
  const std::string link = testing::TempDir() + "devsim_stale" + std::to_string(getpid());
  Program crashed({"--link", link, "--repeat"});
  const std::string old = crashed.Line();
  ASSERT_FALSE(old.empty());
  crashed.Signal(SIGKILL);
  crashed.Wait();
  ASSERT_EQ(ReadLink(link), old);  // left behind, with nobody behind it

  Program next({"--link", link, "--repeat"});
  const std::string slave = next.Line();
  ASSERT_FALSE(slave.empty()) << next.Errors();
  EXPECT_EQ(ReadLink(link), slave);
  ExpectServesThenLeaves(next, link);
}

// --- the plain-XMODEM mode and the counts of the line ------------------------------------------

// A standard sender: waits for 'C', sends `image` in blocks of `block` bytes, one EOT.
void SendPlain(Port& port, const Bytes& image, int block) {
  ASSERT_EQ(port.Answer(), proto::kCrcMode);
  for (size_t i = 1; i <= Blocks(image.size(), block); ++i) {
    port.Write(Packet(static_cast<uint8_t>(i), image, (i - 1) * block, block));
    ASSERT_EQ(port.Answer(), proto::kACK) << "block " << i;
  }
  port.Write({proto::kEOT});
  EXPECT_EQ(port.Answer(), proto::kACK);
}

// The counts scripts compute the line's limit from, exact to the byte and the write, on a paced
// line whose span must hold at least that limit. One block of 1000 bytes: the updater sends a
// query (6), a download command (15), one packet (1029) and four EOTs; the device answers with
// its reply (9), 'C', ACK and ACK.
TEST(DevsimProgram, SummaryCountsWhatWentOverTheLine) {
  const Bytes image = MakeImage(1000, 43);
  const std::string file = TempFile(image);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Port&)> updater;
    const char *rx, *tx, *answers, *eots;
  } cases[] = {
      {"device", {}, [&](Port& p) { EXPECT_EQ(Update(p, image), 0u); }, "1054", "12", "4", "4"},
      // The NAKed packet comes twice; the NAK is one answer more.
      {"device, packet NAKed once", {"--fault", "nak-packet"},
       [&](Port& p) { EXPECT_EQ(Update(p, image), 1u); }, "2083", "13", "5", "4"},
      // The reply in two writes pays the latency twice.
      {"device, reply split", {"--fault", "split-reply"},
       [&](Port& p) { EXPECT_EQ(Update(p, image), 0u); }, "1054", "12", "5", "4"},
      // The inviting 'C' comes before the sender's first byte: in no count.
      {"plain", {"--xmodem"}, [&](Port& p) { SendPlain(p, image, 1024); }, "1030", "2", "2",
       "1"},
      {"plain, 128-byte blocks", {"--xmodem"}, [&](Port& p) { SendPlain(p, image, 128); },
       "1065", "9", "9", "1"},
  };
  constexpr double kRate = 20000, kLatencyMs = 5;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--verify", file, "--rate", "20000", "--latency-us", "5000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program devsim(args);
    {
      Port port(devsim.Line());
      ASSERT_TRUE(port.IsOpen()) << c.name;
      c.updater(port);
    }
    const std::string summary = devsim.Line();
    EXPECT_EQ(Field(summary, "verified"), "1") << c.name << ": " << summary;
    EXPECT_EQ(Field(summary, "eots"), c.eots) << c.name << ": " << summary;
    EXPECT_EQ(Field(summary, "rx"), c.rx) << c.name << ": " << summary;
    EXPECT_EQ(Field(summary, "tx"), c.tx) << c.name << ": " << summary;
    EXPECT_EQ(Field(summary, "answers"), c.answers) << c.name << ": " << summary;
    const double limitMs = (std::stod(c.rx) + std::stod(c.tx)) * 1000 / kRate +
                           std::stod(c.answers) * kLatencyMs;
    // Printed to a tenth of a millisecond.
    EXPECT_GE(std::stod(Field(summary, "span_ms")), limitMs - 0.05) << c.name << ": " << summary;
    EXPECT_LT(summary.find(" quiet="), summary.find(" rx=")) << summary;
    EXPECT_EQ(devsim.Wait(), 0) << c.name;
  }
}

// Over a real pty: a 'C' goes out when a sender opens the line, one left unread by an opener that
// left is not found by the next, and a second opening while the line is held sends none (it could
// meet the sender's first block as a NAK). An opening with nothing sent is no update.
TEST(DevsimProgram, PlainXmodemInvitesEachSenderOnce) {
  const Bytes image = MakeImage(2 * 1024 + 3, 47);
  Program devsim({"--xmodem", "--verify", TempFile(image), "--repeat"});
  const std::string slave = devsim.Line();
  ASSERT_FALSE(slave.empty());
  {
    Port first(slave);  // comes and goes without reading its 'C'
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(first.Waiting(kHangGuardMs));
  }
  // Its 'C' is discarded once devsim has seen it go; an opening at that very moment could
  // still read it.
  ASSERT_TRUE(devsim.WaitIdle());
  Port sender(slave);
  ASSERT_TRUE(sender.IsOpen());
  ASSERT_EQ(sender.Answer(), proto::kCrcMode);
  {
    Port other(slave);
    ASSERT_TRUE(other.IsOpen());
    // Well within the second after which a 'C' nobody answered is sent again.
    EXPECT_EQ(sender.Chunks(0, 200), std::vector<Bytes>{});
  }
  for (size_t i = 1; i <= 3; ++i) {
    sender.Write(Packet(static_cast<uint8_t>(i), image, (i - 1) * 1024));
    ASSERT_EQ(sender.Answer(), proto::kACK) << "block " << i;
  }
  sender.Write({proto::kEOT});
  EXPECT_EQ(sender.Answer(), proto::kACK);
  const std::string summary = devsim.Line();
  EXPECT_EQ(Field(summary, "update"), "1") << summary;
  EXPECT_EQ(Field(summary, "verified"), "1") << summary;
  EXPECT_EQ(Field(summary, "length"), std::to_string(image.size())) << summary;
  EXPECT_EQ(Field(summary, "duplicates"), "0") << summary;
  devsim.Signal(SIGTERM);
  EXPECT_EQ(devsim.Wait(), 0);
}

TEST(DevsimProgram, PlainXmodemRefusesTheFaultsItCannotAct) {
  const struct {
    const char* fault;
    const char* why;
  } cases[] = {
      {"split-reply", "no command frames"},
      {"nak-download", "no command frames"},
      {"hangup-query", "no command frames"},
      {"restart", "takes 'C' after a block as a NAK"},
  };
  for (const auto& c : cases) {
    Program devsim({"--xmodem", "--fault", c.fault});
    EXPECT_EQ(devsim.Output(), "") << c.fault;
    EXPECT_EQ(devsim.Wait(), 2) << c.fault;
    const std::string errors = devsim.Errors();
    EXPECT_NE(errors.find(std::string("--fault ") + c.fault + " cannot act with --xmodem"),
              std::string::npos) << errors;
    EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
  }
}

TEST(DevsimProgram, HelpSaysWhatEachFaultDoes) {
  Program devsim({"--help"});
  const std::string help = devsim.Output();
  EXPECT_EQ(devsim.Wait(), 0);
  for (const std::string& name : devsim::FaultNames()) {
    devsim::Fault fault;
    ASSERT_TRUE(devsim::ParseFault(name, &fault));
    const std::string text = devsim::FaultHelp(fault);
    EXPECT_GT(text.size(), name.size()) << name;
    const size_t at = help.find("\n  " + name + " ");
    ASSERT_NE(at, std::string::npos) << name << " is not listed:\n" << help;
    const size_t end = help.find('\n', at + 1);
    const std::string line = help.substr(at + 1, end - at - 1);
    EXPECT_EQ(line.substr(line.size() - text.size()), text) << line;
  }
}

TEST(DevsimProgram, OptionRangeErrorsNameTheirBounds) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--fault-packet", "0"}, "--fault-packet: Value 0 not in range 1 to 1000000"},
      {{"--fault-count", "-1"}, "--fault-count: Value -1 not in range 0 to 1000000"},
      {{"--fault-update", "-1"}, "--fault-update: Value -1 not in range 0 to 1000000"},
      {{"--rate", "-5"}, "--rate: Value -5 not in range 0 to 100000000"},
      {{"--latency-us", "-1"}, "--latency-us: Value -1 not in range 0 to 60000000"},
      {{"--major", "256"}, "--major: Value 256 not in range 0 to 255"},
  };
  for (const auto& c : cases) {
    Program devsim(c.args);
    EXPECT_EQ(devsim.Output(), "") << c.error;
    EXPECT_NE(devsim.Wait(), 0) << c.error;
    const std::string errors = devsim.Errors();
    EXPECT_EQ(errors.substr(0, errors.find('\n')), c.error);
  }
}

}  // namespace
