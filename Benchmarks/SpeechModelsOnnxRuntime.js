// Runs the speech models made by make_speech_models.py with ONNX Runtime (the npm package
// onnxruntime-node), one thread, and writes what the engine's agreement test compares against:
//
//   node SpeechModelsOnnxRuntime.js FOLDER NAME...
//       reads FOLDER/NAME.onnx and FOLDER/NAME.inputs.json, writes FOLDER/NAME.json:
//       {"inputs": [...as given...], "outputs": [{"name", "shape", "data"}]}
//
// The package is found through NODE_PATH. The fixtures of Tests/Fixtures/onnx/speech were made with
//   /usr/bin/python3 Benchmarks/make_speech_models.py --size test Tests/Fixtures/onnx/speech
//   NODE_PATH=~/.cache/quillo-test-npm/onnxruntime-node-1.31.1/node_modules node Benchmarks/SpeechModelsOnnxRuntime.js \
//       Tests/Fixtures/onnx/speech conformer transducer ecapa decoder vocoder gpt keyword textenc flow
// (onnxruntime-node 1.31.1), then the .inputs.json files removed.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

async function reference(folder, name) {
  const session = await ort.InferenceSession.create(path.join(folder, name + '.onnx'), {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const described = JSON.parse(fs.readFileSync(path.join(folder, name + '.inputs.json'), 'utf8'));
  const feeds = {};
  for (const input of described.inputs) {
    let data;
    if (input.file !== undefined) {
      // Raw little-endian values beside the description (large inputs).
      const bytes = fs.readFileSync(path.join(folder, input.file));
      const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      data = input.type === 'int64' ? new BigInt64Array(buffer) : new Float32Array(buffer);
    } else {
      data = input.type === 'int64' ? BigInt64Array.from(input.data.map(BigInt)) : Float32Array.from(input.data);
    }
    feeds[input.name] = new ort.Tensor(input.type, data, input.shape);
  }
  const results = await session.run(feeds);
  const outputs = session.outputNames.map((outputName) => {
    const tensor = results[outputName];
    const data = tensor.type === 'int64' ? Array.from(tensor.data, Number) : Array.from(tensor.data);
    return { name: outputName, shape: tensor.dims, data };
  });
  fs.writeFileSync(path.join(folder, name + '.json'), JSON.stringify({ inputs: described.inputs, outputs }));
}

(async () => {
  const [folder, ...names] = process.argv.slice(2);
  for (const name of names) await reference(folder, name);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
