// The picture: JPEG previews until H.264 starts, then the decoder; stream resets, the stall
// watchdog, key-frame and size requests, and placing the canvas in its area.
import { nextTick } from 'vue';
import { H264Decoder, checkWebCodecs } from '../lib/H264Decoder.js';
import { translate } from '../lib/i18n.js';
import { createRateLimiter } from '../lib/rateLimit.js';
import { canvasLayout, sizeUpdate } from '../lib/sizing.js';
import { isOpen, reconnect, sendCtrl } from './connection.js';
import { services } from './services.js';
import { groupPayload, state } from './state.js';

const WATCHDOG_MS = 500;
const STALL_MIN_INPUTS = 12;
const STALL_MIN_TICKS = 2;
const RECOVERY_SPACING_MS = 3000;
const RECOVERIES_BEFORE_RECONNECT = 3;

let canvas = null;
let area = null;
let decoder = null;
const keyFrameLimit = createRateLimiter(500);
const changeSizeLimit = createRateLimiter(200);
const preview = { count: 0, since: 0 };
const stall = { baseIn: 0, baseOut: 0, sum: 0, ticks: 0, lastRecovery: 0, recoveries: 0, timer: null };

export function attachCanvas(canvasEl, areaEl) {
  canvas = canvasEl;
  area = areaEl;
}

export function currentDecoder() {
  return decoder;
}

export function evaluateWebCodecs() {
  state.webCodecs = checkWebCodecs();
}

export function initDecoder() {
  if (!canvas) return;
  decoder?.destroy();
  const d = new H264Decoder({ translate });
  d.onFpsUpdate = (fps) => {
    state.fpsShown = fps;
  };
  d.onError = (text) => console.error('[Vistel]', text);
  d.onNeedsKeyFrame = () => requestKeyFrame();
  d.onSizeChange = (w, h) => {
    if (d === decoder && w > 0 && h > 0) handleFrameSize(w, h);
  };
  decoder = d;
  d.init(canvas);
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

function clearCanvas() {
  canvas?.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height);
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
  clearCanvas();
  decoder?.destroy();
  decoder = null;
  initDecoder();
}

export function decodeH264(bytes) {
  decoder?.decode(bytes);
}

export function drawJpegPreview(bytes) {
  const epoch = state.streamEpoch;
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  const img = new Image();
  img.onload = () => {
    URL.revokeObjectURL(url);
    if (epoch !== state.streamEpoch || state.firstPictureSized || !canvas) return;
    if (canvas.width !== img.naturalWidth || canvas.height !== img.naturalHeight) {
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      state.videoSize = { width: img.naturalWidth, height: img.naturalHeight };
      fitCanvas();
    }
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0);
    state.loading = false;
    preview.count++;
    const now = performance.now();
    if (now - preview.since >= 1000) {
      state.fpsShown = Math.round((preview.count * 1000) / (now - preview.since));
      preview.count = 0;
      preview.since = now;
    }
  };
  img.onerror = () => URL.revokeObjectURL(url);
  img.src = url;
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
}

function stallBaseline() {
  const s = decoder?.getStats() ?? { inputCount: 0, outputCount: 0 };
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
  if (!decoder) return;
  const { inputCount, outputCount } = decoder.getStats();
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
    reconnect(false);
    return;
  }
  decoder.recover();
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
  decoder?.destroy();
  decoder = null;
}
