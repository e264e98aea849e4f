// A port that would not open, as a flash's result: the exit class and the sentence.
#include "tools/zarnflash/open_verdict.h"

OpenVerdict JudgeOpenFailure(const std::string& port, const Diagnosis& diagnosis) {
  const OpenFailure& f = diagnosis.failure;
  OpenVerdict v;
  if (f.kind == CSerialPort::kRateRefused) {
    v.code = kExitUsage;
    v.sentence = port + " does not take " + std::to_string(f.baud) + " baud: " + f.text +
                 ". Give --baud a rate this port takes.";
    return v;
  }
  v.code = kExitPortUnusable;
  v.sentence = "cannot open " + port + ": " + f.text + ". " + diagnosis.advice;
  return v;
}
