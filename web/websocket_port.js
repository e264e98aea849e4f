// A serial port shared over a WebSocket, as websockify in front of ser2net or socat shares one
// in a lab: the port's raw bytes travel in binary frames both ways. It has the shape of Web
// Serial's SerialPort (open, readable, writable, close, getInfo, the disconnect event), so the
// page drives it exactly as it drives a port the browser's chooser gave.
'use strict';

class WebSocketPort extends EventTarget {
  constructor(url) {
    super();
    this.url = url;
    this.readable = null;
    this.writable = null;
    this.socket = null;
    this.closing = false;
  }

  // No USB ids cross a bridge.
  getInfo() {
    return {};
  }

  // The bridge's end sets the line's rate (ser2net's or socat's own settings): baudRate is
  // taken and not sent. No subprotocol is asked for: a bridge that answers without one (as
  // websockify does for a client that names none) would make the browser drop the connection.
  open(options) {
    if (this.socket) return Promise.reject(new DOMException('The port is already open.',
                                                            'InvalidStateError'));
    return new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new WebSocket(this.url);
      } catch (e) {
        // not a WebSocket URL, or ws:// from an https page
        reject(new DOMException(`Cannot open ${this.url}: ${e.message}`, 'NetworkError'));
        return;
      }
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      let source = null;
      let opened = false;
      this.readable = new ReadableStream({ start(controller) { source = controller; } });
      this.writable = new WritableStream({
        write(chunk) {
          if (socket.readyState !== WebSocket.OPEN)
            throw new DOMException('The device has been lost.', 'NetworkError');
          socket.send(chunk);
        },
      });
      socket.onopen = () => { opened = true; resolve(); };
      socket.onmessage = (e) => {
        // A text frame is no serial data: only binary frames carry the port's bytes.
        if (e.data instanceof ArrayBuffer) source.enqueue(new Uint8Array(e.data));
      };
      socket.onclose = () => {
        if (!opened) {
          this.socket = this.readable = this.writable = null;
          reject(new DOMException('The bridge did not answer: ' + this.url, 'NetworkError'));
          return;
        }
        // The bridge closing is the device going away: the read fails, as an unplugged
        // port's does, and the port says it is disconnected (not after a close of our own).
        try {
          source.error(new DOMException('The device has been lost.', 'NetworkError'));
        } catch (e) {
          // the page cancelled its reader already
        }
        if (!this.closing) this.dispatchEvent(new Event('disconnect'));
      };
    });
  }

  close() {
    this.closing = true;
    if (this.socket) this.socket.close();
    this.socket = null;
    this.readable = null;
    this.writable = null;
    return Promise.resolve();
  }
}
