// The tab views in Chromium against the fake bridge: each renders from the
// native answers, sends the right command for one action, and stays within
// the page's security policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { callsOf, finish, startChromium, todayText as today, waitForCall } from './harness.mjs';

let chrome;

before(async () => {
  chrome = await startChromium('peloryx-chromium-tabs-');
});

after(async () => {
  await chrome?.close();
});

/** Opens the page, waits for its listeners and goes to tab `key` (1-8). */
const openTab = (key, answers, failures) => chrome.openPage({ tab: key, answers, failures });

describe('tab views in Chromium', () => {
  it('media: shows the track, plays, and seeks by arrow key without leaving the tab', async () => {
    const { page, errors } = await openTab(1);
    await page.waitForSelector('.media-tab-content.dormant-mode');
    assert.equal(await page.textContent('.dormant-title'), 'Tidak Ada Audio Aktif');
    await page.evaluate(() =>
      window.__emit('pelora-event', { type: 'media', payload: { title: 'Lagu Satu', artist: '', album: '', isPlaying: false, position: 30, duration: 120, coverUrl: '' } }),
    );
    await page.waitForSelector('.media-tab-content.playing-mode');
    assert.equal(await page.textContent('.track-subtitle'), 'Artis Tidak Diketahui');
    assert.equal(await page.textContent('.scrubber-row .time-label:last-child'), '-01:30');
    assert.equal(await page.evaluate(() => document.querySelector('.scrubber-fill').style.width), '25%');
    // paused, so the playback tick leaves the position alone
    await page.focus('.scrubber-hitbox');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await waitForCall(page, 'media_seek'), { position: 35 });
    await page.click('.hero-play-btn');
    await waitForCall(page, 'media_play_pause');
    await page.waitForSelector('.hero-play-btn.playing');
    assert.equal(await page.locator('.jumper-btn.active').getAttribute('aria-label'), 'Musik (Tombol 1)');
    await page.click('.lyrics-toggle');
    // the lookup has ended without lyrics: that is said, not shown as still searching
    await waitForCall(page, 'get_lyrics');
    assert.equal(await page.textContent('.lyrics-active-line'), 'Lirik tersinkron tidak ditemukan');
    await finish(page, errors);
  });

  it('to-do: renders the list with its calendar and adds a to-do due today', async () => {
    const { page, errors } = await openTab(5, {
      get_todos: [
        { id: 1, title: 'Tulis laporan', isDone: false, dueDate: today(), totalFocusSeconds: 3725 },
        { id: 2, title: 'Baca buku', isDone: true, dueDate: today() },
      ],
    });
    await page.waitForSelector('.task-item-card');
    assert.equal(await page.locator('.task-item-card').count(), 2);
    assert.equal(await page.textContent('.task-focus-tag'), ' 1j 2m');
    assert.equal((await page.textContent('.context-ratio')).trim(), '1/2');
    assert.equal(await page.locator('.cal-day-cell.is-today .cal-dot.dot-pending').count(), 1);
    await page.click('.tasks-action-btn.add-btn');
    await page.waitForFunction(() => document.activeElement?.classList.contains('tasks-input'));
    await page.keyboard.type('  Rapat tim  ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await waitForCall(page, 'add_todo'), { title: 'Rapat tim', note: null, priority: 0, dueDate: today() });
    await page.waitForSelector('.toast-banner');
    assert.equal(await page.textContent('.toast-banner'), 'Tugas baru ditambahkan');
    // the date chip never toggles the card
    await page.click('.task-item-card .task-date-chip');
    await page.waitForSelector('.date-popover');
    assert.equal((await callsOf(page, 'toggle_todo')).length, 0);
    await finish(page, errors);
  });

  it('to-do: Escape closes the open date pop-over first, then the card', async () => {
    // where the focus is when Escape comes: still on the chip, or in the pop-over's date field
    for (const focus of [null, '.popover-date-input']) {
      const { page, errors } = await openTab(5, { get_todos: [{ id: 1, title: 'Tulis laporan', isDone: false, dueDate: today() }] });
      await page.click('.task-item-card .task-date-chip');
      await page.waitForSelector('.date-popover');
      if (focus) await page.focus(focus);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.date-popover', { state: 'detached' });
      assert.ok(await page.locator('.task-item-card').isVisible(), `the card closed with the pop-over (focus ${focus ?? 'on the chip'})`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.expanded-card', { state: 'hidden' });
      assert.equal((await callsOf(page, 'update_todo_date')).length, 0);
      await finish(page, errors);
    }
  });

  it('water: shows the day, logs a drink and sets the goal', async () => {
    const { page, errors } = await openTab(4, {
      get_water_stats: { today_ml: 500, hourly_bars: [600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
      add_water: { today_ml: 700, hourly_bars: [] },
    });
    await page.waitForFunction(() => document.querySelector('.water-num-bold')?.textContent === '0.5');
    assert.equal(await page.evaluate(() => document.querySelector('.bar-aqua-fill').style.height), '100%');
    assert.equal(await page.getAttribute('.bar-slot', 'title'), 'Pukul 08:00 - 600ml');
    await page.click('.water-chip-btn.primary-chip');
    assert.deepEqual(await waitForCall(page, 'add_water'), { amount: 200, amountMl: 200 });
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === '+200ml air dicatat');
    assert.equal(await page.textContent('.water-num-bold'), '0.7');
    await page.click('.water-chip-btn.icon-chip');
    await page.click('.popover-opt:has-text("2.5L")');
    assert.deepEqual(await waitForCall(page, 'save_app_setting'), { key: 'waterGoalLiters', value: '2.5' });
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Target hidrasi: 2.5 L');
    await finish(page, errors);
  });

  it('water: the tab shows the stored goal, and its reminder bell and the settings switch follow one setting', async () => {
    const { page, errors } = await openTab(4, { get_app_settings: { waterGoalLiters: '3', waterReminderEnabled: 'false' } });
    const bellOn = () => page.evaluate(() => document.querySelector('.water-bell-toggle').classList.contains('active'));
    await page.waitForFunction(() => document.querySelector('.water-num-muted')?.textContent === '/ 3.0 L');
    assert.equal(await bellOn(), false);
    await page.click('.water-bell-toggle');
    assert.deepEqual(await waitForCall(page, 'save_app_setting'), { key: 'waterReminderEnabled', value: 'true' });
    assert.equal(await bellOn(), true);

    await page.keyboard.press('8');
    await page.click('.settings-cat-btn:has-text("Audio")');
    const reminder = page.getByLabel('Toggle pengingat minum');
    assert.equal(await reminder.isChecked(), true);
    await reminder.uncheck();
    assert.deepEqual(await waitForCall(page, 'save_app_setting'), { key: 'waterReminderEnabled', value: 'false' });

    // the switch keeps the number keys: back by the card's own tab button
    await page.click('button[aria-label$="(Tombol 4)"]');
    await page.waitForSelector('.water-bell-toggle');
    assert.equal(await bellOn(), false);
    assert.equal(await page.textContent('.water-num-muted'), '/ 3.0 L');
    await finish(page, errors);
  });

  it('prayer: shows the next prayer and opens the prayer settings', async () => {
    const { page, errors } = await openTab(6, {
      get_prayer_times: { subuh: '04:40', dzuhur: '12:01', ashar: '15:20', maghrib: '18:05', isya: '19:15', nextPrayer: 'Isya', minutesToNext: 120 },
    });
    await page.waitForFunction(() => document.querySelector('.prayer-next-name')?.textContent === 'Isya');
    assert.equal(await page.textContent('.prayer-countdown-badge'), '2 jam 0 mnt lagi');
    assert.equal(await page.textContent('.prayer-exact-time'), '19:15');
    assert.equal(await page.locator('.prayer-col-label.active-next .label-name').textContent(), 'Isya');
    assert.match(await page.textContent('.card-action-shortcut-btn'), /Pekanbaru \(Otomatis\)/);
    await page.click('.card-action-shortcut-btn');
    await page.waitForSelector('.settings-view-container');
    assert.equal((await page.textContent('.settings-cat-btn.active')).trim(), 'Sholat');
    // the city list is the page's own, not the toolkit's light menu
    assert.equal(await page.locator('select').count(), 0);
    await page.click('button[aria-label="Pilih Kota"]');
    await page.waitForSelector('.glass-select-list[role="listbox"]');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.glass-select-list')).backgroundColor), 'rgba(14, 15, 21, 0.94)');
    await page.click('.glass-select-option:has-text("Makassar")');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'save_app_setting').length >= 5);
    const saved = (await callsOf(page, 'save_app_setting')).map((a) => `${a.key}=${a.value}`);
    assert.deepEqual(saved.slice(0, 5), ['prayerAutoLocation=false', 'prayerCity=Makassar', 'prayerLatitude=-5.1477', 'prayerLongitude=119.4327', 'prayerTimezone=8']);
    assert.deepEqual((await waitForCall(page, 'get_prayer_times')), { lat: -5.1477, lon: 119.4327, tz: 8 });
    await finish(page, errors);
  });

  it('system: renders the metrics, battery and network cards', async () => {
    const { page, errors } = await openTab(7, {
      get_system_metrics: {
        cpuUsage: 42.4, cpuBrand: 'Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz', cpuCores: 12, cpuFrequencyMhz: 2600, cpuTemp: 79.6,
        ramUsedMb: 8192, ramTotalMb: 16384, ramPercent: 50, diskName: '/', diskUsedGb: 448, diskTotalGb: 500, diskPercent: 89.6,
        gpuName: 'NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]', gpuUsage: null, gpuVramUsedMb: null, gpuVramTotalMb: null, gpuTemp: null,
        uptimeSeconds: 90061, osName: 'Debian', hostName: 'laptop', netRxKbps: 1024, netTxKbps: 12,
      },
    });
    await page.waitForFunction(() => document.querySelector('.sys-badge-os')?.textContent === 'Debian • laptop');
    const subs = await page.locator('.sys-sub').allTextContents();
    assert.equal(subs[0], 'Intel i7-10750H');
    assert.equal(await page.locator('.sys-card.card-warning .sys-metric-tag').textContent(), '90% Waspada');
    assert.equal(await page.locator('.sys-metric-tag.temp-warm').first().textContent(), '80°C');
    assert.equal(await page.locator('.metric-num-text').first().textContent(), 'GeForce RTX 3050 Mobile');
    assert.match(await page.textContent('.sys-badge-uptime'), /1h 1j/);
    await page.evaluate(() => window.__emit('pelora-event', { type: 'battery', payload: { percentage: 64, isCharging: true, health: 91, cycles: 210, isPresent: true } }));
    await page.waitForFunction(() => [...document.querySelectorAll('.sys-status-badge.charging')].some((e) => e.textContent === 'Mengisi Daya'));
    await page.click('.card-action-shortcut-btn');
    await page.waitForSelector('.settings-view-container');
    assert.equal((await page.textContent('.settings-cat-btn.active')).trim(), 'Umum');
    await finish(page, errors);
  });

  it('shelf: renders cards, pins a file and opens the pairing panel', async () => {
    const { page, errors } = await openTab(3, {
      get_shelf_items: [
        { id: 1, kind: 'ref', path: '/home/u/report.PDF', displayName: 'report.PDF', size: 1536, pinned: false, addedAt: 10 },
        { id: 2, kind: 'dir', path: '/home/u/Proyek', displayName: 'Proyek', size: 0, pinned: false, addedAt: 9 },
      ],
      toggle_shelf_pin: true,
      start_sharing_server: { isRunning: true, ipAddress: '192.168.1.5', port: 4242, token: '482913', url: 'http://192.168.1.5:4242/?token=482913', qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="2" height="2"/><path d="M0 0h1v1H0z"/></svg>', connectedDevices: 0 },
    });
    await page.waitForSelector('.shelf-card.file-card');
    assert.equal((await page.textContent('.badge-pdf')).trim(), 'PDF');
    assert.equal(await page.evaluate(() => document.querySelector('.badge-pdf').style.color), 'rgb(239, 68, 68)');
    assert.equal(await page.locator('.card-time-ago').first().textContent(), '1.5 KB');
    assert.equal(await page.textContent('.counter-text'), '2 berkas di Shelf');
    await page.hover('.shelf-card.file-card');
    await page.click('.shelf-card.file-card .card-pin-btn');
    assert.deepEqual(await waitForCall(page, 'toggle_shelf_pin'), { id: 1 });
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Berkas disematkan di Shelf');
    assert.equal((await callsOf(page, 'copy_file_to_clipboard')).length, 0);
    // a press that moves more than 6 px drags the file out and copies nothing
    const box = await page.locator('.shelf-card.file-card').nth(1).boundingBox();
    await page.mouse.move(box.x + 30, box.y + 60);
    await page.mouse.down();
    await page.mouse.move(box.x + 45, box.y + 70, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(await waitForCall(page, 'start_drag_file'), { path: '/home/u/Proyek' });
    // the next click copies; the release that ended the drag did not
    const clickedAt = await page.evaluate(() => performance.now());
    await page.mouse.click(box.x + 30, box.y + 60);
    assert.deepEqual(await waitForCall(page, 'copy_file_to_clipboard'), { path: '/home/u/Proyek' });
    const copies = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'copy_file_to_clipboard').map((c) => c.at));
    assert.equal(copies.length, 1);
    assert.ok(copies[0] >= clickedAt, 'the release that ended the drag copied the file');
    await page.click('.shelf-pair-btn');
    await waitForCall(page, 'start_sharing_server');
    await page.waitForSelector('.shelf-qr-svg svg');
    assert.equal(await page.textContent('.pair-pin-badge'), '482913');
    assert.equal(await page.inputValue('.shelf-pair-url-input'), 'http://192.168.1.5:4242/?token=482913');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.shelf-tab-content');
    await finish(page, errors);
  });

  it('focus: starts the timer, locks the presets and counts down', async () => {
    const { page, errors } = await openTab(2, { get_todos: [{ id: 4, title: 'Desain', isDone: false, totalFocusSeconds: 0 }] });
    await page.waitForSelector('.pomodoro-tab-content.mode-focus');
    assert.equal(await page.textContent('.pomodoro-digits'), '25:00');
    await page.waitForSelector('.active-task-card');
    assert.equal(await page.locator('.cycle-task-btn').count(), 0);
    await page.click('.pomodoro-gauge-btn');
    await page.waitForSelector('.pomodoro-gauge-btn.running');
    assert.equal(await page.textContent('.running-locked-hint'), 'Terkunci saat jalan');
    assert.equal(await page.locator('.preset-chip[disabled]').count(), 4);
    await page.waitForFunction(() => document.querySelector('.pomodoro-digits')?.textContent === '24:59');
    await page.click('.pomodoro-gauge-btn');
    await page.waitForSelector('.pomodoro-gauge-btn.paused');
    assert.deepEqual(await waitForCall(page, 'add_todo_focus_time'), { id: 4, seconds: 1 });
    await finish(page, errors);
  });

  it('settings: switches category, saves a theme and asks twice before quitting', async () => {
    const { page, errors } = await openTab(8, { get_storage_status: true });
    await page.waitForSelector('.settings-view-container');
    await page.waitForFunction(() => document.querySelector('.sqlite-text')?.textContent === 'Database Memori Sementara (Mode Fallback)');
    await page.click('.settings-cat-btn:has-text("Tampilan")');
    // the style is named with the program's own word
    assert.equal(await page.textContent('.settings-row:has(.theme-pills-grid) .settings-row-desc'), 'Pilih gaya palet warna Pelora');
    await page.click('.theme-opt-chip:has-text("Neon Cyan")');
    assert.deepEqual(await waitForCall(page, 'save_app_setting'), { key: 'accentTheme', value: 'cyan' });
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Pengaturan tersimpan');
    await page.click('.footer-quit-btn');
    await page.waitForSelector('.footer-quit-confirm-btn');
    assert.equal((await callsOf(page, 'exit_app')).length, 0);
    // It pulses without end, so it never stands still for the click's wait.
    await page.click('.footer-quit-confirm-btn', { force: true });
    await waitForCall(page, 'exit_app');
    await finish(page, errors);
  });

  it('settings: a slider row per slider of the settings table, with its range and stored value, saving its own key', async () => {
    const table = JSON.parse(readFileSync(fileURLToPath(new URL('../../../config/settings.json', import.meta.url)), 'utf8'));
    const sliders = table.settings.filter((s) => s.slider);
    // a stored value no default shows: one step above the slider's low end
    const storedValue = (s) => Math.round((s.slider.min + s.slider.step) * 10) / 10;
    const stored = Object.fromEntries(sliders.map((s) => [s.key, String(storedValue(s))]));
    const { page, errors } = await openTab(8, { get_app_settings: stored });
    await page.waitForSelector('.settings-view-container');
    const seen = [];
    for (const cat of ['Umum', 'Tampilan', 'Audio', 'Hidrasi', 'Fokus', 'Sholat', 'Tugas']) {
      await page.click(`.settings-cat-btn[title="${cat}"]`);
      await page.waitForFunction((c) => document.querySelector('.settings-cat-btn.active')?.textContent.trim() === c, cat);
      const rows = await page.$$eval('.settings-row input.glass-slider', (inputs) =>
        inputs.map((i) => ({ min: Number(i.min), max: Number(i.max), step: Number(i.step), value: Number(i.value), name: i.getAttribute('aria-label') })),
      );
      for (const row of rows) {
        const match = sliders.find(
          (s) => s.slider.min === row.min && s.slider.max === row.max && s.slider.step === row.step && storedValue(s) === row.value,
        );
        assert.ok(match, `slider "${row.name}" in ${cat} matches no slider of the table`);
        seen.push(match.key);
        // moved to its high end, the row saves its own key
        await page.evaluate((name) => {
          const input = document.querySelector(`input.glass-slider[aria-label="${name}"]`);
          input.value = input.max;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }, row.name);
        await page.waitForFunction(
          ([key, value]) => window.__calls.some((c) => c.cmd === 'save_app_setting' && c.args.key === key && c.args.value === value),
          [match.key, String(match.slider.max)],
        );
      }
    }
    assert.deepEqual(seen.sort(), sliders.map((s) => s.key).sort());
    await finish(page, errors);
  });

  it('failures are not confirmed as success: a lost drink, a refused removal, a refused to-do', async () => {
    const { page, errors } = await openTab(
      4,
      {
        get_shelf_items: [{ id: 1, kind: 'ref', path: '/home/u/a.txt', displayName: 'a.txt', size: 3, pinned: false, addedAt: 1 }],
        get_water_stats: { today_ml: 0, hourly_bars: [] },
      },
      { add_water: 'Database terkunci', reset_water: 'Disk penuh', remove_shelf_item: 'Berkas tidak ditemukan', add_todo: 'Judul tugas tidak boleh kosong' },
    );
    await page.click('.water-chip-btn.primary-chip');
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Database terkunci');
    // still counted on screen so the user sees the drink
    assert.equal(await page.textContent('.water-num-bold'), '0.2');
    await page.click('.water-chip-btn.icon-chip');
    await page.click('.popover-opt.reset');
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Disk penuh');
    assert.equal(await page.textContent('.water-num-bold'), '0.2');
    await page.keyboard.press('3');
    await page.waitForSelector('.shelf-card.file-card');
    await page.hover('.shelf-card.file-card');
    await page.click('.card-remove-btn');
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Gagal menghapus berkas dari Shelf');
    await page.waitForSelector('.shelf-card.file-card');
    await page.keyboard.press('5');
    await page.click('.tasks-action-btn.add-btn');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Judul tugas tidak boleh kosong');
    await finish(page, errors.filter((e) => !/Failed to|Gagal|"level":"(warn|error)"/.test(e)));
  });

  it('settings: dragging the horizontal offset ends where the pointer went, while the window follows', async () => {
    // Drags the slider by `dx` px, a few px at a time, letting the page catch
    // up after each step. With `windowMoves`, every resize moves the page by
    // its offset the way the real window moves on screen, so the slider
    // slides under a pointer that stays put.
    async function drag(dx, windowMoves) {
      const { page, errors } = await openTab(8);
      await page.click('.settings-cat-btn:has-text("Tampilan")');
      const slider = page.locator('input[aria-label="Offset Horizontal"]');
      await slider.scrollIntoViewIfNeeded();
      if (windowMoves) {
        await page.evaluate(() => {
          const bridge = window.__PELORYX__;
          const invoke = bridge.invoke;
          bridge.invoke = (cmd, args) => {
            if (cmd === 'resize_pelora') document.documentElement.style.translate = `${args.offsetX ?? 0}px 0`;
            return invoke(cmd, args);
          };
        });
      }
      const box = await slider.boundingBox();
      const y = box.y + box.height / 2;
      let x = box.x + box.width / 2;
      const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let moved = 0; moved < dx; moved += 2) {
        x += 2;
        await page.mouse.move(x, y);
        await frame();
      }
      await page.mouse.up();
      const value = Number(await slider.inputValue());
      assert.equal((await page.textContent('.settings-row:has(input[aria-label="Offset Horizontal"]) .slider-val-badge')).trim(), `${value}px`);
      if (value !== 0) {
        // on a slow machine a pause in the drag may save a value on the way first
        await page.waitForFunction((v) => window.__calls.some((c) => c.cmd === 'save_app_setting' && c.args.value === v), String(value));
        assert.deepEqual((await callsOf(page, 'save_app_setting')).at(-1), { key: 'notchOffsetX', value: String(value) });
      }
      await finish(page, errors);
      return value;
    }
    for (const dx of [20, 50]) {
      const still = await drag(dx, false);
      assert.ok(still > 0, `a ${dx} px drag to the right on a still window gave ${still}`);
      assert.equal(await drag(dx, true), still, `a ${dx} px drag to the right while the window follows`);
    }
  });

  it('settings: a slider that was let go leaves the card its number keys, Esc and its leave-collapse', async () => {
    const { page, errors } = await openTab(8);
    await page.click('.settings-cat-btn:has-text("Tampilan")');
    const slider = page.locator('input[aria-label="Opasitas Kaca"]');
    await slider.scrollIntoViewIfNeeded();
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 30, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Opasitas Kaca');
    // The arrow keys still move the slider; a number key shows its tab.
    const before = Number(await slider.inputValue());
    await page.keyboard.press('ArrowRight');
    assert.equal(Number(await slider.inputValue()), before + 5);
    await page.keyboard.press('3');
    await page.waitForSelector('.settings-cat-btn', { state: 'detached' });
    // Back on the slider, Esc and the pointer leaving both close the card.
    const backOnTheSlider = async () => {
      await page.keyboard.press('8');
      await page.click('.settings-cat-btn:has-text("Tampilan")');
      await slider.scrollIntoViewIfNeeded();
      await slider.click();
    };
    await backOnTheSlider();
    await page.keyboard.press('Escape');
    await page.waitForSelector('.expanded-card', { state: 'hidden' });
    await backOnTheSlider();
    await page.mouse.move(595, 295);
    await page.waitForSelector('.expanded-card', { state: 'hidden' });
    await finish(page, errors);
  });

  it('settings: previews a sound at the set volume and detects the location', async () => {
    const { page, errors } = await openTab(8, {
      get_app_settings: { audioVolume: '60' },
      detect_location: { city: 'Bandung', lat: -6.9175, lon: 107.6191, timezone_offset: 7 },
    });
    await page.click('.settings-cat-btn:has-text("Audio")');
    await page.click('.preview-chip:has-text("Timer Fokus")');
    assert.deepEqual(await waitForCall(page, 'play_sound'), { kind: 'timer', volume: 60, muted: false, preview: true });
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Memutar preview: Timer Fokus');
    await page.waitForSelector('.settings-action-btn.danger');
    await page.click('.settings-action-btn.danger');
    await waitForCall(page, 'stop_sound');
    await page.click('.settings-cat-btn:has-text("Sholat")');
    const before = (await callsOf(page, 'detect_location')).length;
    await page.click('.settings-action-btn:has-text("Deteksi Sekarang")');
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'detect_location').length > n, before);
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Domisili otomatis: Bandung. Jadwal sholat disesuaikan');
    const saved = (await callsOf(page, 'save_app_setting')).map((a) => `${a.key}=${a.value}`);
    assert.deepEqual(saved.slice(-5), ['prayerAutoLocation=true', 'prayerCity=Bandung', 'prayerLatitude=-6.9175', 'prayerLongitude=107.6191', 'prayerTimezone=7']);
    // the detected city is offered first and selected
    assert.equal((await page.textContent('button[aria-label="Pilih Kota"]')).trim(), 'Bandung');
    await finish(page, errors);
  });

  it('shelf intake: a pasted screenshot opens the shelf, a dropped file URI is added by path', async () => {
    const { page } = await chrome.openPage({
      answers: { save_pasted_image: { id: 9, path: '/home/u/Pictures/Peloryx/screenshot_20261213_101500_123.png' }, add_shelf_item: { id: 10 } },
    });
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' }));
      window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    const saved = await waitForCall(page, 'save_pasted_image');
    assert.equal(saved.customName, 'screenshot');
    assert.match(saved.base64Data, /^data:image\/png;base64,/);
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === 'Tangkapan layar disimpan ke Shelf');
    assert.equal(await page.locator('.jumper-btn.active').getAttribute('aria-label'), 'Shelf (Tombol 3)');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', '# comment\r\nfile:///C:/Users/a%20b/x.png\r\nhttps://example.invalid/y');
      document.querySelector('.shelf-cards-container').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    assert.deepEqual(await waitForCall(page, 'add_shelf_item'), { path: 'C:/Users/a b/x.png' });
    await page.waitForFunction(() => document.querySelector('.toast-banner')?.textContent === '1 berkas ditambahkan ke Shelf');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await page.close();
  });
});
