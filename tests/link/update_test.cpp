// Whole updates on the worker thread against the device simulator: the image goes across byte
// for byte, and every failure ends with its own report sequence.
#include <gtest/gtest.h>

#include <algorithm>

#include "loader_fixture.h"

namespace {

// Reports the recorder should see, each a status code with its value. The tests compare whole
// sequences, so one extra or missing report fails them.
const Report kVersion205{STATUS_DEVICE_VERSION, 0x0205};
const Report kFinished{STATUS_FINISHED, 100};
const Report kReset{STATUS_RESET, 0};
const Report kLinkError{STATUS_LINK_ERROR, 0};
const Report kRejected{STATUS_REJECTED, 0};

// The device verifies what it receives against the same sample file through verifyFile. The
// expected sequence is the version report, then the sample's progress reports in order, then
// kFinished.
TEST_F(LoaderTest, SampleImageGoesAcrossByteForByte) {
  devsim::Options options;
  options.verifyFile = SampleImage();
  StartDevice(options);
  RunUpdate(SampleImage());

  Reports expected = {kVersion205};
  const Reports progress = SampleProgressReports();
  expected.insert(expected.end(), progress.begin(), progress.end());
  expected.push_back(kFinished);
  EXPECT_EQ(expected, recorder.Taken());
  // The sample's progress list is itself pinned: 110 reports, the last one carrying the value 110.
  EXPECT_EQ(110u, progress.size());
  EXPECT_EQ(110u, progress.back().second);

  const devsim::Result r = device->GetResult();
  EXPECT_TRUE(r.verified) << r.note;
  // The image goes to 0x1000 (4096) in 998 packets: 1021808 / 1024 is 997.86, and the short last
  // block still takes a whole packet.
  EXPECT_EQ(4096u, r.address);
  EXPECT_EQ(1021808u, r.length);
  EXPECT_EQ(998u, r.packets);
  EXPECT_TRUE(r.errors.empty());
  // After a successful update, both the port and the image file are closed again.
  EXPECT_FALSE(flash.m_port.IsOpen());
  EXPECT_FALSE(flash.m_file.IsOpen());
}

// Image lengths around block boundaries, empty included; each update runs on the same loader
// and the same device, one after another, reopening the port each time.
TEST_F(LoaderTest, ImagesOfEveryShapeGoAcross) {
  StartDevice(devsim::Options());
  // A length of 0 sends no packet. 1 and 2049 need fill in their last block, 1024 and 2048 fill
  // their blocks exactly, and 6244 ends 100 bytes into its seventh block.
  const uint64_t lengths[] = {0, 1, 1024, 2048, 2049, 6 * 1024 + 100};
  int update = 0;
  for (uint64_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string image = temp.Image("image" + std::to_string(length) + ".bin", length);
    // The first pass uses the port StartDevice opened. Each later pass must reopen it, because the
    // update before closed it.
    if (update++) {
      ASSERT_EQ(1, flash.m_port.OpenPath(device->SlavePath().c_str(), 921600));
    }
    // A fresh recorder for each update keeps each sequence apart from the one before.
    ReportRecorder fresh;
    flash.SetImagePath(std::wstring(image.begin(), image.end()).c_str());
    flash.StartFlashThread(&fresh, &flash);
    ASSERT_TRUE(CFLASH::WaitFlashThread(20000));
    // update was incremented above, so this passes the number of updates run so far: 1 on the
    // first pass.
    ASSERT_EQ(1, device->WaitDone(kHangGuardMs, update));
    EXPECT_EQ((Reports{kVersion205, kFinished}), WithoutProgress(fresh.Taken()));
    const devsim::Result r = device->GetResult();
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(length, r.length);
    // Ceiling division: 2049 gives (2049 + 1023) / 1024 = 3 packets, and 0 gives 0.
    EXPECT_EQ((length + 1023) / 1024, r.packets);
    const std::vector<uint8_t> bytes = ReadFileBytes(image);
    ASSERT_GE(r.data.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), r.data.begin()));
    // Whatever the device holds past the image length must be 0x1A fill. For 2049 bytes, the third
    // block carries 1 image byte and 1023 fill bytes.
    EXPECT_TRUE(std::all_of(r.data.begin() + bytes.size(), r.data.end(),
                            [](uint8_t b) { return b == 0x1A; }));
  }
}

TEST_F(LoaderTest, SmallImageReportsItsProgressToo) {
  StartDevice(devsim::Options());
  RunUpdate(temp.Image("image.bin", 4 * 1024));
  // Taken as a whole, without WithoutProgress, so the three progress values of a four-block image
  // are part of the expected sequence.
  EXPECT_EQ((Reports{kVersion205, {STATUS_PROGRESS, 50}, {STATUS_PROGRESS, 75},
                     {STATUS_PROGRESS, 100}, kFinished}),
            recorder.Taken());
}

// With no version reply there is no version report, yet the transfer still completes, at the older
// address 0x1B0000.
TEST_F(LoaderTest, WithoutAVersionReplyTheOlderAddressIsUsed) {
  devsim::Options options;
  options.fault = devsim::Fault::kNoVersionReply;
  StartDevice(options);
  RunUpdate(temp.Image("image.bin", 3000));
  EXPECT_EQ((Reports{kFinished}), WithoutProgress(recorder.Taken()));
  EXPECT_EQ(0x1B0000u, device->GetResult().address);
  EXPECT_TRUE(device->GetResult().completed);
}

TEST_F(LoaderTest, SilentDeviceGetsTheOlderAddressThenALinkError) {
  devsim::Options options;
  options.fault = devsim::Fault::kSilent;
  StartDevice(options);
  RunUpdate(temp.Image("image.bin", 3000));
  // A device that never answers still receives the command at the older address. The updater then
  // reports a link error followed by a reset.
  EXPECT_EQ((Reports{kLinkError, kReset}), recorder.Taken());
  EXPECT_EQ(0x1B0000u, device->GetResult().address);
}

TEST_F(LoaderTest, PortThatDidNotOpenFailsWithoutReset) {
  // StartDevice is not called, so the port never opened: only the link error comes, with no reset
  // after it.
  RunUpdate(temp.Image("image.bin", 3000));
  EXPECT_EQ((Reports{kLinkError}), recorder.Taken());
}

TEST_F(LoaderTest, TransferOfAnUnreadableImageClosesThePort) {
  StartDevice(devsim::Options());
  flash.SetStatusChannel(&recorder);
  flash.SetImagePath(L"/nonexistent/image.bin");
  // SendImage runs on the test's own thread here. It returns 0, reports a read error with the
  // value 0, and leaves the port closed.
  EXPECT_EQ(0, flash.SendImage());
  EXPECT_EQ((Reports{{STATUS_READ_ERROR, 0}}), recorder.Taken());
  EXPECT_FALSE(flash.m_port.IsOpen());
}

TEST_F(LoaderTest, SecondStartWhileAWorkerRunsIsRefused) {
  devsim::Options options;
  options.fault = devsim::Fault::kNoVersionReply;  // keeps the first worker busy for 2 s
  StartDevice(options);
  const std::string image = temp.Image("image.bin", 3000);
  flash.SetImagePath(std::wstring(image.begin(), image.end()).c_str());
  flash.StartFlashThread(&recorder, &flash);
  ReportRecorder second;
  // The first worker is still waiting for its version reply, so this start returns 0 and the
  // second recorder stays empty.
  EXPECT_EQ(0, flash.StartFlashThread(&second, &flash));
  ASSERT_TRUE(CFLASH::WaitFlashThread(20000));
  EXPECT_EQ((Reports{kFinished}), WithoutProgress(recorder.Taken()));
  EXPECT_TRUE(second.Taken().empty());
}

TEST_F(LoaderTest, StopRequestEndsAWaitingTransferQuietly) {
  devsim::Options options;
  options.fault = devsim::Fault::kStop;
  options.faultPacket = 2;
  StartDevice(options);
  const std::string image = temp.Image("image.bin", 5000);
  flash.SetImagePath(std::wstring(image.begin(), image.end()).c_str());
  flash.StartFlashThread(&recorder, &flash);
  // Packet 2 met the fault: the worker waits for an answer that never comes.
  for (int waited = 0; !device->GetResult().faultFired && waited < kHangGuardMs; waited += 10)
    usleep(10000);
  ASSERT_TRUE(device->GetResult().faultFired);
  flash.RequestStop();
  // Within the second of the wait's slice, not after the ten-second time-out, which would end
  // the worker more than nine seconds from here.
  EXPECT_TRUE(CFLASH::WaitFlashThread(6000));
  // Apart from progress, only the version report remains: a stopped transfer adds neither
  // kLinkError nor kReset, and the port ends closed.
  EXPECT_EQ((Reports{kVersion205}), WithoutProgress(recorder.Taken()));
  EXPECT_FALSE(flash.m_port.IsOpen());
}

}  // namespace
