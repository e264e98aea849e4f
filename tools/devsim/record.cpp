// The record of each update (begun, counted, answered, ended and verified), the actions the
// receiver emits, and which fault of the table acts.
#include <cstdarg>
#include <cstdio>

#include "flash/protocol.h"
#include "tools/devsim/receiver.h"

namespace devsim {

bool Receiver::FaultActive() const {
  // Between updates the next update's number decides.
  int update = m_inUpdate ? m_cur.update : m_updates + 1;
  return m_opt.faultUpdate == 0 || m_opt.faultUpdate == update;
}

const FaultRow* Receiver::Armed(Moment when) const {
  const FaultRow& row = RowOf(m_opt.fault);
  return row.when == when && FaultActive() ? &row : nullptr;
}

const FaultRow* Receiver::Take(Moment when) {
  const FaultRow* row = Armed(when);
  if (row) m_cur.faultFired = true;
  return row;
}

void Receiver::Log(const char* format, ...) const {
  if (!m_opt.verbose) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_epoch).count();
  std::fprintf(stderr, "devsim %6lld.%03lld ", static_cast<long long>(ms / 1000),
               static_cast<long long>(ms % 1000));
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void Receiver::Error(const std::string& text) {
  Log("error: %s", text.c_str());
  m_cur.errors.push_back(text);
}

void Receiver::Send(std::vector<Action>* out, std::vector<uint8_t> bytes) {
  Action a;
  a.kind = Action::kWrite;
  a.bytes = std::move(bytes);
  a.update = m_inUpdate ? m_cur.update : 0;
  out->push_back(std::move(a));
}

void Receiver::Pause(std::vector<Action>* out, int ms) {
  Action a;
  a.kind = Action::kPause;
  a.pauseMs = ms;
  out->push_back(a);
}

void Receiver::HangUp(std::vector<Action>* out) {
  m_state = State::kGone;
  Action a;
  a.kind = Action::kHangUp;
  out->push_back(a);
}

void Receiver::Flush(std::vector<Action>* out) {
  Action a;
  a.kind = Action::kFlushInput;
  out->push_back(a);
}

void Receiver::Nak(std::vector<Action>* out) {
  ++m_cur.naks;
  Send(out, {proto::kNAK});
}

// `bytes` more came from the updater in this update; the first of them began to arrive at
// `began`.
void Receiver::Count(size_t bytes, TimePoint began) {
  if (m_cur.rx == 0) m_cur.firstByte = began;
  m_cur.rx += bytes;
}

void Receiver::Wrote(int update, size_t bytes, TimePoint end) {
  if (update == 0) return;  // an invitation belongs to no update
  Result* r = nullptr;
  if (m_inUpdate && m_cur.update == update) {
    r = &m_cur;
  } else {
    for (auto it = m_finished.rbegin(); it != m_finished.rend() && !r; ++it)
      if (it->update == update) r = &*it;
  }
  if (!r) return;
  r->tx += bytes;
  ++r->answers;
  if (r->rx > 0)
    r->spanMs = std::chrono::duration<double, std::milli>(end - r->firstByte).count();
}

void Receiver::BeginUpdate() {
  if (m_inUpdate) EndUpdate();  // a new query or command after an unfinished one
  m_inUpdate = true;
  m_cur = Result();
  m_cur.update = ++m_updates;
  m_cur.verifyRequested = m_expected != nullptr;
  if (FaultActive()) m_cur.fault = m_opt.fault;
  m_faultUses = 0;
  Log("update %d begins", m_cur.update);
}

void Receiver::EndUpdate() {
  if (!m_inUpdate) return;
  m_cur.ended = true;
  const bool lengthOnTheWire = LengthOnTheWire();
  if (!lengthOnTheWire) m_cur.bytes = m_cur.length = static_cast<uint32_t>(m_cur.data.size());
  if (m_cur.verifyRequested) {
    const std::string note = Mismatch(m_cur, *m_expected, lengthOnTheWire, m_lastBlock);
    m_cur.verified = note.empty();
    if (m_cur.verified && !lengthOnTheWire)
      m_cur.bytes = m_cur.length = static_cast<uint32_t>(m_expected->size());
    // A fault's own note ("cancelled at packet 3") says more than "transfer not completed".
    if (m_cur.note.empty()) m_cur.note = note;
  }
  Log("update %d ends: %s", m_cur.update, Summary(m_cur).c_str());
  m_finished.push_back(std::move(m_cur));
  m_cur = Result();
  m_inUpdate = false;
  if (m_state != State::kMuted && m_state != State::kGone) m_state = State::kFrontEnd;
  m_buf.clear();
  UpdateEnded();
}

}  // namespace devsim
