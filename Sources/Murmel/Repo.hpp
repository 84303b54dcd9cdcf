#pragma once
// The catalogue of every model repository the library can download: for each one (or each variant
// folder inside a shared repository) its identifier, its path on the hub, its folder in the model cache,
// the sub-folder of the hub repository that holds its files, and the revision to fetch. Pure values.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

class Repo {
public:
    // In catalogue order (the order of allCases()).
    enum Case : int {
        verO1Rozor,
        vad,
        localVqe,
        parakeetV3,
        parakeetRedux,
        parakeetUltra,
        ruradu2,
        ruradu25,
        deze3,
        deze3Clean,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        senseVoiceSmall,
        nemotron35TranscribeLite,
        lfm3Audio,
        lfm3AudioCoreAI,
        campPlus,
        fsmnVad,
        paraformerLargeZh,
        parakeetJa,
        parakeetEou160,
        parakeetEou320,
        parakeetEou1280,
        nemotronStreaming2240,
        nemotronStreaming1120,
        nemotronStreaming560,
        parakeetUnified,
        nemotronUnified,
        nemotronMultilingual,
        diarizer,
        kokoro,
        kokoroAne,
        kokoroAneZh,
        kokoroAneJa,
        sortformer,
        nemotron3Diarization,
        lseendAmi,
        lseendCallHome,
        lseendDihard2,
        lseendDihard3,
        pocketTts,
        multilingualG2p,
        parakeetTdtCtc110m,
        cohereTranscribeCoreml,
        canary1bV2,
        styletts2,
        supertonic3,
        neuTts,
        luxtts,
        varerovMicro,
        varerovNano,
        rodozazInt8,
        rodozazFp32,
        rodozazV12Int8,
        rodozazV12Fp32,
        chatterbox,
        chatterboxNano,
    };
    static constexpr std::size_t caseCount = 58;

    constexpr Repo(Case value) noexcept : value_(value) {}  // NOLINT: a case is a Repo

    // The case whose raw value is exactly `rawValue` (case-sensitive); nothing for any other text.
    static std::optional<Repo> fromRawValue(std::string_view rawValue);
    // The 58 cases in catalogue order.
    static const std::array<Repo, caseCount>& allCases();

    constexpr Case value() const noexcept { return value_; }

    // The identifier: owner "/" repository name, plus "/" and the variant part for a variant folder.
    std::string rawValue() const;
    // The repository name with the variant part ("parakeet-realtime-eou-120m-coreml/160ms"); the bare
    // repository name for the two Deze cases.
    std::string name() const;
    // owner "/" repository name on the hub, never with a sub-path.
    std::string remotePath() const;
    // The folder below the models directory; may hold "/" ("kokoro-82m-coreml/ANE").
    std::string folderName() const;
    // The directory inside the hub repository that holds this case's files; nothing at the root.
    std::optional<std::string> subPath() const;
    // "main", or a pinned 40-digit commit.
    std::string revision() const;

    friend constexpr bool operator==(Repo a, Repo b) noexcept { return a.value_ == b.value_; }

private:
    Case value_;
};

}  // namespace murmel

template <>
struct std::hash<murmel::Repo> {
    std::size_t operator()(murmel::Repo repo) const noexcept { return std::hash<int>()(repo.value()); }
};
