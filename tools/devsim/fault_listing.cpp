// The fault table as texts: --help's list, the JSON listing for scripts and the markdown table
// of docs/devsim.md (tests/tools/devsim/check_fault_table.py keeps the docs' copy equal to it).
#include <cstdio>

#include "flash/outcome_words.h"
#include "tools/devsim/faults.h"

namespace devsim {
namespace {

// Gives the "acts at" word for a moment; the "?" after the switch is for a value none of its cases
// names.
const char* MomentWord(Moment when) {
  switch (when) {
    case Moment::kNever: return "never";
    case Moment::kAlways: return "always";
    case Moment::kQuery: return "version query";
    case Moment::kDownload: return "download command";
    case Moment::kPacket: return "packet K";
  }
  return "?";
}

// Used only by the JSON listing, where each expected outcome carries its address as one of these
// words.
const char* AddressWord(Address address) {
  switch (address) {
    case Address::kNone: return "none";
    case Address::kCurrent: return "current";
    case Address::kOlder: return "older";
  }
  return "?";
}

// "ok", "ok (older address)", "link: time-out", "hung up"; and "..., or link: unexpected
// answer" for a row whose bytes race the next answer.
std::string OutcomeText(const Expected& e, proto::Cause orElse) {
  const proto::Failure failure = proto::FailureOf(e.cause);
  std::string s = proto::FailureName(failure);
  // The cause is added only where its name differs from its failure's, so a failure whose cause
  // bears the same name is not written twice.
  if (failure != proto::Failure::kNone && proto::CauseName(e.cause) != s) s += std::string(": ") + proto::CauseName(e.cause);
  // An older address is worth noting only when the update succeeds; a failure's address is left
  // out.
  if (failure == proto::Failure::kNone && e.address == Address::kOlder) s += " (older address)";
  // The racing cause gets its own failure word, since it may belong to another failure than the
  // row's.
  if (orElse != proto::Cause::kNone)
    s += std::string(", or ") + proto::FailureName(proto::FailureOf(orElse)) + ": " + proto::CauseName(orElse);
  return s;
}

// Puts a backslash before each quote or backslash, so that a help text holding either stays one
// JSON string.
std::string Quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

// Unlike OutcomeText, keeps outcome and cause as separate fields, and always gives the address.
std::string ExpectedJson(const Expected& e) {
  return "{\"outcome\": " + Quoted(proto::FailureName(proto::FailureOf(e.cause))) +
         ", \"cause\": " + Quoted(proto::CauseName(e.cause)) +
         ", \"address\": " + Quoted(AddressWord(e.address)) + "}";
}

}  // namespace

std::string FaultHelpList() {
  std::string text = "Faults (--fault NAME; K is --fault-packet, counted from 1):\n";
  for (const FaultRow& row : FaultTable()) {
    char line[160];
    // Pads each name to 20 columns so the help texts line up.
    std::snprintf(line, sizeof line, "  %-20s %s\n", row.name, row.help);
    text += line;
  }
  text += "With --xmodem only these act:";
  // These are the rows FaultFitsPlainXmodem accepts: no reason given for not acting in plain
  // XMODEM.
  for (const FaultRow& row : FaultTable())
    if (!row.notPlain) text += std::string(" ") + row.name;
  return text + "\n";
}

std::string FaultsJson() {
  std::string s = "[\n";
  const std::vector<FaultRow>& table = FaultTable();
  // Counted by index so that every entry but the last gets a comma.
  for (size_t i = 0; i < table.size(); ++i) {
    const FaultRow& row = table[i];
    s += "  {\"name\": " + Quoted(row.name) + ", \"help\": " + Quoted(row.help) +
         ", \"modes\": " + (row.notPlain ? "[\"device\"]" : "[\"device\", \"xmodem\"]") +
         ", \"when\": " + Quoted(MomentWord(row.when)) +
         ", \"tool\": " + ExpectedJson(row.tool) + ", \"window\": " + ExpectedJson(row.window) +
         ", \"or_else\": " +
         (row.orElse == proto::Cause::kNone ? std::string("null") : Quoted(proto::CauseName(row.orElse))) +
         "}" + (i + 1 < table.size() ? "," : "") + "\n";
  }
  return s + "]\n";
}

std::string FaultsMarkdown() {
  std::string s =
      "| fault | what the device does | modes | acts at | tools make of it | the window makes of it |\n"
      "|---|---|---|---|---|---|\n";
  for (const FaultRow& row : FaultTable()) {
    // Both outcome columns share the row's orElse, since the racing answer can reach tools and
    // window alike.
    s += std::string("| ") + row.name + " | " + row.help + " | " +
         (row.notPlain ? "device" : "device, xmodem") + " | " + MomentWord(row.when) + " | " +
         OutcomeText(row.tool, row.orElse) + " | " + OutcomeText(row.window, row.orElse) + " |\n";
  }
  return s;
}

}  // namespace devsim
