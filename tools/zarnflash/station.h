// Which station a result comes from: the machine it ran on and the line's name (--station),
// carried by every result in the JSON events, the audit log, the journal and the metrics.
#pragma once
#include <string>

struct StationIdentity {
  std::string host;  // this host's name; "" where the system does not say
  std::string name;  // --station; "" when not given, and then left out everywhere
};
