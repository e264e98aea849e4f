// The update core on its own: a device's reply and answers scripted, the events it tells and
// the outcome it ends with, time given by the test.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "flash/outcome_words.h"
#include "flash/status_codes.h"
#include "flash/update.h"

namespace {

using proto::Update;
using proto::UpdateEvent;
using Action = Update::Action;

class Trace : public proto::UpdateObserver {
public:
  void OnEvent(const UpdateEvent& e) override {
    switch (e.kind) {
      case UpdateEvent::Kind::kWritten:
        if (e.write == proto::WriteKind::kCancel) out << "CAN ";
        break;
      case UpdateEvent::Kind::kVersion: out << "V" << int(e.reply.major) << " "; break;
      case UpdateEvent::Kind::kNoVersionReply: out << "noV "; break;
      case UpdateEvent::Kind::kTransferStart: out << "D "; break;
      case UpdateEvent::Kind::kPacketSent: out << "S" << e.packet << " "; break;
      case UpdateEvent::Kind::kPacketResent: out << "R" << e.packet << " "; break;
      case UpdateEvent::Kind::kAcknowledged: out << "K" << e.bytesAcknowledged << " "; break;
      case UpdateEvent::Kind::kRestart: out << "O "; break;
      case UpdateEvent::Kind::kTimeout: out << "T" << e.packet << " "; break;
      case UpdateEvent::Kind::kEotPhase: out << "E "; break;
      case UpdateEvent::Kind::kEnd:
        if (e.reportCode) out << "[" << e.reportCode << ":" << e.reportValue << "] ";
        break;
    }
  }
  std::ostringstream out;
};

// Runs a 3000-byte image (three blocks) against a device that replies V2.5 at once, then
// answers as `answers` says, one token per wait: "C" "A" "N" "X" an answer byte, "tN" a tick N ms
// after the wait began, "h" a hung-up line, "s" a stop; "!r" makes the next block read fail.
std::string RunScript(const proto::UpdateProfile& profile, const std::string& answers) {
  Trace trace;
  Update update(profile, proto::kUpdatePacket, &trace);
  std::istringstream script(answers);
  int64_t now = 0, waitStart = 0;
  bool failRead = false;
  const uint8_t reply[] = {'$', 'V', 3, 2, 5, 1, 'V' + 3 + 2 + 5 + 1, '?', '?'};
  Update::Step step = update.Start(now);
  for (int guard = 0; guard < 1000 && step.action != Action::kFinish; ++guard) {
    switch (step.action) {
      case Action::kWrite: step = update.OnWritten(true, now); waitStart = now; break;
      case Action::kRead: step = update.OnBytes(reply, sizeof reply, now); break;
      case Action::kMeasureImage:
      case Action::kOpenImage: step = update.OnImageLength(true, 3000, now); break;
      case Action::kReadBlock: step = update.OnBlockRead(!failRead, now); break;
      case Action::kWaitAnswer: {
        std::string token;
        if (!(script >> token)) token = "t99999";
        if (token == "!r") {
          failRead = true;
          script >> token;
        }
        if (token[0] == 't') {
          now = waitStart + std::stoll(token.substr(1));
          step = update.OnTick(now);
        } else if (token == "h") {
          step = update.OnHangUp(now);
        } else if (token == "s") {
          step = update.OnStop(now);
        } else {
          const uint8_t b = token == "C" ? proto::kCrcMode : token == "A" ? proto::kACK
                          : token == "N" ? proto::kNAK : token == "X" ? proto::kCAN : 0x55;
          step = update.OnBytes(&b, 1, now);
        }
        break;
      }
      case Action::kFinish: break;
    }
  }
  const proto::UpdateOutcome& o = update.Outcome();
  trace.out << "=" << proto::CauseName(o.cause) << "@" << o.packet << (step.closeLine ? " closed" : "");
  return trace.out.str();
}

struct Case {
  const char* name;
  const char* answers;
  const char* window;  // the window's profile
  const char* tool;    // the tools' profile
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UpdateTrace : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateTrace, Window) { EXPECT_EQ(GetParam().window, RunScript(proto::kWindowProfile, GetParam().answers)); }
TEST_P(UpdateTrace, Tool) { EXPECT_EQ(GetParam().tool, RunScript(proto::kToolProfile, GetParam().answers)); }

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateTrace,
    ::testing::Values(
        Case{"success", "C A A A",
             "V2 D S1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed",
             "V2 D S1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed"},
        Case{"nak_resends_and_is_counted", "C N A A A",
             "V2 D S1 R1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed",
             "V2 D S1 R1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed"},
        Case{"restart_starts_the_count_again", "C A C A A A",
             "V2 D S1 K1024 S2 O S1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed",
             "V2 D S1 K1024 S2 O S1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed"},
        // The answer time-out: 10 seconds on the caller's clock, not a moment less.
        Case{"ten_seconds_are_not_yet_a_time_out", "C t10000 A A A",
             "V2 D S1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed",
             "V2 D S1 K1024 S2 K2048 S3 K3000 E [3:100] =none@0 closed"},
        Case{"time_out_after_ten_seconds", "C A t5000 t10001",
             "V2 D S1 K1024 S2 T2 [4:0] =time-out@2 closed", "V2 D S1 K1024 S2 T2 [4:0] =time-out@2 closed"},
        Case{"time_out_on_the_download_command", "t10001", "V2 D T0 [4:0] =time-out@0 closed",
             "V2 D T0 [4:0] =time-out@0 closed"},
        // A hung-up line: the window waits it out like silence, the tools stop at once.
        Case{"hang_up", "C A h h t10001", "V2 D S1 K1024 S2 T2 [4:0] =time-out@2 closed",
             "V2 D S1 K1024 S2 [4:0] =hung up@2 closed"},
        // A stop under way: the tools cancel first (two CANs), the window says nothing more.
        Case{"stop", "C A s", "V2 D S1 K1024 S2 =stopped@2 closed",
             "V2 D S1 K1024 S2 CAN =stopped@2 closed"},
        Case{"stop_on_the_download_command", "s", "V2 D =stopped@0 closed",
             "V2 D CAN =stopped@0 closed"},
        Case{"cancel", "C A X", "V2 D S1 K1024 S2 [7:0] =cancelled@2 closed",
             "V2 D S1 K1024 S2 [7:0] =cancelled@2 closed"},
        Case{"block_unreadable", "C !r A", "V2 D S1 K1024 [5:33] =image unreadable@2 closed",
             "V2 D S1 K1024 [5:33] =image unreadable@2 closed"},
        Case{"ten_naks_in_a_row", "C N N N N N N N N N N",
             "V2 D S1 R1 R1 R1 R1 R1 R1 R1 R1 R1 [4:0] =too many NAKs@1 closed",
             "V2 D S1 R1 R1 R1 R1 R1 R1 R1 R1 R1 [4:0] =too many NAKs@1 closed"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Update, RefusingTheOlderAddressSendsNoCommand) {
  Trace trace;
  proto::UpdateProfile profile = proto::kToolProfile;
  profile.requireCurrentReply = true;
  Update update(profile, proto::kUpdatePacket, &trace);
  Update::Step step = update.OnWritten(true, 0);  // out of turn: nothing happens
  EXPECT_EQ(Action::kFinish, step.action);
  step = update.Start(0);
  ASSERT_EQ(Update::WriteKind::kQuery, step.write);
  step = update.OnWritten(true, 0);
  for (int t = 0; step.action == Action::kRead; t += 10) step = update.OnBytes(nullptr, 0, t);
  EXPECT_EQ(Action::kFinish, step.action);
  EXPECT_FALSE(step.closeLine);  // the line stays as the handshake left it
  EXPECT_EQ(proto::Cause::kNoCurrentReply, update.Outcome().cause);
  EXPECT_EQ(proto::Failure::kLink, update.Outcome().failure);
  EXPECT_EQ("noV [4:0] ", trace.out.str());
}

// The cancel is for a transfer under way only: before the download command, and once the
// EOTs have begun, there is nothing for the device to stop waiting for.
TEST(Update, AStopCancelsOnlyATransferUnderWay) {
  Trace trace;
  Update update(proto::kToolProfile, proto::kUpdatePacket, &trace);
  Update::Step step = update.Start(0);
  step = update.OnWritten(true, 0);
  ASSERT_EQ(Action::kRead, step.action);
  step = update.OnStop(0);
  EXPECT_EQ(Action::kFinish, step.action);
  EXPECT_EQ(proto::Cause::kStopped, update.Outcome().cause);
  EXPECT_EQ("", trace.out.str());

  Update again(proto::kToolProfile, proto::kUpdatePacket, &trace);
  step = again.StartTransfer(proto::kAddressCurrent, 0);
  step = again.OnImageLength(true, 100, 0);
  step = again.OnWritten(true, 0);  // the download command
  step = again.OnStop(0);
  ASSERT_EQ(Update::WriteKind::kCancel, step.write);
  EXPECT_EQ((std::vector<uint8_t>{proto::kCAN, proto::kCAN}),
            std::vector<uint8_t>(step.bytes, step.bytes + step.length));
  EXPECT_EQ(Update::WriteKind::kCancel, again.OnStop(0).write);  // asked twice: still the one
  step = again.OnWritten(false, 0);  // not written: the update ends all the same
  EXPECT_EQ(Action::kFinish, step.action);
  EXPECT_TRUE(step.closeLine);
  EXPECT_EQ(proto::Cause::kStopped, again.Outcome().cause);
}

TEST(Update, TheBlockIsTheAnnouncedBytesFilledUp) {
  Update update(proto::kToolProfile, proto::kUpdatePacket, nullptr);
  Update::Step step = update.StartTransfer(proto::kAddressCurrent, 0);
  ASSERT_EQ(Action::kOpenImage, step.action);
  step = update.OnImageLength(true, 1030, 0);
  ASSERT_EQ(Update::WriteKind::kCommand, step.write);
  EXPECT_EQ(0x1000u, proto::GetLe32(step.bytes + 3));
  EXPECT_EQ(1030u, proto::GetLe32(step.bytes + 7));
  step = update.OnWritten(true, 0);
  const uint8_t c = proto::kCrcMode, ack = proto::kACK;
  step = update.OnBytes(&c, 1, 0);
  ASSERT_EQ(Action::kReadBlock, step.action);
  EXPECT_TRUE(step.rewind);
  EXPECT_EQ(1024u, step.want);
  std::fill(step.block, step.block + 1024, 0x11);
  step = update.OnBlockRead(true, 0);
  ASSERT_EQ(Update::WriteKind::kPacket, step.write);
  step = update.OnWritten(true, 0);
  step = update.OnBytes(&ack, 1, 0);
  ASSERT_EQ(Action::kReadBlock, step.action);
  EXPECT_FALSE(step.rewind);
  EXPECT_EQ(6u, step.want);  // only the bytes announced, not a whole block
  std::fill(step.block, step.block + 6, 0x22);
  step = update.OnBlockRead(true, 0);
  ASSERT_EQ(1029, step.length);
  EXPECT_EQ(2, step.bytes[1]);
  EXPECT_EQ(std::vector<uint8_t>(6, 0x22), std::vector<uint8_t>(step.bytes + 3, step.bytes + 9));
  EXPECT_EQ(std::vector<uint8_t>(1018, proto::kPadByte), std::vector<uint8_t>(step.bytes + 9, step.bytes + 1027));
}

}  // namespace
