// A window opens through its launcher page: the opener is handed a file only
// the user may read, and the browser that opens it lands on the window's page.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

describe('window launcher page', { timeout: 120_000 }, () => {
  let harness;

  before(async () => {
    harness = await startHarness();
  });

  after(async () => {
    await harness?.stop();
  });

  it('is private to the user and leads the browser to the home page', async () => {
    const opened = await eventually(async () => (await harness.control('/state')).opened_urls.at(0), { what: 'the opened launcher' });
    assert.match(opened, /\/launch-home\.html$/);
    assert.ok(!opened.includes(new URL(harness.homeUrl).pathname.split('/')[2]), 'the token stays off the command line');
    assert.equal(statSync(opened).mode & 0o777, 0o600);

    const launched = await openWindowPage(harness, pathToFileURL(opened).href);
    try {
      await launched.page.waitForURL(harness.homeUrl);
      await eventually(async () => (await harness.windowState('home'))?.page_connected === true, { what: 'the home page to connect' });
    } finally {
      await launched.context.close();
    }
  });
});
