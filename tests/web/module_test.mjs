// The WebAssembly module against the native host: each case is rendered by
// both, from the same input file and the same timed messages.
//   node module_test.mjs TAMBERLYN_EXECUTABLE MODULE.mjs
// nimbrel~ and every run whose native forms are the plain ones must agree bit
// for bit; where the native host runs its AVX2 forms (FFTs of 64 points and
// more, quellory~'s oscillator bank) the difference stays within the bound
// stated for the case, relative to the output's peak.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import {
  firstDifference, nativeRender, nativeUsesVectorForms, noise, ramp, relativeError, tones,
} from './support.mjs';

const [tamberlyn, modulePath] = process.argv.slice(2);
const { render, describe: describeClass } = await import(modulePath);
const work = mkdtempSync(join(tmpdir(), 'tamberlyn-web-'));
after(() => rmSync(work, { recursive: true, force: true }));
const vectorForms = nativeUsesVectorForms();

// bound: null where the native host's arithmetic is the module's (bit for
// bit), else the largest relative difference its vector forms may give.
const cases = [
  { name: 'lowpass-resonant', cls: 'nimbrel~', args: '1000 0.5', sr: 44100, vs: 64, bound: null,
    inputs: (n) => [noise(n, 1)], frames: 6000,
    messages: [[0.03, '1:3000'], [0.06, '2:0.95'], [0.1, 'clear']] },
  { name: 'lowpass-signal-controls', cls: 'nimbrel~', args: '-200 1', sr: 48000, vs: 16, bound: null,
    inputs: (n) => [noise(n, 2), ramp(n, 50, 30000), ramp(n, 1.2, -0.1)], frames: 4001, messages: [] },
  { name: 'cross-small-fft', cls: 'trembalk~', args: '1 3', sr: 44100, vs: 32, bound: null,
    inputs: (n) => [tones(n, 44100, [[220, 0.3], [660, 0.2]]), noise(n, 3)], frames: 5000,
    messages: [[0.05, '2:0.01'], [0.08, 'autonorm 1']] },
  { name: 'cross', cls: 'trembalk~', args: '4 2', sr: 44100, vs: 64, bound: 1e-5,
    inputs: (n) => [tones(n, 44100, [[110, 0.3], [440, 0.2]]), noise(n, 4)], frames: 9000,
    messages: [[0.1, 'overlap 2']] },
  { name: 'sampler', cls: 'quellory~', args: '200 0 8000 4 1', sr: 22050, vs: 64, bound: 2e-3,
    inputs: (n) => [tones(n, 22050, [[300, 0.4], [1250, 0.2]])], frames: 12000,
    messages: [[0, 'bang'], [0.25, '1:0.5'], [0.35, '3:1.5'], [0.45, '2:0.3']] },
];

describe('the module renders as the native host', () => {
  for (const c of cases)
    test(`${c.name}: ${c.cls} ${c.args}`, async () => {
      const inputs = c.inputs(c.frames);
      const native = nativeRender(tamberlyn, work, c.name, { ...c, inputs });
      const web = await render(c.cls, c.args, { inputs, sr: c.sr, vs: c.vs, messages: c.messages });
      assert.equal(web.length, native.length, 'outlets');
      web.forEach((signal, outlet) => {
        assert.equal(signal.length, native[outlet].length, `outlet ${outlet} length`);
        const error = relativeError(signal, native[outlet]);
        console.log(`${c.name} outlet ${outlet}: relative difference ${error.toExponential(2)}`);
        if (c.bound === null || !vectorForms)
          assert.equal(firstDifference(signal, native[outlet]), -1, `outlet ${outlet} differs`);
        else assert.ok(error <= c.bound, `outlet ${outlet}: ${error} above ${c.bound}`);
      });
    });
});

describe('the module refuses what the runtime refuses, with its reason', () => {
  const refusals = [
    { what: 'an unknown class', cls: 'nonesuch~', args: '', options: { frames: 64 }, reason: /nonesuch~.*not found/ },
    { what: 'creation arguments that do not fit', cls: 'nimbrel~', args: '1 2 3', options: { frames: 64 },
      reason: /takes 2 arguments, got 3/ },
    { what: 'a message the class lacks', cls: 'nimbrel~', args: '', options: { frames: 64, messages: [[0, 'wobble']] },
      reason: /wobble/ },
    { what: 'more inputs than inlets', cls: 'nimbrel~', args: '',
      options: { inputs: [1, 2, 3, 4].map(() => new Float32Array(64)) }, reason: /4 signal inputs but 3 inlets/ },
    { what: 'an outlet the class lacks', cls: 'nimbrel~', args: '', options: { frames: 64, outlets: [1] },
      reason: /no outlet 1 \(it has 1\)/ },
    { what: 'a vector size out of range', cls: 'nimbrel~', args: '', options: { frames: 64, vs: 3 }, reason: /vector/ },
  ];
  for (const r of refusals)
    test(r.what, async () => {
      await assert.rejects(render(r.cls, r.args, r.options), r.reason);
    });

  test('a source renders for a duration, and outlets are picked in order', async () => {
    const [sine] = await render('sine~', '1000', { duration: 0.01, sr: 8000 });
    assert.equal(sine.length, 80);
    assert.ok(Math.abs(Math.max(...sine) - 1) < 1e-3);
    const inputs = [tones(4096, 22050, [[500, 0.5]])];
    const both = await render('quellory~', '50', { inputs, sr: 22050, messages: [[0, 'bang']] });
    const [sync, out] = await render('quellory~', '50', { inputs, sr: 22050, messages: [[0, 'bang']], outlets: [1, 0] });
    assert.equal(firstDifference(sync, both[1]), -1);
    assert.equal(firstDifference(out, both[0]), -1);
  });

  test('console lines come back, and a flood of them is cut short and says so', async () => {
    const lines = [];
    await render('quellory~', '100 0 4000 4', {
      frames: 64, messages: Array.from({ length: 100 }, () => [0, 'fftinfo']), onConsole: (line) => lines.push(line),
    });
    // The class's banner comes first when this render loads the class.
    const banner = lines.some((line) => /a member of/.test(line.text)) ? 1 : 0;
    assert.equal(lines.length, 65);
    assert.equal(lines[banner].text, 'quellory~: FFT size 256, hopsize 64, winfac 1');
    assert.deepEqual(lines.at(-1), { error: true, text: `${100 + banner - 64} more lines dropped` });
  });

  test('a module still renders after refusals', async () => {
    const [out] = await render('nimbrel~', [500, 0], { inputs: [new Float32Array(128).fill(1)] });
    assert.equal(out.length, 128);
    assert.ok(out[127] > 0.5);
  });
});

describe('descriptions come from the objects', () => {
  test('quellory~ shows its inlets, arguments and rebuilding messages', async () => {
    const d = await describeClass('quellory~', '1000');
    assert.equal(d.inlets.length, 4);
    assert.match(d.inlets[2], /Frame Position/);
    assert.ok(d.arguments.some((a) => a.message === '' && a.name === 'MS'));
    assert.deepEqual(d.messages.filter((m) => m.rebuilds).map((m) => m.name).sort(), ['overlap', 'size', 'winfac']);
  });
});
