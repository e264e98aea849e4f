// The line's waits and the window's loader with the wall clock set back and forward an hour
// while they wait, as an NTP step does. The process runs under libfaketime: the calendar
// follows an offset in a file this test rewrites, the monotonic clock stays the system's own
// (ctest sets LD_PRELOAD, FAKETIME_TIMESTAMP_FILE, FAKETIME_NO_CACHE and DONT_FAKE_MONOTONIC).
// Every wait must end after its own time, measured here on the monotonic clock, and a stop
// must still be heard at once.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "link/serial_port.h"
#include "loader_fixture.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calendar's offset from the system's, in libfaketime's timestamp file.
class Calendar {
public:
  Calendar() : m_file(std::getenv("FAKETIME_TIMESTAMP_FILE") ? std::getenv("FAKETIME_TIMESTAMP_FILE") : "") {}
  ~Calendar() { Step("+0"); }
  void Step(const char* offset) const {
    if (FILE* f = std::fopen(m_file.c_str(), "w")) {
      std::fprintf(f, "%s\n", offset);
      std::fclose(f);
    }
  }
  const std::string& File() const { return m_file; }

private:
  std::string m_file;
};

struct Step {
  const char* name;
  const char* offset;
  long seconds;  // what the calendar moves by
};
const Step kSteps[] = {{"back", "-3600", -3600}, {"forward", "+3600", 3600}};

// A test that does not move the calendar would pass without testing anything: it must fail.
TEST(CalendarStep, MovesTheCalendarAndNotTheMonotonicClock) {
  Calendar calendar;
  ASSERT_FALSE(calendar.File().empty()) << "run under libfaketime, with FAKETIME_TIMESTAMP_FILE";
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    calendar.Step("+0");
    const time_t before = time(nullptr);
    const Clock::time_point monotonic = Clock::now();
    calendar.Step(step.offset);
    const long moved = static_cast<long>(time(nullptr) - before);
    EXPECT_NEAR(step.seconds, moved, 5) << "libfaketime is not stepping this process's calendar";
    EXPECT_LT(SecondsSince(monotonic), 5.0);
    calendar.Step("+0");
  }
}

// The line's own waits: ReadByte's whole seconds and WaitByte's milliseconds, on a silent pty,
// the calendar stepped a moment after each wait began.
TEST(CalendarStep, LineWaitsKeepTheirTime) {
  Calendar calendar;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    PtyPair pty;
    CSerialPort port;
    ASSERT_EQ(1, port.OpenPath(pty.slavePath.c_str(), 921600));
    const struct {
      const char* call;
      double least, most;  // seconds; the most lies far from an hour and from nothing at all
      std::function<int(unsigned char*)> wait;
    } waits[] = {
        {"ReadByte(1 s)", 1.9, 2.9, [&](unsigned char* b) { return port.ReadByte(b, 1); }},
        {"WaitByte(600 ms)", 0.55, 1.5, [&](unsigned char* b) { return port.WaitByte(b, 600); }},
    };
    for (const auto& w : waits) {
      SCOPED_TRACE(w.call);
      calendar.Step("+0");
      std::thread stepper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        calendar.Step(step.offset);
      });
      unsigned char b = 0xEE;
      const Clock::time_point start = Clock::now();
      EXPECT_EQ(0, w.wait(&b));
      const double waited = SecondsSince(start);
      stepper.join();
      EXPECT_EQ(0, b);
      EXPECT_GE(waited, w.least);
      EXPECT_LT(waited, w.most);
    }
  }
}

// The window's loader waits for the answer to packet 3 of a device that has stopped answering;
// the calendar is stepped during that wait. Without a stop, the wait ends after its ten
// seconds with the link error; a stop ends the worker within a second, quietly.
class CalendarStepLoader : public LoaderTest, public ::testing::WithParamInterface<std::tuple<Step, bool>> {};

TEST_P(CalendarStepLoader, AnswerWaitKeepsItsTimeAndHearsTheStop) {
  const Step step = std::get<0>(GetParam());
  const bool stop = std::get<1>(GetParam());
  Calendar calendar;
  calendar.Step("+0");
  devsim::Options options;
  options.fault = devsim::Fault::kStop;
  options.faultPacket = 3;
  StartDevice(options);
  const std::string image = temp.Image("image.bin", 8 * 1024);
  flash.SetImagePath(std::wstring(image.begin(), image.end()).c_str());
  flash.StartFlashThread(&recorder, &flash);  // 0 where the raised priority is refused
  // Packet 3 met the fault: from here the worker waits for an answer that never comes.
  for (int waited = 0; !device->GetResult().faultFired && waited < kHangGuardMs; waited += 5)
    usleep(5000);
  ASSERT_TRUE(device->GetResult().faultFired);
  const Clock::time_point waitBegan = Clock::now();
  usleep(300000);
  calendar.Step(step.offset);
  if (stop) {
    usleep(300000);
    const Clock::time_point asked = Clock::now();
    flash.RequestStop();
    ASSERT_TRUE(CFLASH::WaitFlashThread(kHangGuardMs)) << "the worker did not end";
    // Heard at the line's next return, within 50 ms; a second allows for a loaded machine.
    EXPECT_LT(SecondsSince(asked), 1.0);
    EXPECT_EQ((Reports{{STATUS_DEVICE_VERSION, 0x205}}), WithoutProgress(recorder.Taken()));
  } else {
    // Against hangs only: the wait ends ten seconds after packet 3, an hour's step or not.
    ASSERT_TRUE(CFLASH::WaitFlashThread(60000)) << "the worker did not end";
    const double waited = SecondsSince(waitBegan);
    EXPECT_GE(waited, 9.9);  // not cut short by a calendar set forward
    EXPECT_LT(waited, 30.0);
    EXPECT_EQ((Reports{{STATUS_DEVICE_VERSION, 0x205}, {STATUS_LINK_ERROR, 0}, {STATUS_RESET, 0}}),
              WithoutProgress(recorder.Taken()));
  }
  EXPECT_FALSE(flash.m_port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CalendarStepLoader, ::testing::Combine(::testing::ValuesIn(kSteps), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Step, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_then_stop" : "");
    });

}  // namespace
