// The device simulator driven through its real pty with raw bytes, for what needs a real line:
// the version reply split over reads, pauses that arrive as reads of their own, hang-ups, and
// back-to-back updates on reopened ports. The rest of the session is tested in memory
// (tests/pure/device_session_test.cpp).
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

class DevsimTest : public testing::Test {
protected:
  void Start(devsim::Options options) {
    m_device.reset(new devsim::Device(options));
    ASSERT_TRUE(m_device->Start()) << m_device->Error();
    m_port.reset(new Port(m_device->SlavePath()));
    ASSERT_TRUE(m_port->IsOpen());
  }

  // A device that compares with `image`, with `fault` at packet `packet` (`count` times for
  // nak-packet) in update `update` (0: in every one).
  void StartWithFault(const Bytes& image, Fault fault, int packet, int count, int update = 0) {
    devsim::Options o;
    o.verifyFile = TempFile(image);
    o.fault = fault;
    o.faultPacket = packet;
    o.faultCount = count;
    o.faultUpdate = update;
    Start(o);
  }

  // Version query (reply not checked), then the download command; true when 'C' came.
  bool Begin(uint32_t length, uint32_t address = 0x1000) {
    m_port->Write(Query());
    SkipReply(*m_port);
    m_port->Write(Download(address, length));
    return m_port->Answer() == proto::kCrcMode;
  }

  // Sends `image` from packet `first` on, expecting ACK for each; then four EOTs.
  void SendRest(const Bytes& image, size_t first = 1, int block = 1024) {
    EXPECT_EQ(SendPackets(*m_port, image, first, block), 0u);
  }

  devsim::Result Finish() {
    EXPECT_TRUE(m_device->WaitDone(kHangGuardMs));
    return m_device->GetResult();
  }

  std::unique_ptr<devsim::Device> m_device;
  std::unique_ptr<Port> m_port;
};

// --- version reply ---------------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  Fault fault;
  std::function<void(const std::vector<Bytes>& chunks, const Bytes& good)> check;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class VersionReplyTest : public DevsimTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(VersionReplyTest, AnswersTheQueryAsConfigured) {
  devsim::Options o;
  o.major = 3;
  o.minor = 7;
  o.sizeCode = 2;
  o.fault = GetParam().fault;
  Start(o);
  const Bytes good = Reply(3, 7, 2);
  m_port->Write(Query());
  // All the reply's bytes (at least), then 300 ms for anything after them.
  const size_t replied = GetParam().fault == Fault::kNoVersionReply ? 0 : good.size();
  GetParam().check(m_port->Chunks(replied, 300), good);
  // Whatever the reply, the download command is answered as usual.
  m_port->Write(Download(0x1B0000, 10));
  EXPECT_EQ(m_port->Answer(), proto::kCrcMode);
  const devsim::Result r = m_device->GetResult();
  EXPECT_TRUE(r.versionQuery);
  EXPECT_EQ(r.fault, GetParam().fault);
  EXPECT_EQ(r.faultFired, GetParam().fault != Fault::kNone);
}

// The other replies, and the pause the split one asks for, are device_session_test.cpp's: here
// the pause lets the first write go alone, as a read of its own on a real line.
INSTANTIATE_TEST_SUITE_P(
    Faults, VersionReplyTest,
    testing::Values(
        ReplyCase{"Split", Fault::kSplitReply,
                  [](const std::vector<Bytes>& c, const Bytes& good) {
                    ASSERT_EQ(c.size(), 2u);  // two reads: the pause lets the first go alone
                    EXPECT_EQ(Cat(c[0], c[1]), good);
                  }}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// --- injected answers --------------------------------------------------------------------------

// The device closes its side at packet K: the updater's read finds the line hung up. (Every
// other injected answer, and the transfers, damage, verification and refused download
// commands, are fed to the session in device_session_test.cpp.)
TEST_F(DevsimTest, HangUpAtPacketKClosesTheLine) {
  const Bytes image = MakeImage(3 * 1024 - 1, 13);
  StartWithFault(image, Fault::kHangUp, 2, 1);
  ASSERT_TRUE(Begin(static_cast<uint32_t>(image.size())));
  m_port->Write(Packet(1, image, 0));
  ASSERT_EQ(m_port->Answer(), proto::kACK);
  m_port->Write(Packet(2, image, 1024));
  EXPECT_EQ(m_port->Answer(), kHungUp);
  const devsim::Result r = Finish();
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.verified);
  EXPECT_EQ(r.fault, Fault::kHangUp);
  EXPECT_TRUE(r.faultFired);
  EXPECT_TRUE(m_device->Gone());
}

// Faults that keep the packet: it is stored and ACKed, and the line carries more than the ACK.
// Here the noise that follows the ACK 50 ms later arrives as a read of its own; what each of
// these faults writes is device_session_test.cpp's.
struct StoredCase {
  const char* name;
  Fault fault;
  std::vector<Bytes> chunks;  // what arrives after packet 2, one read each
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredFaultTest : public DevsimTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredFaultTest, KeepsThePacketAndAddsItsBytes) {
  const StoredCase& c = GetParam();
  const Bytes image = MakeImage(3 * 1024 - 1, 17);
  StartWithFault(image, c.fault, 2, 1);
  ASSERT_TRUE(Begin(static_cast<uint32_t>(image.size())));
  m_port->Write(Packet(1, image, 0));
  ASSERT_EQ(m_port->Answer(), proto::kACK);
  m_port->Write(Packet(2, image, 1024));
  size_t added = 0;
  for (const Bytes& chunk : c.chunks) added += chunk.size();
  EXPECT_EQ(m_port->Chunks(added, 300), c.chunks);
  SendRest(image, 3);
  const devsim::Result r = Finish();
  EXPECT_TRUE(r.verified) << r.note;
  EXPECT_EQ(r.fault, c.fault);
  EXPECT_TRUE(r.faultFired);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoredFaultTest,
    testing::Values(
        StoredCase{"NoiseBetween", Fault::kNoiseBetween, {{proto::kACK}, {0x7E, 0xFF, 0x11}}}),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

TEST_F(DevsimTest, HangUpAtTheQueryClosesTheLine) {
  const Bytes image = MakeImage(1024, 3);
  StartWithFault(image, Fault::kHangUpQuery, 1, 1);
  m_port->Write(Query());
  EXPECT_EQ(m_port->Answer(), kHungUp);
  const devsim::Result r = Finish();
  EXPECT_TRUE(r.versionQuery);
  EXPECT_TRUE(r.faultFired);
  EXPECT_EQ(r.note, "hung up at the version query");
  EXPECT_TRUE(m_device->Gone());
}

// --- one device, several updates ---------------------------------------------------------------

// The updater closes the port after the EOTs without reading the answers to the last packet
// and to EOT, and reopens it for the next update: the device must still be there, and those
// stale answers must not reach the next handshake.
TEST_F(DevsimTest, ServesUpdatesBackToBackOnReopenedPorts) {
  const Bytes image = MakeImage(2 * 1024 + 77, 17);
  devsim::Options o;
  o.verifyFile = TempFile(image);
  o.major = 2;
  o.minor = 9;
  o.fault = Fault::kCancel;  // the first update fails, the second must not
  o.faultPacket = 2;
  o.faultUpdate = 1;
  Start(o);
  const Bytes reply = Reply(2, 9, 1);

  for (int update = 1; update <= 3; ++update) {
    m_port.reset(new Port(m_device->SlavePath()));
    ASSERT_TRUE(m_port->IsOpen()) << "update " << update;
    m_port->Write(Query());
    std::vector<Bytes> chunks = m_port->Chunks(reply.size(), 150);
    ASSERT_EQ(chunks.size(), 1u) << "update " << update;
    EXPECT_EQ(chunks[0], reply) << "update " << update;
    m_port->Write(Download(0x1000, static_cast<uint32_t>(image.size())));
    ASSERT_EQ(m_port->Answer(), proto::kCrcMode);
    m_port->Write(Packet(1, image, 0));
    ASSERT_EQ(m_port->Answer(), proto::kACK);
    m_port->Write(Packet(2, image, 1024));
    if (update == 1) {
      ASSERT_EQ(m_port->Answer(), proto::kCAN);
    } else {
      m_port->Write(Packet(3, image, 2048));  // unanswered, as the updater does
      m_port->Write({proto::kEOT, proto::kEOT, proto::kEOT, proto::kEOT});
    }
    ASSERT_TRUE(m_device->WaitDone(kHangGuardMs, update));
  }
  std::vector<devsim::Result> updates = m_device->Updates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_FALSE(updates[0].verified);
  EXPECT_TRUE(updates[1].verified) << updates[1].note;
  EXPECT_TRUE(updates[2].verified) << updates[2].note;
  EXPECT_EQ(updates[2].update, 3);
}

// --- the program -------------------------------------------------------------------------------

// Runs the devsim program with `args`, reading its stdout line by line and its stderr whole.

}  // namespace
