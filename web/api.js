// The module's JS interface, appended to the generated glue (tamberlyn.mjs):
//   load()                              the instantiated module, made once
//   render(cls, args, options)          a whole render, one Float32Array per outlet
//   describe(cls, args)                 what `tamberlyn info` shows, as an object
//   Engine                              one instance run span by span (the worklet's)
// Works alike in node, a page and an AudioWorklet.

// Creation arguments as the module takes them: words separated by spaces.
function argumentText(args) {
  if (args === undefined || args === null) return '';
  if (typeof args === 'string') return args.trim();
  return Array.from(args, (word) => String(word)).join(' ');
}

function failure(module, what) {
  return new Error(`${what}: ${module.UTF8ToString(module._tw_last_error())}`);
}

// One instance of a class in its own runtime, its first `connected` inlets
// fed signals, run `span` frames (a whole
// number of vectors) at a time through buffers in the module's memory.
// process() allocates nothing: it copies into and out of views that are
// remade only when the module's memory has grown.
export class Engine {
  constructor(module, cls, args = '', { sr = 44100, vs = 64, span = vs, connected = 0 } = {}) {
    this.module = module;
    this.cls = cls;
    this.handle = module.ccall('tw_engine_new', 'number', ['string', 'string', 'number', 'number', 'number'],
      [cls, argumentText(args), sr, vs, connected]);
    if (!this.handle) throw new Error(module.UTF8ToString(module._tw_last_error()));
    this.inlets = module._tw_engine_inlets(this.handle);
    this.connected = connected;  // inlets 0 to connected - 1 take this.inputs; the others numbers
    this.outlets = module._tw_engine_outlets(this.handle);
    this.span = span;
    if (!module._tw_engine_prepare(this.handle, span)) {
      const error = failure(module, cls);
      this.free();
      throw error;
    }
    this.views();
  }

  // Views of the span's channels; remade after the memory grows.
  views() {
    const heap = this.module.HEAPF32;
    this.heap = heap.buffer;
    this.inputs = [];
    this.outputs = [];
    for (let c = 0; c < this.connected; ++c)
      this.inputs.push(heap.subarray(this.module._tw_engine_input(this.handle, c) >> 2,
        (this.module._tw_engine_input(this.handle, c) >> 2) + this.span));
    for (let c = 0; c < this.outlets; ++c)
      this.outputs.push(heap.subarray(this.module._tw_engine_output(this.handle, c) >> 2,
        (this.module._tw_engine_output(this.handle, c) >> 2) + this.span));
  }

  // Remakes the views if the memory has grown (after a message that rebuilds).
  refresh() {
    if (this.module.HEAPF32.buffer !== this.heap) this.views();
  }

  // Runs one span: fill this.inputs[c] first, read this.outputs[c] after.
  process() {
    this.refresh();
    const ok = this.module._tw_engine_process(this.handle);
    this.refresh();
    if (!ok) throw failure(this.module, this.cls);
  }

  // "SELECTOR ARG...", "INLET:NUMBER" or "INLET:bang", now (before the next span).
  send(text) {
    if (!this.module.ccall('tw_engine_send', 'number', ['number', 'string'], [this.handle, text]))
      throw failure(this.module, `${this.cls}: '${text}'`);
  }

  // The message at `time` seconds of processed audio.
  schedule(time, text) {
    if (!this.module.ccall('tw_engine_schedule', 'number', ['number', 'number', 'string'],
      [this.handle, time, text]))
      throw failure(this.module, `${this.cls}: at ${time} '${text}'`);
  }

  // The console lines posted since the last call: [{error, text}, ...].
  console() {
    return JSON.parse(this.module.UTF8ToString(this.module._tw_engine_console(this.handle)));
  }

  free() {
    if (this.handle) this.module._tw_engine_free(this.handle);
    this.handle = 0;
  }
}

let loading = null;

// The module, instantiated once; `options` go to the first instantiation
// (e.g. {wasmBinary} or {instantiateWasm}).
// In node the module file is read beside this one (the glue's own loaders
// are built for pages and plain JS shells).
export function load(options = {}) {
  if (!loading) {
    const inNode = typeof process === 'object' && typeof process.versions?.node === 'string';
    loading = (async () => {
      if (inNode && !options.wasmBinary && !options.instantiateWasm) {
        const { readFile } = await import('node:fs/promises');
        options = { ...options, wasmBinary: await readFile(new URL('tamberlyn.wasm', import.meta.url)) };
      }
      return createTamberlynModule(options);
    })();
  }
  return loading;
}

// What the class offers, for an instance made from `args`: {name, creation,
// arguments: [{message, name, unit, range, default, text}], inlets: [text],
// outlets: [text], messages: [{name, codes, rebuilds}]}.
export async function describe(cls, args = '') {
  const module = await load();
  const json = module.ccall('tw_describe', 'number', ['string', 'string'], [cls, argumentText(args)]);
  if (!json) throw failure(module, cls);
  return JSON.parse(module.UTF8ToString(json));
}

// Runs one instance of `cls` over `inputs` (inputs[c] feeds inlet c; the
// inlets without an input take numbers, as the command line's) and
// resolves to one Float32Array per outlet. The length is the longest input's,
// or `frames`, or `duration` seconds; messages are [time, text] pairs, as the
// command line's --at. `outlets` picks the outlets returned, in order
// (default: all). Console lines go to `onConsole` (default: none).
export async function render(cls, args = '', {
  inputs = [], sr = 44100, vs = 64, messages = [], frames, duration, outlets, onConsole,
} = {}) {
  const module = await load();
  inputs = inputs.map((input) => (input instanceof Float32Array ? input : Float32Array.from(input)));
  let length = frames;
  if (length === undefined) length = duration !== undefined ? Math.round(duration * sr)
    : inputs.reduce((longest, input) => Math.max(longest, input.length), 0);
  if (!Number.isInteger(length) || length < 0) throw new Error(`${cls}: bad length ${length}`);
  const span = vs * Math.max(1, Math.floor(8192 / vs));
  const engine = new Engine(module, cls, args, { sr, vs, span, connected: inputs.length });
  try {
    const picked = outlets === undefined ? null : Array.from(outlets, (o) => {
      if (!Number.isInteger(o) || o < 0 || o >= engine.outlets)
        throw new Error(`${cls}: no outlet ${o} (it has ${engine.outlets})`);
      return o;
    });
    for (const [time, text] of messages) engine.schedule(time, text);
    const outputs = Array.from({ length: engine.outlets }, () => new Float32Array(length));
    for (let at = 0; at < length; at += span) {
      const count = Math.min(span, length - at);
      engine.refresh();
      inputs.forEach((input, c) => {
        const view = engine.inputs[c];
        view.fill(0);
        if (at < input.length) view.set(input.subarray(at, Math.min(at + count, input.length)));
      });
      engine.process();
      engine.outputs.forEach((view, c) => outputs[c].set(view.subarray(0, count), at));
      if (onConsole) for (const line of engine.console()) onConsole(line);
    }
    return picked ? picked.map((o) => outputs[o]) : outputs;
  } finally {
    engine.free();
  }
}
