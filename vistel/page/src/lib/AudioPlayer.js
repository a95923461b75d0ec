// Device sound: Opus through WebCodecs, PCM and ADPCM decoded here, all played by an audio worklet
// with a small ring buffer so latency stays low. While no sound comes the audio context rests
// (suspended): a running context and its worklet cost CPU that the picture needs. The first packet
// wakes it; what arrives before it runs waits here and is played, not dropped.
import { decodeAdpcm, decodePcm } from './adpcm.js';
import { AudioRing } from './audioRing.js';

export const SAMPLE_RATE = 48000;
const OPUS_FRAME_US = 20000;
const MAX_OPUS_QUEUE = 10;
/** Silence after which the context rests; the ring (at most 200 ms) has long run dry by then. */
export const REST_AFTER_MS = 2000;
/** Turned on with no sound yet: it rests soon, the relay may have none to send. */
export const REST_AFTER_ENABLE_MS = 500;
/** Sound held while the context wakes: beyond this the ring would trim it anyway. */
const MAX_HELD = 64;

/** The worklet's source: the ring class plus a processor that feeds the output from it. */
export function workletSource() {
  return `const AudioRing = (${AudioRing.toString()});
class AudioPlayerWorklet extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new AudioRing();
    this.port.onmessage = (e) => {
      if (e.data === null) this.ring.clear();
      else this.ring.push(e.data);
    };
  }
  process(inputs, outputs) {
    const out = outputs[0];
    this.ring.pull(out[0], out[1]);
    return true;
  }
}
registerProcessor('audio-player-worklet', AudioPlayerWorklet);
`;
}

function logSparse(count, ...args) {
  if (count <= 3 || count % 50 === 0) console.warn(...args);
}

export class AudioPlayer {
  constructor(env = globalThis, { restAfterMs = REST_AFTER_MS, restAfterEnableMs = REST_AFTER_ENABLE_MS } = {}) {
    this.env = env;
    this.restAfterMs = restAfterMs;
    this.restAfterEnableMs = restAfterEnableMs;
    this.resting = false;
    this.waking = null;
    this.held = [];
    this.lastSoundAt = -Infinity;
    this.restTimer = null;
    this.ctx = null;
    this.decoder = null;
    this.node = null;
    this.workletURL = null;
    this.ts = 0;
    this.enabled = false;
    this.activation = 0;
    this.initialized = false;
    this.decodeErrors = 0;
  }

  async init() {
    if (this.initialized) return;
    const env = this.env;
    this.ctx = new env.AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
    this.ctx.resume().catch(() => {});
    this.workletURL = URL.createObjectURL(new Blob([workletSource()], { type: 'text/javascript' }));
    await this.ctx.audioWorklet.addModule(this.workletURL);
    this.node = new env.AudioWorkletNode(this.ctx, 'audio-player-worklet', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
    });
    this.node.onprocessorerror = (e) => console.warn('[AudioPlayer] worklet error:', e?.message ?? e);
    this.node.connect(this.ctx.destination);
    if (typeof env.AudioDecoder === 'function') this.createDecoder();
    this.initialized = true;
  }

  createDecoder() {
    try {
      this.decoder = new this.env.AudioDecoder({
        output: (data) => this.handlePcm(data),
        error: (e) => {
          this.decodeErrors++;
          logSparse(this.decodeErrors, '[AudioPlayer] decode error #' + this.decodeErrors, e?.message ?? e);
        },
      });
      this.decoder.configure({ codec: 'opus', sampleRate: SAMPLE_RATE, numberOfChannels: 2 });
    } catch (e) {
      try {
        this.decoder?.close();
      } catch {
        // never configured
      }
      this.decoder = null;
      console.warn('[AudioPlayer] Opus unavailable:', e?.message ?? e);
    }
  }

  /** Decoded sound for the worklet; wakes a resting context and holds the sound until it runs. */
  post(channels, transfer = channels.map((c) => c.buffer)) {
    this.lastSoundAt = this.now();
    if (this.resting) {
      this.held.push([channels, transfer]);
      if (this.held.length > MAX_HELD) this.held.shift();
      this.wake();
      return;
    }
    this.node.port.postMessage(channels, transfer);
    this.scheduleRest();
  }

  now() {
    return this.env.performance?.now?.() ?? Date.now();
  }

  scheduleRest(delay = this.restAfterMs) {
    if (this.restTimer !== null || !this.enabled) return;
    this.restTimer = this.env.setTimeout(() => {
      this.restTimer = null;
      this.restIfSilent();
    }, delay);
  }

  cancelRest() {
    if (this.restTimer !== null) this.env.clearTimeout(this.restTimer);
    this.restTimer = null;
  }

  restIfSilent() {
    if (!this.enabled || this.resting || this.waking || !this.ctx) return;
    const silent = this.now() - this.lastSoundAt;
    if (silent < this.restAfterMs) {
      this.scheduleRest(this.restAfterMs - silent);
      return;
    }
    this.resting = true;
    this.ctx.suspend().catch(() => {});
  }

  /** Resumes a resting context, then hands the held sound over in order. */
  wake() {
    if (this.waking || !this.ctx) return;
    const activation = this.activation;
    const ctx = this.ctx;
    this.waking = (async () => {
      try {
        await ctx.resume();
      } catch {
        // judged by the state below
      }
      this.waking = null;
      if (activation !== this.activation || ctx !== this.ctx || !this.enabled) return;
      if (ctx.state !== 'running') {
        console.warn('[AudioPlayer] 音频上下文无法恢复: state=' + ctx.state);
        this.enabled = false;
        this.resting = false;
        this.held = [];
        return;
      }
      this.resting = false;
      for (const [channels, transfer] of this.held.splice(0)) this.node?.port.postMessage(channels, transfer);
      this.scheduleRest();
    })();
  }

  feedAdpcmPacket(bytes) {
    if (!this.node || !this.enabled) return;
    const decoded = decodeAdpcm(bytes);
    if (decoded) this.post([decoded.left, decoded.right]);
  }

  feedPcmPacket(bytes) {
    if (!this.node || !this.enabled) return;
    const decoded = decodePcm(bytes);
    if (decoded) this.post([decoded.left, decoded.right]);
  }

  feedOpusPacket(bytes) {
    if (!this.decoder || !this.enabled) return;
    if (this.decoder.decodeQueueSize > MAX_OPUS_QUEUE) return;
    try {
      this.decoder.decode(new this.env.EncodedAudioChunk({ type: 'key', timestamp: this.ts, data: bytes }));
      this.ts += OPUS_FRAME_US;
    } catch (e) {
      this.decodeErrors++;
      if (this.decodeErrors <= 3) console.warn('[AudioPlayer] decode error:', e?.message ?? e);
    }
  }

  handlePcm(data) {
    try {
      if (!this.node || !this.enabled) return;
      const channels = [];
      for (let c = 0; c < data.numberOfChannels; c++) {
        const plane = new Float32Array(data.numberOfFrames);
        data.copyTo(plane, { planeIndex: c, format: 'f32-planar' });
        channels.push(plane);
      }
      // Copies: the decoder's own memory is released below.
      this.post(channels);
    } catch (e) {
      this.decodeErrors++;
      if (this.decodeErrors <= 3) console.warn('[AudioPlayer] copyTo 失败:', e?.message ?? e);
    } finally {
      data.close();
    }
  }

  /** Gives whether sound now runs. */
  async setEnabled(on) {
    const activation = ++this.activation;
    const ctx = this.ctx;
    this.enabled = on;
    this.cancelRest();
    this.resting = false;
    this.waking = null;
    this.held = [];
    this.lastSoundAt = -Infinity;
    if (!ctx) return false;
    if (on) {
      // Resumed now, not at the first sound: a press that enables sound lets the platform start it.
      try {
        await ctx.resume();
      } catch {
        // judged by the state below
      }
      if (activation !== this.activation || ctx !== this.ctx || !this.enabled) return false;
      this.enabled = ctx.state === 'running';
      if (this.enabled) this.scheduleRest(this.restAfterEnableMs);
      return this.enabled;
    }
    this.node?.port.postMessage(null);
    try {
      await ctx.suspend();
    } catch {
      // closed meanwhile
    }
    return false;
  }

  /** Whether sound plays when it comes: a context resting for silence counts as running. */
  isRunning() {
    return this.enabled && (this.ctx?.state === 'running' || this.resting);
  }

  getContextState() {
    return this.ctx ? this.ctx.state : 'uninitialized';
  }

  reset() {
    if (this.decoder) {
      try {
        this.decoder.reset();
        this.decoder.configure({ codec: 'opus', sampleRate: SAMPLE_RATE, numberOfChannels: 2 });
      } catch {
        // a closed decoder stays unused
      }
    }
    this.ts = 0;
    this.held = [];
    this.node?.port.postMessage(null);
  }

  close() {
    this.activation++;
    this.enabled = false;
    this.cancelRest();
    this.held = [];
    this.resting = false;
    const steps = [
      () => this.decoder?.close(),
      () => this.node?.disconnect(),
      () => this.ctx?.close()?.catch?.(() => {}),
      () => this.workletURL && URL.revokeObjectURL(this.workletURL),
    ];
    for (const step of steps) {
      try {
        step();
      } catch {
        // closing anyway
      }
    }
    this.decoder = null;
    this.node = null;
    this.ctx = null;
    this.workletURL = null;
    this.initialized = false;
  }
}
