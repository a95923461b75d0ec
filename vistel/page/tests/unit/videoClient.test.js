// The video engine's start-up and its stream epochs: every way the worker path can fail ends on a
// working engine with the waiting units decoded in order, a late worker still takes the engine
// over, and nothing of an older stream is decoded or painted after a reset.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createVideoClient } from '../../src/video/videoClient.js';
import { createVideoCore } from '../../src/video/videoCore.js';
import { ABLE, delta, fakeCanvas, fakeFrame, key, recordingDecoders, workerKind, workerScope } from './support/videoEngine.js';

const KEY_LAST = 0x84;
let decoders;
let unhandled;
const onUnhandled = (e) => unhandled.push(e);

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  decoders = recordingDecoders();
  vi.stubGlobal('VideoDecoder', decoders.scope.VideoDecoder);
  vi.stubGlobal('EncodedVideoChunk', decoders.scope.EncodedVideoChunk);
  vi.stubGlobal('isSecureContext', true);
  unhandled = [];
  process.on('unhandledRejection', onUnhandled);
});
afterEach(() => {
  process.off('unhandledRejection', onUnhandled);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** What reached the engine, as the last bytes of the units in order ('key' for the key unit). */
function unitsSeen(client, worker) {
  const name = (last) => (last === KEY_LAST ? 'key' : last);
  if (client.mode === 'worker') return worker.received.filter((m) => m.type === 'video').map((m) => name(new Uint8Array(m.bytes).at(-1)));
  return decoders.made.at(-1).chunks.map((c) => name(c.last));
}

describe('video engine start-up', () => {
  it.each([
    ['the worker cannot be loaded', { startFails: true }, 'main'],
    ['the worker never answers', { behaviour: { answer: 'never' } }, 'main'],
    ['the worker cannot decode', { behaviour: { capabilities: { ...ABLE, videoDecoder: false } } }, 'main'],
    ['the canvas cannot be handed over', { transferThrows: true }, 'main'],
    ['posting attach throws after the hand-over', { behaviour: { attachThrows: true } }, 'main'],
    ['nothing fails', {}, 'worker'],
  ])('%s: the %s path decodes the waiting units in order', async (_, c, path) => {
    const kind = workerKind(c.behaviour);
    const canvas = fakeCanvas({ transferThrows: c.transferThrows });
    const renewCanvas = vi.fn(async () => fakeCanvas());
    const client = createVideoClient({
      canvas,
      onEvent: () => {},
      renewCanvas,
      scope: workerScope(kind.FakeWorker),
      startWorker: async () => {
        if (c.startFails) throw new Error('no worker here');
        return new kind.FakeWorker();
      },
      answerMs: 20,
    });
    client.send({ type: 'start' });
    client.sendBytes('video', key());
    client.sendBytes('video', delta(1));
    client.sendBytes('video', delta(2));
    await vi.waitFor(() => expect(client.mode).not.toBe('pending'));
    client.sendBytes('video', delta(3));
    expect(client.mode).toBe(path);
    expect(unitsSeen(client, kind.made[0])).toEqual(['key', 1, 2, 3]);
    // A worker that is not used is ended, unless it may still answer.
    if (path === 'main' && kind.made[0] && c.behaviour?.answer !== 'never') expect(kind.made[0].terminated).toBe(true);
    await new Promise((r) => setTimeout(r, 30));
    expect(unhandled).toEqual([]);
    client.close();
  });

  it('moves the engine to a worker that answers late, on a fresh canvas, at the current stream', async () => {
    const kind = workerKind({ answer: 60 });
    const fresh = fakeCanvas();
    const events = [];
    const client = createVideoClient({
      canvas: fakeCanvas(),
      onEvent: (type, data) => events.push([type, data.epoch]),
      renewCanvas: async () => fresh,
      scope: workerScope(kind.FakeWorker),
      startWorker: async () => new kind.FakeWorker(),
      answerMs: 20,
    });
    client.send({ type: 'start' });
    await vi.waitFor(() => expect(client.mode).toBe('main'));
    client.send({ type: 'reset', epoch: 4 });
    client.send({ type: 'display', width: 360, height: 640 });
    client.sendBytes('video', key());
    await vi.waitFor(() => expect(client.mode).toBe('worker'));
    client.sendBytes('video', delta(1));
    const worker = kind.made[0];
    expect(worker.types()).toEqual(['probe', 'attach', 'reset', 'display', 'video']);
    expect(worker.received[1].canvas).toBe(fresh.offscreen);
    expect(worker.received[2].epoch).toBe(4);
    // The old canvas's picture is gone: the next key frame brings it back.
    expect(events).toContainEqual(['needsKeyFrame', 4]);
    client.close();
  });
});

describe('stream epochs in the engine', () => {
  function core() {
    const drawn = [];
    const canvas = { width: 0, height: 0, getContext: () => ({ drawImage: (f) => drawn.push(f), clearRect() {} }) };
    const c = createVideoCore({ canvas, emit: () => {}, log: { log() {}, warn() {}, error() {} }, scope: decoders.scope });
    return { c, drawn };
  }

  it.each([
    ['a unit of the older stream', ({ c }) => c.handle({ type: 'video', bytes: key().buffer, epoch: 1 })],
    ['a frame the older stream\'s decoder puts out', ({ old }) => old.output(fakeFrame())],
    ['a rebuild asked for the older stream', ({ c }) => c.handle({ type: 'recover', epoch: 1 })],
  ])('after a reset, %s paints and decodes nothing', (_, act) => {
    const { c, drawn } = core();
    c.handle({ type: 'reset', epoch: 1 });
    c.handle({ type: 'video', bytes: key().buffer, epoch: 1 });
    const old = decoders.made.at(-1);
    c.handle({ type: 'reset', epoch: 2 });
    const current = decoders.made.at(-1);
    act({ c, old });
    expect(decoders.made.at(-1)).toBe(current);
    expect(current.chunks).toEqual([]);
    expect(drawn).toEqual([]);
    c.handle({ type: 'stop' });
  });
});

describe('leaks', () => {
  it('closes both frames when painting throws, and does not count the frame as put out', () => {
    const counts = { open: 0 };
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => ({
        drawImage() {
          throw new Error('lost context');
        },
        clearRect() {},
      }),
    };
    const c = createVideoCore({ canvas, emit: () => {}, log: { log() {}, warn() {}, error() {} }, scope: decoders.scope });
    c.handle({ type: 'start' });
    c.handle({ type: 'video', bytes: key().buffer });
    decoders.made.at(-1).output(fakeFrame(720, 1280, counts));
    expect(counts.open).toBe(0);
    expect(c.decoder.getStats().outputCount).toBe(0);
    c.handle({ type: 'stop' });
  });

  it('drops a preview still loading when the engine stops, and closes it', async () => {
    let finishLoading;
    const bitmap = { width: 720, height: 1280, close: vi.fn() };
    vi.stubGlobal('createImageBitmap', () => new Promise((resolve) => (finishLoading = () => resolve(bitmap))));
    const drawn = [];
    const canvas = { width: 0, height: 0, getContext: () => ({ drawImage: (b) => drawn.push(b), clearRect() {} }) };
    const c = createVideoCore({ canvas, emit: () => {}, log: { log() {}, warn() {}, error() {} }, scope: decoders.scope });
    c.handle({ type: 'preview', bytes: new Uint8Array([0xff, 0xd8, 0xff]).buffer, epoch: 0 });
    c.handle({ type: 'stop' });
    finishLoading();
    await vi.waitFor(() => expect(bitmap.close).toHaveBeenCalled());
    expect(drawn).toEqual([]);
  });

  it('sends the SPS line to the engine log, not the console of wherever it runs', () => {
    const lines = [];
    const log = { log: (...a) => lines.push(a.join(' ')), warn() {}, error() {} };
    const c = createVideoCore({ canvas: fakeCanvas(), emit: () => {}, log, scope: decoders.scope });
    c.handle({ type: 'start' });
    c.handle({ type: 'video', bytes: key().buffer });
    expect(lines.some((l) => l.startsWith('[解码器] SPS codec='))).toBe(true);
    expect(console.log).not.toHaveBeenCalled();
    c.handle({ type: 'stop' });
  });
});
