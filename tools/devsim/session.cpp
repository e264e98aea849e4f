// The session's one choice: which front end the receiver has.
#include "tools/devsim/session.h"

#include "tools/devsim/device_loader.h"
#include "tools/devsim/plain_xmodem.h"

namespace devsim {

Session::Session(const Options& options, const std::vector<uint8_t>* expected) {
  if (options.xmodem)
    m_receiver.reset(new PlainXmodem(options, expected));
  else
    m_receiver.reset(new DeviceLoader(options, expected));
}

}  // namespace devsim
