// Drives the two phone pages in Chromium against the running server:
// node phone_pages.mjs <port> <pin> <web dir>. Prints a JSON report.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [port, pin, webDir] = process.argv.slice(2);
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core');
const base = `http://127.0.0.1:${port}`;
const report = { steps: [] };
const step = (name, value) => report.steps.push({ name, value });

const profile = mkdtempSync(join(tmpdir(), 'peloryx-phone-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 390, height: 800 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
  timeout: 30000,
});
context.setDefaultTimeout(10000);
try {
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => {
    if (r.url().startsWith(base)) {
      requests.push({ method: r.method(), url: r.url(), headers: r.headers(), body: r.postData() });
    }
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  });

  await page.goto(base + '/');
  step('loginTitle', await page.title());
  await page.fill('#pinInput', '   ');
  await page.press('#pinInput', 'Enter');

  // A request from the blank submission would have left before this one.
  const wrong = pin === '000000' ? '111111' : '000000';
  await page.fill('#pinInput', wrong);
  await page.click('#submitBtn');
  await page.waitForFunction(() => document.getElementById('errMsg').textContent !== '');
  step('blankLoginRequests', requests.filter((r) => r.url.endsWith('/api/auth')
    && JSON.parse(r.body || '{}').pin !== wrong).length);
  step('wrongPinMessage', await page.textContent('#errMsg'));
  step('submitEnabled', await page.isEnabled('#submitBtn'));

  await page.fill('#pinInput', pin);
  await Promise.all([page.waitForURL(base + '/'), page.click('#submitBtn')]);
  await page.waitForFunction(() => document.title.includes('Companion'));
  step('companionTitle', await page.title());
  step('uploadTabActive', await page.isVisible('#tab-upload'));
  // Rows of the toast pill a person could see on the screen.
  step('toastRowsBeforeFirst', await page.evaluate(() => {
    const toast = document.getElementById('toast');
    if (getComputedStyle(toast).visibility === 'hidden') return 0;
    const box = toast.getBoundingClientRect();
    return Math.max(0, Math.min(window.innerHeight, box.bottom) - Math.max(0, box.top));
  }));

  await page.click('#tabBtnText');
  await page.fill('#textInput', '  halo dari HP  ');
  await page.click('#sendTextBtn');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('✅'));
  step('clipboardToast', await page.textContent('#toast'));
  step('toastVisibleWhenShown', await page.isVisible('#toast'));
  step('textAreaAfter', await page.inputValue('#textInput'));

  await page.click('#tabBtnUpload');
  await page.setInputFiles('#fileInput', {
    name: 'a b&c.txt', mimeType: 'text/plain', buffer: Buffer.from('isi berkas'),
  });
  await page.waitForFunction(() => document.getElementById('toast').textContent.includes('Shelf Berkas'));
  step('uploadToast', await page.textContent('#toast'));
  step('uploadHeader', requests.find((r) => r.url.endsWith('/api/upload'))?.headers['x-filename']);

  await page.click('#tabBtnBrowse');
  await page.waitForSelector('#shelfList .item');
  step('shelfNames', await page.$$eval('#shelfList .item-name', (els) => els.map((e) => e.textContent)));
  step('shelfSizes', await page.$$eval('#shelfList .item-size', (els) => els.map((e) => e.textContent)));
  step('downloadLinks', await page.$$eval('#shelfList a', (els) => els.map((e) => e.getAttribute('href'))));
  step('violations', await page.evaluate(() => window.__violations));
  report.ok = true;
} catch (e) {
  report.ok = false;
  report.error = String(e && e.stack || e);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(report));
