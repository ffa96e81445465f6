// Speaks the stand-in's wire protocol from the DLL's side (and the control port's), for the
// driver's own tests: starts a driver, connects to it, answers requests the way a test says.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function startDriver(extraArgs = []) {
  const child = spawn(process.execPath, [path.join(here, 'driver.mjs'), '--parent', String(process.pid), ...extraArgs], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const line = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`driver exited with ${code} before printing its ports`)));
  });
  const match = /^standin=127\.0\.0\.1:(\d+) control=127\.0\.0\.1:(\d+)$/.exec(line.trim());
  if (!match) throw new Error(`driver printed "${line}"`);
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    port: Number(match[1]),
    controlPort: Number(match[2]),
    child,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// One line-delimited JSON peer: request/reply by id, and a log of everything received that
// tests wait on with deadlines.
export class Peer {
  static async connect(port) {
    const socket = net.connect(port, '127.0.0.1');
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    return new Peer(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.received = [];
    this.waiters = [];
    this.replies = new Map();
    this.nextId = 0;
    this.handlers = new Map();
    this.closed = false;
    socket.setEncoding('utf8');
    let buffered = '';
    socket.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\n')) >= 0) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        this.onMessage(message);
      }
    });
    socket.on('close', () => {
      this.closed = true;
      this.wake();
    });
    socket.on('error', () => {});
  }

  onMessage(message) {
    if (message.op === 'reply' && this.replies.has(message.id)) {
      const { resolve, reject } = this.replies.get(message.id);
      this.replies.delete(message.id);
      if (message.ok) resolve(message);
      else reject(new Error(message.error));
      return;
    }
    if (message.op !== 'frame') this.received.push(message);
    else this.frames = (this.frames || 0) + 1;
    const handler = this.handlers.get(message.op);
    if (handler) handler(message, this);
    this.wake();
  }

  wake() {
    for (const waiter of [...this.waiters]) waiter();
  }

  // Answers every message with this op through `handler(message, peer)`.
  on(op, handler) {
    this.handlers.set(op, handler);
  }

  send(message) {
    this.socket.write(`${JSON.stringify(message)}\n`);
  }

  request(op, fields = {}) {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      this.replies.set(id, { resolve, reject });
      this.send({ op, id, ...fields });
    });
  }

  // The first received message (at or after index `from`) that `predicate` accepts.
  async waitFor(description, predicate, { from = 0, seconds = 30 } = {}) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const index = this.received.findIndex((m, i) => i >= from && predicate(m));
      if (index >= 0) return { message: this.received[index], index };
      if (this.closed) throw new Error(`connection closed while waiting for ${description}`);
      const left = deadline - Date.now();
      if (left <= 0) {
        const ops = this.received.slice(from).map((m) => m.op).join(', ');
        throw new Error(`timed out after ${seconds}s waiting for ${description}; received since: ${ops}`);
      }
      await new Promise((resolve) => {
        const timer = setTimeout(done, left);
        const waiters = this.waiters;
        function done() {
          clearTimeout(timer);
          waiters.splice(waiters.indexOf(done), 1);
          resolve();
        }
        waiters.push(done);
      });
    }
  }

  close() {
    this.socket.end();
  }
}

// Polls `check` (async, returns a value or undefined) until it gives a value or the deadline passes.
export async function until(description, check, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out after ${seconds}s waiting for ${description}${last ? `: ${last.message}` : ''}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
