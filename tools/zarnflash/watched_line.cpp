// A serial line that traces what passes, without changing it.
#include "tools/zarnflash/watched_line.h"

#include <cstdio>

std::string HexBytes(const unsigned char* data, unsigned length) {
  std::string out;
  char pair[4];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", data[i]);
    out += pair;
  }
  return out;
}

std::string AnswerName(uint8_t answer) {
  switch (answer) {
    case proto::kACK: return "ACK";
    case proto::kNAK: return "NAK";
    case proto::kCAN: return "CAN";
    case proto::kCrcMode: return "'C'";
    case proto::kEOT: return "EOT";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", answer);
      return text;
    }
  }
}

std::string DescribeWrite(const proto::UpdateEvent& e) {
  const char* result = e.written ? "" : " (write failed)";
  if (e.write == proto::WriteKind::kPacket || e.write == proto::WriteKind::kResend) {
    char text[96];
    const uint8_t* p = e.bytes;
    std::snprintf(text, sizeof text, "-> %spacket %u: head %02X, sequence %u, CRC %02X%02X%s",
                  e.write == proto::WriteKind::kResend ? "again " : "", e.packet, p[0], p[1],
                  p[e.length - 2], p[e.length - 1], result);
    return text;
  }
  if (e.write == proto::WriteKind::kEot) return std::string("-> EOT") + result;
  return "-> " + HexBytes(e.bytes, static_cast<unsigned>(e.length)) + result;
}

WatchedLine::WatchedLine(CSerialPort* port, LineTracer* tracer, bool trace)
    : m_port(port), m_tracer(tracer), m_trace(trace) {}

void WatchedLine::Trace(const std::string& text) const {
  if (m_trace) m_tracer->OnTrace(text);
}

void WatchedLine::CheckHangUp() {
  if (m_hungUpTraced || !m_port->HungUp()) return;
  m_hungUpTraced = true;
  Trace("line hung up");
}

unsigned WatchedLine::Read(unsigned char* buffer, unsigned max) {
  const unsigned got = m_port->Read(buffer, max);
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
  Trace("<- " + AnswerName(*out));
  return 1;
}

void WatchedLine::Close() {
  if (m_port->IsOpen() && m_transferUnderway && m_stop && m_stop->load()) {
    // Two in a row: a receiver takes a lone CAN for noise.
    const unsigned char cancel[] = {proto::kCAN, proto::kCAN};
    m_port->Write(cancel, sizeof cancel);
    Trace("wrote CAN CAN: the transfer is cancelled");
  }
  m_port->Close();
}
