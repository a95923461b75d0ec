// The page with its picture engine in a worker (a scripted one: happy-dom runs no workers): events
// of a stream the page has already reset are dropped, and a worker that stops answering or fails
// gets the stall watchdog's recovery (a new engine, a key frame, the reconnect at the third).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCanvas, key, workerKind } from './support/videoEngine.js';
import { fakeSocketClass } from './support/fakeSocket.js';

const engine = vi.hoisted(() => ({ kind: null, silentMs: 400 }));

vi.mock('../../src/video/videoClient.js', async (importOriginal) => {
  const real = await importOriginal();
  const { workerScope } = await import('./support/videoEngine.js');
  return {
    ...real,
    createVideoClient: (opts) =>
      real.createVideoClient({
        ...opts,
        scope: workerScope(engine.kind.FakeWorker),
        startWorker: async () => new engine.kind.FakeWorker(),
        silentMs: engine.silentMs,
      }),
  };
});

const FakeSocket = fakeSocketClass();

let conn;
let stream;
let state;
let socket;
const area = () => document.createElement('div');
const worker = () => engine.kind.made.at(-1);

async function freshPage() {
  engine.kind = workerKind();
  stream.attachCanvas(fakeCanvas(), area());
  await vi.waitFor(() => expect(worker()?.types()).toContain('attach'));
  stream.initDecoder();
}

beforeAll(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  Object.assign(globalThis, {
    WebSocket: FakeSocket,
    isSecureContext: true,
    fetch: vi.fn(async () => ({ json: async () => ({ maxSize: 920, fps: 30, bitrate: 2000000 }) })),
    __wsURL: 'ws://127.0.0.1:9001/ws?mode=raw',
    __windowID: 'w-1',
    __leaseID: 'lease-1',
    __serial: 'DEV1',
    __remoteURL: 'ws://10.0.0.5:7000/device',
  });
  conn = await import('../../src/page/connection.js');
  stream = await import('../../src/page/stream.js');
  ({ state } = await import('../../src/page/state.js'));
  await freshPage();
  conn.connectWS();
  socket = FakeSocket.all.at(-1);
  socket.open();
  await vi.waitFor(() => expect(socket.types()).toContain('start_all_streams'));
});

afterAll(() => {
  stream.stopStream();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

beforeEach(() => {
  socket.sent = [];
  state.disconnected = false;
});

describe('events of an older stream', () => {
  const unchanged = {
    size: () => {
      expect(state.firstPictureSized).toBe(false);
      expect(state.loading).toBe(true);
      expect(state.deviceScreenSize).toBeNull();
    },
    fps: () => expect(state.fpsShown).toBe(0),
    needsKeyFrame: () => expect(socket.types()).not.toContain('request_h264_keyframe'),
    preview: () => expect(state.loading).toBe(true),
  };
  it.each([
    ['size', { width: 1080, height: 1920 }],
    ['fps', { fps: 57 }],
    ['needsKeyFrame', {}],
    ['preview', { width: 720, height: 1280 }],
  ])('%s posted just before the worker saw the reset changes nothing', async (type, data) => {
    state.deviceScreenSize = null;
    // The key-frame slot is free.
    await vi.advanceTimersByTimeAsync(600);
    socket.sent = [];
    const before = state.streamEpoch;
    stream.resetStream();
    worker().emit({ type, ...data, epoch: before });
    await vi.advanceTimersByTimeAsync(0);
    unchanged[type]();
    // The same event of the current stream acts.
    worker().emit({ type, ...data, epoch: state.streamEpoch });
    await vi.advanceTimersByTimeAsync(0);
    expect(() => unchanged[type]()).toThrow();
  });

  it('stamps every command to the worker with the stream it belongs to', async () => {
    stream.resetStream();
    state.h264Active = true;
    stream.decodeH264(key());
    stream.drawJpegPreview(new Uint8Array([0xff, 0xd8, 0xff]));
    const sent = worker().received.slice(-3);
    expect(sent.map((m) => [m.type, m.epoch])).toEqual([
      ['reset', state.streamEpoch],
      ['video', state.streamEpoch],
      ['preview', state.streamEpoch],
    ]);
  });
});

describe('a device switch that names the screen size', () => {
  it('sizes the picture in the engine before its first frame', async () => {
    socket.onmessage({ data: JSON.stringify({ type: 'switch_result', ok: true, serial: 'DEV2', ws_url: 'ws://10.0.0.6:7000/device', screen_width: 1080, screen_height: 1920, initial_sized: true }) });
    await vi.advanceTimersByTimeAsync(0);
    const sent = worker().received.map((m) => [m.type, m.width, m.height, m.epoch]);
    expect(sent.slice(-2)).toEqual([
      ['reset', undefined, undefined, state.streamEpoch],
      ['picture', 1080, 1920, state.streamEpoch],
    ]);
  });
});

describe('a worker that stops', () => {
  /** Feeds key units for one watchdog tick; a fresh canvas is handed over when the engine asks. */
  async function tick() {
    const generation = state.canvasGeneration;
    for (let i = 0; i < 7; i++) stream.decodeH264(key());
    await vi.advanceTimersByTimeAsync(500);
    if (state.canvasGeneration !== generation) {
      stream.attachCanvas(fakeCanvas(), area());
      await vi.advanceTimersByTimeAsync(0);
    }
  }

  it.each([
    ['stops answering', () => {}, 400],
    ['reports an error', (w) => w.onerror({ message: 'boom', preventDefault() {} }), 60000],
    ['sends what cannot be read', (w) => w.onmessageerror({ message: 'no clone' }), 60000],
  ])('%s: a new engine and a key frame, twice, then the relay reconnects', async (_, fail, silentMs) => {
    await freshPage();
    engine.silentMs = silentMs;
    state.h264Active = true;
    stream.resetStream();
    state.h264Active = true;
    await vi.advanceTimersByTimeAsync(3500);
    // From now on every worker of this kind decodes nothing and fails once it has the canvas.
    const { FakeWorker } = engine.kind;
    const post = FakeWorker.prototype.postMessage;
    FakeWorker.prototype.postMessage = function (message, transfer) {
      this.behaviour.echo = false;
      post.call(this, message, transfer);
      if (message.type === 'attach') queueMicrotask(() => fail(this));
    };
    engine.kind.made.forEach((w) => (w.behaviour.echo = false));
    fail(worker());
    const first = worker();
    await tick();
    await tick();
    expect(first.terminated).toBe(true);
    expect(worker()).not.toBe(first);
    await vi.waitFor(() => expect(worker().types()).toEqual(['probe', 'attach', 'reset']));
    expect(worker().received[2].epoch).toBe(state.streamEpoch);
    expect(socket.types()).toContain('request_h264_keyframe');
    const second = worker();
    for (let t = 0; t < 7 && worker() === second; t++) await tick();
    expect(second.terminated).toBe(true);
    expect(socket.types()).not.toContain('reconnect_vistel');
    for (let t = 0; t < 8 && !socket.types().includes('reconnect_vistel'); t++) await tick();
    expect(socket.types()).toContain('reconnect_vistel');
    FakeWorker.prototype.postMessage = post;
  });
});
