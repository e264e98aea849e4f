// A serial line that traces what passes, without changing it.
#include "tools/zarnflash/watched_line.h"

#include <cstdio>

#include "flash/outcome_words.h"

std::string HexBytes(const unsigned char* data, unsigned length) {
  std::string out;
  char pair[4];
  for (unsigned i = 0; i < length; ++i) {
    // Each pair after the first gets a leading space, so {0x24, 0x56} gives "24 56"; pair holds at
    // most three characters and the terminator.
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", data[i]);
    out += pair;
  }
  return out;
}

std::string DescribeWrite(const proto::UpdateEvent& e) {
  const char* result = e.written ? "" : " (write failed)";
  if (e.write == proto::WriteKind::kPacket || e.write == proto::WriteKind::kResend) {
    char text[96];
    const uint8_t* p = e.bytes;
    // The packet's first byte is shown as its head, the second as its sequence, and the last two
    // as its CRC, so the frame must be at least two bytes long.
    std::snprintf(text, sizeof text, "-> %spacket %u: head %02X, sequence %u, CRC %02X%02X%s",
                  e.write == proto::WriteKind::kResend ? "again " : "", e.packet, p[0], p[1],
                  p[e.length - 2], p[e.length - 1], result);
    return text;
  }
  if (e.write == proto::WriteKind::kEot) return std::string("-> EOT") + result;
  if (e.write == proto::WriteKind::kCancel)
    return std::string("-> CAN CAN: the transfer is cancelled") + result;
  // Any other write is dumped whole in hex.
  return "-> " + HexBytes(e.bytes, static_cast<unsigned>(e.length)) + result;
}

WatchedLine::WatchedLine(CSerialPort* port, LineTracer* tracer, bool trace)
    : m_port(port), m_tracer(tracer), m_trace(trace) {}

void WatchedLine::Trace(const std::string& text) const {
  if (m_trace) m_tracer->OnTrace(text);
}

void WatchedLine::CheckHangUp() {
  // The hang-up is traced at most once per line, and only after a read or wait that got nothing.
  if (m_hungUpTraced || !m_port->HungUp()) return;
  m_hungUpTraced = true;
  Trace("line hung up");
}

unsigned WatchedLine::Read(unsigned char* buffer, unsigned max) {
  const unsigned got = m_port->Read(buffer, max);
  // An empty read is not traced; it only prompts the hang-up check.
  if (!got) {
    CheckHangUp();
    return 0;
  }
  Trace("<- " + HexBytes(buffer, got));
  return got;
}

int WatchedLine::WaitByte(unsigned char* out, unsigned timeoutMs) {
  const int got = m_port->WaitByte(out, timeoutMs);
  if (!got) {
    CheckHangUp();
    return 0;
  }
  // A single answer byte is traced by its name, not in hex.
  Trace("<- " + proto::AnswerName(*out));
  return 1;
}
