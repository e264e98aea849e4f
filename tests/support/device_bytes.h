// What the updater sends the device, byte for byte, for the device's tests: the version query,
// the download command, any frame, data packets cut from an image, and the reply it expects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flash/device_codec.h"
#include "flash/protocol.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Query() {
  Bytes q(proto::kVersionQueryLength);
  proto::BuildVersionQuery(q.data());
  return q;
}

inline Bytes Download(uint32_t address, uint32_t length) {
  Bytes d(proto::kDownloadCommandLength);
  proto::BuildDownloadCommand(d.data(), address, length);
  return d;
}

inline Bytes Reply(uint8_t major, uint8_t minor, uint8_t sizeCode) {
  Bytes r(proto::kVersionReplyLength);
  proto::BuildVersionReply(r.data(), major, minor, sizeCode);
  return r;
}

// A frame with the right checksum around any payload.
inline Bytes Frame(uint8_t letter, const Bytes& payload) {
  Bytes f(payload.size() + proto::kFrameOverhead);
  proto::BuildFrame(f.data(), letter, payload.data(), static_cast<int>(payload.size()));
  return f;
}

// Packet `seq` with `block` bytes of `image` from `offset`, the rest filled with 0x1A.
inline Bytes Packet(uint8_t seq, const Bytes& image, size_t offset, int block = 1024) {
  Bytes data(block, proto::kPadByte);
  for (size_t i = 0; i < static_cast<size_t>(block) && offset + i < image.size(); ++i)
    data[i] = image[offset + i];
  Bytes p(block + proto::kPacketOverhead);
  proto::BuildPacket(p.data(), block == 1024 ? proto::kSTX : proto::kSOH, seq, data.data(), block,
                     static_cast<int>(p.size()));
  return p;
}

inline size_t Blocks(size_t length, int block) { return (length + block - 1) / block; }

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kEots = {proto::kEOT, proto::kEOT, proto::kEOT, proto::kEOT};
