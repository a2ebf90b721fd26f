// What the two JavaScript example parents share: their command line and the
// WAV header in front of the bare s16le mono stream.

export const wavHeaderBytes = 44;

export function wavHeader(rate, dataBytes) {
  const h = Buffer.alloc(wavHeaderBytes);
  h.write('RIFF', 0, 'ascii');
  h.writeUInt32LE(wavHeaderBytes - 8 + dataBytes, 4);
  h.write('WAVE', 8, 'ascii');
  h.write('fmt ', 12, 'ascii');
  h.writeUInt32LE(16, 16);        // fmt chunk size
  h.writeUInt16LE(1, 20);         // integer PCM
  h.writeUInt16LE(1, 22);         // one channel
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);  // bytes per second
  h.writeUInt16LE(2, 32);         // bytes per frame
  h.writeUInt16LE(16, 34);        // bits per sample
  h.write('data', 36, 'ascii');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

//   SCRIPT [--oskelt PATH] [--pindrel PATH] [--rate HZ] [--uid UID] SECONDS SYSTEM.wav MIC.wav
// An option not given is undefined, but the rate (16000); a bad command line
// ends the process with status 2.
export function parseArguments(script, argv) {
  const usage = () => {
    process.stderr.write(`usage: node ${script} [--oskelt PATH] [--pindrel PATH] [--rate HZ] [--uid UID] ` +
                         'SECONDS SYSTEM.wav MIC.wav\n');
    process.exit(2);
  };
  const options = { oskelt: undefined, pindrel: undefined, rate: 16000, uid: undefined };
  const positional = [];
  for (let i = 0; i < argv.length; i++) {
    const option = argv[i].match(/^--(oskelt|pindrel|rate|uid)$/);
    if (!option) {
      positional.push(argv[i]);
    } else if (i + 1 < argv.length) {
      options[option[1]] = argv[++i];
    } else {
      usage();
    }
  }
  if (positional.length !== 3) usage();
  const seconds = Number(positional[0]);
  const rate = Number(options.rate);
  if (!(seconds > 0 && seconds <= 3600) || !Number.isInteger(rate) || rate < 1 || rate > 384000) usage();
  return { ...options, rate, seconds, systemWav: positional[1], micWav: positional[2] };
}
