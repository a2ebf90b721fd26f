// The private audio server that scripts/test-js started (its env is ours),
// the built programs it named, and tones played into the server's sinks.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repository = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const oskelt = process.env.OSKELT_BINARY;
export const pindrel = process.env.PINDREL_BINARY;
export const serverKind = process.env.AUDIO_SERVER_KIND;
if (!oskelt || !pindrel || !serverKind) {
  throw new Error('run by scripts/test-js: OSKELT_BINARY, PINDREL_BINARY and a private server\'s env are needed');
}

// A sine of FREQUENCY and AMPLITUDE on both channels into SINK, through pacat,
// until stopped. pacat takes it at the pace of playback.
export function playTone(sink, frequency, amplitude = 0.5) {
  const rate = 48000;
  const player = spawn('pacat', ['--playback', '--raw', `--device=${sink}`, '--format=s16le', `--rate=${rate}`,
                                 '--channels=2', '--latency-msec=300'], { stdio: ['pipe', 'ignore', 'inherit'] });
  let frame = 0;
  let stopping = false;
  const block = () => {
    const frames = 4800;
    const out = Buffer.alloc(frames * 4);
    for (let i = 0; i < frames; i++, frame++) {
      const value = Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * frequency * (frame % rate)) / rate));
      out.writeInt16LE(value, 4 * i);
      out.writeInt16LE(value, 4 * i + 2);
    }
    return out;
  };
  const feed = () => {
    while (!stopping && player.stdin.write(block()));
    if (!stopping) player.stdin.once('drain', feed);
  };
  player.stdin.on('error', () => {});
  feed();
  return {
    stop() {
      stopping = true;
      player.kill('SIGTERM');
      return new Promise((resolve) => (player.exitCode !== null || player.signalCode !== null
        ? resolve() : player.once('exit', resolve)));
    },
  };
}

// An environment in which no audio server can be reached, as the C++ tests
// make it.
export function noServerEnv() {
  const dir = mkdtempSync(join(tmpdir(), 'oskelt-pindrel-none-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const result = spawnSync(join(repository, 'tests/harness/without-audio-server'), [dir, 'env', '-0'], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`without-audio-server: ${result.stderr}`);
  const env = {};
  for (const entry of result.stdout.split('\0')) {
    const at = entry.indexOf('=');
    if (at > 0) env[entry.slice(0, at)] = entry.slice(at + 1);
  }
  return env;
}
