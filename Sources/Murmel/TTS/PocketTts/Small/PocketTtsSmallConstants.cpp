/*
 * Gathers a small pack's constants: the arch and state records, the start-of-sequence latent and
 * text-embedding table from constants_bin, the optional pre-voice row and speaker projection, and
 * the tokenizer. load must run first, since every other method reads the arch and the two folders
 * it records. A voice exists in two forms: a per-layer key/value snapshot in constants_bin, which
 * loadVoice checks against the arch sizes, and a conditioning embedding in voices, which
 * loadVoiceConditioning reads. embed and embedInto copy table rows for token ids.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallConstants.hpp"

#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace murmel {

namespace fs = std::filesystem;
using SmallLoadError = PocketTtsConstantsLoader::LoadError;

namespace {

// Formats a shape for error messages: {2, 1, 10} gives "[2, 1, 10]".
std::string smallConstantsShape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Tensor bytes that lie inside the file (parseSafetensors promises it; checked again before copying).
bool smallConstantsInside(const PocketTtsConstantsLoader::SafetensorsTensor& tensor, std::size_t fileSize) {
    // Checking the count against fileSize − offset, after offset ≤ fileSize, avoids adding the two
    // and overflowing.
    return tensor.byteOffset >= 0 && tensor.byteCount >= 0 && static_cast<std::uint64_t>(tensor.byteOffset) <= fileSize &&
           static_cast<std::uint64_t>(tensor.byteCount) <= fileSize - static_cast<std::uint64_t>(tensor.byteOffset);
}

}  // namespace

// Removes every '/', so "en/alba" becomes "enalba".
std::string PocketTtsSmallConstants::cleanVoiceName(const std::string& name) {
    std::string clean;
    for (const char c : name) {
        if (c != '/') clean += c;
    }
    return clean;
}

PocketTtsSmallConstants PocketTtsSmallConstants::load(const fs::path& packFolder) {
    PocketTtsSmallConstants constants;
    constants.arch = PocketTtsSmallArch::load(packFolder);
    constants.state = PocketTtsSmallStateInfo::load(packFolder);
    const fs::path c = packFolder / "constants_bin";
    const auto& arch = constants.arch;
    constants.bosEmbedding = PocketTtsConstantsLoader::loadFloatArray(c / "bos_emb.bin", arch.ldim, "bos_emb.bin");
    std::int64_t tableCount = 0;
    // A product of textVocab and dModel that overflows int64 is passed to the loader as an
    // expected count of −1.
    if (__builtin_mul_overflow(arch.textVocab, arch.dModel, &tableCount)) tableCount = -1;
    constants.textEmbedTable = PocketTtsConstantsLoader::loadFloatArray(c / "text_embed_table.bin", tableCount, "text_embed_table.bin");
    std::error_code ec;
    // A missing optional file, or one whose existence cannot be checked, leaves its field at its
    // default.
    if (fs::exists(c / "bos_before_voice.bin", ec)) {
        constants.bosBeforeVoice = PocketTtsConstantsLoader::loadFloatArray(c / "bos_before_voice.bin", arch.dModel, "bos_before_voice.bin");
    }
    if (fs::exists(c / "speaker_proj_weight.bin", ec)) {
        constants.speakerProjWeight =
            PocketTtsConstantsLoader::loadFloatArrayMultipleOf(c / "speaker_proj_weight.bin", arch.dModel, "speaker_proj_weight.bin");
    }
    const fs::path tokenizerFile = c / "tokenizer.model";
    // The tokenizer is required; its whole file text is handed to the SentencePieceTokenizer
    // constructor.
    if (!fs::exists(tokenizerFile, ec)) throw SmallLoadError::fileNotFound("tokenizer.model");
    constants.tokenizer = std::make_shared<const SentencePieceTokenizer>(pocketTtsSmallReadText(tokenizerFile));
    constants.constantsBinDirectory = c;
    constants.voicesDirectory = packFolder / "voices";
    return constants;
}

std::vector<std::string> PocketTtsSmallConstants::voiceNames() const {
    std::set<std::string> names;
    static constexpr std::string_view suffix = ".safetensors";
    // Stems from both folders are merged; the std::set sorts them and drops names found in both. A
    // folder that cannot be opened is skipped, and an error while listing stops that folder's
    // listing.
    for (const auto& folder : {constantsBinDirectory, voicesDirectory}) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            // A file named only ".safetensors" is skipped because the name must be longer than the
            // suffix.
            if (name.size() > suffix.size() && name.ends_with(suffix)) names.insert(name.substr(0, name.size() - suffix.size()));
        }
    }
    return {names.begin(), names.end()};
}

// Looks only in constants_bin, so a voice with just a conditioning file in voices reports false.
bool PocketTtsSmallConstants::hasKVSnapshot(const std::string& name) const {
    std::error_code ec;
    return fs::exists(constantsBinDirectory / (cleanVoiceName(name) + ".safetensors"), ec);
}

PocketTtsSmallVoice PocketTtsSmallConstants::loadVoice(const std::string& name) const {
    const std::string clean = cleanVoiceName(name);
    const fs::path file = constantsBinDirectory / (clean + ".safetensors");
    std::error_code ec;
    if (!fs::exists(file, ec)) throw SmallLoadError::fileNotFound(clean + ".safetensors");
    const std::string bytes = pocketTtsSmallReadText(file);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, clean);
    PocketTtsSmallVoice voice;
    voice.name = clean;
    const std::int64_t layers = arch.numLayers, heads = arch.numKvHeads, dim = arch.headDim;
    // With no layers, the voice comes back with no caches and a promptLength of 0.
    if (layers <= 0) return voice;
    const std::string label = clean + ".safetensors";
    std::int64_t firstLength = 0;
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn";
        const auto cache = tensors.find(base + "/cache");
        const auto offset = tensors.find(base + "/offset");
        if (cache == tensors.end() || offset == tensors.end()) {
            throw SmallLoadError::malformed(label + ": missing layer " + std::to_string(i));
        }
        const auto& shape = cache->second.shape;
        // Each layer's cache must be F32 with shape [2, 1, n, kv heads, head dim]; the leading 2
        // holds the keys, then the values.
        if (cache->second.dtype != "F32" || shape.size() != 5 || shape[0] != 2 || shape[1] != 1 || shape[3] != heads || shape[4] != dim) {
            throw SmallLoadError::malformed(label + ": layer " + std::to_string(i) + " cache shape " + smallConstantsShape(shape) +
                                            " does not match [2,1,n," + std::to_string(heads) + "," + std::to_string(dim) + "] F32");
        }
        const std::int64_t n = shape[2];
        std::int64_t e = 0, bytesWanted = 0;
        // Bytes needed = n × heads × dim floats, twice, at 4 bytes each. For n 10, heads 2 and dim
        // 64, e is 1280 and bytesWanted is 10240.
        const bool overflow = n < 0 || __builtin_mul_overflow(n, heads, &e) || __builtin_mul_overflow(e, dim, &e) ||
                              __builtin_mul_overflow(e, std::int64_t{8}, &bytesWanted);
        const std::string sizeLabel = label + " layer " + std::to_string(i) + " cache";
        if (overflow || cache->second.byteCount != bytesWanted || !smallConstantsInside(cache->second, bytes.size())) {
            throw SmallLoadError::invalidSize(sizeLabel, overflow ? -1 : bytesWanted, cache->second.byteCount);
        }
        // The offset tensor must be I64 with at least 8 bytes inside the file; its first 8 bytes
        // are read in host byte order.
        if (offset->second.dtype != "I64" || offset->second.byteCount < 8 || !smallConstantsInside(offset->second, bytes.size())) {
            throw SmallLoadError::malformed(label + ": layer " + std::to_string(i) + " offset is not an I64 scalar");
        }
        std::int64_t value = 0;
        std::memcpy(&value, bytes.data() + offset->second.byteOffset, sizeof value);
        // The stored offset must equal the cache length n, and every layer must have the same n;
        // that length becomes promptLength.
        if (value != n) {
            throw SmallLoadError::malformed(label + ": layer " + std::to_string(i) + " offset " + std::to_string(value) +
                                            " != cache length " + std::to_string(n));
        }
        if (i == 0) firstLength = n;
        if (i > 0 && n != firstLength) throw SmallLoadError::malformed(label + ": layers differ in length");
        const char* data = bytes.data() + cache->second.byteOffset;
        std::vector<float> keys(static_cast<std::size_t>(e)), values(static_cast<std::size_t>(e));
        std::memcpy(keys.data(), data, keys.size() * sizeof(float));
        // The values start right after the e key floats of the same tensor.
        std::memcpy(values.data(), data + keys.size() * sizeof(float), values.size() * sizeof(float));
        voice.kLayers.push_back(std::move(keys));
        voice.vLayers.push_back(std::move(values));
    }
    voice.promptLength = firstLength;
    return voice;
}

std::pair<std::vector<float>, std::int64_t> PocketTtsSmallConstants::loadVoiceConditioning(const std::string& name) const {
    const std::string clean = cleanVoiceName(name);
    const std::string label = "voices/" + clean + ".safetensors";
    const fs::path file = voicesDirectory / (clean + ".safetensors");
    std::error_code ec;
    if (!fs::exists(file, ec)) throw SmallLoadError::fileNotFound(label);
    const std::string bytes = pocketTtsSmallReadText(file);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, clean);
    // Uses the tensor named "emb", or the only tensor when there is exactly one.
    auto found = tensors.find("emb");
    if (found == tensors.end()) {
        if (tensors.size() != 1) throw SmallLoadError::malformed(label + ": no emb tensor");
        found = tensors.begin();
    }
    const auto& tensor = found->second;
    // The last dimension must equal dModel; the other dimensions are not checked against the byte
    // count.
    if (tensor.dtype != "F32" || tensor.shape.empty() || tensor.shape.back() != arch.dModel || !smallConstantsInside(tensor, bytes.size())) {
        throw SmallLoadError::malformed(label + ": emb " + smallConstantsShape(tensor.shape) + " " + tensor.dtype + ", expected [..., " +
                                        std::to_string(arch.dModel) + "] F32");
    }
    // The float count is byteCount / 4. For 4096 bytes and dModel 512, that gives 1024 floats and
    // 2 frames.
    std::vector<float> values(static_cast<std::size_t>(tensor.byteCount / 4));
    std::memcpy(values.data(), bytes.data() + tensor.byteOffset, values.size() * sizeof(float));
    const auto frames = static_cast<std::int64_t>(values.size()) / arch.dModel;
    return {std::move(values), frames};
}

std::vector<float> PocketTtsSmallConstants::embed(const std::vector<int>& ids) const {
    std::vector<float> rows;
    embedInto(ids, rows);
    return rows;
}

void PocketTtsSmallConstants::embedInto(const std::vector<int>& ids, std::vector<float>& destination) const {
    // clear keeps the vector's capacity, so reusing one destination across calls avoids fresh
    // allocations.
    destination.clear();
    const std::int64_t width = arch.dModel;
    const std::int64_t last = arch.textVocab - 1;
    // A width below 1 or an empty vocabulary leaves the destination empty.
    if (width <= 0 || last < 0) return;
    destination.reserve(ids.size() * static_cast<std::size_t>(width));
    for (const int id : ids) {
        // Out-of-range ids are clamped, not rejected. With textVocab 1000, id −3 reads row 0 and
        // id 5000 reads row 999.
        const std::int64_t row = std::clamp<std::int64_t>(id, 0, last);
        const auto begin = textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * width);
        destination.insert(destination.end(), begin, begin + static_cast<std::ptrdiff_t>(width));
    }
}

}  // namespace murmel
