// The worker half of costs.html.
self.onmessage = (e) => run(e.data).catch((err) => self.postMessage({ error: String(err) }));
async function run({ origin, clip, frames, width, height, canvas }) {
  const bytes = new Uint8Array(await (await fetch(`${origin}/clips/${clip}.h264`)).arrayBuffer());
  const starts = [];
  for (let i = 0; i + 4 < bytes.length; i++) if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 0 && bytes[i + 3] === 1 && (bytes[i + 4] & 0x1f) === 9) starts.push(i);
  const units = starts.map((s, k) => bytes.subarray(s, starts[k + 1] ?? bytes.length));
  const isKey = (u) => { for (let i = 0; i + 4 < u.length; i++) if (u[i] === 0 && u[i + 1] === 0 && u[i + 2] === 1 && (u[i + 3] & 0x1f) === 5) return true; return false; };
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  let full = null;
  const ms = {};
  const time = (name, fn) => { const t = performance.now(); fn(); (ms[name] ??= []).push(performance.now() - t); };
  const timeAsync = async (name, fn) => { const t = performance.now(); await fn(); (ms[name] ??= []).push(performance.now() - t); };
  const ways = {
    'drawImage shown size': (f) => time('drawImage shown size', () => ctx.drawImage(f, 0, 0, width, height)),
    'display-sized VideoFrame': (f) => time('display-sized VideoFrame', () => { const s = new VideoFrame(f, { displayWidth: width, displayHeight: height }); ctx.drawImage(s, 0, 0, width, height); s.close(); }),
    'smoothing off': (f) => time('smoothing off', () => { ctx.imageSmoothingEnabled = false; ctx.drawImage(f, 0, 0, width, height); ctx.imageSmoothingEnabled = true; }),
    'smoothing high': (f) => time('smoothing high', () => { ctx.imageSmoothingQuality = 'high'; ctx.drawImage(f, 0, 0, width, height); ctx.imageSmoothingQuality = 'low'; }),
    'drawImage picture size': (f) => time('drawImage picture size', () => { full ??= new OffscreenCanvas(f.displayWidth, f.displayHeight).getContext('2d'); full.drawImage(f, 0, 0); }),
    'clone+close': (f) => time('clone+close', () => f.clone().close()),
    'canvas.width same': (f) => time('canvas.width same', () => { canvas.width = width; }),
  };
  const asyncWays = {
    'createImageBitmap resized + draw': async (f) => timeAsync('createImageBitmap resized + draw', async () => { const b = await createImageBitmap(f, { resizeWidth: width, resizeHeight: height }); ctx.drawImage(b, 0, 0); b.close(); }),
    'copyTo': async (f) => { const buf = new Uint8Array(f.allocationSize()); await timeAsync('copyTo', () => f.copyTo(buf)); },
  };
  // Time to the first frame out of a fresh decoder, configured with a placeholder size or the picture's.
  const firstFrame = async (codedWidth, codedHeight) => {
    const t = performance.now();
    let out = null;
    const d = new VideoDecoder({ output: (f) => { out ??= performance.now() - t; f.close(); }, error: () => {} });
    d.configure({ codec: 'avc1.64002A', codedWidth, codedHeight, optimizeForLatency: true });
    const k0 = units.findIndex(isKey);
    for (let n = 0; out === null && n < 60; n++) {
      const u = units[k0 + n];
      d.decode(new EncodedVideoChunk({ type: isKey(u) ? 'key' : 'delta', timestamp: n + 1, data: u }));
      await new Promise((r) => setTimeout(r, 16));
    }
    d.close();
    return out;
  };
  for (let round = 0; round < 3; round++) {
    (ms['first frame, 640x480 configured'] ??= []).push(await firstFrame(640, 480));
    (ms['first frame, picture size configured'] ??= []).push(await firstFrame(1080, 1920));
  }
  const pending = [];
  let wake = null;
  const decoder = new VideoDecoder({ output: (f) => { pending.push(f); wake?.(); }, error: (e) => self.postMessage({ error: String(e) }) });
  decoder.configure({ codec: 'avc1.64002A', codedWidth: 640, codedHeight: 480, optimizeForLatency: true });
  const first = units.findIndex(isKey);
  let done = 0;
  let k = first;
  const t0 = performance.now();
  while (done < frames) {
    const u = units[k];
    k = k + 1 < units.length ? k + 1 : first;
    decoder.decode(new EncodedVideoChunk({ type: isKey(u) ? 'key' : 'delta', timestamp: done * 1000 + 1, data: u }));
    while (!pending.length) await new Promise((r) => { wake = r; setTimeout(r, 50); });
    wake = null;
    const f = pending.shift();
    if (done === 0) self.format = `${f.format} ${f.codedWidth}x${f.codedHeight} shown ${f.displayWidth}x${f.displayHeight}`;
    for (const w of Object.values(ways)) w(f);
    for (const w of Object.values(asyncWays)) await w(f);
    f.close();
    done++;
  }
  const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]; };
  const out = {};
  for (const [name, xs] of Object.entries(ms)) out[name] = [pct(xs, 50), pct(xs, 90)].map((x) => Math.round(x * 10) / 10);
  self.postMessage({ clip, frames, format: self.format, backing: `${width}x${height}`, seconds: (performance.now() - t0) / 1000, ms: out });
}
