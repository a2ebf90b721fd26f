'use strict';

const { spawn } = require('node:child_process');
const { Readable } = require('node:stream');
const { findBinary } = require('./binary.cjs');
const { ProgramError } = require('./errors.cjs');
const { parseLine } = require('./lines.cjs');

const defaultStallTimeout = 5000;
// A child that outlives SIGTERM by this much (stopped by a debugger, wedged)
// is killed, so that stop() always resolves.
const killAfter = 5000;

// Splits at LF before decoding, so that a character cut between two chunks
// stays whole.
function eachLine(readable, onLine, onDone) {
  let rest = Buffer.alloc(0);
  let done = false;
  readable.on('data', (chunk) => {
    let data = rest.length > 0 ? Buffer.concat([rest, chunk]) : chunk;
    for (let at = data.indexOf(0x0a); at !== -1; at = data.indexOf(0x0a)) {
      onLine(data.subarray(0, at).toString('utf8'));
      data = data.subarray(at + 1);
    }
    rest = data;
  });
  const finish = () => {
    if (done) return;
    done = true;
    if (rest.length > 0) onLine(rest.toString('utf8'));
    onDone();
  };
  readable.on('end', finish);
  readable.on('close', finish);
}

// One running program as a stream of its PCM. The child's standard output is
// read only as fast as the consumer reads: a paused consumer leaves the audio
// in the socket and in the program's own backlog, and nothing is dropped here.
class Capture extends Readable {
  #program;
  #child = null;
  #stallTimeout;
  #watch = null;
  #killTimer = null;
  #signal = null;
  #onAbort = null;
  #wanted = false;
  #started = false;
  #stopRequested = false;
  #discard = false;
  // PCM that came before the start line: node resumes a child's output
  // when the child exits, whatever it was paused for.
  #early = [];
  #finished = false;
  #lastActivity = 0;
  #failure = null;
  #lastLine = null;
  #stall = null;
  #exit = null;
  #stderrDone = false;
  #stdoutDone = false;
  #exited;
  #markExited;
  #whenStarted;
  #markStarted;
  #markNotStarted;

  constructor(program, args, { binary, env, signal, stallTimeout = defaultStallTimeout } = {}) {
    super();
    this.#program = program;
    this.#stallTimeout = stallTimeout;
    this.#exited = new Promise((resolve) => { this.#markExited = resolve; });
    this.#whenStarted = new Promise((resolve, reject) => {
      this.#markStarted = resolve;
      this.#markNotStarted = reject;
    });
    this.#whenStarted.catch(() => {});

    if (signal && signal.aborted) {
      this.#stopRequested = true;
      this.#markExited();
      this.#finish();
      this.#markNotStarted(this.#notStarted());
      this.push(null);
      return;
    }
    const environment = env || process.env;
    let file;
    try {
      file = findBinary(program, { binary, env: environment });
    } catch (error) {
      this.#markExited();
      this.#finish();
      process.nextTick(() => this.destroy(error));
      return;
    }

    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'], env: environment });
    this.#child = child;
    this.#lastActivity = Date.now();
    child.on('error', (error) => {
      if (child.pid !== undefined) return;  // a failed kill of a child that has gone
      this.#exit = { code: null, signal: null };  // nothing runs that stop() or destroy() could end
      this.#markExited();
      this.#finish();
      this.destroy(new ProgramError(`cannot start ${program} (${file}): ${error.message}`,
                                    { program, code: 'SPAWN_FAILED', cause: error }));
    });
    child.on('exit', (code, exitSignal) => {
      this.#exit = { code, signal: exitSignal };
      clearTimeout(this.#killTimer);
      this.#markExited();
      this.#settle();
    });
    child.stdout.on('data', (chunk) => this.#onPcm(chunk));
    child.stdout.pause();  // until the start line: a failed start never delivers audio
    child.stdout.on('end', () => {
      this.#stdoutDone = true;
      this.#settle();
    });
    eachLine(child.stderr, (line) => this.#onLine(line), () => {
      this.#stderrDone = true;
      this.#settle();
    });
    if (signal) {
      this.#signal = signal;
      this.#onAbort = () => { this.stop(); };
      signal.addEventListener('abort', this.#onAbort, { once: true });
    }
    if (stallTimeout > 0) {
      this.#watch = setInterval(() => this.#checkStall(), Math.min(1000, stallTimeout / 4));
      this.#watch.unref();
    }
  }

  get pid() { return this.#child ? this.#child.pid : undefined; }

  // Resolves with the start line's { rate, channels }, or rejects with the
  // error that ended the capture before it started.
  started() { return this.#whenStarted; }

  // SIGTERM; resolves once the child has ended. The stream ends ('end') when
  // the consumer has read what the child delivered.
  stop() {
    if (this.#child && !this.#exit) {
      this.#stopRequested = true;
      this.#terminate();
    }
    return this.#exited;
  }

  _read() {
    if (!this.#wanted) {
      this.#wanted = true;
      this.#lastActivity = Date.now();
    }
    if (this.#started && this.#child) this.#child.stdout.resume();
  }

  _destroy(error, callback) {
    this.#finish();
    this.#markNotStarted(error || this.#notStarted());
    if (this.#child) {
      this.#discard = true;
      this.#child.stdout.resume();
      if (!this.#exit) {
        this.#stopRequested = true;
        this.#terminate();
      }
    }
    callback(error);
  }

  #onPcm(chunk) {
    this.#lastActivity = Date.now();
    if (this.#discard) return;
    if (!this.#started) {
      // Held until the start line, dropped with a failed start.
      this.#early.push(chunk);
      return;
    }
    if (!this.push(chunk)) {
      this.#wanted = false;
      this.#child.stdout.pause();
    }
  }

  #onLine(line) {
    this.#lastLine = line;
    this.emit('line', line);
    const parsed = parseLine(this.#program, line);
    if (!parsed) return;
    const { entry, fields } = parsed;
    if (entry.code) {
      if (!this.#failure) this.#failure = { entry, fields, line };
      return;
    }
    for (const event of entry.events) {
      if (event !== 'start') {
        this.emit(event, fields);
      } else if (!this.#started) {
        this.#started = true;
        const start = { rate: fields.rate, channels: fields.channels };
        this.#markStarted(start);
        this.emit('start', start);
        const early = this.#early;
        this.#early = [];
        for (const chunk of early) {
          if (!this.push(chunk)) this.#wanted = false;
        }
        if (this.#wanted && !this.#discard) this.#child.stdout.resume();
      }
    }
  }

  #checkStall() {
    if (this.#finished || this.#exit || this.#stall || this.#stopRequested) return;
    if (this.#started && !this.#wanted) return;  // the consumer holds the audio back, not the child
    const idle = Date.now() - this.#lastActivity;
    if (idle < this.#stallTimeout) return;
    this.#stall = this.#started ? `${this.#program} delivered no audio for ${idle} ms; it was stopped`
                                : `${this.#program} did not start within ${idle} ms; it was stopped`;
    this.#terminate();
  }

  #terminate() {
    this.#child.kill('SIGTERM');
    if (!this.#killTimer) {
      this.#killTimer = setTimeout(() => { if (!this.#exit) this.#child.kill('SIGKILL'); }, killAfter);
    }
  }

  // Once the child has ended and its last line is in: an error, or the end of
  // the stream after the rest of its PCM.
  #settle() {
    if (this.#finished || !this.#exit || !this.#stderrDone) return;
    const error = this.#outcome();
    if (error) {
      this.destroy(error);
      return;
    }
    if (!this.#stdoutDone) return;
    this.#finish();
    this.#markNotStarted(this.#notStarted());
    this.push(null);
  }

  #outcome() {
    const program = this.#program;
    const { code, signal } = this.#exit;
    const common = { program, status: code, signal, line: this.#lastLine };
    if (this.#failure && (code !== 0 || !this.#stopRequested)) {
      const { entry, fields, line } = this.#failure;
      return new ProgramError(entry.message(fields), { ...common, code: entry.code, line, fields });
    }
    if (this.#stall) return new ProgramError(this.#stall, { ...common, code: 'STALLED' });
    if (this.#stopRequested && (code === 0 || signal === 'SIGTERM' || signal === 'SIGKILL')) return null;
    if (signal) return new ProgramError(`${program} was killed by ${signal}`, { ...common, code: 'KILLED' });
    const said = this.#lastLine === null ? 'no line' : `the line "${this.#lastLine}"`;
    return new ProgramError(`${program} ended by itself with status ${code} and ${said}`, { ...common, code: 'EXITED' });
  }

  #notStarted() {
    return new ProgramError(`${this.#program} was stopped before it started`, { program: this.#program, code: 'STOPPED' });
  }

  #finish() {
    if (this.#finished) return;
    this.#finished = true;
    clearInterval(this.#watch);
    if (this.#signal) this.#signal.removeEventListener('abort', this.#onAbort);
  }
}

module.exports = { Capture };
