// What the loader needs of a serial line once it is open. CSerialPort is the real one; tests
// and fault injection plug in lines of their own.
#pragma once

class SerialLine {
public:
  virtual int IsOpen() const = 0;
  virtual void Close() = 0;
  virtual int Write(const unsigned char* data, unsigned length) = 0;
  virtual unsigned Read(unsigned char* buffer, unsigned max) = 0;
  virtual int ReadByte(unsigned char* out, int timeoutSeconds) = 0;
  // Non-zero when the last Read or ReadByte found the line hung up (the device gone); a line
  // that cannot tell says 0.
  virtual int HungUp() const { return 0; }

protected:
  ~SerialLine() {}
};
