// record_package.mjs: the parent of record.mjs written on the npm package
// oskelt-pindrel instead of child_process. It records what the machine plays
// and the microphone side by side, each into a WAV file, and says in words
// what went wrong when a program fails.
//
//   node record_package.mjs [--oskelt PATH] [--pindrel PATH] [--rate HZ] [--uid UID] SECONDS SYSTEM.wav MIC.wav
//
// PATH names a program (default: the copy in the package, else PATH); HZ is
// oskelt's rate (default 16000); UID names the microphone, as listInputs()
// gives it (default: the default input).
import { closeSync, openSync, unlinkSync, writeSync } from 'node:fs';
// In an application: from 'oskelt-pindrel'.
import { microphone, systemAudio } from '../js/index.js';
import { parseArguments, wavHeader, wavHeaderBytes } from './wav_parent.mjs';

// Writes exactly `seconds` of the capture's PCM into a WAV file. Resolves
// with null on success, or with a sentence saying what went wrong.
async function record({ name, capture, rate, seconds, wavPath }) {
  const wanted = Math.round(seconds * rate) * 2;
  const wav = openSync(wavPath, 'w');
  writeSync(wav, wavHeader(rate, 0));
  let written = 0;
  let failure = null;
  capture.on('line', (line) => process.stderr.write(`${line}\n`));
  // The audio comes at its own pace; a capture that delivers too little is stopped.
  const deadline = setTimeout(() => {
    failure = `${name} delivered ${written} of ${wanted} bytes in ${seconds + 15} s; it was stopped`;
    capture.stop();
  }, (seconds + 15) * 1000);
  try {
    // Ends with the stream's end after stop(); throws the ProgramError of a
    // failed start or of a program that died, in words, with its code.
    for await (const chunk of capture) {
      if (written === wanted) continue;
      const part = chunk.subarray(0, wanted - written);
      writeSync(wav, part);
      written += part.length;
      if (written === wanted) capture.stop();
    }
  } catch (error) {
    failure = error.message;
  }
  clearTimeout(deadline);
  if (!failure && written < wanted) failure = `${name} ended after ${written} of ${wanted} bytes`;
  if (!failure) writeSync(wav, wavHeader(rate, written), 0, wavHeaderBytes, 0);
  closeSync(wav);
  if (failure) unlinkSync(wavPath);
  return failure;
}

const options = parseArguments('record_package.mjs', process.argv.slice(2));
const failures = (await Promise.all([
  record({ name: 'oskelt', capture: systemAudio({ rate: options.rate, binary: options.oskelt }), rate: options.rate,
           seconds: options.seconds, wavPath: options.systemWav }),
  record({ name: 'pindrel', capture: microphone({ uid: options.uid, binary: options.pindrel }), rate: 16000,
           seconds: options.seconds, wavPath: options.micWav }),
])).filter((failure) => failure !== null);

if (failures.length > 0) {
  for (const failure of failures) process.stderr.write(`record_package.mjs: recording failed: ${failure}\n`);
  process.exit(1);
}
process.stderr.write(`record_package.mjs: ${options.seconds} s of system audio in ${options.systemWav}, ` +
                     `of the microphone in ${options.micWav}\n`);
