#!/usr/bin/env node
// The stand-in WebView2 runtime's Linux side: serves the stand-in WebView2Loader.dll over loopback
// TCP (one JSON object per line, see ../README.md) and runs the page in Debian's Chromium through
// the DevTools protocol. A second port lets tests read what happened and poke the page.
//
//   driver.mjs [--port N] [--control-port N] [--info FILE] [--parent PID] [--log FILE]
//
// Prints one line, "standin=127.0.0.1:PORT control=127.0.0.1:PORT", and writes the same as JSON
// to --info. Exits on the control op "quit", on SIGTERM/SIGINT, or when --parent is gone, and
// always closes its Chromium first.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromiumArgs as sharedArgs, chromiumPath } from '../../../web/tests/browser/chromium.mjs';
import { keyNames } from './keys.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromWeb = createRequire(path.join(here, '../../../web/package.json'));
const { chromium } = requireFromWeb('playwright-core');

const options = parseArguments(process.argv.slice(2));
const chromiumArgs = [...sharedArgs, '--password-store=basic'];
const bindingName = '__tolvaraStandinPost';
const deliverName = '__tolvaraStandinDeliver';
const webviewObject = fs
  .readFileSync(path.join(here, 'webview_object.js'), 'utf8')
  .replaceAll('__BINDING__', bindingName)
  .replaceAll('__DELIVER__', deliverName);

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT values by the DevTools protocol's resource types.
const resourceContexts = {
  Document: 1, Stylesheet: 2, Image: 3, Media: 4, Font: 5, Script: 6, XHR: 7, Fetch: 8, TextTrack: 9,
  EventSource: 10, WebSocket: 11, Manifest: 12, SignedExchange: 13, Ping: 14, CSPViolationReport: 15,
  Preflight: 16, Other: 16,
};

function parseArguments(argv) {
  const out = { port: 0, controlPort: 0, info: null, parent: 0, log: null };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) usage(`${name} needs a value`);
    if (name === '--port') out.port = Number(value);
    else if (name === '--control-port') out.controlPort = Number(value);
    else if (name === '--info') out.info = value;
    else if (name === '--parent') out.parent = Number(value);
    else if (name === '--log') out.log = value;
    else usage(`unknown option ${name}`);
  }
  return out;
}

function usage(problem) {
  process.stderr.write(`driver: ${problem}\nusage: driver.mjs [--port N] [--control-port N] [--info FILE] [--parent PID] [--log FILE]\n`);
  process.exit(2);
}

const logStream = options.log ? fs.createWriteStream(options.log, { flags: 'a' }) : null;
function log(text) {
  logStream?.write(`${new Date().toISOString()} ${text}\n`);
}

// Reads `\n`-terminated JSON objects from a socket and hands each to `onMessage`.
function readLines(socket, onMessage) {
  let buffered = '';
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, end).replace(/\r$/, '');
      buffered = buffered.slice(end + 1);
      if (!line.trim()) continue;
      let message;
      try {
        message = JSON.parse(line);
      } catch (error) {
        log(`unreadable line: ${line.slice(0, 200)} (${error.message})`);
        record({ kind: 'protocolError', text: `unreadable line: ${line.slice(0, 200)}` });
        continue;
      }
      onMessage(message);
    }
  });
}

function writeLine(socket, message) {
  if (!socket.destroyed) socket.write(`${JSON.stringify(message)}\n`);
}

// Everything the tests may want to read back, in order.
const events = [];
const responseBodies = new Map(); // "connection:requestId" -> base64 body the program answered with
function record(event) {
  const entry = { seq: events.length, time: Date.now(), ...event };
  events.push(entry);
  log(`event ${JSON.stringify(entry).slice(0, 500)}`);
  return entry;
}

function toBase64(text) {
  return Buffer.from(text, 'utf8').toString('base64');
}

// Width and height of a baseline or progressive JPEG, from its start-of-frame segment.
function jpegSize(bytes) {
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    }
    i += 2 + length;
  }
  return null;
}

// A Windows path as the Linux path Wine maps it to.
function unixPathOf(windowsPath) {
  if (windowsPath.startsWith('/')) return Promise.resolve(windowsPath); // already a Linux path
  return new Promise((resolve) => {
    execFile('winepath', ['-u', windowsPath], { timeout: 60000 }, (error, stdout) => {
      const converted = stdout ? stdout.trim() : '';
      if (!error && converted) return resolve(converted);
      const drive = /^([A-Za-z]):\\(.*)$/.exec(windowsPath);
      const prefix = process.env.WINEPREFIX || path.join(process.env.HOME || '/', '.wine');
      if (drive) resolve(path.join(prefix, 'dosdevices', `${drive[1].toLowerCase()}:`, ...drive[2].split('\\')));
      else resolve(windowsPath);
    });
  });
}

// Splits a Windows command-line style argument string (quotes group, no escapes beyond them).
function splitArguments(text) {
  const out = [];
  const pattern = /"([^"]*)"|(\S+)/g;
  let match;
  while ((match = pattern.exec(text || ''))) out.push(match[1] ?? match[2]);
  return out;
}

let connectionCount = 0;

// One DLL connection: one environment, one Chromium with the environment's profile, one page.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.number = ++connectionCount;
    this.queue = Promise.resolve();
    this.barrier = Promise.resolve();
    this.context = null;
    this.page = null;
    this.cdp = null;
    this.mainFrameId = null;
    this.closing = false;
    this.finished = false;
    this.settings = { isWebMessageEnabled: true };
    this.filters = [];
    this.pendingRequests = new Map(); // our requestId -> Fetch requestId
    this.nextRequestId = 0;
    this.navigationIds = new Map(); // loaderId -> navigationId
    this.nextNavigationId = 0;
    this.currentNavigationId = 0;
    this.currentIsError = false;
    this.title = null;
    this.scale = 1;
    this.bounds = [0, 0, 0, 0];
    this.visible = true;
    this.screencasting = false;
    this.pendingWindows = []; // new-window requests waiting for the program's answer
    this.popups = []; // pages Chromium opened for them
    this.popupWaiters = [];
    this.nextWindowRequestId = 0;
    this.windowRequests = new Map();
    this.done = new Promise((resolve) => {
      this.markDone = resolve;
    });
    record({ kind: 'connected', connection: this.number });
  }

  start() {
    readLines(this.socket, (message) => {
      if (message.op !== 'frame') log(`dll ${JSON.stringify(message).slice(0, 300)}`);
      if (message.op === 'offThread') {
        // Recorded at once: a test must see it even if the rest of the queue is stuck.
        record({ kind: 'offThread', connection: this.number, call: message.call, thread: message.thread, uiThread: message.uiThread });
        return;
      }
      // Messages start in the order they came, each once the environment and the controller they
      // need exist; none waits for the one before to finish: an answer to a request must never
      // queue behind a DevTools call that waits for that very request (a navigation, say).
      const run = this.barrier.then(() => this.dispatch(message)).catch((error) => {
        log(`error handling ${message.op}: ${error.stack || error}`);
        record({ kind: 'driverError', op: message.op, text: String(error.message || error) });
        if (message.id) this.send({ op: 'reply', id: message.id, ok: false, error: String(error.message || error) });
      });
      if (message.op === 'hello' || message.op === 'createController') this.barrier = run;
      this.queue = this.queue.then(() => run);
    });
    this.socket.on('close', () => {
      record({ kind: 'disconnected', connection: this.number });
      this.queue = this.queue.then(() => this.finish());
    });
    this.socket.on('error', (error) => log(`dll socket: ${error.message}`));
  }

  send(message) {
    writeLine(this.socket, message);
  }

  reply(message, fields = {}) {
    if (message.id) this.send({ op: 'reply', id: message.id, ok: true, ...fields });
  }

  async dispatch(message) {
    const handler = this[`on_${message.op}`];
    if (!handler) {
      record({ kind: 'unknownOp', op: message.op });
      if (message.id) this.send({ op: 'reply', id: message.id, ok: false, error: `unknown op ${message.op}` });
      return;
    }
    record({ kind: 'fromDll', connection: this.number, op: message.op, message: summary(message) });
    await handler.call(this, message);
  }

  // --- environment and controller -------------------------------------------------------------

  async on_hello(message) {
    // A test may keep the environment from starting, to act while the program still waits for it.
    await helloGate.promise;
    const folder = message.userDataFolder
      ? await unixPathOf(message.userDataFolder)
      : fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'tolvara-standin-profile-'));
    fs.mkdirSync(folder, { recursive: true });
    this.profile = folder;
    const args = [...chromiumArgs, ...splitArguments(message.browserArguments)];
    if (message.language) args.push(`--lang=${message.language}`);
    this.context = await chromium.launchPersistentContext(folder, {
      executablePath: chromiumPath,
      headless: true,
      args,
      viewport: null,
      locale: message.language || undefined,
    });
    this.context.on('close', () => {
      if (!this.closing) {
        record({ kind: 'browserExited', connection: this.number });
        this.send({ op: 'processFailed', kind: 'browserProcessExited' });
      }
      this.context = null;
    });
    this.context.on('page', (page) => this.onNewPage(page));
    const browser = this.context.browser();
    const version = browser ? browser.version() : '';
    record({ kind: 'browserStarted', connection: this.number, profile: folder, args, version });
    this.reply(message, { browserVersion: version });
  }

  async on_createController(message) {
    if (!this.context) throw new Error('createController before hello');
    this.page = this.context.pages()[0] || (await this.context.newPage());
    const cdp = await this.context.newCDPSession(this.page);
    this.cdp = cdp;
    cdp.on('Fetch.requestPaused', (event) => this.onRequestPaused(event));
    cdp.on('Page.frameStartedNavigating', (event) => this.onStartedNavigating(event));
    cdp.on('Page.frameNavigated', (event) => this.onFrameNavigated(event));
    cdp.on('Page.navigatedWithinDocument', (event) => this.onWithinDocument(event));
    cdp.on('Page.loadEventFired', () => this.onLoad());
    cdp.on('Page.screencastFrame', (event) => this.onFrame(event));
    cdp.on('Page.windowOpen', (event) => this.onWindowOpen(event));
    cdp.on('Runtime.bindingCalled', (event) => this.onBinding(event));
    cdp.on('Runtime.consoleAPICalled', (event) => record({
      kind: 'console', connection: this.number, type: event.type,
      text: event.args.map((a) => (a.value !== undefined ? String(a.value) : a.description || a.type)).join(' '),
    }));
    cdp.on('Runtime.exceptionThrown', (event) => record({
      kind: 'exception', connection: this.number,
      text: event.exceptionDetails.exception?.description || event.exceptionDetails.text,
    }));
    cdp.on('Inspector.targetCrashed', () => {
      record({ kind: 'rendererCrashed', connection: this.number });
      this.send({ op: 'processFailed', kind: 'renderProcessExited' });
    });
    await cdp.send('Inspector.enable');
    await cdp.send('Page.enable');
    await cdp.send('Runtime.enable');
    await cdp.send('Runtime.addBinding', { name: bindingName });
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: webviewObject });
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    const { frameTree } = await cdp.send('Page.getFrameTree');
    this.mainFrameId = frameTree.frame.id;
    this.bounds = message.bounds || [0, 0, 800, 600];
    this.scale = message.scale || 1;
    this.visible = message.visible !== false;
    await this.applyViewport();
    await this.applySettings();
    await this.updateFilters();
    this.reply(message);
  }

  async applyViewport() {
    if (!this.cdp) return;
    const [, , w, h] = this.bounds;
    const width = Math.max(1, Math.round(w / this.scale));
    const height = Math.max(1, Math.round(h / this.scale));
    await this.cdp.send('Emulation.setDeviceMetricsOverride', {
      width, height, deviceScaleFactor: this.scale, mobile: false,
    });
    await this.updateScreencast(true);
  }

  async updateScreencast(restart = false) {
    const want = this.visible && this.bounds[2] > 0 && this.bounds[3] > 0;
    if (this.screencasting && (restart || !want)) {
      await this.cdp.send('Page.stopScreencast');
      this.screencasting = false;
    }
    if (want && !this.screencasting) {
      await this.cdp.send('Page.startScreencast', {
        format: 'jpeg', quality: 80, maxWidth: this.bounds[2], maxHeight: this.bounds[3], everyNthFrame: 1,
      });
      this.screencasting = true;
    }
  }

  async on_bounds(message) {
    this.bounds = message.bounds;
    if (message.scale) this.scale = message.scale;
    record({ kind: 'bounds', connection: this.number, bounds: this.bounds, scale: this.scale });
    await this.applyViewport();
  }

  async on_visible(message) {
    this.visible = Boolean(message.value);
    record({ kind: 'visible', connection: this.number, value: this.visible });
    if (this.cdp) await this.updateScreencast();
  }

  async on_setting(message) {
    this.settings[message.name] = message.value;
    await this.applySettings(message.name);
  }

  async applySettings(only) {
    if (!this.cdp) return;
    const s = this.settings;
    const wanted = (name) => (only === undefined || only === name) && s[name] !== undefined;
    if (wanted('isScriptEnabled')) await this.cdp.send('Emulation.setScriptExecutionDisabled', { value: !s.isScriptEnabled });
    if (wanted('userAgent') && s.userAgent) await this.cdp.send('Emulation.setUserAgentOverride', { userAgent: s.userAgent });
    if (wanted('defaultBackgroundColor') && Array.isArray(s.defaultBackgroundColor)) {
      const [a, r, g, b] = s.defaultBackgroundColor;
      await this.cdp.send('Emulation.setDefaultBackgroundColorOverride', { color: { r, g, b, a: a / 255 } });
    }
  }

  async on_colorScheme(message) {
    const value = message.value === 'auto' ? '' : message.value;
    this.colorScheme = value;
    if (this.cdp) {
      await this.cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value }] });
    }
  }

  // --- scripts ----------------------------------------------------------------------------------

  async on_addScript(message) {
    const { identifier } = await this.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: message.script });
    record({ kind: 'scriptAdded', connection: this.number, scriptId: identifier, length: message.script.length });
    this.reply(message, { scriptId: identifier });
  }

  async on_removeScript(message) {
    await this.cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier: String(message.scriptId) });
  }

  async on_executeScript(message) {
    const result = await this.cdp.send('Runtime.evaluate', { expression: message.script, returnByValue: true });
    let json = 'null';
    if (!result.exceptionDetails && result.result.value !== undefined) {
      json = JSON.stringify(result.result.value) ?? 'null';
    }
    this.reply(message, { json });
  }

  // --- requests ---------------------------------------------------------------------------------

  async on_addFilter(message) {
    this.filters.push({ uri: message.uri, context: message.context || 0 });
    await this.updateFilters();
  }

  async on_removeFilter(message) {
    const i = this.filters.findIndex((f) => f.uri === message.uri && (f.context || 0) === (message.context || 0));
    if (i >= 0) this.filters.splice(i, 1);
    await this.updateFilters();
  }

  async updateFilters() {
    if (!this.cdp) return;
    const contextNames = Object.fromEntries(Object.entries(resourceContexts).map(([name, n]) => [n, name]));
    const patterns = [];
    for (const filter of this.filters) {
      const pattern = { urlPattern: filter.uri, requestStage: 'Request' };
      if (filter.context) pattern.resourceType = contextNames[filter.context];
      patterns.push(pattern);
    }
    // The failing channel needs its requests paused as well.
    if (failingPrefix) patterns.push({ urlPattern: `${failingPrefix.replace(/[*?\\]/g, '\\$&')}*`, requestStage: 'Request' });
    if (patterns.length) await this.cdp.send('Fetch.enable', { patterns });
    else await this.cdp.send('Fetch.disable');
  }

  matchesFilter(url, resourceType) {
    const context = resourceContexts[resourceType] ?? 16;
    return this.filters.some((f) => (!f.context || f.context === context) && wildcardMatch(f.uri, url));
  }

  async onRequestPaused(event) {
    const { request } = event;
    const url = request.url;
    if (failingPrefix && url.startsWith(failingPrefix)) {
      record({ kind: 'channelFailed', connection: this.number, url, method: request.method });
      await this.cdp.send('Fetch.failRequest', { requestId: event.requestId, errorReason: 'ConnectionRefused' }).catch(() => {});
      return;
    }
    if (!this.matchesFilter(url, event.resourceType)) {
      await this.cdp.send('Fetch.continueRequest', { requestId: event.requestId }).catch(() => {});
      return;
    }
    const requestId = ++this.nextRequestId;
    this.pendingRequests.set(requestId, event.requestId);
    const headers = Object.entries(request.headers || {});
    let bodyBase64 = '';
    if (Array.isArray(request.postDataEntries) && request.postDataEntries.length) {
      bodyBase64 = Buffer.concat(request.postDataEntries.map((e) => Buffer.from(e.bytes || '', 'base64'))).toString('base64');
    } else if (request.postData !== undefined) {
      bodyBase64 = toBase64(request.postData);
    }
    const context = resourceContexts[event.resourceType] ?? 16;
    record({
      kind: 'request', connection: this.number, requestId, url, method: request.method, headers,
      resourceType: event.resourceType, bodyBase64,
    });
    this.send({ op: 'webResourceRequested', requestId, url, method: request.method, headers, bodyBase64, context });
  }

  async on_respond(message) {
    const fetchId = this.pendingRequests.get(message.requestId);
    if (fetchId === undefined) throw new Error(`respond for unknown request ${message.requestId}`);
    this.pendingRequests.delete(message.requestId);
    const headers = (message.headers || []).map(([name, value]) => ({ name, value }));
    const body = message.bodyBase64 || '';
    responseBodies.set(`${this.number}:${message.requestId}`, body);
    record({
      kind: 'response', connection: this.number, requestId: message.requestId, status: message.status,
      reason: message.reason, headers: message.headers || [], bodyLength: Buffer.from(body, 'base64').length,
    });
    const params = { requestId: fetchId, responseCode: message.status, responseHeaders: headers, body };
    if (message.reason) params.responsePhrase = message.reason;
    await this.cdp.send('Fetch.fulfillRequest', params).catch((error) => {
      // An answer that comes after the browser has gone has no one to reach: not the program's fault.
      const kind = this.context && !this.closing ? 'fulfillFailed' : 'fulfillDropped';
      record({ kind, connection: this.number, requestId: message.requestId, text: error.message });
    });
  }

  async on_continue(message) {
    const fetchId = this.pendingRequests.get(message.requestId);
    if (fetchId === undefined) throw new Error(`continue for unknown request ${message.requestId}`);
    this.pendingRequests.delete(message.requestId);
    record({ kind: 'continued', connection: this.number, requestId: message.requestId });
    await this.cdp.send('Fetch.continueRequest', { requestId: fetchId }).catch(() => {});
  }

  // --- navigation -------------------------------------------------------------------------------

  // Not awaited: the navigation waits for the program's answers, which come after this message.
  on_navigate(message) {
    this.cdp.send('Page.navigate', { url: message.url }).catch((error) => record({ kind: 'driverError', op: 'navigate', text: error.message }));
  }

  on_reload() {
    this.cdp.send('Page.reload', {}).catch((error) => record({ kind: 'driverError', op: 'reload', text: error.message }));
  }

  navigationIdFor(loaderId) {
    if (!this.navigationIds.has(loaderId)) this.navigationIds.set(loaderId, ++this.nextNavigationId);
    return this.navigationIds.get(loaderId);
  }

  onStartedNavigating(event) {
    if (event.frameId !== this.mainFrameId) return;
    if (event.navigationType === 'sameDocument' || event.navigationType === 'historySameDocument') return;
    const navigationId = this.navigationIdFor(event.loaderId);
    record({ kind: 'navigationStarting', connection: this.number, navigationId, url: event.url });
    this.send({ op: 'navigationStarting', navigationId, url: event.url });
  }

  onFrameNavigated(event) {
    const { frame } = event;
    if (frame.parentId || frame.id !== this.mainFrameId) return;
    const navigationId = this.navigationIdFor(frame.loaderId);
    this.currentNavigationId = navigationId;
    this.currentIsError = Boolean(frame.unreachableUrl);
    const url = frame.unreachableUrl || frame.url + (frame.urlFragment || '');
    this.url = url;
    this.title = null;
    this.send({ op: 'sourceChanged', url, isNewDocument: true });
    this.send({ op: 'contentLoading', navigationId, isErrorPage: this.currentIsError });
    record({ kind: 'contentLoading', connection: this.number, navigationId, url, isErrorPage: this.currentIsError });
  }

  onWithinDocument(event) {
    if (event.frameId !== this.mainFrameId || event.url === this.url) return;
    this.url = event.url;
    record({ kind: 'sourceChanged', connection: this.number, url: event.url, isNewDocument: false });
    this.send({ op: 'sourceChanged', url: event.url, isNewDocument: false });
  }

  async onLoad() {
    const navigationId = this.currentNavigationId;
    const isSuccess = !this.currentIsError;
    record({ kind: 'navigationCompleted', connection: this.number, navigationId, isSuccess, url: this.url });
    this.send({ op: 'navigationCompleted', navigationId, isSuccess, webErrorStatus: isSuccess ? 0 : 1 });
    const result = await this.cdp.send('Runtime.evaluate', { expression: 'document.title', returnByValue: true }).catch(() => null);
    const title = result?.result?.value;
    if (typeof title === 'string' && title !== this.title) {
      this.title = title;
      this.send({ op: 'documentTitleChanged', title });
    }
  }

  // --- messages ---------------------------------------------------------------------------------

  onBinding(event) {
    if (event.name !== bindingName) return;
    let message;
    try {
      message = JSON.parse(event.payload);
    } catch {
      return;
    }
    if (this.settings.isWebMessageEnabled === false) {
      record({ kind: 'messageDropped', connection: this.number, source: message.url, json: message.json });
      return;
    }
    const out = { op: 'webMessageReceived', source: message.url, json: message.json };
    if (message.isString) out.string = JSON.parse(message.json);
    record({ kind: 'webMessage', connection: this.number, source: message.url, json: message.json });
    this.send(out);
  }

  async on_postWebMessage(message) {
    const data = message.string !== undefined ? JSON.stringify(message.string) : `JSON.parse(${JSON.stringify(message.json)})`;
    record({ kind: 'postWebMessage', connection: this.number, string: message.string, json: message.json });
    if (this.settings.isWebMessageEnabled === false) return;
    await this.cdp.send('Runtime.evaluate', {
      expression: `window.${deliverName} && window.${deliverName}(${data})`,
    });
  }

  // --- frames and input -------------------------------------------------------------------------

  onFrame(event) {
    this.cdp.send('Page.screencastFrameAck', { sessionId: event.sessionId }).catch(() => {});
    const bytes = Buffer.from(event.data, 'base64');
    const size = jpegSize(bytes) || { width: event.metadata.deviceWidth, height: event.metadata.deviceHeight };
    this.frames = (this.frames || 0) + 1;
    this.send({ op: 'frame', jpegBase64: event.data, width: size.width, height: size.height });
  }

  async on_mouse(message) {
    const params = {
      type: message.type,
      x: message.x / this.scale,
      y: message.y / this.scale,
      button: message.button || 'none',
      clickCount: message.clickCount || 0,
      modifiers: message.modifiers || 0,
    };
    if (message.type === 'mouseWheel') {
      // The DLL sends wheel steps in CSS pixels already, in the protocol's direction.
      params.deltaX = message.deltaX || 0;
      params.deltaY = message.deltaY || 0;
    }
    if (message.type !== 'mouseMoved') record({ kind: 'mouse', connection: this.number, ...params });
    await this.cdp.send('Input.dispatchMouseEvent', params);
  }

  async on_key(message) {
    const names = keyNames(message.vk || 0, message.modifiers || 0);
    const params = {
      type: message.type,
      modifiers: message.modifiers || 0,
      windowsVirtualKeyCode: message.vk || 0,
      nativeVirtualKeyCode: message.vk || 0,
      key: message.key || names.key || undefined,
      code: names.code || undefined,
    };
    if (message.type === 'char') {
      params.text = message.text ?? '';
      params.unmodifiedText = params.text;
      params.key = params.key || params.text;
    }
    record({ kind: 'key', connection: this.number, type: params.type, key: params.key, code: params.code, text: params.text });
    await this.cdp.send('Input.dispatchKeyEvent', params);
  }

  async on_focus() {
    // Headless pages have no window focus of their own; the emulation gives the page focus events.
    await this.cdp?.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  }

  // --- new windows ------------------------------------------------------------------------------

  onWindowOpen(event) {
    const requestId = ++this.nextWindowRequestId;
    this.windowRequests.set(requestId, event);
    record({ kind: 'newWindowRequested', connection: this.number, requestId, url: event.url, isUserInitiated: event.userGesture });
    this.send({ op: 'newWindowRequested', requestId, url: event.url, isUserInitiated: Boolean(event.userGesture) });
  }

  onNewPage(page) {
    if (page === this.page) return;
    const waiter = this.popupWaiters.shift();
    if (waiter) waiter(page);
    else this.popups.push(page);
  }

  nextPopup() {
    if (this.popups.length) return Promise.resolve(this.popups.shift());
    return new Promise((resolve) => this.popupWaiters.push(resolve));
  }

  async on_newWindowResult(message) {
    const request = this.windowRequests.get(message.requestId);
    this.windowRequests.delete(message.requestId);
    const refused = Boolean(message.handled) && !message.hasNewWindow;
    record({
      kind: 'newWindowResult', connection: this.number, requestId: message.requestId, url: request?.url,
      handled: Boolean(message.handled), hasNewWindow: Boolean(message.hasNewWindow),
    });
    // Chromium has already made the window; a refusal closes it before it shows anything.
    const popup = await this.nextPopup();
    if (refused) {
      await popup.close().catch(() => {});
      record({ kind: 'newWindowClosed', connection: this.number, requestId: message.requestId });
    } else {
      record({ kind: 'newWindowKept', connection: this.number, requestId: message.requestId });
    }
  }

  // --- the end ----------------------------------------------------------------------------------

  async on_close() {
    record({ kind: 'closeRequested', connection: this.number });
    await this.closeBrowser();
    this.finishSession();
  }

  on_offThread() {}

  on_log(message) {
    record({ kind: 'dllLog', connection: this.number, text: message.text });
  }

  async closeBrowser() {
    this.closing = true;
    if (this.context) {
      const context = this.context;
      await context.close().catch((error) => log(`closing Chromium: ${error.message}`));
      this.context = null;
      record({ kind: 'browserClosed', connection: this.number });
    }
  }

  finishSession() {
    if (this.finished) return;
    this.finished = true;
    this.markDone();
  }

  async finish() {
    await this.closeBrowser();
    this.finishSession();
  }

  // --- for the control port ---------------------------------------------------------------------

  async evaluate(expression, awaitPromise, seconds = 20) {
    if (!this.cdp) throw new Error('no page yet');
    // A crashed or hung renderer never answers; the caller polls again.
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`the page did not answer within ${seconds} s`)), seconds * 1000);
    });
    const result = await Promise.race([
      this.cdp.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: Boolean(awaitPromise) }),
      timeout,
    ]).finally(() => clearTimeout(timer));
    if (result.exceptionDetails) {
      throw new Error(result.exceptionDetails.exception?.description || result.exceptionDetails.text);
    }
    return result.result.value;
  }

  async crash(what) {
    if (what === 'renderer') {
      // Never answered: the renderer is gone before it could.
      this.cdp.send('Page.crash').catch(() => {});
    } else if (what === 'browser') {
      const browser = this.context?.browser();
      if (!browser) throw new Error('no browser to crash');
      const session = await browser.newBrowserCDPSession();
      session.send('Browser.crash').catch(() => {});
    } else {
      throw new Error(`crash what? ${what}`);
    }
  }
}

function summary(message) {
  const out = {};
  for (const [name, value] of Object.entries(message)) {
    if (name === 'op') continue;
    out[name] = typeof value === 'string' && value.length > 300 ? `${value.slice(0, 300)}…(${value.length})` : value;
  }
  return out;
}

// `*` any run, `?` one character, `\` escapes either: WebView2's filter syntax.
function wildcardMatch(pattern, text) {
  let source = '^';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\' && (pattern[i + 1] === '*' || pattern[i + 1] === '?')) source += `\\${pattern[++i]}`;
    else if (c === '*') source += '[\\s\\S]*';
    else if (c === '?') source += '[\\s\\S]';
    else source += c.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
  }
  return new RegExp(`${source}$`).test(text);
}

// --- serving ------------------------------------------------------------------------------------

let failingPrefix = null;
let helloGate = { promise: Promise.resolve(), release() {} };
function holdHello(on) {
  if (on) {
    let release;
    const promise = new Promise((resolve) => {
      release = resolve;
    });
    helloGate.release();
    helloGate = { promise, release };
  } else {
    helloGate.release();
    helloGate = { promise: Promise.resolve(), release() {} };
  }
}
let active = null;
const waiting = [];
const connections = [];

function serveNext() {
  if (active || !waiting.length) return;
  const connection = waiting.shift();
  active = connection;
  connections.push(connection);
  connection.start();
  connection.socket.resume();
  connection.done.then(() => {
    active = null;
    serveNext();
  });
}

const server = net.createServer((socket) => {
  socket.setNoDelay(true);
  socket.pause();
  waiting.push(new Connection(socket));
  serveNext();
});

function current() {
  return active || connections[connections.length - 1] || null;
}

async function control(request) {
  const connection = current();
  switch (request.op) {
    case 'events': {
      const since = request.since || 0;
      return { events: events.slice(since), next: events.length };
    }
    case 'body': {
      const key = `${request.connection || connection?.number}:${request.requestId}`;
      if (!responseBodies.has(key)) throw new Error(`no response body for ${key}`);
      return { bodyBase64: responseBodies.get(key) };
    }
    case 'evaluate':
      if (!connection) throw new Error('no connection');
      return { value: await connection.evaluate(request.expression, request.awaitPromise, request.timeoutSeconds || 20) };
    case 'failChannel': {
      failingPrefix = request.on ? request.prefix || 'http://ipc.localhost/' : null;
      record({ kind: 'failChannel', prefix: failingPrefix });
      await connection?.updateFilters();
      return {};
    }
    case 'holdHello':
      holdHello(Boolean(request.on));
      record({ kind: 'holdHello', on: Boolean(request.on) });
      return {};
    case 'crash':
      if (!connection) throw new Error('no connection');
      await connection.crash(request.what);
      return {};
    case 'screenshot': {
      if (!connection?.cdp) throw new Error('no page');
      const { data } = await connection.cdp.send('Page.captureScreenshot', { format: 'png' });
      fs.writeFileSync(request.path, Buffer.from(data, 'base64'));
      return { path: request.path };
    }
    case 'status':
      return {
        connections: connectionCount,
        active: active ? active.number : 0,
        browserRunning: Boolean(connection?.context),
        url: connection?.url || null,
        frames: connection?.frames || 0,
        pendingRequests: connection ? connection.pendingRequests.size : 0,
      };
    case 'quit':
      setImmediate(() => shutdown(0));
      return {};
    default:
      throw new Error(`unknown control op ${request.op}`);
  }
}

const controlServer = net.createServer((socket) => {
  readLines(socket, (request) => {
    control(request).then(
      (fields) => writeLine(socket, { op: 'reply', id: request.id, ok: true, ...fields }),
      (error) => writeLine(socket, { op: 'reply', id: request.id, ok: false, error: String(error.message || error) }),
    );
  });
  socket.on('error', () => {});
});

let shuttingDown = false;
async function shutdown(code) {
  if (shuttingDown) return;
  shuttingDown = true;
  for (const connection of [...connections, ...waiting]) {
    await connection.closeBrowser().catch(() => {});
    connection.socket.destroy();
  }
  server.close();
  controlServer.close();
  logStream?.end();
  process.exit(code);
}

process.on('SIGTERM', () => shutdown(0));
process.on('SIGINT', () => shutdown(0));
process.on('SIGHUP', () => shutdown(0));

function listen(srv, port) {
  return new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(port, '127.0.0.1', () => resolve(srv.address().port));
  });
}

const port = await listen(server, options.port);
const controlPort = await listen(controlServer, options.controlPort);
const info = { standin: `127.0.0.1:${port}`, control: `127.0.0.1:${controlPort}`, pid: process.pid };
if (options.info) {
  fs.writeFileSync(`${options.info}.tmp`, JSON.stringify(info));
  fs.renameSync(`${options.info}.tmp`, options.info);
}
process.stdout.write(`standin=${info.standin} control=${info.control}\n`);
log(`listening ${JSON.stringify(info)}`);

if (options.parent) {
  // The parent test's end is the driver's end: checked twice a second.
  setInterval(() => {
    try {
      process.kill(options.parent, 0);
    } catch {
      shutdown(0);
    }
  }, 500).unref();
}
