// The canvas the picture is painted on. Its pixel size follows the size the picture is shown at
// (never larger than the picture itself): painting a backing store the size of the picture costs
// far more than the screen can show. The newest picture is kept so a new size can repaint it at
// once and a screenshot can draw it at the picture's full resolution. Decoded frames are painted
// from their YUV planes where the engine gives them (FramePainter), otherwise with drawImage.
import { FramePainter } from './framePainter.js';

/** Pixel size of the backing store: the picture scaled down to the displayed size, if known. */
export function backingSize(picture, display) {
  const { width: pw, height: ph } = picture;
  if (!pw || !ph) return { width: 0, height: 0 };
  if (!display?.width || !display?.height) return { width: pw, height: ph };
  const scale = Math.min(1, display.width / pw, display.height / ph);
  return { width: Math.max(1, Math.round(pw * scale)), height: Math.max(1, Math.round(ph * scale)) };
}

function defaultCreateCanvas(width, height) {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function canvasToPng(canvas) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type: 'image/png' });
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
}

export class PictureSurface {
  constructor(canvas, { createCanvas = defaultCreateCanvas, onResize = null, log = console } = {}) {
    this.canvas = canvas;
    this.ctx = canvas?.getContext('2d') ?? null;
    this.painter = this.ctx ? new FramePainter(this.ctx, { log }) : null;
    this.createCanvas = createCanvas;
    this.onResize = onResize;
    this.picture = { width: 0, height: 0 };
    this.display = null;
    this.latest = null;
    this.reported = '';
  }

  /** The picture's own size: it drives the aspect; the backing store follows it. */
  setPicture(width, height) {
    if (width === this.picture.width && height === this.picture.height) return;
    this.picture = { width, height };
    this.resizeBacking();
    this.report();
  }

  /** The size the picture is shown at, in device pixels (CSS size times devicePixelRatio). */
  setDisplay(width, height) {
    const next = width > 0 && height > 0 ? { width: Math.round(width), height: Math.round(height) } : null;
    if (next?.width === this.display?.width && next?.height === this.display?.height) return;
    this.display = next;
    if (this.resizeBacking() && this.latest) this.paint(this.latest);
  }

  /** True when the pixel size changed (which also clears the canvas). */
  resizeBacking() {
    if (!this.canvas) return false;
    const { width, height } = backingSize(this.picture, this.display);
    if (!width || (width === this.canvas.width && height === this.canvas.height)) return false;
    this.canvas.width = width;
    this.canvas.height = height;
    this.report();
    return true;
  }

  report() {
    if (!this.canvas) return;
    const sizes = { picture: { ...this.picture }, backing: { width: this.canvas.width, height: this.canvas.height } };
    const key = JSON.stringify(sizes);
    if (key === this.reported) return;
    this.reported = key;
    this.onResize?.(sizes);
  }

  paint(source) {
    if (this.painter?.paint(source)) return;
    this.ctx?.drawImage(source, 0, 0, this.canvas.width, this.canvas.height);
  }

  /** Paints a picture and keeps it (a VideoFrame clone or an ImageBitmap) as the newest one. */
  show(source, keep) {
    this.paint(source);
    this.keep(keep);
  }

  keep(source) {
    if (this.latest && this.latest !== source) this.latest.close?.();
    this.latest = source ?? null;
  }

  clear() {
    this.keep(null);
    this.painter?.invalidate();
    this.ctx?.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  /** The newest picture as a PNG at the picture's size (blank, canvas-sized, before any picture). */
  async snapshot() {
    const source = this.latest;
    const width = this.picture.width || this.canvas?.width || 0;
    const height = this.picture.height || this.canvas?.height || 0;
    if (!width || !height) return null;
    const full = this.createCanvas(width, height);
    const ctx = full.getContext('2d');
    if (source) ctx.drawImage(source, 0, 0, width, height);
    return canvasToPng(full);
  }

  release() {
    this.keep(null);
  }
}
