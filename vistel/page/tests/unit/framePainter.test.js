// Painting decoded frames from their YUV planes: the colour conversion and sampling, and what a
// copy on its way does when the canvas is cleared or the engine cannot copy.
import { describe, expect, it, vi } from 'vitest';
import { FramePainter, planesToRgba } from '../../src/lib/framePainter.js';
import { PictureSurface } from '../../src/lib/pictureSurface.js';

// Y'CbCr codes of pure colours, limited range.
const RED_709 = [63, 102, 240];
const BLUE_601 = [41, 240, 110];
const WHITE = [235, 128, 128];

/** A 4x2 picture: the left half one colour, the right half another, as I420 or NV12 planes. */
function planes(format, left, right) {
  const at = (x, i) => (x < 2 ? left : right)[i];
  const y = [0, 1, 2, 3].map((x) => at(x, 0));
  const u = [at(0, 1), at(2, 1)];
  const v = [at(0, 2), at(2, 2)];
  if (format === 'I420') {
    return { bytes: Uint8Array.from([...y, ...y, ...u, ...v]), layout: [{ offset: 0, stride: 4 }, { offset: 8, stride: 2 }, { offset: 10, stride: 2 }] };
  }
  return { bytes: Uint8Array.from([...y, ...y, u[0], v[0], u[1], v[1]]), layout: [{ offset: 0, stride: 4 }, { offset: 8, stride: 4 }] };
}

const rgb = (pixel) => [pixel & 0xff, (pixel >>> 8) & 0xff, (pixel >>> 16) & 0xff, pixel >>> 24];

function fakeFrame({ format = 'I420', left = RED_709, right = WHITE, colorSpace = { matrix: 'bt709', fullRange: false }, copy } = {}) {
  const { bytes, layout } = planes(format, left, right);
  const frame = {
    format,
    timestamp: 1,
    codedWidth: 4,
    codedHeight: 2,
    visibleRect: { x: 0, y: 0, width: 4, height: 2 },
    colorSpace,
    allocationSize: () => bytes.length,
    copyTo:
      copy ??
      (async (dest) => {
        dest.set(bytes);
        return layout;
      }),
    close: vi.fn(),
  };
  frame.clone = () => ({ ...frame, close: vi.fn() });
  return frame;
}

function fakeContext(width = 2, height = 1) {
  const canvas = { width, height };
  const ctx = {
    canvas,
    putImageData: vi.fn(),
    drawImage: vi.fn(),
    clearRect: vi.fn(),
    createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
  };
  canvas.getContext = () => ctx;
  return ctx;
}

const putPixels = (ctx) => [...new Uint32Array(ctx.putImageData.mock.lastCall[0].data.buffer)].map(rgb);
const near = (got, want) => got.every((c, i) => Math.abs(c - want[i]) <= 2);

describe('planesToRgba', () => {
  it.each([
    ['I420, BT.709 limited', 'I420', RED_709, { matrix: 'bt709', fullRange: false }, [255, 0, 0]],
    ['NV12, BT.709 limited', 'NV12', RED_709, { matrix: 'bt709', fullRange: false }, [255, 0, 0]],
    ['I420, BT.601 limited', 'I420', BLUE_601, { matrix: 'smpte170m', fullRange: false }, [0, 0, 255]],
    ['NV12, BT.601 full range', 'NV12', [29, 255, 107], { matrix: 'bt470bg', fullRange: true }, [0, 0, 255], [255, 128, 128]],
  ])('%s: each half keeps its colour at half the size', async (_, format, left, colorSpace, want, right = WHITE) => {
    const ctx = fakeContext(2, 1);
    const painter = new FramePainter(ctx);
    expect(painter.paint(fakeFrame({ format, left, right, colorSpace }))).toBe(true);
    await vi.waitFor(() => expect(ctx.putImageData).toHaveBeenCalled());
    const [l, r] = putPixels(ctx);
    expect(near(l, [...want, 255]), `left ${l}`).toBe(true);
    expect(near(r, [255, 255, 255, 255]), `right ${r}`).toBe(true);
  });

  it('samples the nearest pixel scaled up and averages 2x2 luma scaled down', () => {
    const { bytes, layout } = planes('I420', WHITE, [16, 128, 128]);
    const tables = new FramePainter(fakeContext()).tablesFor({ matrix: 'bt709', fullRange: false });
    const up = new Uint32Array(8);
    planesToRgba(bytes, layout, 'I420', up, 8, 1, tables, Int32Array.from([0, 0, 1, 1, 2, 2, 3, 3]), Int32Array.from([0]));
    expect([...up].map((p) => rgb(p)[0])).toEqual([255, 255, 255, 255, 0, 0, 0, 0]);
    // Shown at a quarter of its width the white and black halves meet in one grey pixel.
    const down = new Uint32Array(1);
    planesToRgba(bytes, layout, 'I420', down, 1, 1, tables, Int32Array.from([1]), Int32Array.from([0]), 1);
    expect(Math.abs(rgb(down[0])[0] - 128)).toBeLessThanOrEqual(2);
  });
});

describe('FramePainter', () => {
  it('puts nothing copied before the canvas was cleared, and closes its copy', async () => {
    let release;
    const copy = () => new Promise((resolve) => (release = () => resolve(planes('I420', RED_709, WHITE).layout)));
    const ctx = fakeContext();
    const surface = new PictureSurface(ctx.canvas);
    surface.setPicture(4, 2);
    const frame = fakeFrame({ copy });
    const clones = [];
    frame.clone = () => {
      const c = { ...frame, close: vi.fn() };
      clones.push(c);
      return c;
    };
    surface.paint(frame);
    surface.clear();
    release();
    await vi.waitFor(() => expect(clones[0].close).toHaveBeenCalled());
    expect(ctx.putImageData).not.toHaveBeenCalled();
    expect(ctx.drawImage).not.toHaveBeenCalled();
  });

  it.each([
    ['copied at once: keeps painting from the planes', 0, false],
    ['read back over later tasks (a GPU frame): steps aside for drawImage', 5, true],
  ])('%s', async (_, delayMs, drawn) => {
    const { layout } = planes('I420', RED_709, WHITE);
    const copy = delayMs ? () => new Promise((resolve) => setTimeout(() => resolve(layout), delayMs)) : async () => layout;
    const log = { log: vi.fn(), warn: vi.fn() };
    const ctx = fakeContext();
    const surface = new PictureSurface(ctx.canvas, { log });
    for (let i = 0; i < 3; i++) {
      surface.paint(fakeFrame({ copy }));
      await new Promise((r) => setTimeout(r, delayMs + 5));
    }
    const next = fakeFrame({ copy });
    surface.paint(next);
    expect(ctx.drawImage.mock.calls.length > 0).toBe(drawn);
    expect(log.log.mock.calls.length).toBe(drawn ? 1 : 0);
  });

  it('falls back to drawImage once the engine cannot copy a frame', async () => {
    const log = { warn: vi.fn() };
    const ctx = fakeContext();
    const surface = new PictureSurface(ctx.canvas, { log });
    const failing = fakeFrame({ copy: async () => Promise.reject(new Error('no planes')) });
    surface.paint(failing);
    await vi.waitFor(() => expect(log.warn).toHaveBeenCalledTimes(1));
    const next = fakeFrame();
    surface.paint(next);
    expect(ctx.drawImage).toHaveBeenCalledWith(next, 0, 0, ctx.canvas.width, ctx.canvas.height);
    // Sources without planes (previews) are drawn as before.
    const other = fakeContext();
    const bitmap = { width: 4, height: 2 };
    new PictureSurface(other.canvas).paint(bitmap);
    expect(other.drawImage).toHaveBeenCalledWith(bitmap, 0, 0, 2, 1);
    expect(other.putImageData).not.toHaveBeenCalled();
  });
});
