// CFLASH: the version handshake and the XMODEM-1K image transfer, each the update core run by
// its driver with the window's profile (the core's events become reports), and the frame
// writer and packet builder of the loader's interface, over the core's own.
#include "flash/flash.h"

BEGIN_MESSAGE_MAP(CFLASH, CWnd)
END_MESSAGE_MAP()

CFLASH::CFLASH()
    : m_block(), m_frame(), m_sequence(1), m_packetHead(proto::kUpdatePacket.head),
      m_blockSize(proto::kUpdatePacket.blockSize), m_packetSize(proto::kUpdatePacket.packetSize),
      m_startAddress(0),
      m_line(&m_port) {
  // The window's loader polls for each answer, giving the processor away between reads
  // without sleeping, so that an answer is taken the moment it is queued.
  m_port.SetInputWait(CSerialPort::kYield);
}

CFLASH::~CFLASH() { m_port.Close(); }

void CFLASH::Report(int code, uint32_t value) {
  // Once a stop has been asked for, nobody is listening any more.
  if (m_status && !m_stopRequested.load()) m_status->Send(code, value);
}

UpdateDriver CFLASH::Driver() {
  return UpdateDriver(m_line, &m_fileImage, &m_clock, &m_stopRequested);
}

proto::PacketFormat CFLASH::Format() const { return {m_packetHead, m_blockSize, m_packetSize}; }

int CFLASH::SendFrame(const unsigned char* data, int length) {
  return WriteWithRetries(m_line, &m_clock, data, length);
}

int CFLASH::QueryDevice() {
  uint32_t address = 0;
  if (!Driver().RunHandshake(proto::kWindowProfile, Format(), &m_eventReports, &address)) return 0;
  m_startAddress = address;
  return 1;
}

int CFLASH::SendImage() {
  const proto::UpdateOutcome outcome =
      Driver().RunTransfer(proto::kWindowProfile, Format(), &m_eventReports, m_startAddress);
  m_lastCounts = outcome.counts;
  return outcome.success ? 1 : 0;
}

int CFLASH::Crc16(const unsigned char* data, int length) {
  return proto::Crc16(data, static_cast<size_t>(length));
}

int CFLASH::BuildDataPacket(const unsigned char* data, int length) {
  const uint8_t sequence = m_sequence++;
  return proto::BuildPacket(m_frame, m_packetHead, sequence, data, length, m_packetSize);
}
