import { describe, expect, it } from 'vitest';
import { decodeAdpcm, decodePcm } from '../../src/lib/adpcm.js';
import { AudioRing } from '../../src/lib/audioRing.js';

// Reference IMA ADPCM decoder written straight from the textbook algorithm, sample by sample,
// kept apart from the page's code on purpose.
// The published IMA step table.
const IMA = [
  7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130,
  143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282,
  1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630,
  9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
];
const ADJUST = [-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8];

function referenceChannel(start, index, codes) {
  const pcm = [start];
  let pred = start;
  let idx = index;
  for (const nib of codes) {
    const step = IMA[idx];
    let delta = 0;
    if (nib & 4) delta += step;
    if (nib & 2) delta += Math.floor(step / 2);
    if (nib & 1) delta += Math.floor(step / 4);
    delta += Math.floor(step / 8);
    pred = nib & 8 ? pred - delta : pred + delta;
    if (pred > 32767) pred = 32767;
    if (pred < -32768) pred = -32768;
    idx = Math.min(88, Math.max(0, idx + ADJUST[nib]));
    pcm.push(pred);
  }
  const out = [];
  let prev = start;
  for (const s of pcm) {
    out.push(Math.floor((prev + s) / 2) / 32768, s / 32768);
    prev = s;
  }
  return out;
}

function packet(n, s0, i0, s1, i1, codeBytes) {
  const b = new Uint8Array(11 + n);
  const v = new DataView(b.buffer);
  b[0] = 1;
  v.setUint16(2, n, true);
  v.setInt16(4, s0, true);
  b[6] = i0;
  v.setInt16(8, s1, true);
  b[10] = i1;
  b.set(codeBytes, 12);
  return b;
}

function rng(seed) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    return x;
  };
}

describe('ADPCM', () => {
  it('matches the reference decoder sample for sample', () => {
    const next = rng(7);
    for (const [n, s0, i0, s1, i1] of [
      [512, 0, 0, 0, 0],
      [512, 32000, 88, -32768, 60],
      [100, -1234, 20, 555, 40],
      [2, 5, 3, -5, 3],
      [300, 32767, 88, -32767, 88],
    ]) {
      const codes = Uint8Array.from({ length: n - 1 }, () => next() & 0xff);
      const got = decodeAdpcm(packet(n, s0, i0, s1, i1, codes));
      const left = referenceChannel(s0, i0, [...codes].map((c) => c & 15));
      const right = referenceChannel(s1, i1, [...codes].map((c) => c >> 4));
      expect(got.left.length, `n=${n}`).toBe(2 * n);
      const f32 = (a) => Array.from(Float32Array.from(a));
      expect(Array.from(got.left), `left n=${n} s0=${s0}`).toEqual(f32(left));
      expect(Array.from(got.right), `right n=${n} s1=${s1}`).toEqual(f32(right));
    }
  });

  it('gives two frames of the starting samples for n = 1', () => {
    const got = decodeAdpcm(packet(1, 1000, 10, -2000, 10, []));
    expect(Array.from(got.left)).toEqual([1000 / 32768, 1000 / 32768]);
    expect(Array.from(got.right)).toEqual([-2000 / 32768, -2000 / 32768]);
  });

  it.each([
    ['step index 89', (b) => (b[6] = 89)],
    ['channel 1 step index 89', (b) => (b[10] = 89)],
    ['reserved byte 7', (b) => (b[7] = 1)],
    ['reserved byte 11', (b) => (b[11] = 1)],
    ['format 2', (b) => (b[0] = 2)],
    ['byte 1 not 0', (b) => (b[1] = 1)],
  ])('drops a packet with %s', (_name, spoil) => {
    const b = packet(4, 0, 0, 0, 0, [1, 2, 3]);
    expect(decodeAdpcm(b)).not.toBeNull();
    spoil(b);
    expect(decodeAdpcm(b)).toBeNull();
  });

  it.each([
    ['one byte short', 4, 14],
    ['one byte long', 4, 16],
    ['n = 0', 0, 12],
    ['n = 513', 513, 524],
    ['header only', 1, 11],
  ])('drops a packet %s', (_name, n, length) => {
    const b = new Uint8Array(length);
    b[0] = 1;
    new DataView(b.buffer).setUint16(2, n, true);
    expect(decodeAdpcm(b)).toBeNull();
  });
});

describe('PCM', () => {
  it('splits little-endian frames into channels', () => {
    const b = new Uint8Array(8);
    const v = new DataView(b.buffer);
    v.setInt16(0, -32768, true);
    v.setInt16(2, 16384, true);
    v.setInt16(4, 1, true);
    v.setInt16(6, -1, true);
    const got = decodePcm(b);
    expect(Array.from(got.left)).toEqual([-1, 1 / 32768]);
    expect(Array.from(got.right)).toEqual([0.5, -1 / 32768]);
  });

  it.each([0, 2, 6, 7])('drops %i bytes', (n) => {
    expect(decodePcm(new Uint8Array(n))).toBeNull();
  });
});

describe('worklet ring', () => {
  const frames = (n, from = 0) => Float32Array.from({ length: n }, (_, i) => from + i);

  it('plays what was written and silence after it', () => {
    const r = new AudioRing();
    r.push([frames(3), frames(3, 100)]);
    const l = new Float32Array(5);
    const rr = new Float32Array(5);
    r.pull(l, rr);
    expect(Array.from(l)).toEqual([0, 1, 2, 0, 0]);
    expect(Array.from(rr)).toEqual([100, 101, 102, 0, 0]);
  });

  it('fills a missing channel with zeros and discards on null', () => {
    const r = new AudioRing();
    r.push([frames(4, 1)]);
    const l = new Float32Array(2);
    const rr = new Float32Array(2);
    r.pull(l, rr);
    expect(Array.from(rr)).toEqual([0, 0]);
    r.clear();
    r.pull(l, rr);
    expect(Array.from(l)).toEqual([0, 0]);
  });

  it('trims a backlog beyond 200 ms to the newest 100 ms', () => {
    const r = new AudioRing();
    r.push([frames(9600)]);
    expect(r.available).toBe(9600);
    r.push([frames(1, 9600)]);
    expect(r.available).toBe(4800);
    const l = new Float32Array(1);
    r.pull(l, null);
    expect(l[0]).toBe(9601 - 4800);
  });

  it('takes only the last 16384 frames of a huge write, wrapping', () => {
    const r = new AudioRing();
    r.push([frames(10000)]);
    const skip = new Float32Array(10000);
    r.pull(skip, null);
    r.push([frames(20000)]);
    expect(r.available).toBe(4800);
    const l = new Float32Array(4800);
    r.pull(l, null);
    expect(l[0]).toBe(20000 - 4800);
    expect(l[4799]).toBe(19999);
  });
});
