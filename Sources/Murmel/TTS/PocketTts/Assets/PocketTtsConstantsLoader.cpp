/*
 * Turns a PocketTts language pack's files into memory. Raw float tables and the SentencePiece
 * model become a PocketTtsConstantsBundle through load. A voice's safetensors file becomes a
 * per-layer key/value cache snapshot through loadVoice, loadVoiceSnapshot and parseSafetensors.
 * Each loader checks existence first, then size or shape, then that every float is finite, and
 * reports the first failure as a LoadError whose message names the table, file or layer. Nothing
 * is kept between calls except one logger, and safeVoiceName filters a voice name before it
 * becomes part of a file path.
 */
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/Shared/DecimalInteger.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/Shared/SafetensorsHeader.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace murmel {

namespace fs = std::filesystem;
using PocketTtsLoadError = PocketTtsConstantsLoader::LoadError;

// The printable description is built from the case before the fields are stored, so what() is
// fixed at construction. For example, invalidSize("bos_emb", 32, 16) reads "invalidSize(bos_emb,
// expected: 32, actual: 16)", and a non-empty note adds "; " followed by the note.
PocketTtsLoadError::LoadError(Code code, std::string text, std::int64_t expected, std::int64_t actual, const std::string& note)
    : platform::RuntimeError([&] {
          switch (code) {
              case Code::fileNotFound: return "fileNotFound(" + text + ")";
              case Code::invalidSize:
                  return "invalidSize(" + text + ", expected: " + std::to_string(expected) + ", actual: " + std::to_string(actual) + ")";
              case Code::malformed: return "malformed(" + text + ")";
              case Code::tokenizerLoadFailed: return "tokenizerLoadFailed(" + text + ")";
          }
          // Reached only for a code outside the four listed cases, where the bare text becomes the
          // description.
          return text;
      }() + (note.empty() ? std::string() : "; " + note)),
      code_(code), text_(std::move(text)), expected_(expected), actual_(actual), note_(note) {}

std::exception_ptr PocketTtsLoadError::annotated(const std::string& note) const {
    // Notes accumulate in order: a note "a" annotated with "b" keeps "a; b". The code and payload
    // are carried over unchanged, so callers that switch on code() still see the original case.
    return std::make_exception_ptr(LoadError(code_, text_, expected_, actual_, note_.empty() ? note : note_ + "; " + note));
}

// The named constructors leave expected and actual at 0, except invalidSize, which is the only
// case that prints them.
PocketTtsLoadError PocketTtsLoadError::fileNotFound(std::string name) { return PocketTtsLoadError(Code::fileNotFound, std::move(name), 0, 0); }
PocketTtsLoadError PocketTtsLoadError::invalidSize(std::string name, std::int64_t expected, std::int64_t actual) {
    return PocketTtsLoadError(Code::invalidSize, std::move(name), expected, actual);
}
PocketTtsLoadError PocketTtsLoadError::malformed(std::string message) { return PocketTtsLoadError(Code::malformed, std::move(message), 0, 0); }
PocketTtsLoadError PocketTtsLoadError::tokenizerLoadFailed(std::string description) {
    return PocketTtsLoadError(Code::tokenizerLoadFailed, std::move(description), 0, 0);
}

namespace {

const AppLogger& constantsLoaderLogger() {
    // A function-local static, so the logger is built on first use and shared by every later call.
    static const AppLogger logger("PocketTtsConstantsLoader");
    return logger;
}

// The whole file; a file that exists but cannot be read raises the file system's own error.
// Opened once and never waited on: anything but a regular file in its place is refused at once
// (platform::RegularFile::NotRegular).
std::string constantsLoaderReadFile(const fs::path& file) {
    return platform::RegularFile::read(file, platform::RegularFile::unbounded, "cannot read file");
}

// The size of a raw table in whole floats, known before a byte of it is read.
std::int64_t constantsLoaderFloatCount(const fs::path& file) {
    // Integer division drops a trailing partial float, so a 4098-byte file counts as 1024 floats
    // and only 4096 bytes are read later. The size is taken before the file is opened, so the read
    // still has to prove the bytes are there.
    return static_cast<std::int64_t>(fs::file_size(file) / sizeof(float));
}

// The first `count` floats of `file`, whose size was checked; a table holding a value that is not a
// number is refused, naming the file: `name` as the caller names the table ("text_embed_table" or the
// file's own name "text_embed_table.bin"), with ".bin" once.
std::vector<float> constantsLoaderFloats(const fs::path& file, std::int64_t count, const std::string& name) {
    std::vector<float> values(static_cast<std::size_t>(count));
    const std::size_t wanted = values.size() * sizeof(float);
    // Only the counted bytes are requested, so trailing bytes never reach the vector.
    const std::string bytes = platform::RegularFile::openForReadingAs(file, "cannot read file").readUpTo(wanted);
    // A file that shrank between sizing and reading comes up short here, and this is reported as
    // an I/O error on that file rather than as a size mismatch.
    if (bytes.size() < wanted) throw platform::FileSystemError("cannot read file", file, std::error_code(EIO, std::generic_category()));
    // Skipped for an empty table, whose data() may be null. The bytes go into the floats
    // unchanged, in the host's float layout.
    if (wanted > 0) std::memcpy(values.data(), bytes.data(), wanted);
    // "bos_emb" becomes "bos_emb.bin" while "text_embed_table.bin" stays as given, so a message
    // never shows ".bin.bin".
    const std::string fileName = name.ends_with(".bin") ? name : name + ".bin";
    // Any non-finite value fails the whole table; the factory turns the label and FiniteValues'
    // fault text into a malformed error.
    FiniteValues::requireTable(values, fileName, [](const std::string& label, const std::string& fault) {
        return PocketTtsLoadError::malformed(label + " " + fault);
    });
    return values;
}

std::string constantsLoaderShape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string constantsLoaderIndexList(const std::set<std::int64_t>& indices) {
    return constantsLoaderShape(std::vector<std::int64_t>(indices.begin(), indices.end()));
}

}  // namespace

std::vector<float> PocketTtsConstantsLoader::loadFloatArray(const fs::path& file, std::int64_t expectedCount,
                                                            const std::string& name) {
    // Checks run as existence, then size, then content, so a missing file is reported as
    // fileNotFound and never as a file-system error from file_size.
    if (!fs::exists(file)) throw PocketTtsLoadError::fileNotFound(name);
    const std::int64_t count = constantsLoaderFloatCount(file);
    // Example: bos_emb expects PocketTtsConstants::latentDim floats. A file one float short throws
    // invalidSize with that constant as expected and the smaller count as actual, before any byte
    // is read.
    if (count != expectedCount) throw PocketTtsLoadError::invalidSize(name, expectedCount, count);
    return constantsLoaderFloats(file, count, name);
}

std::vector<float> PocketTtsConstantsLoader::loadFloatArrayMultipleOf(const fs::path& file, std::int64_t rowSize,
                                                                      const std::string& name) {
    if (!fs::exists(file)) throw PocketTtsLoadError::fileNotFound(name);
    const std::int64_t count = constantsLoaderFloatCount(file);
    // A table without a single row would leave every token id without an embedding.
    if (count == 0 || rowSize <= 0 || count % rowSize != 0) throw PocketTtsLoadError::invalidSize(name, rowSize, count);
    return constantsLoaderFloats(file, count, name);
}

std::optional<std::vector<float>> PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(const fs::path& constantsBin) {
    const fs::path file = constantsBin / "bos_before_voice.bin";
    // Absence is the only problem tolerated here; a present file of the wrong size still throws
    // through loadFloatArray.
    if (!fs::exists(file)) {
        constantsLoaderLogger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    return loadFloatArray(file, PocketTtsConstants::embeddingDim, "bos_before_voice");
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const fs::path& directory) {
    const fs::path constantsBin = directory / "constants_bin";
    PocketTtsConstantsBundle bundle;
    // Loads run in a fixed order and the first failure ends the call, so a bundle is returned only
    // when every required table and the tokenizer have loaded.
    bundle.bosEmbedding = loadFloatArray(constantsBin / "bos_emb.bin", PocketTtsConstants::latentDim, "bos_emb");
    bundle.textEmbedTable =
        loadFloatArrayMultipleOf(constantsBin / "text_embed_table.bin", PocketTtsConstants::embeddingDim, "text_embed_table");
    const fs::path tokenizerFile = constantsBin / "tokenizer.model";
    // The tokenizer's missing-file error names the file with its extension, unlike the float
    // tables.
    if (!fs::exists(tokenizerFile)) throw PocketTtsLoadError::fileNotFound("tokenizer.model");
    const std::string model = constantsLoaderReadFile(tokenizerFile);
    try {
        bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(model);
    } catch (const std::exception& error) {
        // Any std::exception from the tokenizer's constructor becomes tokenizerLoadFailed carrying
        // its what() text. File-system errors from reading the model are thrown before this try
        // and pass through unchanged.
        throw PocketTtsLoadError::tokenizerLoadFailed(error.what());
    }
    // Optional, so a pack without this file still loads and bosBeforeVoice is left empty.
    bundle.bosBeforeVoice = loadBosBeforeVoiceIfPresent(constantsBin);
    // Only the last component of the directory path is logged.
    constantsLoaderLogger().info("Loaded PocketTTS constants from " + directory.filename().string());
    return bundle;
}

std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(
    std::string_view bytes, const std::string& fileLabel) {
    // Every message below begins with this prefix, so a fileLabel of "v" yields messages such as
    // "v.safetensors: header overflow".
    const std::string label = fileLabel + ".safetensors: ";
    SafetensorsHeader header;
    try {
        header = SafetensorsHeader::parse(bytes);
    } catch (const SafetensorsFormatError& error) {
        using Code = SafetensorsFormatError::Code;
        const std::string& key = error.key();
        // Each format failure keeps its kind. Size problems become invalidSize with the parser's
        // expected and actual numbers; structural ones become malformed with the offending key or
        // the JSON detail.
        switch (error.code()) {
            case Code::tooSmall: throw PocketTtsLoadError::invalidSize(label + "too small", error.expected(), error.actual());
            case Code::headerLengthTooLarge:
                throw PocketTtsLoadError::invalidSize(label + "header length " + std::to_string(error.headerLength()) + " exceeds Int.max",
                                             error.expected(), error.actual());
            case Code::headerOverflow: throw PocketTtsLoadError::invalidSize(label + "header overflow", error.expected(), error.actual());
            case Code::headerJSON: throw PocketTtsLoadError::malformed(label + "header JSON parse failed: " + error.detail());
            case Code::headerNotObject: throw PocketTtsLoadError::malformed(label + "header is not a JSON object");
            case Code::malformedEntry: throw PocketTtsLoadError::malformed(label + "malformed entry '" + key + "'");
            case Code::badShape: throw PocketTtsLoadError::malformed(label + "bad shape for '" + key + "'");
            case Code::badOffsets: throw PocketTtsLoadError::malformed(label + "bad offsets for '" + key + "'");
            case Code::negativeOffset:
                throw PocketTtsLoadError::invalidSize(label + "negative offset for '" + key + "'", error.expected(), error.actual());
            case Code::negativeSpan:
                throw PocketTtsLoadError::invalidSize(label + "negative span for '" + key + "'", error.expected(), error.actual());
            case Code::overflowsFile:
                throw PocketTtsLoadError::invalidSize(label + "tensor '" + key + "' overflows file", error.expected(), error.actual());
        }
        // A code not listed above propagates as the original SafetensorsFormatError.
        throw;
    }
    std::map<std::string, SafetensorsTensor> tensors;
    for (auto& entry : header.entries) {
        // fileOffset(header) gives each tensor's position from the start of the file, so callers
        // index `bytes` directly. If a name repeats, the later entry replaces the earlier one.
        tensors[entry.name] = SafetensorsTensor{entry.dtype, entry.shape, entry.fileOffset(header), entry.byteCount()};
    }
    return tensors;
}

PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::loadVoiceSnapshot(const fs::path& file, const std::string& voiceName) {
    const std::string bytes = constantsLoaderReadFile(file);
    // The whole file stays in `bytes` for the rest of the call, because the tensor records hold
    // only offsets into it.
    const auto tensors = parseSafetensors(bytes, voiceName);
    const std::string label = voiceName + ".safetensors: ";

    std::map<std::int64_t, const SafetensorsTensor*> caches;
    std::map<std::int64_t, const SafetensorsTensor*> offsets;
    const std::string prefix = "transformer.layers.";
    // A name such as "transformer.layers.3.self_attn/cache" splits into index 3 and kind
    // ".self_attn/cache". Names without the prefix, without a dot after it, with a non-numeric
    // index or with another kind are ignored. The stored pointers stay valid because `tensors` is
    // not changed afterwards.
    for (const auto& [name, tensor] : tensors) {
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string::npos) continue;
        const auto index = parseDecimalInteger(std::string_view(rest).substr(0, dot));
        if (!index) continue;
        const std::string_view kind = std::string_view(rest).substr(dot);
        if (kind == ".self_attn/cache") caches[*index] = &tensor;
        else if (kind == ".self_attn/offset") offsets[*index] = &tensor;
    }
    // At least one cached layer is required; the error records expected 1 and actual 0.
    if (caches.empty()) throw PocketTtsLoadError::invalidSize(label + "no transformer.layers.*.self_attn/cache entries", 1, 0);

    std::set<std::int64_t> cacheIndices, offsetIndices;
    for (const auto& [index, tensor] : caches) cacheIndices.insert(index);
    for (const auto& [index, tensor] : offsets) offsetIndices.insert(index);
    // Every cache needs an offset at the same layer index and the reverse, and the message lists
    // both sets, e.g. caches [0, 1] against offsets [0].
    if (cacheIndices != offsetIndices) {
        throw PocketTtsLoadError::malformed(label + "cache/offset layer indices differ (caches: " + constantsLoaderIndexList(cacheIndices) +
                                   ", offsets: " + constantsLoaderIndexList(offsetIndices) + ")");
    }
    std::int64_t position = 0;
    // The sorted indices must run 0, 1, 2 and so on without a gap, so {0, 1, 3} fails with 2 as
    // expected and 3 as actual. After the loop, position holds the layer count, which the copy
    // loop below relies on.
    for (const std::int64_t index : cacheIndices) {
        if (index != position) {
            throw PocketTtsLoadError::invalidSize(label + "layer indices not contiguous (gap at " + std::to_string(position) + ")", position, index);
        }
        ++position;
    }

    // Layer 0 exists once the checks above have passed, so at() cannot throw here. Its shape
    // becomes the reference that every other layer must match exactly.
    const auto& reference = caches.at(0)->shape;
    // The reference must have five dimensions, leading sizes 2 and 1, and trailing sizes equal to
    // the kv head count and head size. Only the third dimension, stored as cacheSeqLen, may differ
    // between voices.
    if (reference.size() != 5 || reference[0] != 2 || reference[1] != 1 || reference[3] != PocketTtsConstants::kvHeads ||
        reference[4] != PocketTtsConstants::kvHeadDim) {
        throw PocketTtsLoadError::malformed(label + "unexpected cache shape " + constantsLoaderShape(reference));
    }

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = reference[2];
    for (std::int64_t i = 0; i < position; ++i) {
        const SafetensorsTensor& cache = *caches.at(i);
        if (cache.shape != reference) {
            throw PocketTtsLoadError::malformed(label + "cache shape mismatch at layer " + std::to_string(i) + " (" +
                                       constantsLoaderShape(cache.shape) + " vs " + constantsLoaderShape(reference) + ")");
        }
        if (cache.dtype != "F32") {
            throw PocketTtsLoadError::malformed(label + "layer " + std::to_string(i) + " cache dtype " + cache.dtype + " (want F32)");
        }
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        // The float count comes from the tensor's byte range, which parseSafetensors keeps inside
        // `bytes`, so the copy stays within the file.
        layer.cache.resize(static_cast<std::size_t>(cache.byteCount / 4));
        std::copy_n(bytes.data() + cache.byteOffset, layer.cache.size() * sizeof(float), reinterpret_cast<char*>(layer.cache.data()));
        // Any NaN or infinity in a layer's cache refuses the whole voice and names the layer.
        FiniteValues::requireValues(layer.cache, label + "layer " + std::to_string(i) + " cache",
                                    [](const std::string& what, const std::string& fault) {
                                        return PocketTtsLoadError::malformed(what + " " + fault);
                                    });

        const SafetensorsTensor& offset = *offsets.at(i);
        // Each offset must be a single signed 64-bit integer.
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
            throw PocketTtsLoadError::malformed(label + "layer " + std::to_string(i) + " offset shape/dtype unexpected (" +
                                       constantsLoaderShape(offset.shape) + ", " + offset.dtype + ")");
        }
        // The header may declare an I64 [1] offset over fewer than its 8 bytes.
        if (offset.byteCount < 8) {
            throw PocketTtsLoadError::invalidSize(label + "layer " + std::to_string(i) + " offset holds " + std::to_string(offset.byteCount) +
                                             " bytes",
                                         8, offset.byteCount);
        }
        std::uint64_t raw = 0;
        // The value is assembled little-endian from byte 7 down to byte 0, independent of host
        // byte order, so bytes 05 00 00 00 00 00 00 00 give 5.
        for (int b = 7; b >= 0; --b) raw = (raw << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset.byteOffset + b)]);
        // Converting back to signed keeps the two's-complement value, so a stored negative offset
        // comes through as negative.
        layer.offset = static_cast<std::int64_t>(raw);
        // Layers are pushed in index order, so snapshot.layers[i] is layer i.
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

std::string PocketTtsConstantsLoader::safeVoiceName(const std::string& voiceName) {
    // Only letters, numbers and "_" reach the file name, so no name can leave the folder.
    std::string cleaned;
    // ICU's U8_NEXT walks the UTF-8 bytes one code point at a time and yields a negative c for an
    // ill-formed sequence, which is then dropped.
    const auto* text = reinterpret_cast<const std::uint8_t*>(voiceName.data());
    const auto length = static_cast<std::int32_t>(voiceName.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text, i, length, c);
        if (c < 0) continue;
        // Kept characters are copied as their original bytes. Example: "../Ana-1" becomes "Ana1",
        // since '.', '/' and '-' are punctuation.
        if (c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            cleaned.append(voiceName, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return cleaned;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(const std::string& voiceName, const fs::path& directory) {
    const std::string cleaned = safeVoiceName(voiceName);
    // A name with nothing usable left is reported as not found, quoting the name as given.
    if (cleaned.empty()) throw PocketTtsLoadError::fileNotFound("invalid voice name: " + voiceName);
    const fs::path file = directory / "constants_bin" / (cleaned + ".safetensors");
    // The missing-file error names the cleaned file, which is the one actually looked for.
    if (!fs::exists(file)) throw PocketTtsLoadError::fileNotFound(cleaned + ".safetensors");
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = loadVoiceSnapshot(file, cleaned);
    // cacheSnapshot was assigned on the line above, so dereferencing it here is valid.
    constantsLoaderLogger().info("Loaded PocketTTS voice '" + cleaned + "' from safetensors (" +
                                 std::to_string(voice.cacheSnapshot->layers.size()) + " layers, seq=" +
                                 std::to_string(voice.cacheSnapshot->cacheSeqLen) + ")");
    return voice;
}

}  // namespace murmel
