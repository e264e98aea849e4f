// The system's USB serial ports through libudev: every "tty" device with a USB parent.
#include <cstring>

#include "discovery/candidates.h"
#include "discovery/udev_tty_linux.h"

namespace {

// The prefix is matched without its terminating NUL (sizeof - 1), so any link under this directory
// counts.
const char kByPathPrefix[] = "/dev/serial/by-path/";

// Turns libudev's null results into empty strings, which leaves a missing attribute as an empty
// field.
std::string Text(const char* value) { return value ? value : ""; }

}  // namespace

// Returns 0 for a tty with no device node or no USB device above it, such as a pty. Parents found
// with get_parent are not unreferenced here, because libudev ties them to the child tty.
int CandidateFromUsbTty(udev_device* tty, Candidate* candidate) {
  const char* node = udev_device_get_devnode(tty);
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (!node || !usb) return 0;
  Candidate c;
  c.port = node;
  c.vendorId = Text(udev_device_get_sysattr_value(usb, "idVendor"));
  c.productId = Text(udev_device_get_sysattr_value(usb, "idProduct"));
  c.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
  udev_device* interface =
      udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
  // Without an interface ancestor, driver stays empty, and Admits then refuses the port unless
  // probeAll is set.
  if (interface) {
    c.driver = Text(udev_device_get_driver(interface));
    c.usbInterface = Text(udev_device_get_sysname(interface));
  }
  // The links come from udev's rules; a system without udevd has none.
  udev_list_entry* link;
  udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty)) {
    const char* name = udev_list_entry_get_name(link);
    // When several by-path links exist, the last one listed wins.
    if (std::strncmp(name, kByPathPrefix, sizeof kByPathPrefix - 1) == 0) c.usbLocation = name;
  }
  *candidate = c;
  return 1;
}

int SystemCandidates(const CandidateFilter& filter, std::vector<Candidate>* out,
                     std::string* error) {
  udev* context = udev_new();
  if (!context) {
    *error = "libudev: cannot create a context";
    return 0;
  }
  udev_enumerate* walk = udev_enumerate_new(context);
  // Each step runs only if the one before it succeeded. scanned is -1 when the scan never ran, so
  // errno text is shown only for a real scan failure and "out of memory" otherwise.
  int ok = walk && udev_enumerate_add_match_subsystem(walk, "tty") >= 0;
  const int scanned = ok ? udev_enumerate_scan_devices(walk) : -1;
  if (!ok || scanned < 0) {
    *error = std::string("libudev: cannot list the tty devices: ") +
             (scanned < 0 && ok ? std::strerror(-scanned) : "out of memory");
    ok = 0;
  } else {
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(walk)) {
      // Each entry's name is a syspath, from which a full device is built to read its node,
      // parents and links.
      udev_device* tty = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (!tty) continue;  // gone since the scan
      Candidate candidate;
      if (CandidateFromUsbTty(tty, &candidate) && Admits(filter, candidate))
        out->push_back(candidate);
      // Unreferencing is safe once the check is done, because the Candidate holds std::string
      // copies of every value it read.
      udev_device_unref(tty);
    }
  }
  // Both the success and the error path arrive here, and walk may be null if udev_enumerate_new
  // failed.
  if (walk) udev_enumerate_unref(walk);
  udev_unref(context);
  return ok;
}
