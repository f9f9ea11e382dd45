// What moves and what sounds when nobody looks: decorative loops run only
// in the view that is shown and rest without input, and the audio context
// sleeps once a sound has ended.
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
          // held: steps between a few states instead of a change every frame
          held: (a.effect?.getKeyframes() ?? []).every((k) => String(k.easing).startsWith('step')),
        };
      }),
  );

const mascotSources = (page) => page.$$eval('img.mascot-sprite', (imgs) => imgs.map((i) => i.getAttribute('src')));

describe('motion and sound at rest', () => {
  it('runs loops only in the shown view and rests them without input', async () => {
    const { page, errors } = await openPage();

    // The media tab's empty view pulses while a person is moving the pointer.
    await page.keyboard.press('1');
    await page.waitForSelector('.media-tab-content.dormant-mode');
    await page.mouse.move(300, 100);
    const shown = await running(page);
    assert.ok(shown.some((a) => a.endless), JSON.stringify(shown));
    // Loops only in the shown tab; the card's own finite transitions may
    // still be ending on a busy machine.
    assert.ok(shown.every((a) => !a.endless || (a.connected && a.visible && a.inShownTab)), JSON.stringify(shown));
    // An endless loop that moved at every frame would have the card
    // recomposited sixty times a second for as long as it runs.
    assert.ok(shown.every((a) => !a.endless || a.held), JSON.stringify(shown));

    // Another tab: nothing of the media view runs any more.
    await page.keyboard.press('7');
    await page.waitForSelector('.expanded-card.tab-system');
    const other = await running(page);
    assert.ok(other.every((a) => a.connected && a.visible && (a.inShownTab || !a.endless)), JSON.stringify(other));

    // Back on the media tab with no input: every loop rests, the mascot stills.
    await page.keyboard.press('1');
    await page.waitForSelector('.media-tab-content.dormant-mode');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    assert.ok((await mascotSources(page)).every((s) => s.endsWith('-still.webp')), String(await mascotSources(page)));
    // Input wakes them.
    await page.mouse.move(320, 110);
    await page.waitForFunction(() => document.getAnimations().some((a) => a.playState === 'running'));
    assert.ok((await mascotSources(page)).every((s) => !s.endsWith('-still.webp')));

    // Collapsed with a track playing: only the glance's own loops run; they
    // too rest without input, and news of the track wakes them.
    await page.evaluate(() =>
      window.__emit('pelora-event', { type: 'media', payload: { title: 'Lagu', artist: 'A', album: '', coverUrl: '', isPlaying: true, position: 3, duration: 200 } }),
    );
    // The playing view's equaliser, dot and swaying mascot hold their states too.
    await page.waitForSelector('.media-tab-content.playing-mode');
    await page.mouse.move(300, 100);
    const playingView = (await running(page)).filter((a) => a.endless);
    assert.ok(playingView.length >= 4, JSON.stringify(playingView));
    assert.ok(playingView.every((a) => a.held), JSON.stringify(playingView));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.music-glance');
    const glance = (await running(page)).filter((a) => a.endless);
    assert.ok(glance.length > 0, 'the glance equaliser runs');
    assert.ok(glance.every((a) => a.inGlance && a.held), JSON.stringify(glance));
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.evaluate(() =>
      window.__emit('pelora-event', { type: 'media', payload: { title: 'Lagu Dua', artist: 'A', album: '', coverUrl: '', isPlaying: true, position: 0, duration: 200 } }),
    );
    await page.waitForFunction(() => document.getAnimations().some((a) => a.playState === 'running'));
    assert.equal(await page.textContent('.music-glance .glance-label'), 'Lagu Dua');
    await finish(page, errors);
  });

  it('lets a view that comes in while the loops rest come in whole', async () => {
    const { page, errors } = await openPage();
    // The settings view's entrance spans the moment the loops rest, as when
    // the card comes in late on a busy machine.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Animation.enable');
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 0.05 });
    await page.keyboard.press('8');
    await page.waitForSelector('.settings-view-container');
    await page.waitForSelector('.pelora-notch.motion-rest');
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 1 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.settings-view-container')).opacity === '1');
    await finish(page, errors);
  });

  it('runs no loop under reduced motion', async () => {
    const { page, errors } = await openPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.keyboard.press('1');
    await page.waitForSelector('.media-tab-content.dormant-mode');
    await page.mouse.move(300, 100);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    assert.ok((await mascotSources(page)).length > 0);
    await finish(page, errors);
  });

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
