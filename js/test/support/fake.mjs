// A scripted stand-in for either program: it runs the shell text it is given,
// so that each test says what the child prints, writes and how it ends.
import { randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = mkdtempSync(join(tmpdir(), 'oskelt-pindrel-fake-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
export const fakeBinary = join(dir, 'fake-program');
writeFileSync(fakeBinary, '#!/bin/sh\neval "$FAKE_SCRIPT"\n');
chmodSync(fakeBinary, 0o755);
export const notExecutable = join(dir, 'not-executable');
writeFileSync(notExecutable, '#!/bin/sh\n');
chmodSync(notExecutable, 0o644);
// PCM for a fake to write: random, so that a lost or reordered byte shows.
export const pcmFile = join(dir, 'pcm');
writeFileSync(pcmFile, randomBytes(200001));

// Options for systemAudio() and the rest that start the fake with SCRIPT.
export function fake(script, more = {}) {
  return { binary: fakeBinary, env: { PATH: process.env.PATH, FAKE_SCRIPT: script }, ...more };
}

// The outcome of a capture: its events in order, the bytes it delivered and
// its error, once it has closed.
export function outcome(capture) {
  return new Promise((resolve) => {
    const events = [];
    const chunks = [];
    let error = null;
    for (const name of ['start', 'format', 'device', 'end']) capture.on(name, (value) => events.push(name));
    capture.on('data', (chunk) => chunks.push(chunk));
    capture.on('error', (e) => { error = e; events.push('error'); });
    capture.on('close', () => resolve({ events, data: Buffer.concat(chunks), error }));
  });
}

// The package loaded from a copy with no programs inside, whatever this
// checkout's js/bin holds once a release has filled it.
export function packageWithoutPrograms() {
  const source = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
  const copy = join(dir, 'bare-package');
  cpSync(join(source, 'lib'), join(copy, 'lib'), { recursive: true });
  copyFileSync(join(source, 'index.cjs'), join(copy, 'index.cjs'));
  return createRequire(import.meta.url)(join(copy, 'index.cjs'));
}
