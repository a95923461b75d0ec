// Paints decoded frames on a 2D canvas without drawImage of the VideoFrame: the frame's own YUV
// planes are copied out (copyTo, no conversion) into reused buffers and turned into RGB here, at
// the canvas's size only. WebKitGTK converts every VideoFrame drawn on a canvas through one
// pipeline per web process behind one lock, so windows sharing a process painted one at a time.

const PLANAR = new Set(['I420', 'NV12']);

// Y'CbCr to RGB, per matrix: [red from V, green from U, green from V, blue from U].
const MATRICES = {
  bt709: [1.5748, -0.1873, -0.4681, 1.8556],
  bt601: [1.402, -0.3441, -0.7141, 1.772],
};

// Frames whose copy is watched for a read-back from the GPU.
const COPIES_WATCHED = 3;

// Clamps -384..639 to 0..255 by look-up.
const CLAMP_OFFSET = 384;
const CLAMP = Uint8Array.from({ length: 1024 }, (_, i) => Math.max(0, Math.min(255, i - CLAMP_OFFSET)));

/** Whether a frame can be painted from its planes (a format this painter reads). */
export function paintsPlanes(frame) {
  return PLANAR.has(frame?.format) && typeof frame.copyTo === 'function';
}

/** Per-code contributions (luma with the clamp's offset): every pixel is a few look-ups and adds. */
function colourTables(colorSpace) {
  const [rv, gU, gV, bu] = colorSpace?.matrix === 'bt709' ? MATRICES.bt709 : MATRICES.bt601;
  const full = colorSpace?.fullRange === true;
  const yScale = full ? 1 : 255 / 219;
  const cScale = full ? 1 : 255 / 224;
  const y = new Int16Array(256);
  const r = new Int16Array(256);
  const gu = new Int16Array(256);
  const gv = new Int16Array(256);
  const b = new Int16Array(256);
  for (let i = 0; i < 256; i++) {
    const c = (i - 128) * cScale;
    y[i] = Math.round((i - (full ? 0 : 16)) * yScale) + CLAMP_OFFSET;
    r[i] = Math.round(rv * c);
    gu[i] = Math.round(gU * c);
    gv[i] = Math.round(gV * c);
    b[i] = Math.round(bu * c);
  }
  return { y, r, gu, gv, b };
}

/** Source column or row for each destination one, at pixel centres; smoothed (shown smaller),
 * the first of the two luma samples averaged around that centre, as a bilinear filter at half size. */
function sampleIndex(source, target, smooth) {
  const out = new Int32Array(target);
  for (let i = 0; i < target; i++) out[i] = Math.max(0, Math.min(source - 1 - smooth, Math.floor(((i + 0.5) * source) / target - smooth / 2)));
  return out;
}

/**
 * Writes the frame's planes as RGBA into out (a Uint32Array of width × height, little-endian as
 * every engine we run in). planes: the bytes copyTo wrote; layout: its plane offsets and strides;
 * xs, ys: the source column and row of each pixel; smooth (0 or 1): average the 2x2 luma samples
 * from there, for a picture shown smaller than it is.
 */
export function planesToRgba(planes, layout, format, out, width, height, tables, xs, ys, smooth = 0) {
  const { y: yT, r: rT, gu: guT, gv: gvT, b: bT } = tables;
  const [yl, ul, vl] = layout;
  const nv12 = format === 'NV12';
  // Chroma of the luma sample's pair (the second one when two are averaged).
  const cxs = xs.map((x) => (nv12 ? (x + smooth) & ~1 : (x + smooth) >> 1));
  const next = smooth ? yl.stride : 0;
  let o = 0;
  for (let row = 0; row < height; row++) {
    const sy = ys[row] + smooth;
    const yRow = yl.offset + ys[row] * yl.stride;
    const uRow = ul.offset + (sy >> 1) * ul.stride;
    const vRow = nv12 ? uRow + 1 : vl.offset + (sy >> 1) * vl.stride;
    for (let col = 0; col < width; col++) {
      const cx = cxs[col];
      const u = planes[uRow + cx];
      const v = planes[vRow + cx];
      const a = yRow + xs[col];
      const l = yT[smooth ? (planes[a] + planes[a + 1] + planes[a + next] + planes[a + next + 1] + 2) >> 2 : planes[a]];
      out[o++] = 0xff000000 | (CLAMP[l + bT[u]] << 16) | (CLAMP[l + guT[u] + gvT[v]] << 8) | CLAMP[l + rT[v]];
    }
  }
}

export class FramePainter {
  /** ctx: the canvas's 2D context; log: console-like, for the one warning of a fall-back. */
  constructor(ctx, { log = console } = {}) {
    this.ctx = ctx;
    this.log = log;
    this.free = [];
    this.generation = 0;
    this.sequence = 0;
    this.lastPut = 0;
    this.failed = false;
    this.image = null;
    this.pixels = null;
    this.sampling = null;
    this.tables = null;
    this.tablesKey = '';
    this.copiesSeen = [];
  }

  /** The canvas was cleared: copies still on their way are not painted, and a window that waits
   * (hidden, or between streams) keeps no picture buffers. */
  invalidate() {
    this.generation++;
    this.free = [];
    this.image = null;
    this.pixels = null;
  }

  /** True when the frame is taken (painted once its planes are copied); false: draw it yourself. */
  paint(frame) {
    if (this.failed || !paintsPlanes(frame)) return false;
    const copy = frame.clone();
    const generation = this.generation;
    const sequence = ++this.sequence;
    let buffer;
    let copied;
    try {
      buffer = this.takeBuffer(copy.allocationSize());
      copied = copy.copyTo(buffer);
    } catch (e) {
      copy.close();
      this.fail(e);
      return false;
    }
    this.watchCopy(copied);
    copied
      .then((layout) => {
        // Newer pictures win; a cleared canvas takes nothing copied before it was cleared.
        if (generation === this.generation && sequence > this.lastPut) {
          this.lastPut = sequence;
          this.put(copy, buffer, layout);
        }
      })
      .catch((e) => this.fail(e))
      .finally(() => {
        copy.close();
        this.free.push(buffer);
      });
    return true;
  }

  /**
   * Frames the engine keeps in memory are copied at once: the copy's promise settles before the
   * next task. Frames on a GPU are read back over several tasks, and there drawImage is the
   * engine's own fast path: after the first frames all read back so, the painter steps aside.
   */
  watchCopy(copied) {
    if (this.copiesSeen.length >= COPIES_WATCHED || typeof MessageChannel !== 'function') return;
    let settled = false;
    copied.then(
      () => (settled = true),
      () => (settled = true),
    );
    const next = new MessageChannel();
    next.port1.onmessage = () => {
      next.port1.close();
      this.copiesSeen.push(settled);
      if (this.copiesSeen.length === COPIES_WATCHED && !this.copiesSeen.some(Boolean)) this.stepAside();
    };
    next.port2.postMessage(null);
  }

  stepAside() {
    if (this.failed) return;
    this.failed = true;
    this.log.log('[解码器] 画面在 GPU 上，改用 drawImage');
  }

  takeBuffer(size) {
    const at = this.free.findIndex((b) => b.length === size);
    return at >= 0 ? this.free.splice(at, 1)[0] : new Uint8Array(size);
  }

  fail(e) {
    if (this.failed) return;
    this.failed = true;
    this.log.warn('[解码器] 无法从画面平面绘制，改用 drawImage:', e?.message ?? e);
  }

  /** The colour tables for a frame's colour space, kept while frames keep it. */
  tablesFor(colorSpace) {
    const key = `${colorSpace?.matrix}/${colorSpace?.fullRange}`;
    if (key !== this.tablesKey || !this.tables) {
      this.tables = colourTables(colorSpace);
      this.tablesKey = key;
    }
    return this.tables;
  }

  /** Converts the copied planes at the canvas's size and puts them on it. */
  put(frame, planes, layout) {
    const { canvas } = this.ctx;
    const { width, height } = canvas;
    if (!width || !height) return;
    const source = frame.visibleRect ?? { width: frame.codedWidth, height: frame.codedHeight };
    if (this.image?.width !== width || this.image?.height !== height) {
      this.image = this.ctx.createImageData(width, height);
      this.pixels = new Uint32Array(this.image.data.buffer);
      this.sampling = null;
    }
    const key = `${source.width}x${source.height}`;
    if (this.sampling?.key !== key) {
      const smooth = width < source.width && height < source.height ? 1 : 0;
      this.sampling = { key, smooth, xs: sampleIndex(source.width, width, smooth), ys: sampleIndex(source.height, height, smooth) };
    }
    planesToRgba(planes, layout, frame.format, this.pixels, width, height, this.tablesFor(frame.colorSpace), this.sampling.xs, this.sampling.ys, this.sampling.smooth);
    this.ctx.putImageData(this.image, 0, 0);
  }
}
