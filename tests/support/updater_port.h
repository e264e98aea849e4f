// The updater's end of a pty for the device's tests, raw as the loader opens it, and the
// updater's steps written out byte for byte on it: the version query, the download command,
// the packets and the EOTs.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/device_bytes.h"
#include "tests/support/hang_guard.h"

constexpr int kTimeout = -1;  // Port::Answer: nothing came
constexpr int kHungUp = -2;   // Port::Answer: the device closed the line

inline std::string TempFile(const Bytes& content) {
  static int counter = 0;
  std::string path = testing::TempDir() + "devsim_test_" + std::to_string(getpid()) + "_" +
                     std::to_string(counter++) + ".bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), content.size());
  return path;
}

// The updater's end of the pty, raw, as the loader opens it.
class Port {
public:
  explicit Port(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (m_fd >= 0) {
      termios tio;
      tcgetattr(m_fd, &tio);
      cfmakeraw(&tio);
      tcsetattr(m_fd, TCSANOW, &tio);
    }
  }
  ~Port() {
    if (m_fd >= 0) close(m_fd);
  }
  bool IsOpen() const { return m_fd >= 0; }

  void Write(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = write(m_fd, b.data() + done, b.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  // Whether something is there to be read (or the line hung up) within `ms`; nothing is read.
  bool Waiting(int ms) {
    pollfd p = {m_fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  // One answer byte within `ms`, kTimeout, or kHungUp.
  int Answer(int ms = kHangGuardMs) {
    if (!Waiting(ms)) return kTimeout;
    uint8_t b;
    ssize_t n = read(m_fd, &b, 1);
    return n == 1 ? b : kHungUp;
  }

  // What arrives, each read's bytes one chunk: until `bytes` bytes have come (as long as that
  // takes, up to the hang guard), then whatever else comes within `settleMs` more.
  std::vector<Bytes> Chunks(size_t bytes, int settleMs) {
    std::vector<Bytes> chunks;
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    bool settling = false;
    for (;;) {
      if (!settling && got >= bytes) {
        settling = true;
        end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !Waiting(left)) return chunks;
      Bytes b(256);
      ssize_t n = read(m_fd, b.data(), b.size());
      if (n <= 0) return chunks;
      b.resize(static_cast<size_t>(n));
      got += b.size();
      chunks.push_back(b);
    }
  }

private:
  int m_fd = -1;
};

// Takes the version reply off the line, unread, once all of it has come.
inline void SkipReply(Port& port) { port.Chunks(proto::kVersionReplyLength, 0); }

// Sends `image` from packet `first` on as the updater does, sending a packet again after a NAK;
// then four EOTs, the first of them ACKed. Returns the NAKs met.
inline unsigned SendPackets(Port& port, const Bytes& image, size_t first = 1, int block = 1024) {
  unsigned naks = 0;
  for (size_t i = first; i <= Blocks(image.size(), block); ++i) {
    const Bytes p = Packet(static_cast<uint8_t>(i), image, (i - 1) * block, block);
    int answer;
    do {
      port.Write(p);
      answer = port.Answer();
    } while (answer == proto::kNAK && ++naks < 10);
    EXPECT_EQ(answer, proto::kACK) << "packet " << i;
    if (answer != proto::kACK) return naks;
  }
  port.Write(kEots);
  EXPECT_EQ(port.Answer(), proto::kACK);
  return naks;
}

// The updater's whole update of `image` to 0x1000: query, download command, packets, EOTs.
// Returns the NAKs met.
inline unsigned Update(Port& port, const Bytes& image) {
  port.Write(Query());
  SkipReply(port);
  port.Write(Download(0x1000, static_cast<uint32_t>(image.size())));
  EXPECT_EQ(port.Answer(), proto::kCrcMode);
  return SendPackets(port, image);
}
