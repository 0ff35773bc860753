// Page side of the command bridge, injected at document start into every page of the program.
// Messages go through the hidden isolation frame, which seals them; the sealed message is then
// posted to the native side over the program's own scheme, so bytes travel as bytes both ways.
// Where the shell's web-process extension gave the page its carrier, the requests that would go
// over the scheme go through the carrier instead, as shared memory; the scheme stays the road
// whenever there is no carrier or it does not take a request.
(function () {
  'use strict';
  if (window.__SHELL__) return;

  const ISOLATION_ORIGIN = '__ISOLATION_ORIGIN__';
  const IPC_PATH = '/.shell/ipc/';
  // Messages the frame sealed in chunks.
  const CHUNKS_PATH = '/.shell/chunks/';
  const RESULT_PATH = '/.shell/result/';
  // Sealed JSON messages up to this size go as script messages; larger ones and bytes as requests.
  const SCRIPT_MESSAGE_LIMIT = 64 * 1024;
  const CHANNEL_PREFIX = '__CHANNEL__:';

  const pending = new Map();
  const channels = new Map();
  const waiting = [];
  let nextCall = 1;
  // Channel ids start at a random point in every page load, so a message the native side sent to
  // the previous load's channel finds no handler here.
  let nextChannel = crypto.getRandomValues(new Uint32Array(1))[0] || 1;
  let frame = null;
  let frameReady = false;

  function isLocalPage() {
    return window.location.protocol === 'app:' && window.location.host === 'localhost';
  }

  function ensureFrame() {
    if (frame || !isLocalPage()) return;
    const parent = document.body || document.documentElement;
    if (!parent) return;
    frame = document.createElement('iframe');
    frame.setAttribute('aria-hidden', 'true');
    frame.style.display = 'none';
    frame.src = ISOLATION_ORIGIN + '/index.html';
    parent.appendChild(frame);
  }

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Taken off the page's globals at once, so that only the bridge holds it.
  function takeCarrier() {
    const found = window.__SHELL_CARRIER__;
    if (found === undefined) return null;
    delete window.__SHELL_CARRIER__;
    return isLocalPage() && found && typeof found.request === 'function' ? found : null;
  }

  const carrier = takeCarrier();

  // The request as the scheme would take it, through the carrier: { status, type, bytes }, or null
  // when there is no carrier or it did not take the request.
  function carried(path, method, payload, body) {
    if (!carrier) return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      const taken = carrier.request(path, method, payload, body, (status, type, buffer, failure) => {
        if (failure) reject(failure);
        else resolve({ status, type, bytes: buffer ? new Uint8Array(buffer) : new Uint8Array(0) });
      });
      if (!taken) resolve(null);
    });
  }

  // A parked byte answer, fetched once.
  async function fetchResult(ticket) {
    const path = RESULT_PATH + ticket;
    const answer = await carried(path, 'GET', '', null);
    if (answer) {
      if (answer.status !== 200) throw decoder.decode(answer.bytes);
      return answer.bytes;
    }
    const response = await fetch(path);
    if (!response.ok) throw await response.text();
    return new Uint8Array(await response.arrayBuffer());
  }

  function settle(call, status, type, bytes) {
    if (status < 200 || status > 299) {
      call.reject(decoder.decode(bytes));
    } else if (type.startsWith('application/octet-stream')) {
      call.resolve(bytes);
    } else {
      const text = decoder.decode(bytes);
      call.resolve(text.length ? JSON.parse(text) : null);
    }
  }

  // A body may come in parts (an array of bytes): they are joined here, in the one copy the
  // message needs anyway.
  function encodeMessage(args, body) {
    const json = encoder.encode(JSON.stringify(args === undefined ? {} : args));
    if (!body) return { contentType: 'json', data: json };
    const parts = (Array.isArray(body) ? body : [body]).map((part) =>
      part instanceof ArrayBuffer ? new Uint8Array(part) : part,
    );
    const size = parts.reduce((total, part) => total + part.byteLength, 0);
    const data = new Uint8Array(4 + json.length + size);
    new DataView(data.buffer).setUint32(0, json.length, true);
    data.set(json, 4);
    let at = 4 + json.length;
    for (const part of parts) {
      data.set(part, at);
      at += part.byteLength;
    }
    return { contentType: 'bytes', data };
  }

  function toFrame(message) {
    frame.contentWindow.postMessage(message, ISOLATION_ORIGIN, [message.data.buffer]);
  }

  function flushWaiting() {
    while (waiting.length) toFrame(waiting.shift());
  }

  function base64(bytes) {
    if (bytes.toBase64) return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  }

  // The frame's sealed message, given as its parts, as one buffer.
  function joined(parts) {
    if (parts.length === 1) return parts[0];
    const whole = new Uint8Array(parts.reduce((size, part) => size + part.byteLength, 0));
    let at = 0;
    for (const part of parts) {
      whole.set(part, at);
      at += part.byteLength;
    }
    return whole;
  }

  function scriptMessageHandler() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers.shellIpc;
  }

  async function sendAsScriptMessage(handler, message, call) {
    const reply = JSON.parse(
      await handler.postMessage({ cmd: message.cmd, payload: message.contentType, sealed: base64(message.sealed) }),
    );
    if ('error' in reply) {
      call.reject(reply.error);
    } else if ('bytes' in reply) {
      call.resolve(fromBase64(reply.bytes));
    } else if ('ticket' in reply) {
      call.resolve(await fetchResult(reply.ticket));
    } else {
      call.resolve(reply.value);
    }
  }

  async function deliverSealed(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    const handler = scriptMessageHandler();
    // A message sealed in chunks comes as its parts.
    const parts = Array.isArray(message.sealed) ? message.sealed : [message.sealed];
    if (handler && message.contentType === 'json' && !message.chunked && message.sealed.byteLength <= SCRIPT_MESSAGE_LIMIT) {
      try {
        await sendAsScriptMessage(handler, message, call);
      } catch (error) {
        call.reject(String(error && error.message ? error.message : error));
      }
      return;
    }
    try {
      const path = (message.chunked ? CHUNKS_PATH : IPC_PATH) + encodeURIComponent(message.cmd);
      // The carrier writes the parts one after the other; the scheme needs them joined.
      const answer = await carried(path, 'POST', message.contentType, parts);
      if (answer) {
        settle(call, answer.status, answer.type, answer.bytes);
        return;
      }
      const body = joined(parts);
      const response = await fetch(path, {
        method: 'POST',
        // The length lets the native side take the body into one buffer of the right size.
        headers: { 'Shell-Payload': message.contentType, 'Shell-Length': String(body.byteLength) },
        body,
      });
      const type = response.headers.get('Content-Type') || '';
      settle(call, response.status, type, new Uint8Array(await response.arrayBuffer()));
    } catch (error) {
      call.reject(String(error && error.message ? error.message : error));
    }
  }

  window.addEventListener('message', (event) => {
    if (event.origin !== ISOLATION_ORIGIN || !frame || event.source !== frame.contentWindow) return;
    const message = event.data;
    if (!message || typeof message !== 'object') return;
    if (message.type === 'ready') {
      frameReady = true;
      flushWaiting();
    } else if (message.type === 'sealed') {
      deliverSealed(message);
    } else if (message.type === 'failed') {
      const call = pending.get(message.id);
      if (call) {
        pending.delete(message.id);
        call.reject(message.error);
      }
    }
  });

  function invoke(cmd, args, body) {
    return new Promise((resolve, reject) => {
      if (!isLocalPage()) {
        reject('Command ' + cmd + ' not allowed by ACL');
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      const encoded = encodeMessage(args, body);
      const message = { type: 'invoke', id, cmd, contentType: encoded.contentType, data: encoded.data };
      ensureFrame();
      if (frameReady) {
        toFrame(message);
      } else {
        waiting.push(message);
      }
    });
  }

  function registerChannel(onMessage) {
    const id = nextChannel;
    nextChannel = nextChannel >= 0xffffffff ? 1 : nextChannel + 1;
    channels.set(id, onMessage);
    return { id, arg: CHANNEL_PREFIX + id };
  }

  function unregisterChannel(id) {
    channels.delete(id);
  }

  // Called by the native side.
  function deliver(id, message) {
    const handler = channels.get(id);
    if (handler) handler(message);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ensureFrame, { once: true });
  } else {
    ensureFrame();
  }

  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({ invoke, registerChannel, unregisterChannel, deliver }),
    writable: false,
    configurable: false,
  });
})();
