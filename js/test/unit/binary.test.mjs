// Which file a capture starts: the option, the variable, the bundled copy
// (outside app.asar in Electron), PATH.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import binary from '../../lib/binary.cjs';

const { findBinary, outsideAsar } = binary;
const root = mkdtempSync(join(tmpdir(), 'oskelt-pindrel-binary-'));
after(() => rmSync(root, { recursive: true, force: true }));

function program(path, mode = 0o755) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, '#!/bin/sh\n');
  chmodSync(path, mode);
  return path;
}

const packageDir = join(root, 'node_modules/oskelt-pindrel');
const bundledX64 = program(join(packageDir, 'bin/linux-x64/oskelt'));
const bundledArm = program(join(packageDir, 'bin/linux-arm64/oskelt'));
program(join(packageDir, 'bin/linux-x64/pindrel'), 0o644);  // not executable: passed over
const onPath = program(join(root, 'usr/bin/oskelt'));
program(join(root, 'usr/bin/pindrel'));
const pathEnv = { PATH: `${join(root, 'nowhere')}:${join(root, 'usr/bin')}` };
const asarApp = join(root, 'Resources/app.asar');
const unpacked = program(join(root, 'Resources/app.asar.unpacked/node_modules/oskelt-pindrel/bin/linux-x64/oskelt'));

test('the option, then the variable, then the bundled copy, then PATH', () => {
  const base = { dir: packageDir, platform: 'linux', arch: 'x64' };
  const cases = [
    ['oskelt', { binary: '/usr/bin/oskelt', env: { OSKELT_BINARY: '/opt/oskelt', ...pathEnv } }, '/usr/bin/oskelt'],
    ['oskelt', { env: { OSKELT_BINARY: '/opt/oskelt', ...pathEnv } }, '/opt/oskelt'],
    ['pindrel', { env: { PINDREL_BINARY: '/opt/pindrel', OSKELT_BINARY: '/opt/oskelt' } }, '/opt/pindrel'],
    ['oskelt', { env: { OSKELT_BINARY: '', ...pathEnv } }, bundledX64],
    ['oskelt', { env: pathEnv, arch: 'arm64' }, bundledArm],
    ['oskelt', { env: pathEnv, arch: 'ia32' }, onPath],
    ['oskelt', { env: pathEnv, platform: 'darwin' }, onPath],
    ['pindrel', { env: pathEnv }, join(root, 'usr/bin/pindrel')],
    ['oskelt', { env: pathEnv, dir: join(asarApp, 'node_modules/oskelt-pindrel') }, unpacked],
  ];
  for (const [name, options, expected] of cases) {
    assert.equal(findBinary(name, { ...base, ...options }), expected, JSON.stringify(options));
  }
});

test('nowhere to be found: an error that says where it looked and how to name one', () => {
  for (const arch of ['x64', 'ia32']) {
    assert.throws(() => findBinary('pindrel', { dir: packageDir, platform: 'linux', arch, env: { PATH: join(root, 'nowhere') } }),
                  (error) => error.code === 'BINARY_NOT_FOUND' && error.program === 'pindrel' &&
                             /PINDREL_BINARY/.test(error.message) && error.message.includes(join(root, 'nowhere')));
  }
});

test('paths inside app.asar map to app.asar.unpacked, and no others', () => {
  for (const [path, expected] of [
    ['/opt/App/resources/app.asar/node_modules/oskelt-pindrel', '/opt/App/resources/app.asar.unpacked/node_modules/oskelt-pindrel'],
    ['/opt/App/resources/app.asar', '/opt/App/resources/app.asar.unpacked'],
    ['/opt/App/resources/app.asar.unpacked/node_modules/x', '/opt/App/resources/app.asar.unpacked/node_modules/x'],
    ['/home/me/my-app.asar/node_modules/x', '/home/me/my-app.asar/node_modules/x'],
    ['C:\\App\\resources\\app.asar\\node_modules\\x', 'C:\\App\\resources\\app.asar.unpacked\\node_modules\\x'],
  ]) {
    assert.equal(outsideAsar(path), expected);
  }
});
