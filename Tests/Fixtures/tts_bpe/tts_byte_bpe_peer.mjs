// Builds the two file forms the synthesis tokenizers read from a real byte-level BPE tokenizer.json and
// encodes a few hundred texts (many scripts, emoji, digits, contractions, whitespace runs) with the
// pure-JavaScript tokenizer library for each:
//  - the three-file form (vocab.json, merges.txt with a "#version" header, added_tokens.json) split by
//    the classic word pattern, with a few added tokens that may sit inside words;
//  - a tokenizer.json whose pre-tokenizer is a Split with the single-digit pattern, no added tokens.
// The peer's encoding speed (UTF-16 units per second) is recorded for the benchmarks.
// Usage: node tts_byte_bpe_peer.mjs tokenizer.json OUT_FOLDER NODE_MODULES_FOLDER
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";

const [tokenizerPath, out, modules] = process.argv.slice(2);
const require = createRequire(modules + "/resolve-from-here.js");
const { Tokenizer } = require("@huggingface/tokenizers");

const source = JSON.parse(readFileSync(tokenizerPath, "utf8"));
const merges = source.model.merges.map((m) => (typeof m === "string" ? m.split(" ") : m));
const classicPattern = "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";
const digitPattern =
  "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
const added = { "[START]": 200001, "[STOP]": 200002, "[ST]": 200003, "<laugh>": 200004 };

const withPattern = (pattern, addedTokens) => ({
  version: "1.0",
  truncation: null,
  padding: null,
  added_tokens: Object.entries(addedTokens).map(([content, id]) => ({
    id, content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true,
  })),
  normalizer: null,
  pre_tokenizer: {
    type: "Sequence",
    pretokenizers: [
      { type: "Split", pattern: { Regex: pattern }, behavior: "Isolated", invert: false },
      { type: "ByteLevel", add_prefix_space: false, trim_offsets: true, use_regex: false },
    ],
  },
  post_processor: null,
  decoder: { type: "ByteLevel", add_prefix_space: false, trim_offsets: true, use_regex: false },
  model: { ...source.model, ignore_merges: false, merges },
});

mkdirSync(out, { recursive: true });
const vocab = { ...source.model.vocab };
writeFileSync(out + "/vocab.json", JSON.stringify(vocab));
writeFileSync(out + "/merges.txt", "#version: 0.2\n" + merges.map((m) => m.join(" ")).join("\n") + "\n");
writeFileSync(out + "/added_tokens.json", JSON.stringify(added));
const digitFile = withPattern(digitPattern, {});
writeFileSync(out + "/tokenizer.json", JSON.stringify(digitFile));

const pieces = [
  "Hello", "world", "the", "quick brown fox", "don't", "I'M", "we'll", "they've", "she'd", "it's", "IT'S", "YOU'RE",
  "12345678", "3.14159", "2026-12-12", "$1,000,000", "#hashtag", "@user", "e-mail", "C++", "foo_bar", "x=y+z",
  "Grüße", "naïve café", "straße", "Ærøskøbing", "Привет, мир", "съешь же ещё этих", "Γειά σου", "שלום", "مرحبا بالعالم",
  "नमस्ते दुनिया", "こんにちは世界", "カタカナ", "你好，世界", "안녕하세요", "ภาษาไทย", "Tiếng Việt", "ﬁnance", "①②③",
  "😀", "👍🏽", "👨‍👩‍👧‍👦", "🇩🇪🇫🇷", "❤️", "🤖 robots", "a😀b", "\u00a0nbsp", "zero\u200bwidth", "tab\there",
  "  two spaces", "    four", "\n", "\n\n", "line one\nline two", "\r\n", "trailing   ", " \t \n ", "end.\n\n  next",
  "...", "!!!???", "«quotes»", "\"straight\"", "(paren)", "[bracket]", "{brace}", "-dash-", "a/b\\c", "100%",
];
const markers = Object.keys(added);
let state = 4242;
const random = (n) => {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state % n;
};
const spaces = [" ", "  ", "\n", "\t", "   \n ", "", "\n\n\n", " \u3000 "];
const make = (withMarkers) => {
  const texts = [...pieces, ""];
  if (withMarkers) texts.push("word[START]inside", "[STOP][ST]", "x<laugh>y", "[ST]OP");
  while (texts.length < 320) {
    const parts = [];
    const count = 1 + random(6);
    for (let i = 0; i < count; i++) {
      parts.push(withMarkers && random(7) === 0 ? markers[random(markers.length)] : pieces[random(pieces.length)]);
      parts.push(spaces[random(spaces.length)]);
    }
    texts.push(parts.join(""));
  }
  return texts;
};
const run = (json, texts) => {
  const tokenizer = new Tokenizer(json, {});
  return texts.map((text) => Array.from(tokenizer.encode(text, { add_special_tokens: false }).ids, Number));
};
const classicTexts = make(true);
const digitTexts = make(false);
// The peer's encoding speed over all texts, for the benchmarks (a test never looks at it).
const speed = (json, texts) => {
  const tokenizer = new Tokenizer(json, {});
  for (const text of texts) tokenizer.encode(text, { add_special_tokens: false });
  const passes = 20;
  const start = process.hrtime.bigint();
  for (let pass = 0; pass < passes; pass++) for (const text of texts) tokenizer.encode(text, { add_special_tokens: false });
  const seconds = Number(process.hrtime.bigint() - start) * 1e-9;
  const chars = texts.reduce((sum, text) => sum + text.length, 0) * passes;
  return chars / seconds;
};
writeFileSync(
  out + "/peer.json",
  JSON.stringify({
    classic: { texts: classicTexts, ids: run(withPattern(classicPattern, added), classicTexts),
               peerCharsPerSecond: speed(withPattern(classicPattern, added), classicTexts) },
    digit: { texts: digitTexts, ids: run(digitFile, digitTexts), peerCharsPerSecond: speed(digitFile, digitTexts) },
  }),
);
