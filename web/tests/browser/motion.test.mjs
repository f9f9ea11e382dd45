// What moves and what sounds: decorative loops run in the view that is
// shown, for as long as their class is on, with their own periods and
// easing; reduced motion stops them; the audio context sleeps once a sound
// has ended.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { finish, startChromium } from './harness.mjs';

let chrome;

before(async () => {
  chrome = await startChromium('peloryx-chromium-motion-', { extraArgs: ['--autoplay-policy=no-user-gesture-required'] });
});

after(async () => {
  await chrome?.close();
});

// Every audio context the page makes.
const recordAudio = (page) =>
  page.addInitScript(() => {
    window.__audio = [];
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
      constructor(...args) {
        super(...args);
        window.__audio.push({ ctx: this });
      }
    };
  });

const openPage = () => chrome.openPage({ setup: recordAudio });

// Running animations, each described by where its element sits.
const running = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => {
        const el = a.effect?.target;
        return {
          name: a.animationName ?? '',
          connected: !!el?.isConnected,
          visible: !!el && el.getClientRects().length > 0,
          inGlance: !!el?.closest?.('.glance-container'),
          inShownTab: !!el?.closest?.('.carousel-content-viewport .tab-viewport'),
          endless: a.effect?.getTiming().iterations === Infinity,
        };
      }),
  );

// The pictures the mascots show (the animated one or the still).
const mascotPictures = (page) => page.$$eval('img.mascot-sprite', (imgs) => imgs.map((i) => i.currentSrc));

const playing = (page, coverUrl = '') =>
  page.evaluate((cover) => {
    window.__emit('pelora-event', { type: 'media', payload: { title: 'Lagu', artist: 'A', album: '', coverUrl: cover, isPlaying: true, position: 3, duration: 200 } });
  }, coverUrl);

// The loop of the first element matching `selector`: its computed timing and
// whether it runs.
const loopOf = (page, selector) =>
  page.$eval(selector, (el) => {
    const cs = getComputedStyle(el);
    const own = el.getAnimations().filter((a) => a.animationName);
    return {
      name: cs.animationName,
      duration: cs.animationDuration,
      delay: cs.animationDelay,
      iterations: cs.animationIterationCount,
      direction: cs.animationDirection,
      running: own.length > 0 && own.every((a) => a.playState === 'running'),
    };
  });

const loop = (duration, delay = '0s', direction = 'normal') => ({ duration, delay, iterations: 'infinite', direction, running: true });

// What the first element matching `selector` shows `ms` after its loop
// began (its delay included): the loop is paused there, read, and let run.
const shownAt = (page, selector, times) =>
  page.$eval(
    selector,
    (el, ts) => {
      const a = el.getAnimations().find((x) => x.animationName);
      const out = ts.map((t) => {
        a.pause();
        a.currentTime = t;
        const cs = getComputedStyle(el);
        const [m0, m1, , m3, , m5] = (cs.transform.match(/matrix\((.*)\)/)?.[1] ?? '1,0,0,1,0,0').split(',').map(Number);
        return { scale: Math.hypot(m0, m1), scaleY: m3, translateY: m5, rotate: (Math.atan2(m1, m0) * 180) / Math.PI, opacity: Number(cs.opacity) };
      });
      a.play();
      return out;
    },
    times,
  );

// The easing curves, as CSS defines them.
const bezier = (x1, y1, x2, y2) => (x) => {
  const at = (a, b, t) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 50; i++) ((t) => (at(x1, x2, t) < x ? (lo = t) : (hi = t)))((lo + hi) / 2);
  return at(y1, y2, (lo + hi) / 2);
};
const EASE = bezier(0.25, 0.1, 0.25, 1);
const EASE_IN_OUT = bezier(0.42, 0, 0.58, 1);
const mix = (a, b, p) => a + (b - a) * p;

// The loops draw 20 frames a second, each frame the smooth motion at the
// middle of its 50 ms.
const FRAME_MS = 50;
// A loop's motion, smooth: `swing` eases from `from` to `to` in one period and
// back in the next; `pulse` eases out to `to` in half a period and back;
// `turn` turns once per period at a constant speed.
const curve = (shape, periodMs, ease, ends) => (ms) => {
  const p = (ms % periodMs) / periodMs;
  const at = (e) => Object.fromEntries(Object.entries(ends).map(([k, [a, b]]) => [k, mix(a, b, e)]));
  if (shape === 'turn') return { rotate: 360 * p };
  if (shape === 'swing') return at(ease(Math.floor(ms / periodMs) % 2 ? 1 - p : p));
  return at(p < 0.5 ? ease(2 * p) : 1 - ease(2 * p - 1));
};

// Reads each loop at times across two periods, early and late inside a
// frame, and compares them with the smooth motion at the frame's middle.
async function checkMotion(page, selector, periodMs, delayMs, motion) {
  const frames = (2 * periodMs) / FRAME_MS;
  const picked = [...new Set([0, 1, 2, 3, 5, 7, 8, 11, 13].map((k) => Math.floor((k * frames) / 13)).filter((j) => j < frames))];
  const times = picked.flatMap((j) => [j * FRAME_MS + 4, j * FRAME_MS + 46]);
  const got = await shownAt(page, selector, times.map((t) => t + delayMs));
  times.forEach((t, i) => {
    const want = motion((Math.floor(t / FRAME_MS) + 0.5) * FRAME_MS);
    for (const [key, value] of Object.entries(want)) {
      const diff = key === 'rotate' ? (((got[i][key] - value) % 360) + 540) % 360 - 180 : got[i][key] - value;
      assert.ok(Math.abs(diff) < (key === 'rotate' ? 0.05 : 0.002), `${selector} at ${t} ms: ${key} ${got[i][key]}, the motion's ${value}`);
    }
  });
}

describe('decorative loops', () => {
  it('run only in the shown view', async () => {
    const { page, errors } = await openPage();
    await page.keyboard.press('1');
    await page.waitForSelector('.media-tab-content.dormant-mode');
    const shown = await running(page);
    assert.ok(shown.some((a) => a.endless), JSON.stringify(shown));
    // Loops only in the shown tab; the card's own finite transitions may
    // still be ending on a busy machine.
    assert.ok(shown.every((a) => !a.endless || (a.connected && a.visible && a.inShownTab)), JSON.stringify(shown));
    // Another tab: nothing of the media view runs any more.
    await page.keyboard.press('7');
    await page.waitForSelector('.expanded-card.tab-system');
    const other = await running(page);
    assert.ok(other.every((a) => a.connected && a.visible && (a.inShownTab || !a.endless)), JSON.stringify(other));
    // Collapsed with a track playing: only the glance's own loops run.
    await playing(page);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.music-glance');
    const glance = (await running(page)).filter((a) => a.endless);
    assert.ok(glance.length >= 5, JSON.stringify(glance));
    assert.ok(glance.every((a) => a.inGlance), JSON.stringify(glance));
    await finish(page, errors);
  });

  it('keep their periods, delays, easing and reach, in frames of 50 ms', async () => {
    const { page, errors } = await chrome.openPage({
      setup: recordAudio,
      hold: ['start_sharing_server'],
      answers: { get_todos: [{ id: 4, title: 'Desain', isDone: false, totalFocusSeconds: 0 }] },
    });
    // [selector, period in ms, delay in ms, direction, shape, easing, what moves from where to where]
    const expect = async (table) => {
      for (const [selector, periodMs, delayMs, direction, shape, ease, ends] of table) {
        await page.waitForSelector(selector);
        const got = await loopOf(page, selector);
        const want = loop(`${periodMs / 1000}s`, `${delayMs / 1000}s`, direction);
        assert.deepEqual({ ...got, name: undefined }, { ...want, name: undefined }, `${selector}: ${JSON.stringify(got)}`);
        await checkMotion(page, selector, periodMs, delayMs, curve(shape, periodMs, ease, ends));
      }
    };
    const bar = [0.2727, 1]; // 3px to 11px of the 11px bar
    const cyberBar = [0.25, 1]; // 4px to 16px of the 16px bar
    const pulse = { opacity: [0.6, 1], scale: [0.95, 1.08] };
    // The strip while a track plays.
    await playing(page);
    await page.waitForSelector('.music-glance');
    await expect([
      ['.glance-art-mini.spinning', 9000, 0, 'normal', 'turn'],
      ['.equalizer-bars.playing .bar-1', 700, 0, 'alternate', 'swing', EASE_IN_OUT, { scaleY: bar }],
      ['.equalizer-bars.playing .bar-2', 500, 150, 'alternate', 'swing', EASE_IN_OUT, { scaleY: bar }],
      ['.equalizer-bars.playing .bar-3', 650, 300, 'alternate', 'swing', EASE_IN_OUT, { scaleY: bar }],
      ['.equalizer-bars.playing .bar-4', 550, 100, 'alternate', 'swing', EASE_IN_OUT, { scaleY: bar }],
    ]);
    // The media tab playing a track without cover, its mascot swaying.
    await page.keyboard.press('1');
    await expect([
      ['.eq-bars-cyber.animated .b1', 700, 0, 'alternate', 'swing', EASE, { scaleY: cyberBar }],
      ['.eq-bars-cyber.animated .b2', 500, 200, 'alternate', 'swing', EASE, { scaleY: cyberBar }],
      ['.eq-bars-cyber.animated .b3', 600, 100, 'alternate', 'swing', EASE, { scaleY: cyberBar }],
      ['.cyber-pulse-dot.active', 2000, 0, 'normal', 'pulse', EASE_IN_OUT, pulse],
      ['.top-bar-left .mood-music .mascot-sprite', 900, 0, 'alternate', 'swing', EASE_IN_OUT, { translateY: [0.6, -1.4], rotate: [-2, 2] }],
    ]);
    // The dormant card once the player stops.
    await page.evaluate(() => window.__emit('pelora-event', { type: 'media', payload: { title: '', isPlaying: false } }));
    await expect([['.ambient-pulse-ring', 3000, 0, 'normal', 'pulse', EASE_IN_OUT, pulse]]);
    // A running focus session on a task.
    await page.keyboard.press('2');
    await page.click('.pomodoro-gauge-btn');
    await expect([['.task-focus-pill.active-pulse svg', 1600, 0, 'normal', 'pulse', EASE_IN_OUT, { opacity: [1, 0.55], scale: [1, 0.9] }]]);
    await page.click('.pomodoro-gauge-btn');
    // Files dragged over the window, then the pairing panel starting its server.
    await page.evaluate(() => window.__emit('window-drag-enter', { paths: ['/tmp/a.txt'], position: { x: 5, y: 5 } }));
    await expect([['.drop-icon-pulse', 1500, 0, 'normal', 'pulse', EASE_IN_OUT, { translateY: [0, -4] }]]);
    await page.evaluate(() => window.__emit('window-drag-leave', null));
    await page.click('.shelf-pair-btn');
    await expect([['.spinner-icon', 1000, 0, 'normal', 'turn']]);
    // The quit button asking again.
    await page.keyboard.press('8');
    await page.click('.footer-quit-btn');
    await expect([['.footer-quit-confirm-btn', 1200, 0, 'normal', 'pulse', EASE_IN_OUT, { opacity: [1, 0.85], scale: [1, 0.98] }]]);
    await finish(page, errors);
  });

  // WebKit keeps compositing every frame while a finished animation still
  // fills: one left on the tab view after a slide kept a core busy.
  it('leave nothing filling once a one-off motion has ended', async () => {
    const { page, errors } = await chrome.openPage({ setup: recordAudio, hold: ['start_sharing_server'] });
    const filling = () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => a.playState === 'finished')
          .map((a) => `${a.animationName ?? 'script'} on .${String(a.effect?.target?.className ?? '').replace(/ /g, '.')}`),
      );
    const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
    // [what, how the person gets there, what then shows]
    const cases = [
      ['the card opening', () => page.keyboard.press('1'), '.media-tab-content'],
      ['a tab change', () => page.keyboard.press('2'), '.expanded-card.tab-pomodoro .tab-viewport.slide-left'],
      ['the settings', () => page.keyboard.press('8'), '.settings-view-container'],
      ['the pairing panel', async () => { await page.keyboard.press('3'); await page.click('.shelf-pair-btn'); }, '.shelf-pairing-stage'],
    ];
    for (const [what, act, shown] of cases) {
      await act();
      await page.waitForSelector(shown);
      await settled();
      assert.deepEqual(await filling(), [], `${what}: animations still filling after their end`);
    }
    await finish(page, errors);
  });

  it('keep moving long after the last input', async () => {
    const { page, errors } = await chrome.openPage({ setup: (p) => p.clock.install() });
    await playing(page);
    await page.waitForSelector('.music-glance .equalizer-bars.playing');
    await page.mouse.move(300, 200);
    await page.mouse.move(310, 210);
    // Half a minute of the page's timers without input or news.
    await page.clock.fastForward('00:30');
    const bars = () => page.$$eval('.equalizer-bars .bar', (els) => els.map((b) => getComputedStyle(b).transform).join(' '));
    for (let frames = 0; frames < 3; frames++) {
      const before = await bars();
      await page.waitForFunction((b) => [...document.querySelectorAll('.equalizer-bars .bar')].map((e) => getComputedStyle(e).transform).join(' ') !== b, before);
    }
    const glance = (await running(page)).filter((a) => a.endless);
    assert.equal(glance.length, 5, JSON.stringify(glance));
    await finish(page, errors);
  });

  it('stop under reduced motion, showing their resting state', async () => {
    const { page, errors } = await openPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await playing(page);
    await page.waitForSelector('.music-glance .equalizer-bars.playing');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    // The bars stand at their 6 px.
    const heights = await page.$$eval('.equalizer-bars .bar', (els) => els.map((b) => Math.round(b.getBoundingClientRect().height)));
    assert.deepEqual(heights, [6, 6, 6, 6]);
    await page.keyboard.press('1');
    await page.waitForSelector('.media-tab-content.playing-mode .eq-bars-cyber.animated');
    await page.mouse.move(300, 100);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    const cyber = await page.$$eval('.eq-bars-cyber .bar', (els) => els.map((b) => Math.round(b.getBoundingClientRect().height)));
    assert.deepEqual(cyber, [6, 14, 9]);
    await page.waitForFunction(() => [...document.querySelectorAll('img.mascot-sprite')].every((i) => i.currentSrc !== ''));
    const pictures = await mascotPictures(page);
    assert.ok(pictures.length > 0 && pictures.every((s) => s.endsWith('-still.webp')), String(pictures));
    await finish(page, errors);
  });
});

describe('sound at rest', () => {
  // The context's own clock is the proof that it ran: it moves only while
  // the context runs. A state caught in passing proves nothing: a quick
  // suspended, running, suspended may be seen as suspended throughout, and
  // the state from before the first sound is suspended too.
  it('suspends the audio context once a sound has ended and wakes it for the next', async () => {
    const { page, errors } = await openPage();
    await page.keyboard.press('1');
    await page.waitForSelector('.expanded-card');
    // The context's clock once it is suspended again after it ran past `since`.
    const restsAfter = async (since) =>
      (
        await page.waitForFunction(
          (t) => {
            const ctx = window.__audio[0]?.ctx;
            return ctx && ctx.state === 'suspended' && ctx.currentTime > t && ctx.currentTime;
          },
          since,
        )
      ).jsonValue();
    // The click of a tab step is 45 ms long: the clock has run past its end
    // before the context sleeps.
    const click = 0.045;
    await page.keyboard.press('ArrowRight');
    const first = await restsAfter(0);
    assert.ok(first >= click, `suspended at ${first} s, before the click had ended`);

    await page.keyboard.press('ArrowRight');
    const second = await restsAfter(first);
    assert.ok(second - first >= click, `ran ${second - first} s for the next click`);
    assert.equal(await page.evaluate(() => window.__audio.length), 1);
    await finish(page, errors);
  });
});
