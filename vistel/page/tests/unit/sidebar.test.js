import { describe, expect, it } from 'vitest';
import {
  buttonLabel,
  fillPrompt,
  listedPlugins,
  mergeButtonConfig,
  moveEntry,
  parseButtonList,
  pluginButtons,
  restoredButtons,
  shownButtons,
} from '../../src/lib/buttons.js';

const ids = (list) => list.map((e) => e.id);
const plugin = (id, extra = {}) => ({ id, name: `P${id}`, enabled: 1, show_in_vistel: 1, ...extra });

describe('button list', () => {
  it('puts saved entries first, then the missing known ones, numbered 0..n-1', () => {
    const saved = [
      { id: 'upload', label: 'upload', visible: true, order: 0 },
      { id: 'rotate', label: 'rotate', visible: false, order: 1 },
    ];
    const list = mergeButtonConfig(saved, [], false);
    expect(ids(list)).toEqual(['upload', 'rotate', 'switchPrev', 'switchNext', 'screenshot', 'record']);
    expect(list.map((e) => e.order)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(list[1].visible).toBe(false);
  });

  it('drops a saved plugin until its plugin is listed, then puts it back at its saved place', () => {
    const saved = [
      { id: 'plugin:7', label: 'Old', visible: true, order: 0 },
      { id: 'rotate', label: 'rotate', visible: true, order: 1 },
    ];
    expect(ids(mergeButtonConfig(saved, [], false))).toEqual(['rotate', 'switchPrev', 'switchNext', 'screenshot', 'upload', 'record']);
    const withPlugin = mergeButtonConfig(saved, [plugin(7), plugin(8)], true);
    expect(ids(withPlugin)).toEqual(['plugin:7', 'rotate', 'switchPrev', 'switchNext', 'screenshot', 'upload', 'record', 'plugin:8']);
  });

  it('orders plugin buttons by sort_order (missing = 0) and labels them', () => {
    const plugins = [plugin(1, { sort_order: 5 }), plugin(2, { vistel_button_name: 'Two' }), plugin(3, { sort_order: 1 })];
    expect(pluginButtons(plugins)).toEqual([
      { id: 'plugin:2', label: 'Two', visible: true, order: 5 },
      { id: 'plugin:3', label: 'P3', visible: true, order: 6 },
      { id: 'plugin:1', label: 'P1', visible: true, order: 7 },
    ]);
  });

  it('lists only plugins with enabled and show_in_vistel exactly 1', () => {
    const got = listedPlugins([plugin(1), plugin(2, { show_in_vistel: 0 }), plugin(3, { enabled: true }), null, plugin(4, { enabled: '1' })]);
    expect(got.map((p) => p.id)).toEqual([1]);
    expect(listedPlugins('nope')).toEqual([]);
  });

  it('shows visible entries whose plugin is listed, by order', () => {
    const list = mergeButtonConfig([], [plugin(9)], true);
    list[0].visible = false;
    expect(ids(shownButtons(list, [plugin(9)]))).toEqual(['switchNext', 'rotate', 'screenshot', 'upload', 'record', 'plugin:9']);
    expect(ids(shownButtons(list, []))).toEqual(['switchNext', 'rotate', 'screenshot', 'upload', 'record']);
  });

  it('labels known buttons by text key and plugins by their current names', () => {
    const t = (k) => `<${k}>`;
    expect(buttonLabel({ id: 'switchPrev', label: 'x' }, [], t)).toBe('<previousDevice>');
    expect(buttonLabel({ id: 'plugin:1', label: 'Saved' }, [plugin(1, { vistel_button_name: 'Btn' })], t)).toBe('Btn');
    expect(buttonLabel({ id: 'plugin:1', label: 'Saved' }, [plugin(1)], t)).toBe('P1');
    expect(buttonLabel({ id: 'plugin:1', label: 'Saved' }, [], t)).toBe('Saved');
  });

  it('moves an entry and renumbers; restores defaults followed by plugins', () => {
    expect(ids(moveEntry(restoredButtons([]), 4, 0))).toEqual(['upload', 'switchPrev', 'switchNext', 'rotate', 'screenshot', 'record']);
    expect(restoredButtons([plugin(3)]).map((e) => [e.id, e.order])).toEqual([
      ['switchPrev', 0],
      ['switchNext', 1],
      ['rotate', 2],
      ['screenshot', 3],
      ['upload', 4],
      ['record', 5],
      ['plugin:3', 6],
    ]);
  });

  it('parses only JSON arrays', () => {
    expect(parseButtonList('[{"id":"rotate"}]')).toEqual([{ id: 'rotate' }]);
    for (const bad of ['', '   ', '{}', 'not json', null, 5]) expect(parseButtonList(bad)).toBeNull();
  });
});

describe('plugin prompt', () => {
  it('fills every placeholder, counting group targets', () => {
    const text = fillPrompt('{count} devices: {devices} ({serial}/{local_key}/{remark}) {count}', {
      serial: 'S1',
      localKey: 'K1',
      remark: 'R',
      targets: ['A', 'B', 'C'],
    });
    expect(text).toBe('3 devices: A, B, C (S1/K1/R) 3');
  });
});
