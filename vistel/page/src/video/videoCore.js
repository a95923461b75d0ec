// The picture's engine: H.264 decoding, JPEG previews and painting on one canvas. It runs in the
// video worker (on an OffscreenCanvas), or on the page's thread where an engine cannot run it in a
// worker. It knows nothing of the page: it takes commands and reports events through emit.
import { H264Decoder } from '../lib/H264Decoder.js';
import { PictureSurface } from '../lib/pictureSurface.js';

const STATS_SPACING_MS = 100;

/**
 * canvas: the canvas to paint on; emit(type, data): events for the page; log: console-like;
 * timers: {set, clear} on the page's clock (the decoder's rebuild); scope: where VideoDecoder lives.
 */
export function createVideoCore({ canvas, emit: emitPlain, log = console, timers, scope = globalThis, createCanvas }) {
  let epoch = 0;
  // Every event names the stream it belongs to: the page drops what an older stream sent.
  const emit = (type, data) => emitPlain(type, { ...(data ?? {}), epoch });
  const surface = new PictureSurface(canvas, {
    createCanvas,
    log,
    onResize: ({ picture, backing }) => emit('canvas', { picture, backing }),
  });
  let decoder = null;
  let stopped = false;
  let videoPainted = false;
  // While the window is hidden nothing is painted and the canvas stays blank: a pooled window is
  // shown again for another device, and nothing of the last one may be seen then.
  let hidden = false;
  let statsTimer = null;
  let statsSent = '';
  let statsSentAt = -Infinity;

  // The stall watchdog reads these counts; they go out at most every 100 ms while they change.
  // A busy worker runs no timers in WebKitGTK (they wait for an empty message queue), so they
  // go out from the work itself when due, and a timer sends the last change once it is idle.
  function sendStats() {
    clearTimeout(statsTimer);
    statsTimer = null;
    statsSentAt = performance.now();
    const stats = decoder?.getStats() ?? { inputCount: 0, outputCount: 0 };
    const key = `${stats.inputCount}/${stats.outputCount}`;
    if (key === statsSent) return;
    statsSent = key;
    emit('stats', stats);
  }
  function statsChanged() {
    if (performance.now() - statsSentAt >= STATS_SPACING_MS) sendStats();
    else statsTimer ??= setTimeout(sendStats, STATS_SPACING_MS);
  }

  function start() {
    decoder?.destroy();
    const d = new H264Decoder({ scope, log, timers, translate: (key, params) => ({ key, params }) });
    d.onFpsUpdate = (fps) => emit('fps', { fps });
    d.onError = (text) => emit('error', text);
    d.onNeedsKeyFrame = () => emit('needsKeyFrame');
    d.onSizeChange = (width, height) => {
      if (d === decoder) emit('size', { width, height });
    };
    const render = d.renderFrame.bind(d);
    const ownEpoch = epoch;
    d.renderFrame = (frame) => {
      // A frame of a replaced decoder or an older stream is never painted.
      if (d !== decoder || ownEpoch !== epoch || hidden) {
        frame.close();
        return false;
      }
      const painted = render(frame);
      if (painted) videoPainted = true;
      statsChanged();
      return painted;
    };
    decoder = d;
    d.init(surface);
    statsSent = '';
    statsChanged();
  }

  function reset(nextEpoch) {
    epoch = nextEpoch;
    videoPainted = false;
    surface.clear();
    start();
  }

  function setVisible(visible) {
    hidden = !visible;
    if (!hidden) return;
    surface.clear();
    emit('blank');
  }

  function video(bytes) {
    decoder?.decode(bytes);
    statsChanged();
  }

  async function preview(bytes, previewEpoch) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    } catch {
      return;
    }
    // A stream reset, the first H.264 frame or the end of the engine since make this preview stale.
    if (stopped || previewEpoch !== epoch || videoPainted || hidden) {
      bitmap.close();
      return;
    }
    surface.setPicture(bitmap.width, bitmap.height);
    surface.ctx?.clearRect(0, 0, surface.canvas.width, surface.canvas.height);
    surface.show(bitmap, bitmap);
    emit('preview', { width: bitmap.width, height: bitmap.height, epoch });
  }

  async function snapshot(id) {
    let png = null;
    try {
      png = await surface.snapshot();
    } catch (e) {
      log.warn('[Vistel] 截图失败:', e);
    }
    emit('snapshot', { id, png });
  }

  function stop() {
    stopped = true;
    clearTimeout(statsTimer);
    statsTimer = null;
    decoder?.destroy();
    decoder = null;
    surface.release();
  }

  // Commands that belong to a stream; one stamped with an older stream than the engine's is dropped.
  const streamCommands = new Set(['start', 'reset', 'video', 'preview', 'recover', 'picture']);
  const commands = {
    start: () => start(),
    reset: (m) => reset(m.epoch),
    video: (m) => video(new Uint8Array(m.bytes)),
    preview: (m) => preview(m.bytes, m.epoch),
    recover: () => decoder?.recover(),
    display: (m) => surface.setDisplay(m.width, m.height),
    // The picture's size before its first frame: the canvas is sized now, not during that frame.
    picture: (m) => surface.setPicture(m.width, m.height),
    snapshot: (m) => snapshot(m.id),
    visible: (m) => setVisible(m.visible),
    stop: () => stop(),
  };

  return {
    handle(message) {
      if (stopped) return;
      if (streamCommands.has(message.type) && message.epoch < epoch) return;
      commands[message.type]?.(message);
    },
    get decoder() {
      return decoder;
    },
  };
}
