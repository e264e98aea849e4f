// devsim's plain-XMODEM receiver as the pure state machine it is: fed blocks of both sizes,
// damage, repeats, EOTs, CANs, openings of the line and a fake clock, case by case from a table
// of steps and the answers each step must get.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "flash/device_codec.h"
#include "flash/protocol.h"
#include "tests/support/test_image.h"
#include "tools/devsim/session.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devsim::Action;

// Block `seq` of `size` data bytes (128 or 1024) from `file` at `offset`, filled with `fill`.
Bytes Block(uint8_t seq, const Bytes& file, size_t offset, int size,
            uint8_t fill = proto::kPadByte) {
  Bytes data(static_cast<size_t>(size), fill);
  for (size_t i = 0; i < data.size() && offset + i < file.size(); ++i) data[i] = file[offset + i];
  Bytes p(data.size() + proto::kPacketOverhead);
  proto::BuildPacket(p.data(), size == proto::kStxBlockSize ? proto::kSTX : proto::kSOH, seq,
                     data.data(), size, static_cast<int>(p.size()));
  return p;
}

Bytes Damaged(Bytes packet) {
  packet[packet.size() - 1] ^= 0x01;  // the CRC's low byte
  return packet;
}

// The actions as words: "flush C", "ACK", "CAN+CAN" (one write of two bytes), "" for none.
std::string Describe(const std::vector<Action>& actions) {
  std::string s;
  for (const Action& a : actions) {
    if (!s.empty()) s += ' ';
    if (a.kind == Action::kFlushInput) {
      s += "flush";
    } else if (a.kind == Action::kWrite) {
      for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (i) s += '+';
        switch (a.bytes[i]) {
          case proto::kCrcMode: s += "C"; break;
          case proto::kACK: s += "ACK"; break;
          case proto::kNAK: s += "NAK"; break;
          case proto::kCAN: s += "CAN"; break;
          default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", a.bytes[i]);
            s += hex;
          }
        }
      }
    } else {
      s += a.kind == Action::kPause ? "pause" : "hangup";
    }
  }
  return s;
}

struct Step {
  enum Kind { kOpen, kClose, kSend, kWait } kind;
  Bytes bytes;         // kSend
  int ms;              // kWait: the clock moves on this much, and what is due runs
  std::string answer;  // Describe() of what the step returns
};
Step Open(std::string answer) { return {Step::kOpen, {}, 0, answer}; }
Step Close(std::string answer) { return {Step::kClose, {}, 0, answer}; }
Step Send(Bytes bytes, std::string answer) { return {Step::kSend, bytes, 0, answer}; }
Step Wait(int ms, std::string answer) { return {Step::kWait, {}, ms, answer}; }

const Bytes kEot = {proto::kEOT};

// What the first update that ended looked like (verified: -1 for no file to compare with).
struct Expect {
  bool completed;
  int verified;
  unsigned packets, naks, duplicates, eots;
  uint64_t rx;
  uint32_t length;
  const char* note;   // "" for none
  size_t errors;
};

struct Case {
  const char* name;
  Bytes file;
  bool watched;       // the loop reports openings (it does whenever inotify works)
  std::vector<Step> steps;
  size_t updates;     // updates ended after the steps
  Expect first;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  const Bytes odd = MakeImage(1024 + 128 + 60, 1);
  const Bytes two = MakeImage(2048, 2);
  const Bytes small = MakeImage(1000, 3);
  const Bytes whole = MakeImage(1024, 4);
  const Bytes none;
  const int k = proto::kStxBlockSize, s = proto::kSohBlockSize;
  return {
      // What sx -k sends: 1 KiB blocks, then 128-byte ones for the rest, one EOT.
      {"MixedBlockSizes", odd, true,
       {Open("flush C"), Send(Block(1, odd, 0, k), "ACK"), Send(Block(2, odd, 1024, s), "ACK"),
        Send(Block(3, odd, 1152, s), "ACK"), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 3, 0, 0, 1, 1029 + 133 + 133 + 1, 1024 + 128 + 60, "", 0}},
      // The bad block is drained until the line is quiet, NAKed, and sent again.
      {"BadCrcThenResend", two, true,
       {Open("flush C"), Send(Damaged(Block(1, two, 0, k)), ""), Wait(50, "NAK"),
        Send(Block(1, two, 0, k), "ACK"), Send(Block(2, two, 1024, k), "ACK"),
        Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 2, 1, 0, 1, 3 * 1029 + 1, 2048, "", 0}},
      // The sender missed the ACK of block 1 and sends it again: ACKed, not stored twice.
      {"DuplicateBlock", two, true,
       {Open("flush C"), Send(Block(1, two, 0, k), "ACK"), Send(Block(1, two, 0, k), "ACK"),
        Send(Block(2, two, 1024, k), "ACK"), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 2, 0, 1, 1, 3 * 1029 + 1, 2048, "", 0}},
      // The device's own updater sends four EOTs at once: one ACK, all four counted.
      {"FourEots", small, true,
       {Open("flush C"), Send(Block(1, small, 0, k), "ACK"), Send(Bytes(4, proto::kEOT), "ACK"),
        Wait(100, "flush")},
       1, {true, 1, 1, 0, 0, 4, 1029 + 4, 1000, "", 0}},
      {"EmptyFileOnlyEot", none, true,
       {Open("flush C"), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 0, 0, 0, 1, 1, 0, "", 0}},
      // sx cancels with CANs and backspaces: two CANs end the transfer, unanswered, once the
      // rest of them is over.
      {"CancelledBySender", two, true,
       {Open("flush C"), Send(Block(1, two, 0, k), "ACK"),
        Send({proto::kCAN, proto::kCAN, proto::kCAN, 0x08, 0x08, 0x08}, ""), Wait(50, "")},
       1, {false, 0, 1, 0, 0, 0, 1029 + 6, 1024, "transfer not completed", 1}},
      // A lone CAN is a damaged byte: the block that follows is taken as usual.
      {"LoneCanBeforeABlock", two, true,
       {Open("flush C"), Send(Block(1, two, 0, k), "ACK"), Send({proto::kCAN}, ""),
        Send(Block(2, two, 1024, k), "ACK"), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 2, 0, 0, 1, 2 * 1029 + 2, 2048, "", 0}},
      {"LoneCanThenQuiet", two, true,
       {Open("flush C"), Send(Block(1, two, 0, k), "ACK"), Send({proto::kCAN}, ""),
        Wait(50, "NAK"), Send(Block(2, two, 1024, k), "ACK"), Send(kEot, "ACK"),
        Wait(100, "flush")},
       1, {true, 1, 2, 1, 0, 1, 2 * 1029 + 2, 2048, "", 0}},
      // A block out of order cannot be stored: cancelled with two CANs, as a standard sender
      // needs them.
      {"SequenceErrorCancels", two, true,
       {Open("flush C"), Send(Block(2, two, 1024, k), "CAN+CAN")},
       1, {false, 0, 0, 0, 0, 0, 1029, 0, "transfer not completed", 1}},
      // 'C' goes out at the opening and again every second, each time in place of an unread
      // one, until the first block; none after it.
      {"InviteRepeatsUntilTheFirstBlock", whole, true,
       {Open("flush C"), Wait(999, ""), Wait(1, "flush C"), Wait(1000, "flush C"),
        Send(Block(1, whole, 0, k), "ACK"), Wait(4000, ""), Send(kEot, "ACK"),
        Wait(100, "flush")},
       1, {true, 1, 1, 0, 0, 1, 1030, 1024, "", 0}},
      // The line held by nobody gets no 'C'; a second opening while it is held (a shell opens it
      // for input and output) gets none either; the last closing removes an unread one.
      {"InviteFollowsTheHolders", whole, true,
       {Wait(5000, ""), Open("flush C"), Open(""), Wait(500, ""), Close(""), Close("flush"),
        Wait(5000, ""), Open("flush C")},
       0, {}},
      // Without reports of openings a 'C' is kept waiting, renewed every second.
      {"UnwatchedInvitesOnATimer", whole, false,
       {Wait(0, "flush C"), Wait(999, ""), Wait(1, "flush C"), Send(Block(1, whole, 0, k), "ACK"),
        Wait(2000, ""), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 1, 0, 0, 1, 1030, 1024, "", 0}},
      // A new opening in the middle of a transfer: its sender is gone, the update ends and the
      // new sender is invited.
      {"OpenedAgainMidTransfer", two, true,
       {Open("flush C"), Send(Block(1, two, 0, k), "ACK"), Close(""), Open("flush C")},
       1, {false, 0, 1, 0, 0, 0, 1029, 1024, "the line was opened again after 1 packets", 0}},
      // Bytes before any block are noise, not an update.
      {"NoiseBeforeTheFirstBlock", whole, true,
       {Open("flush C"), Send({0x00, 0x7E, 0xFF}, ""), Send(Block(1, whole, 0, k), "ACK"),
        Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 1, 0, 0, 1, 1030, 1024, "", 0}},
      // --- verification without a length on the wire ---
      {"SmallBlockFirst", whole, true,
       {Open("flush C"), Send(Block(1, whole, 0, s), "ACK"), Send(Block(2, whole, 128, 896 + 128),
        "ACK"), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 1, 2, 0, 0, 1, 133 + 1029 + 1, 1024, "", 0}},
      {"FillIsNot1A", small, true,
       {Open("flush C"), Send(Block(1, small, 0, k, 0x00), "ACK"), Send(kEot, "ACK"),
        Wait(100, "flush")},
       1, {true, 0, 1, 0, 0, 1, 1030, 1024, "fill byte 1000 is 0x00, not 0x1A", 0}},
      {"FillAsLongAsTheLastBlock", whole, true,
       {Open("flush C"), Send(Block(1, whole, 0, k), "ACK"), Send(Block(2, whole, 1024, s), "ACK"),
        Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 0, 2, 0, 0, 1, 1029 + 133 + 1, 1152, "128 bytes past the image", 0}},
      {"DataShortOfTheFile", two, true,
       {Open("flush C"), Send(Block(1, two, 0, k), "ACK"), Send(kEot, "ACK"), Wait(100, "flush")},
       1, {true, 0, 1, 0, 0, 1, 1030, 1024, "received 1024 of 2048 bytes", 0}},
      {"ByteDiffers", small, true,
       {Open("flush C"), Send(Block(1, MakeImage(1000, 9), 0, k), "ACK"), Send(kEot, "ACK"),
        Wait(100, "flush")},
       1, {true, 0, 1, 0, 0, 1, 1030, 1024, "", 0}},
  };
}

class PlainXmodemTest : public testing::TestWithParam<Case> {};

TEST_P(PlainXmodemTest, AnswersEachStep) {
  const Case& c = GetParam();
  devsim::Options options;
  options.xmodem = true;
  devsim::Session session(options, &c.file);
  if (c.watched) session.OpensReported();
  devsim::TimePoint now{};
  now += std::chrono::seconds(1);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    std::vector<Action> out;
    switch (step.kind) {
      case Step::kOpen:
        session.LineOpened(now);
        session.Tick(now, &out);  // the 'C' it is due goes out at once
        break;
      case Step::kClose:
        session.LineClosed(&out);
        break;
      case Step::kSend:
        session.Feed(step.bytes.data(), step.bytes.size(), now, &out);
        break;
      case Step::kWait: {
        now += std::chrono::milliseconds(step.ms);
        devsim::TimePoint due;
        for (int ticks = 0; ticks < 4 && session.NextDeadline(&due) && due <= now; ++ticks)
          session.Tick(now, &out);
        break;
      }
    }
    EXPECT_EQ(Describe(out), step.answer) << "step " << i + 1;
  }

  const std::vector<devsim::Result>& done = session.Finished();
  ASSERT_EQ(done.size(), c.updates);
  if (done.empty()) return;
  const devsim::Result& r = done[0];
  const Expect& e = c.first;
  EXPECT_EQ(r.completed, e.completed);
  EXPECT_EQ(r.verified, e.verified == 1) << r.note;
  EXPECT_EQ(r.packets, e.packets);
  EXPECT_EQ(r.naks, e.naks);
  EXPECT_EQ(r.duplicates, e.duplicates);
  EXPECT_EQ(r.eots, e.eots);
  EXPECT_EQ(r.rx, e.rx);
  EXPECT_EQ(r.length, e.length);
  EXPECT_EQ(r.bytes, e.length);
  if (e.verified == 0 && *e.note == 0)
    EXPECT_FALSE(r.note.empty());
  else
    EXPECT_EQ(r.note, e.note);
  EXPECT_EQ(r.errors.size(), e.errors);
  EXPECT_FALSE(r.download);
  EXPECT_FALSE(r.versionQuery);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainXmodemTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A fault of the packets acts on a plain-XMODEM transfer as on the device's: NAKs, then ACK.
TEST(PlainXmodemFault, NakPacketActsOnBlockK) {
  const Bytes file = MakeImage(3000, 5);
  devsim::Options options;
  options.xmodem = true;
  options.fault = devsim::Fault::kNakPacket;
  options.faultPacket = 2;
  options.faultCount = 2;
  devsim::Session session(options, &file);
  session.OpensReported();
  devsim::TimePoint now{};
  std::vector<std::string> answers;
  auto feed = [&](const Bytes& b) {
    std::vector<Action> out;
    session.Feed(b.data(), b.size(), now, &out);
    answers.push_back(Describe(out));
  };
  feed(Block(1, file, 0, 1024));
  for (int i = 0; i < 3; ++i) feed(Block(2, file, 1024, 1024));
  feed(Block(3, file, 2048, 1024));
  feed(kEot);
  EXPECT_EQ(answers, (std::vector<std::string>{"ACK", "NAK", "NAK", "ACK", "ACK", "ACK"}));
  session.Close();
  ASSERT_EQ(session.Finished().size(), 1u);
  EXPECT_TRUE(session.Finished()[0].verified) << session.Finished()[0].note;
  EXPECT_TRUE(session.Finished()[0].faultFired);
}

}  // namespace
