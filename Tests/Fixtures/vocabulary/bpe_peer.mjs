// Encodes every input of words.json with the tokenizer.json BPE model, through the pure-JavaScript
// tokenizer library, with and without a leading word boundary (a leading space, which the model's
// Metaspace step turns into "▁").
// Usage: node bpe_peer.mjs tokenizer.json words.json out.json NODE_MODULES_FOLDER
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

const [tokenizerPath, wordsPath, outPath, modules] = process.argv.slice(2);
const require = createRequire(modules + "/resolve-from-here.js");
const { Tokenizer } = require("@huggingface/tokenizers");

const tokenizer = new Tokenizer(JSON.parse(readFileSync(tokenizerPath, "utf8")), {});
const words = JSON.parse(readFileSync(wordsPath, "utf8"));
const ids = (text) => Array.from(tokenizer.encode(text, { add_special_tokens: false }).ids, Number);
const result = words.map((word) => ({ text: word, withBoundary: ids(" " + word), withoutBoundary: ids(word) }));
writeFileSync(outPath, JSON.stringify(result));
