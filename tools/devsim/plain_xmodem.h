// The plain XMODEM-CRC/1K front end, for standard senders: no command frames; between updates
// it invites a sender with 'C' (see kInviteInterval), and the sender's first block, EOT or CAN
// begins an update; two CANs in a row cancel, both ways.
#pragma once
#include "tools/devsim/receiver.h"

namespace devsim {

class PlainXmodem : public Receiver {
public:
  using Receiver::Receiver;

  // The updater's side of the pty. Until OpensReported is called the receiver assumes nobody
  // tells it of openings and keeps a fresh 'C' waiting on a timer; after it, the loop reports
  // every opening and closing of the line.
  void OpensReported() override { m_opensReported = true; }
  void LineOpened(TimePoint now) override;
  void LineClosed(std::vector<Action>* out) override;

private:
  void FrontByte(uint8_t b, TimePoint now, std::vector<Action>* out) override;
  bool FrontDeadline(TimePoint* when) const override;
  void FrontTimeout(TimePoint now, std::vector<Action>* out) override;
  bool FrontAwaitsUpdater() const override { return false; }
  const char* Abandons(uint8_t) const override { return nullptr; }
  bool BeginsNextUpdate(uint8_t b) const override;
  bool OtherHeader(uint8_t b, TimePoint now, std::vector<Action>* out) override;
  // A standard sender gives up only on two CANs in a row, so that one damaged byte cannot end
  // a transfer.
  void SendCancel(std::vector<Action>* out) override { Send(out, {proto::kCAN, proto::kCAN}); }
  bool LengthOnTheWire() const override { return false; }
  void UpdateEnded() override;

  void InviteByte(uint8_t b, TimePoint now, std::vector<Action>* out);
  void CancelByte(uint8_t b, TimePoint now, std::vector<Action>* out);

  int m_cancels = 0;             // CANs in a row in place of a header; 0: not cancelling
  bool m_opensReported = false;  // the loop reports openings and closings of the line
  int m_holders = 0;             // openings of the line not yet closed again
  TimePoint m_nextInvite{};      // when the next 'C' is due between updates
};

}  // namespace devsim
