// The shell's script interface, installed in every page of the program before
// the page's own scripts run: commands, events, the current window and the
// application's identity, under window.__ZIDIVAR__. Calls travel to the core
// as JSON text through the "zidivar" message handler and come back as an
// envelope {ok, value | fetch | fetchEnvelope | error}; a reply of raw bytes
// is fetched once, as it is, from the path `fetch` names on our own scheme,
// and a large envelope is fetched the same way from `fetchEnvelope`.
(() => {
  'use strict';
  const label = __WINDOW_LABEL__;
  // Sent with every call, so the core answers this frame alone; kept out of
  // reach of the page and of any frame inside it.
  const token = __BRIDGE_TOKEN__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zidivar;
  if (!channel || window.__ZIDIVAR__) return;
  // Kept before any page script runs, so a page cannot swap the channel.
  const post = channel.postMessage.bind(channel);
  const nativeFetch = window.fetch.bind(window);

  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fetchReply = (cmd, path) =>
    nativeFetch(String(path), { cache: 'no-store' }).then(
      (response) => {
        if (!response.ok) throw 'the reply of ' + String(cmd) + ' could not be read';
        return response.arrayBuffer();
      },
      () => {
        throw 'the reply of ' + String(cmd) + ' could not be read';
      });

  const fetchEnvelope = (cmd, path) =>
    fetchReply(cmd, path).then((buffer) => {
      let answer = null;
      try {
        answer = JSON.parse(new TextDecoder().decode(buffer));
      } catch (error) {
        answer = null;
      }
      if (!answer || typeof answer !== 'object') throw 'the reply of ' + String(cmd) + ' could not be read';
      if (answer.ok) return answer.value;
      throw answer.error;
    });

  const invoke = (cmd, args) => {
    let text;
    try {
      const message = { cmd: String(cmd), token };
      if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.args = args === undefined ? {} : args;
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject('the arguments of ' + String(cmd) + ' cannot be sent');
    }
    return post(text).then(
      (reply) => {
        const answer = typeof reply === 'string' ? JSON.parse(reply) : null;
        if (!answer || typeof answer !== 'object') throw 'the shell gave no answer to ' + String(cmd);
        if (answer.ok && 'fetchEnvelope' in answer) return fetchEnvelope(cmd, answer.fetchEnvelope);
        if (answer.ok) return 'fetch' in answer ? fetchReply(cmd, answer.fetch) : answer.value;
        throw answer.error;
      },
      (error) => {
        throw error && typeof error === 'object' && 'message' in error ? error.message : String(error);
      });
  };

  // event name -> Map(listener id -> handler)
  const listeners = new Map();
  let nextId = 1;
  const unlisten = (event, id) => {
    const group = listeners.get(event);
    if (!group || !group.delete(id)) return;
    if (group.size === 0) listeners.delete(event);
    invoke('plugin:event|unlisten', { event, id }).catch(() => {});
  };
  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen needs an event name and a handler');
    }
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event, id }).then(
      () => () => unlisten(event, id),
      (error) => {
        unlisten(event, id);
        throw error;
      });
  };
  // The core calls this with the event's name and its payload as JSON text.
  const deliver = (event, payloadText) => {
    const group = listeners.get(event);
    if (!group) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      payload = null;
    }
    for (const [id, handler] of Array.from(group)) {
      try {
        handler({ event, payload, id });
      } catch (error) {
        console.error('[shell] a listener of ' + event + ' failed');
      }
    }
  };

  const windowCall = (op, args) => invoke('plugin:window|' + op, args || {});
  const currentWindow = Object.freeze({
    label,
    startDragging: () => windowCall('start_dragging'),
    minimize: () => windowCall('minimize'),
    unminimize: () => windowCall('unminimize'),
    toggleMaximize: () => windowCall('toggle_maximize'),
    close: () => windowCall('close'),
    show: () => windowCall('show'),
    hide: () => windowCall('hide'),
    setFocus: () => windowCall('set_focus'),
    setAlwaysOnTop: (value) => windowCall('set_always_on_top', { value: !!value }),
    setPosition: (position) => windowCall('set_position', { x: position && position.x, y: position && position.y }),
    isMaximized: () => windowCall('is_maximized'),
    isMinimized: () => windowCall('is_minimized'),
    isVisible: () => windowCall('is_visible'),
    isFocused: () => windowCall('is_focused'),
    title: () => windowCall('title'),
    outerPosition: () => windowCall('outer_position'),
    innerPosition: () => windowCall('inner_position'),
    outerSize: () => windowCall('outer_size'),
    innerSize: () => windowCall('inner_size'),
    scaleFactor: () => windowCall('scale_factor'),
    // Notifications about this window only; payloads in physical pixels.
    onMoved: (handler) => listen('shell://window-moved', handler),
    onResized: (handler) => listen('shell://window-resized', handler),
    onCloseRequested: (handler) => listen('shell://window-close-requested', handler),
  });

  // Pressing on an element that itself carries data-drag-region drags the
  // window; a double press toggles maximise. Controls inside a bar do not
  // carry the attribute, so they keep their clicks.
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    if (event.detail === 2) windowCall('internal_toggle_maximize').catch(() => {});
    else windowCall('start_dragging').catch(() => {});
  }, true);

  const shell = {
    core: Object.freeze({ invoke }),
    event: Object.freeze({
      listen,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload }),
    }),
    window: Object.freeze({
      getCurrentWindow: () => currentWindow,
      currentMonitor: () => windowCall('current_monitor'),
      primaryMonitor: () => windowCall('primary_monitor'),
      availableMonitors: () => windowCall('available_monitors'),
    }),
    app: Object.freeze({
      getName: () => invoke('plugin:app|name'),
      getVersion: () => invoke('plugin:app|version'),
      getIdentifier: () => invoke('plugin:app|identifier'),
    }),
  };
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__ZIDIVAR__', { value: shell, ...fixed });
  Object.defineProperty(window, '__zidivarDeliver', { value: deliver, ...fixed });
})();
