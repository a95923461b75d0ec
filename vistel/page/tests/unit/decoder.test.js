// The decoder's stream rules, against a stand-in for the platform's VideoDecoder (the real one runs
// in the browser tests).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { H264Decoder } from '../../src/lib/H264Decoder.js';

const SC = [0, 0, 0, 1];
const SPS = [...SC, 0x67, 0x42, 0xc0, 0x1f, 0x11, 0x22];
const PPS = [...SC, 0x68, 0xce, 0x3c, 0x80];
const IDR = [...SC, 0x65, 0x88, 0x84, 0x00, 0x33];
const P = [...SC, 0x41, 0x9a, 0x02, 0x04, 0x05];
const unit = (...parts) => new Uint8Array(parts.flat());

function fakeScope({ rejectCodec } = {}) {
  const decoders = [];
  class VideoDecoder {
    constructor({ output, error }) {
      this.output = output;
      this.error = error;
      this.state = 'unconfigured';
      this.configs = [];
      this.chunks = [];
      decoders.push(this);
    }
    reset() {
      this.state = 'unconfigured';
      this.resets = (this.resets ?? 0) + 1;
    }
    configure(config) {
      if (config.codec === rejectCodec) throw new Error('unsupported codec');
      this.configs.push(config);
      this.state = 'configured';
    }
    decode(chunk) {
      this.chunks.push(chunk);
    }
    close() {
      this.state = 'closed';
    }
  }
  class EncodedVideoChunk {
    constructor({ type, timestamp, data }) {
      Object.assign(this, { type, timestamp, data: Array.from(data) });
    }
  }
  return { scope: { isSecureContext: true, VideoDecoder, EncodedVideoChunk }, decoders };
}

function canvasStub() {
  return { width: 0, height: 0, getContext: () => ({ drawImage() {}, clearRect() {} }) };
}

function makeDecoder(opts) {
  const { scope, decoders } = fakeScope(opts);
  const d = new H264Decoder({ scope, now: () => 1000 });
  d.onNeedsKeyFrame = vi.fn();
  d.onError = vi.fn();
  d.onSizeChange = vi.fn();
  d.init(canvasStub());
  return { d, decoders };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('H264Decoder.decode', () => {
  it('joins SPS/PPS sent apart to the next IDR as one key chunk', () => {
    const { d, decoders } = makeDecoder();
    d.decode(unit(SPS, PPS));
    expect(decoders[0].chunks).toHaveLength(0);
    expect(decoders[0].configs[0]).toMatchObject({ codec: 'avc1.42c01f', codedWidth: 640, codedHeight: 480, optimizeForLatency: true });
    d.decode(unit(IDR));
    d.decode(unit(P));
    expect(decoders[0].chunks.map((c) => c.type)).toEqual(['key', 'delta']);
    expect(decoders[0].chunks[0].data).toEqual([...SPS, ...PPS, ...IDR]);
    expect(decoders[0].chunks[0].timestamp).toBe(1000000);
    expect(d.configData).toBeNull();
  });

  it('configures the picture size the SPS gives, a placeholder when it cannot be read', () => {
    const real = [...SC, ...Buffer.from('6742c01fda02d0286c0440000003004000000f23c60ca8', 'hex')];
    for (const [sps, size] of [
      [real, { codedWidth: 720, codedHeight: 1280 }],
      [SPS, { codedWidth: 640, codedHeight: 480 }],
    ]) {
      const { d, decoders } = makeDecoder();
      d.decode(unit(sps, PPS));
      expect(decoders[0].configs[0]).toMatchObject(size);
    }
  });

  it('starts over at an SPS with a new picture size, and only then', () => {
    const sps = (hex) => [...SC, ...Buffer.from(hex, 'hex')];
    const portrait = sps('6742c01fda02d0286c0440000003004000000f23c60ca8');
    const landscape = sps('6742c01fda014016ec0440000003004000000f23c60ca8');
    const { d, decoders } = makeDecoder();
    d.decode(unit(portrait, PPS, IDR));
    d.decode(unit(P));
    d.decode(unit(portrait, PPS, IDR));
    expect(decoders[0].resets ?? 0).toBe(0);
    d.decode(unit(landscape, PPS, IDR));
    d.decode(unit(P));
    expect(decoders[0].resets).toBe(1);
    expect(decoders[0].configs.map((c) => [c.codedWidth, c.codedHeight])).toEqual([
      [720, 1280],
      [1280, 720],
    ]);
    expect(decoders[0].chunks.map((c) => c.type)).toEqual(['key', 'delta', 'key', 'key', 'delta']);
  });

  it('gives every chunk its own timestamp when the clock has not moved', () => {
    const { d, decoders } = makeDecoder();
    d.decode(unit(SPS, PPS, IDR));
    d.decode(unit(P));
    d.decode(unit(P));
    expect(decoders[0].chunks.map((c) => c.timestamp)).toEqual([1000000, 1000001, 1000002]);
  });

  it('configures and decodes a unit with SPS and IDR together at once', () => {
    const { d, decoders } = makeDecoder();
    d.decode(unit(SPS, PPS, IDR));
    expect(decoders[0].chunks).toHaveLength(1);
    expect(decoders[0].chunks[0]).toMatchObject({ type: 'key', data: [...SPS, ...PPS, ...IDR] });
  });

  it('drops P-frames before the first key frame and asks for one each time', () => {
    const { d, decoders } = makeDecoder();
    d.decode(unit(P));
    d.decode(unit(P));
    expect(d.droppedBeforeKeyFrame).toBe(2);
    expect(d.onNeedsKeyFrame).toHaveBeenCalledTimes(2);
    d.decode(unit(SPS, PPS, IDR));
    expect(d.droppedBeforeKeyFrame).toBe(0);
    expect(decoders[0].chunks.map((c) => c.type)).toEqual(['key']);
  });

  it('never reconfigures for a later SPS', () => {
    const { d, decoders } = makeDecoder();
    d.decode(unit(SPS, PPS, IDR));
    d.decode(unit([...SC, 0x67, 0x64, 0x00, 0x28, 1, 2], PPS, IDR));
    expect(decoders[0].configs).toHaveLength(1);
    expect(d.configuredCodec).toBe('avc1.42c01f');
  });

  it('falls back to the baseline codec string when the SPS codec is refused', () => {
    const { d, decoders } = makeDecoder({ rejectCodec: 'avc1.42c01f' });
    d.decode(unit(SPS, PPS, IDR));
    expect(decoders[0].configs.map((c) => c.codec)).toEqual(['avc1.42E01E']);
    expect(d.configuredCodec).toBe('avc1.42E01E');
    expect(decoders[0].chunks).toHaveLength(1);
  });

  it('rebuilds 200 ms after a decoder error and waits for a new key frame', () => {
    vi.useFakeTimers();
    const { d, decoders } = makeDecoder();
    d.decode(unit(SPS, PPS, IDR));
    decoders[0].state = 'closed';
    decoders[0].error(new Error('broken stream'));
    expect(d.onError).toHaveBeenCalledWith('decodeError');
    vi.advanceTimersByTime(199);
    expect(decoders).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(decoders).toHaveLength(2);
    expect(d.hasKeyFrame).toBe(false);
    d.decode(unit(P));
    expect(decoders[1].chunks).toHaveLength(0);
    expect(d.onNeedsKeyFrame).toHaveBeenCalled();
  });

  it('does not rebuild a decoder destroyed before the rebuild was due', () => {
    vi.useFakeTimers();
    const { d, decoders } = makeDecoder();
    decoders[0].error(new Error('x'));
    d.destroy();
    vi.advanceTimersByTime(500);
    expect(decoders).toHaveLength(1);
  });
});

describe('H264Decoder when painting falls behind', () => {
  // Units 16 ms apart; the decoder puts a frame out for the first `out` units only.
  it.each([
    ['keeping up: every unit decoded', 120, 120, 0],
    ['frames 0.9 s behind: every unit decoded', 120, 64, 0],
    // Unit 10 (sent at +160 ms) waits in the decoder: from unit 73 (+1168 ms) on, nothing goes in.
    ['frames more than 1 s behind: nothing more until the queue is empty', 120, 10, 47],
  ])('%s', (_, units, out, dropped) => {
    let now = 1000;
    const { scope, decoders } = fakeScope();
    const d = new H264Decoder({ scope, now: () => now });
    d.onNeedsKeyFrame = vi.fn();
    d.init(canvasStub());
    const frameOut = () => decoders[0].output({ displayWidth: 8, displayHeight: 8, close() {} });
    d.decode(unit(SPS, PPS, IDR));
    for (let i = 1; i < units; i++) {
      now += 16;
      if (i <= out) frameOut();
      d.decode(unit(i % 60 ? P : [...SPS, ...PPS, ...IDR]));
    }
    expect(units - decoders[0].chunks.length).toBe(dropped);
    if (dropped) expect(d.onNeedsKeyFrame).toHaveBeenCalled();
    // Once the decoder has emptied its queue, decoding starts again at a key frame.
    while (d.inDecoder.length) frameOut();
    d.decode(unit(P));
    d.decode(unit(SPS, PPS, IDR));
    d.decode(unit(P));
    expect(decoders[0].chunks.slice(-2).map((c) => c.type)).toEqual(['key', 'delta']);
    // The delta before that key frame goes in only when nothing was dropped.
    expect(decoders[0].chunks.length).toBe(units - dropped + (dropped ? 2 : 3));
  });
});

describe('H264Decoder.renderFrame', () => {
  const frame = (w, h) => ({ displayWidth: w, displayHeight: h, close: vi.fn() });

  it('resizes the canvas only beyond 80 pixels but reports every size change', () => {
    const { d } = makeDecoder();
    d.renderFrame(frame(720, 1280));
    expect([d.canvas.width, d.canvas.height]).toEqual([720, 1280]);
    const small = frame(720, 1360);
    d.renderFrame(small);
    expect([d.canvas.width, d.canvas.height]).toEqual([720, 1280]);
    expect(d.onSizeChange).toHaveBeenCalledTimes(2);
    expect(small.close).toHaveBeenCalled();
    d.renderFrame(frame(720, 1361));
    expect([d.canvas.width, d.canvas.height]).toEqual([720, 1361]);
  });
});
