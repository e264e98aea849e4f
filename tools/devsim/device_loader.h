// The device's own front end: command frames between transfers, the version query and its
// reply, the download command that starts a transfer, one CAN to cancel. A command frame
// in place of a packet abandons the transfer; one after the EOTs begins the next update.
#pragma once
#include "flash/device_codec.h"
#include "tools/devsim/receiver.h"

namespace devsim {

class DeviceLoader : public Receiver {
public:
  using Receiver::Receiver;

private:
  void FrontByte(uint8_t b, TimePoint now, std::vector<Action>* out) override;
  bool FrontDeadline(TimePoint* when) const override;
  void FrontTimeout(TimePoint now, std::vector<Action>* out) override;
  bool FrontAwaitsUpdater() const override { return true; }
  const char* Abandons(uint8_t b) const override;
  bool BeginsNextUpdate(uint8_t b) const override { return b == proto::kFrameStart; }
  bool OtherHeader(uint8_t b, TimePoint now, std::vector<Action>* out) override;
  void SendCancel(std::vector<Action>* out) override { Send(out, {proto::kCAN}); }
  bool LengthOnTheWire() const override { return true; }
  void UpdateEnded() override { m_frames.Reset(); }

  void Frame(proto::FrameVerdict verdict, int length, TimePoint now, std::vector<Action>* out);
  void VersionQuery(std::vector<Action>* out);
  void Download(const proto::CommandFrame& frame, TimePoint now, std::vector<Action>* out);

  proto::CommandAssembler m_frames;
  TimePoint m_frameBegan;  // when the command frame being collected began to arrive
};

}  // namespace devsim
