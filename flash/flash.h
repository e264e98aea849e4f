// CFLASH, the window's flash loader: the device's serial port, the image file and the transfer
// parameters, with the version handshake (QueryDevice), the image transfer (SendImage) and the
// worker that runs both in one go. The update itself is the core's (flash/update.h), run by
// its driver over the port, the image file and the system clock; CFLASH turns the core's
// events into status reports. The frame and block buffers, the sequence number, SendFrame,
// BuildDataPacket and Crc16 stay as the loader's interface over the core's own. Every failing
// operation reports its failure through the status channel before it returns 0, so callers
// only stop.
#pragma once
#include <atomic>
#include <cstdint>
#include "flash/protocol.h"
#include "flash/sender.h"
#include "flash/status.h"
#include "flash/update_driver.h"
#include "framework/cstring.h"
#include "framework/file.h"
#include "framework/thread.h"
#include "framework/wnd.h"
#include "link/serial_port.h"

class CFLASH : public CWnd {
public:
  CFLASH();
  ~CFLASH() override;

  // Image file (flash_image.cpp).
  void SetImagePath(const wchar_t* path);
  int ReadImageBlock(unsigned char* buffer, unsigned size);
  int32_t ReadDatabaseVersion();

  // Frames, handshake and transfer (flash.cpp).
  int SendFrame(const unsigned char* data, int length);
  int QueryDevice();
  int SendImage();
  int BuildDataPacket(const unsigned char* data, int length);
  int Crc16(const unsigned char* data, int length);

  // Worker (flash_worker.cpp). OpenLink (re)opens the port at the line's rate.
  int OpenLink(int port);
  // Starts the worker on `flash`, reporting to `channel`. Only one worker runs at a time.
  int StartFlashThread(StatusChannel* channel, CFLASH* flash);
#if defined(_WIN32)
  // The window's form: reports go to `window` as `message` (window_channel_win32.cpp).
  int StartFlashThread(HWND window, UINT message, CFLASH* flash);
#endif
  static unsigned FlashThreadProc(void* parameter);
  // Waits for the running worker, if any, to end; true when none runs after timeoutMs.
  static bool WaitFlashThread(unsigned timeoutMs);

  // The line the handshake and the transfer talk through: m_port unless another one is
  // plugged in (tests, fault injection). Null puts m_port back.
  void UseLine(SerialLine* line) { m_line = line ? line : &m_port; }

  // Where reports go when the loader is driven directly (tools, tests), without the worker.
  void SetStatusChannel(StatusChannel* channel) { m_status = channel; }
  // Asks a running handshake or transfer to give up at its next wait; it then fails without
  // another report (a transfer still closes the file and the port). Safe from any thread.
  void RequestStop() { m_stopRequested.store(true); }
  void ClearStop() { m_stopRequested.store(false); }

  // How the line behaved in the last transfer (packets, resends, restarts, time-outs, EOTs),
  // for tools that report link statistics. Read it once SendImage has returned.
  const proto::Sender::Counts& LastTransferCounts() const { return m_lastCounts; }

  // The port is the device's, held by value.
  CSerialPort m_port;
  CString m_imagePath;
  CFile m_file;
  unsigned char m_block[proto::kMaxBlockSize];
  unsigned char m_frame[proto::kMaxPacketSize];
  uint8_t m_sequence;
  uint8_t m_packetHead;
  int32_t m_blockSize;
  int32_t m_packetSize;
  uint32_t m_startAddress;

  DECLARE_MESSAGE_MAP()

private:
  // The image file as the driver reads it: m_file opened on m_imagePath for each use.
  class FileImage : public ImageSource {
  public:
    explicit FileImage(CFLASH* flash) : m_flash(flash) {}
    int Open(uint32_t* length) override { return m_flash->OpenImageFile(length); }
    int Rewind() override { return m_flash->RewindImage(); }
    int Read(uint8_t* buffer, unsigned size, unsigned* got) override {
      return m_flash->ReadImageBytes(buffer, size, got);
    }
    void Close() override { m_flash->m_file.Close(); }

  private:
    CFLASH* m_flash;
  };
  // The core's events as status reports: each event's report, nothing else.
  class EventReports : public proto::UpdateObserver {
  public:
    explicit EventReports(CFLASH* flash) : m_flash(flash) {}
    void OnEvent(const proto::UpdateEvent& event) override {
      if (event.reportCode) m_flash->Report(event.reportCode, event.reportValue);
    }

  private:
    CFLASH* m_flash;
  };

  void Report(int code, uint32_t value);
  UpdateDriver Driver();
  proto::PacketFormat Format() const;
  int OpenImageFile(uint32_t* length);  // opens m_file and measures it; 0 (closed) on failure
  int RewindImage();                    // back to the start of the open m_file; 0 on an error
  // ReadImageBlock that also tells how many of the bytes came from the file.
  int ReadImageBytes(unsigned char* buffer, unsigned size, unsigned* got);

  SerialLine* m_line;
  StatusChannel* m_status = nullptr;
  std::atomic<bool> m_stopRequested{false};
  proto::Sender::Counts m_lastCounts;
  FileImage m_fileImage{this};
  EventReports m_eventReports{this};
  SystemClock m_clock;
};
