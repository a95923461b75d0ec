import { inject } from 'vitest';

globalThis.__vistelTestPaths = { pageHtml: inject('pageHtml'), clipDir: inject('clipDir') };
