// Encodes a few hundred texts (many scripts, emoji, digits, contractions, whitespace runs, chat markers)
// with a real byte-level BPE tokenizer.json through the pure-JavaScript tokenizer library, twice: as the
// file stands (merges as strings, "ignore_merges" on) and as a variant with merges as pairs and
// "ignore_merges" off, which the script also writes for the other side to read.
// Usage: node byte_bpe_peer.mjs tokenizer.json variant.json out.json NODE_MODULES_FOLDER
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

const [tokenizerPath, variantPath, outPath, modules] = process.argv.slice(2);
const require = createRequire(modules + "/resolve-from-here.js");
const { Tokenizer } = require("@huggingface/tokenizers");

const original = JSON.parse(readFileSync(tokenizerPath, "utf8"));
const variant = JSON.parse(JSON.stringify(original));
variant.model.ignore_merges = false;
variant.model.merges = original.model.merges.map((m) => (typeof m === "string" ? m.split(" ") : m));
writeFileSync(variantPath, JSON.stringify(variant));

const pieces = [
  "Hello", "world", "the", "quick brown fox", "don't", "I'M", "we'll", "they've", "she'd", "it's", "YOU'RE",
  "12345678", "3.14159", "2026-12-12", "$1,000,000", "#hashtag", "@user", "e-mail", "C++", "foo_bar", "x=y+z",
  "Grüße", "naïve café", "straße", "Ærøskøbing", "Привет, мир", "съешь же ещё этих", "Γειά σου", "שלום", "مرحبا بالعالم",
  "नमस्ते दुनिया", "こんにちは世界", "カタカナ", "你好，世界", "繁體中文", "안녕하세요", "ภาษาไทย", "Tiếng Việt", "ﬁnance", "①②③",
  "😀", "👍🏽", "👨‍👩‍👧‍👦", "🇩🇪🇫🇷", "❤️", "🤖 robots", "a😀b", "\u00a0nbsp", "zero\u200bwidth", "tab\there",
  "  two spaces", "    four", "\n", "\n\n", "line one\nline two", "\r\n", "trailing   ", " \t \n ", "end.\n\n  next",
  "...", "!!!???", "«quotes»", "“smart”", "(paren)", "[bracket]", "{brace}", "—dash—", "a/b\\c", "100%",
];
const markers = ["<|begin_of_text|>", "<|end_of_text|>", "<|start_header_id|>", "<|eot_id|>", "<|reserved_special_token_5|>"];

let state = 12345;
const random = (n) => {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state % n;
};
const texts = [...pieces, ...markers.map((m) => m + "text" + m), ""];
const spaces = [" ", "  ", "\n", "\t", "   \n ", "", "\n\n\n", " \u3000 "];
while (texts.length < 400) {
  const parts = [];
  const count = 1 + random(6);
  for (let i = 0; i < count; i++) {
    parts.push(random(9) === 0 ? markers[random(markers.length)] : pieces[random(pieces.length)]);
    parts.push(spaces[random(spaces.length)]);
  }
  texts.push(parts.join(""));
}

const run = (json) => {
  const tokenizer = new Tokenizer(json, {});
  return texts.map((text) => {
    const ids = Array.from(tokenizer.encode(text, { add_special_tokens: false }).ids, Number);
    const decoded = ids.length ? tokenizer.decode(ids, { clean_up_tokenization_spaces: false }) : "";
    const skipped = ids.length ? tokenizer.decode(ids, { skip_special_tokens: true, clean_up_tokenization_spaces: false }) : "";
    return { ids, decoded, skipped };
  });
};
writeFileSync(outPath, JSON.stringify({ texts, original: run(original), variant: run(variant) }));
