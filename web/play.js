// The playground page: one object at a time, live in an AudioWorklet, with
// its controls made from the object's own description (what `tamberlyn info`
// shows), sources to feed it, a spectrogram of what it plays and a download
// of that. ?object=CLASS shows that object first. With ?test=URL the page
// instead renders the cases that URL serves through OfflineAudioContexts and
// posts the samples back (the page test).
import { describe, load, render } from './tamberlyn.mjs';

const CLASSES = [
  // `start`: messages each new node gets first, the settings measured to sound right.
  { cls: 'quellory~', title: 'spectral sampler', args: '3000 0 8000 4 1', start: { phaselock: 1 },
    sources: ['phrase'], help: 'Record a few seconds of the input, then freeze, scrub and transpose what it holds.' },
  { cls: 'trembalk~', title: 'cross synthesis', args: '4 1', sources: ['oscillator', 'phrase'],
    help: 'The driver sounds through the spectral envelope of the filter sound.' },
  { cls: 'nimbrel~', title: 'resonant lowpass', args: '1200 0.7', sources: ['noise'],
    help: 'A two-pole lowpass; towards resonance 1 it rings at the cutoff.' },
];
const VECTOR_SIZES = [16, 32, 64, 128];  // divisors of the worklet's 128-frame quantum
const SOURCE_KINDS = { oscillator: 'Oscillator', noise: 'Noise', phrase: 'Built-in phrase', file: 'Sound file', microphone: 'Microphone' };

const $ = (id) => document.getElementById(id);
const element = (tag, attributes = {}, ...children) => {
  const made = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') made.className = value;
    else if (key.startsWith('on')) made.addEventListener(key.slice(2), value);
    else made.setAttribute(key, value);
  }
  for (const child of children) made.append(child);
  return made;
};

let wasmModule = null;     // the compiled module, handed to every worklet
let context = null;        // the live AudioContext, made on the first gesture
let worklet = null;        // the running object's node
let current = CLASSES[0];  // the object shown
let description = null;    // its description
let settings = {};         // creation arguments and vector size for the next node
const slots = [];          // one per signal input: {gain, node, kind, ...}
const inletControls = new Map();
let master, analyser, syncAnalyser, recorderStream, recorder, recordedChunks = [], recordingSince = 0;

function status(text, error = false) {
  $('status').textContent = text;
  $('status').className = error ? 'error' : '';
}

function log(line) {
  const box = $('console');
  box.textContent += `${line}\n`;
  box.scrollTop = box.scrollHeight;
}

async function compileModule() {
  const url = new URL('tamberlyn.wasm', import.meta.url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot fetch ${url}`);
  try {
    return await WebAssembly.compileStreaming(response.clone());
  } catch {
    return WebAssembly.compile(await response.arrayBuffer());
  }
}

// The page's own instance (for descriptions and previews), from the same compiled module.
function loadPageInstance() {
  return load({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(wasmModule, imports).then((instance) => done(instance, wasmModule));
      return {};
    },
  });
}

// ---- controls made from the description ----

function numberOf(text, fallback) {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : fallback;
}

// How a described argument is set: a slider over a range (linear or
// logarithmic), a switch, a power-of-two choice or a number field.
function controlKind(argument) {
  const { name, unit, range } = argument;
  if (name === 'ON') return { kind: 'switch' };
  if (/power of two/.test(range) || /whole number from 1/.test(range)) return { kind: 'powers', values: [1, 2, 4, 8, 16, 32] };
  if (unit === 'Hz') return { kind: 'slider', low: 20, high: 20000, log: true };
  if (unit === 'ms') return { kind: 'number', low: 1, step: 1 };
  if (unit === 'frames per vector') return { kind: 'slider', low: -2, high: 2, step: 0.01 };
  if (unit === 'share of the store') return { kind: 'slider', low: 0, high: 1, step: 0.001 };
  if (unit === 'amplitude') return { kind: 'slider', low: 0.00001, high: 1, log: true };
  if (unit === 'factor') return { kind: 'slider', low: 0.25, high: 4, log: true };
  const span = /(-?\d+(?:\.\d+)?) to (-?\d+(?:\.\d+)?)/.exec(range);
  if (span) return { kind: 'slider', low: Number(span[1]), high: Number(span[2]), step: 0.001 };
  return { kind: 'number', step: 'any' };
}

function formatValue(value, unit) {
  const abs = Math.abs(value);
  const text = abs >= 1000 ? `${(value / 1000).toFixed(abs >= 10000 ? 1 : 2)} k` : abs >= 100 ? value.toFixed(0)
    : abs >= 1 ? value.toFixed(2) : value.toPrecision(2);
  return unit === 'Hz' ? `${text}Hz` : text;
}

// One labelled control; `apply(value)` gets every change. Returns {root, set}.
function makeControl(label, argument, initial, apply) {
  const shape = controlKind(argument);
  const id = `c${Math.random().toString(36).slice(2)}`;
  const root = element('div', { class: 'control' }, element('label', { for: id, title: argument.text || '' }, label));
  const out = element('output', { for: id });
  let set;
  if (shape.kind === 'slider') {
    const toSlider = (v) => (shape.log ? Math.log(Math.max(v, shape.low) / shape.low) / Math.log(shape.high / shape.low) : (v - shape.low) / (shape.high - shape.low));
    const fromSlider = (s) => (shape.log ? shape.low * (shape.high / shape.low) ** s : shape.low + s * (shape.high - shape.low));
    const input = element('input', { id, type: 'range', min: 0, max: 1, step: 0.0005 });
    set = (v) => { input.value = toSlider(v); out.textContent = formatValue(v, argument.unit); };
    input.addEventListener('input', () => {
      const v = Number(fromSlider(Number(input.value)).toPrecision(5));
      out.textContent = formatValue(v, argument.unit);
      apply(v);
    });
    root.append(input, out);
  } else if (shape.kind === 'switch') {
    const input = element('input', { id, type: 'checkbox' });
    set = (v) => { input.checked = !!v; out.textContent = v ? 'on' : 'off'; };
    input.addEventListener('change', () => { out.textContent = input.checked ? 'on' : 'off'; apply(input.checked ? 1 : 0); });
    root.append(element('span', { class: 'check' }, input), out);
  } else if (shape.kind === 'powers') {
    const input = element('select', { id });
    for (const v of shape.values) input.append(element('option', { value: v }, String(v)));
    set = (v) => { input.value = v; };
    input.addEventListener('change', () => apply(Number(input.value)));
    root.append(input, out);
  } else {
    const input = element('input', { id, type: 'number', step: shape.step ?? 'any' });
    if (shape.low !== undefined) input.min = shape.low;
    set = (v) => { input.value = v; };
    input.addEventListener('change', () => apply(Number(input.value)));
    root.append(input, out);
  }
  set(initial);
  const hint = argument.text ? element('div', { class: 'hint' }, `${argument.text}${argument.range ? ` (${argument.range})` : ''}`) : null;
  return { root, hint, set };
}

function send(text) {
  if (worklet) worklet.port.postMessage({ send: text });
  log(`→ ${text}`);
}

function signalInputs(info) {
  let count = 0;
  while (count < info.inlets.length && info.inlets[count].startsWith('(signal)')) ++count;
  return count;
}

function buildObjectControls() {
  const box = $('object-controls');
  box.replaceChildren();
  inletControls.clear();
  $('object-title').textContent = `${current.cls} · ${current.title}`;
  box.append(element('div', { class: 'hint' }, current.help));
  if (current.cls === 'quellory~') box.append(samplerStrip());

  // Numbers into inlets: "NAME (inlet N)".
  const inletArguments = description.arguments.filter((a) => a.message === 'float');
  if (inletArguments.length) box.append(element('h3', {}, 'Inlets'));
  for (const argument of inletArguments) {
    const inlet = Number(/inlet (\d+)/.exec(argument.name)?.[1]);
    const label = argument.name.replace(/\s*\(inlet \d+\)/, '').toLowerCase();
    const initial = numberOf(argument.default, defaultForInlet(inlet));
    const control = makeControl(`${label} · ${inlet}`, argument, initial, (v) => send(`${inlet}:${v}`));
    inletControls.set(inlet, control);
    box.append(control.root);
    if (control.hint) box.append(control.hint);
  }

  // Named messages, each with its described arguments.
  const skip = new Set(['dsp', 'assist', 'float', 'int', 'bang', 'acquire_sample']);
  const messages = description.messages.filter((m) => !skip.has(m.name));
  if (messages.length) box.append(element('h3', {}, 'Messages'));
  const buttons = element('div', { class: 'messages' });
  for (const message of messages) {
    const described = description.arguments.filter((a) => a.message === message.name);
    const withValue = described.find((a) => a.name);
    if (!withValue) {
      buttons.append(element('button', { title: described[0]?.text ?? '', onclick: () => send(message.name) }, message.name));
      continue;
    }
    const initial = current.start?.[message.name] ??
      numberOf(withValue.default, creationValue(message.name, controlKind(withValue).kind === 'powers' ? 4 : 0));
    const label = message.rebuilds ? `${message.name} ↻` : message.name;
    const control = makeControl(label, withValue, initial, (v) => send(`${message.name} ${v}`));
    box.append(control.root);
    if (control.hint) box.append(control.hint);
  }
  if (buttons.childElementCount) box.append(buttons);

  // Settings: the creation arguments and the vector size, applied by rebuilding the node.
  const settingsBox = $('settings');
  settingsBox.replaceChildren();
  const words = settings.args.split(' ');
  const creation = description.arguments.filter((a) => a.message === '');
  creation.forEach((argument, i) => {
    const initial = numberOf(words[i], numberOf(argument.default, 0));
    const control = makeControl(argument.name.toLowerCase(), argument, initial, (v) => {
      const next = settings.args.split(' ');
      while (next.length <= i) next.push(creation[next.length].default || '0');
      next[i] = String(v);
      settings.args = next.join(' ');
    });
    settingsBox.append(control.root);
    if (control.hint) settingsBox.append(control.hint);
  });
  const vectorSize = element('select', { id: 'vector-size' });
  for (const vs of VECTOR_SIZES) vectorSize.append(element('option', { value: vs }, String(vs)));
  vectorSize.value = settings.vs;
  vectorSize.addEventListener('change', () => { settings.vs = Number(vectorSize.value); });
  settingsBox.append(element('div', { class: 'control' }, element('label', { for: 'vector-size' }, 'vector size'), vectorSize, element('output')));
  settingsBox.append(element('div', { class: 'row' }, element('button', { onclick: () => applySettings() }, 'Apply settings'),
    element('span', { class: 'hint', style: 'margin:0' }, 'rebuilds the object; ↻ marks messages that rebuild its buffers')));
}

// The creation argument a message sets again (size: MS, low_freq: LOW-HZ, ...),
// so that its control starts where the object does.
function creationValue(selector, fallback) {
  const creation = description.arguments.filter((a) => a.message === '');
  const key = selector.replace('_freq', '-hz').toUpperCase();
  const index = creation.findIndex((a) => a.name === key || (selector === 'size' && a.name === 'MS'));
  if (index < 0) return fallback;
  return numberOf(settings.args.split(' ')[index], numberOf(creation[index].default, fallback));
}

function defaultForInlet(inlet) {
  if (current.cls === 'quellory~') return [0, 1, 0, 1][inlet];
  return 0;
}

// Record, freeze, scrub and transpose: quellory~'s playing strip.
function samplerStrip() {
  const strip = element('div', { class: 'sampler' });
  const progress = element('div');
  const record = element('button', { class: 'primary', onclick: () => send('bang') }, '● Record');
  let frozen = false;
  const freeze = element('button', {
    onclick: () => {
      frozen = !frozen;
      freeze.classList.toggle('active', frozen);
      const speed = frozen ? 0 : Number(strip.dataset.speed ?? 1);
      send(`1:${speed}`);
      inletControls.get(1)?.set(speed);
    },
  }, '❄ Freeze');
  strip.append(element('div', { class: 'row' }, record, freeze, element('span', { class: 'hint', style: 'margin:0' }, 'stored'),
    element('div', { class: 'meter' }, progress)));
  progress.id = 'record-progress';
  const scrub = makeControl('scrub', { unit: 'share of the store', range: '', text: '' }, 0, (v) => {
    send(`2:${v}`);
    inletControls.get(2)?.set(v);
  });
  const transpose = makeControl('transpose (semitones)', { range: '-24 to 24', text: '' }, 0, (v) => {
    const factor = Number((2 ** (v / 12)).toPrecision(6));
    send(`3:${factor}`);
    inletControls.get(3)?.set(factor);
  });
  strip.append(scrub.root, transpose.root);
  return strip;
}

// ---- sources ----

// A short plucked phrase at rate `sr`, made here so that the page needs no sound file.
function phrase(sr) {
  const notes = [57, 60, 64, 67, 69, 67, 64, 62, 60, 64, 57, 52];
  const step = 0.3;
  const data = new Float32Array(Math.ceil(sr * step * (notes.length + 2)));
  notes.forEach((note, n) => {
    const frequency = 440 * 2 ** ((note - 69) / 12);
    const start = Math.round(n * step * sr);
    const length = Math.round(step * 2.5 * sr);
    for (let i = 0; i < length && start + i < data.length; ++i) {
      const t = i / sr;
      let v = 0;
      for (let h = 1; h <= 8; ++h) v += (Math.sin(2 * Math.PI * frequency * h * t) * Math.exp(-t * (2 + h * 1.5))) / h;
      data[start + i] += 0.25 * v * Math.min(1, t * 400);
    }
  });
  return data;
}

// One signal input's source: its choice and settings are kept while the
// audio nodes come and go (they exist only once audio has started).
function makeSlot(index, label, kind) {
  const slot = { index, kind, node: null, gain: null, stream: null, buffer: null, file: null,
    frequency: 110, wave: 'sawtooth', level: 0.5 };
  const box = element('div', { class: 'source' });
  const select = element('select', { 'aria-label': `${label} source` });
  for (const [value, text] of Object.entries(SOURCE_KINDS)) select.append(element('option', { value }, text));
  select.value = kind;
  slot.details = element('div');
  select.addEventListener('change', () => {
    slot.kind = select.value;
    slot.buffer = null;
    showSource(slot);
    startSource(slot);
  });
  const level = makeControl('level', { range: '0 to 1', text: '' }, slot.level, (v) => {
    slot.level = v;
    if (slot.gain) slot.gain.gain.value = v;
  });
  box.append(element('h3', {}, label), element('div', { class: 'row' }, select), slot.details, level.root);
  $('sources').append(box);
  slots.push(slot);
  showSource(slot);
}

// The source's own settings.
function showSource(slot) {
  const details = slot.details;
  details.replaceChildren();
  if (slot.kind === 'oscillator') {
    const wave = element('select', { 'aria-label': 'waveform' });
    for (const type of ['sine', 'triangle', 'sawtooth', 'square']) wave.append(element('option', { value: type }, type));
    wave.value = slot.wave;
    wave.addEventListener('change', () => {
      slot.wave = wave.value;
      if (slot.node) slot.node.type = wave.value;
    });
    details.append(element('div', { class: 'row' }, wave),
      makeControl('frequency', { unit: 'Hz', range: '', text: '' }, slot.frequency, (v) => {
        slot.frequency = v;
        if (slot.node) slot.node.frequency.value = v;
      }).root);
  } else if (slot.kind === 'file') {
    const drop = element('label', { class: 'drop' }, slot.file ?? 'Drop a sound file here, or click to choose one');
    const chooser = element('input', { type: 'file', accept: 'audio/*', hidden: '' });
    drop.append(chooser);
    const use = (file) => {
      slot.file = file.name;
      slot.pending = file;
      slot.buffer = null;
      drop.firstChild.textContent = `${file.name} (looping)`;
      startSource(slot);
    };
    chooser.addEventListener('change', () => chooser.files[0] && use(chooser.files[0]));
    drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      if (e.dataTransfer.files[0]) use(e.dataTransfer.files[0]);
    });
    details.append(drop);
  } else if (slot.kind === 'microphone') {
    details.append(element('div', { class: 'hint' }, 'The microphone, once audio starts (use headphones).'));
  } else if (slot.kind === 'phrase') {
    details.append(element('div', { class: 'hint' }, 'A plucked phrase of twelve notes, looping.'));
  } else {
    details.append(element('div', { class: 'hint' }, 'White noise.'));
  }
}

function stopSource(slot) {
  if (slot.node) {
    try { slot.node.stop?.(); } catch { /* not started */ }
    slot.node.disconnect();
  }
  slot.stream?.getTracks().forEach((track) => track.stop());
  slot.node = null;
  slot.stream = null;
}

function loopBuffer(buffer) {
  const node = new AudioBufferSourceNode(context, { buffer, loop: true });
  node.start();
  return node;
}

function bufferOf(samples) {
  const buffer = context.createBuffer(1, samples.length, context.sampleRate);
  buffer.copyToChannel(samples, 0);
  return buffer;
}

// Makes the source's audio node and connects it to the slot's gain.
async function startSource(slot) {
  if (!context) return;
  stopSource(slot);
  if (!slot.gain) slot.gain = new GainNode(context, { gain: slot.level });
  try {
    if (slot.kind === 'oscillator') {
      slot.node = new OscillatorNode(context, { type: slot.wave, frequency: slot.frequency });
      slot.node.start();
    } else if (slot.kind === 'noise') {
      slot.node = loopBuffer(bufferOf(Float32Array.from({ length: context.sampleRate * 2 }, () => Math.random() * 2 - 1)));
    } else if (slot.kind === 'phrase') {
      slot.node = loopBuffer(bufferOf(phrase(context.sampleRate)));
    } else if (slot.kind === 'file') {
      if (slot.pending) {
        slot.buffer = await context.decodeAudioData(await slot.pending.arrayBuffer());
        slot.pending = null;
      }
      if (slot.buffer) slot.node = loopBuffer(slot.buffer);
    } else if (slot.kind === 'microphone') {
      slot.stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
      slot.node = new MediaStreamAudioSourceNode(context, { mediaStream: slot.stream });
    }
  } catch (error) {
    status(`${SOURCE_KINDS[slot.kind]}: ${error.message}`, true);
  }
  slot.node?.connect(slot.gain);
}

function buildSources() {
  slots.forEach(stopSource);
  slots.length = 0;
  $('sources').replaceChildren();
  const connected = signalInputs(description);
  for (let c = 0; c < connected; ++c)
    makeSlot(c, description.inlets[c].replace('(signal) ', ''), current.sources[c] ?? 'noise');
  if (!connected) $('sources').append(element('div', { class: 'hint' }, 'This object takes no signal input.'));
}

// ---- the live object ----

function startObject() {
  if (!context) return;
  if (worklet) {
    worklet.port.postMessage({ free: true });
    worklet.disconnect();
    slots.forEach((slot) => slot.gain?.disconnect());
  }
  const connected = signalInputs(description);
  worklet = new AudioWorkletNode(context, 'tamberlyn', {
    numberOfInputs: connected,
    numberOfOutputs: description.outlets.length,
    outputChannelCount: description.outlets.map(() => 1),
    channelCount: 1, channelCountMode: 'explicit', channelInterpretation: 'speakers',
    processorOptions: {
      module: wasmModule, cls: current.cls, args: settings.args, vs: settings.vs, connected,
      messages: Object.entries(current.start ?? {}).map(([selector, value]) => [0, `${selector} ${value}`]),
    },
  });
  worklet.port.onmessage = ({ data }) => {
    if (data.error) { status(data.error, true); log(`error: ${data.error}`); }
    if (data.ready) status(`${current.cls} ${settings.args} · ${context.sampleRate} Hz · vector size ${settings.vs}`);
    for (const line of data.console ?? []) log(`${line.error ? 'error: ' : ''}${line.text}`);
  };
  slots.forEach((slot, c) => slot.gain?.connect(worklet, 0, c));
  worklet.connect(master, 0);
  // What the object posts while it plays, fetched between quanta.
  clearInterval(startObject.polling);
  startObject.polling = setInterval(() => worklet?.port.postMessage({ console: true }), 500);
  if (description.outlets.length > 1) worklet.connect(syncAnalyser, 1);
}

async function startAudio() {
  if (context) {
    if (context.state === 'suspended') await context.resume();
    else await context.suspend();
    $('start').textContent = context.state === 'running' ? 'Pause audio' : 'Resume audio';
    return;
  }
  context = new AudioContext({ latencyHint: 'interactive' });
  await context.audioWorklet.addModule(new URL('processor.js', import.meta.url));
  master = new GainNode(context, { gain: 10 ** (Number($('volume').value) / 20) });
  analyser = new AnalyserNode(context, { fftSize: 4096, smoothingTimeConstant: 0 });
  syncAnalyser = new AnalyserNode(context, { fftSize: 256 });
  recorderStream = new MediaStreamAudioDestinationNode(context);
  master.connect(analyser);
  master.connect(context.destination);
  master.connect(recorderStream);
  startRecorder();
  await Promise.all(slots.map(startSource));
  startObject();
  clearSpectrogram('live');
  $('start').textContent = 'Pause audio';
  $('download').disabled = false;
  requestAnimationFrame(draw);
}

function applySettings() {
  buildObjectControls();
  startObject();
  if (!context) preview();
}

// ---- what played: the spectrogram, the level and the download ----

const spectrogram = { low: 20, high: 20000, floor: -110, span: 90 };

function colour(db) {
  const t = Math.min(1, Math.max(0, (db - spectrogram.floor) / spectrogram.span));
  const stops = [[7, 9, 12], [24, 40, 90], [40, 130, 150], [79, 209, 197], [246, 200, 90], [255, 250, 235]];
  const x = t * (stops.length - 1);
  const i = Math.min(stops.length - 2, Math.floor(x));
  const f = x - i;
  return stops[i].map((v, k) => Math.round(v + f * (stops[i + 1][k] - v)));
}

// Paints one column of `columnWidth` pixels at x from dB levels per bin of `binHz`.
function paintColumn(g, x, columnWidth, levels, binHz) {
  const height = g.canvas.height;
  const column = g.createImageData(columnWidth, height);
  for (let y = 0; y < height; ++y) {
    const frequency = spectrogram.low * (spectrogram.high / spectrogram.low) ** (1 - y / (height - 1));
    const [r, gr, b] = colour(levels[Math.min(levels.length - 1, Math.round(frequency / binHz))]);
    for (let k = 0; k < columnWidth; ++k) column.data.set([r, gr, b, 255], (y * columnWidth + k) * 4);
  }
  g.putImageData(column, x, 0);
}

function clearSpectrogram(note) {
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  g.fillStyle = '#07090c';
  g.fillRect(0, 0, canvas.width, canvas.height);
  $('axis-note').textContent = note === 'live' ? 'live, newest at the right' : note;
}

// Levels in dB of a Hann-windowed 2048-point FFT of samples[at...].
function spectrumAt(samples, at, size = 2048) {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let i = 0; i < size; ++i) re[i] = (samples[at + i] ?? 0) * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size));
  for (let i = 1, j = 0; i < size; ++i) {
    let bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  for (let length = 2; length <= size; length <<= 1) {
    const angle = (-2 * Math.PI) / length;
    for (let start = 0; start < size; start += length)
      for (let k = 0; k < length / 2; ++k) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const a = start + k;
        const b = a + length / 2;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr; im[b] = im[a] - xi;
        re[a] += xr; im[a] += xi;
      }
  }
  return Float32Array.from({ length: size / 2 }, (_, k) => 20 * Math.log10(Math.hypot(re[k], im[k]) / (size / 4) + 1e-12));
}

// Before audio starts: what the object makes of the built-in sources, rendered
// here by the module and drawn whole.
async function preview() {
  const sr = 44100;
  const seconds = 6;
  const frames = sr * seconds;
  const source = phrase(sr);
  const looped = Float32Array.from({ length: frames }, (_, i) => source[i % source.length]);
  const saw = Float32Array.from({ length: frames }, (_, i) => 0.3 * (((110 * i) / sr) % 1) - 0.15);
  let inputs = [looped];
  let messages = [];
  if (current.cls === 'quellory~') messages = [[0, 'playthrough 1'], [0, 'bang'], [3.2, '3:1.5'], [4.6, '1:0']];
  if (current.cls === 'trembalk~') inputs = [saw, looped];
  if (current.cls === 'nimbrel~')
    messages = Array.from({ length: 24 }, (_, k) => [k * 0.25, `1:${Math.round(200 * 2 ** (k / 4))}`]);
  try {
    const [out] = await render(current.cls, settings.args, { inputs, sr, vs: settings.vs, messages });
    const canvas = $('spectrogram');
    const g = canvas.getContext('2d');
    const columns = canvas.width / 2;
    for (let x = 0; x < columns; ++x)
      paintColumn(g, x * 2, 2, spectrumAt(out, Math.floor((x * (frames - 2048)) / columns)), sr / 2048);
    $('axis-note').textContent = `preview: ${seconds} s rendered offline over the built-in sources`;
  } catch (error) {
    clearSpectrogram(`no preview: ${error.message}`);
  }
}

function draw() {
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  if (!spectrogram.bins) {
    spectrogram.bins = new Float32Array(analyser.frequencyBinCount);
    spectrogram.wave = new Float32Array(analyser.fftSize);
    spectrogram.sync = new Float32Array(syncAnalyser.fftSize);
  }
  if (context.state === 'running') {
    analyser.getFloatFrequencyData(spectrogram.bins);
    g.drawImage(canvas, -2, 0);
    paintColumn(g, canvas.width - 2, 2, spectrogram.bins, context.sampleRate / analyser.fftSize);
    analyser.getFloatTimeDomainData(spectrogram.wave);
    const peak = spectrogram.wave.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    $('level').style.width = `${Math.min(100, 100 * (1 + Math.log10(Math.max(peak, 1e-3)) / 3))}%`;
    $('level').style.background = peak >= 1 ? 'var(--bad)' : 'var(--accent)';
    if ($('record-progress')) {
      syncAnalyser.getFloatTimeDomainData(spectrogram.sync);
      $('record-progress').style.width = `${Math.min(100, 100 * spectrogram.sync[spectrogram.sync.length - 1])}%`;
    }
    $('recorded').textContent = `${Math.round(context.currentTime - recordingSince)} s recorded`;
  }
  requestAnimationFrame(draw);
}

function startRecorder() {
  recordedChunks = [];
  recordingSince = context.currentTime;
  recorder = new MediaRecorder(recorderStream.stream);
  recorder.ondataavailable = (e) => recordedChunks.push(e.data);
  recorder.start(1000);
}

function download() {
  const finished = recorder;
  finished.onstop = () => {
    const blob = new Blob(recordedChunks, { type: finished.mimeType || 'audio/webm' });
    const link = element('a', { href: URL.createObjectURL(blob), download: `${current.cls.replace('~', '')}-played.webm` });
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    startRecorder();
  };
  finished.stop();
}

// The object's inlets and outlets as it describes them.
function buildPorts() {
  const list = (title, texts) => element('div', {}, element('h3', {}, title),
    ...texts.map((text, i) => element('div', { class: 'hint', style: 'margin:0.2rem 0' }, `${i}  ${text}`)));
  $('ports').replaceChildren(list('Inlets', description.inlets), list('Outlets', description.outlets));
}

// ---- choosing the object ----

async function show(entry) {
  current = entry;
  settings = { args: entry.args, vs: 64 };
  for (const button of $('classes').children) button.setAttribute('aria-pressed', String(button.dataset.cls === entry.cls));
  description = await describe(entry.cls, entry.args);
  buildObjectControls();
  buildPorts();
  buildSources();
  if (context) {
    await Promise.all(slots.map(startSource));
    startObject();
  } else {
    await preview();
  }
}

// ---- the page test: offline renders of the cases a test server gives ----

function decodeFloats(text) {
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  return new Float32Array(bytes.buffer);
}

function encodeFloats(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function renderOffline(c) {
  const inputs = c.inputs.map(decodeFloats);
  const offline = new OfflineAudioContext(c.outlets, c.frames, c.sr);
  await offline.audioWorklet.addModule(new URL('processor.js', import.meta.url));
  const node = new AudioWorkletNode(offline, 'tamberlyn', {
    numberOfInputs: inputs.length, numberOfOutputs: c.outlets, outputChannelCount: Array(c.outlets).fill(1),
    channelCount: 1, channelCountMode: 'explicit', channelInterpretation: 'discrete',
    processorOptions: { module: wasmModule, cls: c.cls, args: c.args, vs: c.vs, connected: inputs.length, messages: c.messages },
  });
  const answered = new Promise((resolve) => { node.port.onmessage = ({ data }) => resolve(data); });
  inputs.forEach((samples, i) => {
    const buffer = offline.createBuffer(1, samples.length, c.sr);
    buffer.copyToChannel(samples, 0);
    const source = new AudioBufferSourceNode(offline, { buffer });
    source.connect(node, 0, i);
    source.start(0);
  });
  const merger = new ChannelMergerNode(offline, { numberOfInputs: c.outlets });
  for (let o = 0; o < c.outlets; ++o) node.connect(merger, o, o);
  merger.connect(offline.destination);
  const rendered = await offline.startRendering();
  const answer = await answered;
  if (answer.error) return { name: c.name, error: answer.error };
  return { name: c.name, outputs: Array.from({ length: c.outlets }, (_, o) => encodeFloats(rendered.getChannelData(o))) };
}

async function runPageTest(base) {
  const post = (path, body) => fetch(`${base}/${path}`, { method: 'POST', mode: 'no-cors', body: JSON.stringify(body) });
  try {
    const cases = await (await fetch(`${base}/cases`)).json();
    for (const c of cases) await post('result', await renderOffline(c));
    // Every object's controls against its description.
    const controls = {};
    for (const entry of CLASSES) {
      await show(entry);
      const described = (message) => description.arguments.filter((a) => a.message === message).length;
      controls[entry.cls] = {
        inlets: inletControls.size, numberInlets: described('float'),
        settings: $('settings').querySelectorAll('.control').length, creation: described('') + 1,  // + vector size
      };
    }
    // Then the live path: nimbrel~ over noise in a real-time context, until it is heard.
    await show(CLASSES.find((entry) => entry.cls === 'nimbrel~'));
    await startAudio();
    const wave = new Float32Array(analyser.fftSize);
    let peak = 0;
    for (let waited = 0; waited < 10000 && peak <= 0.01; waited += 100) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      analyser.getFloatTimeDomainData(wave);
      peak = wave.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    }
    const running = $('status').textContent;
    // A message the object refuses comes back through the worklet's port.
    send('wobble 1');
    for (let waited = 0; waited < 5000 && $('status').textContent === running; waited += 50)
      await new Promise((resolve) => setTimeout(resolve, 50));
    await post('done', {
      controls,
      live: { state: context.state, peak, status: running,
        refused: $('status').textContent },
    });
  } catch (error) {
    await post('done', { error: String(error.stack ?? error) });
  }
}

// ---- start ----

async function main() {
  for (const entry of CLASSES)
    $('classes').append(element('button', { 'data-cls': entry.cls, onclick: () => show(entry) }, entry.cls, element('small', {}, entry.title)));
  $('start').addEventListener('click', () => startAudio().catch((error) => status(`No audio: ${error.message}`, true)));
  $('download').addEventListener('click', download);
  $('volume').addEventListener('input', () => {
    const db = Number($('volume').value);
    $('volume-out').textContent = `${db > 0 ? '+' : db < 0 ? '−' : ''}${Math.abs(db)} dB`;
    if (master) master.gain.value = 10 ** (db / 20);
  });
  try {
    wasmModule = await compileModule();
    await loadPageInstance();
    const asked = new URLSearchParams(location.search).get('object');
    await show(CLASSES.find((entry) => entry.cls === asked) ?? CLASSES[0]);
    status('Ready: press Start audio');
  } catch (error) {
    status(`The module did not load: ${error.message}. Serve this folder with 'tamberlyn serve DIR'.`, true);
  }
  const test = new URLSearchParams(location.search).get('test');
  if (test) await runPageTest(test);
}

main();
