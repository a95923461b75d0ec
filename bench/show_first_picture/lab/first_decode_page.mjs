// Writes decode.html for first_decode: the clip's first access unit (SPS, PPS, IDR) inlined, and the
// page that times its decode in one of three ways (#fresh, #ahead, #warm).
// Usage: node first_decode_page.mjs <clip.h264>
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const { accessUnits } = await import(path.join(repo, 'tools/relay-sim/src/annexb.js'));
const clip = process.argv[2];
const units = accessUnits(readFileSync(clip));
const key = Buffer.from(units[0].data).toString('base64');
const sps = units[0].data; // the codec string from the SPS's profile, constraints and level
let i = 0; while (!(sps[i] === 0 && sps[i+1] === 0 && sps[i+2] === 1 && (sps[i+3] & 0x1f) === 7)) i++;
const codec = 'avc1.' + [sps[i+4], sps[i+5], sps[i+6]].map((b) => b.toString(16).padStart(2, '0')).join('');
writeFileSync('decode.html', `<html><body><script>
const key = Uint8Array.from(atob('${key}'), (c) => c.charCodeAt(0));
const config = { codec: '${codec}', codedWidth: 1080, codedHeight: 1920, optimizeForLatency: true };
const mode = location.hash.slice(1);
let d = null;
const make = (onOut) => new VideoDecoder({ output: (f) => { f.close(); onOut(); }, error: (e) => { document.title = 'done error ' + e.message; } });
setTimeout(() => {
  if (mode === 'ahead') { d = make(() => out()); d.configure(config); }
  if (mode === 'warm') { const w = make(() => {}); w.configure({ codec: 'avc1.42E01E', codedWidth: 640, codedHeight: 480, optimizeForLatency: true }); setTimeout(() => w.close(), 0); }
}, 1000);
let t0 = 0;
const out = () => { document.title = 'done ' + mode + ' first-output-ms=' + Math.round(performance.now() - t0); };
setTimeout(() => {
  t0 = performance.now();
  if (!d) { d = make(() => out()); d.configure(config); }
  d.decode(new EncodedVideoChunk({ type: 'key', timestamp: 0, data: key }));
}, 2500);
</script></body></html>`);
console.log(codec, key.length);
