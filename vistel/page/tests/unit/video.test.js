// Choosing where the picture is decoded, and the backing store's size rules.
import { describe, expect, it, vi } from 'vitest';
import { backingSize, PictureSurface } from '../../src/lib/pictureSurface.js';
import { choosePath, workerCapabilities } from '../../src/video/capabilities.js';

const page = { worker: true, transfer: true };
const worker = { offscreen2d: true, videoDecoder: true, secure: true, imageBitmap: true };

describe('choosePath', () => {
  it.each([
    ['everything there', page, worker, 'worker'],
    ['no workers', { ...page, worker: false }, worker, 'main'],
    ['no canvas hand-over', { ...page, transfer: false }, worker, 'main'],
    ['the worker did not answer', page, null, 'main'],
    ['no 2D OffscreenCanvas in workers', page, { ...worker, offscreen2d: false }, 'main'],
    ['no VideoDecoder in workers', page, { ...worker, videoDecoder: false }, 'main'],
    ['an insecure worker', page, { ...worker, secure: false }, 'main'],
    ['no createImageBitmap in workers', page, { ...worker, imageBitmap: false }, 'main'],
  ])('%s → %s', (_, p, w, path) => {
    expect(choosePath(p, w)).toBe(path);
  });

  it('reads a worker scope without the APIs as unable', () => {
    expect(workerCapabilities({ isSecureContext: true })).toEqual({ offscreen2d: false, videoDecoder: false, secure: true, imageBitmap: false });
  });
});

describe('backingSize', () => {
  it.each([
    ['no display size yet: the picture', { width: 720, height: 1280 }, null, [720, 1280]],
    ['shown smaller: the shown size', { width: 720, height: 1280 }, { width: 360, height: 640 }, [360, 640]],
    ['shown larger: never above the picture', { width: 720, height: 1280 }, { width: 1440, height: 2560 }, [720, 1280]],
    ['aspect kept by the tighter side', { width: 1080, height: 1920 }, { width: 500, height: 1200 }, [500, 889]],
    ['no picture yet', { width: 0, height: 0 }, { width: 300, height: 300 }, [0, 0]],
  ])('%s', (_, picture, display, [width, height]) => {
    expect(backingSize(picture, display)).toEqual({ width, height });
  });
});

describe('PictureSurface', () => {
  const canvas = () => {
    const ctx = { drawImage: vi.fn(), clearRect: vi.fn() };
    return { width: 300, height: 150, ctx, getContext: () => ctx };
  };

  it('repaints the newest picture when the shown size changes and reports both sizes', () => {
    const c = canvas();
    const onResize = vi.fn();
    const surface = new PictureSurface(c, { onResize });
    surface.setPicture(720, 1280);
    const frame = { close: vi.fn() };
    surface.show(frame, frame);
    surface.setDisplay(360, 640);
    expect([c.width, c.height]).toEqual([360, 640]);
    expect(c.ctx.drawImage).toHaveBeenLastCalledWith(frame, 0, 0, 360, 640);
    expect(onResize).toHaveBeenLastCalledWith({ picture: { width: 720, height: 1280 }, backing: { width: 360, height: 640 } });
    const next = { close: vi.fn() };
    surface.show(next, next);
    expect(frame.close).toHaveBeenCalled();
    surface.release();
    expect(next.close).toHaveBeenCalled();
  });

  it('reports a new picture size even when the backing store keeps its size', () => {
    const onResize = vi.fn();
    const surface = new PictureSurface(canvas(), { onResize });
    surface.setDisplay(360, 640);
    surface.setPicture(720, 1280);
    surface.setPicture(1080, 1920);
    expect(onResize).toHaveBeenLastCalledWith({ picture: { width: 1080, height: 1920 }, backing: { width: 360, height: 640 } });
  });

  it('saves a blank picture of the canvas size before any picture', async () => {
    const blank = { getContext: () => ({ drawImage: vi.fn() }), convertToBlob: vi.fn(async () => 'png') };
    const createCanvas = vi.fn(() => blank);
    expect(await new PictureSurface(canvas(), { createCanvas }).snapshot()).toBe('png');
    expect(createCanvas).toHaveBeenCalledWith(300, 150);
  });
});

describe('watchPixelRatio', () => {
  /** A scope whose ratio the test sets; each resolution query fires when the ratio leaves it. */
  function scopeWithRatio(ratio) {
    const queries = [];
    const scope = {
      devicePixelRatio: ratio,
      matchMedia(text) {
        const listeners = new Set();
        const q = {
          text,
          listeners,
          addEventListener: (_, fn) => listeners.add(fn),
          removeEventListener: (_, fn) => listeners.delete(fn),
        };
        queries.push(q);
        return q;
      },
      setRatio(next) {
        const old = queries.filter((q) => q.text === `(resolution: ${scope.devicePixelRatio}dppx)`);
        scope.devicePixelRatio = next;
        for (const q of old) for (const fn of [...q.listeners]) (q.listeners.delete(fn), fn());
      },
    };
    return { scope, queries };
  }

  it('reports every change, listening again at each new ratio, until stopped', async () => {
    const { watchPixelRatio } = await import('../../src/lib/pixelRatio.js');
    const { scope, queries } = scopeWithRatio(1);
    const seen = [];
    const stop = watchPixelRatio((r) => seen.push(r), scope);
    scope.setRatio(2);
    scope.setRatio(1.25);
    expect(seen).toEqual([2, 1.25]);
    expect(queries.map((q) => q.text)).toEqual(['(resolution: 1dppx)', '(resolution: 2dppx)', '(resolution: 1.25dppx)']);
    stop();
    scope.setRatio(3);
    expect(seen).toEqual([2, 1.25]);
    expect(queries.every((q) => q.listeners.size === 0)).toBe(true);
  });

  it('does nothing where the engine has no media queries', async () => {
    const { watchPixelRatio } = await import('../../src/lib/pixelRatio.js');
    expect(() => watchPixelRatio(() => {}, {})()).not.toThrow();
  });
});

describe('video engine counts', () => {
  const SC = [0, 0, 0, 1];
  const KEY = new Uint8Array([...SC, 0x67, 0x42, 0xc0, 0x1f, 0x11, ...SC, 0x68, 0xce, 0x3c, 0x80, ...SC, 0x65, 0x88, 0x84]);
  const DELTA = new Uint8Array([...SC, 0x41, 0x9a, 0x02]);

  function scopeWithDecoder() {
    class VideoDecoder {
      constructor({ output }) {
        this.output = output;
        this.state = 'unconfigured';
      }
      configure() {
        this.state = 'configured';
      }
      decode() {}
      close() {
        this.state = 'closed';
      }
    }
    class EncodedVideoChunk {}
    return { isSecureContext: true, VideoDecoder, EncodedVideoChunk };
  }

  it('reach the stall watchdog while the engine is busy, without waiting for a timer', async () => {
    // A worker kept busy runs no timers in WebKitGTK: the counts must go out from the work.
    vi.useFakeTimers();
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    try {
      const { createVideoCore } = await import('../../src/video/videoCore.js');
      const stats = [];
      const quiet = { log() {}, warn() {}, error() {} };
      const core = createVideoCore({
        canvas: { width: 0, height: 0, getContext: () => ({ drawImage() {}, clearRect() {} }) },
        emit: (type, data) => type === 'stats' && stats.push(`${data.inputCount}/${data.outputCount}`),
        log: quiet,
        scope: scopeWithDecoder(),
      });
      core.handle({ type: 'start' });
      // Units 40 ms apart: the counts go out at most every 100 ms.
      for (const bytes of [KEY, DELTA, DELTA, DELTA]) {
        now += 40;
        core.handle({ type: 'video', bytes: bytes.slice().buffer });
      }
      expect(stats).toEqual(['0/0', '3/0']);
      // The last change goes out once the engine is idle again.
      vi.runAllTimers();
      expect(stats).toEqual(['0/0', '3/0', '4/0']);
      core.handle({ type: 'stop' });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('video engine while the window is hidden', () => {
  const SC = [0, 0, 0, 1];
  const KEY = new Uint8Array([...SC, 0x67, 0x42, 0xc0, 0x1f, 0x11, ...SC, 0x68, 0xce, 0x3c, 0x80, ...SC, 0x65, 0x88, 0x84]);
  const DELTA = new Uint8Array([...SC, 0x41, 0x9a, 0x02]);

  it('clears the canvas when hidden, paints nothing until shown, then paints again', async () => {
    const { createVideoCore } = await import('../../src/video/videoCore.js');
    const ops = [];
    const frames = [];
    class VideoDecoder {
      constructor({ output }) {
        this.output = output;
        this.state = 'unconfigured';
      }
      configure() {
        this.state = 'configured';
      }
      decode() {
        const frame = { displayWidth: 720, displayHeight: 1280, closed: false, close() { this.closed = true; }, clone() { return { close() {} }; } };
        frames.push(frame);
        this.output(frame);
      }
      close() {
        this.state = 'closed';
      }
    }
    const ctx = { drawImage: () => ops.push('draw'), clearRect: () => ops.push('clear') };
    const quiet = { log() {}, warn() {}, error() {} };
    const blanks = [];
    const core = createVideoCore({
      canvas: { width: 0, height: 0, getContext: () => ctx },
      emit: (type) => type === 'blank' && blanks.push(ops.length),
      log: quiet,
      scope: { isSecureContext: true, VideoDecoder, EncodedVideoChunk: class {} },
    });
    const video = (bytes) => core.handle({ type: 'video', bytes: bytes.slice().buffer });
    core.handle({ type: 'start' });
    video(KEY);
    expect(ops).toEqual(['draw']);
    core.handle({ type: 'visible', visible: false });
    video(DELTA);
    video(DELTA);
    expect(ops).toEqual(['draw', 'clear']);
    // The page hears of the blank canvas once it is cleared: the host waits for that to hide.
    expect(blanks).toEqual([2]);
    expect(frames.every((f) => f.closed)).toBe(true);
    core.handle({ type: 'visible', visible: true });
    video(DELTA);
    expect(ops).toEqual(['draw', 'clear', 'draw']);
    core.handle({ type: 'stop' });
  });
});
