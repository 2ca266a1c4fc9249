// What the web tests share: float WAV files, test signals, the native host's
// render, and sample comparisons.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A 32-bit float WAV file of equal-length channels.
export function writeWav(file, channels, sr) {
  const frames = channels[0].length;
  const count = channels.length;
  const data = Buffer.alloc(frames * count * 4);
  for (let i = 0; i < frames; ++i)
    for (let c = 0; c < count; ++c) data.writeFloatLE(channels[c][i], (i * count + c) * 4);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);  // IEEE float
  header.writeUInt16LE(count, 22);
  header.writeUInt32LE(sr, 24);
  header.writeUInt32LE(sr * count * 4, 28);
  header.writeUInt16LE(count * 4, 32);
  header.writeUInt16LE(32, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(file, Buffer.concat([header, data]));
}

// The channels of a 32-bit float WAV file.
export function readWav(file) {
  const bytes = readFileSync(file);
  let at = 12;
  let count = 0;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      if (bytes.readUInt16LE(at + 8) !== 3 && bytes.readUInt16LE(at + 8) !== 0xfffe)
        throw new Error(`${file}: not float samples`);
      count = bytes.readUInt16LE(at + 10);
    } else if (id === 'data') {
      const frames = size / (4 * count);
      const channels = Array.from({ length: count }, () => new Float32Array(frames));
      for (let i = 0; i < frames; ++i)
        for (let c = 0; c < count; ++c) channels[c][i] = bytes.readFloatLE(at + 8 + (i * count + c) * 4);
      return channels;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// Uniform noise in [-amplitude, amplitude), the same for a seed.
export function noise(frames, seed, amplitude = 0.5) {
  const out = new Float32Array(frames);
  let state = seed >>> 0 || 1;
  for (let i = 0; i < frames; ++i) {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    out[i] = amplitude * (state / 2147483648 - 1);
  }
  return out;
}

// A sum of sines (frequency in Hz, amplitude) at rate sr.
export function tones(frames, sr, partials) {
  const out = new Float32Array(frames);
  for (let i = 0; i < frames; ++i)
    for (const [frequency, amplitude] of partials) out[i] += amplitude * Math.sin((2 * Math.PI * frequency * i) / sr);
  return out;
}

// A straight line from `from` to `to` over the frames.
export function ramp(frames, from, to) {
  return Float32Array.from({ length: frames }, (_, i) => from + ((to - from) * i) / Math.max(1, frames - 1));
}

// The native command line's render of the same case: input channel i into
// inlet i, one output channel per outlet.
export function nativeRender(tamberlyn, work, name, { cls, args, inputs, sr, vs, messages }) {
  const input = join(work, `${name}-in.wav`);
  const output = join(work, `${name}-out.wav`);
  writeWav(input, inputs, sr);
  const command = ['render', cls, ...String(args).split(' ').filter(Boolean), '--in', `${input}@0`, '--out', output,
    '--sr', String(sr), '--vs', String(vs)];
  for (const [time, text] of messages) command.push('--at', `${time} ${text}`);
  execFileSync(tamberlyn, command, { stdio: ['ignore', 'ignore', 'pipe'] });
  return readWav(output);
}

// The first sample where two signals' bits differ, or -1 when none does.
export function firstDifference(a, b) {
  const x = new Uint32Array(a.buffer, a.byteOffset, a.length);
  const y = new Uint32Array(b.buffer, b.byteOffset, b.length);
  for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) return i;
  return -1;
}

// Largest |a − b| over the signal, relative to b's peak.
export function relativeError(a, b) {
  let peak = 0;
  let worst = 0;
  for (let i = 0; i < b.length; ++i) {
    peak = Math.max(peak, Math.abs(b[i]));
    worst = Math.max(worst, Math.abs(a[i] - b[i]));
  }
  return peak > 0 ? worst / peak : worst;
}

// Whether the native host runs its AVX2 and FMA forms on this processor.
export function nativeUsesVectorForms() {
  try {
    const flags = readFileSync('/proc/cpuinfo', 'latin1').match(/^flags\s*:(.*)$/m)?.[1].split(/\s+/) ?? [];
    return flags.includes('avx2') && flags.includes('fma');
  } catch {
    return false;
  }
}
