#pragma once
// The script injected at document start into the page's top frame: it
// defines window.__PELORYX__, the page's only way to reach native code. One
// script serves both engines; only the channel differs. In WebKit (Linux)
// each message to the "peloryx" handler gets its reply, and events arrive as
// calls of __dispatch. In WebView2 (Windows) messages go out through
// chrome.webview with a request id; answers ({id, ok, value | error}) and
// events ({event, payload}, with `ack` when the shell waits for the
// listeners) come back as messages. There the files dragged over the window
// reach the shell through the page's drag events, which the page itself
// never sees, as in WebKit, where the window takes them.
#include <string_view>

namespace peloryx::shell {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__PELORYX__) return;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.peloryx;
  const webview = !webkit && window.chrome && window.chrome.webview;
  if (!webkit && !webview) return;
  const listeners = new Map();
  const waiting = new Map();
  let lastId = 0;
  // Resolves with the answer: JSON text from WebKit, an object from WebView2.
  const post = webkit
    ? (message) => webkit.postMessage(JSON.stringify(message))
    : (message) => new Promise((resolve) => {
      const id = ++lastId;
      waiting.set(id, resolve);
      webview.postMessage(Object.assign({}, message, { id }));
    });
  // Every answer is {ok, value} or {ok: false, error}.
  const send = (message) => post(message).then((reply) => {
    const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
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
    // Settles once the shell has answered, after the events it sends again.
    listenersReady() { return send({ kind: 'ready' }).then(() => undefined, () => undefined); },
    // While held, the shell keeps only an event's latest payload and sends
    // it when the hold ends.
    holdEvent(event, held) {
      return send({ kind: 'hold', event: String(event), held: !!held }).then(() => undefined, () => undefined);
    },
    // The page has painted a frame of this size: a window waiting to grow to
    // it grows now, through the opening's clip when one is given. Resolves
    // true where the window waits for this word before it changes size.
    painted(width, height, opening) {
      const body = { kind: 'painted', width: Number(width), height: Number(height) };
      if (opening && typeof opening === 'object') body.opening = opening;
      return send(body).then((waits) => waits === true, () => false);
    },
    closeWindow() { return send({ kind: 'close' }).then(() => undefined); },
    openDialog(options) { return send({ kind: 'dialog', options: options || {} }); },
    convertFileSrc(path) {
      return (webkit ? 'asset://localhost/' : 'http://asset.localhost/') + encodeURIComponent(path);
    },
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
  if (!webview) return;

  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const resolve = waiting.get(m.id);
      if (resolve) {
        waiting.delete(m.id);
        resolve(m);
      }
    } else if (typeof m.event === 'string') {
      const done = api.__dispatch(m.event, m.payload === undefined ? null : m.payload);
      if (typeof m.ack === 'number') done.then(() => webview.postMessage({ kind: 'ack', ack: m.ack }));
    }
  });

  // Files dragged over the window, in physical pixels of the view.
  const carriesFiles = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
  const at = (e) => {
    const scale = window.devicePixelRatio || 1;
    return { x: Math.round(e.clientX * scale), y: Math.round(e.clientY * scale) };
  };
  let depth = 0;
  let last = null;
  const tell = (type, where) => webview.postMessage(Object.assign({ kind: 'drag', type }, where));
  const take = (e) => {
    if (!carriesFiles(e)) return false;
    e.preventDefault();
    e.stopImmediatePropagation();
    return true;
  };
  window.addEventListener('dragenter', (e) => {
    if (!take(e)) return;
    if (depth++ === 0) tell('enter', last = at(e));
  }, true);
  window.addEventListener('dragover', (e) => {
    if (!take(e)) return;
    e.dataTransfer.dropEffect = 'copy';
    const where = at(e);
    if (last && where.x === last.x && where.y === last.y) return;
    tell('over', last = where);
  }, true);
  window.addEventListener('dragleave', (e) => {
    if (!take(e) || depth === 0) return;
    if (--depth === 0) {
      last = null;
      tell('leave', at(e));
    }
  }, true);
  window.addEventListener('drop', (e) => {
    if (!take(e)) return;
    depth = 0;
    last = null;
    const message = Object.assign({ kind: 'drag', type: 'drop' }, at(e));
    if (webview.postMessageWithAdditionalObjects) webview.postMessageWithAdditionalObjects(message, e.dataTransfer.files);
    else webview.postMessage(message);
  }, true);
})();
)JS";

}  // namespace peloryx::shell
