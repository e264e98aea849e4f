// Runs the update core (flash/update.h) over a serial line, an image source and a clock: it
// carries out each action the core asks for and feeds the outcome back, with the time on the
// clock it was given. It decides nothing itself.
//
// Its rules:
//   - every write goes through WriteWithRetries: five attempts, a 1 ms pause after each failure;
//   - the handshake's reads take up to kReplyChunk bytes after the pause the core asks for; a
//     read that brings nothing from a line that has hung up is told as a hang-up;
//   - an answer of the transfer is read with the line's WaitByte (the newest byte of what
//     came), in waits of at most kAnswerWaitMs; while none comes, the core is ticked with the
//     clock's time after each, so its time-out runs on the caller's clock;
//   - a block is read whole: fewer bytes than asked for is a failed read;
//   - a stop request is honoured at every wait (before each pause, each answer wait and the
//     start of a run): the core then ends as stopped, at most kAnswerWaitMs after the request
//     where the line waits for an answer;
//   - at the end the image is closed, and the line too once the transfer had begun.
// None of it throws; results and the outcome say what happened.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "flash/update.h"
#include "link/serial_line.h"

// The longest single wait of the line for an answer: how late a stop may be heard there.
constexpr unsigned kAnswerWaitMs = 50;

// The image an update sends, opened for each use and closed again.
class ImageSource {
public:
  // Opens the image at its start and measures it; 0 when it cannot be opened or measured.
  virtual int Open(uint32_t* length) = 0;
  // Back to the start of the open image; 0 on an error.
  virtual int Rewind() = 0;
  // Reads up to `size` bytes from the current position into `buffer`, *got of them; 0 when
  // nothing could be read.
  virtual int Read(uint8_t* buffer, unsigned size, unsigned* got) = 0;
  // Nothing on a closed image.
  virtual void Close() = 0;

protected:
  ~ImageSource() {}
};

// An image held in memory: exactly these bytes are measured and sent. The bytes are the
// caller's and must outlive it.
class MemoryImage : public ImageSource {
public:
  MemoryImage(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}
  explicit MemoryImage(const std::vector<uint8_t>& bytes) : MemoryImage(bytes.data(), bytes.size()) {}

  int Open(uint32_t* length) override;
  int Rewind() override;
  int Read(uint8_t* buffer, unsigned size, unsigned* got) override;
  void Close() override { m_open = false; }

private:
  const uint8_t* m_bytes;
  size_t m_length;
  size_t m_position = 0;
  bool m_open = false;
};

// The time an update runs on.
class UpdateClock {
public:
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(unsigned ms) = 0;

protected:
  ~UpdateClock() {}
};

// The system's monotonic clock, in milliseconds from its first reading.
class SystemClock : public UpdateClock {
public:
  int64_t NowMs() override;
  void SleepMs(unsigned ms) override;

private:
  bool m_started = false;
  uint32_t m_lastTick = 0;
  int64_t m_now = 0;
};

// Writes `length` bytes to `line`: up to five attempts, a 1 ms pause after each failed one.
// Non-zero when an attempt succeeded.
int WriteWithRetries(SerialLine* line, UpdateClock* clock, const uint8_t* data, int length);

class UpdateDriver {
public:
  // `stop` (may be null) is read at every wait; set from any thread.
  UpdateDriver(SerialLine* line, ImageSource* image, UpdateClock* clock,
               const std::atomic<bool>* stop);

  // The whole update: the handshake, then the transfer.
  proto::UpdateOutcome Run(const proto::UpdateProfile& profile, const proto::PacketFormat& format,
                           proto::UpdateObserver* observer);
  // The handshake alone: true when it lets the transfer go ahead (*address is then chosen);
  // false when it ended the update (the outcome in *outcome when given).
  bool RunHandshake(const proto::UpdateProfile& profile, const proto::PacketFormat& format,
                    proto::UpdateObserver* observer, uint32_t* address,
                    proto::UpdateOutcome* outcome = nullptr);
  // The transfer alone, to `address`.
  proto::UpdateOutcome RunTransfer(const proto::UpdateProfile& profile,
                                   const proto::PacketFormat& format,
                                   proto::UpdateObserver* observer, uint32_t address);

private:
  // Carries out the core's actions from `step` on; returns at the end, or once the transfer
  // is about to begin when `untilTransfer`.
  proto::Update::Step Drive(proto::Update* update, proto::Update::Step step, bool untilTransfer);
  bool Stopped() const { return m_stop && m_stop->load(); }
  // Pauses `ms` unless a stop was asked for; false when one was.
  bool Pause(unsigned ms);

  SerialLine* m_line;
  ImageSource* m_image;
  UpdateClock* m_clock;
  const std::atomic<bool>* m_stop;
};
