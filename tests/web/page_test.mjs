// The playground page in headless Chromium: served by `tamberlyn serve`, it
// renders each case through an OfflineAudioContext (the object in the
// AudioWorklet processor) and posts the samples to this test's own loopback
// server; they must be the module's render() in node, bit for bit.
//   node page_test.mjs TAMBERLYN_EXECUTABLE WEB_DIR CHROMIUM [--screenshot FILE.png]
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { firstDifference, noise, ramp, tones } from './support.mjs';

const [tamberlyn, webDir, chromium, ...rest] = process.argv.slice(2);
const screenshot = rest[0] === '--screenshot' ? rest[1] : null;
const { render } = await import(join(webDir, 'tamberlyn.mjs'));

const frames = 8192;
const cases = [
  { name: 'lowpass', cls: 'nimbrel~', args: '800 0.8', sr: 44100, vs: 64, inputs: [noise(frames, 5)],
    messages: [[0.05, '1:2500'], [0.1, '2:0.3']] },
  { name: 'lowpass-controls', cls: 'nimbrel~', args: '0 0', sr: 48000, vs: 16,
    inputs: [noise(frames, 6), ramp(frames, 100, 8000), ramp(frames, 0, 1)], messages: [] },
  { name: 'cross', cls: 'trembalk~', args: '4 1', sr: 44100, vs: 128,
    inputs: [tones(frames, 44100, [[110, 0.3], [330, 0.2]]), noise(frames, 7)], messages: [[0.07, '2:0.01']] },
  { name: 'sampler', cls: 'quellory~', args: '100 0 6000', sr: 22050, vs: 32,
    inputs: [tones(frames, 22050, [[440, 0.4]])], messages: [[0, 'bang'], [0.2, '3:1.5'], [0.25, '1:-0.5']] },
];

const encode = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength).toString('base64');
const decode = (text) => {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
};

// Starts a child and resolves to the first match of `pattern` in its output.
function startAndWatch(command, args, pattern) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const found = new Promise((resolve, reject) => {
    let seen = '';
    const look = (chunk) => {
      seen += chunk;
      const match = pattern.exec(seen);
      if (match) resolve(match);
    };
    child.stdout.on('data', look);
    child.stderr.on('data', () => {});
    child.on('exit', (code) => reject(new Error(`${command} exited (${code}) before: ${seen}`)));
  });
  return { child, found };
}

function stop(child, signal = 'SIGTERM') {
  if (child.exitCode === null && child.signalCode === null) {
    try { process.kill(-child.pid, signal); } catch { /* gone */ }
  }
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on('exit', resolve)));
}

test('the page renders every object as the module does', { timeout: 120000 }, async () => {
  const results = new Map();
  let finish;
  const done = new Promise((resolve) => { finish = resolve; });
  const collector = createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (request.method === 'GET' && request.url === '/cases') {
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify(cases.map((c) => ({ ...c, frames, outlets: c.cls === 'quellory~' ? 2 : 1,
        inputs: c.inputs.map(encode) }))));
      return;
    }
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      response.end();
      const message = JSON.parse(body || '{}');
      if (request.url === '/result') results.set(message.name, message);
      if (request.url === '/done') finish(message);
    });
  });
  await new Promise((resolve) => collector.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${collector.address().port}`;

  const server = startAndWatch(tamberlyn, ['serve', webDir, '--port', '0'], /127\.0\.0\.1:(\d+)\//);
  const profile = mkdtempSync(join(tmpdir(), 'tamberlyn-chromium-'));
  let browser = null;
  try {
    const page = `http://127.0.0.1:${(await server.found)[1]}/play.html`;
    const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      `--user-data-dir=${profile}`];
    if (process.getuid?.() === 0) flags.push('--no-sandbox');
    browser = spawn(chromium, [...flags, `${page}?test=${encodeURIComponent(base)}`], { stdio: 'ignore', detached: true });
    const timer = setTimeout(() => finish({ error: 'no answer from the page within 60 s' }), 60000);
    const outcome = await done;
    clearTimeout(timer);
    assert.equal(outcome.error, undefined, outcome.error);
    for (const [cls, made] of Object.entries(outcome.controls)) {
      assert.ok(made.numberInlets > 0, `${cls}: ${JSON.stringify(made)}`);
      assert.equal(made.inlets, made.numberInlets, `${cls}: a control for every inlet that takes numbers`);
      assert.equal(made.settings, made.creation, `${cls}: a control for every setting`);
    }
    assert.deepEqual(Object.keys(outcome.controls).sort(), ['nimbrel~', 'quellory~', 'trembalk~']);
    // Live: nimbrel~ filtering the page's noise source, heard at the output.
    assert.equal(outcome.live.state, 'running', JSON.stringify(outcome.live));
    assert.match(outcome.live.status, /^nimbrel~ .* Hz/, JSON.stringify(outcome.live));
    assert.ok(outcome.live.peak > 0.01, `live output peak ${outcome.live.peak}`);
    assert.match(outcome.live.refused, /nimbrel~.*wobble/, JSON.stringify(outcome.live));
    await stop(browser);
    browser = null;

    if (screenshot) {
      const shot = spawn(chromium, [...flags, '--hide-scrollbars', '--window-size=1440,1180', '--virtual-time-budget=8000',
        `--screenshot=${screenshot}`, page], { stdio: 'ignore', detached: true });
      await new Promise((resolve) => shot.on('exit', resolve));
    }

    for (const c of cases) {
      const got = results.get(c.name);
      assert.ok(got, `${c.name}: no result`);
      assert.equal(got.error, undefined, `${c.name}: ${got.error}`);
      const expected = await render(c.cls, c.args, { inputs: c.inputs, sr: c.sr, vs: c.vs, messages: c.messages, frames });
      assert.equal(got.outputs.length, expected.length, `${c.name}: outlets`);
      expected.forEach((signal, o) => {
        const page = decode(got.outputs[o]);
        assert.equal(page.length, signal.length, `${c.name} outlet ${o}: length`);
        assert.ok(signal.some((v) => v !== 0), `${c.name} outlet ${o}: silent`);
        assert.equal(firstDifference(page, signal), -1, `${c.name} outlet ${o}: differs`);
      });
    }
  } finally {
    if (browser) await stop(browser);
    await stop(server.child, 'SIGINT');
    collector.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
