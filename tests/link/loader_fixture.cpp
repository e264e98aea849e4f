// Shared pieces of the loader tests.
#include "loader_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/support/test_image.h"

TempDir::TempDir() {
  char pattern[] = "/tmp/zarn-test-XXXXXX";
  m_path = mkdtemp(pattern);
}

TempDir::~TempDir() { (void)!system(("rm -rf '" + m_path + "'").c_str()); }

std::string TempDir::Image(const std::string& name, uint64_t length, int32_t version) const {
  const std::string path = Path(name);
  // Past the first MiB the file is a hole (zeros): the 16 MiB rows need no 16 MiB of pattern.
  std::vector<uint8_t> head = MakeImage(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)),
                                        0x12345678);
  for (int i = 0; i < 4 && 8 + i < static_cast<int>(head.size()); ++i)
    head[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(version) >> (8 * i));
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  (void)!write(fd, head.data(), head.size());
  (void)!ftruncate(fd, static_cast<off_t>(length));
  close(fd);
  return path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SampleImage() { return ZARN_SAMPLE_IMAGE_PATH; }

Reports WithoutProgress(Reports reports) {
  reports.erase(std::remove_if(reports.begin(), reports.end(),
                               [](const Report& r) { return r.first == STATUS_PROGRESS; }),
                reports.end());
  return reports;
}

Reports SampleProgressReports() {
  // 998 blocks, a report every ninth packet from the tenth on: the values 1 to 110.
  Reports reports;
  for (uint32_t value = 1; value <= 110; ++value) reports.emplace_back(STATUS_PROGRESS, value);
  return reports;
}

void LoaderTest::StartDevice(devsim::Options options) {
  device.reset(new devsim::Device(options));
  ASSERT_EQ(1, device->Start()) << device->Error();
  ASSERT_EQ(1, flash.m_port.OpenPath(device->SlavePath().c_str(), 921600));
}

void LoaderTest::RunUpdate(const std::string& image) {
  flash.SetImagePath(std::wstring(image.begin(), image.end()).c_str());
  flash.m_packetHead = 2;
  flash.m_blockSize = 1024;
  flash.m_packetSize = 1029;
  flash.StartFlashThread(&recorder, &flash);
  // Against hangs only: the longest updates (16 MiB, or waiting out the ten-second answer
  // time-out) take seconds, many more under ThreadSanitizer on a loaded machine.
  ASSERT_TRUE(CFLASH::WaitFlashThread(120000)) << "the worker did not end";
  if (!device) return;
  // A finished transfer's last packet and EOTs may still be on their way to the device, which
  // ends the update moments after them: as long as that takes. Other endings leave it ended
  // already, or waiting for an updater that has gone quiet (it gives up after seconds): a
  // short wait is enough there.
  const Reports reports = recorder.Taken();
  const bool finished = !reports.empty() && reports.back().first == STATUS_FINISHED;
  device->WaitDone(finished ? kHangGuardMs : 3000);
}
