// The package as a user gets it: packed with the built programs inside,
// installed from the tarball into an empty project with no network, and used
// there from ESM and from CommonJS, finding its own bundled programs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { oskelt, pindrel, repository } from '../support/server.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'oskelt-pindrel-tarball-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const npmEnv = {
  ...process.env, npm_config_cache: join(scratch, 'npm-cache'), npm_config_update_notifier: 'false',
  npm_config_audit: 'false', npm_config_fund: 'false', npm_config_offline: 'true',
};
const npm = (args, cwd) => execFileSync('npm', args, { cwd, env: npmEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// The four lines of a parent, and one second of what the machine plays and the list of inputs, as a parent
// would write it in four lines, printed as JSON.
const uses = {
  'esm.mjs': `import { systemAudio, listInputs } from 'oskelt-pindrel';
const audio = systemAudio();`,
  'cjs.cjs': `const { systemAudio, listInputs } = require('oskelt-pindrel');
const audio = systemAudio();`,
};
const body = `
let bytes = 0;
audio.on('data', (pcm) => { bytes += pcm.length; });
audio.on('error', (error) => { console.log(JSON.stringify({ error: error.code, message: error.message })); process.exit(1); });
audio.on('end', async () => console.log(JSON.stringify({ start: await audio.started(), bytes, inputs: await listInputs() })));
audio.started().then(() => setTimeout(() => audio.stop(), 1000));
`;

test('npm pack, npm install --offline into an empty project, then ESM and CommonJS use it', { timeout: 120000 }, async () => {
  const source = join(scratch, 'source');
  cpSync(join(repository, 'js'), source, { recursive: true, filter: (path) => !/\/(test|bin|node_modules)$/.test(path) });
  const arch = { x64: 'linux-x64', arm64: 'linux-arm64' }[process.arch];
  assert.ok(arch, `no bundled programs for ${process.arch}`);
  mkdirSync(join(source, 'bin', arch), { recursive: true });
  copyFileSync(oskelt, join(source, 'bin', arch, 'oskelt'));
  copyFileSync(pindrel, join(source, 'bin', arch, 'pindrel'));

  npm(['pack', '--pack-destination', scratch], source);
  const tarballs = readdirSync(scratch).filter((name) => name.endsWith('.tgz'));
  assert.deepEqual(tarballs, ['oskelt-pindrel-0.1.0.tgz']);
  const listing = execFileSync('tar', ['-tvzf', join(scratch, tarballs[0])], { encoding: 'utf8' });
  for (const program of ['oskelt', 'pindrel']) {
    assert.match(listing, new RegExp(`^-rwxr-xr-x .* package/bin/${arch}/${program}$`, 'm'));
  }
  assert.doesNotMatch(listing, /package\/test\//);

  const project = join(scratch, 'project');
  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'a-parent', version: '1.0.0', private: true }));
  npm(['install', '--offline', join(scratch, tarballs[0])], project);

  for (const [file, head] of Object.entries(uses)) {
    writeFileSync(join(project, file), head + body);
    // Nothing names the programs, and PATH leads nowhere: the bundled ones must serve.
    const env = { ...process.env, PATH: join(scratch, 'nowhere') };
    delete env.OSKELT_BINARY;
    delete env.PINDREL_BINARY;
    const printed = JSON.parse(execFileSync(process.execPath, [file], { cwd: project, env, encoding: 'utf8', timeout: 30000 }));
    assert.deepEqual(printed.start, { rate: 16000, channels: 1 }, file);
    assert.ok(printed.bytes > 0.8 * 32000 && printed.bytes < 1.5 * 32000, `${file}: ${printed.bytes} bytes`);
    assert.deepEqual(printed.inputs, [{ name: 'Virtual Microphone', uid: 'virtual_mic' }], file);
  }
});
