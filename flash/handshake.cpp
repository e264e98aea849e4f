// The version handshake: decides the next action from the replies found in what was read.
#include "flash/handshake.h"

#include <algorithm>
#include <cstring>

#include "flash/status_codes.h"

namespace proto {

Handshake::Handshake(ReplyAssembly assembly, int polls) : m_assembly(assembly), m_polls(polls) {
  // The query is built once here, so Query() holds its bytes before Start asks for them to be
  // written.
  BuildVersionQuery(m_query);
}

Handshake::Step Handshake::Pending() const {
  Step step;
  step.action = m_pending;
  step.waitMs = m_waitMs;
  step.result = m_result;
  step.address = m_address;
  return step;
}

Handshake::Step Handshake::Do(Action action, int waitMs) {
  m_pending = action;
  m_waitMs = waitMs;
  return Pending();
}

// The report code is set only on the returned step, not kept, so a later Pending() repeats the
// finish without its report.
Handshake::Step Handshake::Finish(Result result, int reportCode, uint32_t address) {
  m_result = result;
  m_address = address;
  Step step = Do(Action::kFinish);
  step.reportCode = reportCode;
  return step;
}

Handshake::Step Handshake::Start() {
  // A second Start does not send the query again; it repeats whatever action is pending.
  if (m_started) return Pending();
  m_started = true;
  return Do(Action::kSendQuery);
}

Handshake::Step Handshake::OnWritten(bool ok) {
  if (m_pending != Action::kSendQuery || !m_started) return Pending();
  if (!ok) return Finish(Result::kLinkError, STATUS_LINK_ERROR);
  // The first read follows the query with no pause; Scan asks for kHandshakePollMs before each
  // later one.
  return Do(Action::kRead, 0);
}

Handshake::Step Handshake::OnRead(const uint8_t* chunk, size_t length) {
  if (m_pending != Action::kRead) return Pending();
  // The count is compared before it is incremented: with polls 200, chunks 0 to 200 are scanned
  // and the 202nd read finishes as kLegacy.
  if (m_reads++ > m_polls) return Finish(Result::kLegacy, 0, kAddressLegacy);
  m_chunkLength = std::min<size_t>(length, kReplyChunk);
  if (m_chunkLength) std::memcpy(m_chunk, chunk, m_chunkLength);
  m_pos = 0;
  // Dropping a partly assembled frame here is what makes kEachChunk accept only replies that
  // arrived whole in one chunk.
  if (m_assembly == ReplyAssembly::kEachChunk) m_assembler.Reset();
  return Scan();
}

Handshake::Step Handshake::OnHangUp() {
  if (m_pending != Action::kRead) return Pending();
  // The window's handshake never looked at the line's state: it polls on until its time is up.
  if (m_assembly == ReplyAssembly::kEachChunk) return OnRead(nullptr, 0);
  return Finish(Result::kHungUp, STATUS_LINK_ERROR);
}

Handshake::Step Handshake::Scan() {
  while (m_pos < m_chunkLength) {
    // m_pos survives the return, so when an older major goes back to Scan, it resumes at the byte
    // after that reply.
    if (m_assembler.Feed(m_chunk[m_pos++], &m_reply)) {
      m_haveReply = true;
      return Do(Action::kMeasureImage);
    }
  }
  return Do(Action::kRead, kHandshakePollMs);
}

Handshake::Step Handshake::OnImageMeasured(bool ok, uint32_t imageLength) {
  if (m_pending != Action::kMeasureImage) return Pending();
  if (!ok) return Finish(Result::kReadError, STATUS_READ_ERROR);
  if (!ImageFits(m_reply.sizeCode, imageLength)) return Finish(Result::kSizeError, STATUS_SIZE_ERROR);
  const uint32_t version = m_reply.major * 256u + m_reply.minor;
  // The version report is attached even when Scan asks for another read or measurement, so it goes
  // out before that action; a size error returned above carries none.
  Step step = m_reply.major >= 2 ? Finish(Result::kCurrent, 0, kAddressCurrent) : Scan();
  step.reportCode = STATUS_DEVICE_VERSION;
  step.reportValue = version;
  return step;
}

}  // namespace proto
