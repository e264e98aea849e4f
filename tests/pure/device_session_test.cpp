// devsim's device mode as the state machine it is, fed the updater's bytes on a simulated clock
// (no pty, no thread, no sleep): the version reply and its faults, the XMODEM receiver's answers
// to good, bad and repeated packets, verification, refused download commands, injected answers
// and whether they fired, and an updater that goes quiet inside a packet. What needs a real
// line (the pty, hang-ups, pauses arriving as reads, reopened ports, the program) is in
// devsim_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/device_bytes.h"
#include "tests/support/test_image.h"
#include "tools/devsim/session.h"

namespace {

using devsim::Action;
using devsim::Fault;

constexpr int kNothing = -1;  // Device::Answer: nothing came

// The device's session with the updater's end of an imaginary line: what the device writes
// waits to be read, a flush throws it away, and the clock moves only when the test waits.
class Device {
public:
  Device(const devsim::Options& options, const Bytes* image) : m_session(options, image) {}

  void Write(const Bytes& b) {
    std::vector<Action> out;
    m_session.Feed(b.data(), b.size(), m_now, &out);
    Perform(out);
  }
  // The clock moves `ms` on, each time-out running at its own moment; with `untilAnswer` it
  // stops at the first write.
  void Wait(int ms, bool untilAnswer = false) {
    const devsim::TimePoint end = m_now + std::chrono::milliseconds(ms);
    devsim::TimePoint due;
    for (int i = 0; i < 1000 && m_session.NextDeadline(&due) && due <= end; ++i) {
      if (untilAnswer && !m_unread.empty()) return;
      if (due > m_now) m_now = due;
      std::vector<Action> out;
      m_session.Tick(m_now, &out);
      Perform(out);
    }
    if (!untilAnswer || m_unread.empty()) m_now = end;
  }
  // The next answer byte, waiting up to `ms` on the simulated clock; kNothing when none came.
  int Answer(int ms = 2000) {
    if (m_unread.empty()) Wait(ms, true);
    if (m_unread.empty()) return kNothing;
    const int b = m_unread.front();
    m_unread.erase(m_unread.begin());
    return b;
  }
  // The writes so far, each one chunk, and the pauses the device asked for before each.
  std::vector<Bytes> TakeWrites() {
    std::vector<Bytes> w;
    w.swap(m_writes);
    m_unread.clear();
    return w;
  }
  std::vector<int> pausesMs;  // the pause before each write (0: none)
  bool hungUp = false;

  devsim::Session& Session() { return m_session; }
  const devsim::Result& Last() const {
    return m_session.Finished().empty() ? m_session.Current() : m_session.Finished().back();
  }

private:
  void Perform(const std::vector<Action>& out) {
    int pause = 0;
    for (const Action& a : out) {
      if (a.kind == Action::kWrite) {
        m_unread.insert(m_unread.end(), a.bytes.begin(), a.bytes.end());
        m_writes.push_back(a.bytes);
        pausesMs.push_back(pause);
        pause = 0;
      } else if (a.kind == Action::kPause) {
        pause += a.pauseMs;
      } else if (a.kind == Action::kFlushInput) {
        m_unread.clear();
      } else {
        hungUp = true;
      }
    }
  }

  devsim::Session m_session;
  devsim::TimePoint m_now = devsim::TimePoint() + std::chrono::seconds(1);
  Bytes m_unread;
  std::vector<Bytes> m_writes;
};

devsim::Options WithFault(Fault fault, int packet = 1, int count = 1, int update = 0) {
  devsim::Options o;
  o.fault = fault;
  o.faultPacket = packet;
  o.faultCount = count;
  o.faultUpdate = update;
  return o;
}

// Sends `image` from packet `first` on as the updater does, again after a NAK; then four EOTs,
// the first of them ACKed. Returns the NAKs met.
unsigned SendPackets(Device& d, const Bytes& image, size_t first = 1, int block = 1024) {
  unsigned naks = 0;
  for (size_t i = first; i <= Blocks(image.size(), block); ++i) {
    const Bytes p = Packet(static_cast<uint8_t>(i), image, (i - 1) * block, block);
    int answer;
    do {
      d.Write(p);
      answer = d.Answer();
    } while (answer == proto::kNAK && ++naks < 10);
    EXPECT_EQ(answer, proto::kACK) << "packet " << i;
    if (answer != proto::kACK) return naks;
  }
  d.Write(kEots);
  EXPECT_EQ(d.Answer(), proto::kACK);
  d.Wait(200);  // the device closes the update once the EOTs are over
  return naks;
}

// Version query (reply not checked), then the download command; true when 'C' came.
bool Begin(Device& d, uint32_t length, uint32_t address = 0x1000) {
  d.Write(Query());
  d.TakeWrites();
  d.Write(Download(address, length));
  return d.Answer() == proto::kCrcMode;
}

// --- version reply ---------------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  Fault fault;
  std::function<void(const std::vector<Bytes>& writes, const Bytes& good)> check;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class SessionReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(SessionReplyTest, AnswersTheQueryAsConfigured) {
  devsim::Options o = WithFault(GetParam().fault);
  o.major = 3;
  o.minor = 7;
  o.sizeCode = 2;
  Device d(o, nullptr);
  d.Write(Query());
  d.Wait(300);
  GetParam().check(d.TakeWrites(), Reply(3, 7, 2));
  // Whatever the reply, the download command is answered as usual.
  d.Write(Download(0x1B0000, 10));
  EXPECT_EQ(d.Answer(), proto::kCrcMode);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.versionQuery);
  EXPECT_EQ(r.fault, GetParam().fault);
  EXPECT_EQ(r.faultFired, GetParam().fault != Fault::kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SessionReplyTest,
    testing::Values(
        ReplyCase{"Normal", Fault::kNone,
                  [](const std::vector<Bytes>& w, const Bytes& good) {
                    ASSERT_EQ(w.size(), 1u);
                    EXPECT_EQ(w[0], good);
                  }},
        ReplyCase{"Noise", Fault::kNoiseReply,
                  [](const std::vector<Bytes>& w, const Bytes& good) {
                    ASSERT_EQ(w.size(), 1u);
                    ASSERT_GT(w[0].size(), good.size());
                    size_t noise = w[0].size() - good.size();
                    for (size_t i = 0; i < noise; ++i) EXPECT_NE(w[0][i], '$');
                    EXPECT_EQ(Bytes(w[0].begin() + noise, w[0].end()), good);
                  }},
        ReplyCase{"BadChecksum", Fault::kBadReplyChecksum,
                  [](const std::vector<Bytes>& w, const Bytes& good) {
                    ASSERT_EQ(w.size(), 1u);
                    ASSERT_EQ(w[0].size(), good.size());
                    EXPECT_NE(w[0][6], good[6]);
                    Bytes rest = w[0];
                    rest[6] = good[6];
                    EXPECT_EQ(rest, good);
                  }},
        // Two writes with a pause between; that they arrive as two reads is devsim_test's.
        ReplyCase{"Split", Fault::kSplitReply,
                  [](const std::vector<Bytes>& w, const Bytes& good) {
                    ASSERT_EQ(w.size(), 2u);
                    EXPECT_EQ(Cat(w[0], w[1]), good);
                  }},
        ReplyCase{"None", Fault::kNoVersionReply,
                  [](const std::vector<Bytes>& w, const Bytes&) { EXPECT_TRUE(w.empty()); }}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(SessionReply, SplitReplyPausesBetweenItsWrites) {
  Device d(WithFault(Fault::kSplitReply), nullptr);
  d.Write(Query());
  ASSERT_EQ(d.TakeWrites().size(), 2u);
  EXPECT_EQ(d.pausesMs, (std::vector<int>{0, 50}));
}

// --- transfers that go right -----------------------------------------------------------------

struct TransferCase {
  const char* name;
  size_t length;
  int block;
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class SessionTransferTest : public testing::TestWithParam<TransferCase> {};

TEST_P(SessionTransferTest, ReceivesAndVerifiesTheImage) {
  const Bytes image = MakeImage(GetParam().length, 7);
  Device d(devsim::Options(), &image);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size()), 4096));
  EXPECT_EQ(SendPackets(d, image, 1, GetParam().block), 0u);
  ASSERT_EQ(d.Session().Finished().size(), 1u);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.verified) << r.note;
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.versionQuery);
  EXPECT_EQ(r.address, 4096u);
  EXPECT_EQ(r.length, image.size());
  EXPECT_EQ(r.bytes, image.size());
  EXPECT_EQ(r.packets, Blocks(image.size(), GetParam().block));
  EXPECT_EQ(r.eots, 4u);
  EXPECT_EQ(r.naks, 0u);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Images, SessionTransferTest,
    testing::Values(TransferCase{"Empty", 0, 1024},                  // EOT right after 'C'
                    TransferCase{"WholeBlocks", 3 * 1024, 1024},     // no fill bytes
                    TransferCase{"ShortLastBlock", 2 * 1024 + 1, 1024},
                    TransferCase{"SequenceWraps", 300 * 1024 + 5, 1024},  // 256th is seq 0
                    TransferCase{"SmallBlocks", 1000, 128}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// --- packets that go wrong on the line ---------------------------------------------------------

struct LineCase {
  const char* name;
  // Sends a damaged or repeated form of packet 2 (`good`) and returns the answer it expects.
  std::function<int(Device&, const Bytes& good, const Bytes& previous)> damage;
  unsigned naks;
  unsigned duplicates;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Sends packet 2 with the bits of `mask` flipped in byte `index` (from the end when negative):
// a damaged packet, to be NAKed.
std::function<int(Device&, const Bytes&, const Bytes&)> FlipBits(std::ptrdiff_t index,
                                                                   uint8_t mask) {
  return [index, mask](Device& d, const Bytes& good, const Bytes&) {
    Bytes p = good;
    p[index < 0 ? p.size() + index : static_cast<size_t>(index)] ^= mask;
    d.Write(p);
    return proto::kNAK;
  };
}

class SessionLineFaultTest : public testing::TestWithParam<LineCase> {};

TEST_P(SessionLineFaultTest, AnswersAndRecovers) {
  const Bytes image = MakeImage(3 * 1024 - 10, 11);
  Device d(devsim::Options(), &image);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size())));
  const Bytes p1 = Packet(1, image, 0), p2 = Packet(2, image, 1024);
  d.Write(p1);
  ASSERT_EQ(d.Answer(), proto::kACK);
  int expected = GetParam().damage(d, p2, p1);
  EXPECT_EQ(d.Answer(), expected);
  EXPECT_EQ(SendPackets(d, image, 2), 0u);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.verified) << r.note;
  EXPECT_EQ(r.packets, 3u);
  EXPECT_EQ(r.naks, GetParam().naks);
  EXPECT_EQ(r.duplicates, GetParam().duplicates);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SessionLineFaultTest,
    testing::Values(
        LineCase{"BadCrc", FlipBits(-1, 0x01), 1, 0},
        LineCase{"BadData", FlipBits(500, 0x80), 1, 0},
        LineCase{"BadComplement", FlipBits(2, 0x01), 1, 0},
        LineCase{"HeaderLostLongerTail",  // an SOH header: the rest of the 1 KiB packet is drained
                 [](Device& d, const Bytes& good, const Bytes&) {
                   Bytes p = good;
                   p[0] = proto::kSOH;
                   d.Write(p);
                   return proto::kNAK;
                 },
                 1, 0},
        LineCase{"CutShort",
                 [](Device& d, const Bytes& good, const Bytes&) {
                   d.Write(Bytes(good.begin(), good.begin() + 600));
                   EXPECT_EQ(d.Answer(999), kNothing);  // the packet's inter-byte time-out
                   return proto::kNAK;
                 },
                 1, 0},
        LineCase{"Duplicate",  // the ACK of packet 1 was taken as lost
                 [](Device& d, const Bytes&, const Bytes& previous) {
                   d.Write(previous);
                   return proto::kACK;
                 },
                 0, 1}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(SessionTransfer, SequenceErrorCancels) {
  const Bytes image = MakeImage(3 * 1024, 3);
  Device d(devsim::Options(), nullptr);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size())));
  d.Write(Packet(1, image, 0));
  ASSERT_EQ(d.Answer(), proto::kACK);
  d.Write(Packet(3, image, 2048));
  EXPECT_EQ(d.Answer(), proto::kCAN);
  ASSERT_EQ(d.Session().Finished().size(), 1u);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.errors.size(), 1u);
}

// --- verification ------------------------------------------------------------------------------

struct VerifyCase {
  const char* name;
  // Changes what is sent (`image` is the file), given the announced length.
  std::function<void(Bytes* sent, size_t* announced, size_t* packets)> alter;
};
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class SessionVerifyTest : public testing::TestWithParam<VerifyCase> {};

TEST_P(SessionVerifyTest, RejectsWhatDiffersFromTheFile) {
  const Bytes image = MakeImage(2 * 1024 + 300, 5);
  Device d(devsim::Options(), &image);
  Bytes sent = image;
  size_t announced = image.size();
  size_t packets = Blocks(image.size(), 1024);
  GetParam().alter(&sent, &announced, &packets);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(announced)));
  for (size_t i = 1; i <= packets; ++i) {
    d.Write(Packet(static_cast<uint8_t>(i), sent, (i - 1) * 1024));
    ASSERT_EQ(d.Answer(), proto::kACK);
  }
  d.Write(kEots);
  d.Wait(200);
  ASSERT_EQ(d.Session().Finished().size(), 1u);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.verified);
  EXPECT_FALSE(r.note.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Differences, SessionVerifyTest,
    testing::Values(
        VerifyCase{"ByteChanged", [](Bytes* s, size_t*, size_t*) { (*s)[1500] ^= 0x20; }},
        VerifyCase{"FillNot1A",  // the image's last bytes sent past its length count as fill
                   [](Bytes* s, size_t*, size_t*) { s->resize(s->size() + 1, 0x00); }},
        VerifyCase{"LengthDiffers", [](Bytes*, size_t* announced, size_t*) { *announced -= 1; }},
        VerifyCase{"LastPacketMissing", [](Bytes*, size_t*, size_t* packets) { *packets -= 1; }},
        VerifyCase{"ExtraPacket", [](Bytes* s, size_t*, size_t* packets) {
                     s->resize(4 * 1024, proto::kPadByte);
                     *packets += 1;
                   }}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// --- the download command ----------------------------------------------------------------------

struct CommandCase {
  const char* name;
  Bytes frame;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class SessionBadDownloadTest : public testing::TestWithParam<CommandCase> {};

TEST_P(SessionBadDownloadTest, IsRefusedWithNak) {
  Device d(devsim::Options(), nullptr);
  d.Write(GetParam().frame);
  EXPECT_EQ(d.Answer(), proto::kNAK);
  EXPECT_EQ(d.Answer(10000), kNothing);  // and no 'C', ever
  ASSERT_EQ(d.Session().Finished().size(), 1u);
  const devsim::Result r = d.Last();
  EXPECT_FALSE(r.download);
  EXPECT_EQ(r.errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SessionBadDownloadTest,
    testing::Values(
        CommandCase{"Checksum", [] {
                      Bytes f = Download(0x1000, 5000);
                      f[12] ^= 1;
                      return f;
                    }()},
        CommandCase{"Constant", Frame('D', {0, 0x10, 0, 0, 0x88, 0x13, 0, 0, 0x03})},
        CommandCase{"PayloadLength", Frame('D', {0, 0x10, 0, 0, 0x88, 0x13, 0, 0})}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// --- injected answers --------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  Fault fault;
  int packet;
  int count;
  std::vector<int> answers;  // to the download command, then to packet k and its resends
  bool verified;             // the transfer can still be finished and verified
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SessionInjectedAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(SessionInjectedAnswerTest, AnswersAsInjected) {
  const AnswerCase& c = GetParam();
  const Bytes image = MakeImage(3 * 1024 - 1, 13);
  Device d(WithFault(c.fault, c.packet, c.count), &image);
  d.Write(Query());
  d.TakeWrites();
  d.Write(Download(0x1000, static_cast<uint32_t>(image.size())));
  ASSERT_EQ(d.Answer(), c.answers[0]);
  if (c.answers[0] != proto::kCrcMode) {
    const devsim::Result r = d.Last();
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.faultFired);
    return;
  }
  for (int i = 1; i < c.packet; ++i) {
    d.Write(Packet(static_cast<uint8_t>(i), image, (i - 1) * 1024));
    ASSERT_EQ(d.Answer(), proto::kACK);
  }
  const Bytes k = Packet(static_cast<uint8_t>(c.packet), image, (c.packet - 1) * 1024);
  for (size_t i = 1; i < c.answers.size(); ++i) {
    d.Write(k);
    EXPECT_EQ(d.Answer(), c.answers[i]) << "answer " << i;
  }
  if (c.verified) {
    EXPECT_EQ(SendPackets(d, image, c.fault == Fault::kRestart ? 1 : c.packet + 1), 0u);
    const devsim::Result r = d.Last();
    EXPECT_TRUE(r.verified) << r.note;
    EXPECT_EQ(r.restarts, c.fault == Fault::kRestart ? 1u : 0u);
  } else {
    ASSERT_EQ(d.Session().Finished().size(), 1u);
    const devsim::Result r = d.Last();
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.verified);
  }
  EXPECT_EQ(d.Last().fault, c.fault);
  EXPECT_TRUE(d.Last().faultFired);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SessionInjectedAnswerTest,
    testing::Values(
        AnswerCase{"NakDownload", Fault::kNakDownload, 1, 1, {proto::kNAK}, false},
        AnswerCase{"NakPacketTwice", Fault::kNakPacket, 2, 2,
                   {proto::kCrcMode, proto::kNAK, proto::kNAK, proto::kACK}, true},
        AnswerCase{"Cancel", Fault::kCancel, 2, 1, {proto::kCrcMode, proto::kCAN}, false},
        AnswerCase{"Garbage", Fault::kGarbage, 3, 1, {proto::kCrcMode, 0x55}, false},
        AnswerCase{"Stop", Fault::kStop, 2, 1, {proto::kCrcMode, kNothing, kNothing}, false},
        // The sender starts over at sequence 1 and the device keeps only the second run.
        AnswerCase{"Restart", Fault::kRestart, 1, 1, {proto::kCrcMode, proto::kCrcMode}, true}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(SessionInjectedAnswer, HangUpClosesTheLineAtPacketK) {
  const Bytes image = MakeImage(3 * 1024 - 1, 13);
  Device d(WithFault(Fault::kHangUp, 2), &image);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size())));
  d.Write(Packet(1, image, 0));
  ASSERT_EQ(d.Answer(), proto::kACK);
  EXPECT_FALSE(d.hungUp);
  d.Write(Packet(2, image, 1024));
  EXPECT_EQ(d.Answer(), kNothing);
  EXPECT_TRUE(d.hungUp);
  EXPECT_TRUE(d.Session().HungUp());
  EXPECT_TRUE(d.Last().faultFired);
  EXPECT_EQ(d.Last().note, "hung up at packet 2");
}

// Faults that keep the packet: it is stored and ACKed, and the line carries more than the ACK.
struct StoredCase {
  const char* name;
  Fault fault;
  std::vector<Bytes> writes;  // the answer to packet 2
  std::vector<int> pausesMs;  // before each of them
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class SessionStoredFaultTest : public testing::TestWithParam<StoredCase> {};

TEST_P(SessionStoredFaultTest, KeepsThePacketAndAddsItsBytes) {
  const StoredCase& c = GetParam();
  const Bytes image = MakeImage(3 * 1024 - 1, 17);
  Device d(WithFault(c.fault, 2), &image);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size())));
  d.Write(Packet(1, image, 0));
  ASSERT_EQ(d.Answer(), proto::kACK);
  d.TakeWrites();
  d.pausesMs.clear();
  d.Write(Packet(2, image, 1024));
  EXPECT_EQ(d.TakeWrites(), c.writes);
  EXPECT_EQ(d.pausesMs, c.pausesMs);
  EXPECT_EQ(SendPackets(d, image, 3), 0u);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.verified) << r.note;
  EXPECT_EQ(r.fault, c.fault);
  EXPECT_TRUE(r.faultFired);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SessionStoredFaultTest,
    testing::Values(
        StoredCase{"DuplicateAck", Fault::kDuplicateAck, {{proto::kACK, proto::kACK}}, {0}},
        StoredCase{"StrayAck", Fault::kStrayAck, {{0x7E, 0xFF, 0x11, proto::kACK}}, {0}},
        StoredCase{"NoiseBetween", Fault::kNoiseBetween, {{proto::kACK}, {0x7E, 0xFF, 0x11}},
                   {0, 50}}),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

// A fault whose moment never comes changes nothing, and the update says so: a test that relies
// on a fault can tell that it happened.
struct UnfiredCase {
  const char* name;
  Fault fault;
  int packet;
  int count;
  int update;
  Fault armed;  // the fault the update reports
};
void PrintTo(const UnfiredCase& c, std::ostream* os) { *os << c.name; }

class SessionUnfiredFaultTest : public testing::TestWithParam<UnfiredCase> {};

TEST_P(SessionUnfiredFaultTest, LeavesTheUpdateWholeAndSaysItNeverFired) {
  const UnfiredCase& c = GetParam();
  const Bytes image = MakeImage(3 * 1024 - 1, 29);
  Device d(WithFault(c.fault, c.packet, c.count, c.update), &image);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size())));
  EXPECT_EQ(SendPackets(d, image), 0u);
  const devsim::Result r = d.Last();
  EXPECT_TRUE(r.verified) << r.note;
  EXPECT_EQ(r.restarts, 0u);
  EXPECT_EQ(r.fault, c.armed);
  EXPECT_FALSE(r.faultFired);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SessionUnfiredFaultTest,
    testing::Values(
        UnfiredCase{"CancelPastTheLastPacket", Fault::kCancel, 5000, 1, 0, Fault::kCancel},
        UnfiredCase{"RestartPastTheLastPacket", Fault::kRestart, 4, 1, 0, Fault::kRestart},
        UnfiredCase{"NakPacketNoTimes", Fault::kNakPacket, 2, 0, 0, Fault::kNakPacket},
        UnfiredCase{"HangUpInAnotherUpdate", Fault::kHangUp, 1, 1, 2, Fault::kNone},
        UnfiredCase{"SilentInAnotherUpdate", Fault::kSilent, 1, 1, 3, Fault::kNone}),
    [](const testing::TestParamInfo<UnfiredCase>& info) { return std::string(info.param.name); });

// The updater gone inside a packet: the device NAKs the cut packet, to nobody, and ends the
// update after the updater's few seconds of quiet, incomplete, with what had arrived.
TEST(SessionQuietUpdater, InsideAPacketEndsTheUpdateAsIncomplete) {
  const Bytes image = MakeImage(5 * 1024, 31);
  Device d(devsim::Options(), &image);
  ASSERT_TRUE(Begin(d, static_cast<uint32_t>(image.size())));
  d.Write(Packet(1, image, 0));
  ASSERT_EQ(d.Answer(), proto::kACK);
  const Bytes p = Packet(2, image, 1024);
  d.Write(Bytes(p.begin(), p.begin() + 600));
  d.Wait(devsim::kUpdaterQuietMs - 1);
  EXPECT_TRUE(d.Session().Finished().empty()) << "ended before the updater's quiet";
  d.Wait(2);
  ASSERT_EQ(d.Session().Finished().size(), 1u);
  const devsim::Result r = d.Last();
  EXPECT_EQ(d.Session().Finished()[0].naks, 1u);
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.completed);
  EXPECT_FALSE(r.verified);
  EXPECT_TRUE(r.updaterQuiet);
  EXPECT_TRUE(r.download);
  EXPECT_EQ(r.packets, 1u);
  EXPECT_EQ(r.bytes, 1024u);
  EXPECT_EQ(r.note, "updater went quiet after 1 packets");
}

}  // namespace
