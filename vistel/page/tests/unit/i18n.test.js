import { afterEach, describe, expect, it } from 'vitest';
import { detectLanguage, fillPlaceholders, locale, lookupText, setLocale, translate } from '../../src/lib/i18n.js';
import { enUS, zhCN } from '../../src/lib/locales.js';

const KEYS =
  'appBlocked takenStatus takenTitle takenDescription reopenProjection leaveProjection swapBlocked title currentQuality groupControlEnabled groupControl topmost minimize maximizeRestore close disconnectedTitle reconnecting wait retryNow offlineTitle offlineReason retry previousDevice nextDevice volumeUp volumeDown rotate screenshot screenshotDir upload settings back home recentTasks buttonOrder restoreDefault sound audioDefault dragToSort video autoQuality autoInputMethod autoInputMethodHelpTitle autoInputMethodHelp autoQualityHelpTitle gotIt autoQualityHelp audioHelpTitle audioHelp clipboard clipboardSync clipboardHelpTitle clipboardHelp qualitySmooth qualityHd qualityUltra videoClosed serviceUnavailable retryFailed connectionInterrupted connectionTimeout switchedTo screenshotSaved operationSucceeded operationFailed pluginConfirmTitle cancel confirmExecute webCodecsUnsupported webCodecsInsecureContext decodeError actualVideoConfig autoDowngraded serverIP serverIPUnknown routeSelect routeAuto routeLine routeSwitchFailed highLatencyWarning networkTestButton networkTestTitle networkTestBrowser networkTestOpenFailed routeLive routeChecking routeTimeout routeUnavailable record stopRecording recordingNow recordingDir recordingStarted recordingSaved recordingFailed recordingBrokenStream recordingNoSound recordingHelpTitle recordingHelp'.split(
    ' ',
  );

function memoryStorage(entries = {}) {
  const m = new Map(Object.entries(entries));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), map: m };
}

afterEach(() => {
  locale.value = 'zh-CN';
});

describe('tables', () => {
  it('both hold the 99 keys in order, none empty', () => {
    expect(KEYS).toHaveLength(99);
    expect(Object.keys(zhCN)).toEqual(KEYS);
    expect(Object.keys(enUS)).toEqual(KEYS);
    for (const k of KEYS) {
      expect(zhCN[k], k).toBeTruthy();
      expect(enUS[k], k).toBeTruthy();
    }
  });

  it('keep the same placeholders in both languages', () => {
    const names = (t) => (t.match(/\{\w+\}/g) ?? []).sort();
    for (const k of KEYS) expect(names(enUS[k]), k).toEqual(names(zhCN[k]));
  });
});

describe('translate', () => {
  it.each([
    ['zh-CN', 'routeLine', { n: 2 }, '线路2'],
    ['en-US', 'routeLine', { n: 2 }, 'Line 2'],
    ['en-US', 'decodeError', { message: 'x' }, 'Decode error: x'],
    ['zh-CN', 'switchedTo', { device: 'K1' }, '已切换：K1'],
    ['en-US', 'groupControlEnabled', { count: 3 }, 'Group control on (3 devices)'],
  ])('%s %s %o', (lang, key, values, expected) => {
    locale.value = lang;
    expect(translate(key, values)).toBe(expected);
  });

  it('fills only the first occurrence of a placeholder', () => {
    expect(fillPlaceholders('{a}-{a}-{b}', { a: 1, b: '$&' })).toBe('1-{a}-$&');
  });

  it('falls back to the zh-CN text for an unknown language', () => {
    expect(lookupText('fr-FR', 'title')).toBe('Orvane - 大屏');
  });
});

describe('detectLanguage', () => {
  it.each([
    [{ language: 'en-US' }, 'zh-TW', 'en-US'],
    [{ language: 'zh-CN' }, 'en-GB', 'zh-CN'],
    [{ language: 'en-GB' }, 'zh-HK', 'zh-CN'],
    [{ language: 'en-GB' }, 'de-DE', 'en-US'],
    [{}, 'ZH', 'zh-CN'],
    [{}, '', 'en-US'],
  ])('stored %o, browser %s -> %s', (stored, browser, expected) => {
    expect(detectLanguage(memoryStorage(stored), browser)).toBe(expected);
  });

  it('treats a failing storage as no stored value', () => {
    const broken = {
      getItem() {
        throw new Error('denied');
      },
    };
    expect(detectLanguage(broken, 'zh-CN')).toBe('zh-CN');
  });
});

describe('setLocale', () => {
  it.each([
    ['en-US', 'en-US'],
    ['en-GB', 'zh-CN'],
    [undefined, 'zh-CN'],
  ])('%s -> %s, stored and on the document', (value, expected) => {
    const storage = memoryStorage();
    setLocale(value, storage, document);
    expect(locale.value).toBe(expected);
    expect(storage.map.get('language')).toBe(expected);
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
  });
});
