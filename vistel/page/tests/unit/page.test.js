import { describe, expect, it } from 'vitest';
import { displayName, isPlaceholderSerial, windowTitle } from '../../src/lib/displayName.js';
import { matchesRemote, replaceRelayPort, setRelayQuery } from '../../src/lib/remote.js';
import { applyTheme } from '../../src/lib/theme.js';

describe('displayName', () => {
  it.each([
    [{ localKey: 'K1', serial: 'S1', remark: 'Desk' }, 'Desk(K1)'],
    [{ localKey: '', serial: 'S1', remark: '  Desk  ' }, 'Desk(S1)'],
    [{ localKey: '', serial: 'S1', remark: '  ' }, 'S1'],
    [{ localKey: 'K1', serial: 'S1', remark: '' }, 'K1'],
    [{ localKey: '', serial: '', remark: 'Desk' }, 'Desk'],
    [{ localKey: '', serial: '', remark: '' }, ''],
  ])('%o -> %s', (fields, expected) => {
    expect(displayName(fields)).toBe(expected);
  });

  it('makes the document title', () => {
    expect(windowTitle('Desk(K1)', 'Orvane - 大屏')).toBe('Desk(K1) - Orvane - 大屏');
    expect(windowTitle('', 'Orvane - Player')).toBe('Orvane - Player');
  });

  it.each([
    ['__idle_1__', true],
    ['__idle_', true],
    ['__idle', false],
    ['DEV1', false],
  ])('placeholder serial %s -> %s', (serial, expected) => {
    expect(isPlaceholderSerial(serial)).toBe(expected);
  });
});

describe('matchesRemote', () => {
  it.each([
    ['ws://10.0.0.5:7000/a', 'ws://10.0.0.5:7000/other/path', true],
    ['ws://10.0.0.5:7000/a', 'WS://10.0.0.5:7000', true],
    ['ws://10.0.0.5:7000/a', '', true],
    ['ws://10.0.0.5:7000/a', 'ws://10.0.0.5:7001/a', false],
    ['ws://10.0.0.5:7000/a', 'ws://10.0.0.6:7000/a', false],
    ['', 'ws://10.0.0.5:7000/a', false],
    ['', '', false],
    ['Device-7', 'device-7', true],
    ['Device-7', 'device-8', false],
  ])('current %s, given %s -> %s', (current, given, expected) => {
    expect(matchesRemote(current, given)).toBe(expected);
  });
});

describe('relay address', () => {
  it('sets the identity members and keeps the rest', () => {
    const out = setRelayQuery('ws://127.0.0.1:9001/ws?mode=raw&window_id=w&serial=__idle_1__', {
      window_id: 'w',
      lease_id: 'L 2',
      serial: 'DEV2',
      local_key: 'K2',
    });
    const u = new URL(out);
    expect(u.host).toBe('127.0.0.1:9001');
    expect(u.pathname).toBe('/ws');
    expect(Object.fromEntries(u.searchParams)).toEqual({ mode: 'raw', window_id: 'w', serial: 'DEV2', lease_id: 'L 2', local_key: 'K2' });
    expect(setRelayQuery('not a url', { serial: 'x' })).toBe('not a url');
  });

  it('replaces the first port before /ws', () => {
    expect(replaceRelayPort('ws://127.0.0.1:9001/ws?x=:5/ws', 9100)).toBe('ws://127.0.0.1:9100/ws?x=:5/ws');
    expect(replaceRelayPort('ws://relay/ws', 9100)).toBe('ws://relay/ws');
  });
});

describe('applyTheme', () => {
  it('sets valid variables and removes the previous call', () => {
    const root = document.createElement('div');
    applyTheme('light', { '--accent': '#f00', color: 'red', '--n': 3, '--bg-root': '#fff' }, root);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--accent')).toBe('#f00');
    expect(root.style.getPropertyValue('--bg-root')).toBe('#fff');
    expect(root.style.getPropertyValue('--n')).toBe('');
    expect(root.style.getPropertyValue('color')).toBe('');
    applyTheme('sepia', { '--bg-root': '#000' }, root);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--accent')).toBe('');
    expect(root.style.getPropertyValue('--bg-root')).toBe('#000');
  });
});
