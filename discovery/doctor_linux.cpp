// The host checks on Linux: the ports' groups against this user's, ModemManager among the
// processes, and the holders of each port.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "discovery/doctor.h"
#include "discovery/port_diagnosis.h"
#include "discovery/proc_linux.h"

namespace {

// Debian gives USB serial ports to this group; it is the one to check when no port is there.
const char kSerialGroup[] = "dialout";

// Checks the process's effective and supplementary groups, meaning what this session holds now. If
// the second getgroups call fails, the answer is false.
bool InSessionGroups(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0 && getgroups(count, groups.data()) < 0) return false;
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Membership as the group database has it: what this session gets at its next login.
bool ListedInGroup(const struct group& entry) {
  // The group database's view for the effective user: the group is the user's primary group, or
  // the user's name is in gr_mem.
  const struct passwd* user = getpwuid(geteuid());
  if (!user) return false;
  if (user->pw_gid == entry.gr_gid) return true;
  for (char** member = entry.gr_mem; member && *member; ++member)
    if (std::strcmp(*member, user->pw_name) == 0) return true;
  return false;
}

// Gathered per gid across ports. grantsUse and openToUser start true and are ANDed per port, so a
// single port that fails clears the flag for the whole group.
struct GroupPorts {
  std::string name;
  std::string ports;  // "/dev/ttyACM0, /dev/ttyACM1"
  bool grantsUse = true;
  bool openToUser = true;  // every port opens to this user already (owner, other bits, ACL)
  std::string owners;      // the users who own the ports
};

// "a, b" as a command's arguments: "a b".
std::string SpaceSeparated(std::string list) {
  // The search resumes at at + 1, just past the one-character replacement, so "a, b, c" becomes "a
  // b c".
  for (size_t at = list.find(", "); at != std::string::npos; at = list.find(", ", at + 1))
    list.replace(at, 2, " ");
  return list;
}

// The branches run in a fixed order: root, session member, ports already open, group unable to
// grant, listed but not in session, not a member. Each branch returns after one finding, so every
// group gets exactly one.
void CheckGroup(gid_t gid, const GroupPorts& g, std::vector<Finding>* findings) {
  using i18n::Text;
  // A finding that names the ports the group owns and one that has none to name are whole
  // sentences of their own: other languages place the list elsewhere.
  const bool listed = !g.ports.empty();
  if (geteuid() == 0) {
    findings->push_back(MakeFinding(Finding::kOk, "group", g.name,
                                    Text(N_("running as root: every port opens"))));
    return;
  }
  if (InSessionGroups(gid)) {
    // A session member is fine if the group grants read and write, or if the ports open to the
    // user some other way.
    if (g.grantsUse || g.openToUser)
      findings->push_back(MakeFinding(
          Finding::kOk, "group", g.name,
          (listed ? Text(N_("this user is in group {group}, which owns {ports}"))
                  : Text(N_("this user is in group {group}")))
              .With("group", g.name).With("ports", g.ports)));
    else
      findings->push_back(MakeFinding(
          Finding::kProblem, "group", g.name,
          (listed ? Text(N_("group {group}, which owns {ports}, may not read and write it"))
                  : Text(N_("group {group} may not read and write it")))
              .With("group", g.name).With("ports", g.ports),
          Text(N_("run as the port's owner"))));
    return;
  }
  // The user is outside the group but the kernel already allows access, through owner, other bits
  // or an ACL, so joining is not needed.
  if (g.openToUser) {
    findings->push_back(MakeFinding(
        Finding::kOk, "group", g.name,
        Text(N_("this user may open {ports} without group {group}"))
            .With("ports", g.ports).With("group", g.name)));
    return;
  }
  if (!g.grantsUse) {
    // Joining a group that may not read and write the port would not help.
    findings->push_back(MakeFinding(
        Finding::kProblem, "group", g.name,
        Text(N_("this user may not open {ports}, and its group {group} may not read and write "
                "it either: joining the group would not help"))
            .With("ports", g.ports).With("group", g.name),
        Text(N_("run as the port's owner ({owners}), or give this user access to the port: "
                "{command}"))
            .With("owners", g.owners)
            .With("command", "sudo setfacl -m u:$USER:rw " + SpaceSeparated(g.ports))));
    return;
  }
  // If getgrgid fails, the code falls through to the plain "not in group" advice.
  const struct group* entry = getgrgid(gid);
  if (entry && ListedInGroup(*entry)) {
    findings->push_back(MakeFinding(
        Finding::kProblem, "group", g.name,
        (listed ? Text(N_("this user was added to group {group}, which owns {ports}, but this "
                          "login session began before that"))
                : Text(N_("this user was added to group {group}, but this login session began "
                          "before that")))
            .With("group", g.name).With("ports", g.ports),
        Text(N_("log out and in again (or start a shell with: {command})"))
            .With("command", "newgrp " + g.name)));
    return;
  }
  findings->push_back(MakeFinding(
      Finding::kProblem, "group", g.name,
      (listed ? Text(N_("this user is not in group {group}, which owns {ports}"))
              : Text(N_("this user is not in group {group}")))
          .With("group", g.name).With("ports", g.ports),
      Text(N_("{command}, then log out and in again")).With("command", JoinGroupCommand(g.name))));
}

// Ports are grouped by gid, so each group yields one finding. Ports that fail stat or
// FindPortGroup are skipped and add nothing.
int CheckGroups(const std::vector<Candidate>& candidates, std::vector<Finding>* findings) {
  std::map<gid_t, GroupPorts> groups;
  for (const Candidate& c : candidates) {
    struct stat st;
    PortGroup owner;
    if (stat(c.port.c_str(), &st) != 0 || !FindPortGroup(c.port, &owner)) continue;
    // The name comes from the latest port's owner, and every port under one gid shares it.
    GroupPorts& g = groups[st.st_gid];
    g.name = owner.name;
    if (!g.ports.empty()) g.ports += ", ";
    g.ports += c.port;
    g.grantsUse = g.grantsUse && owner.grantsUse;
    // The kernel's own answer, for this user: owner, group and ACL entries (the seat's
    // uaccess rule grants access by ACL) all count.
    g.openToUser = g.openToUser &&
                   faccessat(AT_FDCWD, c.port.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    const struct passwd* user = getpwuid(st.st_uid);
    if (!g.owners.empty()) g.owners += ", ";
    g.owners += user ? user->pw_name : std::to_string(st.st_uid);
  }
  // With no usable port, the group named by kSerialGroup is checked instead. openToUser is set
  // false so the branch that names {ports} is never reached, and the empty ports list selects the
  // sentences without a list.
  if (groups.empty()) {
    const struct group* entry = getgrnam(kSerialGroup);
    // A missing group is not a failed check, so the result is still 1.
    if (!entry) return 1;  // no such group here: nothing to join
    GroupPorts g;
    g.name = kSerialGroup;
    g.openToUser = false;
    groups[entry->gr_gid] = g;
  }
  for (const auto& entry : groups) CheckGroup(entry.first, entry.second, findings);
  return 1;
}

// The ids come from options first, then from the first candidate that has both, then fall back to
// the placeholders "VID" and "PID". For example, usbId 0x1a86:0x55d4 gives
// ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="55d4".
std::string RuleIds(const std::vector<Candidate>& candidates, const DoctorOptions& options) {
  std::string vendor = "VID", product = "PID";
  if (options.haveUsbId) {
    vendor = FormatUsbIdPart(options.usbId.vendor);
    product = FormatUsbIdPart(options.usbId.product);
  } else {
    for (const Candidate& c : candidates)
      if (!c.vendorId.empty() && !c.productId.empty()) {
        vendor = c.vendorId;
        product = c.productId;
        break;
      }
  }
  return "ATTRS{idVendor}==\"" + vendor + "\", ATTRS{idProduct}==\"" + product + "\"";
}

int CheckModemManager(const std::vector<Candidate>& candidates, const DoctorOptions& options,
                      std::vector<Finding>* findings) {
  // An empty process list means the process table could not be read, so 0 is returned with no
  // finding.
  const std::vector<int> pids = ProcessIds();
  if (pids.empty()) return 0;
  for (const int pid : pids) {
    // The name must match exactly. The first match reports and returns, so at most one problem
    // finding is added.
    if (ProcessName(pid) != "ModemManager") continue;
    findings->push_back(MakeFinding(
        Finding::kProblem, "modem-manager", std::string(),
        i18n::Text(N_("ModemManager is running (pid {pid}): it opens new ACM ports and sends "
                      "modem commands into them, which can reach the device's loader"))
            .With("pid", std::to_string(pid)),
        i18n::Text(N_("keep it off the device with a udev rule: {rule_command}, then replug the "
                      "device; or stop the service: {stop_command}"))
            .With("rule_command", "echo '" + RuleIds(candidates, options) +
                                      ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/"
                                      "rules.d/70-zarn-no-modem.rules && sudo udevadm control "
                                      "--reload")
            .With("stop_command", "sudo systemctl disable --now ModemManager")));
    return 1;
  }
  findings->push_back(MakeFinding(Finding::kOk, "modem-manager", std::string(),
                                  i18n::Text(N_("ModemManager is not running"))));
  return 1;
}

std::string Named(const PortHolder& h) { return h.command + " (pid " + std::to_string(h.pid) + ")"; }

// Adds one finding per candidate. A port whose holders cannot be read clears complete, but the
// loop goes on to the next port.
int CheckHolders(const std::vector<Candidate>& candidates, std::vector<Finding>* findings) {
  using i18n::Text;
  int complete = 1;
  for (const Candidate& c : candidates) {
    std::vector<PortHolder> holders;
    bool othersHidden = false;
    if (!FindHolders(c.port, &holders, &othersHidden)) {
      findings->push_back(MakeFinding(Finding::kOk, "holders", c.port,
                                      Text(N_("the system does not tell who holds it"))));
      complete = 0;
      continue;
    }
    std::string locking, open;
    for (const PortHolder& h : holders) {
      // Holders are split by locksPort into two comma-separated lists, "name (pid N), ...".
      std::string& list = h.locksPort ? locking : open;
      list += (list.empty() ? "" : ", ") + Named(h);
    }
    // Precedence: an exclusive holder outranks shared openers, which outrank the note about hidden
    // processes.
    if (!locking.empty())
      findings->push_back(MakeFinding(
          Finding::kProblem, "holders", c.port,
          Text(N_("held exclusively by {holders}: a flash will find it busy"))
              .With("holders", locking),
          Text(N_("close that program or stop that service"))));
    else if (!open.empty())
      // A simulator keeps its own pty open like this; it does not keep a flasher out.
      findings->push_back(MakeFinding(Finding::kOk, "holders", c.port,
                                      Text(N_("open in {holders}, not exclusively"))
                                          .With("holders", open)));
    else if (othersHidden)
      findings->push_back(MakeFinding(
          Finding::kOk, "holders", c.port,
          Text(N_("no process of this user holds it; other users' processes are hidden from "
                  "this user (doctor run as root names them)"))));
    else
      findings->push_back(MakeFinding(Finding::kOk, "holders", c.port,
                                      Text(N_("no process holds it"))));
  }
  return complete;
}

}  // namespace

// Every check runs even after an earlier one fails, because each call is the left operand of &&.
// Putting complete first would short-circuit and skip the later checks.
int RunDoctor(const std::vector<Candidate>& candidates, const DoctorOptions& options,
              std::vector<Finding>* findings) {
  int complete = CheckGroups(candidates, findings);
  complete = CheckModemManager(candidates, options, findings) && complete;
  complete = CheckHolders(candidates, findings) && complete;
  return complete;
}
