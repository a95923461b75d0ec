// The device's sound in a recording file: Opus packets go in as they came; PCM and ADPCM are
// encoded to Opus with WebCodecs' AudioEncoder where the engine has one (else no sound track).
import { decodeAdpcm, decodePcm } from '../lib/adpcm.js';

const RATE = 48000;
const OPUS = { codec: 'opus', sampleRate: RATE, numberOfChannels: 2 };
const BITRATE = 128000;
// Packets follow each other sample-exactly while their arrival stays this close; past it (a
// pause in the sound) the track picks up at the arrival time.
const RESYNC_SECONDS = 0.2;
const FRAME_MS = [10, 20, 40, 60, 10, 20, 40, 60, 10, 20, 40, 60, 10, 20, 10, 20, 2.5, 5, 10, 20, 2.5, 5, 10, 20, 2.5, 5, 10, 20, 2.5, 5, 10, 20];

/** An Opus packet's length in seconds from its table-of-contents byte; 0 when unreadable. */
export function opusPacketSeconds(packet) {
  if (!packet.length) return 0;
  const toc = packet[0];
  const code = toc & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : packet.length > 1 ? packet[1] & 0x3f : 0;
  return (FRAME_MS[toc >> 3] * frames) / 1000;
}

function timeline() {
  let next = null;
  return (arrival, seconds) => {
    if (next === null || Math.abs(arrival - next) > RESYNC_SECONDS) next = Math.max(arrival, next ?? 0);
    const at = next;
    next += seconds;
    return at;
  };
}

function passThrough() {
  const place = timeline();
  let sink = null;
  return {
    kind: 'opus',
    open: true,
    attach(fn) {
      sink = fn;
    },
    add(bytes, arrival) {
      const seconds = opusPacketSeconds(bytes);
      if (!seconds || !this.open) return undefined;
      return sink?.(bytes, place(arrival, seconds), seconds, OPUS);
    },
    flush: async () => {},
    close() {
      this.open = false;
    },
  };
}

async function encoderUsable(scope) {
  try {
    return typeof scope.AudioEncoder === 'function' && (await scope.AudioEncoder.isConfigSupported({ ...OPUS, bitrate: BITRATE })).supported === true;
  } catch {
    return false;
  }
}

function encoded(kind, scope) {
  const place = timeline();
  const pending = new Set();
  let sink = null;
  const encoder = new scope.AudioEncoder({
    output: (chunk, meta) => {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      const added = Promise.resolve(sink?.(data, chunk.timestamp / 1e6, (chunk.duration ?? 20000) / 1e6, meta?.decoderConfig ?? OPUS)).catch(() => {});
      pending.add(added);
      added.finally(() => pending.delete(added));
    },
    error: (e) => console.warn('[Vistel] 录屏声音编码失败:', e?.message ?? e),
  });
  encoder.configure({ ...OPUS, bitrate: BITRATE });
  return {
    kind,
    open: true,
    attach(fn) {
      sink = fn;
    },
    add(bytes, arrival) {
      if (!this.open || encoder.state !== 'configured') return;
      const decoded = kind === 'pcm' ? decodePcm(bytes) : decodeAdpcm(bytes);
      if (!decoded) return;
      const frames = decoded.left.length;
      const planes = new Float32Array(frames * 2);
      planes.set(decoded.left);
      planes.set(decoded.right, frames);
      const at = place(arrival, frames / RATE);
      const data = new scope.AudioData({ format: 'f32-planar', sampleRate: RATE, numberOfFrames: frames, numberOfChannels: 2, timestamp: Math.round(at * 1e6), data: planes });
      encoder.encode(data);
      data.close();
    },
    async flush() {
      if (encoder.state === 'configured') await encoder.flush().catch(() => {});
      await Promise.all(pending);
    },
    close() {
      this.open = false;
      if (encoder.state !== 'closed') encoder.close();
    },
  };
}

/** kind: 'opus', 'pcm' or 'adpcm'. null when the sound cannot go into the file. */
export async function createSoundTrack(kind, scope = globalThis) {
  if (kind === 'opus') return passThrough();
  if (kind !== 'pcm' && kind !== 'adpcm') return null;
  return (await encoderUsable(scope)) ? encoded(kind, scope) : null;
}
