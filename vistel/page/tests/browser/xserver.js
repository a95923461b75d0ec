// A private X server for tests that press keys and move the mouse on real windows: input from the
// X test extension goes to whatever lies under the pointer, so windows of tests running beside
// this one must not share the screen. It publishes a work area the way a window manager would.
import { execFile, execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

function hasProgram(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Why real-window input tests cannot run here, or null when they can. */
export function missingXTools() {
  const missing = ['Xvfb', 'xdotool', 'xwininfo', 'ffmpeg'].filter((p) => !hasProgram(p));
  return missing.length ? `missing ${missing.join(', ')}` : null;
}

/** Starts Xvfb on a free display with a screen of width × height and the given work area. */
export async function startXServer({ width = 1920, height = 1080, workArea = { w: 1920, h: 1040 } } = {}) {
  // -noreset: the work area lives in root properties, which a server reset would drop when the
  // last client leaves.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${stderr}`)));
  });
  const xs = controls(number);
  await xs.run('python3', [path.join(here, 'x11/set-work-area.py'), String(workArea.w), String(workArea.h)]);
  return {
    ...xs,
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * The caller's X server (DISPLAY) with the same controls, for a program that must run on the
 * display its session already uses (a Wine session keeps the display its first process found).
 */
export function useXServer() {
  const number = /^:(\d+)/.exec(process.env.DISPLAY ?? '')?.[1];
  if (!number) throw new Error('no DISPLAY to use');
  return { ...controls(number), async stop() {} };
}

// Input, geometry and pixels of the X server on display number.
function controls(number) {
  const env = { ...process.env, DISPLAY: `:${number}` };
  const x = (program, args) => run(program, args, { env }).then((r) => r.stdout);
  return {
    run: x,
    display: `:${number}`,
    env: { DISPLAY: `:${number}` },
    xdotool: (...args) => x('xdotool', args.map(String)),

    /** The outer frame of a window, in screen pixels. */
    async geometry(handle) {
      const info = await x('xwininfo', ['-id', String(handle)]);
      const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
      return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), w: field('Width'), h: field('Height') };
    },

    /** The colour of one screen pixel as [r, g, b]. */
    async pixel(px, py) {
      const out = await run(
        'ffmpeg',
        ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-video_size', '1x1', '-i', `:${number}+${px},${py}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
        { env, encoding: 'buffer' },
      );
      return [...out.stdout.subarray(0, 3)];
    },

    /** The one shown top-level X window whose name starts with prefix, or null. */
    async shownWindowTitled(prefix) {
      const tree = await x('xwininfo', ['-root', '-children']);
      const named = tree
        .split('\n')
        .filter((l) => l.includes(` ${JSON.stringify(prefix).slice(0, -1)}`))
        .map((l) => /0x[0-9a-f]+/.exec(l)[0]);
      const shown = [];
      for (const id of named) {
        if ((await x('xwininfo', ['-id', id])).includes('IsViewable')) shown.push(Number(id));
      }
      return shown.length === 1 ? shown[0] : null;
    },

    /** A screen area as rows of [r, g, b]. */
    async area(px, py, w, h) {
      const out = await run(
        'ffmpeg',
        ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-video_size', `${w}x${h}`, '-i', `:${number}+${px},${py}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
        { env, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 },
      );
      const at = (x, y) => [...out.stdout.subarray((y * w + x) * 3, (y * w + x) * 3 + 3)];
      return Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) => at(x, y)));
    },

    /**
     * Records a screen area for a while: starts at once and resolves, once done, with the frames
     * as raw RGB buffers (w × h × 3 bytes each). Catches what single grabs would miss.
     */
    record(px, py, w, h, seconds, fps = 50) {
      return run(
        'ffmpeg',
        ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-framerate', String(fps), '-video_size', `${w}x${h}`, '-i', `:${number}+${px},${py}`, '-t', String(seconds), '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
        { env, encoding: 'buffer', maxBuffer: 256 * 1024 * 1024 },
      ).then((out) => {
        const size = w * h * 3;
        return Array.from({ length: Math.floor(out.stdout.length / size) }, (_, i) => out.stdout.subarray(i * size, (i + 1) * size));
      });
    },
  };
}
