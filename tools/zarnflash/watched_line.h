// A serial line that traces what the update hears, for --verbose: the handshake's reads in
// hex, each answer byte by name, a line that hangs up. What the update writes (the cancel a
// stop writes included) is traced from the core's events (DescribeWrite). It passes every call
// on to the port and never changes what passes.
#pragma once
#include <cstdint>
#include <string>

#include "flash/update.h"
#include "link/serial_port.h"

class LineTracer {
public:
  virtual void OnTrace(const std::string& text) = 0;

protected:
  ~LineTracer() {}
};

class WatchedLine : public SerialLine {
public:
  WatchedLine(CSerialPort* port, LineTracer* tracer, bool trace);

  int IsOpen() const override { return m_port->IsOpen(); }
  void Close() override { m_port->Close(); }
  int Write(const unsigned char* data, unsigned length) override { return m_port->Write(data, length); }
  unsigned Read(unsigned char* buffer, unsigned max) override;
  int WaitByte(unsigned char* out, unsigned timeoutMs) override;
  int HungUp() const override { return m_port->HungUp(); }

private:
  void Trace(const std::string& text) const;
  void CheckHangUp();

  CSerialPort* m_port;
  LineTracer* m_tracer;
  bool m_trace;
  bool m_hungUpTraced = false;
};

// "24 56 00 56 3F 3F": bytes as hex pairs.
std::string HexBytes(const unsigned char* data, unsigned length);
// A write of the update as the trace shows it: frames in hex, packets named (head, sequence,
// CRC), never dumped.
std::string DescribeWrite(const proto::UpdateEvent& written);
