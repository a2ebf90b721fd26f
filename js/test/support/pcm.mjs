// Figures of s16le mono PCM, to tell a tone from silence or noise.

export function samples(buffer) {
  const out = new Float64Array(Math.floor(buffer.length / 2));
  for (let i = 0; i < out.length; i++) out[i] = buffer.readInt16LE(2 * i) / 32767;
  return out;
}

export function rms(x, from = 0, to = x.length) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += x[i] * x[i];
  return to > from ? Math.sqrt(sum / (to - from)) : 0;
}

// The amplitude of the sine at FREQUENCY in x (Goertzel).
export function toneAmplitude(x, rate, frequency) {
  const w = (2 * Math.PI * frequency) / rate;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < x.length; i++) {
    const s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return (2 * Math.sqrt(Math.max(power, 0))) / x.length;
}

// The strongest frequency from 50 Hz to the Nyquist limit, to 1 Hz: a coarse
// scan, then a fine one around the peak.
export function dominantFrequency(x, rate) {
  const scan = (from, to, step) => {
    let best = from;
    let bestAmplitude = -1;
    for (let f = from; f <= to; f += step) {
      const a = toneAmplitude(x, rate, f);
      if (a > bestAmplitude) [best, bestAmplitude] = [f, a];
    }
    return best;
  };
  const coarse = scan(50, rate / 2 - 10, 10);
  return scan(Math.max(50, coarse - 10), coarse + 10, 1);
}
