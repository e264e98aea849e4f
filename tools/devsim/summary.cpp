// The one summary line per update that scripts parse: its fields keep their order.
#include <cstdio>

#include "tools/devsim/devsim.h"

namespace devsim {

std::string Summary(const Result& r) {
  char line[512];
  std::snprintf(line, sizeof line,
                "devsim: update=%d ended=%d completed=%d verified=%s bytes=%llu address=0x%X "
                "length=%u packets=%u naks=%u duplicates=%u eots=%u restarts=%u query=%d "
                "download=%d errors=%zu fault=%s fired=%d quiet=%d rx=%llu tx=%llu answers=%u "
                "span_ms=%.1f",
                r.update, r.ended ? 1 : 0, r.completed ? 1 : 0,
                r.verifyRequested ? (r.verified ? "1" : "0") : "none",
                static_cast<unsigned long long>(r.bytes), r.address, r.length, r.packets, r.naks,
                r.duplicates, r.eots, r.restarts, r.versionQuery ? 1 : 0, r.download ? 1 : 0,
                r.errors.size(), FaultName(r.fault), r.faultFired ? 1 : 0,
                r.updaterQuiet ? 1 : 0, static_cast<unsigned long long>(r.rx),
                static_cast<unsigned long long>(r.tx), r.answers, r.spanMs);
  std::string s = line;
  if (!r.note.empty()) s += " note=\"" + r.note + "\"";
  return s;
}

}  // namespace devsim
