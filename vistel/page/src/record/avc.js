// H.264 access units as MP4 wants them: Annex-B start codes become 4-byte lengths, and the
// sequence and picture parameter sets become the track's avcC record. The unit's bytes stay
// exactly as the relay sent them otherwise: no unit is dropped, added or rewritten.

export const NAL_SLICE = 1;
export const NAL_IDR = 5;
export const NAL_SPS = 7;
export const NAL_PPS = 8;

/** The unit's NAL units as views into it, or null when it is not well-formed Annex-B (no start
 * code at the front, or an empty unit between two start codes). */
export function splitAnnexB(bytes) {
  const starts = [];
  const n = bytes.length;
  // indexOf runs in the engine, not byte by byte here: zeros are rare inside slice data.
  for (let i = bytes.indexOf(0); i >= 0 && i + 2 < n; i = bytes.indexOf(0, i + 1)) {
    if (bytes[i + 1] !== 0) continue;
    if (bytes[i + 2] === 1) {
      starts.push([i, i + 3]);
      i += 2;
    } else if (bytes[i + 2] === 0 && i + 3 < n && bytes[i + 3] === 1) {
      starts.push([i, i + 4]);
      i += 3;
    }
  }
  if (!starts.length || starts[0][0] !== 0) return null;
  const nals = [];
  for (let k = 0; k < starts.length; k++) {
    let end = k + 1 < starts.length ? starts[k + 1][0] : n;
    // Trailing zero bytes belong to the next start code (or pad the unit), not to this NAL.
    while (end > starts[k][1] && bytes[end - 1] === 0) end--;
    if (end <= starts[k][1]) return null;
    nals.push(bytes.subarray(starts[k][1], end));
  }
  return nals;
}

export const nalType = (nal) => nal[0] & 0x1f;

/** What a unit holds: its NALs, whether it carries a picture, whether that is a key frame, and
 * the last SPS and PPS in it. null for a unit that is not well-formed. */
export function describeUnit(bytes) {
  const nals = splitAnnexB(bytes);
  if (!nals) return null;
  let picture = false;
  let key = false;
  let sps = null;
  let pps = null;
  for (const nal of nals) {
    const t = nalType(nal);
    if (t === NAL_SLICE || t === NAL_IDR) picture = true;
    if (t === NAL_IDR) key = true;
    if (t === NAL_SPS) sps = nal;
    if (t === NAL_PPS) pps = nal;
  }
  return { nals, picture, key, sps, pps };
}

/** The NALs each after its 4-byte big-endian length: one MP4 sample. */
export function lengthPrefixed(nals) {
  const size = nals.reduce((sum, nal) => sum + 4 + nal.length, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const nal of nals) {
    view.setUint32(at, nal.length);
    out.set(nal, at + 4);
    at += 4 + nal.length;
  }
  return out;
}

/** The AVCDecoderConfigurationRecord for one SPS and one PPS, with 4-byte lengths. */
export function avcDecoderConfig(sps, pps) {
  const out = new Uint8Array(11 + sps.length + pps.length);
  const view = new DataView(out.buffer);
  out.set([1, sps[1], sps[2], sps[3], 0xff, 0xe1]);
  view.setUint16(6, sps.length);
  out.set(sps, 8);
  out[8 + sps.length] = 1;
  view.setUint16(9 + sps.length, pps.length);
  out.set(pps, 11 + sps.length);
  return out;
}

const hex2 = (b) => b.toString(16).padStart(2, '0');

/** "avc1.PPCCLL" from the SPS's profile, constraint flags and level. */
export const avcCodecString = (sps) => `avc1.${hex2(sps[1])}${hex2(sps[2])}${hex2(sps[3])}`;

/** Two NAL units hold the same bytes. */
export function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
