// Runs the Silero v5 voice-activity model with ONNX Runtime (the npm package onnxruntime-node), one
// thread, over 16 kHz audio in 512-sample chunks, each preceded by the last 64 samples of the one before.
// Used once to make the reference fixtures of the engine's tests (the benchmarks call ONNX Runtime's
// library in their own process: Benchmarks/OnnxRuntimePeer.hpp).
//
//   node SileroOnnxRuntime.js reference MODEL INPUT.s16le OUTPUT.json
//       writes {"samples": [int16...], "probabilities": [...], "finalState": [...]} for the whole input
//
// The package is found through NODE_PATH (the test cache's node_modules). The fixture
// Tests/Fixtures/onnx/silero_v5_reference.json was made from the start of
//   espeak-ng -v en-us -s 150 -w speech.wav "Hello, this is a test of voice activity detection."
//   ffmpeg -i speech.wav -ar 16000 -ac 1 -f s16le speech.s16le
// with 2048 zero samples put in front, cut to 8192 samples.
//
// The 256 ms model that VadManager loads (made by Tests/Fixtures/vad/make_silero_unified.py) runs in
// windows of 4096 samples behind 64 samples of context; a short last window is filled up with its last
// sample, and the next context is the end of the filled window:
//   node SileroOnnxRuntime.js window-reference MODEL INPUT.s16le OUTPUT.json
//       writes {"probabilities": [...], "hiddenState": [...], "cellState": [...]} (the state after the last window)
'use strict';
const fs = require('fs');
const ort = require('onnxruntime-node');

const CHUNK = 512;
const CONTEXT = 64;

function readSamples(file) {
  const bytes = fs.readFileSync(file);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 2));
  return Array.from(samples);
}

async function open(model) {
  return ort.InferenceSession.create(model, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
}

// Feeds for every chunk, made ahead so that timing covers the model calls only.
function chunkInputs(samples) {
  const chunks = [];
  let context = new Float32Array(CONTEXT);
  for (let start = 0; start + CHUNK <= samples.length; start += CHUNK) {
    const input = new Float32Array(CONTEXT + CHUNK);
    input.set(context, 0);
    for (let i = 0; i < CHUNK; i++) input[CONTEXT + i] = samples[start + i] / 32768;
    context = input.slice(CHUNK, CHUNK + CONTEXT);
    chunks.push(new ort.Tensor('float32', input, [1, CONTEXT + CHUNK]));
  }
  return chunks;
}

async function runAll(session, chunks) {
  const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
  let state = new ort.Tensor('float32', new Float32Array(2 * 128), [2, 1, 128]);
  const probabilities = [];
  for (const input of chunks) {
    const result = await session.run({ input, state, sr });
    probabilities.push(result.output.data[0]);
    state = result.stateN;
  }
  return { probabilities, finalState: Array.from(state.data) };
}

const WINDOW = 4096;

function windowInputs(samples) {
  const windows = [];
  let context = new Float32Array(CONTEXT);
  for (let start = 0; start < samples.length; start += WINDOW) {
    const input = new Float32Array(CONTEXT + WINDOW);
    input.set(context, 0);
    const count = Math.min(WINDOW, samples.length - start);
    for (let i = 0; i < WINDOW; i++) input[CONTEXT + i] = samples[start + Math.min(i, count - 1)] / 32768;
    context = input.slice(WINDOW, WINDOW + CONTEXT);
    windows.push(new ort.Tensor('float32', input, [1, CONTEXT + WINDOW]));
  }
  return windows;
}

async function runWindows(session, windows) {
  let hidden = new ort.Tensor('float32', new Float32Array(128), [1, 128]);
  let cell = new ort.Tensor('float32', new Float32Array(128), [1, 128]);
  const probabilities = [];
  for (const audio of windows) {
    const result = await session.run({ audio_input: audio, hidden_state: hidden, cell_state: cell });
    probabilities.push(result.vad_output.data[0]);
    hidden = result.new_hidden_state;
    cell = result.new_cell_state;
  }
  return { probabilities, hiddenState: Array.from(hidden.data), cellState: Array.from(cell.data) };
}

async function main() {
  const [mode, model, inputFile, last] = process.argv.slice(2);
  const samples = readSamples(inputFile);
  const session = await open(model);
  if (mode === 'window-reference') {
    fs.writeFileSync(last, JSON.stringify(await runWindows(session, windowInputs(samples))));
  } else if (mode === 'reference') {
    const { probabilities, finalState } = await runAll(session, chunkInputs(samples));
    fs.writeFileSync(last, JSON.stringify({ samples, probabilities, finalState }));
  } else {
    throw new Error('unknown mode ' + mode);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
