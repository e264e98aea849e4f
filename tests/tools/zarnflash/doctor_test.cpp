// The host checks: who holds a port (only an exclusive holder is a problem), ModemManager
// among the processes with the rule that keeps it off the device, and the port's group
// against the user's.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "discovery/doctor.h"
#include "discovery/proc_linux.h"
#include "discovery_fixture.h"
#include "link/serial_port.h"

namespace {

// Keeps, in their order, the findings whose check name matches, so a test can look at one check
// (such as "holders") among all that RunDoctor reports.
std::vector<Finding> Of(const std::vector<Finding>& findings, const std::string& check) {
  std::vector<Finding> out;
  for (const Finding& f : findings)
    if (f.check == check) out.push_back(f);
  return out;
}

// A candidate with only a path: its USB vendor and product ids stay empty.
Candidate PortAt(const std::string& path) {
  Candidate c;
  c.port = path;
  return c;
}

TEST(Doctor, OnlyAnExclusiveHolderIsAProblem) {
  DeviceRoom room;
  const std::string link = room.Start(devsim::Options(), "zarn0");
  ASSERT_NE("", link) << room.Error();
  std::vector<Finding> findings;
  ASSERT_EQ(1, RunDoctor({PortAt(link)}, DoctorOptions(), &findings));
  std::vector<Finding> holders = Of(findings, "holders");
  ASSERT_EQ(1u, holders.size());
  // The simulator (this process) keeps its pty open: no reason not to flash.
  EXPECT_EQ(Finding::kOk, holders[0].kind) << holders[0].text.English();
  EXPECT_EQ(link, holders[0].subject);

  // The port object is made before the child starts so that the child's lambda can open it; the
  // child then holds the port under the command name minicom, and the doctor must name it with its
  // pid.
  CSerialPort* held = new CSerialPort;
  ChildProcess child("minicom", [&] { return held->OpenPath(link.c_str(), 921600); });
  ASSERT_TRUE(child.Ready());
  // Cleared so that only the second run's findings are searched.
  findings.clear();
  ASSERT_EQ(1, RunDoctor({PortAt(link)}, DoctorOptions(), &findings));
  holders = Of(findings, "holders");
  ASSERT_EQ(1u, holders.size());
  EXPECT_EQ(Finding::kProblem, holders[0].kind);
  EXPECT_NE(std::string::npos,
            holders[0].text.English().find("minicom (pid " + std::to_string(child.Pid()) + ")"))
      << holders[0].text.English();
  // A problem finding must also say what to do about it.
  EXPECT_FALSE(holders[0].advice.Empty());
  delete held;
}

// Looks through every process id by name; a real ModemManager would make every case a problem, so
// the test skips rather than fail.
bool ModemManagerRunning() {
  for (const int pid : ProcessIds())
    if (ProcessName(pid) == "ModemManager") return true;
  return false;
}

// haveUsbId chooses whose ids the advice's rule carries: those given in DoctorOptions (1a86:55d4)
// or the port's own (2341:8036).
struct ModemCase {
  const char* name;
  bool running;
  bool haveUsbId;
  const char* ruleIds;  // with running: the ids the advice's rule must carry
};

class ModemManagerTest : public ::testing::TestWithParam<ModemCase> {};

TEST_P(ModemManagerTest, SeenByNameWithTheRuleThatKeepsItOff) {
  const ModemCase& c = GetParam();
  if (ModemManagerRunning()) GTEST_SKIP() << "a real ModemManager runs on this machine";
  std::unique_ptr<ChildProcess> modem;
  if (c.running) {
    // The check goes by process name, so a child under the name ModemManager whose body returns at
    // once is enough.
    modem.reset(new ChildProcess("ModemManager", [] { return 1; }));
    ASSERT_TRUE(modem->Ready());
  }
  // The path is never opened as a device here; the modem check reads the ids from the candidate's
  // fields.
  Candidate port = PortAt("/dev/null");
  port.vendorId = "2341";
  port.productId = "8036";
  DoctorOptions options;
  options.haveUsbId = c.haveUsbId;
  options.usbId.vendor = 0x1a86;
  options.usbId.product = 0x55d4;
  std::vector<Finding> findings;
  // Its return value is not checked: only the modem-manager finding is examined.
  RunDoctor({port}, options, &findings);
  const std::vector<Finding> modems = Of(findings, "modem-manager");
  ASSERT_EQ(1u, modems.size());
  if (!c.running) {
    EXPECT_EQ(Finding::kOk, modems[0].kind) << modems[0].text.English();
    return;
  }
  EXPECT_EQ(Finding::kProblem, modems[0].kind);
  EXPECT_NE(std::string::npos, modems[0].text.English().find(std::to_string(modem->Pid())));
  EXPECT_NE(std::string::npos, modems[0].advice.English().find(c.ruleIds)) << modems[0].advice.English();
  EXPECT_NE(std::string::npos, modems[0].advice.English().find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""));
  EXPECT_NE(std::string::npos, modems[0].advice.English().find("systemctl disable --now ModemManager"));
}

// With haveUsbId, 0x1a86 and 0x55d4 must appear as lowercase four-digit hex, "1a86" and "55d4";
// without it, the port's own strings "2341" and "8036" pass through as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModemManagerTest,
    ::testing::Values(
        ModemCase{"not_running", false, false, ""},
        ModemCase{"product_ids_given", true, true,
                  "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"55d4\""},
        ModemCase{"ids_of_the_port", true, false,
                  "ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"8036\""}),
    [](const ::testing::TestParamInfo<ModemCase>& info) { return info.param.name; });

// A port of group dialout, checked by root (fine) and by the user nobody (not a member).
TEST(Doctor, TheGroupCheckTellsAnOutsiderHowToJoin) {
  const struct group* dialout = getgrnam("dialout");
  // Skips where the group does not exist, since the expected advice names it.
  if (!dialout) GTEST_SKIP() << "no group dialout on this machine";
  DeviceRoom room;
  const std::string link = room.Start(devsim::Options(), "zarn0");
  ASSERT_NE("", link) << room.Error();
  const std::string port = room.SlavePath(link);
  // Because of the short-circuit, chown is only tried as root; a failed chown skips the test as
  // well.
  if (geteuid() != 0 || chown(port.c_str(), 0, dialout->gr_gid) != 0)
    GTEST_SKIP() << "needs root to give the port to group dialout";
  // Mode 0660 gives read and write to the owner and the group only, so nobody, who is in neither,
  // is refused.
  ASSERT_EQ(0, chmod(port.c_str(), 0660));

  std::vector<Finding> findings;
  RunDoctor({PortAt(port)}, DoctorOptions(), &findings);
  std::vector<Finding> groups = Of(findings, "group");
  ASSERT_EQ(1u, groups.size());
  EXPECT_EQ(Finding::kOk, groups[0].kind) << groups[0].text.English();  // root opens every port

  std::string output, whyNot;
  // The lambda runs as the user nobody and its string comes back in output; the group finding is
  // flattened into four lines so the parent can compare one string, and "none" means no group
  // finding at all.
  const int ran = RunAsNobody(
      [&] {
        std::vector<Finding> seen;
        RunDoctor({PortAt(port)}, DoctorOptions(), &seen);
        for (const Finding& f : seen)
          if (f.check == "group")
            return std::string(f.kind == Finding::kProblem ? "problem" : "ok") + "\n" +
                   f.subject + "\n" + f.text.English() + "\n" + f.advice.English();
        return std::string("none");
      },
      &output, &whyNot);
  // whyNot carries the reason the switch to nobody could not be made.
  if (!ran) GTEST_SKIP() << whyNot;
  EXPECT_EQ("problem\ndialout\nthis user is not in group dialout, which owns " + port +
                "\nsudo usermod -aG dialout $USER, then log out and in again",
            output);
}

}  // namespace
