// Stand-ins for what happy-dom cannot run: a dedicated worker (scripted: it answers, stays silent
// or fails as a test asks), a canvas that can be handed over once, and a platform decoder that
// records its chunks. The page's own video code runs unchanged against them.

export const SC = [0, 0, 0, 1];
export const KEY = [...SC, 0x67, 0x42, 0xc0, 0x1f, 0x11, ...SC, 0x68, 0xce, 0x3c, 0x80, ...SC, 0x65, 0x88, 0x84];
/** A delta unit told apart from the others by its last byte. */
export const delta = (n) => new Uint8Array([...SC, 0x41, 0x9a, n]);
export const key = () => new Uint8Array(KEY);

export const ABLE = { type: 'capabilities', offscreen2d: true, videoDecoder: true, secure: true, imageBitmap: true };

/**
 * A worker double. behaviour: answer ('now', 'never', or ms), capabilities, attachThrows,
 * echo (answers each unit with counts, as a live engine does). Every message it got stays in
 * received; terminate() marks it.
 */
export function workerKind(behaviour = {}) {
  const made = [];
  class FakeWorker {
    constructor() {
      this.received = [];
      this.terminated = false;
      this.units = 0;
      this.behaviour = { answer: 'now', capabilities: ABLE, echo: true, ...behaviour };
      made.push(this);
    }
    postMessage(message) {
      if (this.terminated) return;
      if (message.type === 'attach' && this.behaviour.attachThrows) throw new DOMException('cannot clone', 'DataCloneError');
      this.received.push(message);
      if (message.type === 'probe') this.answerProbe();
      if (message.type === 'video' && this.behaviour.echo) {
        this.units++;
        queueMicrotask(() => this.emit({ type: 'stats', inputCount: this.units, outputCount: this.units, epoch: message.epoch }));
      }
      if (message.type === 'reset' || message.type === 'start' || message.type === 'recover') this.units = 0;
    }
    answerProbe() {
      const { answer, capabilities } = this.behaviour;
      if (answer === 'never') return;
      if (answer === 'now') queueMicrotask(() => this.emit(capabilities));
      else setTimeout(() => this.emit(capabilities), answer);
    }
    emit(data) {
      if (!this.terminated) this.onmessage?.({ data });
    }
    types() {
      return this.received.map((m) => m.type);
    }
    terminate() {
      this.terminated = true;
    }
  }
  return { FakeWorker, made };
}

/** The globals a page with workers and canvas hand-over has. */
export const workerScope = (FakeWorker) => ({
  Worker: FakeWorker,
  HTMLCanvasElement: { prototype: { transferControlToOffscreen() {} } },
});

function context() {
  return { drawImage() {}, clearRect() {} };
}

/** A canvas element: handed over at most once, after which it has no context of its own. */
export function fakeCanvas({ transferThrows = false } = {}) {
  const ctx = context();
  const canvas = {
    width: 300,
    height: 150,
    style: {},
    transferred: false,
    offscreen: null,
    getContext() {
      if (canvas.transferred) throw new DOMException('canvas was handed over', 'InvalidStateError');
      return ctx;
    },
    transferControlToOffscreen() {
      if (transferThrows || canvas.transferred) throw new DOMException('no hand-over', 'InvalidStateError');
      canvas.transferred = true;
      const offCtx = context();
      canvas.offscreen = { width: 300, height: 150, getContext: () => offCtx };
      return canvas.offscreen;
    },
  };
  return canvas;
}

/** A platform decoder that records what it is given and can put frames out on demand. */
export function recordingDecoders() {
  const made = [];
  class VideoDecoder {
    constructor({ output, error }) {
      this.output = output;
      this.error = error;
      this.state = 'unconfigured';
      this.chunks = [];
      made.push(this);
    }
    configure() {
      this.state = 'configured';
    }
    decode(chunk) {
      this.chunks.push(chunk);
    }
    close() {
      this.state = 'closed';
    }
  }
  class EncodedVideoChunk {
    constructor({ type, data }) {
      this.type = type;
      this.last = data[data.length - 1];
    }
  }
  return { made, scope: { isSecureContext: true, VideoDecoder, EncodedVideoChunk } };
}

/** A decoded frame; close() and clone() are counted. */
export function fakeFrame(width = 720, height = 1280, counts = { open: 0 }) {
  counts.open++;
  const frame = {
    displayWidth: width,
    displayHeight: height,
    closed: false,
    close() {
      if (!frame.closed) counts.open--;
      frame.closed = true;
    },
    clone: () => fakeFrame(width, height, counts),
  };
  return frame;
}
