// ./dev demo: a live device window fed by the relay simulator. With a display it stays until
// Ctrl+C or until the window is closed; without one (VISTEL_HEADLESS) it writes a screenshot.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { useXServer } from '../../vistel/page/tests/browser/xserver.js';
import { DEVICE, startScenario, waitUntil } from './scenario.mjs';

const say = (text) => console.log(`[demo] ${text}`);

function screenshot(handle, file) {
  const info = execFileSync('xwininfo', ['-id', String(handle)], { encoding: 'utf8' });
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
  const [x, y, w, h] = ['Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'].map(field);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', `${w}x${h}`,
    '-i', `${process.env.DISPLAY}+${x},${y}`, '-frames:v', '1', file]);
}

const scenario = await startScenario({ bin: process.env.VISTEL_BIN || undefined, log: say });
let stopping = null;
const stop = (why) => {
  stopping ??= (async () => {
    say(why);
    await scenario.stop();
    say(`vistel log: ${scenario.logFile}`);
    process.exit(0);
  })();
  return stopping;
};
process.on('SIGINT', () => stop('Ctrl+C: closing everything'));
process.on('SIGTERM', () => stop('stopped: closing everything'));

if (process.env.VISTEL_HEADLESS) {
  await new Promise((r) => setTimeout(r, 3000));
  const file = path.join(scenario.dataDir, 'demo-window.png');
  // vistel.exe under Wine (VISTEL_EXE) reports Win32 handles: its X window is the one shown.
  const handle = process.env.VISTEL_EXE
    ? await waitUntil(() => useXServer().shownWindowTitled('Vistel - '), 10000, 'the X window')
    : scenario.ready.hwnd;
  screenshot(handle, file);
  say(`screenshot of the device window: ${file}`);
  await stop('done');
} else {
  say('click, type, rotate or open the settings in the window; Ctrl+C closes everything');
  const closed = (m) => m.event === 'window_closed' && m.window_id === DEVICE.window_id;
  const timer = setInterval(() => {
    if (scenario.host.messages.some(closed)) stop('the device window was closed');
  }, 200);
  scenario.host.exit.then(() => {
    clearInterval(timer);
    stop('vistel ended');
  });
}
