// The message table: what a broken or hostile relay could send is refused whole (with a line naming
// its type), entries that stand alone are left out one by one, and what the page sends must fit
// its documented members.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIMITS, checkRelayText, cssLoads, outgoingProblem, setSkipLog } from '../../src/lib/relaySchema.js';

const lines = [];
const skips = [];
const check = (msg) => checkRelayText(typeof msg === 'string' ? msg : JSON.stringify(msg), (l) => lines.push(l));

beforeEach(() => {
  lines.length = 0;
  skips.length = 0;
  setSkipLog((r) => skips.push(r));
});

const plugin = (over = {}) => ({ id: 1, name: 'Reboot', enabled: 1, show_in_vistel: 1, sort_order: 0, ...over });

describe('relay messages', () => {
  it.each([
    ['quality_changed', { type: 'quality_changed', presetName: 'hd', maxSize: 920, fps: 30, bitrate: 2000000 }],
    ['switch_result', { type: 'switch_result', ok: true, window_id: 'w1', lease_id: 'l1', serial: 'D', ws_url: 'ws://h', screen_width: 720, screen_height: 1280, initial_sized: 1 }],
    ['payload form', { type: 'vistel_video_config', payload: { serial: 'D', playSessionId: 7, maxSize: 720, fps: 24, bitrate: 1500000, automatic: true } }],
    ['nulls count as missing', { type: 'remark_updated', serial: 'D', ws_url: null, remark: null }],
    ['plugin list', { type: 'plugin_list_resp', id: 'p-1', payload: { plugins: [plugin()], incomplete: false } }],
    ['button list as JSON text', { type: 'btn_config_update', config: '[{"id":"rotate","visible":false,"order":0}]' }],
    ['colours and shadows', { type: 'theme', theme: 'light', variables: { '--bg': '#fff', '--shadow': '0 1px 2px rgba(0,0,0,.2)' } }],
    ['unknown members', { type: 'device_status', serial: 'D', online: false, extra: { any: [1] } }],
  ])('keeps a valid message: %s', (_name, msg) => {
    const kept = check(msg);
    expect(kept).toMatchObject(typeof msg.config === 'string' ? { ...msg, config: JSON.parse(msg.config) } : msg);
    expect(lines).toEqual([]);
  });

  it.each([
    ['quality_changed', { type: 'quality_changed', presetName: 'hd', maxSize: { v: 920 }, fps: 30, bitrate: 2000000 }, 'maxSize'],
    ['quality_changed', { type: 'quality_changed', maxSize: '920', fps: '30', bitrate: '2000000' }, 'maxSize'],
    ['quality_changed', { type: 'quality_changed', presetName: 'hd', fps: 30, bitrate: 2000000 }, 'maxSize is missing'],
    ['quality_changed', { type: 'quality_changed', maxSize: 0, fps: 30, bitrate: 2000000 }, 'above 0'],
    ['switch_result', { type: 'switch_result', ok: 'false', window_id: 'w1', lease_id: 'stolen' }, 'ok'],
    ['switch_result', { type: 'switch_result', ok: true, screen_width: '720' }, 'screen_width'],
    ['switch_toast', { type: 'switch_toast', message: 'x'.repeat(LIMITS.text + 1) }, 'longer'],
    ['remark_updated', { type: 'remark_updated', serial: 'D', remark: { toString: 1 } }, 'remark'],
    ['vistel_video_ready', { type: 'vistel_video_ready', payload: 'D1' }, 'payload'],
    ['device_swap_state', { type: 'device_swap_state', payload: { serial: 'D', swap_pending: 'yes' } }, 'payload.swap_pending'],
    ['swap_devices', { type: 'swap_devices', devices: [{ serial: 5 }] }, 'devices[0].serial'],
    ['group_ctrl', { type: 'group_ctrl', enabled: true, serials: 'D1,D2' }, 'serials'],
    ['theme', { type: 'theme', variables: Object.fromEntries(Array.from({ length: LIMITS.themeVariables + 1 }, (_, i) => [`--v${i}`, '1px'])) }, 'entries'],
    ['plugin_list_resp', { type: 'plugin_list_resp', payload: { plugins: Array(LIMITS.plugins + 1).fill(plugin()) } }, 'entries'],
    ['projection_routes', { type: 'projection_routes', data: { lines: {} } }, 'data.lines'],
    ['btn_config_update', { type: 'btn_config_update', config: '[{"id":' }, 'config'],
  ])('refuses a bad %s whole and names its type', (type, msg, why) => {
    expect(check(msg)).toBeNull();
    expect(lines).toHaveLength(1);
    expect(lines[0]).toContain(`[Vistel] relay message refused: ${type}:`);
    expect(lines[0]).toContain(why);
  });

  it('refuses an oversized text before parsing it', () => {
    const parse = vi.spyOn(JSON, 'parse');
    try {
      expect(check(JSON.stringify({ type: 'switch_toast', message: 'x'.repeat(LIMITS.message) }))).toBeNull();
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
    expect(lines[0]).toContain('refused: switch_toast: longer than');
  });

  it.each([['not JSON', '{"type":'], ['not an object', '[1,2]'], ['not an object', 'null']])('refuses text that is %s', (why, raw) => {
    expect(check(raw)).toBeNull();
    expect(lines[0]).toContain(why);
  });

  it('ignores unknown types without a line', () => {
    expect(check({ type: 'something_new', a: {} })).toBeNull();
    expect(check({ type: { nested: 1 } })).toBeNull();
    expect(check({ type: '__proto__' })).toBeNull();
    expect(lines).toEqual([]);
  });

  it('leaves out only the bad plugin records', () => {
    const good = plugin({ id: 'b', exec_type: 'ui', extra: 'kept' });
    const kept = check({
      type: 'plugin_list_resp',
      id: 'p-1',
      payload: { plugins: [plugin({ name: 42 }), good, null, plugin({ icon: 'x'.repeat(LIMITS.icon + 1) }), plugin({ id: {} })] },
    });
    expect(kept.payload.plugins).toEqual([good]);
    expect(skips).toHaveLength(4);
    expect(lines).toEqual([]);
  });

  it('leaves out theme values that could load something, keeps the rest', () => {
    const kept = check({
      type: 'theme',
      theme: 'dark',
      variables: { '--bg': 'url(http://evil/a.png)', '--fg': '#eee', '--n': 3, '--x': 'cross-fade(a, b)', color: 'red' },
    });
    expect(kept.variables).toEqual({ '--fg': '#eee' });
    expect(skips).toHaveLength(4);
  });
});

describe('cssLoads', () => {
  it.each([
    'url(a.png)',
    'URL(a.png)',
    'linear-gradient(red, blue), url("x")',
    'image("a.png")',
    'image-set("a.png" 1x)',
    '-webkit-image-set("a.png" 1x)',
    'cross-fade(url(a), url(b))',
    '@import "x.css"',
    'src("a.png")',
    'u\\72l(a.png)',
    '\\75 rl(a.png)',
    '\\000075rl(a.png)',
    'u\\rl(a.png)',
    'ur/**/l(a.png)',
    '\\40 import "x"',
    'url (a.png)',
  ])('refuses %s', (value) => {
    expect(cssLoads(value)).toBe(true);
  });

  it.each(['#112233', 'rgba(0, 0, 0, 0.5)', '0 2px 8px rgba(0,0,0,.3)', '12px', 'linear-gradient(90deg, #000, #fff)', 'var(--bg)', '"Noto Sans", sans-serif', 'calc(100% - 4px)'])(
    'keeps %s',
    (value) => {
      expect(cssLoads(value)).toBe(false);
    },
  );
});

describe('what the page sends', () => {
  const env = { window_id: 'w1', lease_id: 'l1' };
  const problem = (msg) => outgoingProblem(msg, JSON.stringify(msg));

  it.each([
    [{ type: 'control_change_size', id: 'cs-1', payload: { serial: 'D', maxSize: 920, fps: 30, bitrate: 2000000 }, ...env }],
    [{ type: 'control_touch', id: 't-1', payload: { serial: 'D', sync: true, action: 0, x: 0.5, y: 0.25, pointerId: -2 }, ...env }],
    [{ type: 'start_all_streams', projection_id: 'p-1', screenOptions: {}, params: { maxSize: 920, fps: 30, bitrate: 2000000, autoQuality: true }, devices: [{ serial: 'D', ws_url: 'ws://h' }] }],
    [{ type: 'switch_next', ...env }],
    [{ type: 'paint_probe', anything: [1] }],
  ])('passes %j', (msg) => {
    expect(problem(msg)).toBeNull();
  });

  it.each([
    [{ type: 'control_change_size', id: 'cs-1', payload: { serial: 'D', maxSize: '920', fps: 30, bitrate: 2000000 }, ...env }, 'payload.maxSize'],
    [{ type: 'control_change_size', id: 'cs-1', payload: { serial: 'D', fps: 30, bitrate: 2000000 }, ...env }, 'payload.maxSize is missing'],
    [{ type: 'quality_change_request', id: 'q', serial: 'D', params: { maxSize: {}, fps: 30, bitrate: 1 }, ...env }, 'params.maxSize'],
    [{ type: 'control_touch', id: 't', payload: { serial: 'D', action: 0, x: NaN, y: 0, pointerId: 0 }, ...env }, 'payload.x'],
    [{ type: 'switch_prev', window_id: 7, lease_id: 'l' }, 'window_id'],
    [{ type: 'control_text', id: 't', payload: { serial: 'D', text: 'x'.repeat(LIMITS.message) }, ...env }, 'longer'],
  ])('stops %j', (msg, why) => {
    expect(problem(msg)).toContain(why);
  });
});

afterEach(() => setSkipLog((r) => console.warn('[Vistel] relay entry skipped:', r)));
