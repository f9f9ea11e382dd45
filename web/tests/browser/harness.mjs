// What every browser test needs: Debian Chromium against the built page,
// served like the shell serves it, pages opened with the recording fake
// bridge, and the questions a test asks of that bridge.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const fakeBridge = readFileSync(fileURLToPath(new URL('./fake-bridge.js', import.meta.url)), 'utf8');

const chromiumOptions = (extraArgs) => ({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', ...extraArgs],
  timeout: 30000,
});

/**
 * The page's server and Chromium with a profile of its own (prefix
 * `profileName`); `openPage(options)` opens a page in it (see openPage
 * below); `close` ends both and removes the profile. The waits' default
 * limit only turns a fault into a failure: a busy machine may hold a frame
 * for seconds.
 */
export async function startChromium(profileName, { extraArgs = [], defaultTimeout = 30000 } = {}) {
  const { server, url } = await startServer();
  const profile = mkdtempSync(join(tmpdir(), profileName));
  const close = async (context) => {
    await context?.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  };
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, { ...chromiumOptions(extraArgs), viewport: { width: 600, height: 300 } });
  } catch (e) {
    await close();
    throw e;
  }
  context.setDefaultTimeout(defaultTimeout);
  return { url, context, openPage: (options) => openPage(context, url, options), close: () => close(context) };
}

/** The page's server and a Chromium without a profile, for tests that make their own contexts. */
export async function startBrowser({ extraArgs = [] } = {}) {
  const { server, url } = await startServer();
  let browser;
  try {
    browser = await chromium.launch(chromiumOptions(extraArgs));
  } catch (e) {
    server.close();
    throw e;
  }
  return {
    url,
    browser,
    close: async () => {
      await browser.close();
      server.close();
    },
  };
}

/**
 * Opens the page in `context` with the fake bridge. `answers`, `hold` and
 * `failures` go to the bridge; `setup(page)` adds init scripts of the test's
 * own before the bridge. Waits until the page's listeners are ready (or,
 * with `readySelector`, until that element is there), then goes to tab `tab`
 * (1-8) unless it is null. `errors` collects page errors and console errors.
 */
export async function openPage(context, url, { answers, hold, failures, setup, readySelector, tab = null } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  // every test starts without a settings mirror of an earlier one
  await page.addInitScript(() => localStorage.removeItem('peloryx.settings.v1'));
  if (answers) await page.addInitScript((a) => (window.__answers = a), answers);
  if (hold) await page.addInitScript((h) => (window.__hold = h), hold);
  if (failures) await page.addInitScript((f) => (window.__failures = f), failures);
  if (setup) await setup(page);
  await page.addInitScript(fakeBridge);
  await page.goto(url);
  if (readySelector) await page.waitForSelector(readySelector);
  else await page.waitForFunction(() => window.__ready === 1);
  if (tab !== null) {
    await page.keyboard.press(String(tab));
    await page.waitForSelector('.expanded-card');
  }
  return { page, errors };
}

/** Today's date on this machine's clock, as the page writes due dates (YYYY-MM-DD). */
export const todayText = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

/** The arguments of every call of `cmd` so far, in order. */
export const callsOf = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

/** Waits for a call of `cmd`; answers the arguments of the latest. */
export async function waitForCall(page, cmd) {
  await page.waitForFunction((c) => window.__calls.some((x) => x.cmd === c), cmd);
  return (await callsOf(page, cmd)).at(-1);
}

/** Checks that the page broke no policy and reported no error, then closes it. */
export async function finish(page, errors) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(errors, []);
  await page.close();
}
