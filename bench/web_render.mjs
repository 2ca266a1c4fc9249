// The WebAssembly module's speed in node: each object rendering SECONDS of
// audio at 44100 Hz through render(), as a real-time factor (audio seconds
// per CPU second of this process), median of RUNS.
//   node bench/web_render.mjs build/web/tamberlyn.mjs [SECONDS] [RUNS]
import { cpuUsage } from 'node:process';
import { resolve } from 'node:path';

const [modulePath, seconds = '10', runs = '5'] = process.argv.slice(2);
if (!modulePath) {
  console.error('usage: node bench/web_render.mjs MODULE.mjs [SECONDS] [RUNS]');
  process.exit(2);
}
const { render } = await import(resolve(modulePath));
const sr = 44100;
const frames = Math.round(Number(seconds) * sr);
let state = 1;
const noise = Float32Array.from({ length: frames }, () => {
  state = (state * 1664525 + 1013904223) >>> 0;
  return state / 2 ** 31 - 1;
});
const tone = Float32Array.from({ length: frames }, (_, i) => 0.3 * Math.sin((2 * Math.PI * 220 * i) / sr));

const jobs = [
  { name: 'nimbrel~ 1000 0.5, vs 64', cls: 'nimbrel~', args: '1000 0.5', inputs: [noise], vs: 64 },
  { name: 'trembalk~ 4 1, vs 256 (N 1024)', cls: 'trembalk~', args: '4 1', inputs: [tone, noise], vs: 256 },
  { name: 'quellory~ 1000 0 8000 4, vs 256 (N 1024)', cls: 'quellory~', args: '1000 0 8000 4', inputs: [tone],
    vs: 256, messages: [[0, 'bang']] },
];

console.log(`${seconds} s of audio at ${sr} Hz, median of ${runs} runs`);
for (const job of jobs) {
  const factors = [];
  for (let r = 0; r < Number(runs); ++r) {
    const before = cpuUsage();
    await render(job.cls, job.args, { inputs: job.inputs, sr, vs: job.vs, messages: job.messages ?? [] });
    const used = cpuUsage(before);
    factors.push(Number(seconds) / ((used.user + used.system) / 1e6));
  }
  factors.sort((a, b) => a - b);
  console.log(`${job.name.padEnd(44)} ${factors[Math.floor(factors.length / 2)].toFixed(1)}x real time`);
}
