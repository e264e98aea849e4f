// What the loader needs of a serial line once it is open. CSerialPort is the real one; tests
// and fault injection plug in lines of their own.
#pragma once

class SerialLine {
public:
  virtual int IsOpen() const = 0;
  virtual void Close() = 0;
  virtual int Write(const unsigned char* data, unsigned length) = 0;
  virtual unsigned Read(unsigned char* buffer, unsigned max) = 0;
  // One answer byte: the newest of up to ten that are queued, waiting for input at most
  // `timeoutMs` on a monotonic clock. 1 with the byte in *out; 0 (and *out 0) when none came
  // in time, the line hung up or it is closed. Callers keep the limit short and look at their
  // stop between calls: a line returns when its limit is up, whatever the calendar does.
  virtual int WaitByte(unsigned char* out, unsigned timeoutMs) = 0;
  // Non-zero when the last Read or WaitByte found the line hung up (the device gone); a line
  // that cannot tell says 0.
  virtual int HungUp() const { return 0; }

protected:
  ~SerialLine() {}
};
