// The fault table, and the lookups the options and the receivers use.
#include "tools/devsim/faults.h"

#include "flash/protocol.h"

namespace devsim {
namespace {

using proto::Cause;
using After = AnswerAct::After;

// What stray-ack and noise-between add to the line: none of them an answer the updater knows.
constexpr char kStrayBytes[] = "\x7E\xFF\x11";
constexpr char kSecondAck[] = "\x06";
// Answer of the garbage fault.
constexpr int kGarbageByte = 0x55;
// The split reply's first write carries this many bytes and its second follows this much later
// (and only once the first has been read), so that it arrives as a read of its own.
constexpr int kSplitAt = 4;
constexpr int kSplitPauseMs = 50;
// Noise-between's noise comes this long after the ACK.
constexpr int kNoisePauseMs = 50;

constexpr char kNoFrames[] = "it has no command frames";

QueryAct Unanswered() { QueryAct q; q.unanswered = true; return q; }
QueryAct HangUpAtQuery() { QueryAct q; q.hangUp = true; return q; }
QueryAct Noisy() { QueryAct q; q.noise = true; return q; }
QueryAct BadChecksum() { QueryAct q; q.badChecksum = true; return q; }
QueryAct Split() {
  QueryAct q;
  q.splitAt = kSplitAt;
  q.pauseMs = kSplitPauseMs;
  return q;
}

AnswerAct Answer(int byte, After after, const char* note = nullptr, bool counted = false) {
  AnswerAct a;
  a.answer = byte;
  a.after = after;
  a.note = note;
  a.counted = counted;
  return a;
}
AnswerAct WithAck(const char* lead, const char* trail, int trailPauseMs = 0) {
  AnswerAct a = Answer(proto::kACK, After::kStore);
  a.lead = lead;
  a.trail = trail;
  a.trailPauseMs = trailPauseMs;
  return a;
}

const Expected kOk{Cause::kNone, Address::kCurrent};
const Expected kOkOlder{Cause::kNone, Address::kOlder};
Expected Fails(Cause cause, Address address = Address::kCurrent) { return {cause, address}; }

std::vector<FaultRow> MakeTable() {
  const QueryAct q;
  const AnswerAct a;
  const Cause none = Cause::kNone;
  return {
      {Fault::kNone, "none", "no fault: the device behaves", nullptr, Moment::kNever, q, a, kOk,
       kOk, none},
      {Fault::kSilent, "silent", "answers nothing at all, ever", nullptr, Moment::kAlways, q, a,
       Fails(Cause::kTimeout, Address::kOlder), Fails(Cause::kTimeout, Address::kOlder), none},
      {Fault::kNoVersionReply, "no-version-reply", "ignores the version query; all else as usual",
       kNoFrames, Moment::kQuery, Unanswered(), a, kOkOlder, kOkOlder, none},
      // The window takes each read by itself and misses a reply cut in two; tools join reads.
      {Fault::kSplitReply, "split-reply", "sends the version reply in two writes 50 ms apart",
       kNoFrames, Moment::kQuery, Split(), a, kOk, kOkOlder, none},
      {Fault::kNoiseReply, "noise-reply",
       "sends a few bytes other than '$' before the version reply, in the same write", kNoFrames,
       Moment::kQuery, Noisy(), a, kOk, kOk, none},
      {Fault::kBadReplyChecksum, "bad-reply-checksum",
       "sends the version reply with a wrong checksum", kNoFrames, Moment::kQuery, BadChecksum(),
       a, kOkOlder, kOkOlder, none},
      {Fault::kNakDownload, "nak-download",
       "answers the download command with NAK and never asks for packets", kNoFrames,
       Moment::kDownload, q, Answer(proto::kNAK, After::kEnd, "download command refused"),
       Fails(Cause::kDownloadRefused), Fails(Cause::kDownloadRefused), none},
      {Fault::kNakPacket, "nak-packet", "NAKs packet K --fault-count times, then ACKs it", nullptr,
       Moment::kPacket, q, Answer(proto::kNAK, After::kResend, nullptr, true), kOk, kOk, none},
      {Fault::kCancel, "cancel", "answers packet K with CAN (two of them with --xmodem)", nullptr,
       Moment::kPacket, q, Answer(proto::kCAN, After::kEnd, "cancelled"),
       Fails(Cause::kCancelled), Fails(Cause::kCancelled), none},
      {Fault::kGarbage, "garbage", "answers packet K with the byte 0x55", nullptr, Moment::kPacket,
       q, Answer(kGarbageByte, After::kEnd, "garbage answer"), Fails(Cause::kUnexpectedAnswer),
       Fails(Cause::kUnexpectedAnswer), none},
      {Fault::kStop, "stop", "from packet K on answers nothing, and stays on the line", nullptr,
       Moment::kPacket, q, Answer(-1, After::kMute, "stopped answering"), Fails(Cause::kTimeout),
       Fails(Cause::kTimeout), none},
      {Fault::kRestart, "restart",
       "answers packet K with 'C' (--fault-count times): the transfer starts over",
       "a standard sender takes 'C' after a block as a NAK", Moment::kPacket, q,
       Answer(-1, After::kStartOver, nullptr, true), kOk, kOk, none},
      // The window waits a hung-up line out like a silent device; tools end at once.
      {Fault::kHangUp, "hangup", "at packet K closes its side of the pty: the device is gone",
       nullptr, Moment::kPacket, q, Answer(-1, After::kHangUp, "hung up"), Fails(Cause::kHungUp),
       Fails(Cause::kTimeout), none},
      {Fault::kHangUpQuery, "hangup-query",
       "at the version query closes its side of the pty: the device is gone", kNoFrames,
       Moment::kQuery, HangUpAtQuery(), a, Fails(Cause::kHungUp, Address::kNone),
       Fails(Cause::kCommandNotWritten, Address::kNone), none},
      {Fault::kDuplicateAck, "duplicate-ack", "stores packet K and ACKs it twice, in one write",
       nullptr, Moment::kPacket, q, WithAck(nullptr, kSecondAck), kOk, kOk, none},
      {Fault::kStrayAck, "stray-ack",
       "stores packet K and answers it with a few stray bytes, then the ACK, in one write",
       nullptr, Moment::kPacket, q, WithAck(kStrayBytes, nullptr), kOk, kOk, none},
      // The noise meets the next ACK in one read (the newest byte counts) or comes alone.
      {Fault::kNoiseBetween, "noise-between",
       "stores packet K, ACKs it, and 50 ms later sends a few noise bytes", nullptr,
       Moment::kPacket, q, WithAck(nullptr, kStrayBytes, kNoisePauseMs), kOk, kOk,
       Cause::kUnexpectedAnswer},
  };
}

}  // namespace

const std::vector<FaultRow>& FaultTable() {
  static const std::vector<FaultRow> table = MakeTable();
  return table;
}

const FaultRow& RowOf(Fault fault) {
  for (const FaultRow& row : FaultTable())
    if (row.fault == fault) return row;
  return FaultTable().front();
}

const char* FaultName(Fault fault) {
  for (const FaultRow& row : FaultTable())
    if (row.fault == fault) return row.name;
  return "?";
}

const char* FaultHelp(Fault fault) {
  for (const FaultRow& row : FaultTable())
    if (row.fault == fault) return row.help;
  return "?";
}

int ParseFault(const std::string& name, Fault* fault) {
  for (const FaultRow& row : FaultTable()) {
    if (name == row.name) {
      *fault = row.fault;
      return 1;
    }
  }
  return 0;
}

std::vector<std::string> FaultNames() {
  std::vector<std::string> names;
  for (const FaultRow& row : FaultTable()) names.push_back(row.name);
  return names;
}

bool FaultFitsPlainXmodem(Fault fault) {
  for (const FaultRow& row : FaultTable())
    if (row.fault == fault) return row.notPlain == nullptr;
  return false;
}

}  // namespace devsim
