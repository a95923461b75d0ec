// What ffprobe and ffmpeg make of a recording: its streams, every packet's bytes as a SHA-256,
// and whether it decodes without a single error.
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** {streams, format, packets: [{stream, key, hash}]} from ffprobe; throws when it cannot read it. */
export function probe(file) {
  const out = execFileSync(
    'ffprobe',
    ['-v', 'error', '-show_streams', '-show_format', '-show_packets', '-show_data_hash', 'SHA256', '-of', 'json', file],
    { encoding: 'utf8', maxBuffer: 256 << 20 },
  );
  const j = JSON.parse(out);
  const packets = (j.packets ?? []).map((p) => ({
    stream: p.codec_type,
    key: String(p.flags ?? '').startsWith('K'),
    hash: String(p.data_hash ?? '').replace(/^SHA256:/, ''),
    pts: Number(p.pts_time),
  }));
  return { streams: j.streams ?? [], format: j.format ?? {}, packets };
}

/** ffmpeg's complaints while decoding the whole file ('' when none). */
export function decodeErrors(file) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  return r.status === 0 ? r.stderr.trim() : `exit ${r.status}: ${r.stderr.trim()}`;
}

/** The MP4 sample the recorder should make of an Annex-B unit: each NAL after its 4-byte length. */
export function sampleOf(unit) {
  const bytes = Buffer.from(unit);
  const starts = [];
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      starts.push([i > 0 && bytes[i - 1] === 0 ? i - 1 : i, i + 3]);
      i += 2;
    }
  }
  const parts = [];
  for (let k = 0; k < starts.length; k++) {
    let end = k + 1 < starts.length ? starts[k + 1][0] : bytes.length;
    while (end > starts[k][1] && bytes[end - 1] === 0) end--;
    const nal = bytes.subarray(starts[k][1], end);
    const len = Buffer.alloc(4);
    len.writeUInt32BE(nal.length);
    parts.push(len, nal);
  }
  return Buffer.concat(parts);
}
