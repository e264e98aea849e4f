// The advice for a port that would not open, from its holders or its owning group.
#include "discovery/port_diagnosis.h"

namespace {

// Joins the holders as "command (pid N)", separated by commas, in the vector's order. With
// lockingOnly, holders without locksPort are skipped, so the list can be empty while holders is
// not: {minicom 4242 locking, devsim 17 not} gives "minicom (pid 4242)".
std::string HolderList(const std::vector<PortHolder>& holders, bool lockingOnly) {
  std::string list;
  for (const PortHolder& h : holders) {
    if (lockingOnly && !h.locksPort) continue;
    if (!list.empty()) list += ", ";
    list += h.command + " (pid " + std::to_string(h.pid) + ")";
  }
  return list;
}

// Picks one of three messages. When the holders are unknown, the advice is generic. Otherwise it
// names the locking holders, falling back to every holder. When the list is still empty, it says
// the system does not tell which program holds the port.
i18n::Text BusyAdvice(const Diagnosis& d) {
  using i18n::Text;
  if (!d.holdersKnown) return Text(N_("Another program holds the port: close it and try again."));
  // The lock names the process that shut us out; without it, every opener is a suspect.
  std::string list = HolderList(d.holders, true);
  if (list.empty()) list = HolderList(d.holders, false);
  if (list.empty())
    return Text(N_("Another program holds the port, and the system does not tell which: close "
                   "terminal programs and try again."));
  return Text(N_("Held by {holders}: close it (or stop that service) and try again."))
      .With("holders", list);
}

i18n::Text PermissionAdvice(const Diagnosis& d) {
  using i18n::Text;
  if (!d.groupKnown) return Text(N_("This user may not open the port: run as a user who may."));
  // Without group read and write, joining the group would not help, so the advice turns to the
  // port's owner.
  if (!d.group.grantsUse)
    return Text(N_("The port belongs to group {group}, which may not read and write it either: "
                   "run as the port's owner.")).With("group", d.group.name);
  return Text(N_("The port belongs to group {group}: {command}, then log out and in again."))
      .With("group", d.group.name)
      .With("command", JoinGroupCommand(d.group.name));
}

}  // namespace

// The group name goes in unquoted, and $USER is left for the shell to expand.
std::string JoinGroupCommand(const std::string& group) {
  return "sudo usermod -aG " + group + " $USER";
}

// Only busy and permission denied ask the system for more. Every other kind leaves holdersKnown
// and groupKnown false, and kNone also leaves the advice default-constructed.
Diagnosis DiagnoseOpenFailure(const std::string& port, const OpenFailure& failure) {
  Diagnosis d;
  d.failure = failure;
  switch (failure.kind) {
    case CSerialPort::kBusy:
      // FindHolders returns 0 without /proc or on Windows, which sends BusyAdvice to its generic
      // message.
      d.holdersKnown = FindHolders(port, &d.holders) != 0;
      d.advice = BusyAdvice(d);
      break;
    case CSerialPort::kPermissionDenied:
      d.groupKnown = FindPortGroup(port, &d.group) != 0;
      d.advice = PermissionAdvice(d);
      break;
    case CSerialPort::kAbsent:
    case CSerialPort::kHungUp:
      d.advice = i18n::Text(N_("The port is gone: check the cable and that the device is powered."));
      break;
    case CSerialPort::kNotATerminal:
      d.advice = i18n::Text(N_("That path is no serial port: check the port's name (--port, --ports)."));
      break;
    case CSerialPort::kNone:
      break;
    case CSerialPort::kRateRefused:
      d.advice = i18n::Text(N_("The port does not take {baud} baud: if it is the device's port, "
                               "flash it with --port and a --baud it takes."))
                     .With("baud", std::to_string(failure.baud));
      break;
    case CSerialPort::kSettingsRefused:
      d.advice = i18n::Text(N_("The port does not take the device's line settings (8 data bits, "
                               "no parity, 1 stop bit): it is not the device's port."));
      break;
    case CSerialPort::kOther:
      d.advice = i18n::Text(N_("The port did not open ({reason}): check the port's name, and "
                               "replug the device if it is the device's port."))
                     .With("reason", failure.text);
      break;
  }
  return d;
}
