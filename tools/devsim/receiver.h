// The XMODEM-1K receiving both modes share, as a byte-fed state machine: packet headers, blocks
// with CRC-16, repeats, sequence errors, the EOTs, bad packets drained and NAKed, the packet
// faults of the table, the record of each update and its verification. What comes before and
// between transfers belongs to a front end (device_loader.h, plain_xmodem.h), chosen once for
// the session. It does no I/O: the pty loop feeds it input and the clock and carries out the
// actions it returns.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/devsim/devsim.h"

namespace devsim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct Action {
  enum Kind {
    kWrite,       // send `bytes` to the updater
    kPause,       // wait `pauseMs`, and until the updater has read what was sent before, so
                  // that the next write reaches it as a read of its own
    kFlushInput,  // discard answers the updater never read (the pty's queue towards it)
    kHangUp,      // close the device's side of the pty for good
  };
  Kind kind = kWrite;
  std::vector<uint8_t> bytes;
  int pauseMs = 0;
  int update = 0;  // kWrite: the update this answer belongs to (0: an invitation between updates)
};

class Receiver {
public:
  // `expected` (may be null) is the image the received data is compared with.
  Receiver(const Options& options, const std::vector<uint8_t>* expected);
  virtual ~Receiver() = default;

  void Feed(const uint8_t* data, size_t length, TimePoint now, std::vector<Action>* out);
  void Tick(TimePoint now, std::vector<Action>* out);
  bool NextDeadline(TimePoint* when) const;
  void Close();
  void Wrote(int update, size_t bytes, TimePoint end);

  // Openings and closings of the updater's side of the line: only the plain mode heeds them.
  virtual void OpensReported() {}
  virtual void LineOpened(TimePoint) {}
  virtual void LineClosed(std::vector<Action>*) {}

  const Result& Current() const { return m_cur; }
  const std::vector<Result>& Finished() const { return m_finished; }
  bool HungUp() const { return m_state == State::kGone; }

protected:
  enum class State {
    kFrontEnd,    // the front end's own: before and between transfers, and its interludes
    kWaitHeader,  // transfer: waiting for SOH, STX, EOT
    kPacket,      // collecting a data packet
    kDrain,       // discarding the rest of a bad packet until the line is quiet, then NAK
    kEnding,      // EOT answered; counting the EOTs that follow before closing the update
    kMuted,       // stopped answering for good
    kGone,        // hung up
  };

  // --- what the front end decides ---
  // A byte while State::kFrontEnd.
  virtual void FrontByte(uint8_t b, TimePoint now, std::vector<Action>* out) = 0;
  // The front end's own time-out while State::kFrontEnd, and what it does.
  virtual bool FrontDeadline(TimePoint* when) const = 0;
  virtual void FrontTimeout(TimePoint now, std::vector<Action>* out) = 0;
  // Whether an update in State::kFrontEnd has answered all and waits for the updater.
  virtual bool FrontAwaitsUpdater() const = 0;
  // Why `b`, in place of a packet header, abandons the transfer for the front end (the byte is
  // then the front end's); null when it does not.
  virtual const char* Abandons(uint8_t b) const = 0;
  // Whether `b`, after the EOTs, is already the next update's first byte.
  virtual bool BeginsNextUpdate(uint8_t b) const = 0;
  // A header byte that is neither a block's nor EOT (CAN): true when the front end took it.
  virtual bool OtherHeader(uint8_t b, TimePoint now, std::vector<Action>* out) = 0;
  // The device's cancel.
  virtual void SendCancel(std::vector<Action>* out) = 0;
  // Whether the image's length came on the wire (a download command); else the data is all.
  virtual bool LengthOnTheWire() const = 0;
  // The update has just ended (and was filed).
  virtual void UpdateEnded() {}

  // --- the shared parts the front ends use ---
  void HeaderByte(uint8_t b, TimePoint now, std::vector<Action>* out);
  void StartStream(TimePoint now, std::vector<Action>* out);
  void ResetTransfer();
  void BeginUpdate();
  void EndUpdate();
  void Count(size_t bytes, TimePoint began);
  void Send(std::vector<Action>* out, std::vector<uint8_t> bytes);
  void Pause(std::vector<Action>* out, int ms);
  void HangUp(std::vector<Action>* out);
  void Flush(std::vector<Action>* out);
  void Nak(std::vector<Action>* out);
  void Error(const std::string& text);
  void Log(const char* format, ...) const;
  // Whether the armed fault applies to this update (or, between updates, to the next one).
  bool FaultActive() const;
  // The armed fault's row when it acts at `when` in this update; null otherwise. Take also
  // records that the fault changed what the device did.
  const FaultRow* Armed(Moment when) const;
  const FaultRow* Take(Moment when);
  bool Silent() const { return Armed(Moment::kAlways) != nullptr; }
  // Answers as `act` says in place of the usual answer (`where`: " at packet K" for the note);
  // true when the usual course goes on after it.
  bool Act(const AnswerAct& act, const std::string& where, TimePoint now,
           std::vector<Action>* out);

  // The rest of a bad packet (or of a sender's cancel) is discarded until the line has been
  // quiet this long. The updater writes a packet in one go, so its bytes follow closely.
  static constexpr std::chrono::milliseconds kDrainQuiet{50};

  Options m_opt;
  State m_state = State::kFrontEnd;
  TimePoint m_lastByte;        // when the updater's last byte came
  TimePoint m_byteBegan;       // when the byte being fed began to arrive on the line
  bool m_inUpdate = false;
  Result m_cur;

private:
  void Byte(uint8_t b, TimePoint now, std::vector<Action>* out);
  void Packet(TimePoint now, std::vector<Action>* out);
  void StoredFault(const AnswerAct& act, unsigned number, std::vector<Action>* out);
  bool StateDeadline(TimePoint* when) const;
  void StateTimeout(TimePoint now, std::vector<Action>* out);
  bool AwaitsUpdater() const;

  const std::vector<uint8_t>* m_expected;
  TimePoint m_epoch;
  int m_updates = 0;
  std::vector<Result> m_finished;

  // The transfer.
  std::vector<uint8_t> m_buf;    // packet being collected
  size_t m_need = 0;             // bytes of the packet being collected
  bool m_awaitingFirst = false;  // 'C' sent, nothing back yet
  int m_startRequests = 0;       // 'C's sent for this start
  TimePoint m_startSent;
  uint8_t m_expectedSeq = 1;
  bool m_haveLast = false;
  uint8_t m_lastSeq = 0;
  size_t m_lastBlock = 0;        // data size of the last stored packet
  int m_faultUses = 0;           // times a packet fault acted in this update
};

// Why the update's data is not the image `want`: "" when it is. `lengthOnTheWire`: the length
// the download command announced must be the file's; without one the data must begin with the
// whole file. `lastBlock` is the data size of the last packet stored.
std::string Mismatch(const Result& r, const std::vector<uint8_t>& want, bool lengthOnTheWire,
                     size_t lastBlock);

}  // namespace devsim
