// The faults devsim injects, as one table: a row per fault says what it does, which modes take
// it, when it acts, what it puts on the line and what an updater is expected to make of it.
// The receivers act on the rows; --help, --faults, the summary's fault=, the docs' table, the
// fault catalogue in memory, the link and window matrices and the device fuzzer are all made
// from them. A fault is added by adding its name to the enum and its row to MakeTable
// (faults.cpp); docs/devsim.md's copy of the table is then written again by
// tests/tools/devsim/check_fault_table.py --write.
#pragma once
#include <string>
#include <vector>

#include "flash/update.h"

namespace devsim {

// One misbehaviour at a time. Packet numbers count the data packets of a transfer from 1.
enum class Fault {
  kNone,
  kSilent,
  kNoVersionReply,
  kSplitReply,
  kNoiseReply,
  kBadReplyChecksum,
  kNakDownload,
  kNakPacket,
  kCancel,
  kGarbage,
  kStop,
  kRestart,
  kHangUp,
  kHangUpQuery,
  kDuplicateAck,
  kStrayAck,
  kNoiseBetween,
};

// When a fault acts.
enum class Moment {
  kNever,     // the fault that is none
  kAlways,    // every moment the device would answer: it answers nothing
  kQuery,     // at the version query
  kDownload,  // at the download command
  kPacket,    // at data packet K (--fault-packet)
};

// What becomes of the version reply at the query.
struct QueryAct {
  bool unanswered = false;   // no reply at all
  bool hangUp = false;       // the device closes its side of the pty instead of replying
  bool noise = false;        // a few bytes other than '$' before the reply, in its write
  bool badChecksum = false;  // the reply's checksum is wrong
  int splitAt = 0;           // the reply goes in two writes, this many bytes in the first, the
                             // second `pauseMs` later (Action::kPause); 0: one write
  int pauseMs = 0;
};

// What the device does at the download command or at packet K instead of its usual answer.
struct AnswerAct {
  enum After {
    kUsual,      // nothing more: the fault acts only through the bytes of the answer
    kResend,     // the updater sends packet K again
    kStartOver,  // the answer is a new 'C': the updater starts over from packet 1
    kEnd,        // the update is over
    kMute,       // the update is over and the device answers nothing more
    kHangUp,     // the update is over and the device closes the line
    kStore,      // packet K is stored as usual; `lead` and `trail` go with its ACK
  };
  int answer = -1;               // the byte sent instead of the usual one; -1: none
  After after = kUsual;
  const char* note = nullptr;    // the update's note ("<note> at packet K" for a packet)
  bool counted = false;          // acts --fault-count times (each resend of K); else once
  const char* lead = nullptr;    // kStore: bytes in the ACK's write, before it
  const char* trail = nullptr;   // kStore: bytes after the ACK
  int trailPauseMs = 0;          // kStore: the trail is a write of its own this much later
};

// Where the download command went, as the device saw it.
enum class Address {
  kNone,     // no download command reached the device
  kCurrent,  // the address a current version reply chooses
  kOlder,    // no reply taken: the older loader's address
};

// What an updater is expected to make of a fault: how the update core (flash/update.h) ends an
// update that meets it at a packet inside the image, acting once. The outcome's class is
// proto::FailureOf(cause).
struct Expected {
  proto::Cause cause;
  Address address;
};

struct FaultRow {
  Fault fault;
  const char* name;
  const char* help;      // one line, as --help shows it
  const char* notPlain;  // why the plain-XMODEM mode cannot take it; null: it acts there too
  Moment when;
  QueryAct query;        // kQuery
  AnswerAct answer;      // kDownload, kPacket
  Expected tool;         // in the tools' profile (proto::kToolProfile)
  Expected window;       // in the window's (proto::kWindowProfile)
  // Bytes that come on their own time may meet the updater's next read alone or with the next
  // answer, by how fast it reads: the cause it may as rightly end with then (kNone: none).
  proto::Cause orElse;
};

// Every row, in the order of the enum.
const std::vector<FaultRow>& FaultTable();
// The row of `fault` (the first row, none's, for a value the table lacks).
const FaultRow& RowOf(Fault fault);

// "none", "silent", "no-version-reply", ...
const char* FaultName(Fault fault);
// What the fault does, one line for help texts.
const char* FaultHelp(Fault fault);
// Parses a fault name; returns 0 for an unknown one.
int ParseFault(const std::string& name, Fault* fault);
// Every fault name, in the order of the enum, for help texts.
std::vector<std::string> FaultNames();
// True for the faults that also act in the plain-XMODEM mode.
bool FaultFitsPlainXmodem(Fault fault);

// The table as texts: --help's list, `devsim --faults json` and `devsim --faults markdown` (the
// docs' table).
std::string FaultHelpList();
std::string FaultsJson();
std::string FaultsMarkdown();

}  // namespace devsim
