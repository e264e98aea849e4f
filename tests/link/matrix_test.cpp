// The window's loader (its worker thread, a real pty, a real image file) against devsim: the
// reports, whether the fault fired, that port and file are released, that the image is left
// as it was, and that success comes only with the whole image on the device.
//
// The device's faults come from devsim's table, each at the first, a middle and the last
// packet, with the outcome the table expects of the window (a fault added there is run here
// with no other edit). The rows written out here are those that need a real file or count a
// fault's repeats: an image that is a folder, missing, unreadable, cut, lengthened or deleted
// while it is sent, the size limits read from a real file, and NAKs and restarts in a row.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "loader_fixture.h"

namespace {

using devsim::Fault;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Whether this process holds `path` open, deleted or not.
bool HoldsOpen(const std::string& path) {
  bool held = false;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[PATH_MAX];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string name(target, static_cast<size_t>(n));
      if (name == path || name == path + " (deleted)") held = true;
    }
    closedir(d);
  }
  return held;
}

// Root reads every file whatever its mode. A worker started while this lives inherits this
// thread's capabilities less the two that allow that, so the image's mode holds for the
// update as it does for a user's. Capabilities belong to a thread: the rest of the test
// keeps them.
class WithoutFileOverride {
public:
  WithoutFileOverride() {
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    m_header.pid = 0;
    if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    reduced[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
    m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~WithoutFileOverride() {
    if (m_dropped) syscall(SYS_capset, &m_header, m_saved);
  }
  bool Dropped() const { return m_dropped; }

private:
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_saved[2]{};
  bool m_dropped = false;
};

enum class Image { kFile, kFolder, kMissing, kUnreadable };
// What happens to the image file while it is being sent, at one progress report: cut or
// lengthened to `keep` bytes, or deleted.
enum class Change { kNone, kResize, kUnlink };

struct Row {
  const char* name;
  Fault fault;
  int packet;
  uint64_t length;
  int sizeCode;
  Image image;
  Reports reports;  // without progress reports
  Change change = Change::kNone;
  uint32_t atProgress = 0;  // the value of the progress report the change is made at
  uint64_t keep = 0;        // kResize: the file's new length
  int faultCount = 1;       // times a counted fault acts
  // Bytes that come on their own time may meet the loader's next read alone or with the next
  // answer: the cause the update may as rightly end with then (the table's; kNone: none).
  proto::Cause orElse = proto::Cause::kNone;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Report kVersion{STATUS_DEVICE_VERSION, 0x0205};
const Report kFinished{STATUS_FINISHED, 100};
const Report kReset{STATUS_RESET, 0};
const Report kLink{STATUS_LINK_ERROR, 0};
const Report kRejected{STATUS_REJECTED, 0};
const Report kRead{STATUS_READ_ERROR, 0};
const Report kSize{STATUS_SIZE_ERROR, 0};
constexpr uint64_t kSix = 5 * 1024 + 100;  // six packets, the last one padded
constexpr uint64_t kLimit1 = 4 * 1024 * 1024 - 4096;
constexpr uint64_t kLimit2 = 8 * 1024 * 1024 - 4096;
constexpr uint64_t kLimit3 = 16 * 1024 * 1024 - 4096;

// The window's reports (without progress) for an update that ends as the table expects: the
// version report when a current reply chose the address, then the result's report, and after
// a failed transfer the reset.
Reports WindowReports(const devsim::Expected& e) {
  Reports reports;
  if (e.address == devsim::Address::kCurrent) reports.push_back(kVersion);
  if (e.cause == proto::Cause::kNone) {
    reports.push_back(kFinished);
    return reports;
  }
  switch (proto::FailureOf(e.cause)) {
    case proto::Failure::kRejected: reports.push_back(kRejected); break;
    case proto::Failure::kRead: reports.push_back(kRead); break;
    case proto::Failure::kSize: reports.push_back(kSize); break;
    default: reports.push_back(kLink); break;
  }
  const bool inHandshake = e.cause == proto::Cause::kQueryNotWritten ||
                           e.cause == proto::Cause::kUnknownSizeCode ||
                           e.cause == proto::Cause::kImageTooLarge ||
                           (e.cause == proto::Cause::kHungUp && e.address == devsim::Address::kNone);
  if (!inHandshake) reports.push_back(kReset);
  return reports;
}

class MatrixTest : public LoaderTest, public ::testing::WithParamInterface<Row> {};

TEST_P(MatrixTest, Row) {
  const Row& row = GetParam();
  std::string path = temp.Path("image.bin");
  const bool file = row.image == Image::kFile || row.image == Image::kUnreadable;
  if (file) path = temp.Image("image.bin", row.length);
  if (row.image == Image::kFolder) mkdir(path.c_str(), 0755);
  if (row.image == Image::kUnreadable) chmod(path.c_str(), 0);
  const std::vector<uint8_t> before = file ? ReadFileBytes(path) : std::vector<uint8_t>();
  const int fds = OpenDescriptors();

  devsim::Options options;
  options.fault = row.fault;
  options.faultPacket = row.packet;
  options.faultCount = row.faultCount;
  options.sizeCode = row.sizeCode;
  if (file) options.verifyFile = path;  // read now: the device keeps its own copy
  StartDevice(options);
  bool changed = false;
  recorder.onReport = [&](int code, uint32_t value) {
    if (row.change == Change::kNone || changed || code != STATUS_PROGRESS || value != row.atProgress)
      return;
    changed = row.change == Change::kResize
                  ? truncate(path.c_str(), static_cast<off_t>(row.keep)) == 0
                  : unlink(path.c_str()) == 0;
  };
  {
    WithoutFileOverride asAUser;
    ASSERT_TRUE(asAUser.Dropped() || geteuid() != 0) << "the update would run as root";
    RunUpdate(path);
  }
  const Reports reports = WithoutProgress(recorder.Taken());
  device->Stop();  // RunUpdate has given the device's update its time to end
  const devsim::Result r = device->GetResult();
  device.reset();

  // Noise that follows an ACK by 50 ms meets the loader's next read either alone or together
  // with the next ACK, which as the newest byte counts: which one depends on how fast the
  // loader reads, and both follow the rule.
  const bool endedTheOtherWay =
      row.orElse != proto::Cause::kNone &&
      reports == WindowReports({row.orElse, devsim::Address::kCurrent});
  if (!endedTheOtherWay) {
    EXPECT_EQ(row.reports, reports);
  }
  if (row.fault != Fault::kNone) {
    EXPECT_TRUE(r.faultFired) << devsim::Summary(r);
  }
  if (row.change != Change::kNone) {
    EXPECT_TRUE(changed) << "no progress report " << row.atProgress;
  }
  const bool finished = !reports.empty() && reports.back() == kFinished;
  if (finished) {
    EXPECT_TRUE(r.verified) << devsim::Summary(r);
  } else {
    EXPECT_FALSE(r.verified) << devsim::Summary(r);
  }
  // Refused at the handshake: the device never hears of the image.
  const bool refused = !reports.empty() && (reports.back().first == STATUS_READ_ERROR ||
                                            reports.back().first == STATUS_SIZE_ERROR);
  if (refused) {
    EXPECT_FALSE(r.download) << devsim::Summary(r);
  }
  // A transfer closes the port at its end; a failed handshake leaves it open until the next
  // update's OpenLink (here one that opens nothing) closes it.
  const bool transferRan = finished || (!reports.empty() && reports.back() == kReset);
  if (transferRan) {
    EXPECT_FALSE(flash.m_port.IsOpen());
  }
  flash.OpenLink(0);
  EXPECT_FALSE(flash.m_port.IsOpen());
  EXPECT_FALSE(flash.m_file.IsOpen());
  EXPECT_EQ(fds, OpenDescriptors());
  EXPECT_FALSE(HoldsOpen(path));
  // The loader only reads the image: what is on disk is what the row left there.
  if (file && row.change == Change::kNone) {
    EXPECT_EQ(before, ReadFileBytes(path));
  }
  if (row.change == Change::kResize) {
    std::vector<uint8_t> resized = before;
    resized.resize(static_cast<size_t>(row.keep));
    EXPECT_EQ(resized, ReadFileBytes(path));
  }
  if (row.change == Change::kUnlink) {
    EXPECT_NE(0, access(path.c_str(), F_OK)) << "the image came back";
  }
}

// Every row of devsim's table, at the first, a middle and the last packet of six where it acts
// at a packet, else once.
std::vector<Row> TableRows() {
  std::vector<Row> rows;
  static std::deque<std::string> names;  // each Row keeps a pointer to its name
  for (const devsim::FaultRow& f : devsim::FaultTable()) {
    const bool atPacket = f.when == devsim::Moment::kPacket;
    for (int packet : atPacket ? std::vector<int>{1, 3, 6} : std::vector<int>{1}) {
      std::string name = f.name;
      for (char& c : name)
        if (c == '-') c = '_';
      if (atPacket) name += "_at_" + std::to_string(packet);
      names.push_back(name);
      Row row{names.back().c_str(), f.fault, packet, kSix, 1, Image::kFile, WindowReports(f.window)};
      row.orElse = f.orElse;
      rows.push_back(row);
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatrixTest, ::testing::ValuesIn(TableRows()),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

#define ROW(name, length, reports) \
  Row { name, Fault::kNone, 1, length, 1, Image::kFile, reports }
INSTANTIATE_TEST_SUITE_P(
    Image, MatrixTest,
    ::testing::Values(
        // 'C' at every turn: the tenth 'C' after the first packet ends the transfer.
        (Row{"restart_at_every_turn", Fault::kRestart, 2, kSix, 1, Image::kFile,
             Reports{kVersion, kLink, kReset}, Change::kNone, 0, 0, 100}),
        // NAKs in a row: nine are survived, the tenth ends the transfer.
        (Row{"nine_naks_in_a_row", Fault::kNakPacket, 2, kSix, 1, Image::kFile,
             Reports{kVersion, kFinished}, Change::kNone, 0, 0, 9}),
        (Row{"ten_naks_in_a_row", Fault::kNakPacket, 2, kSix, 1, Image::kFile,
             Reports{kVersion, kLink, kReset}, Change::kNone, 0, 0, 10}),
        ROW("empty_image", 0, (Reports{kVersion, kFinished})),
        ROW("one_block", 1024, (Reports{kVersion, kFinished})),
        ROW("size_code_1_limit", kLimit1, (Reports{kVersion, kFinished})),
        ROW("size_code_1_one_over", kLimit1 + 1, (Reports{kSize})),
        (Row{"size_code_2_limit", Fault::kNone, 1, kLimit2, 2, Image::kFile,
             Reports{kVersion, kFinished}}),
        (Row{"size_code_2_one_over", Fault::kNone, 1, kLimit2 + 1, 2, Image::kFile,
             Reports{kSize}}),
        (Row{"size_code_3_limit", Fault::kNone, 1, kLimit3, 3, Image::kFile,
             Reports{kVersion, kFinished}}),
        (Row{"size_code_3_one_over", Fault::kNone, 1, kLimit3 + 1, 3, Image::kFile,
             Reports{kSize}}),
        (Row{"image_is_a_folder", Fault::kNone, 1, 0, 1, Image::kFolder, Reports{kRead}}),
        (Row{"image_is_missing", Fault::kNone, 1, 0, 1, Image::kMissing, Reports{kRead}}),
        (Row{"image_is_unreadable", Fault::kNone, 1, kSix, 1, Image::kUnreadable,
             Reports{kRead}}),
        // Cut behind the blocks sent (after packet 3 of 6): the next block is not there.
        (Row{"image_truncated_in_transfer", Fault::kNone, 1, kSix, 1, Image::kFile,
             Reports{kVersion, {STATUS_READ_ERROR, 50}, kReset}, Change::kResize, 50, 2048}),
        // Cut inside the last block (after packet 5 of 6): that block would be short.
        (Row{"image_truncated_in_last_block", Fault::kNone, 1, kSix, 1, Image::kFile,
             Reports{kVersion, {STATUS_READ_ERROR, 83}, kReset}, Change::kResize, 83,
             5 * 1024 + 50}),
        // Lengthened: the device gets the image as announced, its last block filled up.
        (Row{"image_grown_in_transfer", Fault::kNone, 1, kSix, 1, Image::kFile,
             Reports{kVersion, kFinished}, Change::kResize, 83, kSix + 2000}),
        // The open file still reads and the device verifies it against its own copy: the
        // update is whole, and the name stays gone.
        (Row{"image_deleted_in_transfer", Fault::kNone, 1, kSix, 1, Image::kFile,
             Reports{kVersion, kFinished}, Change::kUnlink, 50})),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
