// What zarnflash says of a file it could not read or write (an image, the audit log, the
// metrics), for both hosts: each a sentence with the path and the system's reason in it.
#pragma once
#include <cstddef>
#include <string>

#include "i18n/text.h"

i18n::Text CannotOpen(const std::string& path, const std::string& reason);
i18n::Text CannotRead(const std::string& path, const std::string& reason);
i18n::Text CannotWrite(const std::string& path, const std::string& reason);
i18n::Text CannotFlush(const std::string& path, const std::string& reason);
i18n::Text CannotFlushFolder(const std::string& folder, const std::string& reason);
i18n::Text CannotCreateBeside(const std::string& path, const std::string& reason);
i18n::Text IsAFolder(const std::string& path);
i18n::Text NotARegularFile(const std::string& path);
// A write the disk took only part of: `took` of `total` bytes.
i18n::Text DiskTookPart(const std::string& path, size_t took, size_t total);
// `first`, and that the part already written could not be taken back.
i18n::Text NotTakenBack(const i18n::Text& first, const std::string& reason);
