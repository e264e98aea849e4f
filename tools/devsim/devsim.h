// The device simulator: plays the device's loader on a pseudo-terminal (version reply, download
// command, XMODEM-1K receiver with CRC-16), or a standard XMODEM-CRC/1K receiver, and records
// what it received and what went over the line, with optional faults (faults.h) and line
// pacing. Tests start a Device in-process; the devsim program wraps the same class.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/faults.h"

namespace devsim {

// While an update waits on the updater, this much silence means the updater is gone (killed,
// or its port closed): the update ends as incomplete. The updater's own waits are shorter -
// about 2 s for a version reply - and it sends each packet right after the previous answer.
constexpr int kUpdaterQuietMs = 5000;

struct Options {
  int major = 2;
  int minor = 5;
  int sizeCode = 1;
  std::string verifyFile;  // empty: nothing to compare with
  Fault fault = Fault::kNone;
  int faultPacket = 1;     // k
  int faultCount = 1;      // n, for kNakPacket
  int faultUpdate = 0;     // the fault applies only to this update (1, 2, ...); 0: to every one
  uint32_t lineRate = 0;   // bytes per second the line carries each way; 0: no pacing
  uint32_t latencyUs = 0;  // extra delay before every answer
  std::string linkPath;    // when set, a symlink to the pty slave is made here, guarded by
                           // a lock on linkPath + ".lock" while the device lives
  bool verbose = false;    // log every event to stderr
  // Play a standard XMODEM-CRC/1K receiver instead of the device's loader: no command frames;
  // 'C' when a sender opens the line; 128- and 1024-byte blocks; the update ends after EOT.
  bool xmodem = false;
};

// What one update (version query, download command, transfer) looked like from the device. In
// the plain-XMODEM mode an update is a transfer: it begins with the sender's first byte.
struct Result {
  int update = 0;               // 1 for the first update the device served
  bool ended = false;           // the update is over (EOT, or refused, cancelled, abandoned)
  bool completed = false;       // the transfer ended with EOT
  bool versionQuery = false;    // a 'V' query came before the download command
  bool download = false;        // a valid download command came
  uint32_t address = 0;         // from the download command
  uint32_t length = 0;          // image length L from the download command; plain XMODEM has
                                // none: the file's length when verified, else the data's
  uint64_t bytes = 0;           // image bytes received: stored data up to L
  std::vector<uint8_t> data;    // every data byte stored, fill bytes of the last block included
  unsigned packets = 0;         // good data packets stored (counted again after a restart)
  unsigned naks = 0;            // NAKs sent for bad or unreadable packets (and refused frames)
  unsigned duplicates = 0;      // repeats of the previous packet, ACKed and dropped
  unsigned eots = 0;            // EOT bytes seen, the first (ACKed) and the ones after it
  unsigned restarts = 0;        // transfers started over after a second 'C'
  bool verifyRequested = false; // a file to compare with was given
  bool verified = false;        // the first L bytes equal the file, the fill bytes are 0x1A
  Fault fault = Fault::kNone;   // the fault armed for this update (kNone: none, or another's)
  bool faultFired = false;      // that fault changed what the device did in this update
  bool updaterQuiet = false;    // ended because the updater sent nothing for a few seconds
  std::string note;             // why verification failed
  std::vector<std::string> errors;  // protocol errors: bad frames, sequence errors, ...

  // What went over the line, for the time the update could take at the configured pace:
  // (rx + tx) / rate + answers * latency. All of it lies within the span. The 'C' that invites
  // a plain-XMODEM sender comes before its first byte, so it is in none of them.
  uint64_t rx = 0;              // bytes received from the updater during the update
  uint64_t tx = 0;              // bytes written to it for the update
  unsigned answers = 0;         // writes: each is paced once, its bytes' line time + latency
  double spanMs = 0;            // from the first byte (as it began to arrive on the line) to the
                                // end of the last answer's write; 0 without answers
  std::chrono::steady_clock::time_point firstByte{};  // the span's start (valid when rx > 0)
};

// One line "devsim: update=1 verified=1 bytes=... address=0x1000 ..." for scripts; the fields
// keep their order and new ones are added at the end (`note`, when there is one, comes last):
// update ended completed verified bytes address length packets naks duplicates eots restarts
// query download errors fault fired quiet rx tx answers span_ms [note].
std::string Summary(const Result& result);

class DeviceLoop;

// The device on its own pty, served by a background thread.
class Device {
public:
  explicit Device(const Options& options);
  ~Device();  // Stop()
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Creates the pty (and the link), loads the verify file, starts serving. 0 on failure; the
  // reason is in Error(). A link that a live device holds is refused; a stale one (its device
  // crashed) is replaced.
  int Start();
  const std::string& SlavePath() const;
  const std::string& Error() const;

  // Waits until `updates` updates have ended; non-zero when they have, 0 on time-out.
  int WaitDone(int timeoutMs, int updates = 1);
  // Ends the thread, closes the pty and removes the link. An update whose transfer completed
  // but was still counting the EOTs after it ends as it would have. Safe to call more than once.
  void Stop();
  // True once the device has hung up (fault) or been stopped.
  bool Gone() const;
  // Bytes written to the updater that it has not read yet. Stop hangs the line up, and a
  // hang-up throws those away.
  size_t Unread() const;

  // The last ended update, or the one in progress when none has ended yet.
  Result GetResult() const;
  // Every ended update, in order.
  std::vector<Result> Updates() const;

private:
  std::unique_ptr<DeviceLoop> m_loop;
};

}  // namespace devsim
