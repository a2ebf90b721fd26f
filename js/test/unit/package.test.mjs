// The two entries and the types describe one package.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import * as esm from '../../index.js';

const here = dirname(fileURLToPath(import.meta.url));
const cjs = createRequire(import.meta.url)('../../index.cjs');

test('ESM and CommonJS give the same objects', () => {
  assert.deepEqual(Object.keys(esm).filter((name) => name !== 'default').sort(), Object.keys(cjs).sort());
  for (const name of Object.keys(cjs)) assert.equal(esm[name], cjs[name], name);
  assert.equal(esm.default, cjs);
});

test('index.d.ts declares each export', () => {
  const types = readFileSync(join(here, '../../index.d.ts'), 'utf8');
  const declared = [...types.matchAll(/^export (?:function|class) (\w+)/gm)].map((m) => m[1]).sort();
  assert.deepEqual(declared, Object.keys(cjs).sort());
});

test('the package has the programs\' version', () => {
  const cmake = readFileSync(join(here, '../../../CMakeLists.txt'), 'utf8');
  const version = cmake.match(/project\(oskelt_pindrel VERSION ([0-9.]+)/)[1];
  assert.equal(JSON.parse(readFileSync(join(here, '../../package.json'), 'utf8')).version, version);
});
