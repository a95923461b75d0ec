// Decodes the relay's H.264 access units with WebCodecs and draws each frame on a canvas at once.
// It never queues pictures: after every (re)build it waits for a real IDR before decoding.
// It runs the same in a worker (on an OffscreenCanvas) and on the page's own thread.
import { FALLBACK_CODEC, NAL_IDR, NAL_SPS, getNaluTypes, parseCodecFromSps, parseSpsSize } from './h264.js';
import { PictureSurface } from './pictureSurface.js';

const ERROR_REBUILD_MS = 200;
// Only when the SPS cannot be read: the decoder learns the real size from the stream.
const PLACEHOLDER_SIZE = { width: 640, height: 480 };
const RESIZE_THRESHOLD = 80;
// A unit still inside the decoder after this long means the page has fallen behind painting: the
// decoder's queue would only grow, and the picture's lag with it. Nothing more goes in until the
// decoder has emptied its queue, and then decoding starts again at the next key frame, so what is
// decoded stays a complete picture chain.
const MAX_DECODER_LAG_MS = 1000;

/** "available", "insecure-context" or "api-unavailable". */
export function checkWebCodecs(scope = globalThis) {
  if (!scope.isSecureContext) return 'insecure-context';
  if (typeof scope.VideoDecoder === 'undefined' || typeof scope.EncodedVideoChunk === 'undefined') return 'api-unavailable';
  return 'available';
}

function joinBytes(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

export class H264Decoder {
  constructor({
    translate = (k) => k,
    scope = globalThis,
    now = () => performance.now(),
    log = console,
    timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id) },
  } = {}) {
    this.translate = translate;
    this.scope = scope;
    this.now = now;
    this.log = log;
    this.timers = timers;
    this.decoder = null;
    this.surface = null;
    this.hasKeyFrame = false;
    this.frameCount = 0;
    this.lastFrameTime = 0;
    this.fps = 0;
    this.videoWidth = 0;
    this.videoHeight = 0;
    this.configData = null;
    this.decodeCount = 0;
    this.outputCount = 0;
    this.configuredCodec = '';
    this.droppedBeforeKeyFrame = 0;
    this.rebuildTimer = null;
    this.lastTimestamp = -1;
    this.inDecoder = [];
    this.draining = false;
    this.onFpsUpdate = null;
    this.onError = null;
    this.onSizeChange = null;
    this.onNeedsKeyFrame = null;
  }

  get canvas() {
    return this.surface?.canvas ?? null;
  }

  /** target: a PictureSurface, or a canvas to paint on. */
  init(target) {
    this.closeDecoder();
    this.surface = !target || target instanceof PictureSurface ? target : new PictureSurface(target);
    this.hasKeyFrame = false;
    this.frameCount = 0;
    this.decodeCount = 0;
    this.outputCount = 0;
    this.droppedBeforeKeyFrame = 0;
    this.configData = null;
    this.configuredCodec = '';
    this.configuredSize = null;
    this.draining = false;
    this.inDecoder = [];
    const support = checkWebCodecs(this.scope);
    if (support !== 'available') {
      this.onError?.(this.translate(support === 'insecure-context' ? 'webCodecsInsecureContext' : 'webCodecsUnsupported'));
      return;
    }
    try {
      this.decoder = new this.scope.VideoDecoder({
        output: (frame) => this.onOutput(frame),
        error: (e) => this.onDecoderError(e),
      });
      this.log.log('[解码器] VideoDecoder 已创建');
    } catch (e) {
      this.decoder = null;
      this.log.error('[解码器] 创建失败:', e);
    }
  }

  onOutput(frame) {
    this.inDecoder.shift();
    const size = `${frame.displayWidth}x${frame.displayHeight}`;
    // Only painted frames count: the stall watchdog must see a paint that keeps failing.
    if (!this.renderFrame(frame)) return;
    this.outputCount++;
    if (this.outputCount <= 5 || this.outputCount % 60 === 0) this.log.log('[解码器] output #' + this.outputCount, size);
  }

  onDecoderError(e) {
    const message = e?.message ?? String(e);
    this.log.error('[解码器] 错误:', message);
    this.onError?.(this.translate('decodeError', { message }));
    if (!this.surface) return;
    const surface = this.surface;
    const decoder = this.decoder;
    this.timers.clear(this.rebuildTimer);
    this.rebuildTimer = this.timers.set(() => {
      this.rebuildTimer = null;
      // A destroyed or re-initialised decoder has moved on; only rebuild the one that failed.
      if (this.surface !== surface || this.decoder !== decoder) return;
      this.log.log('[解码器] 重建解码器...');
      this.configuredCodec = '';
      this.init(surface);
    }, ERROR_REBUILD_MS);
  }

  get configured() {
    return this.decoder?.state === 'configured';
  }

  /**
   * A configured decoder whose SPS now gives another picture size (the device turned): WebKit's
   * decoder keeps painting at the size it was configured with, so it starts over at this SPS.
   * Units still queued at the old size are dropped; the IDR with this SPS starts the new picture.
   */
  reconfigureOnNewSize(data) {
    if (!this.configured || typeof this.decoder.reset !== 'function') return;
    const size = parseSpsSize(data);
    const was = this.configuredSize;
    if (!size || !was || (size.width === was.width && size.height === was.height)) return;
    this.log.log(`[解码器] 画面尺寸变化 ${was.width}x${was.height} → ${size.width}x${size.height}，重新配置`);
    this.decoder.reset();
    this.inDecoder = [];
    this.configuredCodec = '';
  }

  tryConfigure(data) {
    if (!this.decoder || this.configured) return;
    const codec = parseCodecFromSps(data, (...args) => this.log.log(...args));
    // The picture's own size: a placeholder makes WebKit's decoder renegotiate at the first frame.
    const parsed = parseSpsSize(data);
    this.configuredSize = parsed;
    const { width, height } = parsed ?? PLACEHOLDER_SIZE;
    const config = (c) => ({ codec: c, codedWidth: width, codedHeight: height, optimizeForLatency: true });
    try {
      this.decoder.configure(config(codec));
      this.hasKeyFrame = false;
      this.configuredCodec = codec;
      this.log.log('[解码器] 配置完成 codec=' + codec);
    } catch (e) {
      this.log.warn('[解码器] 配置失败 codec=' + codec, e);
      try {
        this.decoder.configure(config(FALLBACK_CODEC));
        this.hasKeyFrame = false;
        this.configuredCodec = FALLBACK_CODEC;
        this.log.log('[解码器] 回退到 avc1.42E01E 配置完成');
      } catch (e2) {
        this.log.error('[解码器] 回退配置也失败:', e2);
      }
    }
  }

  decode(input) {
    if (!this.decoder || this.decoder.state === 'closed') return;
    const data = input instanceof Uint8Array ? input : new Uint8Array(input);
    this.decodeCount++;
    const types = getNaluTypes(data);
    const hasSps = types.includes(NAL_SPS);
    const hasIdr = types.includes(NAL_IDR);
    if (this.hasKeyFrame && this.fallenBehind()) {
      this.log.warn('[解码器] 解码落后超过 ' + MAX_DECODER_LAG_MS + ' ms（' + this.inDecoder.length + ' 个单元），等解码器排空后从下一个关键帧继续');
      this.hasKeyFrame = false;
      this.draining = true;
      this.droppedWhileDraining = 0;
      this.onNeedsKeyFrame?.();
    }
    if (this.draining) {
      if (this.inDecoder.length > 0) {
        // The newest parameter sets still go with the key frame that starts decoding again.
        if (hasSps && !hasIdr) this.configData = data;
        this.droppedWhileDraining++;
        return;
      }
      this.log.log('[解码器] 解码器已排空，丢弃了 ' + this.droppedWhileDraining + ' 个单元');
      this.draining = false;
    }

    if (!this.hasKeyFrame && !hasSps && !hasIdr) {
      this.droppedBeforeKeyFrame++;
      if (this.droppedBeforeKeyFrame === 1 || this.droppedBeforeKeyFrame % 50 === 0) {
        this.log.log('[解码器] 等待关键帧，已丢弃 ' + this.droppedBeforeKeyFrame + ' 个非关键帧');
      }
      this.onNeedsKeyFrame?.();
      return;
    }
    if (hasIdr && this.droppedBeforeKeyFrame > 0) {
      this.log.log('[解码器] 关键帧到达，之前丢弃了 ' + this.droppedBeforeKeyFrame + ' 个非关键帧');
      this.droppedBeforeKeyFrame = 0;
    }
    if (this.decodeCount <= 5 || hasSps || hasIdr) {
      this.log.log('[解码器] #' + this.decodeCount, data.length, types.join(','), this.decoder.state);
    }
    if (hasSps) {
      this.reconfigureOnNewSize(data);
      this.tryConfigure(data);
      if (!hasIdr) {
        this.configData = data;
        return;
      }
    }
    if (!this.configured) return;
    if (!this.hasKeyFrame) {
      if (!hasIdr) return;
      this.hasKeyFrame = true;
      this.log.log('[解码器] 首个关键帧，开始解码');
    }
    let chunkData = data;
    if (this.configData && hasIdr && !hasSps) {
      chunkData = joinBytes(this.configData, data);
      this.configData = null;
    }
    const timestamp = this.nextTimestamp();
    this.inDecoder.push(this.now());
    try {
      this.decoder.decode(new this.scope.EncodedVideoChunk({ type: hasIdr ? 'key' : 'delta', timestamp, data: chunkData }));
    } catch (e) {
      this.inDecoder.pop();
      this.log.error('[解码器] decode 异常:', e);
    }
  }

  /** True when the oldest unit handed to the decoder has had no frame out for too long. */
  fallenBehind() {
    return this.inDecoder.length > 0 && this.now() - this.inDecoder[0] > MAX_DECODER_LAG_MS;
  }

  /** Microseconds on the page's clock, one apart at least: engines with a coarse clock (1 ms in
   * WebKit) would otherwise give a burst of units one timestamp, and frames are told apart by it. */
  nextTimestamp() {
    this.lastTimestamp = Math.max(this.lastTimestamp + 1, Math.round(this.now() * 1000));
    return this.lastTimestamp;
  }

  /** Paints the frame and closes it, whatever happens; true when it was painted. */
  renderFrame(frame) {
    try {
      return this.paintFrame(frame);
    } catch (e) {
      this.log.error('[解码器] 绘制失败:', e);
      return false;
    } finally {
      frame.close();
    }
  }

  paintFrame(frame) {
    if (!this.surface?.ctx) return false;
    const w = frame.displayWidth;
    const h = frame.displayHeight;
    if (w !== this.videoWidth || h !== this.videoHeight) this.onSizeChange?.(w, h);
    if (this.videoWidth === 0 || Math.abs(w - this.videoWidth) > RESIZE_THRESHOLD || Math.abs(h - this.videoHeight) > RESIZE_THRESHOLD) {
      this.videoWidth = w;
      this.videoHeight = h;
      this.surface.setPicture(w, h);
      this.log.log('[解码器] canvas: ' + w + 'x' + h);
    }
    this.surface.paint(frame);
    // A screenshot draws the newest frame again later; a clone shares its pixels. Taken only once
    // the paint worked, so a failed paint leaves nothing behind.
    this.surface.keep(typeof frame.clone === 'function' ? frame.clone() : null);
    this.frameCount++;
    const now = this.now();
    const elapsed = now - this.lastFrameTime;
    if (elapsed >= 1000) {
      this.fps = Math.round((this.frameCount * 1000) / elapsed);
      this.frameCount = 0;
      this.lastFrameTime = now;
      this.onFpsUpdate?.(this.fps);
    }
    return true;
  }

  getStats() {
    return { inputCount: this.decodeCount, outputCount: this.outputCount };
  }

  recover() {
    if (this.surface) this.init(this.surface);
  }

  closeDecoder() {
    if (this.decoder && this.decoder.state !== 'closed') {
      try {
        this.decoder.close();
      } catch {
        // already failing; nothing to release
      }
    }
    this.decoder = null;
  }

  destroy() {
    this.timers.clear(this.rebuildTimer);
    this.rebuildTimer = null;
    this.closeDecoder();
    this.surface = null;
    this.hasKeyFrame = false;
    this.frameCount = 0;
    this.configData = null;
  }
}
