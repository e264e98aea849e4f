// The comparison of what an update received with the image the device was given.
#include <cstdio>

#include "flash/protocol.h"
#include "tools/devsim/receiver.h"

namespace devsim {

std::string Mismatch(const Result& r, const std::vector<uint8_t>& want, bool lengthOnTheWire,
                     size_t lastBlock) {
  const std::vector<uint8_t>& got = r.data;
  char note[160] = "";
  if (lengthOnTheWire && !r.download) {
    std::snprintf(note, sizeof note, "no download command");
  } else if (!r.completed) {
    std::snprintf(note, sizeof note, "transfer not completed");
  } else if (lengthOnTheWire && want.size() != r.length) {
    std::snprintf(note, sizeof note, "file has %zu bytes, download command announced %u",
                  want.size(), r.length);
  } else if (got.size() < want.size()) {
    std::snprintf(note, sizeof note, "received %zu of %zu bytes", got.size(), want.size());
  } else {
    size_t i = 0;
    while (i < want.size() && got[i] == want[i]) ++i;
    if (i < want.size()) {
      std::snprintf(note, sizeof note, "byte %zu is 0x%02X, file has 0x%02X", i, got[i],
                    want[i]);
    } else if (got.size() - want.size() >= (lastBlock ? lastBlock : 1)) {
      // Fill is what the last block needs, never a whole block more.
      std::snprintf(note, sizeof note, "%zu bytes past the image", got.size() - want.size());
    } else {
      for (; i < got.size(); ++i) {
        if (got[i] != proto::kPadByte) {
          std::snprintf(note, sizeof note, "fill byte %zu is 0x%02X, not 0x1A", i, got[i]);
          break;
        }
      }
    }
  }
  return note;
}

}  // namespace devsim
