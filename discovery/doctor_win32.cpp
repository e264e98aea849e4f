// The host checks on Windows: the device's "Ports" entries and whether each opens. Windows has
// no device groups and no modem manager that probes new ports, and does not tell which
// program holds a COM port: a port that will not open says so with the system's reason.
#include "discovery/doctor.h"
#include "discovery/port_diagnosis.h"

namespace {

// A line speed every port takes: opening is all that is checked.
constexpr unsigned kCheckBaud = 115200;

}  // namespace

int RunDoctor(const std::vector<Candidate>& candidates, const DoctorOptions&,
              std::vector<Finding>* findings) {
  if (candidates.empty()) {
    findings->push_back(MakeFinding(
        Finding::kProblem, "ports", std::string(),
        i18n::Text(N_("no \"Ports\" entry of the device is present")),
        i18n::Text(N_("plug the device in (in its loader) and check in the Device Manager that "
                      "it is listed under Ports (COM & LPT)"))));
    return 1;
  }
  for (const Candidate& c : candidates) {
    CSerialPort serial;
    OpenFailure failure;
    if (OpenPort(&serial, c.port, kCheckBaud, &failure)) {
      serial.Close();
      findings->push_back(
          MakeFinding(Finding::kOk, "opens", c.port, i18n::Text(N_("listed under Ports and opens"))));
      continue;
    }
    findings->push_back(MakeFinding(
        Finding::kProblem, "opens", c.port,
        i18n::Text(N_("listed under Ports but does not open: {reason}")).With("reason", failure.text),
        DiagnoseOpenFailure(c.port, failure).advice));
  }
  return 1;
}
