// What a person sees on the card at its real size (580 px wide), in Chromium
// against the fake bridge: texts that must show whole, cards that must stay
// in reach, and the messages that must fit what happened.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { callsOf, finish, openPage as openPageIn, startBrowser, todayText, waitForCall } from './harness.mjs';
import { readScreenshot } from './screenshot.mjs';
import { distDir } from './server.mjs';

const png = readFileSync(`${distDir}/favicon.png`).toString('base64');
let chrome, browser, context;

before(async () => {
  chrome = await startBrowser();
  ({ browser } = chrome);
  context = await newContext();
});

after(async () => {
  for (const c of fixedContexts) await c.close();
  await context?.close();
  await chrome?.close();
});

// The machine's clock on UTC; the prayer place is elsewhere.
async function newContext() {
  const c = await browser.newContext({ viewport: { width: 580, height: 276 }, timezoneId: 'UTC' });
  c.setDefaultTimeout(30000);
  return c;
}
const fixedContexts = [];

/** Opens the page; goes to tab `key` (1-8) unless it is null. */
async function openPage(key, { answers, hold, setup, fixedTime } = {}) {
  // A fixed clock holds for its whole context: such a page gets a context of
  // its own, so the pages after it keep the real date.
  let pageContext = context;
  if (fixedTime) {
    pageContext = await newContext();
    fixedContexts.push(pageContext);
    await pageContext.clock.setFixedTime(fixedTime);
  }
  return openPageIn(pageContext, chrome.url, { tab: key, answers, hold, setup });
}

const toastIs = (page, text) => page.waitForFunction((t) => document.querySelector('.toast-banner')?.textContent === t, text);
const rectOf = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s)?.getBoundingClientRect();
    return r && { x: r.x, y: r.y, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);
const inside = (inner, outer) => inner.x >= outer.x - 0.5 && inner.right <= outer.right + 0.5 && inner.y >= outer.y - 0.5 && inner.bottom <= outer.bottom + 0.5;
/** For each element: [text width, box width without padding] — whether its text shows whole. */
const textFit = (page, selector) =>
  page.evaluate((s) => {
    return [...document.querySelectorAll(s)].map((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const cs = getComputedStyle(el);
      const inner = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return { text: el.textContent.trim(), textWidth: range.getBoundingClientRect().width, inner, scroll: el.scrollWidth, client: el.clientWidth };
    });
  }, selector);

/** Waits until one view is left in the carousel (a tab change slides) and the fonts are in. */
async function settled(page) {
  await page.waitForFunction(() => document.querySelectorAll('.tab-viewport').length === 1 && document.fonts.status === 'loaded');
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ).then(() => true),
  );
}

describe('what a person sees', () => {
  it('shelf: long names end inside their card, every card stays in view, pictures show with their type', async () => {
    const long = `laporan_${'panjang_sekali_'.repeat(11)}akhir.txt`; // 170 characters
    const { page, errors } = await openPage(3, {
      answers: {
        get_shelf_items: [
          { id: 4, kind: 'ref', path: `/home/u/${long}`, displayName: long, size: 2, pinned: false, addedAt: 4 },
          { id: 3, kind: 'ref', path: '/home/u/catatan.txt', displayName: 'catatan.txt', size: 3, pinned: false, addedAt: 3 },
          { id: 2, kind: 'ref', path: '/home/u/foto.jpg', displayName: 'foto.jpg', size: 33000, pinned: false, addedAt: 2 },
          { id: 1, kind: 'ref', path: '/home/u/kotak.png', displayName: 'kotak.png', size: 465, pinned: false, addedAt: 1 },
        ],
        get_file_thumbnail: `data:image/png;base64,${png}`,
      },
    });
    await page.waitForFunction(() => [...document.querySelectorAll('.file-thumb-img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2);
    await settled(page);
    const stage = await rectOf(page, '.carousel-content-viewport');
    const cards = await page.evaluate(() => [...document.querySelectorAll('.shelf-card')].map((c) => c.getBoundingClientRect().toJSON()));
    assert.equal(cards.length, 4);
    for (const card of cards) assert.ok(inside(card, stage), `card ${JSON.stringify(card)} outside ${JSON.stringify(stage)}`);
    const name = await page.evaluate(() => {
      const el = document.querySelector('.file-name');
      return { over: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow, rect: el.getBoundingClientRect().toJSON(), card: el.closest('.shelf-card').getBoundingClientRect().toJSON() };
    });
    assert.deepEqual([name.over, name.ellipsis], [true, 'ellipsis']);
    assert.ok(inside(name.rect, name.card));
    // the preview fills its box, and the type still shows on it
    const previews = await page.evaluate(() =>
      [...document.querySelectorAll('.file-thumb-img')].map((img) => {
        const box = img.closest('.file-thumb-container').getBoundingClientRect();
        const r = img.getBoundingClientRect();
        const badge = img.parentElement.querySelector('.file-format-badge');
        return { w: Math.round(r.width), h: Math.round(r.height), boxW: Math.round(box.width), boxH: Math.round(box.height), badge: badge?.textContent.trim(), badgeH: badge?.getBoundingClientRect().height };
      }),
    );
    assert.deepEqual(previews.map((p) => [p.w, p.h, p.badge]), previews.map((p) => [p.boxW, p.boxH, p.badge]));
    assert.deepEqual(previews.map((p) => p.badge), ['JPG', 'PNG']);
    assert.ok(previews.every((p) => p.h > 40 && p.badgeH > 8));
    await finish(page, errors);
  });

  it('media: says "searching" only while the lookup runs, then that no lyrics were found', async () => {
    const { page, errors } = await openPage(1, { hold: ['get_lyrics'] });
    await page.evaluate(() =>
      window.__emit('pelora-event', { type: 'media', payload: { title: 'Lagu Tanpa Lirik', artist: 'X', album: '', isPlaying: false, position: 3, duration: 200, coverUrl: '' } }),
    );
    await page.waitForSelector('.media-tab-content.playing-mode');
    await page.click('.lyrics-toggle');
    await waitForCall(page, 'get_lyrics');
    assert.equal(await page.textContent('.lyrics-active-line'), 'Mencari lirik tersinkron...');
    await page.evaluate(() => window.__held.get_lyrics([]));
    await page.waitForFunction(() => document.querySelector('.lyrics-active-line')?.textContent === 'Lirik tersinkron tidak ditemukan');
    await finish(page, errors);
  });

  it('shelf: pasting a text file says that a file was added, not a screenshot', async () => {
    const { page, errors } = await openPage(3, {
      answers: { paste_to_shelf: [{ id: 7, kind: 'ref', path: '/home/u/catatan.txt', displayName: 'catatan.txt', size: 3, pinned: false, addedAt: 7 }] },
    });
    await page.click('.shelf-paste-btn');
    await waitForCall(page, 'paste_to_shelf');
    await toastIs(page, '1 berkas disimpan ke Shelf');
    await finish(page, errors);
  });

  it('pairing: "Salin" copies the link through the program\'s own write, never the web view\'s', async () => {
    const link = 'http://192.168.1.5:4242/?token=482913';
    const { page, errors } = await openPage(3, {
      answers: { start_sharing_server: { isRunning: true, ipAddress: '192.168.1.5', port: 4242, token: '482913', url: link, qrSvg: '<svg xmlns="http://www.w3.org/2000/svg"/>', connectedDevices: 0 } },
      setup: (p) =>
        p.addInitScript(() => {
          window.__webWrites = [];
          Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => (window.__webWrites.push(t), Promise.resolve()) }, configurable: true });
        }),
    });
    await page.click('.shelf-pair-btn');
    await page.waitForSelector('.shelf-pair-copy-btn:not([disabled])');
    await page.click('.shelf-pair-copy-btn');
    assert.deepEqual(await waitForCall(page, 'copy_to_clipboard'), { text: link, content: link });
    await page.waitForSelector('.shelf-pair-copy-btn.copied');
    assert.deepEqual(await page.evaluate(() => window.__webWrites), []);
    await finish(page, errors);
  });

  it('battery: none shows until the system tells of one; without one the glance leaves it out and the system tab says so', async () => {
    const { page, errors } = await openPage(null);
    // A machine without a battery never hears of one: its first strip has no "0%".
    await page.waitForSelector('.idle-glance');
    assert.equal(await page.locator('.glance-battery').count(), 0);
    await page.evaluate(() => window.__emit('pelora-event', { type: 'battery', payload: { percentage: 64, isCharging: false, health: 100, cycles: 3, isPresent: true } }));
    await page.waitForSelector('.idle-glance .glance-battery');
    await page.evaluate(() => window.__emit('pelora-event', { type: 'battery', payload: { percentage: 0, isCharging: false, health: 100, cycles: 0, isPresent: false } }));
    await page.waitForFunction(() => document.querySelector('.idle-glance') && !document.querySelector('.glance-battery'));
    assert.equal(await page.locator('.idle-glance .glance-separator').count(), 1);
    await page.keyboard.press('7');
    await page.waitForSelector('.sys-card.no-battery');
    assert.equal((await page.textContent('.sys-card.no-battery .sys-val')).trim(), 'Tanpa Baterai');
    assert.equal(await page.textContent('.sys-card.no-battery .sys-sub'), 'Tidak ada baterai terpasang');
    assert.equal(await page.locator('.sys-card.no-battery .metric-num').count(), 0);
    // The card's words show whole inside it, not cut with an ellipsis, also
    // as wide as the window's engine sets them: WebKitGTK's hinted 9 px text
    // is about 8 % wider than Chromium's (this line: 136.7 px against 127.1).
    await settled(page);
    for (const widen of [0, 0.35]) {
      await page.evaluate((w) => document.querySelector('.sys-card.no-battery .sys-sub').style.setProperty('letter-spacing', `${w}px`), widen);
      const fit = await textFit(page, '.sys-card.no-battery .sys-val, .sys-card.no-battery .sys-sub');
      for (const text of fit) assert.ok(text.scroll <= text.client, `${widen} px wider letters: ${JSON.stringify(text)}`);
      const [sub, card] = [await rectOf(page, '.sys-card.no-battery .sys-sub'), await rectOf(page, '.sys-card.no-battery')];
      assert.ok(sub.bottom <= card.bottom - 7, `${widen} px wider letters: the words ${JSON.stringify(sub)} run out of the card ${JSON.stringify(card)}`);
    }
    await finish(page, errors);
  });

  it('prayer: the sun stands at the place\'s time, as the countdown does', async () => {
    // 10:19 on the machine's UTC clock is 17:19 at UTC+7: 41 minutes before Maghrib
    const { page, errors } = await openPage(6, {
      answers: {
        get_app_settings: { prayerTimezone: '7' },
        get_prayer_times: { subuh: '04:30', terbit: '05:45', dzuhur: '12:00', ashar: '15:00', maghrib: '18:00', isya: '19:30', nextPrayer: 'Maghrib', minutesToNext: 41 },
      },
      fixedTime: new Date(Date.UTC(2026, 11, 13, 10, 19)),
    });
    await page.waitForFunction(() => document.querySelector('.prayer-countdown-badge')?.textContent === '41 mnt lagi');
    const x = await page.evaluate(() => Number(/translate\(([\d.]+)/.exec(document.querySelector('.sun-marker').getAttribute('transform'))[1]));
    const a = (17 * 60 + 19 - 270) / 900; // between Subuh and Isya at the place
    assert.ok(Math.abs(x - (15 + 187 * a)) < 0.5, `sun at x ${x}`);
    // past the Ashar node, not between Dzuhur and Ashar as the machine's clock would put it
    assert.ok(x > 110, `sun at x ${x}`);
    assert.equal(await page.evaluate(() => document.querySelector('.prayer-progress-fill').style.width), '77%');
    await finish(page, errors);
  });

  it('to-do: the form stays on one line with the date day first, and the date pop-over shows whole', async () => {
    const today = todayText();
    const todos = [1, 2, 3, 4, 5].map((id) => ({ id, title: `Tugas ${id}`, isDone: false, dueDate: today }));
    const { page, errors } = await openPage(5, { answers: { get_todos: todos } });
    await page.waitForSelector('.task-item-card');
    await settled(page);
    // filter chips: every label whole, with room to its border
    for (const chip of await textFit(page, '.cal-filter-chip')) assert.ok(chip.textWidth <= chip.inner + 0.5 && chip.client - chip.textWidth >= 7, JSON.stringify(chip));
    await page.click('.tasks-action-btn.add-btn');
    const bar = await page.evaluate(() => [...document.querySelectorAll('.tasks-add-date-bar > *')].map((e) => e.getBoundingClientRect().toJSON()));
    const tops = new Set(bar.map((r) => Math.round(r.y + r.height / 2)));
    assert.equal(tops.size, 1, `date bar on several lines: ${JSON.stringify(bar)}`);
    for (const chip of await textFit(page, '.date-preset-chip')) assert.ok(chip.scroll <= chip.client, JSON.stringify(chip));
    const [y, m, d] = today.split('-');
    assert.equal(await page.inputValue('.date-preset-input'), `${d}/${m}/${y}`);
    const field = await textFit(page, '.date-preset-input');
    assert.ok(field[0].scroll <= field[0].client, JSON.stringify(field));
    await page.fill('.date-preset-input', '5/1/2031');
    await page.press('.date-preset-input', 'Enter');
    await page.fill('.tasks-input', 'Bayar pajak');
    await page.press('.tasks-input', 'Enter');
    assert.deepEqual(await waitForCall(page, 'add_todo'), { title: 'Bayar pajak', note: null, priority: 0, dueDate: '2031-01-05' });
    // the pop-over of the last card lies whole inside the tab, its last item too
    await page.locator('.task-item-card').last().scrollIntoViewIfNeeded();
    await page.locator('.task-item-card .task-date-chip').last().click();
    await page.waitForSelector('.date-popover .popover-item.remove');
    const view = await rectOf(page, '.tab-viewport');
    assert.ok(inside(await rectOf(page, '.date-popover'), view), 'pop-over cut off');
    assert.ok(inside(await rectOf(page, '.date-popover .popover-item.remove'), view), '"Hapus Jadwal" cut off');
    assert.equal(await page.inputValue('.popover-date-input'), `${d}/${m}/${y}`);
    await page.click('.date-popover .popover-item.remove');
    assert.deepEqual(await waitForCall(page, 'update_todo_date'), { id: 5, dueDate: null });
    await finish(page, errors);
  });

  it('to-do: marking a task done keeps the list\'s header on one line and the list in its place', async () => {
    const list = [1, 2, 3, 4].map((id) => ({ id, title: `Tugas ${id}`, isDone: false, dueDate: todayText() }));
    const { page, errors } = await openPage(5, { answers: { get_todos: list } });
    await page.waitForSelector('.task-item-card');
    await page.click('.cal-filter-chip:text-is("Semua")');
    await page.waitForFunction(() => document.querySelector('.context-label')?.textContent.trim() === 'Semua Tugas');
    await settled(page);
    // the header's height, the lines of its words and where the list starts
    const layout = () =>
      page.evaluate(() => {
        const words = document.createTreeWalker(document.querySelector('.context-label'), NodeFilter.SHOW_TEXT);
        let text = words.nextNode();
        while (text && !text.textContent.trim()) text = words.nextNode();
        const range = document.createRange();
        range.selectNodeContents(text);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        const holder = text.parentElement;
        return {
          lines: lines.size,
          whole: holder.scrollWidth <= holder.clientWidth,
          header: document.querySelector('.tasks-header-row').getBoundingClientRect().height,
          listTop: document.querySelector('.tasks-scroll-list').getBoundingClientRect().top,
          firstRow: document.querySelector('.task-item-card').getBoundingClientRect().top,
        };
      });
    const before = await layout();
    assert.equal(before.lines, 1, JSON.stringify(before));
    // the program stores the change: its list says so from now on
    await page.evaluate(() => (window.__answers.get_todos[0].isDone = true));
    await page.locator('.task-item-card').first().click();
    await page.waitForSelector('.tasks-action-btn.clear-btn');
    await settled(page);
    const after = await layout();
    assert.equal(after.lines, 1, `"Semua Tugas" wraps once the clear button shows: ${JSON.stringify(after)}`);
    assert.ok(after.whole, `"Semua Tugas" is cut: ${JSON.stringify(after)}`);
    assert.deepEqual([after.header, after.listTop, after.firstRow], [before.header, before.listTop, before.firstRow], `the list moves: ${JSON.stringify({ before, after })}`);
    await finish(page, errors);
  });

  it('to-do: the date pop-over opens down where it fits and up where it does not, always whole', async () => {
    // "Hari ini" lists three to-dos: under the third there is no room left.
    const list = [1, 2, 3].map((id) => ({ id, title: `Tugas ${id}`, isDone: false, dueDate: todayText() }));
    for (const [row, way] of [[0, 'below'], [1, 'below'], [2, 'above']]) {
      const { page, errors } = await openPage(5, { answers: { get_todos: list } });
      await page.waitForFunction(() => document.querySelectorAll('.task-item-card').length === 3);
      await settled(page);
      const chip = page.locator('.task-item-card .task-date-chip').nth(row);
      await chip.click();
      await page.waitForSelector('.date-popover .popover-item.remove');
      const at = await rectOf(page, '.date-popover');
      const c = await chip.boundingBox();
      const view = await rectOf(page, '.tab-viewport');
      const label = `row ${row + 1}: pop-over ${JSON.stringify(at)}`;
      assert.ok(inside(at, view), `${label} cut off by ${JSON.stringify(view)}`);
      assert.equal(way === 'below' ? at.y >= c.y + c.height : at.bottom <= c.y, true, `${label} not ${way} its chip`);
      // "Hapus Jadwal" is what a click there reaches
      const hit = await page.evaluate(() => {
        const r = document.querySelector('.date-popover .popover-item.remove').getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.textContent;
      });
      assert.equal(hit, 'Hapus Jadwal', label);
      await finish(page, errors);
    }
  });

  it('toasts sit clear of the tab\'s content: to-do and settings', async () => {
    const cases = [
      [5, async (page) => {
        await page.click('.tasks-action-btn.add-btn');
        await page.fill('.tasks-input', 'Rapat tim');
        await page.press('.tasks-input', 'Enter');
      }, 'Tugas baru ditambahkan'],
      [8, (page) => page.click('.footer-quit-btn'), 'Klik sekali lagi untuk mematikan Peloryx'],
    ];
    for (const [key, act, text] of cases) {
      const { page, errors } = await openPage(key, { answers: { get_todos: [{ id: 1, title: 'Tugas 1', isDone: false, dueDate: todayText() }] } });
      await page.waitForSelector('.tab-viewport > *');
      await settled(page);
      await act(page);
      await toastIs(page, text);
      const toast = await rectOf(page, '.toast-banner');
      const view = await rectOf(page, '.tab-viewport');
      const card = await rectOf(page, '.expanded-card');
      assert.ok(toast.y >= view.bottom - 0.5 || toast.bottom <= view.y + 0.5, `toast ${JSON.stringify(toast)} over the content ${JSON.stringify(view)}`);
      assert.ok(inside(toast, card), `toast ${JSON.stringify(toast)} outside the card`);
      await finish(page, errors);
    }
  });

  it('top bar: the keyboard focus ring of the pin and the gear shows whole', async () => {
    const { page, errors } = await openPage(4);
    await settled(page);
    const colours = async (png, points) => (await readScreenshot(page, png, points)).map((p) => p.slice(0, 3));
    for (const name of ['pin-btn', 'gear-btn']) {
      for (let i = 0; i < 20 && !(await page.evaluate((n) => document.activeElement?.classList.contains(n), name)); i++) await page.keyboard.press('Tab');
      const b = await rectOf(page, `.${name}`);
      const ring = await page.evaluate((n) => getComputedStyle(document.querySelector(`.${n}`)).outlineColor, name);
      const want = ring.match(/\d+/g).slice(0, 3).map(Number);
      // the middle of the 2 px ring that stands 1.5 px off each side
      const cx = Math.floor(b.x + b.width / 2);
      const cy = Math.floor(b.y + b.height / 2);
      const sides = { left: [Math.floor(b.x - 2.5), cy], right: [Math.floor(b.right + 2.5), cy], top: [cx, Math.floor(b.y - 2.5)], bottom: [cx, Math.floor(b.bottom + 2.5)] };
      const got = await colours(await page.screenshot(), Object.values(sides));
      Object.keys(sides).forEach((side, i) => {
        const off = Math.max(...got[i].map((v, k) => Math.abs(v - want[k])));
        assert.ok(off < 40, `${name}: ${side} side of the ring is ${got[i]}, not ${want}`);
      });
    }
    await finish(page, errors);
  });

  it('settings: whole title, each category at its top with the footer in one place, one-line exit buttons, toasts clear of the tabs', async () => {
    const { page, errors } = await openPage(8);
    await page.waitForSelector('.settings-view-container');
    await settled(page);
    const [title] = await textFit(page, '.notch-bar-title');
    assert.ok(title.scroll <= title.client, JSON.stringify(title));
    const jumper = await rectOf(page, '.quick-tab-jumper');
    assert.ok(Math.abs(jumper.x + jumper.width / 2 - 290) <= 1, 'the jumper stays centred');
    const footers = new Set();
    for (const cat of ['Tampilan', 'Audio', 'Hidrasi', 'Fokus', 'Sholat', 'Tugas', 'Umum']) {
      await page.evaluate(() => (document.querySelector('.settings-content-body').scrollTop = 500));
      await page.click(`.settings-cat-btn[title="${cat}"]`);
      await page.waitForFunction((c) => document.querySelector('.settings-cat-btn.active')?.textContent.trim() === c, cat);
      assert.equal(await page.evaluate(() => document.querySelector('.settings-content-body').scrollTop), 0, `${cat} opens part-way down`);
      footers.add(Math.round((await rectOf(page, '.settings-footer-bar')).y));
    }
    assert.equal(footers.size, 1, `footer at ${[...footers]}`);
    await page.click('.footer-quit-btn');
    // The toast shows for 2.2 s: it is read where it shows, in that frame,
    // from right after the click on.
    const toastSeen = page.waitForFunction(() => {
      const shown = document.querySelector('.toast-banner');
      if (shown?.textContent !== 'Klik sekali lagi untuk mematikan Peloryx') return null;
      return [shown, document.querySelector('.settings-cat-bar')].map((e) => {
        const r = e.getBoundingClientRect();
        return { y: r.y, bottom: r.bottom };
      });
    });
    await page.waitForSelector('.footer-quit-confirm-btn');
    const heights = await page.evaluate(() => [...document.querySelectorAll('.settings-footer-actions button')].map((b) => b.getBoundingClientRect().height));
    assert.ok(heights.every((h) => h < 20), `buttons wrap: ${heights}`);
    const [toast, tabs] = await (await toastSeen).jsonValue();
    assert.ok(toast.y >= tabs.bottom || toast.bottom <= tabs.y, 'the toast covers the category tabs');
    await finish(page, errors);
  });

  it('system and water: the network label shows whole, the chart labels stay clear of its dots', async () => {
    const { page, errors } = await openPage(7);
    await page.waitForSelector('.sys-card');
    await settled(page);
    const labels = await textFit(page, '.sys-label');
    assert.ok(labels.some((l) => l.text === 'JARINGAN & WI-FI'));
    for (const l of labels) assert.ok(l.scroll <= l.client, JSON.stringify(l));
    await page.keyboard.press('4');
    await page.waitForSelector('.chart-plot-area');
    await settled(page);
    const dots = await rectOf(page, '.corner-dots');
    const ys = await page.evaluate(() => [...document.querySelectorAll('.y-label')].map((e) => e.getBoundingClientRect().toJSON()));
    for (const label of ys) {
      const apart = label.bottom <= dots.y || label.y >= dots.bottom || label.right <= dots.x || label.x >= dots.right;
      assert.ok(apart, `label ${JSON.stringify(label)} on the dots ${JSON.stringify(dots)}`);
    }
    await finish(page, errors);
  });
});
