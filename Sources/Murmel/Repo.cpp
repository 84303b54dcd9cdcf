/*
 * Maps each `Repo` case to one row of a constant catalogue, holding a raw value of the form
 * "owner/repository[/variant…]" and an optional explicit local folder. Each accessor indexes the
 * table by the case's numeric value; a compile-time check guarantees row i holds case i. The
 * remote path, sub-path and default folder are cut out of the raw value. Names, sub-paths and
 * revisions make exceptions for a few specific cases.
 */
#include "Murmel/Repo.hpp"

#include <utility>

namespace murmel {
namespace {

// `value` must equal the row's index; `explicitFolder` overrides the folder derived from the name.
struct RepoEntry {
    Repo::Case value;
    const char* rawValue;
    const char* explicitFolder;  // nullptr: the name without "-coreml"
};

// One row per case, in catalogue order. The remote path, sub-path and default folder are derived from
// the raw value by the rules below; only folders that do not follow the default rule are written out.
constexpr RepoEntry repoEntries[Repo::caseCount] = {
    {Repo::verO1Rozor, "Tidewell/ver-o1-rozor-coreml", nullptr},
    {Repo::vad, "Tidewell/silero-vad-coreml", nullptr},
    {Repo::localVqe, "Tidewell/localvqe-coreml", nullptr},
    {Repo::parakeetV3, "Tidewell/parakeet-tdt-0.6b-v3-coreml", nullptr},
    {Repo::parakeetRedux, "Tidewell/parakeet-redux-coreml", nullptr},
    {Repo::parakeetUltra, "Tidewell/parakeet-ultra-coreml", nullptr},
    {Repo::ruradu2, "Tidewell/ruradu-2-coreml", nullptr},
    {Repo::ruradu25, "Lindenwerk/ruradu-2.5-coreml", nullptr},
    {Repo::deze3, "Tidewell/deze-3.0-coreml/deze-3.0", "deze-3.0"},
    {Repo::deze3Clean, "Tidewell/deze-3.0-coreml/deze-3.0-clean", "deze-3.0-clean"},
    {Repo::parakeetV2, "Tidewell/parakeet-tdt-0.6b-v2-coreml", nullptr},
    {Repo::parakeetCtc110m, "Tidewell/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "Tidewell/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "Tidewell/sensevoice-small-coreml", nullptr},
    {Repo::nemotron35TranscribeLite, "Tidewell/nemotron-3.5-transcribe-lite-coreml", nullptr},
    {Repo::lfm3Audio, "Tidewell/lfm3-audio-2b-coreml", nullptr},
    {Repo::lfm3AudioCoreAI, "Tidewell/lfm3-audio-2b-coreai", nullptr},
    {Repo::campPlus, "Tidewell/campplus-coreml", nullptr},
    {Repo::fsmnVad, "Tidewell/fsmn-vad-coreml", nullptr},
    {Repo::paraformerLargeZh, "Tidewell/paraformer-large-zh-coreml", nullptr},
    {Repo::parakeetJa, "Tidewell/parakeet-0.6b-ja-coreml", "parakeet-ja"},
    {Repo::parakeetEou160, "Tidewell/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "Tidewell/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "Tidewell/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "Tidewell/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "Tidewell/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "Tidewell/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "Tidewell/parakeet-unified-en-0.6b-coreml", nullptr},
    {Repo::nemotronUnified, "Tidewell/nemotron-labs-unified-asr-0.6b-coreml/coreml", "nemotron-labs-unified-asr/coreml"},
    {Repo::nemotronMultilingual, "Tidewell/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual"},
    {Repo::diarizer, "Tidewell/speaker-diarization-coreml", nullptr},
    {Repo::kokoro, "Tidewell/kokoro-82m-coreml", "kokoro"},
    {Repo::kokoroAne, "Tidewell/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "Tidewell/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "Tidewell/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "Tidewell/diar-streaming-sortformer-coreml", "sortformer"},
    {Repo::nemotron3Diarization, "Tidewell/nemotron-3-diarization-coreml", nullptr},
    {Repo::lseendAmi, "Tidewell/ls-eend-coreml/optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "Tidewell/ls-eend-coreml/optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "Tidewell/ls-eend-coreml/optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "Tidewell/ls-eend-coreml/optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "Tidewell/pocket-tts-coreml", nullptr},
    {Repo::multilingualG2p, "Tidewell/charsiu-g2p-byt5-coreml", nullptr},
    {Repo::parakeetTdtCtc110m, "Tidewell/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "Tidewell/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "Tidewell/canary-1b-v2-coreml", nullptr},
    {Repo::styletts2, "Tidewell/StyleTTS-2-coreml/iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "Tidewell/supertonic-3-coreml", "supertonic-3"},
    {Repo::neuTts, "Tidewell/neutts-2e-coreml", nullptr},
    {Repo::luxtts, "Tidewell/luxtts-coreml", nullptr},
    {Repo::varerovMicro, "Tidewell/varerov-v2-coreml/micro", "varerov-v2-coreml/micro"},
    {Repo::varerovNano, "Tidewell/varerov-v2-coreml/nano", "varerov-v2-coreml/nano"},
    {Repo::rodozazInt8, "Tidewell/rodozaz-8m-coreml/int8", "rodozaz-8m-coreml/int8"},
    {Repo::rodozazFp32, "Tidewell/rodozaz-8m-coreml/fp32", "rodozaz-8m-coreml/fp32"},
    {Repo::rodozazV12Int8, "Tidewell/rodozaz-8m-coreml/v1.2/int8", "rodozaz-8m-coreml/v1.2/int8"},
    {Repo::rodozazV12Fp32, "Tidewell/rodozaz-8m-coreml/v1.2/fp32", "rodozaz-8m-coreml/v1.2/fp32"},
    {Repo::chatterbox, "Tidewell/chatterbox-multilingual-coreml", nullptr},
    {Repo::chatterboxNano, "Tidewell/chatterbox-nano-coreml", nullptr},
};

// This runs at compile time, so a reordered row fails the build. A row missing at the end leaves a
// zero-initialised entry whose case 0 fails the check at its index.
constexpr bool entriesInCaseOrder() {
    for (std::size_t i = 0; i < Repo::caseCount; ++i) {
        if (static_cast<std::size_t>(repoEntries[i].value) != i) return false;
    }
    return true;
}
static_assert(entriesInCaseOrder(), "the catalogue rows must follow the case order");

// The pack expansion yields one `Repo` per index, 0 through caseCount-1, entirely at compile time.
template <std::size_t... I>
constexpr std::array<Repo, Repo::caseCount> allInOrder(std::index_sequence<I...>) {
    return {Repo(static_cast<Repo::Case>(I))...};
}

// Plain indexing without bounds checks relies on the `static_assert` above.
const RepoEntry& repoEntry(Repo repo) { return repoEntries[static_cast<std::size_t>(repo.value())]; }

// The raw value cut after its owner ("Tidewell/x/y" gives "x/y").
std::string_view withoutOwner(std::string_view raw) { return raw.substr(raw.find('/') + 1); }

// The variant part: what follows the repository name ("optimized/ami"), empty for a whole repository.
std::string_view variantPart(std::string_view raw) {
    // For "owner/repo/optimized/ami", `rest` is "repo/optimized/ami" and the result is
    // "optimized/ami". A raw value with no "/" at all is kept whole by `withoutOwner`, because
    // npos+1 wraps to 0.
    const auto rest = withoutOwner(raw);
    const auto slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
}

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
    // A linear, case-sensitive, exact match on the full raw value, so a remote path shared by
    // several variant rows matches none of them.
    for (const auto& e : repoEntries) {
        if (rawValue == e.rawValue) return Repo(e.value);
    }
    return std::nullopt;
}

const std::array<Repo, Repo::caseCount>& Repo::allCases() {
    // Built once, at compile time, in case order.
    static constexpr std::array<Repo, caseCount> cases = allInOrder(std::make_index_sequence<caseCount>());
    return cases;
}

std::string Repo::rawValue() const { return repoEntry(*this).rawValue; }

std::string Repo::name() const {
    // These two cases are named after their repository alone. Other variant rows keep the variant
    // in their name, for example "ls-eend-coreml/optimized/ami".
    if (value_ == deze3 || value_ == deze3Clean) return "deze-3.0-coreml";
    return std::string(withoutOwner(repoEntry(*this).rawValue));
}

std::string Repo::remotePath() const {
    const std::string_view raw = repoEntry(*this).rawValue;
    const auto variant = variantPart(raw);
    // The variant plus its leading "/" is cut off: "owner/repo/optimized/ami" is 24 characters,
    // and 24 − 13 − 1 = 10 leaves "owner/repo".
    return std::string(variant.empty() ? raw : raw.substr(0, raw.size() - variant.size() - 1));
}

std::string Repo::folderName() const {
    // Rows with an explicit folder skip the name rule entirely.
    if (const char* folder = repoEntry(*this).explicitFolder) return folder;
    std::string folder = name();
    static constexpr std::string_view suffix = "-coreml";
    // Every occurrence is erased, and the search resumes at the erase point so text joined by an
    // erase is checked again. "ruradu-2-coreml" becomes "ruradu-2", while "lfm3-audio-2b-coreai"
    // is unchanged.
    for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at)) folder.erase(at, suffix.size());
    return folder;
}

std::optional<std::string> Repo::subPath() const {
    // Whole-repository rows have no sub-path.
    const auto variant = variantPart(repoEntry(*this).rawValue);
    if (variant.empty()) return std::nullopt;
    switch (value_) {
        case nemotronStreaming2240:
        case nemotronStreaming1120:
        // These three cases prefix their variant: "560ms" becomes "nemotron_coreml_560ms".
        case nemotronStreaming560: return "nemotron_coreml_" + std::string(variant);
        default: return std::string(variant);
    }
}

std::string Repo::revision() const {
    // Two cases are pinned to fixed revision strings; all others follow "main".
    switch (value_) {
        case ruradu25: return "a042ef89966d289df295709b58ffdabb50bd2510";
        case diarizer: return "df2625ac79a7ac6b65ad868fee6d80f320da4232";
        default: return "main";
    }
}

}  // namespace murmel
