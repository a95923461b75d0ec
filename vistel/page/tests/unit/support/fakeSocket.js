// A stand-in WebSocket: it records what the page sends and opens when the test says. One made
// with reportsClose tells the page when it is closed, as the browser does.
export function fakeSocketClass({ reportsClose = false } = {}) {
  return class FakeSocket {
    static all = [];
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      FakeSocket.all.push(this);
    }
    send(text) {
      this.sent.push(JSON.parse(text));
    }
    close() {
      if (this.readyState === 3) return;
      this.readyState = 3;
      if (reportsClose) this.onclose?.();
    }
    open() {
      this.readyState = 1;
      this.onopen?.();
    }
    types() {
      return this.sent.map((m) => m.type);
    }
  };
}
