// Annex-B scanning for the decoder: unit types and the codec string carried by the SPS.

export const FALLBACK_CODEC = 'avc1.42E01E';
export const NAL_IDR = 5;
export const NAL_SPS = 7;

/** Where a unit's header byte is when a 3- or 4-byte start code begins at i, else -1. */
function unitStartAt(data, i) {
  if (data[i] !== 0 || data[i + 1] !== 0) return -1;
  if (data[i + 2] === 0 && data[i + 3] === 1) return i + 4;
  return data[i + 2] === 1 ? i + 3 : -1;
}

/** Unit types in order. Positions up to length - 5 are scanned for 3- and 4-byte start codes. */
export function getNaluTypes(data) {
  const types = [];
  const last = data.length - 5;
  for (let i = 0; i <= last; i++) {
    const at = unitStartAt(data, i);
    if (at < 0 || at >= data.length) continue;
    types.push(data[at] & 0x1f);
    i = at;
  }
  return types;
}

const hex2 = (b) => b.toString(16).padStart(2, '0');

/** "avc1.PPCCLL" from the first SPS with profile, constraints and level, else the fallback. */
export function parseCodecFromSps(data, log = console.log) {
  const last = data.length - 5;
  for (let i = 0; i <= last; i++) {
    const at = unitStartAt(data, i);
    if (at < 0 || at >= data.length) continue;
    if ((data[at] & 0x1f) === NAL_SPS && at + 3 < data.length) {
      const [profile, flags, level] = [data[at + 1], data[at + 2], data[at + 3]];
      const codec = `avc1.${hex2(profile)}${hex2(flags)}${hex2(level)}`;
      log('[解码器] SPS codec=', codec, profile, flags, level);
      return codec;
    }
    i = at;
  }
  return FALLBACK_CODEC;
}

/** The payload of the first SPS in an access unit (emulation-prevention bytes removed), or null. */
function firstSpsPayload(data) {
  const last = data.length - 5;
  for (let i = 0; i <= last; i++) {
    const at = unitStartAt(data, i);
    if (at < 0 || at >= data.length) continue;
    if ((data[at] & 0x1f) !== NAL_SPS) {
      i = at;
      continue;
    }
    const out = [];
    let zeros = 0;
    for (let k = at + 1; k < data.length; k++) {
      const b = data[k];
      if (zeros >= 2 && b <= 1) break; // the next start code
      if (zeros >= 2 && b === 3) {
        zeros = 0;
        continue;
      }
      zeros = b === 0 ? zeros + 1 : 0;
      out.push(b);
    }
    return Uint8Array.from(out);
  }
  return null;
}

function bitReader(bytes) {
  let pos = 0;
  const bit = () => {
    if (pos >= bytes.length * 8) throw new RangeError('SPS cut short');
    const b = (bytes[pos >> 3] >> (7 - (pos & 7))) & 1;
    pos++;
    return b;
  };
  const bits = (n) => {
    let v = 0;
    for (let k = 0; k < n; k++) v = v * 2 + bit();
    return v;
  };
  const ue = () => {
    let zeros = 0;
    while (bit() === 0) if (++zeros > 31) throw new RangeError('bad Exp-Golomb code');
    return 2 ** zeros - 1 + bits(zeros);
  };
  const se = () => {
    const k = ue();
    return k % 2 ? (k + 1) / 2 : -k / 2;
  };
  return { bit, bits, ue, se };
}

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
const HIGH_PROFILES = new Set([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135]);

function skipScalingList(r, size) {
  let last = 8;
  let next = 8;
  for (let j = 0; j < size; j++) {
    if (next !== 0) next = (last + r.se() + 256) % 256;
    last = next === 0 ? last : next;
  }
}

/** The picture size the first SPS describes (after cropping), or null when there is none or it
 * cannot be read. */
export function parseSpsSize(data) {
  const sps = firstSpsPayload(data);
  if (!sps || sps.length < 4) return null;
  try {
    const r = bitReader(sps);
    const profile = r.bits(8);
    r.bits(16); // constraint flags, level
    r.ue(); // seq_parameter_set_id
    let chroma = 1;
    if (HIGH_PROFILES.has(profile)) {
      chroma = r.ue();
      if (chroma === 3) r.bit(); // separate_colour_plane_flag
      r.ue(); // bit_depth_luma_minus8
      r.ue(); // bit_depth_chroma_minus8
      r.bit(); // qpprime_y_zero_transform_bypass_flag
      if (r.bit()) {
        for (let k = 0; k < (chroma === 3 ? 12 : 8); k++) if (r.bit()) skipScalingList(r, k < 6 ? 16 : 64);
      }
    }
    r.ue(); // log2_max_frame_num_minus4
    const pocType = r.ue();
    if (pocType === 0) r.ue();
    else if (pocType === 1) {
      r.bit();
      r.se();
      r.se();
      const cycle = r.ue();
      for (let k = 0; k < cycle; k++) r.se();
    }
    r.ue(); // max_num_ref_frames
    r.bit(); // gaps_in_frame_num_value_allowed_flag
    const widthMbs = r.ue() + 1;
    const heightUnits = r.ue() + 1;
    const frameMbsOnly = r.bit();
    if (!frameMbsOnly) r.bit(); // mb_adaptive_frame_field_flag
    r.bit(); // direct_8x8_inference_flag
    let crop = [0, 0, 0, 0];
    if (r.bit()) crop = [r.ue(), r.ue(), r.ue(), r.ue()];
    const cropX = chroma === 0 || chroma === 3 ? 1 : 2;
    const cropY = (chroma === 1 ? 2 : 1) * (2 - frameMbsOnly);
    const width = widthMbs * 16 - cropX * (crop[0] + crop[1]);
    const height = (2 - frameMbsOnly) * heightUnits * 16 - cropY * (crop[2] + crop[3]);
    return width > 0 && height > 0 ? { width, height } : null;
  } catch {
    return null;
  }
}
