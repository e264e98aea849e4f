// The few things zarnflash asks of the host system, one file per platform: reading an image
// file, appending to the audit log, replacing the station's figures, paths as the loader takes
// them, whether a stream is a terminal, a clock, the host's name.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "i18n/text.h"

enum class FileRead { kRead, kFailed, kTooLarge, kInterrupted };
// Whether something is at `path` (a signature is looked for beside its image).
bool PathExists(const std::string& path);
// Reads a whole file once, whatever it is: a regular file, a pipe, a FIFO, /dev/stdin, a
// process substitution. Opening never waits (a FIFO without a writer is waited for while
// reading), and every wait looks at *interrupted (may be null) at least every 100 ms:
// kInterrupted once it is set. More than `maxBytes` bytes: kTooLarge, as soon as they are
// read. kFailed and why in *error, with the OS's reason, when it cannot be read (a folder
// included). Every *error below is such a sentence (file_words.h).
FileRead ReadWholeFile(const std::string& path, size_t maxBytes, const std::atomic<bool>* interrupted,
                       std::vector<uint8_t>* bytes, i18n::Text* error);
// What appending a line did besides adding it.
struct LineAppended {
  bool created = false;     // the file was not there (removed or moved away): made anew
  uint64_t tornBytes = 0;   // the end of a line cut short (a writer killed, a power cut)
                            // found after the last whole line, and taken off first
};
// Appends one line to a file so that it is on the disk when this returns 1: written in one
// call and the file's data flushed (and its folder too when the file was made here, so that
// the file itself survives a power cut). A line is whole or absent: a short write (a full
// disk) or a failed flush takes back what it wrote. Only whole lines stay: a last line cut
// short (the start of an object without its end, or the zeros of a power cut) is taken off
// before the new one. Other zarnflash processes appending to the same file wait meanwhile.
// 0 and the OS's reason in *error on failure.
int AppendDurableLine(const std::string& path, const std::string& line, LineAppended* done,
                      i18n::Text* error);
// Opens (creating it, its folder flushed) a regular file for appending and closes it again:
// 1 when lines can be appended there, else 0 and the reason in *error (a missing folder, a
// folder, a device).
int OpenAppendable(const std::string& path, i18n::Text* error);
// Replaces a file's content as one step: written whole to a new file in the same folder,
// flushed, then renamed over `path`, so that a reader (a metrics scrape) sees the old content
// or the new, never part of it. The new file is readable by all (another user's exporter
// reads it); a failure leaves `path` as it was and no new file behind. 0 and the OS's reason
// in *error on failure.
int ReplaceFileWhole(const std::string& path, const std::string& content, i18n::Text* error);
// A path from the command line as the wide string the loader opens.
std::wstring WidePath(const std::string& path);
// True when `stream` is a terminal that moves its cursor as asked (live progress bars go
// there): a terminal whose TERM is set and not "dumb"; on Windows a console that takes VT
// sequences, asked for here. Anything else gets plain lines, never a raw escape.
bool LiveTerminal(FILE* stream);
// Writes UTF-8 text to `stream`. A Windows console is given it as wide characters, which it
// shows in any language whatever its code page; everything else (a POSIX terminal, a file, a
// pipe) gets the UTF-8 bytes as they are, so that a log or a script reads the same bytes on
// every system.
void WriteText(FILE* stream, const std::string& text);
// The width of the terminal `stream` is, in columns as it is now (after a resize too); 0 when
// it is not a terminal or does not say.
int TerminalColumns(FILE* stream);
// Milliseconds on a monotonic clock.
int64_t MonotonicMs();
// This host's name, as results name the station's machine ("" when the system does not say).
std::string HostName();
// The local time now as "2026-12-11T16:29:37+0000".
std::string LocalTimestamp();
