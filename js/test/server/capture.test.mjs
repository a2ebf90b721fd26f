// Both captures against the private server that scripts/test-js started,
// with tones playing into its output and its microphone.
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { listInputs, microphone, outputRoute, systemAudio } from '../../index.js';
import { outcome } from '../support/fake.mjs';
import { dominantFrequency, rms, samples, toneAmplitude } from '../support/pcm.mjs';
import { noServerEnv, oskelt, pindrel, playTone, repository } from '../support/server.mjs';

const systemTone = 440;
const micTone = 1000;
let tones = [];
before(() => { tones = [playTone('sandbox_out', systemTone), playTone('mic_feed', micTone)]; });
after(() => Promise.all(tones.map((tone) => tone.stop())));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const captures = [
  { name: 'oskelt', start: () => systemAudio({ rate: 22050 }), rate: 22050, frequency: systemTone },
  { name: 'pindrel', start: () => microphone(), rate: 16000, frequency: micTone },
];

// Reads a capture, noting when each chunk came.
function record(stream) {
  const chunks = [];
  stream.on('data', (chunk) => chunks.push({ at: Date.now(), bytes: chunk.length, chunk }));
  return chunks;
}

function expectTone(t, name, pcm, rate, frequency) {
  const x = samples(pcm);
  const heard = dominantFrequency(x, rate);
  const amplitude = toneAmplitude(x, rate, frequency);
  t.diagnostic(`${name}: ${(x.length / rate).toFixed(2)} s, ${heard} Hz, amplitude ${amplitude.toFixed(3)}`);
  assert.ok(Math.abs(heard - frequency) <= 3, `${name}: ${heard} Hz`);
  assert.ok(amplitude > 0.4 && amplitude < 0.6, `${name}: amplitude ${amplitude}`);
}

test('both captures hear their tones, and stop() ends each with a clean end', async (t) => {
  await Promise.all(captures.map(async ({ name, start, rate, frequency }) => {
    const stream = start();
    const formats = [];
    stream.on('format', (format) => formats.push(format));
    const chunks = record(stream);
    const result = outcome(stream);
    assert.deepEqual(await stream.started(), { rate, channels: 1 });
    await sleep(2500);
    await stream.stop();
    const { events, data, error } = await result;
    assert.equal(error, null, name);
    assert.deepEqual(events.filter((e) => e !== 'format'), ['start', 'end'], name);
    assert.equal(formats.length, 1, name);
    assert.equal(formats[0].bits, name === 'oskelt' ? 32 : 16);
    assert.ok(data.length >= 2 * rate * 2 * 0.8, `${name}: ${data.length} bytes`);
    assert.equal(data.length, chunks.reduce((sum, c) => sum + c.bytes, 0));
    // The tone, once it has reached the capture.
    expectTone(t, name, data.subarray(2 * Math.round(rate * 0.5)), rate, frequency);
    assert.throws(() => process.kill(stream.pid, 0), { code: 'ESRCH' }, `${name} still runs`);
  }));
});

test('a consumer paused for 20 s loses nothing: the count of bytes stays on the clock', { timeout: 90000 }, async (t) => {
  await Promise.all(captures.map(async ({ name, start, rate, frequency }) => {
    const stream = start();
    const chunks = record(stream);
    await stream.started();
    await sleep(1000);
    stream.pause();
    let largest = 0;
    for (let waited = 0; waited < 20000; waited += 500) {
      await sleep(500);
      largest = Math.max(largest, stream.readableLength);
    }
    // What waits in JavaScript stays within the stream's own bound.
    assert.ok(largest <= stream.readableHighWaterMark + 65536, `${name}: ${largest} bytes held`);
    stream.resume();
    await sleep(4000);
    const result = outcome(stream);
    await stream.stop();
    assert.equal((await result).error, null);
    const elapsed = (chunks[chunks.length - 1].at - chunks[0].at) / 1000;
    const arrived = (chunks.reduce((sum, c) => sum + c.bytes, 0) - chunks[0].bytes) / 2 / rate;
    t.diagnostic(`${name}: ${arrived.toFixed(3)} s of audio in ${elapsed.toFixed(3)} s, at most ${largest} bytes held`);
    assert.ok(elapsed > 24, `${name}: ${elapsed} s`);
    assert.ok(Math.abs(elapsed - arrived) < 0.3, `${name}: ${arrived} s of audio in ${elapsed} s`);
    // No hole in the tone: every 20 ms after the first second holds it.
    const x = samples(Buffer.concat(chunks.map((c) => c.chunk)));
    const window = rate / 50;
    for (let at = rate; at + window <= x.length; at += window) {
      assert.ok(rms(x, at, at + window) > 0.1, `${name}: silence at ${(at / rate).toFixed(2)} s`);
    }
    expectTone(t, name, Buffer.concat(chunks.map((c) => c.chunk)).subarray(-2 * rate * 2), rate, frequency);
  }));
});

test('an abort ends each capture as stop() does; a killed child is an error', async () => {
  await Promise.all(captures.map(async ({ name, start }) => {
    const controller = new AbortController();
    const aborted = name === 'oskelt' ? systemAudio({ signal: controller.signal }) : microphone({ signal: controller.signal });
    const abortedResult = outcome(aborted);
    await aborted.started();
    await sleep(500);
    controller.abort();
    const { events, error } = await abortedResult;
    assert.equal(error, null, name);
    assert.equal(events[events.length - 1], 'end', name);

    const killed = start();
    const killedResult = outcome(killed);
    await killed.started();
    await sleep(500);
    process.kill(killed.pid, 'SIGKILL');
    const ended = await killedResult;
    assert.equal(ended.events.includes('end'), false, name);
    assert.equal(ended.error.code, 'KILLED', name);
    assert.equal(ended.error.signal, 'SIGKILL');
    assert.equal(ended.error.status, null);
  }));
});

test('a uid that names no input: status 2, its code and line, and no audio', async () => {
  for (const uid of ['no_such_input', 'sandbox_out.monitor', '']) {
    const stream = microphone({ uid });
    const { events, data, error } = await outcome(stream);
    assert.deepEqual(events, ['error'], uid);
    assert.equal(data.length, 0);
    assert.equal(error.code, 'NO_DEVICE');
    assert.equal(error.status, 2);
    assert.equal(error.line, '[pindrel] 设置设备失败 -5');
    assert.equal(error.number, -5);
    await assert.rejects(stream.started(), { code: 'NO_DEVICE' });
  }
});

test('a uid that names the microphone: the device, then the start', async (t) => {
  const stream = microphone({ uid: 'virtual_mic' });
  const devices = [];
  stream.on('device', (device) => devices.push(device));
  const chunks = record(stream);
  await stream.started();
  assert.deepEqual(devices, [{ uid: 'virtual_mic' }]);
  await sleep(2000);
  await stream.stop();
  expectTone(t, 'pindrel --uid', Buffer.concat(chunks.map((c) => c.chunk)).subarray(16000), 16000, micTone);
});

test('listInputs() and outputRoute() give what pindrel prints', async () => {
  const printed = (arg) => spawnSync(pindrel, [arg], { encoding: 'utf8' }).stdout;
  const inputs = await listInputs();
  assert.deepEqual(inputs, [{ name: 'Virtual Microphone', uid: 'virtual_mic' }]);
  assert.equal(inputs.map((i) => `${i.name}\t${i.uid}\n`).join(''), printed('--list'));
  const route = await outputRoute();
  assert.equal(route, 'unknown');  // a null sink
  assert.equal(`${route}\n`, printed('--route'));
});

test('no server: each capture fails at once with its code and line; the queries answer as pindrel does', async () => {
  const env = { ...noServerEnv(), OSKELT_BINARY: process.env.OSKELT_BINARY, PINDREL_BINARY: pindrel };
  const began = Date.now();
  const [system, mic] = await Promise.all([outcome(systemAudio({ env })), outcome(microphone({ env }))]);
  assert.ok(Date.now() - began < 10000, `${Date.now() - began} ms`);
  for (const [{ events, error }, program, line] of [
    [system, 'oskelt', /^\[oskelt\] 错误: cannot connect to the audio server: .+$/],
    [mic, 'pindrel', /^\[pindrel\] AudioQueueNewInput 失败 -6$/],
  ]) {
    assert.deepEqual(events, ['error'], program);
    assert.equal(error.code, 'NO_SERVER', program);
    assert.equal(error.status, 1, program);
    assert.match(error.line, line);
    assert.match(error.message, /could not reach the audio server/);
  }
  assert.deepEqual(await listInputs({ env }), []);
  assert.equal(await outputRoute({ env }), 'unknown');
});

// examples/record_package.mjs, run as a user would run it.
test('the example parent on the package records both programs into WAV files', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'oskelt-pindrel-example-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // Not spawnSync: the tones are fed from this process's event loop.
  const run = (env, seconds, rate) => new Promise((resolve) => {
    execFile(process.execPath, [join(repository, 'examples/record_package.mjs'), '--oskelt', oskelt, '--pindrel', pindrel,
                                '--rate', String(rate), String(seconds), join(dir, 'system.wav'), join(dir, 'mic.wav')],
             { env, timeout: 60000 }, (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stderr }));
  });

  const done = await run(process.env, 2, 22050);
  assert.equal(done.status, 0, done.stderr);
  assert.match(done.stderr, /^record_package\.mjs: 2 s of system audio in .*system\.wav, of the microphone in .*mic\.wav$/m);
  for (const [file, rate, frequency] of [['system.wav', 22050, systemTone], ['mic.wav', 16000, micTone]]) {
    const wav = readFileSync(join(dir, file));
    assert.equal(wav.length, 44 + 2 * rate * 2, file);
    assert.equal(wav.toString('ascii', 0, 4) + wav.toString('ascii', 8, 16) + wav.toString('ascii', 36, 40), 'RIFFWAVEfmt data');
    assert.deepEqual([wav.readUInt16LE(20), wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt32LE(40)], [1, 1, rate, 2 * rate * 2]);
    expectTone(t, `example ${file}`, wav.subarray(44 + rate), rate, frequency);
  }

  const failed = await run(noServerEnv(), 1, 16000);
  assert.equal(failed.status, 1, failed.stderr);
  assert.match(failed.stderr, /^record_package\.mjs: recording failed: oskelt could not reach the audio server \(.+\)\. Is PulseAudio or PipeWire running in this session\?$/m);
  assert.match(failed.stderr, /^record_package\.mjs: recording failed: pindrel could not reach the audio server \(-6\)\. Is PulseAudio or PipeWire running in this session\?$/m);
  assert.deepEqual(readdirSync(dir), []);
});
