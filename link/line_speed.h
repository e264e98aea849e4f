// Line speeds a POSIX terminal takes beyond the standard B-constants: the kernel's own call,
// in a file of its own because its header and <termios.h> cannot meet in one file.
#pragma once

// Sets input and output speed of the open terminal `fd` to `baud` bits per second, any rate.
// Returns 1 on success, 0 with errno set when the line refuses the call.
int SetAnyLineSpeed(int fd, unsigned baud);

// The output speed the open terminal `fd` runs at now, in bits per second, as the kernel
// keeps it after every setting (a driver or a termios lock may keep another rate than the one
// asked for, without failing the call); 0 when it cannot tell.
unsigned LineSpeed(int fd);
