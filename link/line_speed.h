// Line speeds a POSIX terminal takes beyond the standard B-constants: the kernel's own call,
// in a file of its own because its header and <termios.h> cannot meet in one file.
#pragma once

// Sets input and output speed of the open terminal `fd` to `baud` bits per second, any rate.
// Returns 1 on success, 0 with errno set when the line refuses it.
int SetAnyLineSpeed(int fd, unsigned baud);
