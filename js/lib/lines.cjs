'use strict';

// Every line the two programs write on standard error, one entry each, as the
// guide for parent applications lists them (`guide` is its text, word for
// word; a test holds the two together). `status` is the guide's: null for a
// line after which the program runs on. A line that ends a program carries the
// `code` a parent matches on and says in words what went wrong.

const num = (text) => Number(text);

const table = [
  // oskelt
  {
    program: 'oskelt', guide: '[oskelt] 开始采集系统音频 → 16000Hz 1ch s16le', status: null,
    events: ['start'],
    pattern: /^\[oskelt\] 开始采集系统音频 → (\d+)Hz (\d+)ch s16le$/,
    fields: (m) => ({ rate: num(m[1]), channels: num(m[2]) }),
  },
  {
    program: 'oskelt', guide: '[oskelt] 音频格式: 16000Hz 1ch 32bits flags=0x29', status: null,
    events: ['format'],
    pattern: /^\[oskelt\] 音频格式: (\d+)Hz (\d+)ch (\d+)bits flags=0x([0-9a-fA-F]+)$/,
    fields: (m) => ({ rate: num(m[1]), channels: num(m[2]), bits: num(m[3]), flags: parseInt(m[4], 16) }),
  },
  {
    program: 'oskelt', guide: '[oskelt] 父进程已退出，跟随退出', status: 0, code: 'PARENT_GONE',
    pattern: /^\[oskelt\] 父进程已退出，跟随退出$/,
    message: () => 'oskelt ended because the process that started it has gone',
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: --rate 需要数字', status: 1, code: 'RATE_NOT_A_NUMBER',
    pattern: /^\[oskelt\] 错误: --rate 需要数字$/,
    message: () => 'oskelt refused the rate: it is not a number',
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: --channels 需要数字', status: 1, code: 'CHANNELS_NOT_A_NUMBER',
    pattern: /^\[oskelt\] 错误: --channels 需要数字$/,
    message: () => 'oskelt refused the channel count: it is not a whole number',
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: 未知参数 ARG', status: 1, code: 'UNKNOWN_ARGUMENT',
    pattern: /^\[oskelt\] 错误: 未知参数 (.*)$/,
    fields: (m) => ({ argument: m[1] }),
    message: (f) => `oskelt does not know the argument "${f.argument}"`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: cannot connect to the audio server: REASON', status: 1, code: 'NO_SERVER',
    pattern: /^\[oskelt\] 错误: cannot connect to the audio server: (.*)$/,
    fields: (m) => ({ reason: m[1] }),
    message: (f) => `oskelt could not reach the audio server (${f.reason}). Is PulseAudio or PipeWire running in this session?`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: the audio server closed the connection: REASON', status: 1, code: 'SERVER_GONE',
    pattern: /^\[oskelt\] 错误: the audio server closed the connection: (.*)$/,
    fields: (m) => ({ reason: m[1] }),
    message: (f) => `the audio server closed oskelt's connection (${f.reason})`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: 没有找到显示器', status: 1, code: 'NO_OUTPUT',
    pattern: /^\[oskelt\] 错误: 没有找到显示器$/,
    message: () => 'oskelt found no audio output to record from',
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: sample rate N Hz is outside 1..384000', status: 1, code: 'RATE_OUT_OF_RANGE',
    pattern: /^\[oskelt\] 错误: sample rate (-?\d+) Hz is outside 1\.\.384000$/,
    fields: (m) => ({ rate: num(m[1]) }),
    message: (f) => `oskelt cannot record at ${f.rate} Hz: choose a rate from 1 to 384000`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: channel count N is outside 1..32', status: 1, code: 'CHANNELS_OUT_OF_RANGE',
    pattern: /^\[oskelt\] 错误: channel count (-?\d+) is outside 1\.\.32$/,
    fields: (m) => ({ channels: num(m[1]) }),
    message: (f) => `oskelt cannot ask for ${f.channels} channels: choose 1 to 32`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: the output NAME has gone from the audio server', status: 1, code: 'OUTPUT_GONE',
    pattern: /^\[oskelt\] 错误: the output (.*) has gone from the audio server$/,
    fields: (m) => ({ output: m[1] }),
    message: (f) => `the output ${f.output} went away before oskelt could record it`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: recording from NAME.monitor failed: REASON', status: 1, code: 'RECORDING_REFUSED',
    pattern: /^\[oskelt\] 错误: recording from (.*)\.monitor failed: (.*)$/,
    fields: (m) => ({ output: m[1], reason: m[2] }),
    message: (f) => `the audio server refused oskelt's recording of ${f.output} (${f.reason})`,
  },
  {
    program: 'oskelt', guide: '[oskelt] 错误: 写入标准输出失败: REASON', status: 1, code: 'WRITE_FAILED',
    pattern: /^\[oskelt\] 错误: 写入标准输出失败: (.*)$/,
    fields: (m) => ({ reason: m[1] }),
    message: (f) => `oskelt could not hand over its audio (${f.reason})`,
  },
  {
    // Last of oskelt's: any other failure, with its description.
    program: 'oskelt', guide: '[oskelt] 错误: ', status: 1, code: 'FAILED',
    pattern: /^\[oskelt\] 错误: (.*)$/,
    fields: (m) => ({ reason: m[1] }),
    message: (f) => `oskelt failed: ${f.reason}`,
  },

  // pindrel. Its start line states the one format it records in.
  {
    program: 'pindrel', guide: '[pindrel] 使用设备 UID', status: null,
    events: ['device'],
    pattern: /^\[pindrel\] 使用设备 (.*)$/,
    fields: (m) => ({ uid: m[1] }),
  },
  {
    program: 'pindrel', guide: '[pindrel] 开始采集 16000Hz 1ch s16le', status: null,
    events: ['start', 'format'],
    pattern: /^\[pindrel\] 开始采集 (\d+)Hz (\d+)ch s16le$/,
    fields: (m) => ({ rate: num(m[1]), channels: num(m[2]), bits: 16 }),
  },
  {
    program: 'pindrel', guide: '[pindrel] AudioQueueNewInput 失败 N', status: 1, code: 'NO_SERVER',
    pattern: /^\[pindrel\] AudioQueueNewInput 失败 (-?\d+)$/,
    fields: (m) => ({ number: num(m[1]) }),
    message: (f) => `pindrel could not reach the audio server (${f.number}). Is PulseAudio or PipeWire running in this session?`,
  },
  {
    program: 'pindrel', guide: '[pindrel] 设置设备失败 N', status: 2, code: 'NO_DEVICE',
    pattern: /^\[pindrel\] 设置设备失败 (-?\d+)$/,
    fields: (m) => ({ number: num(m[1]) }),
    message: (f) => `pindrel cannot use the chosen microphone (${f.number}); pick one from listInputs()`,
  },
  {
    program: 'pindrel', guide: '[pindrel] AllocateBuffer 失败 N', status: 1, code: 'BUFFER_FAILED',
    pattern: /^\[pindrel\] AllocateBuffer 失败 (-?\d+)$/,
    fields: (m) => ({ number: num(m[1]) }),
    message: (f) => `pindrel could not make a capture buffer (${f.number})`,
  },
  {
    program: 'pindrel', guide: '[pindrel] AudioQueueStart 失败 N', status: 1, code: 'RECORDING_REFUSED',
    pattern: /^\[pindrel\] AudioQueueStart 失败 (-?\d+)$/,
    fields: (m) => ({ number: num(m[1]) }),
    message: (f) => `the audio server refused pindrel's recording, or went away (${f.number})`,
  },
  {
    program: 'pindrel', guide: '[pindrel] 写入标准输出失败 REASON', status: 1, code: 'WRITE_FAILED',
    pattern: /^\[pindrel\] 写入标准输出失败 (.*)$/,
    fields: (m) => ({ reason: m[1] }),
    message: (f) => `pindrel could not hand over its audio (${f.reason})`,
  },
];

// The first entry of PROGRAM whose pattern matches LINE, with the line's
// fields, or null for a line the guide does not list.
function parseLine(program, line) {
  for (const entry of table) {
    if (entry.program !== program) continue;
    const m = entry.pattern.exec(line);
    if (m) return { entry, fields: entry.fields ? entry.fields(m) : {} };
  }
  return null;
}

const routeWords = Object.freeze(['speaker', 'headphones', 'bluetooth', 'usb', 'unknown']);

module.exports = { table, parseLine, routeWords };
