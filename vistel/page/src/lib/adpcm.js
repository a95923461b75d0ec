// Audio packet decoding: IMA ADPCM at 24 kHz doubled to 48 kHz, and interleaved 16-bit PCM.
// Malformed packets give null.

export const STEP_TABLE = Object.freeze([
  7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107, 118,
  130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060,
  1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484,
  7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
]);
const INDEX_CHANGE = [-1, -1, -1, -1, 2, 4, 6, 8];
const HEADER = 12;
const MAX_SAMPLES = 512;

function decodeChannel(bytes, n, start, index, shift) {
  const out = new Float32Array(2 * n);
  let predictor = start;
  let prev = start;
  for (let c = 0; c < n; c++) {
    if (c > 0) {
      const code = (bytes[11 + c] >> shift) & 0x0f;
      const step = STEP_TABLE[index];
      let diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      predictor += code & 8 ? -diff : diff;
      predictor = Math.max(-32768, Math.min(32767, predictor));
      index = Math.max(0, Math.min(88, index + INDEX_CHANGE[code & 7]));
    }
    out[2 * c] = ((prev + predictor) >> 1) / 32768;
    out[2 * c + 1] = predictor / 32768;
    prev = predictor;
  }
  return out;
}

/** {left, right} of 2n frames each, or null for a malformed packet (bytes after the type byte). */
export function decodeAdpcm(bytes) {
  if (bytes.length < HEADER) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = view.getUint16(2, true);
  if (bytes[0] !== 1 || bytes[1] !== 0 || n < 1 || n > MAX_SAMPLES || bytes.length !== 11 + n) return null;
  if (bytes[6] > 88 || bytes[10] > 88 || bytes[7] !== 0 || bytes[11] !== 0) return null;
  return {
    left: decodeChannel(bytes, n, view.getInt16(4, true), bytes[6], 0),
    right: decodeChannel(bytes, n, view.getInt16(8, true), bytes[10], 4),
  };
}

/** {left, right} from whole 4-byte frames, or null. */
export function decodePcm(bytes) {
  if (bytes.length === 0 || bytes.length % 4 !== 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const frames = bytes.length / 4;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = view.getInt16(4 * i, true) / 32768;
    right[i] = view.getInt16(4 * i + 2, true) / 32768;
  }
  return { left, right };
}
