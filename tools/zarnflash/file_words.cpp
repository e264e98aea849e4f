// The sentences of files that could not be read or written.
#include "tools/zarnflash/file_words.h"

using i18n::Text;

Text CannotOpen(const std::string& path, const std::string& reason) {
  // Each sentence keeps its untranslated template with the values bound by name, so the language
  // can be chosen later, when it is shown.
  return Text(N_("cannot open {path}: {reason}")).With("path", path).With("reason", reason);
}

Text CannotRead(const std::string& path, const std::string& reason) {
  return Text(N_("cannot read {path}: {reason}")).With("path", path).With("reason", reason);
}

Text CannotWrite(const std::string& path, const std::string& reason) {
  return Text(N_("cannot write {path}: {reason}")).With("path", path).With("reason", reason);
}

Text CannotFlush(const std::string& path, const std::string& reason) {
  return Text(N_("cannot flush {path} to the disk: {reason}")).With("path", path)
      .With("reason", reason);
}

Text CannotFlushFolder(const std::string& folder, const std::string& reason) {
  return Text(N_("cannot flush the folder {folder}: {reason}")).With("folder", folder)
      .With("reason", reason);
}

Text CannotCreateBeside(const std::string& path, const std::string& reason) {
  return Text(N_("cannot create a file beside {path}: {reason}")).With("path", path)
      .With("reason", reason);
}

Text IsAFolder(const std::string& path) {
  return Text(N_("{path} is a folder, not an image file")).With("path", path);
}

Text NotARegularFile(const std::string& path) {
  return Text(N_("{path} is not a regular file")).With("path", path);
}

Text DiskTookPart(const std::string& path, size_t took, size_t total) {
  // The counts are bound as decimal text. For example, took 100 and total 250 gives "the disk took
  // 100 of the line's 250 bytes".
  return Text(N_("cannot write {path}: the disk took {took} of the line's {total} bytes (full, "
                 "or a quota)"))
      .With("path", path)
      .With("took", std::to_string(took))
      .With("total", std::to_string(total));
}

Text NotTakenBack(const Text& first, const std::string& reason) {
  // The first sentence is bound as a Text rather than a string, so it is placed whole, as its own
  // sentence, where {problem} stands, followed by why the undo failed.
  return Text(N_("{problem}; the part written could not be taken back: {reason}"))
      .With("problem", first)
      .With("reason", reason);
}
