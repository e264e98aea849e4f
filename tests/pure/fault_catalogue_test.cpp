// Every row of devsim's fault table, in the tools' profile and in the window's, run whole
// against the update core on a simulated clock: the update ends as the row says an updater is
// expected to end it, at the address it says, the device reports that the fault fired, and
// nothing waits for ever. The rows come from the table itself: a fault added there is run here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/protocol.h"
#include "tests/support/simulated_line.h"
#include "tests/support/test_image.h"
#include "tools/devsim/faults.h"

namespace {

// Six packets, the last one padded; each fault acts once, at packet 3.
constexpr size_t kImageLength = 5 * 1024 + 100;
constexpr int kFaultPacket = 3;

struct Run {
  const devsim::FaultRow* row;
  bool window;  // the window's profile, else the tools'
};
void PrintTo(const Run& r, std::ostream* os) {
  *os << r.row->name << (r.window ? " (window)" : " (tool)");
}

std::vector<Run> Runs() {
  std::vector<Run> runs;
  for (const devsim::FaultRow& row : devsim::FaultTable()) {
    runs.push_back({&row, false});
    runs.push_back({&row, true});
  }
  return runs;
}

uint32_t AddressOf(devsim::Address address) {
  switch (address) {
    case devsim::Address::kCurrent: return proto::kAddressCurrent;
    case devsim::Address::kOlder: return proto::kAddressLegacy;
    case devsim::Address::kNone: break;
  }
  return 0;
}

// The device's one update: still on (a silent device never ends it) or ended.
const devsim::Result& TheUpdate(const devsim::Session& device) {
  return device.Current().update != 0 || device.Finished().empty() ? device.Current()
                                                                   : device.Finished().back();
}

class FaultCatalogue : public testing::TestWithParam<Run> {};

TEST_P(FaultCatalogue, EndsAsTheTableSays) {
  const devsim::FaultRow& row = *GetParam().row;
  const devsim::Expected& expected = GetParam().window ? row.window : row.tool;
  const std::vector<uint8_t> image = MakeImage(kImageLength, 61);
  devsim::Options options;
  options.fault = row.fault;
  options.faultPacket = kFaultPacket;
  devsim::Session device(options, &image);
  SimulatedLine line(&device);
  MemoryImage source(image);
  UpdateDriver driver(&line, &source, &line, nullptr);
  const proto::UpdateOutcome outcome = driver.Run(
      GetParam().window ? proto::kWindowProfile : proto::kToolProfile, proto::kUpdatePacket,
      nullptr);
  line.Idle(devsim::kUpdaterQuietMs + 1000);  // the device closes an update it waits on

  EXPECT_FALSE(line.Overran()) << "the update never ended";
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(expected.cause, outcome.cause);
  EXPECT_EQ(proto::FailureOf(expected.cause), outcome.failure);
  const devsim::Result& r = TheUpdate(device);
  EXPECT_EQ(AddressOf(expected.address), r.address) << devsim::Summary(r);
  EXPECT_EQ(expected.cause == proto::Cause::kNone, r.verified) << devsim::Summary(r);
  if (row.when == devsim::Moment::kNever) {
    EXPECT_FALSE(r.faultFired) << devsim::Summary(r);
  } else {
    EXPECT_EQ(row.fault, r.fault) << devsim::Summary(r);
    EXPECT_TRUE(r.faultFired) << devsim::Summary(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FaultCatalogue, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<Run>& info) {
                           std::string name = info.param.row->name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name + (info.param.window ? "_window" : "_tool");
                         });

// The table is one: each fault once, by a name that parses back to it, with a help line, and
// a reason wherever the plain-XMODEM mode refuses it.
TEST(FaultTable, NamesEachFaultOnce) {
  std::vector<std::string> seen;
  for (const devsim::FaultRow& row : devsim::FaultTable()) {
    devsim::Fault parsed;
    ASSERT_TRUE(devsim::ParseFault(row.name, &parsed)) << row.name;
    EXPECT_EQ(row.fault, parsed) << row.name;
    EXPECT_EQ(&row, &devsim::RowOf(row.fault)) << row.name;
    EXPECT_GT(std::string(row.help).size(), std::string(row.name).size()) << row.name;
    EXPECT_EQ(row.notPlain == nullptr, devsim::FaultFitsPlainXmodem(row.fault)) << row.name;
    for (const std::string& name : seen) EXPECT_NE(name, row.name);
    seen.push_back(row.name);
  }
  EXPECT_EQ(devsim::FaultNames(), seen);
}

}  // namespace
