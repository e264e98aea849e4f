// CFLASH: the frame writer, the version handshake and the XMODEM-1K image transfer.
#include "flash/flash.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int kWriteAttempts = 5;
constexpr long long kAnswerTimeoutSeconds = 10;

// Calendar time in whole seconds, 64 bits wide on every platform (the i686 C runtime's time()
// is 32-bit).
int64_t CalendarSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BEGIN_MESSAGE_MAP(CFLASH, CWnd)
END_MESSAGE_MAP()

CFLASH::CFLASH()
    : m_block(), m_frame(), m_sequence(1), m_packetHead(proto::kUpdatePacket.head),
      m_blockSize(proto::kUpdatePacket.blockSize), m_packetSize(proto::kUpdatePacket.packetSize),
      m_startAddress(0),
      m_line(&m_port) {}

CFLASH::~CFLASH() { m_port.Close(); }

void CFLASH::Report(int code, uint32_t value) {
  // Once a stop has been asked for, nobody is listening any more.
  if (m_status && !m_stopRequested.load()) m_status->Send(code, value);
}

int CFLASH::SendFrame(const unsigned char* data, int length) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    if (m_line->Write(data, static_cast<unsigned>(length))) return 1;
    PauseMs(1);
  }
  return 0;
}

int CFLASH::QueryDevice() {
  // The handshake decides; this loop only moves bytes between the line, the file and it.
  proto::Handshake handshake(proto::ReplyAssembly::kEachChunk);
  for (proto::Handshake::Step step = handshake.Start();;) {
    if (step.reportCode) Report(step.reportCode, step.reportValue);
    switch (step.action) {
      case proto::Handshake::Action::kSendQuery:
        std::memcpy(m_frame, handshake.Query(), static_cast<size_t>(handshake.QueryLength()));
        step = handshake.OnWritten(SendFrame(m_frame, handshake.QueryLength()) != 0);
        break;
      case proto::Handshake::Action::kRead: {
        if (step.waitMs) {
          if (m_stopRequested.load()) return 0;
          PauseMs(static_cast<unsigned>(step.waitMs));
        }
        unsigned char chunk[proto::kReplyChunk];
        step = handshake.OnRead(chunk, m_line->Read(chunk, sizeof chunk));
        break;
      }
      case proto::Handshake::Action::kMeasureImage: {
        uint32_t length = 0;
        const bool ok = OpenImageFile(&length) != 0;
        m_file.Close();  // closed before the report: the window reads the header meanwhile
        step = handshake.OnImageMeasured(ok, length);
        break;
      }
      case proto::Handshake::Action::kFinish:
        if (step.address) m_startAddress = step.address;
        return step.address ? 1 : 0;
    }
  }
}

int CFLASH::Crc16(const unsigned char* data, int length) {
  return proto::Crc16(data, static_cast<size_t>(length));
}

int CFLASH::BuildDataPacket(const unsigned char* data, int length) {
  const uint8_t sequence = m_sequence++;
  return proto::BuildPacket(m_frame, m_packetHead, sequence, data, length, m_packetSize);
}

int CFLASH::WaitAnswer(uint8_t* answer) {
  // Waits in slices of at most a second so that a stop request is noticed promptly; the
  // overall limit is the same whole-second rule as one long ReadByte.
  const int64_t start = CalendarSeconds();
  for (;;) {
    if (m_line->ReadByte(answer, 0)) return 1;
    if (m_stopRequested.load() || CalendarSeconds() - start > kAnswerTimeoutSeconds) {
      *answer = 0;
      return 0;
    }
  }
}

int CFLASH::SendImage() {
  uint32_t length = 0;
  if (!OpenImage(&length)) {
    m_line->Close();
    return 0;
  }
  // The sender decides; this loop only moves bytes between the line, the file and it.
  proto::Sender sender(length, m_blockSize);
  m_lastCounts = proto::Sender::Counts();
  int packetLength = 0;
  uint32_t offset = 0;  // image bytes read into the blocks so far
  for (proto::Sender::Step step = sender.Start();;) {
    if (step.reportCode) Report(step.reportCode, step.reportValue);
    switch (step.action) {
      case proto::Sender::Action::kSendCommand: {
        const int n = proto::BuildDownloadCommand(m_frame, m_startAddress, length);
        step = sender.OnWritten(SendFrame(m_frame, n) != 0);
        break;
      }
      case proto::Sender::Action::kWaitAnswer: {
        uint8_t answer = 0;
        step = WaitAnswer(&answer) ? sender.OnAnswer(answer) : sender.OnTimeout();
        break;
      }
      case proto::Sender::Action::kRewindAndReadBlock:
        offset = 0;
        step = sender.OnBlockRead(RewindImage() && ReadAnnouncedBlock(length, &offset));
        break;
      case proto::Sender::Action::kReadBlock:
        step = sender.OnBlockRead(ReadAnnouncedBlock(length, &offset) != 0);
        break;
      case proto::Sender::Action::kSendPacket:
        m_sequence = step.sequence;
        packetLength = BuildDataPacket(m_block, m_blockSize);
        step = sender.OnWritten(SendFrame(m_frame, packetLength) != 0);
        break;
      case proto::Sender::Action::kResendPacket:
        step = sender.OnWritten(SendFrame(m_frame, packetLength) != 0);
        break;
      case proto::Sender::Action::kSendEot:
        m_frame[0] = proto::kEOT;
        step = sender.OnWritten(SendFrame(m_frame, 1) != 0);
        break;
      case proto::Sender::Action::kFinish:
        m_lastCounts = sender.GetCounts();
        m_file.Close();
        m_line->Close();
        return step.success ? 1 : 0;
    }
  }
}
