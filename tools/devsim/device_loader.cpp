// The device's front end: command frames, the version handshake and the download command.
#include "tools/devsim/device_loader.h"

#include <cstdio>

namespace devsim {
namespace {

// How long a partial command frame may wait for its next byte before it is dropped.
constexpr std::chrono::milliseconds kFrameByteTimeout{500};

}  // namespace

void DeviceLoader::FrontByte(uint8_t b, TimePoint now, std::vector<Action>* out) {
  const int held = m_frames.Held();
  const proto::FrameVerdict verdict = m_frames.Feed(b);
  if (held == 0 && (m_frames.Held() > 0 || verdict != proto::FrameVerdict::kIncomplete))
    m_frameBegan = m_byteBegan;
  if (verdict == proto::FrameVerdict::kIncomplete) {
    // Bytes before '$' belong to no frame: an update that is on counts them.
    if (held == 0 && m_frames.Held() == 0 && m_inUpdate) Count(1, m_byteBegan);
    return;
  }
  if (verdict == proto::FrameVerdict::kTooLong) {
    if (m_inUpdate) Count(static_cast<size_t>(held) + 1, m_frameBegan);
    Error("command frame with payload length " + std::to_string(m_frames.Frame().payloadLength));
    return;
  }
  Frame(verdict, held + 1, now, out);
}

bool DeviceLoader::FrontDeadline(TimePoint* when) const {
  if (m_frames.Held() == 0) return false;
  *when = m_lastByte + kFrameByteTimeout;
  return true;
}

void DeviceLoader::FrontTimeout(TimePoint, std::vector<Action>*) {
  Error("incomplete command frame of " + std::to_string(m_frames.Held()) + " bytes");
  m_frames.Reset();
}

// Command frames are counted whole once it is known which update they belong to (Frame).
const char* DeviceLoader::Abandons(uint8_t b) const {
  return b == proto::kFrameStart ? "a command frame came instead of a packet" : nullptr;
}

bool DeviceLoader::OtherHeader(uint8_t b, TimePoint, std::vector<Action>*) {
  if (b != proto::kCAN) return false;
  Error("transfer cancelled by the sender");
  EndUpdate();
  return true;
}

void DeviceLoader::Frame(proto::FrameVerdict verdict, int length, TimePoint now,
                         std::vector<Action>* out) {
  const proto::CommandFrame& f = m_frames.Frame();
  const uint8_t letter = f.letter;
  Log("frame '%c' payload %d", letter >= 0x20 && letter < 0x7F ? letter : '?', f.payloadLength);

  // Answers the updater left unread (say after a refused or abandoned update) must not meet
  // its next read.
  Flush(out);

  // The update the frame belongs to: a version query begins one, and so does a download
  // command that does not follow a query; anything else belongs to the update that is on.
  const bool ok = verdict == proto::FrameVerdict::kOk;
  if (ok && letter == proto::kCmdVersion) {
    BeginUpdate();
  } else if (ok && letter == proto::kCmdDownload) {
    if (!m_inUpdate || m_cur.download) BeginUpdate();
  } else if (!m_inUpdate) {
    BeginUpdate();
  }
  Count(static_cast<size_t>(length), m_frameBegan);

  char text[96];
  if (verdict == proto::FrameVerdict::kNotClosed) {
    std::snprintf(text, sizeof text, "frame '%c' not closed by \"??\"", letter);
  } else if (verdict == proto::FrameVerdict::kBadChecksum) {
    std::snprintf(text, sizeof text, "frame '%c' checksum 0x%02X, expected 0x%02X", letter,
                  f.checksum, f.expectedChecksum);
  } else if (letter == proto::kCmdVersion) {
    m_cur.versionQuery = true;
    VersionQuery(out);
    return;
  } else if (letter == proto::kCmdDownload) {
    Download(f, now, out);
    return;
  } else {
    std::snprintf(text, sizeof text, "unknown command 0x%02X", letter);
  }
  Error(text);
  if (!Take(Moment::kAlways)) Nak(out);
  // The updater gives up on a refused download command, and so does the update.
  if (letter == proto::kCmdDownload) EndUpdate();
}

void DeviceLoader::VersionQuery(std::vector<Action>* out) {
  const FaultRow* fault = Take(Moment::kQuery);
  const QueryAct act = fault ? fault->query : QueryAct();
  if (act.hangUp) {
    m_cur.note = "hung up at the version query";
    HangUp(out);
    EndUpdate();
    return;
  }
  if (Take(Moment::kAlways) || act.unanswered) {
    Log("version query left unanswered");
    return;
  }
  std::vector<uint8_t> reply(proto::kVersionReplyLength);
  proto::BuildVersionReply(reply.data(), static_cast<uint8_t>(m_opt.major),
                           static_cast<uint8_t>(m_opt.minor), static_cast<uint8_t>(m_opt.sizeCode));
  if (act.badChecksum) reply[proto::FrameChecksumAt(proto::kVersionReplyLength)] ^= 0x5A;
  if (act.noise) {
    static const uint8_t kNoise[] = {0x00, 0x7E, 0xFF, 0x3F, 0x11};
    reply.insert(reply.begin(), kNoise, kNoise + sizeof kNoise);
  }
  if (act.splitAt > 0) {
    Send(out, std::vector<uint8_t>(reply.begin(), reply.begin() + act.splitAt));
    Pause(out, act.pauseMs);
    Send(out, std::vector<uint8_t>(reply.begin() + act.splitAt, reply.end()));
  } else {
    Send(out, reply);
  }
  Log("version reply %d.%d size code %d", m_opt.major, m_opt.minor, m_opt.sizeCode);
}

void DeviceLoader::Download(const proto::CommandFrame& frame, TimePoint now,
                            std::vector<Action>* out) {
  proto::DownloadCommand command;
  const proto::DownloadVerdict verdict = proto::ParseDownload(frame, &command);
  if (verdict != proto::DownloadVerdict::kOk) {
    Error(verdict == proto::DownloadVerdict::kWrongLength
              ? "download command with payload length " + std::to_string(frame.payloadLength)
              : "download command constant " + std::to_string(command.constant));
    if (!Take(Moment::kAlways)) Nak(out);
    EndUpdate();
    return;
  }
  m_cur.download = true;
  m_cur.address = command.address;
  m_cur.length = command.imageLength;
  Log("download to 0x%X, %u bytes", m_cur.address, m_cur.length);
  if (Take(Moment::kAlways)) return;
  if (const FaultRow* fault = Take(Moment::kDownload)) {
    if (!Act(fault->answer, "", now, out)) return;
  }
  StartStream(now, out);
}

}  // namespace devsim
