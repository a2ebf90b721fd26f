// The one table of the programs' lines against the guide for parent
// applications, which lists every line they write.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import lines from '../../lib/lines.cjs';

const { table, parseLine } = lines;
const guide = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../docs/parent-guide.md'), 'utf8');
const programOf = (line) => line.match(/^\[(oskelt|pindrel)\] /)[1];

// The rows of the guide's tables whose first cell is a line, with the status
// in their last cell: null for "(runs on)".
function guideRows() {
  const rows = [];
  for (const row of guide.split('\n')) {
    const m = row.match(/^\| `(\[(?:oskelt|pindrel)\] [^`]*)` \|.*\| ([^|]+) \|$/);
    if (m) rows.push({ line: m[1], status: m[2].trim() === '(runs on)' ? null : Number(m[2]) });
  }
  return rows;
}

// The guide's placeholders, given values a program could print.
const sample = (line) => line.replace(/\bREASON\b/g, 'Connection refused').replace(/\bNAME\b/g, 'sandbox_out')
  .replace(/\bARG\b/g, '--bogus').replace(/\bUID\b/g, 'virtual_mic').replace(/\bN\b/g, '-5');

test('the table holds each line the guide lists, with the guide\'s status, and no other', () => {
  const rows = guideRows();
  assert.ok(rows.length >= 20, `only ${rows.length} lines found in the guide`);
  const listed = table.filter((entry) => entry.code !== 'FAILED');
  assert.deepEqual(listed.map((e) => ({ line: e.guide, status: e.status })).sort((a, b) => a.line.localeCompare(b.line)),
                   rows.sort((a, b) => a.line.localeCompare(b.line)));
});

test('each line of the guide, its placeholders filled in, is read by its own entry', () => {
  for (const entry of table) {
    const line = entry.code === 'FAILED' ? `${entry.guide}something no table lists` : sample(entry.guide);
    const parsed = parseLine(entry.program, line);
    assert.ok(parsed, `no entry reads ${line}`);
    assert.equal(parsed.entry, entry, `${line} is read as ${parsed.entry.guide}`);
    assert.equal(parseLine(entry.program === 'oskelt' ? 'pindrel' : 'oskelt', line), null, line);
  }
});

test('every line the guide quotes anywhere is one the table reads', () => {
  const quoted = [...guide.matchAll(/`(\[(?:oskelt|pindrel)\] [^`]*)`/g)].map((m) => m[1]);
  assert.ok(quoted.length > 25, `only ${quoted.length} quoted lines`);
  for (const line of quoted) {
    if (line === '[oskelt] 错误: ' || line === '[oskelt] ' || line === '[pindrel] ') continue;  // prefixes, in prose
    assert.ok(parseLine(programOf(line), sample(line)), `the table does not read the guide's ${line}`);
  }
});

test('every line that ends a program has a code and says what went wrong', () => {
  for (const entry of table) {
    if (entry.status === null) {
      assert.ok(entry.events && entry.events.length > 0 && !entry.code, entry.guide);
    } else {
      assert.match(entry.code, /^[A-Z_]+$/, entry.guide);
      const parsed = parseLine(entry.program, sample(entry.guide.endsWith(': ') ? `${entry.guide}x` : entry.guide));
      assert.ok(entry.message(parsed.fields).includes(entry.program), entry.guide);
    }
  }
});

const cases = [
  ['oskelt', '[oskelt] 开始采集系统音频 → 48000Hz 2ch s16le', null, { rate: 48000, channels: 2 }],
  ['oskelt', '[oskelt] 音频格式: 44100Hz 2ch 32bits flags=0x29', null, { rate: 44100, channels: 2, bits: 32, flags: 0x29 }],
  ['oskelt', '[oskelt] 错误: cannot connect to the audio server: libpulse.so.0: cannot open shared object file: No such file or directory',
   'NO_SERVER', { reason: 'libpulse.so.0: cannot open shared object file: No such file or directory' }],
  ['oskelt', '[oskelt] 错误: sample rate 0 Hz is outside 1..384000', 'RATE_OUT_OF_RANGE', { rate: 0 }],
  ['oskelt', '[oskelt] 错误: sample rate -8000 Hz is outside 1..384000', 'RATE_OUT_OF_RANGE', { rate: -8000 }],
  ['oskelt', '[oskelt] 错误: channel count 33 is outside 1..32', 'CHANNELS_OUT_OF_RANGE', { channels: 33 }],
  ['oskelt', '[oskelt] 错误: 未知参数 ', 'UNKNOWN_ARGUMENT', { argument: '' }],
  ['oskelt', '[oskelt] 错误: recording from alsa_output.pci.monitor failed: the session manager did not link the stream to alsa_output.pci',
   'RECORDING_REFUSED', { output: 'alsa_output.pci', reason: 'the session manager did not link the stream to alsa_output.pci' }],
  ['oskelt', '[oskelt] 错误: 写入标准输出失败: No space left on device', 'WRITE_FAILED', { reason: 'No space left on device' }],
  ['oskelt', '[oskelt] 错误: a failure no one foresaw', 'FAILED', { reason: 'a failure no one foresaw' }],
  ['pindrel', '[pindrel] 开始采集 16000Hz 1ch s16le', null, { rate: 16000, channels: 1, bits: 16 }],
  ['pindrel', '[pindrel] 使用设备 alsa_input.usb-mic', null, { uid: 'alsa_input.usb-mic' }],
  ['pindrel', '[pindrel] AudioQueueNewInput 失败 -6', 'NO_SERVER', { number: -6 }],
  ['pindrel', '[pindrel] 设置设备失败 -5', 'NO_DEVICE', { number: -5 }],
  ['pindrel', '[pindrel] AudioQueueStart 失败 -11', 'RECORDING_REFUSED', { number: -11 }],
  ['pindrel', '[pindrel] 写入标准输出失败 Input/output error', 'WRITE_FAILED', { reason: 'Input/output error' }],
];

test('lines are read into their code and fields', () => {
  for (const [program, line, code, fields] of cases) {
    const parsed = parseLine(program, line);
    assert.ok(parsed, line);
    assert.equal(parsed.entry.code, code === null ? undefined : code, line);
    assert.deepEqual(parsed.fields, fields, line);
  }
});

test('lines the guide does not list are read as nothing', () => {
  for (const [program, line] of [
    ['oskelt', '[oskelt] 错误:no space after the colon'],
    ['oskelt', '[oskelt] 开始采集系统音频 → 16000Hz 1ch s16le '],
    ['oskelt', 'ALSA lib pcm.c:2666: something a library printed'],
    ['oskelt', '[pindrel] 设置设备失败 -5'],
    ['pindrel', '[pindrel] 错误: cannot connect to the audio server: Connection refused'],
    ['pindrel', '[pindrel] 设置设备失败 five'],
  ]) {
    assert.equal(parseLine(program, line), null, line);
  }
});
