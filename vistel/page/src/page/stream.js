// The picture: JPEG previews until H.264 starts, then the decoder (both in the video engine, in its
// worker where the engine can); stream resets, the stall watchdog, key-frame and size requests,
// and placing the canvas in its area.
import { nextTick, reactive } from 'vue';
import { checkWebCodecs } from '../lib/H264Decoder.js';
import { translate } from '../lib/i18n.js';
import { createRateLimiter } from '../lib/rateLimit.js';
import { canvasLayout, sizeUpdate } from '../lib/sizing.js';
import { createVideoClient } from '../video/videoClient.js';
import { services } from './services.js';
import { groupPayload, state } from './state.js';
import { isOpen, sendCtrl } from './transport.js';

const WATCHDOG_MS = 500;
const STALL_MIN_INPUTS = 12;
const STALL_MIN_TICKS = 2;
const RECOVERY_SPACING_MS = 3000;
const RECOVERIES_BEFORE_RECONNECT = 3;

let canvas = null;
let area = null;
let video = null;
let started = false;
let onStallGiveUp = () => {};
const keyFrameLimit = createRateLimiter(500);
const changeSizeLimit = createRateLimiter(200);
const preview = { count: 0, since: 0 };
const stall = { baseIn: 0, baseOut: 0, sum: 0, ticks: 0, lastRecovery: 0, recoveries: 0, timer: null };
const snapshots = { next: 1, waiting: new Map() };
const BLANK_WAIT_MS = 200;
const BLANK_REVEAL_MS = 1000;
const blankWaiters = new Set();
let visibilityChanges = 0;

/** The canvas's pixel sizes as the engine last set them: the picture's and the backing store's. */
export const canvasPixels = reactive({ picture: { width: 0, height: 0 }, backing: { width: 0, height: 0 } });

const events = {
  fps: ({ fps }) => {
    state.fpsShown = fps;
  },
  error: ({ key, params }) => console.error('[Vistel]', translate(key, params)),
  needsKeyFrame: () => requestKeyFrame(),
  size: ({ width, height }) => {
    if (width > 0 && height > 0) handleFrameSize(width, height);
  },
  preview: (p) => onPreviewShown(p),
  canvas: ({ picture, backing }) => {
    canvasPixels.picture = picture;
    canvasPixels.backing = backing;
  },
  blank: () => {
    for (const cleared of [...blankWaiters]) cleared();
  },
  snapshot: ({ id, png }) => {
    snapshots.waiting.get(id)?.(png ?? null);
    snapshots.waiting.delete(id);
  },
};

// The same events come from the worker and from the engine on this thread.
function onVideoEvent(type, data) {
  events[type]?.(data ?? {});
}

// Waiting for the view to put a fresh canvas in place of one the video engine lost.
let canvasWaiters = [];

/** A fresh canvas element from the view, in place of the current one. */
function renewCanvas() {
  return new Promise((resolve) => {
    canvasWaiters.push(resolve);
    state.canvasGeneration++;
  });
}

export function attachCanvas(canvasEl, areaEl) {
  area = areaEl;
  if (canvas === canvasEl) return;
  if (canvasEl && canvasWaiters.length) {
    // The engine asked for this one: it stays the same engine, on the new canvas.
    canvas = canvasEl;
    for (const resolve of canvasWaiters.splice(0)) resolve(canvasEl);
    fitCanvas();
    return;
  }
  video?.close();
  video = canvasEl ? createVideoClient({ canvas: canvasEl, onEvent: onVideoEvent, renewCanvas }) : null;
  started = false;
  canvas = canvasEl;
  if (globalThis.document?.hidden) setPictureVisible(false);
}

/** Hidden: the canvas is cleared and frames still coming are dropped until the page shows again. */
export function setPictureVisible(visible) {
  visibilityChanges++;
  video?.send({ type: 'visible', visible });
  // A device whose screen stands still sends no new frame by itself: a key frame brings it back.
  if (visible && state.h264Active) requestKeyFrame();
}

/**
 * The window is about to be hidden, and its next showing may be for another device: the picture
 * is blanked while the window is still on screen, so that the frame the engine last presented is
 * a blank one. Resolves once a rendering update has passed since the canvas was cleared, or after
 * waitMs; the next showing brings the picture back.
 */
export function blankPicture(waitMs = BLANK_WAIT_MS) {
  return new Promise((resolve) => {
    const timer = setTimeout(done, waitMs);
    function done() {
      clearTimeout(timer);
      blankWaiters.delete(cleared);
      resolve();
    }
    // The second animation frame after the clear starts only once the first one has been rendered.
    function cleared() {
      blankWaiters.delete(cleared);
      if (globalThis.document?.hidden) return done();
      requestAnimationFrame(() => requestAnimationFrame(done));
    }
    blankWaiters.add(cleared);
    if (video) setPictureVisible(false);
    else cleared();
    // A hide and a show close together may never reach the page as a change of visibility.
    const blankedAt = visibilityChanges;
    setTimeout(() => {
      if (visibilityChanges === blankedAt && !globalThis.document?.hidden) setPictureVisible(true);
    }, BLANK_REVEAL_MS);
  });
}

/** What the connection does when the watchdog gives up on rebuilding: a reconnect. */
export function setStallGiveUp(fn) {
  onStallGiveUp = fn;
}

export function evaluateWebCodecs() {
  state.webCodecs = checkWebCodecs();
}

export function initDecoder() {
  if (!video) return;
  video.send({ type: 'start' });
  started = true;
  startStallWatchdog();
}

async function handleFrameSize(w, h) {
  const { needsFit, deviceScreenSize } = sizeUpdate(state.deviceScreenSize, w, h);
  state.deviceScreenSize = deviceScreenSize;
  state.videoSize = { width: w, height: h };
  if (!state.firstPictureSized) {
    state.firstPictureSized = true;
    state.loading = false;
  }
  if (needsFit) {
    await services.fitWindowToVideo();
    await nextTick();
  }
  fitCanvas();
}

export function resetStream() {
  services.resetLatencyDetector();
  state.streamEpoch++;
  services.cancelPendingFits();
  state.canvasHidden = false;
  stall.recoveries = 0;
  state.playSessionId = '';
  state.h264Active = false;
  state.firstPictureSized = false;
  state.videoSize = { width: 720, height: 1280 };
  state.loading = true;
  preview.count = 0;
  preview.since = performance.now();
  state.fpsShown = 0;
  if (!video) return;
  video.send({ type: 'reset', epoch: state.streamEpoch });
  started = true;
  startStallWatchdog();
}

/** The device's screen size, known before its first frame: the canvas takes its shape now. */
export function expectPicture(width, height) {
  video?.send({ type: 'picture', width, height });
  fitCanvas();
}

/** bytes: the message's ArrayBuffer (or a view of it); it moves to the engine. */
export function decodeH264(bytes) {
  if (started) video?.sendBytes('video', bytes);
}

export function drawJpegPreview(bytes) {
  if (!video || state.firstPictureSized) return;
  video.sendBytes('preview', bytes, { epoch: state.streamEpoch });
}

function onPreviewShown({ width, height, epoch }) {
  if (epoch !== state.streamEpoch || state.firstPictureSized) return;
  if (state.videoSize.width !== width || state.videoSize.height !== height) {
    state.videoSize = { width, height };
    fitCanvas();
  }
  state.loading = false;
  preview.count++;
  const now = performance.now();
  if (now - preview.since >= 1000) {
    state.fpsShown = Math.round((preview.count * 1000) / (now - preview.since));
    preview.count = 0;
    preview.since = now;
  }
}

/** The newest picture as a PNG at the picture's full size; null when there is none. */
export function takePictureSnapshot() {
  if (!video) return Promise.resolve(null);
  const id = snapshots.next++;
  return new Promise((resolve) => {
    snapshots.waiting.set(id, resolve);
    video.send({ type: 'snapshot', id });
  });
}

export function requestKeyFrame() {
  if (!keyFrameLimit.tryAcquire()) return;
  sendCtrl({ type: 'request_h264_keyframe', id: `kf-${Date.now()}`, payload: groupPayload() });
}

/** control_change_size now, outside the rate limit. */
export function sendChangeSize() {
  const { maxSize, fps, bitrate } = state.requestedParams;
  sendCtrl({ type: 'control_change_size', id: `cs-${Date.now()}`, payload: groupPayload({ maxSize, fps, bitrate }) });
}

export function requestChangeSize() {
  if (!changeSizeLimit.tryAcquire()) return;
  console.log('[Vistel] 请求 ChangeSize:', { ...state.requestedParams });
  sendChangeSize();
}

export function onTransitionComplete() {
  console.log('[Vistel] 过渡完成，切换到 H.264 流');
  state.h264Active = true;
  requestChangeSize();
}

export function fitCanvas() {
  if (!canvas || !area) return;
  const size = state.deviceScreenSize ?? state.videoSize;
  const layout = canvasLayout(area.clientWidth, area.clientHeight, size, state.rotation);
  if (!layout) return;
  Object.assign(canvas.style, {
    position: 'absolute',
    left: '50%',
    top: '50%',
    width: `${layout.width}px`,
    height: `${layout.height}px`,
    transform: layout.transform,
  });
  // The backing store follows the shown size in device pixels (never above the picture's own).
  const dpr = globalThis.devicePixelRatio || 1;
  video?.send({ type: 'display', width: layout.width * dpr, height: layout.height * dpr });
}

function stallBaseline() {
  const s = video?.getStats() ?? { inputCount: 0, outputCount: 0 };
  stall.baseIn = s.inputCount;
  stall.baseOut = s.outputCount;
  stall.sum = 0;
  stall.ticks = 0;
}

/** Called when the socket closes: counting starts over. */
export function restartStallCounters() {
  stallBaseline();
  stall.recoveries = 0;
}

function stallTick() {
  if (!isOpen() || !state.h264Active || document.hidden || state.deviceOffline || state.disconnected) {
    stallBaseline();
    return;
  }
  if (!video || !started) return;
  const { inputCount, outputCount } = video.getStats();
  if (inputCount < stall.baseIn || outputCount < stall.baseOut) {
    stallBaseline();
    return;
  }
  const newIn = inputCount - stall.baseIn;
  const newOut = outputCount - stall.baseOut;
  stall.baseIn = inputCount;
  stall.baseOut = outputCount;
  if (newOut > 0) {
    stall.sum = 0;
    stall.ticks = 0;
    stall.recoveries = 0;
    return;
  }
  if (newIn === 0) {
    stall.sum = 0;
    stall.ticks = 0;
    return;
  }
  stall.sum += newIn;
  stall.ticks++;
  const now = Date.now();
  if (stall.sum < STALL_MIN_INPUTS || stall.ticks < STALL_MIN_TICKS || now - stall.lastRecovery < RECOVERY_SPACING_MS) return;
  console.warn('[Vistel] 连续收到 ' + stall.sum + ' 个 H.264 帧但没有渲染，重建解码器并请求 IDR');
  stall.lastRecovery = now;
  stall.recoveries++;
  if (stall.recoveries >= RECOVERIES_BEFORE_RECONNECT) {
    stallBaseline();
    onStallGiveUp();
    return;
  }
  video.send({ type: 'recover' });
  requestKeyFrame();
  stallBaseline();
}

export function startStallWatchdog() {
  clearInterval(stall.timer);
  stall.lastRecovery = 0;
  stallBaseline();
  stall.timer = setInterval(stallTick, WATCHDOG_MS);
}

export function stopStream() {
  clearInterval(stall.timer);
  stall.timer = null;
  started = false;
  video?.close();
  video = null;
  canvas = null;
  for (const resolve of canvasWaiters.splice(0)) resolve(null);
  for (const resolve of snapshots.waiting.values()) resolve(null);
  snapshots.waiting.clear();
}
