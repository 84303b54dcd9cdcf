#pragma once
// The catalogue of live-recognition model variants offered through StreamingAsrManager: identifier,
// display name, engine family, model repository and the engine-specific chunk setting, and the factory
// that builds a variant's recogniser.
#include "Murmel/ASR/Streaming/StreamingAsrManager.hpp"
#include "Murmel/Repo.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class StreamingModelVariant {
public:
    enum class Case {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s,
    };
    enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };
    // The unified streaming geometry of a variant: encoder frames of 80 ms.
    struct UnifiedFrames {
        int chunkFrames = 0;
        int rightFrames = 0;
        int leftFrames = 70;
        bool operator==(const UnifiedFrames&) const = default;
    };

    constexpr StreamingModelVariant(Case value) noexcept : value_(value) {}  // NOLINT: a case is a variant
    constexpr Case value() const noexcept { return value_; }

    // All eleven, in catalogue order.
    static const std::vector<StreamingModelVariant>& allCases();
    // Exactly one of the eleven raw values ("nemotron-560ms"), else nothing.
    static std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    std::string_view displayName() const;
    EngineFamily engineFamily() const;
    Repo repo() const;
    // The end-of-utterance chunk in milliseconds (160, 320, 1280); nothing for other families.
    std::optional<int> eouChunkSize() const;
    // The Nemotron chunk in milliseconds (2240, 1120, 560); nothing for other families.
    std::optional<int> nemotronChunkSize() const;
    // The unified streaming geometry; nothing for other families and for the offline variant.
    std::optional<UnifiedFrames> unifiedConfig() const;

    // Builds the variant's recogniser, not yet loaded, with `configuration` (absent: the platform's
    // defaults): end-of-utterance recognisers with a 1280 ms debounce, unified ones with the int8
    // encoder (the offline variant with 13 / 13 frames). Never fails.
    std::shared_ptr<StreamingAsrManager> createManager(
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt) const;

    friend constexpr bool operator==(StreamingModelVariant a, StreamingModelVariant b) noexcept {
        return a.value_ == b.value_;
    }

private:
    Case value_;
};

// "parakeet-eou", "nemotron", "parakeet-unified".
std::string_view rawValue(StreamingModelVariant::EngineFamily family);
std::optional<StreamingModelVariant::EngineFamily> engineFamilyFromRawValue(std::string_view rawValue);

}  // namespace murmel

template <>
struct std::hash<murmel::StreamingModelVariant> {
    std::size_t operator()(murmel::StreamingModelVariant variant) const noexcept {
        return std::hash<std::string_view>()(variant.rawValue());
    }
};
