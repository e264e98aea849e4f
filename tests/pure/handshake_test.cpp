// The version handshake's state machine on its own, in both ways of assembling a reply:
// scripted reads in, the trace of its actions and reports out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "flash/handshake.h"
#include "flash/status_codes.h"

namespace {

using proto::Handshake;
using proto::ReplyAssembly;
using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A 'V' reply frame with major, minor and size code, its checksum right unless told otherwise.
Bytes Reply(uint8_t major, uint8_t minor, uint8_t sizeCode, int checksumDelta = 0) {
  Bytes f = {'$', 'V', 3, major, minor, sizeCode};
  f.push_back(static_cast<uint8_t>(proto::FrameChecksum(f.data() + 1, f.size() - 1) + checksumDelta));
  f.push_back('?');
  f.push_back('?');
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Part(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// What the line and the file do: one chunk per read, then nothing (or a hung-up line).
struct Script {
  std::vector<Bytes> reads;
  bool hangUp = false;      // reads past the script find the line hung up
  bool queryFails = false;
  bool measureFails = false;
  uint32_t imageLength = 1024;
};

const char* ResultName(Handshake::Result r) {
  switch (r) {
    case Handshake::Result::kPending: return "pending";
    case Handshake::Result::kCurrent: return "current";
    case Handshake::Result::kLegacy: return "legacy";
    case Handshake::Result::kLinkError: return "link";
    case Handshake::Result::kReadError: return "read";
    case Handshake::Result::kSizeError: return "size";
    case Handshake::Result::kHungUp: return "hung-up";
  }
  return "?";
}

// Runs the handshake to its end: "Q" query written, "r" a read, "h" a read of a hung-up line,
// "M" image measured, "!" after a failed write or measure, "[code:value]" a report; a run of
// one token is written "r*N". The end: "=result address after T ms" of pauses.
std::string Trace(ReplyAssembly assembly, const Script& script) {
  Handshake handshake(assembly);
  std::vector<std::string> tokens;
  size_t read = 0;
  int waited = 0;
  Handshake::Step step = handshake.Start();
  for (int guard = 0; guard < 1000; ++guard) {
    if (step.reportCode)
      tokens.push_back("[" + std::to_string(step.reportCode) + ":" +
                       std::to_string(step.reportValue) + "]");
    switch (step.action) {
      case Handshake::Action::kSendQuery:
        EXPECT_EQ(Bytes({0x24, 0x56, 0x00, 0x56, 0x3F, 0x3F}),
                  Bytes(handshake.Query(), handshake.Query() + handshake.QueryLength()));
        tokens.push_back(script.queryFails ? "Q!" : "Q");
        step = handshake.OnWritten(!script.queryFails);
        break;
      case Handshake::Action::kRead:
        waited += step.waitMs;
        if (read < script.reads.size()) {
          const Bytes& chunk = script.reads[read++];
          tokens.push_back("r");
          step = handshake.OnRead(chunk.data(), chunk.size());
        } else if (script.hangUp) {
          tokens.push_back("h");
          step = handshake.OnHangUp();
        } else {
          tokens.push_back("r");
          step = handshake.OnRead(nullptr, 0);
        }
        break;
      case Handshake::Action::kMeasureImage:
        tokens.push_back(script.measureFails ? "M!" : "M");
        step = handshake.OnImageMeasured(!script.measureFails, script.imageLength);
        break;
      case Handshake::Action::kFinish: {
        std::ostringstream out;
        for (size_t i = 0; i < tokens.size();) {
          size_t run = 1;
          while (i + run < tokens.size() && tokens[i + run] == tokens[i]) ++run;
          out << tokens[i] << (run > 1 ? "*" + std::to_string(run) : "") << " ";
          i += run;
        }
        out << "=" << ResultName(step.result);
        if (step.address) out << " " << std::hex << "0x" << step.address << std::dec;
        out << " after " << waited << " ms";
        EXPECT_TRUE(handshake.Finished());
        return out.str();
      }
    }
  }
  return "(no end)";
}

struct Case {
  const char* name;
  Script script;
  const char* eachChunk;     // the window's way: every chunk scanned by itself
  const char* acrossChunks;  // zarnflash's and the probe's: a reply carried across reads
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Bytes kReply = Reply(2, 5, 1);
const Bytes kQuery = {0x24, 0x56, 0x00, 0x56, 0x3F, 0x3F};
// The whole window without an answer: the read after the query, 200 polls 10 ms apart, and
// the read that finds the time up (its bytes are dropped).
const char kSilence[] = "Q r*202 =legacy 0x1b0000 after 2010 ms";

// 201 empty reads (the one after the query and 200 polls), then the reply.
std::vector<Bytes> ReplyTooLate() {
  std::vector<Bytes> reads(201);
  reads.push_back(kReply);
  return reads;
}

class HandshakeTrace : public ::testing::TestWithParam<Case> {};

TEST_P(HandshakeTrace, EachChunkByItself) {
  EXPECT_EQ(GetParam().eachChunk, Trace(ReplyAssembly::kEachChunk, GetParam().script));
}

TEST_P(HandshakeTrace, AcrossChunks) {
  EXPECT_EQ(GetParam().acrossChunks, Trace(ReplyAssembly::kAcrossChunks, GetParam().script));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HandshakeTrace,
    ::testing::Values(
        Case{"current_reply", {{kReply}}, "Q r M [9:517] =current 0x1000 after 0 ms",
             "Q r M [9:517] =current 0x1000 after 0 ms"},
        Case{"noise_before_the_reply", {{Cat({Str("xy\x01?"), kReply})}},
             "Q r M [9:517] =current 0x1000 after 0 ms", "Q r M [9:517] =current 0x1000 after 0 ms"},
        Case{"reply_split_over_two_reads", {{Part(kReply, 0, 4), Part(kReply, 4, 9)}}, kSilence,
             "Q r*2 M [9:517] =current 0x1000 after 10 ms"},
        Case{"reply_split_over_three_reads",
             {{Part(kReply, 0, 2), Part(kReply, 2, 6), Part(kReply, 6, 9)}}, kSilence,
             "Q r*3 M [9:517] =current 0x1000 after 20 ms"},
        Case{"reply_split_after_some_silence", {{{}, {}, Part(kReply, 0, 5), Part(kReply, 5, 9)}},
             kSilence, "Q r*4 M [9:517] =current 0x1000 after 30 ms"},
        Case{"bad_checksum", {{Reply(2, 5, 1, 1)}}, kSilence, kSilence},
        Case{"bad_checksum_split", {{Part(Reply(2, 5, 1, 1), 0, 4), Part(Reply(2, 5, 1, 1), 4, 9)}},
             kSilence, kSilence},
        // '$' and 15 bytes that make no frame are dropped whole; the next read starts afresh.
        Case{"sixteen_bytes_of_garbage_then_the_reply", {{Cat({Str("$"), Bytes(15, 0x41)}), kReply}},
             "Q r*2 M [9:517] =current 0x1000 after 10 ms",
             "Q r*2 M [9:517] =current 0x1000 after 10 ms"},
        // A frame begun by garbage swallows a reply that follows before 16 bytes are held,
        // whether in the same read or, when carried, in the next one.
        Case{"garbage_frame_then_the_reply_next_read", {{Str("$AAA"), kReply}},
             "Q r*2 M [9:517] =current 0x1000 after 10 ms", kSilence},
        Case{"echoed_query_reads_as_size_code_3f", {{kQuery}}, "Q r M [10:0] =size after 0 ms",
             "Q r M [10:0] =size after 0 ms"},
        Case{"major_1_then_major_2", {{Reply(1, 5, 1), Reply(2, 0, 1)}},
             "Q r M [9:261] r M [9:512] =current 0x1000 after 10 ms",
             "Q r M [9:261] r M [9:512] =current 0x1000 after 10 ms"},
        Case{"major_1_alone_waits_out_the_window", {{Reply(1, 5, 1)}},
             "Q r M [9:261] r*201 =legacy 0x1b0000 after 2010 ms",
             "Q r M [9:261] r*201 =legacy 0x1b0000 after 2010 ms"},
        Case{"silence", {}, kSilence, kSilence},
        Case{"reply_in_the_read_after_the_window_is_dropped", {ReplyTooLate()}, kSilence, kSilence}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

Script HangUpAfter(std::vector<Bytes> reads) {
  Script s;
  s.reads = std::move(reads);
  s.hangUp = true;
  return s;
}

Script Failing(bool query, bool measure, uint32_t imageLength = 1024) {
  Script s;
  s.reads = {kReply};
  s.queryFails = query;
  s.measureFails = measure;
  s.imageLength = imageLength;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Line, HandshakeTrace,
    ::testing::Values(
        // The window polls on through a hang-up; zarnflash stops: nothing more can come.
        Case{"hang_up", HangUpAfter({}), "Q h*202 =legacy 0x1b0000 after 2010 ms",
             "Q h [4:0] =hung-up after 0 ms"},
        Case{"hang_up_in_the_middle_of_a_reply", HangUpAfter({Part(kReply, 0, 4)}),
             "Q r h*201 =legacy 0x1b0000 after 2010 ms", "Q r h [4:0] =hung-up after 10 ms"},
        Case{"query_not_written", Failing(true, false), "Q! [4:0] =link after 0 ms",
             "Q! [4:0] =link after 0 ms"},
        Case{"image_not_measured", Failing(false, true), "Q r M! [5:0] =read after 0 ms",
             "Q r M! [5:0] =read after 0 ms"},
        Case{"image_one_byte_over_size_code_1", Failing(false, false, 0x3FF001),
             "Q r M [10:0] =size after 0 ms", "Q r M [10:0] =size after 0 ms"},
        Case{"image_at_the_limit_of_size_code_1", Failing(false, false, 0x3FF000),
             "Q r M [9:517] =current 0x1000 after 0 ms", "Q r M [9:517] =current 0x1000 after 0 ms"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Handshake, KeepsTheReplyItAccepted) {
  Handshake handshake(ReplyAssembly::kAcrossChunks);
  handshake.Start();
  handshake.OnWritten(true);
  EXPECT_FALSE(handshake.HaveReply());
  const Bytes reply = Reply(2, 7, 0);
  const Handshake::Step step = handshake.OnRead(reply.data(), reply.size());
  ASSERT_EQ(Handshake::Action::kMeasureImage, step.action);
  ASSERT_TRUE(handshake.HaveReply());
  EXPECT_EQ(7, handshake.LastReply().minor);
  EXPECT_EQ(0, handshake.LastReply().sizeCode);
  EXPECT_EQ(STATUS_SIZE_ERROR, handshake.OnImageMeasured(true, 1).reportCode);
  EXPECT_TRUE(handshake.HaveReply());  // a refused reply is still known
}

TEST(Handshake, EventsOutOfTurnChangeNothing) {
  Handshake handshake(ReplyAssembly::kEachChunk);
  EXPECT_EQ(Handshake::Action::kSendQuery, handshake.Start().action);
  EXPECT_EQ(Handshake::Action::kSendQuery, handshake.OnRead(kReply.data(), kReply.size()).action);
  EXPECT_EQ(Handshake::Action::kSendQuery, handshake.OnImageMeasured(true, 1).action);
  EXPECT_EQ(Handshake::Action::kRead, handshake.OnWritten(true).action);
  const Handshake::Step step = handshake.OnWritten(false);
  EXPECT_EQ(Handshake::Action::kRead, step.action);
  EXPECT_EQ(0, step.reportCode);
}

}  // namespace
