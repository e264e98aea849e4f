// The version handshake as a pure state machine: told each outcome (the query written, a chunk
// read, the line hung up, the image measured), it answers with the next action and the report
// that goes before it. It does no I/O and reads no clock: the caller writes the query, waits
// and reads, measures the image, and feeds the outcomes back.
//
// Every step is a report (code 0: none) followed by one action; the report goes out before the
// action is carried out. Once finished, the machine stays finished.
//
// Rules it keeps:
//   - the query goes first; a failed write of it is a link error;
//   - the first chunk is read right after the query, every later one after a pause of
//     kHandshakePollMs; `polls` chunks after the first, the time is up: the next chunk read is
//     dropped and the older loader's address is taken (not an error);
//   - every accepted reply in a chunk counts, in order: the image is measured (an image that
//     cannot be measured is a read error), an unknown size code or an image larger than it
//     allows is a size error (no version report for that reply), else the version is
//     reported; major 2 or more takes the current address at once and drops the rest of the
//     chunk, an older major goes on scanning and polling;
//   - how a reply is assembled is chosen once, for the front end:
//       kEachChunk    each chunk is scanned by itself: a reply counts only when all its bytes
//                     came in one chunk, and a hung-up line is read as an empty chunk;
//       kAcrossChunks a reply may come over any number of chunks within the same window, and
//                     a line that hangs up ends the handshake (nothing more can come).
#pragma once
#include <cstddef>
#include <cstdint>
#include "flash/protocol.h"

namespace proto {

// Bytes the handshake reads at a time.
constexpr int kReplyChunk = 16;
// Polls after the first read, kHandshakePollMs apart: about two seconds for the reply.
constexpr int kHandshakePolls = 200;
constexpr int kHandshakePollMs = 10;

enum class ReplyAssembly { kEachChunk, kAcrossChunks };

class Handshake {
public:
  enum class Action {
    kSendQuery,     // write the version query (Query())
    kRead,          // wait Step::waitMs, then read up to kReplyChunk bytes and feed them
    kMeasureImage,  // a reply came: measure the image, feed OnImageMeasured
    kFinish,        // done: Step::result says how
  };

  enum class Result {
    kPending,
    kCurrent,     // a reply with major 2 or more: the current loader's address
    kLegacy,      // no such reply in time: the older loader's address
    kLinkError,   // the query could not be written
    kReadError,   // the image could not be measured
    kSizeError,   // unknown size code, or the image does not fit
    kHungUp,      // the line hung up (kAcrossChunks only)
  };

  struct Step {
    int reportCode = 0;  // a status code to report first, 0 for none
    uint32_t reportValue = 0;
    Action action = Action::kFinish;
    int waitMs = 0;                  // kRead: pause this long before the read
    Result result = Result::kPending;  // kFinish
    uint32_t address = 0;            // kFinish with kCurrent or kLegacy
  };

  explicit Handshake(ReplyAssembly assembly, int polls = kHandshakePolls);

  Step Start();
  Step OnWritten(bool ok);
  // `length` bytes read (0 when nothing came); bytes past kReplyChunk are not looked at.
  Step OnRead(const uint8_t* chunk, size_t length);
  // The read found the line hung up.
  Step OnHangUp();
  Step OnImageMeasured(bool ok, uint32_t imageLength);

  // The 6-byte query that kSendQuery writes.
  const uint8_t* Query() const { return m_query; }
  int QueryLength() const { return kVersionQueryLength; }

  // The last accepted reply (also one refused for its size), if any came.
  bool HaveReply() const { return m_haveReply; }
  const VersionReply& LastReply() const { return m_reply; }
  Result GetResult() const { return m_result; }
  bool Finished() const { return m_pending == Action::kFinish; }

private:
  Step Do(Action action, int waitMs = 0);
  Step Finish(Result result, int reportCode, uint32_t address = 0);
  Step Scan();
  Step Pending() const;

  ReplyAssembly m_assembly;
  int m_polls;
  Action m_pending = Action::kSendQuery;
  int m_waitMs = 0;
  bool m_started = false;
  int m_reads = 0;  // chunks read so far; the first comes right after the query
  uint8_t m_query[kVersionQueryLength];
  uint8_t m_chunk[kReplyChunk];
  size_t m_chunkLength = 0;
  size_t m_pos = 0;  // next byte of the chunk to scan
  ReplyAssembler m_assembler;
  bool m_haveReply = false;
  VersionReply m_reply = {};
  Result m_result = Result::kPending;
  uint32_t m_address = 0;
};

}  // namespace proto
