'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { ProgramError } = require('./errors.cjs');

const packageDir = path.join(__dirname, '..');
const environmentNames = { oskelt: 'OSKELT_BINARY', pindrel: 'PINDREL_BINARY' };
const bundledArchitectures = ['x64', 'arm64'];

// Electron cannot start a program inside app.asar; electron-builder's
// asarUnpack and Forge's unpackDir put it in app.asar.unpacked instead.
function outsideAsar(dir) {
  return dir.replace(/([\\/])app\.asar(?=[\\/]|$)/, '$1app.asar.unpacked');
}

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Which file to start for PROGRAM: the `binary` option, else the environment
// variable, else the copy bundled for this architecture, else the first on
// PATH. Throws a ProgramError (BINARY_NOT_FOUND) that says where it looked.
function findBinary(program, {
  binary, env = process.env, dir = packageDir, platform = process.platform, arch = process.arch,
} = {}) {
  if (binary) return binary;
  const variable = environmentNames[program];
  if (env[variable]) return env[variable];
  const looked = [];
  if (platform === 'linux' && bundledArchitectures.includes(arch)) {
    const bundled = path.join(outsideAsar(dir), 'bin', `linux-${arch}`, program);
    if (isExecutableFile(bundled)) return bundled;
    looked.push(bundled);
  } else {
    looked.push(`no copy bundled for ${platform}-${arch}`);
  }
  for (const entry of (env.PATH || '').split(path.delimiter)) {
    if (!entry) continue;
    const candidate = path.join(entry, program);
    if (isExecutableFile(candidate)) return candidate;
  }
  looked.push(`PATH (${env.PATH || 'unset'})`);
  throw new ProgramError(
    `cannot find ${program}: looked in ${looked.join(', ')}; name it with the binary option or ${variable}`,
    { program, code: 'BINARY_NOT_FOUND' });
}

module.exports = { findBinary, outsideAsar, environmentNames };
