// The built page in Debian Chromium, served like the shell serves it, with a
// recording fake bridge.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { finish, startChromium, todayText } from './harness.mjs';
import { readScreenshot } from './screenshot.mjs';
import { distDir } from './server.mjs';

let chrome;

before(async () => {
  chrome = await startChromium('peloryx-chromium-', { extraArgs: ['--autoplay-policy=no-user-gesture-required'] });
});

after(async () => {
  await chrome?.close();
});

const openPage = (answers, hold) => chrome.openPage({ answers, hold, readySelector: '.pelora-notch' });

async function hasVisiblePixels(page, png) {
  return (await readScreenshot(page, png)) > 20;
}

const resizes = (page) =>
  page.evaluate(() => window.__calls.filter((c) => c.cmd === 'resize_pelora').map((c) => `${c.args.width}x${c.args.height}`));

async function waitForResize(page, size, count = 1) {
  await page.waitForFunction(
    ([s, n]) => window.__calls.filter((c) => c.cmd === 'resize_pelora' && `${c.args.width}x${c.args.height}` === s).length >= n,
    [size, count],
  );
}

describe('page in Chromium', () => {
  it('mounts under the policy: first resize, forced refresh, listeners ready, no violation', async () => {
    const { page, errors } = await openPage();
    await waitForResize(page, '190x34');
    await page.waitForFunction(() => window.__ready === 1);
    const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd));
    // The settings go out first, before the page is even mounted, and the
    // forced refresh takes that answer instead of asking again.
    assert.equal(calls[0], 'get_app_settings');
    assert.equal(calls.filter((c) => c === 'get_app_settings').length, 1);
    for (const cmd of ['get_app_settings', 'is_autostart_enabled', 'get_storage_status', 'get_prayer_times']) {
      assert.ok(calls.includes(cmd), `${cmd} was not sent`);
    }
    const first = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'resize_pelora').args);
    assert.deepEqual(first, { width: 190, height: 34, offsetX: 0, offsetY: 0, targetMonitor: 'auto' });
    assert.equal(await page.locator('.glance-clock').count(), 1);
    // the mascot and the transparent shell style are really applied
    await page.waitForFunction(() => {
      const img = document.querySelector('.mascot-sprite');
      return img && img.complete && img.naturalWidth === 192;
    });
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, 'rgba(0, 0, 0, 0)');
    const notchBg = await page.evaluate(() => getComputedStyle(document.querySelector('.pelora-notch')).backgroundColor);
    assert.equal(notchBg, 'rgba(9, 10, 15, 0.92)');
    await finish(page, errors);
  });

  it('loads every store at mount, then detects the location; the card shows what the stores hold', async () => {
    const today = todayText();
    const todo = { id: 1, title: 'Tulis laporan', isDone: false, dueDate: today, totalFocusSeconds: 0 };
    const { page, errors } = await openPage({}, ['get_todos']);
    const loads = ['get_prayer_times', 'get_monitors', 'get_system_metrics', 'get_todos', 'get_shelf_items', 'get_clipboard_items', 'get_water_stats'];
    const sent = () => page.evaluate(() => window.__calls.map((c) => c.cmd));
    // The forced refresh sends all seven loads; the location waits for them all.
    await page.waitForFunction((n) => n.every((cmd) => window.__calls.some((c) => c.cmd === cmd)), loads);
    await page.waitForFunction(() => typeof window.__held.get_todos === 'function');
    assert.ok(!(await sent()).includes('detect_location'), 'the location went out before the to-dos came in');
    // The strip is drawn meanwhile.
    await page.waitForSelector('.glance-clock');
    // The card opened now shows what the stores hold: the to-do tab with
    // its empty list, then the list once it comes in.
    await page.keyboard.press('5');
    await page.waitForSelector('.expanded-card.tab-todo .todo-calendar-container');
    assert.equal(await page.locator('.task-item-card').count(), 0);
    await page.evaluate((t) => window.__held.get_todos([t]), todo);
    await page.waitForSelector('.task-item-card');
    assert.match(await page.textContent('.task-item-card'), /Tulis laporan/);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'detect_location'));
    const order = await sent();
    assert.ok(order.indexOf('detect_location') > Math.max(...loads.map((cmd) => order.indexOf(cmd))), order.join(' '));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('hover expands to 580 x 228, leaving collapses back, tabs change by key', async () => {
    const { page } = await openPage();
    await waitForResize(page, '190x34');
    await page.hover('.pelora-notch');
    await waitForResize(page, '580x228');
    await page.waitForSelector('.expanded-card');
    // the top bar's mascot is really painted (not clipped away by containment)
    await page.waitForFunction(() => document.querySelector('.top-bar-left .mascot-sprite')?.naturalWidth === 192);
    // painted once the card has finished opening
    await page.waitForFunction(() => window.__drawn.some((d) => d.state === 'expanded'));
    const shot = await page.screenshot({ clip: await page.locator('.top-bar-left .pelora-mascot').boundingBox() });
    assert.ok(await hasVisiblePixels(page, shot), 'the top bar mascot is not painted');
    await page.keyboard.press('8');
    await waitForResize(page, '580x276');
    assert.equal(await page.locator('.jumper-btn.active').getAttribute('aria-label'), 'Pengaturan (Tombol 8)');
    await page.keyboard.press('ArrowRight');
    await waitForResize(page, '580x228', 2);
    await page.mouse.move(590, 290);
    await waitForResize(page, '190x34', 2);
    const seq = await resizes(page);
    assert.deepEqual(seq, ['190x34', '580x228', '580x276', '580x228', '190x34']);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await page.close();
  });

  it('the card opens over its final box: a clip grows from the strip, and nothing grows under reduced motion', async () => {
    // Covered: the glass is not quite opaque, and the window shows the
    // desktop where it is clear.
    const covered = async (png, points) => (await readScreenshot(page, png, points)).map((p) => p[3] > 128);
    // Inside the strip, the card's left edge, its bottom middle.
    const points = [
      [300, 12],
      [30, 120],
      [300, 215],
    ];
    // Measured in the page at the first frame that shows `shown`: read from
    // outside after it shows, a busy machine may let the clip run out first.
    const box = (shown) =>
      page.evaluate((shown) => new Promise((resolve) => {
        const look = () => (document.querySelector(shown) ? resolve(measure()) : requestAnimationFrame(look));
        const measure = () => {
        const el = document.querySelector('.pelora-notch');
        const r = el.getBoundingClientRect();
        // The clip may still hold its first frame until the page has painted the
        // new size. It lies on the view around the pelora, so that its frames
        // only re-mask the pelora's picture instead of repainting it.
        const moving = [...el.getAnimations(), ...el.parentElement.getAnimations()]
          .filter((a) => ['running', 'paused'].includes(a.playState) && a.effect.getTiming().iterations !== Infinity);
        // Kept for the steps below: on a busy machine the clip may have run
        // to its end, and left the element's animations, by then.
        window.__clip = moving.find((a) => a.effect.getKeyframes().some((k) => k.clipPath));
        return {
          size: `${Math.round(r.width)}x${Math.round(r.height)}`,
          clips: moving.filter((a) => a.effect.getKeyframes().some((k) => k.clipPath)).length,
          sized: moving.filter((a) => ['width', 'height'].includes(a.transitionProperty)).length,
        };
        };
        look();
      }), shown);
    let { page } = await openPage();
    await waitForResize(page, '190x34');
    const opened = box('.expanded-card');
    await page.hover('.pelora-notch');
    // The box is the card's size from its first frame; only the clip moves.
    const opening = await opened;
    assert.equal(opening.size, '580x228');
    assert.equal(opening.sized, 0);
    assert.equal(opening.clips, 1);
    await page.evaluate(async () => {
      const a = window.__clip;
      // The page lets the clip go once it has painted the card's size.
      await new Promise((r) => {
        const check = () => (a.playState !== 'paused' ? r() : requestAnimationFrame(check));
        check();
      });
      a.pause();
      a.currentTime = 0;
      window.__opening = a;
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await covered(await page.screenshot({ omitBackground: true }), points), [true, false, false]);
    await page.evaluate(() => window.__opening.finish());
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await covered(await page.screenshot({ omitBackground: true }), points), [true, true, true]);
    // Closing takes the strip at once.
    await page.mouse.move(590, 290);
    await waitForResize(page, '190x34', 2);
    await page.waitForSelector('.glance-container');
    assert.deepEqual(await box('.glance-container'), { size: '190x34', clips: 0, sized: 0 });
    // nothing of the card is left on the strip or reachable by the keyboard
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('.expanded-card, .expanded-card button')].filter((e) => e.getClientRects().length > 0).length),
      0,
    );
    await page.close();

    ({ page } = await openPage());
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await waitForResize(page, '190x34');
    await page.hover('.pelora-notch');
    await page.waitForSelector('.expanded-card');
    assert.deepEqual(await box('.expanded-card'), { size: '580x228', clips: 0, sized: 0 });
    await page.close();
  });

  it("tells the shell its first state is drawn once the first refresh is in, or after 2 s with what it has", async () => {
    const near = { subuh: '04:30', terbit: '05:45', dzuhur: '12:00', ashar: '15:00', maghrib: '18:00', isya: '19:30', nextPrayer: 'Maghrib', minutesToNext: 30 };
    const open = () =>
      chrome.openPage({
        readySelector: '.pelora-notch',
        hold: ['get_prayer_times'],
        setup: (p) =>
          p.addInitScript(() => {
            window.__shellOpens = true;
            // Each backdrop blur primer as it comes into the page.
            window.__primers = [];
            new MutationObserver((records) => {
              for (const node of records.flatMap((r) => [...r.addedNodes])) {
                if (!node.classList?.contains('backdrop-blur-primer')) continue;
                const cs = getComputedStyle(node);
                const r = node.getBoundingClientRect();
                window.__primers.push({ words: window.__painted?.length ?? 0, filter: cs.backdropFilter, radius: cs.borderRadius, rect: [r.left, r.top, r.width, r.height] });
              }
            }).observe(document, { childList: true, subtree: true });
          }),
      });
    // The look of the shelf's drop overlay, which the primer builds before
    // any drag.
    const overlayLook = (page) =>
      page.evaluate(() => {
        const overlay = document.createElement('div');
        overlay.className = 'shelf-drop-overlay';
        document.body.append(overlay);
        const cs = getComputedStyle(overlay);
        const look = { filter: cs.backdropFilter, round: cs.borderRadius !== '0px' };
        overlay.remove();
        return look;
      });
    // The prayer times come late: the first picture is the prayer glance,
    // never the clock before it.
    let page;
    for (let attempt = 1; ; attempt++) {
      ({ page } = await open());
      // The shell's window, the strip's size.
      await page.setViewportSize({ width: 190, height: 34 });
      await page.waitForFunction(() => 'get_prayer_times' in window.__held);
      await page.evaluate(() => new Promise((done) => setTimeout(done, 600)));
      const shot = await page.screenshot({ omitBackground: true });
      // Meanwhile nothing blurs its backdrop: the first picture never waits
      // for the compositor to build a blur.
      const { since, painted, blurs } = await page.evaluate(() => {
        const blurs = [...document.querySelectorAll('*')].filter((el) => getComputedStyle(el).backdropFilter !== 'none').length;
        const since = performance.now() - window.__calls.find((c) => c.cmd === 'get_prayer_times').at;
        return { since, painted: window.__painted.length, blurs };
      });
      // The page shows what it has 2 s after it asked: on a machine so busy
      // that the screenshot came later, it shows nothing of the wait.
      if (since >= 1900) {
        assert.ok(attempt < 5, `each of ${attempt} screenshots came 1.9 s or more after the page asked`);
        await page.close();
        continue;
      }
      assert.equal(painted, 0, 'told drawn while the first refresh was held');
      assert.equal(blurs, 0, 'backdrops blurred before the first state');
      assert.deepEqual(await page.evaluate(() => window.__primers), []);
      assert.equal(await readScreenshot(page, shot, null, 'drawn'), 0, 'pixels drawn before the first state');
      break;
    }
    await page.evaluate((times) => window.__held.get_prayer_times(times), near);
    await page.waitForFunction(() => window.__painted.length > 0);
    assert.equal(await page.locator('.prayer-glance').count(), 1);
    // Once the shell has been told, the page blurs a backdrop the way the
    // overlay does, for a few frames, where it draws nothing: the blur of
    // nothing is nothing, and the overlay's first frames find it built.
    await page.waitForFunction(() => window.__primers.length === 1 && !document.querySelector('.backdrop-blur-primer'));
    const [primer] = await page.evaluate(() => window.__primers);
    assert.ok(primer.words >= 1, 'the primer came before the first state was told drawn');
    assert.deepEqual({ filter: primer.filter, round: primer.radius !== '0px' }, await overlayLook(page));
    const [x, y, w, h] = primer.rect.map(Math.round);
    assert.ok(w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 190 && y + h <= 34, `primer at ${primer.rect}`);
    // Sized like the overlay for the rasteriser: no side a power of two.
    assert.ok(![w, h].some((n) => (n & (n - 1)) === 0), `primer of ${w} x ${h}`);
    const under = [];
    for (let i = x; i < x + w; i++) for (let j = y; j < y + h; j++) under.push([i, j]);
    const pixels = await readScreenshot(page, await page.screenshot({ omitBackground: true }), under);
    assert.deepEqual(pixels.filter((p) => p[3] !== 0), [], 'pixels drawn beneath the primer');
    await page.close();
    // They never come: the page shows what it has after 2 s.
    ({ page } = await open());
    await page.waitForFunction(() => window.__painted.length > 0, null, { timeout: 10000 });
    const waited = await page.evaluate(() => window.__paintedAt[0] - window.__calls.find((c) => c.cmd === 'get_prayer_times').at);
    assert.ok(waited >= 1900, `told after ${waited} ms`);
    assert.equal(await page.locator('.glance-clock').count(), 1);
    await page.close();
  });

  it('the first state reaches the shell in its final look: the prayer glance without a fade from the clock, the track the shell sends again', async () => {
    const near = { subuh: '04:30', terbit: '05:45', dzuhur: '12:00', ashar: '15:00', maghrib: '18:00', isya: '19:30', nextPrayer: 'Maghrib', minutesToNext: 30 };
    const track = { title: 'Lagu Satu', artist: 'Band', isPlaying: true, coverUrl: '' };
    const cases = [
      // The clock's violet ring before the times come would ease to amber.
      { name: 'prayer times late', hold: ['get_prayer_times'], replay: [], glance: 'prayer-glance', words: 'Maghrib 30m lagi' },
      // The shell answers that the listeners are ready after sending the kept track.
      { name: 'track sent again', hold: [], replay: [['pelora-event', { type: 'media', payload: track }]], glance: 'music-glance', words: 'Lagu Satu' },
    ];
    let late = 0;
    for (let i = 0; i < cases.length; i++) {
      const { name, hold, replay, glance, words } = cases[i];
      const { page, errors } = await chrome.openPage({
        readySelector: '.pelora-notch',
        hold,
        setup: (p) =>
          p.addInitScript((r) => {
            window.__shellOpens = true;
            window.__replay = r;
            window.__replayAfterMs = 400;
          }, replay),
      });
      let waiting;
      if (hold.length) {
        await page.waitForFunction(() => 'get_prayer_times' in window.__held);
        let since;
        [waiting, since] = await page.evaluate((times) => {
          const opacity = getComputedStyle(document.querySelector('.pelora-viewport')).opacity;
          const asked = window.__calls.find((c) => c.cmd === 'get_prayer_times').at;
          window.__held.get_prayer_times(times);
          return [opacity, performance.now() - asked];
        }, near);
        // The page shows what it has 2 s after it asked: on a machine so busy
        // that the times came later, their glance is not the first state.
        if (since >= 1900) {
          assert.ok(++late < 5, `${name}: the times came 1.9 s or more after the page asked, ${late} times`);
          await page.close();
          i -= 1; // the same case again
          continue;
        }
      }
      await page.waitForFunction(() => window.__painted.length > 0);
      const [told] = await page.evaluate(() => window.__paintedLook);
      assert.equal(told.glance, glance, name);
      assert.equal(told.easing, 0, `${name}: the first state was told while its look still eased`);
      assert.equal(told.opacity, '1', name);
      await page.evaluate(() => new Promise((done) => setTimeout(done, 500)));
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.pelora-notch')).boxShadow), told.shadow, name);
      // The first drawn report is the first state, not the clock before it.
      await page.waitForFunction(() => window.__drawn.length > 0);
      assert.equal(await page.evaluate(() => window.__drawn[0].glance), words, name);
      // Nothing is drawn while the first state is not in.
      if (hold.length) assert.equal(waiting, '0', name);
      await finish(page, errors);
    }
  });

  it('where the shell plays the opening, the page paints the card whole and hands the clip over', async () => {
    const { page, errors } = await chrome.openPage({
      readySelector: '.pelora-notch',
      setup: (p) => p.addInitScript(() => (window.__shellOpens = true)),
    });
    await waitForResize(page, '190x34');
    await page.hover('.pelora-notch');
    await page.waitForFunction(() => window.__painted.some((p) => p.width === 580));
    const clips = await page.evaluate(
      () => document.querySelector('.pelora-viewport').getAnimations().filter((a) => a.effect.getKeyframes().some((k) => k.clipPath)).length,
    );
    assert.equal(clips, 0);
    assert.deepEqual(await page.evaluate(() => window.__painted.find((p) => p.width === 580)), {
      width: 580,
      height: 228,
      opening: { fromWidth: 190, fromHeight: 34, fromRadius: 17, toRadius: 29, ms: 280, easing: [0.16, 1, 0.3, 1] },
    });
    // The card is whole from its first frame: inside the strip, its left edge, its bottom middle.
    const shot = await page.screenshot({ omitBackground: true });
    assert.deepEqual(
      (await readScreenshot(page, shot, [[300, 12], [30, 120], [300, 215]])).map((p) => p[3] > 128),
      [true, true, true],
    );
    await finish(page, errors);
  });

  it('tells the shell the card is painted only once its tab views are in, however late they come', async () => {
    for (const { name, hold, open } of [
      { name: 'a hover after the first state', hold: [], open: (page) => page.hover('.pelora-notch') },
      // The card is the first state the shell is told of.
      { name: 'a key before the first state', hold: ['get_prayer_times'], open: (page) => page.keyboard.press('1') },
    ]) {
      let release;
      const chunk = new Promise((done) => (release = done));
      const { page, errors } = await chrome.openPage({
        readySelector: '.pelora-notch',
        hold,
        setup: async (p) => {
          await p.addInitScript(() => (window.__shellOpens = true));
          await p.route(/TabViews-[^/]*\.js$/, (route) => chunk.then(() => route.continue()));
        },
      });
      if (hold.length === 0) await page.waitForFunction(() => window.__painted.length > 0);
      await open(page);
      await waitForResize(page, '580x228');
      release();
      if (hold.length) await page.evaluate(() => window.__held.get_prayer_times(null));
      await page.waitForFunction(() => window.__painted.some((p) => p.width === 580));
      const tabViews = await page.evaluate(() => window.__paintedTabViews[window.__painted.findIndex((p) => p.width === 580)]);
      assert.ok(tabViews > 0, `${name}: the card was said painted with ${tabViews} tab views`);
      await finish(page, errors);
    }
  });

  it('an alert takes the strip for 4 s with its sound, then returns', async () => {
    const { page } = await openPage();
    await waitForResize(page, '190x34');
    await page.waitForFunction(() => window.__ready === 1);
    await page.evaluate(() =>
      window.__emit('pelora-event', {
        type: 'alert',
        payload: { icon: '💧', title: 'Waktunya Minum Air', message: 'Sudah satu jam', sound: null, soundHandled: false },
      }),
    );
    await waitForResize(page, '340x56');
    assert.equal(await page.textContent('.alert-title'), 'Waktunya Minum Air');
    const sound = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'play_sound')?.args);
    assert.deepEqual(sound, { kind: 'water_reminder', volume: 80, muted: false, preview: false });
    const t0 = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'resize_pelora' && c.args.height === 56).at);
    await waitForResize(page, '190x34', 2);
    const t1 = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'resize_pelora').at(-1).at);
    assert.ok(t1 - t0 >= 3900 && t1 - t0 < 5500, `alert lasted ${t1 - t0} ms`);
    // a handled alert plays nothing in the page
    await page.evaluate(() =>
      window.__emit('pelora-event', { type: 'alert', payload: { icon: '🕌', title: 'Adzan', message: 'Maghrib', sound: 'azan', soundHandled: true } }),
    );
    await waitForResize(page, '340x56', 2);
    assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'play_sound').length), 1);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await page.close();
  });

  it('a playing track makes the strip compact with the music pill; a notification changes nothing; a window drag opens the shelf', async () => {
    const { page } = await openPage();
    await page.waitForFunction(() => window.__ready === 1);
    await page.evaluate(() =>
      window.__emit('pelora-event', { type: 'media', payload: { title: 'Lagu Satu', artist: 'Band', isPlaying: true, coverUrl: '' } }),
    );
    await page.waitForSelector('.pelora-notch.state-compact.tab-media .music-glance');
    assert.equal(await page.textContent('.music-glance .glance-label'), 'Lagu Satu');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'get_lyrics'));
    const lyrics = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'get_lyrics').args);
    assert.deepEqual(lyrics, { title: 'Lagu Satu', artist: 'Band', duration: null });
    const before = await page.evaluate(() => document.querySelector('.pelora-viewport').innerHTML);
    await page.evaluate(() => window.__emit('pelora-event', { type: 'notification', payload: { summary: 'x' } }));
    assert.equal(await page.evaluate(() => document.querySelector('.pelora-viewport').innerHTML), before);
    await page.evaluate(() => window.__emit('window-drag-enter', { paths: ['/tmp/a.txt'], position: { x: 5, y: 5 } }));
    await waitForResize(page, '580x228');
    assert.equal(await page.locator('.jumper-btn.active').getAttribute('aria-label'), 'Shelf (Tombol 3)');
    // a drop with nothing added reloads the shelf without a toast; one with two items says so
    const shelfLoads = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'get_shelf_items').length);
    const loads = await shelfLoads();
    await page.evaluate(() => window.__emit('pelora-drag-drop', []));
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'get_shelf_items').length > n, loads);
    assert.equal(await page.locator('.toast-banner').count(), 0);
    await page.evaluate(() => window.__emit('pelora-drag-drop', [{ id: 1, path: '/tmp/a' }, { id: 2, path: '/tmp/b' }]));
    await page.waitForSelector('.toast-banner');
    assert.equal(await page.textContent('.toast-banner'), '2 berkas ditambahkan ke Shelf');
    await page.close();
  });

  it('takes the stored settings: glass, width, theme and offsets reach the element and the window', async () => {
    const { page } = await openPage({
      get_app_settings: { glassOpacity: '50', notchCompactWidth: '260', accentTheme: 'fiery', notchOffsetY: '4', ambientGlow: 'false' },
    });
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.cmd === 'resize_pelora' && c.args.width === 260 && c.args.height === 34 && c.args.offsetY === 4),
    );
    const look = await page.evaluate(() => {
      const n = document.querySelector('.pelora-notch');
      const cs = getComputedStyle(n);
      return [cs.backgroundColor, cs.width, n.classList.contains('theme-override-fiery'), n.classList.contains('glow-active'), cs.getPropertyValue('--accent-primary').trim()];
    });
    assert.deepEqual(look, ['rgba(9, 10, 15, 0.5)', '260px', true, false, '#ef4444']);
    const mirror = await page.evaluate(() => JSON.parse(localStorage.getItem('peloryx.settings.v1')));
    assert.equal(mirror.glassOpacity, 50);
    await page.close();
  });

  it('with reduced motion only the still mascot pictures load', async () => {
    const pictures = [];
    const { page } = await chrome.openPage({
      readySelector: '.pelora-notch',
      setup: async (p) => {
        await p.emulateMedia({ reducedMotion: 'reduce' });
        p.on('request', (r) => {
          if (r.url().includes('/mascots/')) pictures.push(new URL(r.url()).pathname);
        });
      },
    });
    await page.waitForFunction(() => document.querySelector('.mascot-sprite')?.complete);
    await page.hover('.pelora-notch');
    await page.waitForSelector('.expanded-card');
    // the card is drawn and every mascot picture in it has loaded
    await page.waitForFunction(
      () => window.__drawn.some((d) => d.state === 'expanded') && [...document.querySelectorAll('img.mascot-sprite')].every((i) => i.complete && i.naturalWidth > 0),
    );
    assert.ok(pictures.length > 0);
    assert.ok(pictures.every((p) => p.endsWith('-still.webp')), pictures.join(', '));
    await page.close();
  });

  it('every built-in sound decodes to its frame count, and plays from a blob: URL', async () => {
    const { page } = await openPage();
    const frames = await page.evaluate(async () => {
      const out = {};
      for (const kind of ['click', 'water', 'success', 'water_reminder', 'timer', 'azan_reminder', 'azan']) {
        const bytes = await (await fetch(`sounds/${kind}.wav`)).arrayBuffer();
        const ctx = new OfflineAudioContext(1, 1, 22050);
        const buf = await ctx.decodeAudioData(bytes);
        out[kind] = [buf.length, buf.numberOfChannels, buf.sampleRate];
      }
      return out;
    });
    assert.deepEqual(frames, {
      click: [992, 1, 22050],
      water: [7938, 1, 22050],
      success: [8379, 1, 22050],
      water_reminder: [22931, 1, 22050],
      timer: [29547, 1, 22050],
      azan_reminder: [31972, 1, 22050],
      azan: [83790, 1, 22050],
    });
    const played = await page.evaluate(async () => {
      const bytes = await (await fetch('sounds/click.wav')).arrayBuffer();
      const el = new Audio(URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' })));
      el.volume = 0;
      await el.play();
      return new Promise((ok) => el.addEventListener('ended', () => ok(true)));
    });
    assert.equal(played, true);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await page.close();
  });

  it('refuses a style attribute from markup and an unhashed inline script (the policy is live)', async () => {
    const { page } = await openPage();
    await page.evaluate(() => {
      const div = document.createElement('div');
      div.innerHTML = '<span id="probe" style="color: rgb(1, 2, 3)">x</span>';
      document.body.append(div);
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.append(s);
    });
    await page.waitForFunction(() => window.__violations.length >= 2);
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('probe')).color), 'rgb(1, 2, 3)');
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
    await page.close();
  });
});

export { distDir };
