// The AudioWorklet processor: one object instance running live in the audio
// thread. processorOptions: {module (a compiled WebAssembly.Module), cls, args,
// vs (a divisor of the 128-frame render quantum), connected (signal inputs),
// messages ([time, text] pairs to schedule)}. Node input c feeds inlet c;
// output o carries outlet o. The port takes {send: text} (delivered before the
// next quantum), {console: true} (the lines posted since the last ask) and
// {free: true}; it answers {ready, inlets, outlets}, {console: lines} or
// {error}. Posted lines wait in fixed storage (no allocation while playing). process() copies into and out of the module's memory and runs the
// chain: it allocates nothing. A message that rebuilds the object's buffers
// allocates in the port's handler, between quanta.
import createTamberlynModule, { Engine } from './tamberlyn.mjs';

const QUANTUM = 128;

class TamberlynProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, cls, args = '', vs = 64, connected = 0, messages = [] } = options.processorOptions;
    this.engine = null;
    this.alive = true;
    try {
      if (QUANTUM % vs !== 0) throw new Error(`vector size ${vs} does not divide ${QUANTUM}`);
      // Instantiated at once from the compiled module, so that the first
      // quantum already runs the object.
      const instance = {
        instantiateWasm(imports, done) {
          const made = new WebAssembly.Instance(module, imports);
          done(made, module);
          return made.exports;
        },
        locateFile: (name) => name,  // the worklet's scope has no URL
        print() {},
        printErr() {},
      };
      createTamberlynModule(instance).catch(() => {});
      this.engine = new Engine(instance, cls, args, { sr: sampleRate, vs, span: QUANTUM, connected });
      for (const [time, text] of messages) this.engine.schedule(time, text);
      this.port.postMessage({ ready: true, inlets: this.engine.inlets, outlets: this.engine.outlets });
    } catch (error) {
      this.port.postMessage({ error: String(error.message ?? error) });
    }
    this.port.onmessage = ({ data }) => this.receive(data);
  }

  receive(data) {
    if (!this.engine) return;
    if (data.free) {
      this.engine.free();
      this.engine = null;
      this.alive = false;
      return;
    }
    if (data.send !== undefined) {
      try {
        this.engine.send(data.send);
        this.engine.refresh();
      } catch (error) {
        this.port.postMessage({ error: error.message });
      }
    }
    if (data.send !== undefined || data.console) {
      const lines = this.engine.console();
      if (lines.length) this.port.postMessage({ console: lines });
    }
  }

  process(inputs, outputs) {
    const engine = this.engine;
    if (!engine) return this.alive;
    for (let c = 0; c < engine.connected; ++c) {
      const channel = inputs[c] && inputs[c][0];
      if (channel) engine.inputs[c].set(channel);
      else engine.inputs[c].fill(0);
    }
    engine.process();
    for (let o = 0; o < outputs.length && o < engine.outlets; ++o)
      for (const channel of outputs[o]) channel.set(engine.outputs[o]);
    return true;
  }
}

registerProcessor('tamberlyn', TamberlynProcessor);
