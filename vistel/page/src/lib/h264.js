// Annex-B scanning for the decoder: unit types and the codec string carried by the SPS.

export const FALLBACK_CODEC = 'avc1.42E01E';
export const NAL_IDR = 5;
export const NAL_SPS = 7;

/** Unit types in order. Positions up to length - 5 are scanned for 3- and 4-byte start codes. */
export function getNaluTypes(data) {
  const types = [];
  const last = data.length - 5;
  for (let i = 0; i <= last; i++) {
    let at = -1;
    if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 0 && data[i + 3] === 1) at = i + 4;
    else if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) at = i + 3;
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
    let at = -1;
    if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 0 && data[i + 3] === 1) at = i + 4;
    else if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) at = i + 3;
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
