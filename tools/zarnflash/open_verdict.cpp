// A port that would not open, as a flash's result: the exit class and the sentence.
#include "tools/zarnflash/open_verdict.h"

OpenVerdict JudgeOpenFailure(const std::string& port, const Diagnosis& diagnosis) {
  const OpenFailure& f = diagnosis.failure;
  OpenVerdict v;
  if (f.kind == CSerialPort::kRateRefused) {
    v.code = kExitUsage;
    v.sentence = i18n::Text(N_("{port} does not take {baud} baud: {reason}. Give --baud a rate "
                               "this port takes."))
                     .With("port", port)
                     .With("baud", std::to_string(f.baud))
                     .With("reason", f.text);
    return v;
  }
  v.code = kExitPortUnusable;
  v.sentence = i18n::Text(N_("cannot open {port}: {reason}. {advice}"))
                   .With("port", port)
                   .With("reason", f.text)
                   .With("advice", diagnosis.advice);
  return v;
}
