#pragma once
// The script injected at document start into the page's top frame: it
// defines window.__PELORYX__, the page's only way to reach native code.
#include <string_view>

namespace peloryx::shell {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__PELORYX__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.peloryx) return;
  const handler = window.webkit.messageHandlers.peloryx;
  const listeners = new Map();
  // Every reply is JSON text {ok, value} or {ok: false, error}.
  const send = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if (!answer.ok) throw new Error(String(answer.error));
    return answer.value === undefined ? null : answer.value;
  }, (error) => {
    throw new Error(typeof error === 'string' ? error : (error && error.message) || String(error));
  });
  const api = {
    invoke(cmd, args) {
      return send({ kind: 'invoke', cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    },
    listen(event, fn) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) listeners.set(name, set = new Set());
      const entry = { fn };
      set.add(entry);
      return () => { set.delete(entry); };
    },
    listenersReady() { send({ kind: 'ready' }).catch(() => {}); },
    // While held, the shell keeps only an event's latest payload and sends
    // it when the hold ends.
    holdEvent(event, held) {
      return send({ kind: 'hold', event: String(event), held: !!held }).then(() => undefined, () => undefined);
    },
    // The page has painted a frame of this size: a window waiting to grow to
    // it grows now.
    painted(width, height) {
      return send({ kind: 'painted', width: Number(width), height: Number(height) }).then(() => undefined, () => undefined);
    },
    closeWindow() { return send({ kind: 'close' }).then(() => undefined); },
    openDialog(options) { return send({ kind: 'dialog', options: options || {} }); },
    convertFileSrc(path) { return 'asset://localhost/' + encodeURIComponent(path); },
    // Settles once every listener is done, asynchronous ones included.
    __dispatch(name, payload) {
      const set = listeners.get(name);
      const pending = [];
      for (const entry of Array.from(set || [])) {
        try { pending.push(entry.fn(payload)); } catch (e) { console.error(e); }
      }
      return Promise.allSettled(pending).then(() => undefined);
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, '__PELORYX__', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";

}  // namespace peloryx::shell
