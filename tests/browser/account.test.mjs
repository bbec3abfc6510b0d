// The account pages of the home window in Chromium.
//
// 1. Against the running program, the identity realm (local-stack/
//    identity-realm.mjs, also the web site) and the fake backend, which plays
//    the account portal too (BRIVA_SP_API_BASE): sign in, change the name in
//    the profile and see the portal receive a PUT with only that field; the
//    deletion preflight dialog shows the backend's answer. Skipped, with the
//    reason, while the program still lacks the portal or deletion proxy.
// 2. With the page's account commands answered in the page itself, so the
//    pages can be looked at before the proxies exist: the profile, security
//    and MCP sections and the deletion preflight, photographed into
//    BRIVA_SHOTS_DIR (when set) for a check by eye.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { aroundBridgeInvoke, eventually, shot, signInAtRealm, startHarness, textContrast } from './harness.mjs';

const VIEWPORT = { width: 1100, height: 820 };

const PROFILE = {
  name: 'Ada Example',
  email: 'ada@example.test',
  email_verified: true,
  has_password: true,
  phone: '+49 30 1234567',
  timezone: 'Europe/Berlin',
  avatar_url: null,
};
const SESSIONS = [
  { id: 'this-one', current: true, ip: '127.0.0.1', last_access_ms: Date.UTC(2025, 4, 9, 12, 30), clients: ['briva-assistant-desktop'] },
  { id: 'laptop', current: false, ip: '10.0.0.7', last_access_ms: Date.UTC(2025, 4, 7, 8, 5), clients: ['briva-assistant-desktop'] },
  { id: 'browser', current: false, ip: '10.0.0.9', last_access_ms: Date.UTC(2025, 3, 30, 19, 45), clients: ['web'] },
];
const MCP = {
  url: 'http://127.0.0.1:8787/api/mcp',
  api_key: 'mcp_test_2f7c1a9e',
  enabled: true,
  created_at: '2025-05-01T10:00:00Z',
  permissions: { allow_read_profiles_kb: true, allow_edit: true },
};
const PREFLIGHT = { can_start: false, preflight_token: 'preflight-test' };

async function openPage(browser, url, initScript) {
  const context = await browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
  if (initScript !== undefined) await context.addInitScript(initScript);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url, { waitUntil: 'load' });
  return { context, page, problems };
}

// The settings dialog at a section, through the profile menu.
async function openSection(page, section) {
  await page.click('header button[aria-label^="Profile menu"]');
  await page.click('[role="menu"] >> text=Settings');
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: section, exact: true }).click();
  await dialog.getByRole('heading', { name: section, exact: true }).waitFor();
  return dialog;
}

// What the program answers when a command is missing from this build.
const NOT_BUILT = /is not available in this build yet/;

describe('the account pages against the program', { timeout: 180_000 }, () => {
  let world;
  let missing = [];

  // The realm as identity realm and web site, the fake backend as backend
  // and account portal.
  before(async () => {
    world = await startHarness({ signIn: true, accountPortal: true });
    const probe = await openPage(world.browser, world.homeUrl);
    try {
      await eventually(async () => (await world.control('/state')).windows.find((w) => w.label === 'home')?.page_connected === true, {
        what: 'the page to connect',
      });
      for (const [cmd, args] of [
        ['sp_api_request', { method: 'GET', path: '/api/v1/users/me', body: null, idempotencyKey: null }],
        ['account_deletion_api_request', { method: 'GET', path: '/api/account/deletion/preflight', body: null, idempotencyKey: null }],
      ]) {
        const error = await probe.page.evaluate(
          ([name, payload]) => window.__BRIVA_BRIDGE__.invoke(name, payload).then(() => '', (failure) => String(failure)),
          [cmd, args],
        );
        if (NOT_BUILT.test(error)) missing.push(cmd);
      }
    } finally {
      await probe.context.close();
    }
  });

  after(async () => {
    await world?.stop();
  });

  it('signs in, saves a changed name as a PUT of that field alone, and shows the preflight answer', async () => {
    // A build without the proxy commands is a regression, not a reason to skip.
    assert.deepEqual(missing, [], `the program lacks ${missing.join(' and ')} (proxy command bodies)`);
    for (const rule of [
      { method: 'GET', path: '/api/v1/users/me', body: PROFILE },
      { method: 'PUT', path: '/api/v1/users/me', body: { ...PROFILE, name: 'Ada Renamed' } },
      { method: 'GET', path: '/api/v1/users/me/analytics-consent', status: 404, body: { detail: 'none' } },
      { method: 'GET', path: '/api/account/deletion/status', status: 404, body: { code: 'DELETION_SAGA_NOT_FOUND' } },
      { method: 'GET', path: '/api/account/deletion/preflight', body: PREFLIGHT },
    ])
      await world.backend('script', rule);

    const home = await openPage(world.browser, world.homeUrl);
    try {
      await signInAtRealm(world, home.page);

      const dialog = await openSection(home.page, 'Profile');
      const name = dialog.getByLabel('Name', { exact: true });
      await eventually(async () => (await name.inputValue()) === 'Ada Example', { what: 'the loaded profile' });
      await name.fill('Ada Renamed');
      await dialog.getByRole('button', { name: 'Save profile' }).click();
      const put = await eventually(
        async () => (await world.backend('requests')).find((r) => r.method === 'PUT' && r.path === '/api/v1/users/me'),
        { what: 'the profile PUT at the portal' },
      );
      assert.deepEqual(JSON.parse(put.body), { name: 'Ada Renamed' });
      assert.match(put.headers.authorization ?? '', /^Bearer \S+$/);
      await shot(home.page, 'account-profile-program.png');

      await dialog.getByRole('button', { name: 'Delete account', exact: true }).click();
      const preflight = home.page.getByRole('dialog', { name: 'What will happen to the account' });
      await preflight.getByText('First hand over the organization owner role to another member.').waitFor();
      assert.equal(await preflight.getByRole('button', { name: 'Go to confirmation' }).isDisabled(), true);
      await shot(home.page, 'account-deletion-preflight-program.png');
      assert.deepEqual(home.problems, []);
    } finally {
      await home.context.close();
    }
  });
});

// Answers the page's session and account commands in the page; every other
// command goes to the program.
// The account commands answered in the page from `data`; every other call
// goes to the program.
function answerAccountCommands(invoke, cmd, args, data) {
  const reply = (name, payload) => {
    if (name === 'auth_session') return { sub: 'user-a', name: data.profile.name, email: data.profile.email };
    if (name === 'sp_api_request') {
      if (payload.path === '/api/v1/users/me') return payload.method === 'PUT' ? { ...data.profile, ...payload.body } : data.profile;
      throw 'HTTP 404: none';
    }
    if (name === 'meetings_api_request') {
      if (payload.path === '/api/account/sessions') return data.sessions;
      if (payload.path.startsWith('/api/mcp/key')) return data.mcp;
      throw 'HTTP 404: none';
    }
    if (name === 'account_deletion_api_request') {
      if (payload.path === '/api/account/deletion/preflight') return data.preflight;
      throw 'HTTP 404: {"code":"DELETION_SAGA_NOT_FOUND"}';
    }
    if (name === 'get_analytics_activation_state') return 'sent';
    return undefined;
  };
  try {
    const answer = reply(cmd, args ?? {});
    return answer === undefined ? invoke(cmd, args) : Promise.resolve(answer);
  } catch (error) {
    return Promise.reject(error);
  }
}

describe('the account pages with the account commands answered in the page', { timeout: 120_000 }, () => {
  let harness;
  let home;

  before(async () => {
    harness = await startHarness();
    home = await openPage(
      harness.browser,
      harness.homeUrl,
      aroundBridgeInvoke(answerAccountCommands, { profile: PROFILE, sessions: SESSIONS, mcp: MCP, preflight: PREFLIGHT }),
    );
    await home.page.waitForSelector('header button[aria-label="Profile menu, Ada Example"]');
  });

  after(async () => {
    await home?.context.close();
    await harness?.stop();
  });

  it('shows the profile with its fields, and the deletion preflight with the answer', async () => {
    const dialog = await openSection(home.page, 'Profile');
    await eventually(async () => (await dialog.getByLabel('Name', { exact: true }).inputValue()) === 'Ada Example', { what: 'the profile' });
    assert.equal(await dialog.getByLabel('Phone').inputValue(), '+49 30 1234567');
    assert.equal(await dialog.getByLabel('Time zone').inputValue(), 'Europe/Berlin');
    await dialog.getByText('Verified', { exact: true }).waitFor();
    await shot(home.page, 'account-profile.png');

    await dialog.getByRole('button', { name: 'Delete account', exact: true }).click();
    const preflight = home.page.getByRole('dialog', { name: 'What will happen to the account' });
    await preflight.getByText('First hand over the organization owner role to another member.').waitFor();
    assert.equal(await preflight.getByRole('button', { name: 'Go to confirmation' }).isDisabled(), true);
    await shot(home.page, 'account-deletion-preflight.png');
    await preflight.getByRole('button', { name: 'Cancel' }).click();
    await home.page.keyboard.press('Escape');
  });

  it('lists the devices with this computer named by the program\'s platform', async () => {
    const dialog = await openSection(home.page, 'Security');
    await dialog.getByText('This device').waitFor();
    const names = await dialog.locator('[data-session] p span:first-child').allTextContents();
    assert.deepEqual(names, ['Linux', 'Brivaneth', 'Device']);
    await shot(home.page, 'account-security.png');
    // The badge stays readable in both themes.
    for (const scheme of ['dark', 'light']) {
      await home.page.emulateMedia({ colorScheme: scheme });
      await eventually(async () => (await home.page.evaluate(() => document.documentElement.classList.contains('dark'))) === (scheme === 'dark'), {
        what: `the ${scheme} theme`,
      });
      const ratio = await textContrast(dialog.getByText('This device'));
      assert.ok(ratio >= 4.5, `"This device" contrast in the ${scheme} theme: ${ratio.toFixed(2)}:1`);
    }
    await home.page.keyboard.press('Escape');
  });

  it('shows the MCP access with the agent instruction in the page language', async () => {
    const dialog = await openSection(home.page, 'MCP');
    const instruction = dialog.getByTestId('mcp-prompt');
    const text = await eventually(async () => {
      const shown = (await instruction.textContent()) ?? '';
      return shown.startsWith('Specification for connecting to the Brivaneth Remote MCP server.') && shown;
    }, { what: 'the agent instruction' });
    assert.match(text, /Authorization: Bearer mcp_test_2f7c1a9e/);
    assert.match(text, /- Edit meetings: update_meeting\(meeting_id, title\?, summary\?\)/);
    await shot(home.page, 'account-mcp.png');
    await home.page.keyboard.press('Escape');
    assert.deepEqual(home.problems, []);
  });
});
