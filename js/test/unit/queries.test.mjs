// listInputs() and outputRoute() over scripted children.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { listInputs, outputRoute } from '../../index.js';
import { fake, packageWithoutPrograms } from '../support/fake.mjs';

test('the list is split at each line\'s last tab', async () => {
  for (const [printed, inputs] of [
    ['', []],
    ['Built-in Audio Analog Stereo\\talsa_input.pci-0000_00_1f.3.analog-stereo\\n',
     [{ name: 'Built-in Audio Analog Stereo', uid: 'alsa_input.pci-0000_00_1f.3.analog-stereo' }]],
    ['Mic\\twith a tab\\tmic_a\\nUSB 麦克风\\tmic_b\\n\\tno_description\\n',
     [{ name: 'Mic\twith a tab', uid: 'mic_a' }, { name: 'USB 麦克风', uid: 'mic_b' }, { name: '', uid: 'no_description' }]],
  ]) {
    assert.deepEqual(await listInputs(fake(`printf '${printed}'`)), inputs, printed);
  }
});

test('each route word is given as printed', async () => {
  for (const word of ['speaker', 'headphones', 'bluetooth', 'usb', 'unknown']) {
    assert.equal(await outputRoute(fake(`printf '${word}\\n'`)), word);
  }
});

test('what pindrel never prints, a failed or hanging query: rejected with a code', async () => {
  const cases = [
    [listInputs, "printf 'no tab here\\n'", 'BAD_OUTPUT'],
    [listInputs, "printf 'Mic\\tmic'", 'BAD_OUTPUT'],
    [outputRoute, "printf 'loudspeaker\\n'", 'BAD_OUTPUT'],
    [outputRoute, "printf 'speaker'", 'BAD_OUTPUT'],
    [outputRoute, "printf 'speaker\\n' ; printf 'went wrong\\n' >&2; exit 1", 'EXITED'],
    [listInputs, 'kill -TERM $$', 'KILLED'],
    [outputRoute, 'exec sleep 30', 'TIMEOUT'],
  ];
  for (const [query, script, code] of cases) {
    await assert.rejects(query(fake(script, { timeout: 500 })), (error) => error.code === code && error.program === 'pindrel', script);
  }
  await assert.rejects(outputRoute(fake('exit 1', { binary: '/nonexistent/pindrel' })), { code: 'SPAWN_FAILED' });
  await assert.rejects(packageWithoutPrograms().listInputs({ env: { PATH: '/nonexistent' } }), { code: 'BINARY_NOT_FOUND' });
});
