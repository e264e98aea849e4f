// Pure protocol logic: frames, reply scanning, CRC-16 and packets, limits and progress.
#include "flash/protocol.h"

#include <cstring>

namespace proto {
namespace {

// table[i] is the CRC of the single byte i, polynomial 0x1021.
struct CrcTable {
  // entry[i] is the CRC of byte i from a zero start, so Crc16 folds in each byte with one shift,
  // one xor and one lookup.
  uint16_t entry[256];
  CrcTable() {
    for (int i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      entry[i] = crc;
    }
  }
};
// Built once during static initialization, before main runs.
const CrcTable kCrcTable;

}  // namespace

void PutLe32(uint8_t* out, uint32_t value) {
  // Lowest byte first: 4096 is written 00 10 00 00.
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

uint8_t FrameChecksum(const uint8_t* data, size_t length) {
  uint8_t sum = 0;
  // Wraps modulo 256: 0xF0 plus 0x20 gives 0x10.
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

int BuildVersionQuery(uint8_t* out) {
  out[0] = kFrameStart;
  out[1] = kCmdVersion;
  out[2] = 0;
  // out needs room for 6 bytes; the checksum covers only the letter and the zero length.
  out[3] = FrameChecksum(out + 1, 2);
  out[4] = kFrameEnd;
  out[5] = kFrameEnd;
  return kVersionQueryLength;
}

int BuildDownloadCommand(uint8_t* out, uint32_t address, uint32_t imageLength) {
  out[0] = kFrameStart;
  out[1] = kCmdDownload;
  // Payload of 9: four address bytes, four length bytes and the constant, so with 6 bytes of
  // framing the frame is 15 bytes.
  out[2] = 9;
  PutLe32(out + 3, address);
  PutLe32(out + 7, imageLength);
  out[11] = kDownloadConstant;
  // Sums bytes 1 to 11: letter, length and all nine payload bytes.
  out[12] = FrameChecksum(out + 1, 11);
  out[13] = kFrameEnd;
  out[14] = kFrameEnd;
  return kDownloadCommandLength;
}

uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc) {
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable.entry[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

int BuildPacket(uint8_t* frame, uint8_t head, uint8_t sequence, const uint8_t* data, int length,
                int packetSize) {
  // frame must hold packetSize bytes, and length + 5 must not exceed packetSize, or the data runs
  // into the CRC bytes.
  std::memcpy(frame + 3, data, static_cast<size_t>(length));
  const uint16_t crc = Crc16(data, static_cast<size_t>(length));
  frame[0] = head;
  frame[1] = sequence;
  frame[2] = static_cast<uint8_t>(255 - sequence);
  frame[packetSize - 2] = static_cast<uint8_t>(crc >> 8);
  frame[packetSize - 1] = static_cast<uint8_t>(crc);
  return packetSize;
}

bool ReplyAssembler::Feed(uint8_t b, VersionReply* reply) {
  if (m_held == 0 && b != kFrameStart) return false;
  m_area[m_held++] = b;
  // The 16th byte without a complete frame drops everything held, so only a length byte of 9 or
  // less (9 + 6 = 15) can complete.
  if (m_held == kCapacity) {
    m_held = 0;
    return false;
  }
  const bool complete = b == kFrameEnd && m_held >= kFrameOverhead &&
                        m_area[m_held - 2] == kFrameEnd && m_held == m_area[2] + kFrameOverhead;
  if (!complete) return false;
  const int k = m_held;
  // m_held is cleared before the checks, so after a rejected frame the search for '$' starts
  // again.
  m_held = 0;
  // The checksum sits three bytes before the end and covers bytes 1 to k - 4: letter, length and
  // payload.
  if (m_area[k - 3] != FrameChecksum(m_area + 1, static_cast<size_t>(k - 4)) ||
      m_area[1] != kCmdVersion)
    return false;
  // The fields stand at offsets 3 to 5 whatever the length byte says.
  reply->major = m_area[3];
  reply->minor = m_area[4];
  reply->sizeCode = m_area[5];
  return true;
}

// Each scanner has its own assembler, so nothing carries over from one chunk to the next.
ReplyScanner::ReplyScanner(const uint8_t* chunk, size_t length) : m_chunk(chunk), m_length(length) {}

bool ReplyScanner::Next(VersionReply* reply) {
  while (m_pos < m_length)
    if (m_assembler.Feed(m_chunk[m_pos++], reply)) return true;
  return false;
}

TransferPlan PlanTransfer(uint32_t imageLength, int blockSize) {
  TransferPlan plan;
  const uint32_t size = static_cast<uint32_t>(blockSize);
  // Rounds up: 2500 bytes in 1024-byte blocks gives 2 + 1 = 3 blocks; blockSize must not be 0.
  plan.blocks = imageLength / size + (imageLength % size ? 1 : 0);
  // A 998-block image gets step 9; any image under 200 blocks gets step 1.
  plan.step = plan.blocks / 100;
  if (plan.step == 0) plan.step = 1;
  return plan;
}

int ProgressAfter(const TransferPlan& plan, uint32_t sent) {
  // With step 1, three blocks report 33, 66 and 100; the 64-bit product keeps sent * 100 from
  // overflowing, and zero blocks report nothing.
  if (plan.step == 1) return plan.blocks ? static_cast<int>(uint64_t(sent) * 100 / plan.blocks) : -1;
  // With step 9, reports fall at sent 1, 10, 19 and so on, with the values 0, 1, 2.
  if (sent % plan.step != 1) return -1;
  return static_cast<int>(sent / plan.step);
}

}  // namespace proto
