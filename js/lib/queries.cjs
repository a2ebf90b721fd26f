'use strict';

const { spawn } = require('node:child_process');
const { findBinary } = require('./binary.cjs');
const { ProgramError } = require('./errors.cjs');
const { routeWords } = require('./lines.cjs');

const defaultTimeout = 10000;

function badOutput(args, text) {
  return new ProgramError(`pindrel ${args.join(' ')} printed what it never prints: ${JSON.stringify(text)}`,
                          { program: 'pindrel', code: 'BAD_OUTPUT', status: 0 });
}

// Runs pindrel with ARGS to its end and resolves with PARSE of its standard
// output, or rejects with a ProgramError.
function query(args, { binary, env, timeout = defaultTimeout } = {}, parse) {
  return new Promise((resolve, reject) => {
    const environment = env || process.env;
    let file;
    try {
      file = findBinary('pindrel', { binary, env: environment });
    } catch (error) {
      reject(error);
      return;
    }
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'], env: environment });
    const out = [];
    const err = [];
    let settled = false;
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeout);
    const fail = (message, fields) => {
      reject(new ProgramError(message, { program: 'pindrel', ...fields }));
    };
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', (error) => {
      if (child.pid !== undefined || settled) return;
      settled = true;
      clearTimeout(timer);
      fail(`cannot start pindrel (${file}): ${error.message}`, { code: 'SPAWN_FAILED', cause: error });
    });
    child.on('close', (status, signal) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      const lines = Buffer.concat(err).toString('utf8').split('\n').filter((line) => line !== '');
      const line = lines.length > 0 ? lines[lines.length - 1] : null;
      const what = `pindrel ${args.join(' ')}`;
      if (timedOut) {
        fail(`${what} gave no answer within ${timeout} ms; it was killed`, { code: 'TIMEOUT', signal, line });
      } else if (signal) {
        fail(`${what} was killed by ${signal}`, { code: 'KILLED', signal, line });
      } else if (status !== 0) {
        fail(`${what} ended with status ${status}${line ? `: ${line}` : ''}`, { code: 'EXITED', status, line });
      } else {
        try {
          resolve(parse(Buffer.concat(out).toString('utf8')));
        } catch (error) {
          reject(error);
        }
      }
    });
  });
}

// One line per input, DESCRIPTION<TAB>UID<LF>; a description may hold a tab,
// a UID not.
function parseInputs(text) {
  if (text === '') return [];
  if (!text.endsWith('\n')) throw badOutput(['--list'], text);
  return text.slice(0, -1).split('\n').map((line) => {
    const tab = line.lastIndexOf('\t');
    if (tab < 0) throw badOutput(['--list'], line);
    return { name: line.slice(0, tab), uid: line.slice(tab + 1) };
  });
}

function parseRoute(text) {
  const word = text.endsWith('\n') ? text.slice(0, -1) : null;
  if (!routeWords.includes(word)) throw badOutput(['--route'], text);
  return word;
}

const listInputs = (options) => query(['--list'], options, parseInputs);
const outputRoute = (options) => query(['--route'], options, parseRoute);

module.exports = { listInputs, outputRoute, parseInputs, parseRoute };
