'use strict';

const { Capture } = require('./lib/capture.cjs');
const { ProgramError } = require('./lib/errors.cjs');
const { listInputs, outputRoute } = require('./lib/queries.cjs');

// What the machine plays, from oskelt: s16le mono PCM at `rate`.
function systemAudio(options = {}) {
  const args = [];
  if (options.rate !== undefined) args.push('--rate', String(options.rate));
  if (options.channels !== undefined) args.push('--channels', String(options.channels));
  return new Capture('oskelt', args, options);
}

// A microphone, from pindrel: s16le mono PCM at 16000 Hz, from the default
// input or the one whose UID listInputs() gave.
function microphone(options = {}) {
  const args = options.uid === undefined || options.uid === null ? [] : ['--uid', String(options.uid)];
  return new Capture('pindrel', args, options);
}

module.exports = { systemAudio, microphone, listInputs, outputRoute, ProgramError };
