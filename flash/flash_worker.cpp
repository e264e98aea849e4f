// The flash worker: one thread per update that runs the handshake and the transfer, and the
// reopening of the loader's port before it starts.
#include "flash/flash.h"

namespace {

// One worker for the whole process.
struct WorkerRecord {
  StatusChannel* channel = nullptr;
  CFLASH* loader = nullptr;
  ThreadRef thread;
};
WorkerRecord g_worker;

}  // namespace

int CFLASH::OpenLink(int port) {
  if (m_port.IsOpen()) m_port.Close();
  return m_port.Open(port, proto::kLineBaud);
}

int CFLASH::StartFlashThread(StatusChannel* channel, CFLASH* flash) {
  // Two workers on one loader would share its port and buffers: a start while one still
  // runs is refused.
  if (!WaitForThread(g_worker.thread, 0)) return 0;
  ReleaseThread(&g_worker.thread);
  g_worker.channel = channel;
  g_worker.loader = flash;
  flash->m_status = channel;
  flash->ClearStop();
  if (!StartThread(&CFLASH::FlashThreadProc, nullptr, &g_worker.thread)) return 0;
  return RaiseThreadPriority(g_worker.thread) ? 1 : 0;
}

unsigned CFLASH::FlashThreadProc(void* /*parameter*/) {
  CFLASH* flash = g_worker.loader;
  // The handshake and the transfer in one run. After a failed handshake the port stays open:
  // the next OpenLink, or the loader's destruction, closes it. A failed transfer adds
  // STATUS_RESET after its own report, once the file and the port are closed.
  const proto::UpdateOutcome outcome =
      flash->Driver().Run(proto::kWindowProfile, flash->Format(), &flash->m_eventReports);
  flash->m_startAddress = outcome.address;
  flash->m_lastCounts = outcome.counts;
  if (!outcome.success && outcome.transferBegun) flash->Report(STATUS_RESET, 0);
  return 0;
}

bool CFLASH::WaitFlashThread(unsigned timeoutMs) { return WaitForThread(g_worker.thread, timeoutMs); }
