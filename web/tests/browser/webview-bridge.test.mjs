// The shell's own bridge script (src/shell/bridge_script.hpp) over the
// WebView2 channel, in Chromium with the built page: a stand-in for
// chrome.webview answers the page's messages as the Windows host does, so
// the page's commands, events, exit handshake and file drops are shown to
// work over that channel unchanged.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startChromium } from './harness.mjs';

const source = readFileSync(fileURLToPath(new URL('../../../src/shell/bridge_script.hpp', import.meta.url)), 'utf8');
const bridgeScript = /R"JS\(([\s\S]*?)\)JS"/.exec(source)[1];

// window.chrome.webview as WebView2 gives it, with the host's side
// recording every message and answering as the Windows host does.
function fakeWebView() {
  const answers = {
    get_app_settings: {},
    is_autostart_enabled: false,
    get_storage_status: false,
    get_monitors: [],
    get_todos: [],
    get_shelf_items: [],
    get_clipboard_items: [],
    get_water_stats: { today_ml: 0, hourly_bars: [] },
    detect_location: { city: '' },
  };
  const listeners = new Set();
  window.__received = [];
  const toPage = (data) => setTimeout(() => listeners.forEach((fn) => fn({ data })), 0);
  window.__hostPosts = toPage;
  const receive = (message, files) => {
    const m = JSON.parse(JSON.stringify(message));
    if (files) m.files = Array.from(files, (f) => f.name);
    window.__received.push(m);
    if (typeof m.id !== 'number') return;
    if (m.kind !== 'invoke') toPage({ ok: true, value: null, id: m.id });
    else if (m.cmd in answers) toPage({ ok: true, value: answers[m.cmd], id: m.id });
    else if (m.cmd === 'get_prayer_times') toPage({ ok: false, error: 'Lokasi belum diatur', id: m.id });
    else toPage({ ok: false, error: `Command ${m.cmd} not found`, id: m.id });
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (message) => receive(message),
    postMessageWithAdditionalObjects: (message, objects) => receive(message, objects),
    addEventListener: (type, fn) => type === 'message' && listeners.add(fn),
    removeEventListener: (type, fn) => listeners.delete(fn),
  };
}

let chrome;

before(async () => {
  chrome = await startChromium('peloryx-webview-');
});

after(async () => {
  await chrome?.close();
});

async function openPage() {
  const page = await chrome.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => localStorage.removeItem('peloryx.settings.v1'));
  await page.addInitScript(fakeWebView);
  await page.addInitScript(bridgeScript);
  await page.goto(chrome.url);
  await page.waitForFunction(() => window.__received.some((m) => m.kind === 'ready'));
  return { page, errors };
}

const received = (page, kind) => page.evaluate((k) => window.__received.filter((m) => m.kind === k), kind);

describe('the bridge over WebView2', () => {
  it('carries the page commands and answers, rejections included', async () => {
    const { page, errors } = await openPage();
    await page.waitForSelector('.pelora-notch');
    const commands = (await received(page, 'invoke')).map((m) => m.cmd);
    for (const cmd of ['get_app_settings', 'is_autostart_enabled', 'get_storage_status', 'resize_pelora']) {
      assert.ok(commands.includes(cmd), `${cmd} was not sent`);
    }
    // each request its own id, answered once
    const ids = (await page.evaluate(() => window.__received.filter((m) => typeof m.id === 'number').map((m) => m.id)));
    assert.equal(new Set(ids).size, ids.length);
    const outcome = await page.evaluate(async () => {
      const b = window.__PELORYX__;
      const out = [await b.invoke('get_todos', undefined)];
      try {
        await b.invoke('no_such_command', {});
      } catch (e) {
        out.push(`${e instanceof Error}:${e.message}`);
      }
      out.push(b.convertFileSrc('C:\\Users\\Ana\\Pictures\\a b.png'));
      return out;
    });
    assert.deepEqual(outcome, [[], 'true:Command no_such_command not found', 'http://asset.localhost/C%3A%5CUsers%5CAna%5CPictures%5Ca%20b.png']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('delivers events to the page and acknowledges the exit once its listeners are done', async () => {
    const { page, errors } = await openPage();
    // the window's drag opens the shelf; the drop's rows reload it with a toast
    await page.evaluate(() => window.__hostPosts({ event: 'window-drag-enter', payload: { paths: [], position: { x: 5, y: 5 } } }));
    await page.waitForFunction(() => window.__received.some((m) => m.cmd === 'resize_pelora' && m.args.width === 580));
    await page.evaluate(() => window.__hostPosts({ event: 'pelora-drag-drop', payload: [{ id: 1, path: 'C:\\a.txt' }] }));
    await page.waitForSelector('.toast-banner');
    assert.equal(await page.textContent('.toast-banner'), '1 berkas ditambahkan ke Shelf');
    await page.evaluate(() => window.__hostPosts({ event: 'pelora-exit', payload: null, ack: 7 }));
    await page.waitForFunction(() => window.__received.some((m) => m.kind === 'ack'));
    assert.deepEqual(await received(page, 'ack'), [{ kind: 'ack', ack: 7 }]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('hands files dragged over the window to the host, not to the page', async () => {
    const { page, errors } = await openPage();
    const prevented = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['isi'], 'laporan.txt', { type: 'text/plain' }));
      data.items.add(new File(['png'], 'gambar.png', { type: 'image/png' }));
      window.__pageSaw = 0;
      document.body.addEventListener('drop', () => window.__pageSaw++);
      const fire = (type, x, target = document.body) => {
        const e = new DragEvent(type, { dataTransfer: data, clientX: x, clientY: 5, bubbles: true, cancelable: true });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      return [fire('dragenter', 10), fire('dragover', 10), fire('dragover', 12), fire('drop', 12)];
    });
    assert.deepEqual(prevented, [true, true, true, true]);
    const scale = await page.evaluate(() => window.devicePixelRatio);
    const drags = (await received(page, 'drag')).map(({ type, x, files }) => ({ type, x, files }));
    assert.deepEqual(drags, [
      { type: 'enter', x: 10 * scale, files: undefined },
      { type: 'over', x: 12 * scale, files: undefined },
      { type: 'drop', x: 12 * scale, files: ['laporan.txt', 'gambar.png'] },
    ]);
    assert.equal(await page.evaluate(() => window.__pageSaw), 0);
    // nothing was saved by the page itself: the native side adds dropped files
    assert.equal((await received(page, 'invoke')).filter((m) => m.cmd === 'save_pasted_image' || m.cmd === 'add_shelf_item').length, 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
