#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target into Fuzz/Corpus/<Name>/seeds.

Usage: make_seeds.py [ONNX_CASES_FOLDER]
ONNX_CASES_FOLDER is the output of Tests/Fixtures/onnx/make_operator_cases.py; without it the ONNX
seeds are left as they are. Seeds are small on purpose: libFuzzer grows its own corpus from them.
"""
import json
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def folder(name):
    path = os.path.join(HERE, "Corpus", name, "seeds")
    os.makedirs(path, exist_ok=True)
    return path


def write(name, seed, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder(name), seed), "wb") as f:
        f.write(data)


def field(text):
    """One string as fuzz::ByteReader::string reads it: backslashes doubled, ended by a lone one."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    return text.replace(b"\\", b"\\\\") + b"\\"


# --- ONNX graphs: a few of every operator family the engine runs.
ONNX = ["Add_row", "MatMul_batched", "Gemm_transposed_scaled", "Gather_154", "Reshape_infer", "Transpose_perm",
        "Concat_middle", "Split_sizes", "Slice_steps", "Pad_reflect", "Expand_grow", "Tile_repeats",
        "ConstantOfShape_int64", "Range_float", "Where_broadcast", "ReduceMean_axes_input_opset18", "Softmax_middle",
        "LayerNormalization_last_axis", "Conv1d_padded_strided", "ConvTranspose2d_strided", "BatchNormalization",
        "LSTM_forward", "GRU_forward", "If_nested_kept", "Constant_subgraph_folded", "Shape_Gather_chain",
        "Cast_then_Add", "ArgMax_last_no_keepdims", "Clip_inputs", "Unsqueeze_axes", "Squeeze_axes",
        "Flatten_axis_10", "Equal_bool", "Div_int64_truncates", "unsupported_operator", "bad_attribute"]
if len(sys.argv) > 1:
    for case in ONNX:
        shutil.copyfile(os.path.join(sys.argv[1], case + ".onnx"), os.path.join(folder("OnnxModel"), case + ".onnx"))

# --- Manifests.
array_input = {"name": "audio", "type": "multiArray", "shape": [1, 160], "dataType": "Float32",
               "shapeConstraint": {"type": "range", "ranges": [[1, 1], [1, 480000]]}}
enumerated = {"name": "mel", "type": "multiArray", "shape": [1, 80, 100], "dataType": "Float16",
              "shapeConstraint": {"type": "enumerated", "shapes": [[1, 80, 100], [1, 80, 200]]}}
single = {"formatVersion": 1, "kind": "onnx", "parameters": {"file": "model.onnx", "states": {"h": {"input": "h", "output": "hN"}}},
          "description": {"inputs": [array_input, enumerated, {"name": "n", "type": "int64"}],
                          "outputs": [{"name": "logits", "type": "multiArray", "shape": [], "dataType": "Int32"},
                                      {"name": "score", "type": "double", "optional": True}],
                          "states": [{"name": "h", "shape": [1, 64], "dataType": "Double"}],
                          "metadata": {"author": "Quillo", "version": "1", "creatorDefined": {"key": "value"}}}}
write("ModelManifest", "single_function.json", json.dumps(single, indent=2))
multi = {"formatVersion": 1, "kind": "scripted", "parameters": {},
         "functions": [{"name": "enc_5000ms", "description": {"inputs": [array_input], "outputs": []}, "parameters": {"file": "a.onnx"}},
                       {"name": "enc_15000ms", "description": {"inputs": [], "outputs": [{"name": "s", "type": "string"}]}}],
         "defaultFunctionName": "enc_15000ms"}
write("ModelManifest", "multi_function.json", json.dumps(multi))
write("ModelManifest", "minimal.json", '{"formatVersion":1,"kind":"onnx","description":{}}')
write("ModelManifest", "wrong_version.json", '{"formatVersion":2,"kind":"onnx","description":{}}')

# --- WAV files: a choice byte (rate index in the low 3 bits, bit 3 asks for conversion), then the file.
def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(code=1, channels=1, rate=16000, bits=16):
    block = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", code, channels, rate, rate * block, block, bits))


samples = struct.pack("<24h", *[(i * 2731) % 65536 - 32768 for i in range(24)])
write("WavSource", "pcm16_mono_16k.bin", b"\x00" + wav([fmt(), chunk(b"data", samples)]))
extensible = chunk(b"fmt ", struct.pack("<HHIIHHHHI16s", 0xFFFE, 1, 16000, 32000, 2, 16, 22, 16, 4,
                                        b"\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"))
write("WavSource", "extensible.bin", b"\x00" + wav([extensible, chunk(b"data", samples)]))
write("WavSource", "list_before_data.bin", b"\x00" + wav([fmt(), chunk(b"LIST", b"INFOodd"), chunk(b"data", samples)]))
truncated = wav([fmt()]) + b"data" + struct.pack("<I", 1000) + samples[:10]
write("WavSource", "truncated_data.bin", b"\x00" + truncated)
write("WavSource", "rate_8k.bin", b"\x01" + wav([fmt(rate=8000), chunk(b"data", samples)]))
write("WavSource", "stereo_converted.bin", b"\x08" + wav([fmt(channels=2), chunk(b"data", samples)]))
write("WavSource", "float_converted.bin", b"\x0b" + wav([fmt(code=3, rate=44100, bits=32), chunk(b"data", samples)]))
write("WavSource", "not_wav_converted.bin", b"\x08" + b"ID3\x03\x00\x00\x00\x00\x00\x00not audio at all")

# --- User defaults files.
write("UserDefaults", "typical.json", json.dumps({
    "triggerKey": "rightOption", "playSounds": True, "keepAudio": False, "count": 3, "ratio": 1.5,
    "big": 12345678901234, "name": "Ёлка", "history": {"data": "W10="}, "nested": {"a": [1, 2]}, "nothing": None}, indent=2))
write("UserDefaults", "empty_object.json", "{}")
write("UserDefaults", "array.json", "[1, 2, 3]")
write("UserDefaults", "broken.json", '{"playSounds": tru')
write("UserDefaults", "data_forms.json", '{"a":{"data":""},"b":{"data":"AA=="},"c":{"data":"!!"},"d":{"data":"QUJD","x":1}}')

# --- Settings store: history, replacements, trigger key, language, UI language, retention, microphone,
# a flags byte, the dictated text.
uuid = "C3D2D4F0-0000-4000-8000-0000000000%02X"
history = [{"id": uuid % 1, "date": 799999000.0, "text": "первый", "audioFile": "C3D2D4F0-0000-4000-8000-000000000001.m4a", "duration": 1.5},
           {"id": uuid % 2, "date": 799000000, "text": "old", "audioFile": "a.m4a"},
           {"id": uuid % 3, "date": 799999999.5, "text": "no audio", "audioFile": None},
           {"id": "not-a-uuid", "date": 1, "text": "bad"}]
replacements = [{"id": uuid % 9, "from": "гит хаб", "to": "GitHub"}, {"id": uuid % 10, "from": "x", "to": 5}]
settings = b"".join(field(s) for s in [json.dumps(history), json.dumps(replacements), "rightCommand", "ru", "en", "day", "mic-1"])
write("SettingsStore", "typical.bin", settings + b"\xff" + field("новый текст"))
write("SettingsStore", "empty.bin", b"")
write("SettingsStore", "not_lists.bin", b"".join(field(s) for s in ["{}", "[1,2]", "", "", "", "forever", ""]) + b"\x03" + field("t"))

# --- Vocabularies.
write("Vocabulary", "array.json", json.dumps(["<unk>", "\u2581the", "\u2581a", "s", "<blank>"]))
write("Vocabulary", "object.json", json.dumps({"0": "<unk>", "1": "\u2581a", "+2": "b", "-3": "c", "x": "skipped", "99999999999": "big"}))
write("Vocabulary", "empty_array.json", "[]")
write("Vocabulary", "mixed.json", '["a", 1]')
write("Vocabulary", "not_json.json", "\u2581a \u2581b")

# --- Hub listings: a root-or-directory flag (and the directory), then pages of a status choice, a Link
# header and a body.
def page(body, link="", status=0):
    return bytes([status]) + field(link) + field(json.dumps(body) if not isinstance(body, (str, bytes)) else body)


first = [{"type": "file", "path": "config.json", "size": 120, "oid": "ab12" * 10},
         {"type": "directory", "path": "Encoder.mlmodelc"},
         {"type": "file", "path": "weights.bin", "size": 1.0e6, "lfs": {"oid": "ff00" * 16, "size": 1000000}},
         {"type": "file", "path": "skip.txt"}]
sub = [{"type": "file", "path": "Encoder.mlmodelc/coremldata.bin", "size": 10},
       {"type": "directory", "path": "Encoder.mlmodelc/weights"}]
next_link = '<https://hub.test/api/models/owner/name/tree/main?cursor=abc>; rel="next", <https://hub.test/x>; rel="prev"'
write("HubListing", "paged_tree.bin", b"\x00" + page(first, next_link) + page(sub) + page([]) + page([{"type": "file", "path": "last.bin"}]))
write("HubListing", "rate_limited.bin", b"\x00" + page([], "", 4))
write("HubListing", "html.bin", b"\x00" + page("<!DOCTYPE html><html>Error</html>"))
write("HubListing", "unsafe_path.bin", b"\x00" + page([{"type": "file", "path": "../etc/passwd"}]))
write("HubListing", "directory_outside.bin", b"\x01" + field("sub") + page([{"type": "directory", "path": "other"}]))
write("HubListing", "malformed_ids_and_sizes.bin", b"\x00" + page(
    [{"type": "file", "path": "a.bin", "size": -5}, {"type": "file", "path": "b.bin", "lfs": {}},
     {"type": "file", "path": "c.bin", "oid": "ab1"}, {"type": "file", "path": "d.bin", "lfs": {"oid": "sha256:" + "0" * 64}}]))
write("HubListing", "own_names.bin", b"\x00" + page(
    [{"type": "file", "path": "w.bin.partial.etag.tmp1"}, {"type": "file", "path": "w.bin"},
     {"type": "file", "path": ".murmel-revision"}, {"type": "file", "path": ".voices.lock"}]))
write("HubListing", "repeating_cursor.bin", b"\x00" + page([], "<https://hub.test/api/models/owner/name/tree/main>; rel=next"))

# --- Text post-processing: a choice byte (bit 0: brand vocabulary), the text, then rules as from/to pairs.
def text_case(text, rules, brand=False):
    return bytes([1 if brand else 0]) + field(text) + b"".join(field(a) + field(b) for a, b in rules)


write("TextPostProcessor", "russian_brands.bin", text_case("  открой гитхаб и  ютуб , пожалуйста  ", [], True))
write("TextPostProcessor", "one_rule.bin", text_case("Hello   world, hello WORLD !", [("hello world", "Hi")]))
write("TextPostProcessor", "yo.bin", text_case("Ёлка и елка\tи ЕЛКА.", [("ёлка", "tree")]))
write("TextPostProcessor", "chained_rules.bin", text_case("one two three 42", [("one", "two"), ("two", "3"), ("42", "forty-two"), ("  ", "x")]))
write("TextPostProcessor", "lines.bin", text_case("первая строка\nвторая  строка ;", [("строка", "")], True))


# --- Spoken forms: one text, dictated English with numbers, dates, money, addresses and telephone numbers.
write("SpokenForms", "money_and_date.bin", field("i paid twenty five dollars on the fifth of may"))
write("SpokenForms", "address.bin", field("please send it to john at shop dot test by june first"))
write("SpokenForms", "telephone.bin", field("call plus forty four two zero seven nine four six zero nine five eight now"))
write("SpokenForms", "times_and_units.bin", field("at ten to six we drove sixty miles per hour (twenty!) \u00a0 \u65e5\u672c"))
write("SpokenForms", "letters.bin", field("r t x three zero nine zero, b five. ssn is one two three"))


# --- SentencePiece: ".model" files in the protocol-buffers wire format, written by hand: pieces (field 1:
# text, score as fixed32, type) and the trainer settings (field 2) with byte fallback (field 35).
def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def delimited(number, body):
    return varint(number << 3 | 2) + varint(len(body)) + body


def sp_piece(text, score, kind=1):
    return delimited(1, delimited(1, text.encode("utf-8")) + varint(2 << 3 | 5) + struct.pack("<f", score)
                     + varint(3 << 3) + varint(kind))


def sp_model(pieces, byte_fallback=False):
    body = b"".join(sp_piece(*p) for p in pieces)
    if byte_fallback:
        body += delimited(2, varint(35 << 3) + varint(1))
    return body


sp_words = [("<unk>", 0, 2), ("<s>", 0, 3), ("</s>", 0, 3), ("\u2581", -2.0), ("\u2581the", -3.0), ("a", -4.0),
            ("\u2581при", -3.5), ("мер", -4.5), ("\u2581\u2581", -6.0)]
sp_bytes = [("<0x%02X>" % b, 0, 6) for b in range(256)]
write("SentencePieceModel", "words.model", sp_model(sp_words))
write("SentencePieceModel", "byte_fallback.model", sp_model(sp_words + sp_bytes, True))
write("SentencePieceModel", "no_unknown.model", sp_model([("a", -1.0), ("b", -1.0), ("\u2581", -1.0)]))
write("SentencePieceModel", "truncated.model", sp_model(sp_words)[:-3])
write("SentencePieceModel", "bad_utf8.model", delimited(1, delimited(1, b"\xff\xfe")))
write("SentencePieceModel", "empty.model", b"")

write("FbankCmvn", "two.mvn", "<Nnet>\n<Splice> 2 2\n[ 0 ]\n<AddShift> 2 2\n<LearnRateCoef> 0 [ -8.5 1e-1 ]\n"
      "<Rescale> 2 2\n<LearnRateCoef> 0 [ 0.25 0.5 ]\n</Nnet>\n")
write("FbankCmvn", "one.mvn", "<AddShift> 1 1 [ -3 ] <Rescale> 1 1 [ 2 ]")
write("FbankCmvn", "unclosed.mvn", "<AddShift> 1 1 [ -3 <Rescale> 1 1 [ 2 ]")
write("FbankCmvn", "not_a_number.mvn", "<AddShift> [ inf ] <Rescale> [ 1 ]")

# --- English Nemotron model folder metadata.
write("NemotronMetadata", "full.json", json.dumps({
    "sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": 56, "chunk_ms": 560, "pre_encode_cache": 9,
    "total_mel_frames": 65, "vocab_size": 1024, "blank_idx": 1024, "encoder_dim": 1024, "decoder_hidden": 640,
    "decoder_layers": 2, "cache_channel_shape": [1, 24, 70, 1024], "cache_time_shape": [1, 24, 1024, 8]}))
write("NemotronMetadata", "wrong_types.json", '{"mel_features": "128", "blank_idx": 1024.5, "decoder_hidden": 320.0, '
      '"cache_time_shape": [1, "24"], "chunk_ms": 1e30, "vocab_size": 18446744073709551615}')
write("NemotronMetadata", "array.json", "[1, 2]")
write("NemotronMetadata", "empty.json", "{}")
write("NemotronMetadata", "truncated.json", '{"chunk_ms": 5')

# --- Multilingual Nemotron model folder metadata (also read as a tokenizer by the corrupt-blank check).
write("NemotronMultilingualMetadata", "full.json", json.dumps({
    "chunk_mel_frames": 56, "chunk_ms": 560, "pre_encode_cache": 9, "total_mel_frames": 65, "vocab_size": 48,
    "blank_idx": 48, "encoder_dim": 64, "decoder_hidden": 640, "decoder_layers": 2,
    "cache_channel_shape": [1, 2, 70, 64], "cache_time_shape": [1, 2, 64, 8], "num_prompts": 4, "default_prompt_id": 0,
    "prompt_dictionary": {"auto": 0, "en": 1, "pt-BR": 2, "de": 3}, "lang_tag_token_ids": [44, 45, 46, 47]}))
write("NemotronMultilingualMetadata", "wrong_types.json", '{"prompt_dictionary": {"en": 1, "pt-BR": "x"}, '
      '"lang_tag_token_ids": [5, 5.5], "vocab_size": 4.0, "blank_idx": null, "default_prompt_id": 5000000000}')
write("NemotronMultilingualMetadata", "blank_entries.json", '{"0": "<blank>", "4": "<blank>", "+7": "<blank>"}')
write("NemotronMultilingualMetadata", "array.json", "[1, 2]")
write("NemotronMultilingualMetadata", "empty.json", "{}")
write("NemotronMultilingualMetadata", "truncated.json", '{"chunk_mel_frames": 56, "prompt_dic')


# --- The audio language model's pack configuration (also read as a raw table) and tokenizer.
lfm3_config = {
    "hidden_size": 2048, "vocab_size": 320, "head_dim": 16, "cache_len": 64, "fifo_len": 4, "sliding_window": 5,
    "rope": {"full": {"theta": 10000.0, "pairs": 8}, "sliding": {"theta": 500.0, "pairs": 6}},
    "embedding": {"file": "embed_tokens.f16.bin", "shape": [320, 2048]},
    "stages": [{"package": "A.mlpackage", "functions": [{"name": "d", "q": 1, "span": 32, "role": "decode"}]},
               {"package": "B", "functions": [{"name": "d", "q": 1, "span": 32, "role": "decode"},
                                              {"name": "p", "q": 16, "role": "prefill", "calls": ["pa", "p"]},
                                              {"name": "e", "q": 8, "role": "encode"}]}],
    "prefill": {"buckets": [16, 4], "pad_first": True},
    "topk": {"k": 4, "chunks": 5, "chunk_size": 64},
    "head": {"package": "Head"}}
write("LFM3AudioPackConfig", "pack.json", json.dumps(lfm3_config, indent=1))
write("LFM3AudioPackConfig", "no_topk_null_span.json", json.dumps(dict(lfm3_config, topk=None)).replace('"span": 32', '"span": null'))
write("LFM3AudioPackConfig", "wrong_hidden.json", json.dumps(dict(lfm3_config, hidden_size=4096)))
write("LFM3AudioPackConfig", "fraction.json", json.dumps(dict(lfm3_config, cache_len=64.5)))
write("LFM3AudioPackConfig", "truncated.json", json.dumps(lfm3_config)[:200])
write("LFM3AudioPackConfig", "table.bin", bytes(range(64)))
bytes_map = {}
extra = 0
for b in range(256):
    if 33 <= b <= 126 or 161 <= b <= 172 or 174 <= b <= 255:
        bytes_map[b] = chr(b)
    else:
        bytes_map[b] = chr(0x100 + extra)
        extra += 1
lfm3_vocab = {bytes_map[b]: b for b in range(256)}
lfm3_vocab.update({"\u0120t": 256, "he": 257, "\u0120the": 258})
lfm3_tokenizer = {
    "added_tokens": [{"id": 300, "content": "<|im_start|>", "special": True}, {"id": 301, "content": "<|im_end|>", "special": True},
                     {"id": 302, "content": "<|im"}],
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"Regex": "\\s+|\\S+"}}]},
    "model": {"type": "BPE", "vocab": lfm3_vocab, "merges": [["\u0120", "t"], "h e", ["\u0120t", "he"], ["a", "b", "c"]]}}
write("LFM3AudioTokenizer", "small.json", json.dumps(lfm3_tokenizer, ensure_ascii=False))
write("LFM3AudioTokenizer", "ignore_merges.json", json.dumps(dict(lfm3_tokenizer, model=dict(lfm3_tokenizer["model"], ignore_merges=True))))
write("LFM3AudioTokenizer", "bad_pattern.json", json.dumps(dict(lfm3_tokenizer, pre_tokenizer={"pretokenizers": [
    {"type": "Split", "pattern": {"Regex": "(["}}]})))
write("LFM3AudioTokenizer", "not_bpe.json", '{"model": {"vocab": {"a": "one"}}}')
write("LFM3AudioTokenizer", "huge_id.json", '{"model": {"vocab": {"a": 4294967296}}}')

# --- Written text for the written-to-spoken cascades: the text itself, one form of each rule and a sentence.
written = {
    "money.txt": "$1,234.56", "measure.txt": "-2.5 \u00b0C", "date.txt": "Jan 5th, 2020", "time.txt": "9:05 p.m. EST",
    "email.txt": "first.last+tag@mail.example.org", "url.txt": "https://www.example.co.uk/index.html",
    "address.txt": "42 W 5th St, Springfield, IL 62704", "telephone.txt": "+1 (555) 123-4567",
    "range.txt": "10-20% in the mid-1990s", "roman.txt": "Henry VIII, Chapter IV", "math.txt": "x = -5+2*3",
    "symbols.txt": "C# R&D mp3 B52 COVID-19 100/h", "numbers.txt": "0123 12,345 -2000000000000000000000 3.14 21st 3/4",
    "sentence.txt": "Dr. Smith paid $5.50 for 2 1/2 lbs. on 01/05/2020 at 5:30 pm ``quoted``",
}
for name, text in written.items():
    write("WrittenToSpoken", name, text)

# --- Speaker records: the JSON form of the speaker database's records (times in seconds since 2001).
speaker = {"id": "1", "name": "Speaker 1", "currentEmbedding": [0.6, 0.8], "duration": 2.5, "createdAt": 786240000.0,
           "updatedAt": 786240010.5, "updateCount": 3,
           "rawEmbeddings": [{"segmentId": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "embedding": [0.6, 0.8],
                              "timestamp": 786240005.0}], "isPermanent": False}
write("SpeakerRecord", "full.json", json.dumps(speaker))
write("SpeakerRecord", "no_history.json", json.dumps(dict(speaker, rawEmbeddings=[], id="guest", isPermanent=True)))
write("SpeakerRecord", "missing_flag.json", json.dumps({k: v for k, v in speaker.items() if k != "isPermanent"}))
write("SpeakerRecord", "far_time.json", json.dumps(dict(speaker, createdAt=1e300)))
write("SpeakerRecord", "wrong_types.json", json.dumps(dict(speaker, updateCount=1.5, currentEmbedding=["a"])))
# --- PLDA parameter files of the offline diarizer: psi as Base64 of little-endian floats.
def plda(values, extra=""):
    import base64
    data = base64.b64encode(struct.pack("<%df" % len(values), *values)).decode()
    return json.dumps({"tensors": {"psi": {"data_base64": extra + data, "shape": [len(values)]}}})


write("PldaParameters", "four.json", plda([1.0, 2.5, 0.25, 3.0]))
write("PldaParameters", "wrapped.json", plda([0.5] * 20).replace("AAA", "AA\\nA", 3))
write("PldaParameters", "empty.json", '{"tensors": {"psi": {"data_base64": ""}}}')
write("PldaParameters", "number.json", '{"tensors": {"psi": {"data_base64": 12}}}')
write("PldaParameters", "not_json.json", '{"tensors": ')

# --- Synthesis text: the normalisers' and the SSML subset's inputs, with the scripts and marks that
# stress them (combining marks, emoji sequences, bidirectional marks, ill-formed bytes).
synthesis = {
    "sentence.txt": "Dr. Smith paid $5.50 on Jan. 5 at 3:05 pm; the 1980s, 21st, 007 and 3.14.",
    "ruradu.txt": "\u2605\u2605\u2605\u00bd\u2606 21\u00b0C N\u00b0 5 x\u00b2 10\u207b\u00b3 \u00abquote\u00bb \u2764\ufe0f (aside): 5 \u20ac",
    "addresses.txt": "first.last@mail.co.uk https://www.news.org/daily-brief +1 555 123 4567 card ending in ****-4321.",
    "roman.txt": "I. Intro\nII. Methods\n(iv) see below; i) apples; ii) pears",
    "combining.txt": "a\u0301e\u0300\u0308 n\u0303" * 4 + " Z\u0351\u0352\u0353\u0354",
    "emoji.txt": "hi \U0001F44B\U0001F3FD \U0001F468\u200d\U0001F469\u200d\U0001F467 \U0001F1EB\U0001F1F7 #\ufe0f\u20e3 1\ufe0f\u20e3",
    "bidi.txt": "\u202eabc\u202c \u2067\u05e9\u05dc\u05d5\u05dd 42\u2069 \u200f\u0661\u0662\u200e",
    "say_as.txt": "12/25/2024 5'30\" 1 1/2 (555) 010-9999",
}
for name, text in synthesis.items():
    for target in ("RuraduNormalizer", "EnglishSynthesisNormalizer"):
        write(target, name, text)
write("RuraduNormalizer", "invalid.bin", b"\xff\xfe 5 \xc3 \xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80 $1.")
write("EnglishSynthesisNormalizer", "invalid.bin", b"\xff 42 \xc0\xaf 3:05 \xe2\x82 pm")
ssml = {
    "phoneme.xml": "Say <phoneme alphabet='ipa' ph='t \u0259 m \u0251 t o'>tomato</phoneme> now.",
    "mixed.xml": "<speak>The <sub alias='World Wide Web'>WWW</sub> is <say-as interpret-as='date' format='dmy'>25.12.2024</say-as> <phoneme ph='w'>wide</phoneme></speak>",
    "nested.xml": "<sub alias='x'><say-as interpret-as='cardinal'>5</say-as></sub><phoneme ph=\"a'>b</phoneme>",
    "unclosed.xml": "<phoneme ph='a'>b <sub alias='c'>d</say-as> <say-as interpret-as=''>",
    "emoji.xml": "\U0001F44B\U0001F3FD <phoneme ph='h'>hi</phoneme> \u202e<sub alias='\u05e9'>x</sub>",
}
for name, text in ssml.items():
    write("SSMLSubset", name, text)
write("SSMLSubset", "invalid.bin", b"<sub alias='\xff'>\xc3</sub> <phoneme ph='\xe2\x82'>x</phoneme>")

# --- Lexicon caches and the phoneme vocabulary of the Kokoro front ends (one reader target for both).
write("KokoroLexicon", "french.json", json.dumps({"lower": {"homme": ["ɔ", "m"], "c'est": ["s", "ɛ"], "vide": []},
                                                  "caseSensitive": {"Paris": ["p", "a", "ʁ", "i"]},
                                                  "hAspire": ["héros"]}, ensure_ascii=False))
write("KokoroLexicon", "spanish.json", json.dumps({"lower": {"boda": ["b", "ˈo", "d", "a"], "méxico": ["m", "ˈe", "x", "i", "k", "o"]}},
                                                  ensure_ascii=False))
write("KokoroLexicon", "no_lower.json", json.dumps({"caseSensitive": {"A": ["ˈA"]}}))
write("KokoroLexicon", "wrong_shapes.json", json.dumps({"lower": {"a": "a"}, "hAspire": "h"}))
write("KokoroLexicon", "vocab.json", json.dumps({"a": 43, "ˈ": 156, "ɔ̃": 12, "ab": 7, "": 8, " ": 16, "b": "9", "c": 1.5,
                                                 "d": 4294967296}, ensure_ascii=False))
# --- Mandarin front end: the pinyin dictionary files (singles, then phrases), the jieba HMM tables (start,
# trans, emit, then a text to segment), and a custom lexicon, a polyphone catalogue and a text to phonemise.
def pinyin_texts(texts):
    out = bytes([len(texts)])
    for t in texts:
        b = t.encode("utf-8")
        out += bytes([len(b)]) + b
    return out


singles = struct.pack("<I", 0x884C) + pinyin_texts(["xíng", "háng"]) + struct.pack("<I", 0x4E2D) + pinyin_texts(["zhōng"])
phrase = "银行".encode("utf-8")
phrases = struct.pack("<H", len(phrase)) + phrase + pinyin_texts(["yín", "háng"])
write("MandarinPinyinDict", "both.bin", field(singles) + phrases)
write("MandarinPinyinDict", "short.bin", field(singles[:7]) + phrases[:4])
write("MandarinPinyinDict", "empty.bin", b"")

inf = float("inf")
start = struct.pack("<4f", -0.26, -inf, -inf, -1.47)
trans = struct.pack("<16f", -inf, -0.92, -0.51, -inf, -inf, -1.26, -0.33, -inf, -0.59, -inf, -inf, -0.81, -0.72, -inf, -inf, -0.67)
emit = b"".join(struct.pack("<I4f", ord(c), *v) for c, v in [("中", (-5, -9, -8, -6)), ("国", (-9, -9, -4, -7))])
write("MandarinJiebaTables", "tables.bin", field(start) + field(trans) + field(emit) + "中国人民中国".encode("utf-8"))
write("MandarinJiebaTables", "no_emit.bin", field(start) + field(trans) + field(b"") + "天地".encode("utf-8"))
write("MandarinJiebaTables", "bad_size.bin", field(start[:15]) + field(trans) + field(emit))

lexicon = "# words\n银行 yin2 hang2\n中 @ㄓ中1\n花儿 hua1 er2\n"
catalog = "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长 ㄓㄤˇ\n"
write("MandarinG2PText", "sentence.txt", field(lexicon) + field(catalog) + "你好，世界！2024年3月15日 $1,000 一点儿 abc 😀".encode("utf-8"))
write("MandarinG2PText", "bad_lexicon.txt", field("银行\n") + field("行行 x\n") + "你好".encode("utf-8"))
write("MandarinG2PText", "numbers.txt", field("") + field("") + "100001000 12:05:09 50% 3/4 -5 ¥12.50".encode("utf-8"))
# --- Japanese dictionary files: two lexicons in the compiled dictionary format (a double-array trie over
# UTF-8 keys, token records, feature strings), then the generated char.bin and matrix.bin as
# FuzzJapaneseMecabDictionary reads them, then the text.
def mecab_lexicon(entries, contexts=(2, 2), version=102):
    """entries: list of (key, left id, right id, cost, feature); one token run per key, in key order."""
    keys = sorted({key.encode("utf-8") for key, *_ in entries})
    tokens, features, values = [], b"", {}
    for key in keys:
        run = [e for e in entries if e[0].encode("utf-8") == key]
        values[key] = (len(tokens) << 8) | len(run)
        for _, left, right, cost, feature in run:
            tokens.append(struct.pack("<HHHhII", left, right, 0, cost, len(features), 0))
            features += feature.encode("utf-8") + b"\0"
    units, bases = {0: [0, 0]}, set()

    def place(prefix, index):
        children = sorted({k[len(prefix)] for k in keys if k.startswith(prefix) and len(k) > len(prefix)})
        terminal = prefix in values
        base = 1
        while True:
            slots = [base + c + 1 for c in children] + ([base] if terminal else [])
            if base not in bases and all(s not in units for s in slots):
                break
            base += 1
        bases.add(base)  # a check names its parent only while every node has a base of its own
        units[index][0] = base
        for s in slots:
            units[s] = [0, base]
        if terminal:
            units[base][0] = -values[prefix] - 1
        for c in children:
            place(prefix + bytes([c]), base + c + 1)

    place(b"", 0)
    darts = b"".join(struct.pack("<iI", *units.get(i, [0, 0xFFFFFFFF])) for i in range(max(units) + 1))
    header = struct.pack("<IIIIIIIIII", 0, version, 0, len(tokens), contexts[0], contexts[1], len(darts),
                         16 * len(tokens), len(features), 0) + b"UTF-8".ljust(32, b"\0")
    return header + darts + b"".join(tokens) + features


def generated_char_bin(names, words):
    out = b"\0" + bytes([len(names) - 1])  # flag off, then the category count - 1
    out += b"".join(field(name) for name in names)
    return out + b"".join(struct.pack("<I", w) for w in (words * 16)[:16])


def category(default, mask, length=0, group=False, invoke=False):
    return mask | (default << 18) | (length << 26) | (group << 30) | (invoke << 31)


SYSTEM = mecab_lexicon([("東京", 1, 1, 100, "名詞,トーキョー,トウキョウ"), ("東", 1, 1, 300, "名詞,ヒガシ,ヒガシ"),
                        ("京", 1, 1, 300, "名詞,キョウ,キョウ"), ("a", 1, 1, 100, "x,A,A"), ("ab", 1, 1, 200, "x,AB,*"),
                        ("ab", 0, 1, 150, "x,ab")])
UNKNOWN = mecab_lexicon([("DEFAULT", 1, 1, 1000, "u"), ("SPACE", 1, 1, 1000, "u"), ("KATAKANA", 1, 1, 1000, "u"),
                         ("KATAKANA", 0, 0, 900, "u,*,*")])
NAMES = ["DEFAULT", "SPACE", "KATAKANA"]
WORDS = [category(0, 1, group=True), category(2, 4, length=2, group=True, invoke=True), category(1, 2),
         category(0, 1, length=3), category(2, 5, length=1, invoke=True), category(40, 1 << 17, length=15, group=True)]
MATRIX = b"\0" + bytes([3, 0, 7, 0, 0xFF, 0xFF, 9, 0])  # generated 2×2 costs 3, 7, -1, 9
write("JapaneseMecabDictionary", "small.bin",
      field(SYSTEM) + field(UNKNOWN) + generated_char_bin(NAMES, WORDS) + MATRIX + "東京 abカタカナ　東".encode("utf-8"))
write("JapaneseMecabDictionary", "ascii.bin",
      field(SYSTEM) + field(UNKNOWN) + generated_char_bin(NAMES, WORDS) + MATRIX + b"ab a\tb abab")
write("JapaneseMecabDictionary", "old_version.bin",
      field(mecab_lexicon([("a", 1, 1, 1, "x")], version=101)) + field(UNKNOWN) + generated_char_bin(NAMES, WORDS) + MATRIX + b"a")
write("JapaneseMecabDictionary", "context_mismatch.bin",
      field(mecab_lexicon([("a", 1, 1, 1, "x")], contexts=(3, 2))) + field(UNKNOWN) + generated_char_bin(NAMES, WORDS) +
      b"\x01" + field(b"\x02\0\x02\0" + b"\0" * 8) + b"a")

# --- safetensors files: a voice snapshot of one layer and one position, an empty header, and entries at
# the edges of the checks (negative begin, a range past the end, offsets beyond 64 bits).
def safetensors(header, data=b""):
    text = json.dumps(header).encode("utf-8")
    return struct.pack("<Q", len(text)) + text + data


snapshot_data = struct.pack("<2048f", *[i / 256.0 for i in range(2048)]) + struct.pack("<q", 1)
write("Safetensors", "voice_one_layer.safetensors", safetensors({
    "__metadata__": {"format": "pt"},
    "transformer.layers.0.self_attn/cache": {"dtype": "F32", "shape": [2, 1, 1, 16, 64], "data_offsets": [0, 8192]},
    "transformer.layers.0.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]}}, snapshot_data))
write("Safetensors", "empty_header.safetensors", safetensors({}))
write("Safetensors", "negative_begin.safetensors",
      safetensors({"a": {"dtype": "F32", "shape": [1], "data_offsets": [-4, 4]}}, b"\0" * 8))
write("Safetensors", "past_the_end.safetensors",
      safetensors({"a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 9223372036854775807]}}, b"\0" * 8))
write("Safetensors", "short_offset.safetensors", safetensors({
    "transformer.layers.0.self_attn/cache": {"dtype": "F32", "shape": [2, 1, 0, 16, 64], "data_offsets": [0, 0]},
    "transformer.layers.0.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [0, 4]}}, b"\1\0\0\0"))

# --- Supertonic3's JSON files: the first byte picks the reader (0 "tts.json", 1 "unicode_indexer.json",
# 2 a voice style), the rest is the file; each with a good file and one at the edge of its checks.
write("Supertonic3Json", "config.json", b"\0" + json.dumps({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                                                            "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}).encode())
write("Supertonic3Json", "config_zero.json", b"\0" + json.dumps({"ae": {"sample_rate": 44100, "base_chunk_size": 0},
                                                                 "ttl": {"chunk_compress_factor": 6.5, "latent_dim": 1 << 21}}).encode())
write("Supertonic3Json", "indexer.json", b"\1" + json.dumps([-1, 0, 3, 9223372036854775807, 2.5]).encode())
write("Supertonic3Json", "voice.json", b"\2" + json.dumps({
    "style_ttl": {"data": [[[0.5, -1.25], [3.0e38, 1e-45]]], "dims": [1, 2, 2], "type": "float32"},
    "style_dp": {"data": [[[1.0]]], "dims": [1, 1, 1], "type": "float32"}}).encode())
write("Supertonic3Json", "voice_overflow.json", b"\2" + json.dumps({
    "style_ttl": {"data": [[[1e39]]], "dims": [1, 1, 1], "type": "float32"},
    "style_dp": {"data": [[1.0]], "dims": [1], "type": 7}}).encode())

# --- The English lexicon-cache file of the Kokoro and StyleTTS2 front ends.
write("EnglishLexiconCache", "small.json", json.dumps({"lower": {"hello": ["h", "ə", "l", "ˈO"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"]},
                                                       "caseSensitive": {"A": ["ˈA"], "Zz": ["z"]}}, ensure_ascii=False))
write("EnglishLexiconCache", "no_case_sensitive.json", json.dumps({"lower": {"a": ["ə"]}}))
write("EnglishLexiconCache", "wrong_shapes.json", json.dumps({"lower": {"a": "ə", "b": [1, None]}, "caseSensitive": []}))

# --- The graph engine's run memory: runs of one choice byte for the bound (0 none, 1 on what is held, 2 on
# what is mapped; then two bytes of kibibytes), flag bytes adopting outputs handed out, a count of steps,
# then each step: an operation byte (0-1 a request: holder, size index into 0, 1, 200, 4096, 70000,
# 300000, 1 MiB, 3 MiB, 5 MiB, and a scratch flag; 2 let go; 3 hand out; 4 the system refuses from a size
# on: holder, flag (1: none refused), size index; 5 the run fails: holder, a byte whose 0 fails it).
def run_memory_run(bound, steps, adopt=0, bound_kib=0):
    data = bytes([bound])
    if bound:
        data += bytes([bound_kib >> 8, bound_kib & 0xFF])
    data += bytes([1] * adopt + [0])
    data += bytes([len(steps) - 1])
    for step in steps:
        data += bytes(step)
    return data


def request(holder, size, scratch=0):
    return [0, holder, size, scratch]


def let_go(holder):
    return [2, holder]


def hand_out(holder):
    return [3, holder]


layers = [request(0, 7), request(1, 6), let_go(0), request(2, 8), let_go(1), request(3, 4, 1), let_go(3), hand_out(2)]
write("RunMemory", "planned_runs", b"".join(run_memory_run(0, layers, adopt=1) for _ in range(3)))
# An output handed out, then a run under a mapped bound of 8 MiB that asks its slot for less.
write("RunMemory", "mapped_after_output", run_memory_run(0, layers) +
      run_memory_run(2, [request(2, 6), request(0, 5), request(1, 7), let_go(0), request(3, 8)], bound_kib=8192))
write("RunMemory", "held_bound", run_memory_run(1, [request(0, 7), request(1, 7), request(2, 8), let_go(0), request(2, 8)], bound_kib=6144))
# The system refuses from 1 MiB on while a planned slot is made, then gives again; a run that fails.
write("RunMemory", "refused_slot", run_memory_run(0, layers) +
      run_memory_run(0, [[4, 0, 0, 6], request(2, 3), request(0, 7), [4, 0, 1, 0], request(1, 7), [5, 0, 0]]) +
      run_memory_run(0, layers))
