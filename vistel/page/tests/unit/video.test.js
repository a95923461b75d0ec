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
