// Captures over scripted children: how each way a child starts, runs and
// ends reaches the consumer.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import lines from '../../lib/lines.cjs';
import { microphone, systemAudio } from '../../index.js';
import { fake, fakeBinary, notExecutable, outcome, packageWithoutPrograms, pcmFile } from '../support/fake.mjs';

const bare = packageWithoutPrograms();

const startLine = { oskelt: '[oskelt] 开始采集系统音频 → 16000Hz 1ch s16le', pindrel: '[pindrel] 开始采集 16000Hz 1ch s16le' };
const capture = { oskelt: systemAudio, pindrel: microphone };
const sample = (line) => line.replace(/\bREASON\b/g, 'Connection refused').replace(/\bNAME\b/g, 'sandbox_out')
  .replace(/\bARG\b/g, '--bogus').replace(/\bN\b/g, '-6').replace(/: $/, ': something else');
const quote = (text) => `'${text.replace(/'/g, "'\\''")}'`;

test('each line that ends a program reaches the consumer as an error with its code, status and line', async () => {
  const ending = lines.table.filter((entry) => entry.code);
  await Promise.all(ending.map(async (entry) => {
    const line = sample(entry.guide);
    // PCM before the line: a failed start must deliver none of it.
    const script = `head -c 6400 /dev/zero; printf '%s\\n' ${quote(line)} >&2; exit ${entry.status}`;
    const stream = capture[entry.program](fake(script));
    const [result, rejected] = await Promise.all([outcome(stream), stream.started().then(() => null, (e) => e)]);
    assert.deepEqual(result.events, ['error'], line);
    assert.equal(result.data.length, 0, line);
    assert.equal(result.error.name, 'ProgramError');
    assert.equal(result.error.code, entry.code, line);
    assert.equal(result.error.status, entry.status, line);
    assert.equal(result.error.line, line);
    assert.equal(result.error.program, entry.program);
    assert.equal(rejected, result.error, line);
  }));
});

// Node resumes a child's output once the child has exited: PCM read then,
// before any start line, is still held back, and goes with a failed start;
// after a start line that comes late, it comes first and whole.
test('PCM read after the child exits, before its last line, waits for the start line', async () => {
  const failure = "[pindrel] 设置设备失败 -5";
  const cases = [
    { what: 'a failed start', line: failure, status: 2, events: ['error'], bytes: 0 },
    { what: 'a start line, then a failure', line: startLine.pindrel, then: failure, status: 2,
      events: ['start', 'format', 'error'], bytes: 6400 },
  ];
  for (const c of cases) {
    // The line comes from a process that outlives the child, 300 ms on.
    const lines = [c.line, c.then].filter(Boolean).map((l) => `printf '%s\\n' ${quote(l)} >&2;`).join(' ');
    const script = `head -c 6400 ${pcmFile}; (sleep 0.3; ${lines}) & exit ${c.status}`;
    const { events, data, error } = await outcome(microphone(fake(script)));
    assert.deepEqual(events, c.events, c.what);
    assert.equal(data.length, c.bytes, c.what);
    if (c.bytes > 0) assert.ok(data.equals(readFileSync(pcmFile).subarray(0, c.bytes)), c.what);
    assert.equal(error.code, 'NO_DEVICE', c.what);
  }
});

test('the start line starts the stream, the PCM comes whole and in order, and stop() ends it', async () => {
  for (const program of ['oskelt', 'pindrel']) {
    // Odd-sized writes, some before the start line, and a pause in the middle.
    const script = `head -c 100001 ${pcmFile}; printf '%s\\n' ${quote(startLine[program])} >&2;` +
      ` trap 'exit 0' TERM; sleep 0.2; tail -c +100002 ${pcmFile}; while :; do sleep 0.05; done`;
    const stream = capture[program](fake(script, { stallTimeout: 0 }));
    const formats = [];
    stream.on('format', (f) => formats.push(f));
    const started = await stream.started();
    assert.deepEqual(started, { rate: 16000, channels: 1 });
    assert.deepEqual(formats, program === 'pindrel' ? [{ rate: 16000, channels: 1, bits: 16 }] : []);
    const result = outcome(stream);
    setTimeout(() => stream.stop(), 1000);
    const { events, data, error } = await result;
    assert.equal(error, null, program);
    assert.deepEqual(events, ['end'], program);
    assert.ok(data.equals(readFileSync(`${pcmFile}`)), `${program}: ${data.length} bytes`);
  }
});

test('a child that ends by itself after the start is an error, never a quiet end', async () => {
  const start = quote(startLine.oskelt);
  const cases = [
    [`printf '%s\\n' ${start} >&2; exit 0`, 'EXITED', 0, null],
    [`printf '%s\\n' ${start} >&2; printf 'something else\\n' >&2; exit 3`, 'EXITED', 3, null],
    [`printf '%s\\n' ${start} >&2; kill -KILL $$`, 'KILLED', null, 'SIGKILL'],
    [`printf '%s\\n' ${start} >&2; kill -SEGV $$`, 'KILLED', null, 'SIGSEGV'],
  ];
  for (const [script, code, status, signal] of cases) {
    const { events, error } = await outcome(systemAudio(fake(script)));
    assert.deepEqual(events, ['start', 'error'], script);
    assert.deepEqual([error.code, error.status, error.signal], [code, status, signal], script);
  }
});

test('a child that stops writing, or never starts, is stopped and reported', async () => {
  const cases = [
    [`printf '%s\\n' ${quote(startLine.pindrel)} >&2; head -c 3200 /dev/zero; exec sleep 60`, ['start', 'format', 'error'], /delivered no audio/],
    ['exec sleep 60', ['error'], /did not start within/],
    // Deaf to SIGTERM: killed after it.
    [`trap '' TERM; printf '%s\\n' ${quote(startLine.pindrel)} >&2; while :; do sleep 0.1; done`, ['start', 'format', 'error'], /delivered no audio/],
  ];
  for (const [script, expected, message] of cases) {
    const began = Date.now();
    const { events, error } = await outcome(microphone(fake(script, { stallTimeout: 600 })));
    assert.deepEqual(events, expected, script);
    assert.equal(error.code, 'STALLED', script);
    assert.match(error.message, message);
    assert.ok(Date.now() - began < 9000, `${Date.now() - began} ms`);
  }
});

test('a consumer that does not read is no stall', async () => {
  const stream = microphone(fake(`printf '%s\\n' ${quote(startLine.pindrel)} >&2; trap 'exit 0' TERM;` +
                                 ' while :; do head -c 3200 /dev/zero; sleep 0.1; done', { stallTimeout: 300 }));
  await stream.started();
  stream.pause();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const result = outcome(stream);
  await stream.stop();
  stream.resume();  // what the child delivered is there to read, then the end
  const { events, error, data } = await result;
  assert.equal(error, null);
  assert.deepEqual(events, ['end']);
  assert.ok(data.length >= 3200, `${data.length} bytes`);
});

test('stop() or an abort before the start line ends the stream without a start', async () => {
  const slow = `sleep 2; printf '%s\\n' ${quote(startLine.oskelt)} >&2; exec sleep 60`;
  const stopped = systemAudio(fake(slow));
  const stoppedResult = outcome(stopped);
  setTimeout(() => stopped.stop(), 100);
  const controller = new AbortController();
  const aborted = systemAudio(fake(slow, { signal: controller.signal }));
  const abortedResult = outcome(aborted);
  setTimeout(() => controller.abort(), 100);
  for (const [stream, result] of [[stopped, stoppedResult], [aborted, abortedResult]]) {
    const { events, error } = await result;
    assert.equal(error, null);
    assert.deepEqual(events, ['end']);
    await assert.rejects(stream.started(), { code: 'STOPPED' });
  }
});

test('an aborted signal starts nothing', async () => {
  const stream = systemAudio(fake(`touch ${fakeBinary}.ran`, { signal: AbortSignal.abort() }));
  const { events } = await outcome(stream);
  assert.deepEqual(events, ['end']);
  assert.equal(stream.pid, undefined);
  await stream.stop();
  assert.equal(existsSync(`${fakeBinary}.ran`), false);
});

test('a program that cannot be started is an error', async () => {
  for (const [options, code] of [
    [{ binary: '/nonexistent/oskelt' }, 'SPAWN_FAILED'],
    [{ binary: notExecutable }, 'SPAWN_FAILED'],
    [{ env: { PATH: '/nonexistent' } }, 'BINARY_NOT_FOUND'],
  ]) {
    const stream = bare.systemAudio(options);
    const { events, error } = await outcome(stream);
    assert.deepEqual(events, ['error'], JSON.stringify(options));
    assert.equal(error.code, code);
    await assert.rejects(stream.started(), { code });
  }
});

test('a line cut between writes, inside a character, is read whole', async () => {
  // 采 is E9 87 87.
  const script = "printf '[oskelt] 开始\\351\\207' >&2; sleep 0.2; printf '\\207集系统音频 → 22050Hz 2ch s16le\\n' >&2;" +
    " trap 'exit 0' TERM; while :; do head -c 960 /dev/zero; sleep 0.03; done";
  const stream = systemAudio(fake(script));
  assert.deepEqual(await stream.started(), { rate: 22050, channels: 2 });
  await stream.stop();
});

test('destroy() ends the child with SIGTERM, before its output closes', async () => {
  const script = `trap 'touch ${fakeBinary}.terminated; exit 0' TERM; printf '%s\\n' ${quote(startLine.pindrel)} >&2;` +
    ' while :; do head -c 3200 /dev/zero; sleep 0.1; done';
  const stream = microphone(fake(script));
  const lines = [];
  stream.on('line', (line) => lines.push(line));
  await stream.started();
  stream.destroy();
  await stream.stop();
  assert.ok(existsSync(`${fakeBinary}.terminated`), 'no SIGTERM');
  assert.throws(() => process.kill(stream.pid, 0), { code: 'ESRCH' });
  assert.deepEqual(lines, [startLine.pindrel]);
});
