// Splits an Annex-B H.264 elementary stream into access units, the way the relay frames its
// binary picture messages: one message per access unit, NAL units kept with 4-byte start codes.

const START = Buffer.from([0, 0, 0, 1]);

/** Returns the NAL units of an Annex-B buffer (without start codes), in order. */
export function splitNalUnits(data) {
  const starts = [];
  for (let i = 0; i + 3 <= data.length; i++) {
    if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) {
      starts.push({ at: i + 3, codeAt: i > 0 && data[i - 1] === 0 ? i - 1 : i });
      i += 2;
    }
  }
  return starts.map((s, k) => data.subarray(s.at, k + 1 < starts.length ? starts[k + 1].codeAt : data.length));
}

export const nalType = (nal) => nal[0] & 0x1f;

function join(nals) {
  return Buffer.concat(nals.flatMap((n) => [START, n]));
}

/**
 * Groups NAL units into access units. An access-unit delimiter (type 9) starts a new unit and is
 * dropped; without delimiters every VCL slice that follows another VCL slice starts one.
 * Each unit: { data, types, key } where key means it holds an IDR slice.
 */
export function accessUnits(data) {
  const units = [];
  let cur = [];
  let sawVcl = false;
  const flush = () => {
    if (cur.length) units.push(cur);
    cur = [];
    sawVcl = false;
  };
  for (const nal of splitNalUnits(data)) {
    const t = nalType(nal);
    if (t === 9) {
      flush();
      continue;
    }
    const vcl = t >= 1 && t <= 5;
    if (sawVcl && (!vcl || firstMbIsZero(nal))) flush();
    cur.push(nal);
    if (vcl) sawVcl = true;
  }
  flush();
  return units.map((nals) => {
    const types = nals.map(nalType);
    return { nals, types, key: types.includes(5), data: join(nals) };
  });
}

// first_mb_in_slice == 0 is coded as a leading '1' bit in exp-Golomb.
function firstMbIsZero(nal) {
  return nal.length > 1 && (nal[1] & 0x80) !== 0;
}

/** Splits a unit carrying SPS/PPS and an IDR into [parameter sets, the rest]. */
export function splitParameterSets(unit) {
  const params = unit.nals.filter((n) => nalType(n) === 7 || nalType(n) === 8);
  const rest = unit.nals.filter((n) => nalType(n) !== 7 && nalType(n) !== 8);
  if (!params.length || !rest.length) return [unit.data];
  return [join(params), join(rest)];
}

/**
 * A copy of the unit whose IDR slice data is scrambled (headers and start codes kept), which a
 * real decoder accepts as a key frame and then fails on.
 */
export function corruptSlices(unit) {
  const nals = unit.nals.map((n) => {
    if (nalType(n) !== 5) return n;
    const c = Buffer.from(n);
    for (let i = 2; i < c.length; i++) c[i] = 1 + ((i * 7919) % 254);
    return c;
  });
  return { ...unit, nals, data: join(nals) };
}
