// record.mjs: a parent application in JavaScript, as a desktop application
// built on Node.js would start the two programs. It records what the machine
// plays (oskelt) and the microphone (pindrel) side by side, each into a WAV
// file, passes their diagnostic lines on, ends both with SIGTERM and checks
// that each left with status 0. Plain Node.js, no packages.
//
//   node record.mjs [--oskelt PATH] [--pindrel PATH] [--rate HZ] [--uid UID] SECONDS SYSTEM.wav MIC.wav
//
// PATH defaults to the program's name, found in PATH; HZ is oskelt's rate
// (default 16000; pindrel always records at 16000 Hz); UID names the
// microphone, as "pindrel --list" shows it (default: the default input).
import { spawn } from 'node:child_process';
import { closeSync, openSync, unlinkSync, writeSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { parseArguments, wavHeader, wavHeaderBytes } from './wav_parent.mjs';

// What a failed end means, for a person rather than a program. The lines
// and statuses are those of the guide for parent applications.
function explain(name, code, signal, lastLine) {
  if (signal === 'SIGPIPE') return `${name} was stopped because its audio pipe closed`;
  if (signal) return `${name} was stopped by the signal ${signal}`;
  const reason = lastLine.replace(/^\[\w+\] (错误: )?/, '');
  const cases = [
    [/cannot connect to the audio server: (.*)|AudioQueueNewInput 失败 -6$/,
     (m) => `${name} could not reach the audio server${m[1] ? ` (${m[1]})` : ''}. Is PulseAudio or PipeWire running in this session?`],
    [/^设置设备失败/, () => `${name} could not find the chosen microphone. Pick one from "pindrel --list".`],
    [/^没有找到显示器$/, () => `${name} found no audio output to record from.`],
    [/^sample rate (-?\d+) Hz is outside/, (m) => `${name} cannot record at ${m[1]} Hz: choose a rate from 1 to 384000.`],
    [/^写入标准输出失败:? (.*)/, (m) => `${name} could not hand over its audio: ${m[1]}.`],
    [/^(AudioQueueStart|AllocateBuffer) 失败/, () => `${name} could not start recording: the audio server refused or went away.`],
  ];
  for (const [pattern, say] of cases) {
    const m = reason.match(pattern);
    if (m) return say(m);
  }
  return `${name} stopped with status ${code}${lastLine ? `: ${lastLine}` : ' and no message'}`;
}

// Starts one program and writes exactly `seconds` of its PCM into a WAV file.
// Resolves with null on success, or with a sentence saying what went wrong.
function record({ name, path, args, rate, seconds, wavPath }) {
  return new Promise((resolve) => {
    const wanted = Math.round(seconds * rate) * 2;
    const wav = openSync(wavPath, 'w');
    writeSync(wav, wavHeader(rate, 0));  // rewritten with the length at the end
    let written = 0;
    let lastLine = '';
    let stopping = false;
    let timedOut = false;
    let startError = null;

    const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    // Generous: connecting takes a moment, and the audio comes at its own pace.
    const deadline = setTimeout(() => {
      timedOut = true;
      child.kill('SIGTERM');
    }, (seconds + 15) * 1000);

    // The diagnostic lines, passed on as they come; the last one tells why a
    // program ended early.
    createInterface({ input: child.stderr }).on('line', (line) => {
      process.stderr.write(`${line}\n`);
      lastLine = line;
    });

    child.stdout.on('data', (chunk) => {
      if (written >= wanted) return;
      const part = chunk.subarray(0, wanted - written);
      writeSync(wav, part);
      written += part.length;
      if (written === wanted && !stopping) {
        stopping = true;
        child.kill('SIGTERM');  // the orderly end: status 0, no line
      }
    });

    child.on('error', (error) => { startError = error; });
    child.on('close', (code, signal) => {
      clearTimeout(deadline);
      if (written === wanted) writeSync(wav, wavHeader(rate, written), 0, wavHeaderBytes, 0);
      closeSync(wav);
      let failure = null;
      if (startError) {
        failure = `cannot start ${name} (${path}): ${startError.message}`;
      } else if (timedOut) {
        failure = `${name} delivered ${written} of ${wanted} bytes in ${seconds + 15} s; it was stopped`;
      } else if (written < wanted) {
        failure = explain(name, code, signal, lastLine);  // it ended on its own
      } else if (code !== 0) {
        failure = `${name} did not stop cleanly: ${explain(name, code, signal, lastLine)}`;
      }
      if (failure) unlinkSync(wavPath);
      resolve(failure);
    });
  });
}

const options = parseArguments('record.mjs', process.argv.slice(2));
const failures = (await Promise.all([
  record({ name: 'oskelt', path: options.oskelt ?? 'oskelt', args: ['--rate', String(options.rate)], rate: options.rate,
           seconds: options.seconds, wavPath: options.systemWav }),
  record({ name: 'pindrel', path: options.pindrel ?? 'pindrel', args: options.uid === undefined ? [] : ['--uid', options.uid],
           rate: 16000, seconds: options.seconds,
           wavPath: options.micWav }),
])).filter((failure) => failure !== null);

if (failures.length > 0) {
  for (const failure of failures) process.stderr.write(`record.mjs: recording failed: ${failure}\n`);
  process.exit(1);
}
process.stderr.write(`record.mjs: ${options.seconds} s of system audio in ${options.systemWav}, ` +
                     `of the microphone in ${options.micWav}\n`);
