// @vitest-environment node
// Builds the pages into a scratch folder with the real config and checks what
// the shell relies on: four pages, relative asset URLs, nothing inline.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const pages = ['index.html', 'home.html', 'meeting-prompt.html', 'center-guide.html'];
// The centre guide is complete in itself: no script, one inline style.
const scriptPages = pages.filter((page) => page !== 'center-guide.html');

describe('built pages', () => {
  let outDir = '';

  beforeAll(async () => {
    outDir = mkdtempSync(join(tmpdir(), 'briva-ui-build-'));
    await build({
      root: uiRoot,
      configFile: join(uiRoot, 'vite.config.ts'),
      logLevel: 'silent',
      build: { outDir, emptyOutDir: true },
    });
  }, 120_000);

  afterAll(() => {
    if (outDir !== '') rmSync(outDir, { recursive: true, force: true });
  });

  it('has exactly the four window pages', () => {
    const html = readdirSync(outDir).filter((name) => name.endsWith('.html'));
    expect(html.sort()).toEqual([...pages].sort());
  });

  it.each(scriptPages)('%s loads only relative files that exist, and nothing inline', (page) => {
    const html = readFileSync(join(outDir, page), 'utf8');

    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/\btype="module"/);
      expect(attributes).toMatch(/\bsrc="/);
      expect(body?.trim()).toBe('');
    }
    expect(html).not.toMatch(/<style\b/);
    expect(html).not.toMatch(/\son[a-z]+=/i);

    const urls = [...html.matchAll(/\b(?:src|href)="([^"]*)"/g)].map((match) => match[1] ?? '');
    expect(urls.some((url) => url.endsWith('.css'))).toBe(true);
    for (const url of urls) {
      // The meeting prompt's empty icon makes its web view ask for no icon file.
      if (page === 'meeting-prompt.html' && url === 'data:,') continue;
      expect(url.startsWith('./'), url).toBe(true);
      expect(existsSync(join(outDir, url)), url).toBe(true);
    }
  });

  it('center-guide.html runs no script and draws with one inline style', () => {
    const html = readFileSync(join(outDir, 'center-guide.html'), 'utf8');
    expect(html).not.toMatch(/<script\b/);
    expect(html.match(/<style\b/g)).toHaveLength(1);
    expect(html).toMatch(/<svg\b[^>]*\bwidth="14"/);
    expect(html).not.toMatch(/\son[a-z]+=/i);
  });

  it('inlines no files as data: URLs', () => {
    // pdf.js builds data: URLs at run time for drawing pages (font faces,
    // filters); the knowledge base only reads text, so those paths never run.
    const assets = readdirSync(join(outDir, 'assets')).filter((file) => /\.(css|js)$/.test(file) && !/^pdf(\.worker\.min)?-/.test(file));
    expect(assets.length).toBeGreaterThan(0);
    for (const name of assets) {
      const text = readFileSync(join(outDir, 'assets', name), 'utf8');
      expect(text, name).not.toMatch(/(url\(\s*|["'`])data:[a-z]+\//);
    }
  });
});
