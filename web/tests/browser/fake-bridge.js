// Injected before the page's scripts: a recording stand-in for the shell's
// window.__PELORYX__ with the same shape.
(() => {
  const answers = {
    get_app_settings: {},
    is_autostart_enabled: false,
    get_storage_status: false,
    get_monitors: [],
    get_todos: [],
    get_shelf_items: [],
    get_clipboard_items: [],
    get_water_stats: { today_ml: 0, hourly_bars: [] },
    play_sound: { played: true, backend: 'native' },
    detect_location: { city: '' },
    ...(window.__answers ?? {}),
  };
  const listeners = new Map();
  window.__calls = [];
  window.__painted = [];
  window.__paintedAt = [];
  window.__paintedTabViews = [];
  window.__paintedLook = [];
  window.__held = {};
  window.__violations = [];
  window.__ready = 0;
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
  window.__PELORYX__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
      const failures = window.__failures ?? {};
      if (cmd in failures) return Promise.reject(new Error(failures[cmd]));
      // A held command answers only when the test releases it.
      if ((window.__hold ?? []).includes(cmd)) return new Promise((ok) => (window.__held[cmd] = ok));
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    // Like the shell, sends again the events it kept (`__replay`, after
    // `__replayAfterMs`), then answers.
    listenersReady() {
      window.__ready++;
      const replay = window.__replay ?? [];
      return new Promise((done) => setTimeout(done, window.__replayAfterMs ?? 0)).then(() =>
        Promise.all(replay.map(([name, payload]) => window.__PELORYX__.__dispatch(name, payload))).then(() => undefined),
      );
    },
    // A shell that waits for the page's word before a window grows, and
    // plays the opening's clip itself (the GTK one), when a test asks.
    ...(window.__shellOpens
      ? {
          painted(width, height, opening) {
            window.__painted.push(JSON.parse(JSON.stringify({ width, height, opening })));
            window.__paintedAt.push(performance.now());
            // What the open card's tab area holds as the shell hears of it.
            window.__paintedTabViews.push(document.querySelector('.tab-viewport')?.childElementCount ?? -1);
            // What the pelora looks like as the shell hears of it: its glance,
            // its ring's colours and the transitions still easing towards them.
            const pelora = document.querySelector('.pelora-notch');
            window.__paintedLook.push({
              glance: [...(document.querySelector('.glance-pill')?.classList ?? [])].find((c) => c.endsWith('-glance')) ?? '',
              shadow: pelora ? getComputedStyle(pelora).boxShadow : '',
              easing: pelora ? pelora.getAnimations({ subtree: true }).filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).length : -1,
              opacity: getComputedStyle(document.querySelector('.pelora-viewport')).opacity,
            });
            return Promise.resolve(true);
          },
        }
      : {}),
    closeWindow: () => Promise.resolve(),
    openDialog: () => Promise.resolve(null),
    convertFileSrc: (p) => 'asset://localhost/' + encodeURIComponent(p),
    __dispatch(name, payload) {
      const pending = [...(listeners.get(name) ?? [])].map((h) => h(payload));
      return Promise.allSettled(pending).then(() => undefined);
    },
  };
  window.__emit = (name, payload) => window.__PELORYX__.__dispatch(name, payload);
  // What the page reports as drawn (its console lines for the shell's
  // window tests), so that a test can wait for a painted state. The shell
  // asks for the reports only when someone reads the console; here we do.
  window.__PELORYX_DRAWN_REPORTS__ = true;
  window.__drawn = [];
  const info = console.info.bind(console);
  console.info = (...args) => {
    const line = args[0];
    if (typeof line === 'string' && line.startsWith('PELORYX_DRAWN ')) window.__drawn.push(JSON.parse(line.slice('PELORYX_DRAWN '.length)));
    info(...args);
  };
})();
