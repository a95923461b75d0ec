// Current language, text lookup and placeholder filling.
import { ref } from 'vue';
import { tables } from './locales.js';

export const locale = ref('zh-CN');

/** The stored choice when it names one of our tables, else the browser language decides. */
export function detectLanguage(storage = globalThis.localStorage, browserLanguage = globalThis.navigator?.language) {
  let stored = null;
  try {
    stored = storage?.getItem('language');
  } catch {
    stored = null;
  }
  if (stored === 'en-US' || stored === 'zh-CN') return stored;
  return String(browserLanguage ?? '')
    .toLowerCase()
    .startsWith('zh')
    ? 'zh-CN'
    : 'en-US';
}

/** Fills the first occurrence of each {name}; repeated placeholders keep their later copies. */
export function fillPlaceholders(text, values) {
  let out = text;
  for (const [name, value] of Object.entries(values ?? {})) {
    out = out.replace(`{${name}}`, () => String(value));
  }
  return out;
}

export function lookupText(lang, key) {
  const text = tables[lang]?.[key];
  return text ? text : (tables['zh-CN'][key] ?? '');
}

export function translate(key, values) {
  return fillPlaceholders(lookupText(locale.value, key), values);
}

/** A text kept for later display: its key and values, so it is shown in the language of the moment. */
export function localText(key, values) {
  return { key, values };
}

/** A kept text in the current language; plain strings (the relay's own words) stay as they are. */
export function shownText(text) {
  if (text == null) return '';
  return typeof text === 'string' ? text : translate(text.key, text.values);
}

export function setLocale(value, storage = globalThis.localStorage, doc = globalThis.document) {
  const lang = value === 'en-US' ? 'en-US' : 'zh-CN';
  locale.value = lang;
  try {
    storage?.setItem('language', lang);
  } catch {
    // storage may be unavailable in the web view; the choice still holds for this page
  }
  doc?.documentElement?.setAttribute('lang', lang);
}
