// The update core, run by its driver, against the simulator's device session on a simulated
// clock: no pty, no thread, no sleep. The line and the clock are one object, so the device's
// answers arrive when their time has come and every wait of either side only moves the clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "flash/status_codes.h"
#include "flash/update_driver.h"
#include "tools/devsim/session.h"
#include "tests/support/simulated_line.h"
#include "tests/support/test_image.h"

namespace {

using proto::UpdateEvent;
using proto::UpdateOutcome;

// Counts the events of each kind and keeps the reports in order.
class EventLog : public proto::UpdateObserver {
public:
  void OnEvent(const UpdateEvent& event) override {
    ++count[event.kind];
    if (event.reportCode && event.reportCode != STATUS_PROGRESS)
      reports.emplace_back(event.reportCode, event.reportValue);
    if (event.kind == UpdateEvent::Kind::kAcknowledged) {
      EXPECT_GT(event.bytesAcknowledged, lastAcknowledged);
      lastAcknowledged = event.bytesAcknowledged;
    }
    if (event.kind == UpdateEvent::Kind::kRestart) lastAcknowledged = 0;
  }
  std::map<UpdateEvent::Kind, int> count;
  std::vector<std::pair<int, uint32_t>> reports;
  uint32_t lastAcknowledged = 0;
};

std::vector<uint8_t> Pattern(uint32_t length) { return MakeImage(length, 31); }

struct Case {
  const char* name;
  uint32_t length;
  devsim::Fault fault;
  int faultPacket;
  proto::UpdateProfile profile;
  proto::Failure failure;
  proto::Cause cause;
  uint32_t packet;      // the packet the failure concerns
  uint32_t address;     // 0: no download command reached the device
  int64_t atLeastMs;    // the simulated time the update took, at least ...
  int64_t atMostMs;     // ... and at most
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CoreRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(CoreRoundTrip, DeviceAndCoreAgree) {
  const Case& c = GetParam();
  const std::vector<uint8_t> image = Pattern(c.length);
  devsim::Options options;
  options.fault = c.fault;
  options.faultPacket = c.faultPacket;
  devsim::Session device(options, &image);
  SimulatedLine line(&device);
  MemoryImage source(image);
  EventLog log;
  UpdateDriver driver(&line, &source, &line, nullptr);
  const UpdateOutcome outcome = driver.Run(c.profile, proto::kUpdatePacket, &log);
  const int64_t tookMs = line.NowMs();
  line.Idle(devsim::kUpdaterQuietMs + 1000);  // the device closes the update

  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(c.failure, outcome.failure);
  EXPECT_EQ(c.cause, outcome.cause);
  EXPECT_EQ(c.failure == proto::Failure::kNone, outcome.success);
  EXPECT_GE(tookMs, c.atLeastMs);
  EXPECT_LE(tookMs, c.atMostMs);
  EXPECT_EQ(1, log.count[UpdateEvent::Kind::kEnd]);
  ASSERT_FALSE(device.Finished().empty());
  const devsim::Result& r = device.Finished().back();
  EXPECT_EQ(c.address, r.address);
  if (c.address) {
    EXPECT_EQ(c.address, outcome.address);
    EXPECT_EQ(c.length, r.length);
    EXPECT_FALSE(line.IsOpen());  // closed once the transfer had begun
  }
  // What the core counted is what the device saw.
  EXPECT_EQ(r.restarts, outcome.counts.restarts);
  EXPECT_EQ(static_cast<int>(outcome.counts.resends), log.count[UpdateEvent::Kind::kPacketResent]);
  if (outcome.success) {
    EXPECT_TRUE(r.verified) << r.note;
    EXPECT_EQ(r.packets, outcome.counts.sent);
    EXPECT_EQ(r.naks, outcome.counts.resends);
    EXPECT_EQ(r.eots, outcome.counts.eots);
    EXPECT_EQ(c.length, outcome.bytesAcknowledged);
    EXPECT_EQ(1, log.count[UpdateEvent::Kind::kEotPhase]);
    EXPECT_EQ((std::pair<int, uint32_t>{STATUS_FINISHED, 100}), log.reports.back());
  } else {
    EXPECT_FALSE(r.verified);
    EXPECT_EQ(c.packet, outcome.packet);
    EXPECT_EQ(0, log.count[UpdateEvent::Kind::kEotPhase]);
  }
}

constexpr auto kWindow = proto::kWindowProfile;
constexpr auto kTool = proto::kToolProfile;
constexpr auto kOk = proto::Failure::kNone;
constexpr auto kNoCause = proto::Cause::kNone;
constexpr uint32_t kCurrent = proto::kAddressCurrent;
constexpr uint32_t kLegacy = proto::kAddressLegacy;
// The handshake's window: the read after the query and 200 polls 10 ms apart.
constexpr int64_t kWindowMs = 2010;
// A whole sample image: 998 packets.
constexpr uint32_t kSample = 1021808;

INSTANTIATE_TEST_SUITE_P(
    Simulated, CoreRoundTrip,
    ::testing::Values(
        Case{"sample_image", kSample, devsim::Fault::kNone, 1, kWindow, kOk, kNoCause, 0, kCurrent, 0, 100},
        Case{"sample_image_tool", kSample, devsim::Fault::kNone, 1, kTool, kOk, kNoCause, 0, kCurrent, 0, 100},
        Case{"empty_image", 0, devsim::Fault::kNone, 1, kWindow, kOk, kNoCause, 0, kCurrent, 0, 100},
        Case{"sequence_wraps", 300 * 1024 + 1, devsim::Fault::kNone, 1, kTool, kOk, kNoCause, 0, kCurrent, 0, 100},
        Case{"no_version_reply_waits_the_window", 5000, devsim::Fault::kNoVersionReply, 1, kWindow,
             kOk, kNoCause, 0, kLegacy, kWindowMs, kWindowMs + 100},
        Case{"split_reply_window_takes_the_older_address", 5000, devsim::Fault::kSplitReply, 1,
             kWindow, kOk, kNoCause, 0, kLegacy, kWindowMs, kWindowMs + 100},
        Case{"split_reply_tool_takes_the_current_address", 5000, devsim::Fault::kSplitReply, 1,
             kTool, kOk, kNoCause, 0, kCurrent, 50, 200},
        Case{"restart_at_packet_3", 5 * 1024, devsim::Fault::kRestart, 3, kWindow, kOk, kNoCause, 0, kCurrent, 0, 100},
        Case{"nak_on_the_last_packet", 5 * 1024, devsim::Fault::kNakPacket, 5, kWindow, kOk, kNoCause, 0, kCurrent, 0, 100},
        Case{"silence_at_packet_4_times_out", 9 * 1024, devsim::Fault::kStop, 4, kWindow,
             proto::Failure::kLink, proto::Cause::kTimeout, 4, kCurrent, 10000, 10200},
        Case{"hang_up_window_waits_out_the_time_out", 9 * 1024, devsim::Fault::kHangUp, 4, kWindow,
             proto::Failure::kLink, proto::Cause::kTimeout, 4, kCurrent, 10000, 10200},
        Case{"hang_up_tool_ends_at_once", 9 * 1024, devsim::Fault::kHangUp, 4, kTool,
             proto::Failure::kHungUp, proto::Cause::kHungUp, 4, kCurrent, 0, 100},
        Case{"hang_up_at_the_query_tool", 9 * 1024, devsim::Fault::kHangUpQuery, 1, kTool,
             proto::Failure::kHungUp, proto::Cause::kHungUp, 0, 0, 0, 100},
        Case{"cancel_at_packet_2", 5 * 1024, devsim::Fault::kCancel, 2, kTool,
             proto::Failure::kRejected, proto::Cause::kCancelled, 2, kCurrent, 0, 100},
        Case{"nak_to_the_download_command", 5 * 1024, devsim::Fault::kNakDownload, 1, kTool,
             proto::Failure::kRejected, proto::Cause::kDownloadRefused, 0, kCurrent, 0, 100},
        Case{"garbage_at_packet_3", 5 * 1024, devsim::Fault::kGarbage, 3, kTool,
             proto::Failure::kLink, proto::Cause::kUnexpectedAnswer, 3, kCurrent, 0, 100}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The window's reports of a whole sample image, in order: the version, 110 progress values
// (1 to 110, at packets 10, 19, ..., 991), then the success.
TEST(CoreRoundTrip, WindowReportsOfTheSampleImage) {
  const std::vector<uint8_t> image = Pattern(kSample);
  devsim::Session device(devsim::Options(), &image);
  SimulatedLine line(&device);
  MemoryImage source(image);
  struct Reports : proto::UpdateObserver {
    void OnEvent(const UpdateEvent& e) override {
      if (e.reportCode) reports.emplace_back(e.reportCode, e.reportValue);
    }
    std::vector<std::pair<int, uint32_t>> reports;
  } log;
  UpdateDriver driver(&line, &source, &line, nullptr);
  driver.Run(kWindow, proto::kUpdatePacket, &log);
  std::vector<std::pair<int, uint32_t>> expected = {{STATUS_DEVICE_VERSION, 0x0205}};
  for (uint32_t v = 1; v <= 110; ++v) expected.emplace_back(STATUS_PROGRESS, v);
  expected.emplace_back(STATUS_FINISHED, 100);
  EXPECT_EQ(expected, log.reports);
}

// A device that asks for the image from its start at every turn: the tenth restart ends the
// update as a link error, in the window's reports and in the outcome.
TEST(CoreRoundTrip, TenRestartsEndTheUpdate) {
  const std::vector<uint8_t> image = Pattern(5 * 1024);
  devsim::Options options;
  options.fault = devsim::Fault::kRestart;
  options.faultPacket = 2;
  options.faultCount = 100;
  devsim::Session device(options, &image);
  SimulatedLine line(&device);
  MemoryImage source(image);
  EventLog log;
  UpdateDriver driver(&line, &source, &line, nullptr);
  const UpdateOutcome outcome = driver.Run(kWindow, proto::kUpdatePacket, &log);
  line.Idle(devsim::kUpdaterQuietMs + 1000);
  EXPECT_EQ(proto::Cause::kTooManyRestarts, outcome.cause);
  EXPECT_EQ(proto::Failure::kLink, outcome.failure);
  EXPECT_EQ(2u, outcome.packet);
  EXPECT_EQ(10u, outcome.counts.restarts);
  EXPECT_EQ(9, log.count[UpdateEvent::Kind::kRestart]);
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{STATUS_DEVICE_VERSION, 0x0205}, {STATUS_LINK_ERROR, 0}}),
            log.reports);
  // The device, having asked for the image again, still waits for it.
  EXPECT_EQ(10u, device.Current().restarts);
  EXPECT_FALSE(device.Current().completed);
}

// A stop asked for before the run ends it before a byte reaches the device.
TEST(CoreRoundTrip, AStopBeforeTheStartSendsNothing) {
  const std::vector<uint8_t> image = Pattern(3000);
  devsim::Session device(devsim::Options(), &image);
  SimulatedLine line(&device);
  MemoryImage source(image);
  std::atomic<bool> stop{true};
  UpdateDriver driver(&line, &source, &line, &stop);
  const UpdateOutcome outcome = driver.Run(kTool, proto::kUpdatePacket, nullptr);
  EXPECT_EQ(proto::Failure::kStopped, outcome.failure);
  EXPECT_EQ(0u, device.Current().rx);
  EXPECT_FALSE(device.Current().versionQuery);
}

}  // namespace
