// The device's side of the protocol as a byte-fed state machine, in one of two modes chosen
// once: the device's loader (command frames, version reply, download command, then the shared
// XMODEM-1K receiver) or a standard XMODEM-CRC/1K receiver that invites a sender with 'C'. It
// does no I/O: the pty loop feeds it input, the clock, the openings of the line and the writes
// it carried out, and carries out the actions it returns.
#pragma once
#include <memory>

#include "tools/devsim/receiver.h"

namespace devsim {

class Session {
public:
  // `expected` (may be null) is the image the received data is compared with.
  Session(const Options& options, const std::vector<uint8_t>* expected);

  void Feed(const uint8_t* data, size_t length, TimePoint now, std::vector<Action>* out) {
    m_receiver->Feed(data, length, now, out);
  }
  // Runs the time-outs that are due at `now`.
  void Tick(TimePoint now, std::vector<Action>* out) { m_receiver->Tick(now, out); }
  // The next moment Tick has something to do; false when nothing waits on time.
  bool NextDeadline(TimePoint* when) const { return m_receiver->NextDeadline(when); }
  // The device is being stopped: an update whose transfer completed ends now instead of after
  // the quiet that follows its EOTs. Any other update stays as it is.
  void Close() { m_receiver->Close(); }

  // The loop carried out a kWrite of `bytes` bytes for `update` (Action::update), finishing at
  // `end`: the update's tx, answers and span count it.
  void Wrote(int update, size_t bytes, TimePoint end) { m_receiver->Wrote(update, bytes, end); }

  // Plain-XMODEM mode: the updater's side of the pty. Until OpensReported is called the session
  // assumes nobody tells it of openings and keeps a fresh 'C' waiting on a timer; after it, the
  // loop reports every opening and closing of the line (both are ignored in the device's mode).
  void OpensReported() { m_receiver->OpensReported(); }
  void LineOpened(TimePoint now) { m_receiver->LineOpened(now); }
  void LineClosed(std::vector<Action>* out) { m_receiver->LineClosed(out); }

  const Result& Current() const { return m_receiver->Current(); }
  const std::vector<Result>& Finished() const { return m_receiver->Finished(); }
  bool HungUp() const { return m_receiver->HungUp(); }

private:
  std::unique_ptr<Receiver> m_receiver;
};

}  // namespace devsim
