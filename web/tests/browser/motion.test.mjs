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

// Every audio context the page makes, with the states it went through.
const recordAudio = (page) =>
  page.addInitScript(() => {
    window.__audio = [];
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
      constructor(...args) {
        super(...args);
        const entry = { ctx: this, states: [this.state] };
        window.__audio.push(entry);
        this.addEventListener('statechange', () => entry.states.push(this.state));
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
      easing: cs.animationTimingFunction,
      delay: cs.animationDelay,
      iterations: cs.animationIterationCount,
      direction: cs.animationDirection,
      running: own.length > 0 && own.every((a) => a.playState === 'running'),
    };
  });

const loop = (duration, easing, delay = '0s', direction = 'normal') => ({ duration, easing, delay, iterations: 'infinite', direction, running: true });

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

  it('keep their periods and easing', async () => {
    const { page, errors } = await chrome.openPage({
      setup: recordAudio,
      hold: ['start_sharing_server'],
      answers: { get_todos: [{ id: 4, title: 'Desain', isDone: false, totalFocusSeconds: 0 }] },
    });
    const expect = async (table) => {
      for (const [selector, want] of table) {
        await page.waitForSelector(selector);
        const got = await loopOf(page, selector);
        assert.deepEqual({ ...got, name: undefined }, { ...want, name: undefined }, `${selector}: ${JSON.stringify(got)}`);
      }
    };
    // The strip while a track plays.
    await playing(page);
    await page.waitForSelector('.music-glance');
    await expect([
      ['.glance-art-mini.spinning', loop('9s', 'linear')],
      ['.equalizer-bars.playing .bar-1', loop('0.7s', 'ease-in-out', '0s', 'alternate')],
      ['.equalizer-bars.playing .bar-2', loop('0.5s', 'ease-in-out', '0.15s', 'alternate')],
      ['.equalizer-bars.playing .bar-3', loop('0.65s', 'ease-in-out', '0.3s', 'alternate')],
      ['.equalizer-bars.playing .bar-4', loop('0.55s', 'ease-in-out', '0.1s', 'alternate')],
    ]);
    // The media tab playing a track without cover, its mascot swaying.
    await page.keyboard.press('1');
    await expect([
      ['.eq-bars-cyber.animated .b1', loop('0.7s', 'ease', '0s', 'alternate')],
      ['.eq-bars-cyber.animated .b2', loop('0.5s', 'ease', '0.2s', 'alternate')],
      ['.eq-bars-cyber.animated .b3', loop('0.6s', 'ease', '0.1s', 'alternate')],
      ['.cyber-pulse-dot.active', loop('2s', 'ease-in-out')],
      ['.top-bar-left .mood-music .mascot-sprite', loop('0.9s', 'ease-in-out', '0s', 'alternate')],
    ]);
    // The dormant card once the player stops.
    await page.evaluate(() => window.__emit('pelora-event', { type: 'media', payload: { title: '', isPlaying: false } }));
    await expect([['.ambient-pulse-ring', loop('3s', 'ease-in-out')]]);
    // A running focus session on a task.
    await page.keyboard.press('2');
    await page.click('.pomodoro-gauge-btn');
    await expect([['.task-focus-pill.active-pulse svg', loop('1.6s', 'ease-in-out')]]);
    await page.click('.pomodoro-gauge-btn');
    // Files dragged over the window, then the pairing panel starting its server.
    await page.evaluate(() => window.__emit('window-drag-enter', { paths: ['/tmp/a.txt'], position: { x: 5, y: 5 } }));
    await expect([['.drop-icon-pulse', loop('1.5s', 'ease-in-out')]]);
    await page.evaluate(() => window.__emit('window-drag-leave', null));
    await page.click('.shelf-pair-btn');
    await expect([['.spinner-icon', loop('1s', 'linear')]]);
    // The quit button asking again.
    await page.keyboard.press('8');
    await page.click('.footer-quit-btn');
    await expect([['.footer-quit-confirm-btn', loop('1.2s', 'ease-in-out')]]);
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
  it('suspends the audio context once a sound has ended and wakes it for the next', async () => {
    const { page, errors } = await openPage();
    await page.keyboard.press('1');
    await page.waitForSelector('.expanded-card');
    await page.keyboard.press('ArrowRight'); // the click of a tab step
    await page.waitForFunction(() => window.__audio.length === 1 && window.__audio[0].states.includes('running'));
    await page.waitForFunction(() => window.__audio[0].ctx.state === 'suspended');

    const seen = await page.evaluate(() => window.__audio[0].states.length);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((n) => window.__audio[0].states.slice(n).includes('running'), seen);
    await page.waitForFunction(() => window.__audio[0].ctx.state === 'suspended');
    assert.equal(await page.evaluate(() => window.__audio.length), 1);
    await finish(page, errors);
  });
});
