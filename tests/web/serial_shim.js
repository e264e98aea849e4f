// Installed by the tests before the page's scripts run: navigator.serial whose one port is a
// SerialPort (open, readable, writable, close, getInfo, the disconnect event) over a WebSocket
// to a bridge that relays a pty's bytes. __BRIDGE__ is the bridge's URL.
(() => {
  class BridgedPort extends EventTarget {
    constructor() {
      super();
      this.readable = null;
      this.writable = null;
      this.socket = null;
    }
    getInfo() { return { usbVendorId: 0x1209, usbProductId: 0x0001 }; }
    open(options) {
      window.__zarnBaudRate = options.baudRate;
      return new Promise((resolve, reject) => {
        const socket = new WebSocket('__BRIDGE__');
        socket.binaryType = 'arraybuffer';
        this.socket = socket;
        let source;
        this.readable = new ReadableStream({ start(c) { source = c; } });
        this.writable = new WritableStream({
          write(chunk) {
            if (socket.readyState !== WebSocket.OPEN) {
              throw new DOMException('gone', 'NetworkError');
            }
            socket.send(chunk);
          },
        });
        socket.onmessage = (e) => source.enqueue(new Uint8Array(e.data));
        socket.onopen = () => resolve();
        socket.onerror = () => reject(new DOMException('cannot open', 'NetworkError'));
        socket.onclose = () => {
          try {
            source.error(new DOMException('device lost', 'NetworkError'));
          } catch (e) {
            // the stream was closed already
          }
          this.dispatchEvent(new Event('disconnect'));
        };
      });
    }
    close() {
      if (this.socket) this.socket.close();
      return Promise.resolve();
    }
  }
  const serial = new EventTarget();
  serial.requestPort = async (options) => {
    window.__zarnFilters = options ? options.filters : null;
    return new BridgedPort();
  };
  serial.getPorts = async () => [];
  Object.defineProperty(navigator, 'serial', { value: serial, configurable: true });
})();
