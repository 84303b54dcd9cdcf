/*
 * Maps each streaming variant case to a static catalogue row holding its raw identifier, display
 * name, engine family, repository and engine-specific chunk setting, and builds the matching
 * recogniser from it. Every accessor looks its row up by the enum's integer value, so the table
 * order must match the enum order exactly. Raw values parse back to cases by a linear, exact,
 * case-sensitive scan of the same table. `createManager` chooses the recogniser class by family
 * and feeds it the row's chunk setting.
 */
#include "Murmel/ASR/Streaming/StreamingModelVariant.hpp"

#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Platform/PrintableError.hpp"

#include <array>
#include <stdexcept>

namespace murmel {
namespace {

using Case = StreamingModelVariant::Case;
using Family = StreamingModelVariant::EngineFamily;

// One catalogue row; exactly one of `eou`, `nemotron`, `unified` is set for a streaming variant,
// none for the offline one.
struct VariantEntry {
    Case value;
    std::string_view rawValue;
    std::string_view displayName;
    Family family;
    Repo::Case repo;
    std::optional<int> eou;
    std::optional<int> nemotron;
    std::optional<StreamingModelVariant::UnifiedFrames> unified;
};

// The size 11 must equal the number of enum cases, because `variantEntry` indexes the table by
// case without a bounds check.
const std::array<VariantEntry, 11>& variantEntries() {
    using F = StreamingModelVariant::UnifiedFrames;
    // For the unified rows, the millisecond label equals (chunkFrames + rightFrames) × 80 ms:
    // 13+13 gives 2080, 7+7 gives 1120, 2+2 gives 320 and 7+1 gives 640.
    static const std::array<VariantEntry, 11> table{{
        {Case::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Family::parakeetEou, Repo::parakeetEou160, 160, {}, {}},
        {Case::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Family::parakeetEou, Repo::parakeetEou320, 320, {}, {}},
        {Case::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Family::parakeetEou, Repo::parakeetEou1280, 1280, {}, {}},
        {Case::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Family::nemotron, Repo::nemotronStreaming2240, {}, 2240, {}},
        {Case::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Family::nemotron, Repo::nemotronStreaming1120, {}, 1120, {}},
        {Case::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Family::nemotron, Repo::nemotronStreaming560, {}, 560, {}},
        {Case::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Family::parakeetUnified, Repo::parakeetUnified, {}, {}, F{13, 13}},
        {Case::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Family::parakeetUnified, Repo::parakeetUnified, {}, {}, F{7, 7}},
        {Case::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Family::parakeetUnified, Repo::parakeetUnified, {}, {}, F{2, 2}},
        {Case::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Family::parakeetUnified, Repo::parakeetUnified, {}, {}, F{7, 1}},
        {Case::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", Family::parakeetUnified, Repo::parakeetUnified, {}, {}, {}},
    }};
    return table;
}

// The cast relies on row i holding case i; reordering either the enum or the table silently
// mismatches every accessor.
const VariantEntry& variantEntry(Case value) { return variantEntries()[static_cast<std::size_t>(value)]; }

}  // namespace

const std::vector<StreamingModelVariant>& StreamingModelVariant::allCases() {
    // Built once, on first use, from the table in catalogue order; the static local initialisation
    // is thread-safe under C++11.
    static const std::vector<StreamingModelVariant> all = [] {
        std::vector<StreamingModelVariant> cases;
        for (const auto& e : variantEntries()) cases.emplace_back(e.value);
        return cases;
    }();
    return all;
}

std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view rawValue) {
    for (const auto& e : variantEntries()) {
        // The first row whose identifier matches wins; any other text, including a family name
        // such as "nemotron", yields nothing.
        if (e.rawValue == rawValue) return StreamingModelVariant(e.value);
    }
    return std::nullopt;
}

std::string_view StreamingModelVariant::rawValue() const { return variantEntry(value_).rawValue; }
std::string_view StreamingModelVariant::displayName() const { return variantEntry(value_).displayName; }
StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const { return variantEntry(value_).family; }
Repo StreamingModelVariant::repo() const { return variantEntry(value_).repo; }
std::optional<int> StreamingModelVariant::eouChunkSize() const { return variantEntry(value_).eou; }
std::optional<int> StreamingModelVariant::nemotronChunkSize() const { return variantEntry(value_).nemotron; }
std::optional<StreamingModelVariant::UnifiedFrames> StreamingModelVariant::unifiedConfig() const {
    return variantEntry(value_).unified;
}

std::shared_ptr<StreamingAsrManager> StreamingModelVariant::createManager(
    const std::optional<platform::MLModelConfiguration>& configuration) const {
    // Every recogniser gets a configuration: the defaults some recognisers apply without one do not come
    // into play here.
    const platform::MLModelConfiguration modelConfiguration = configuration.value_or(platform::MLModelConfiguration{});
    switch (engineFamily()) {
    case EngineFamily::parakeetEou: {
        // Dereferencing is sound because every parakeetEou row sets `eou`; 160 and 320 map to
        // their sizes, and any other value falls through to ms1280.
        const int milliseconds = *eouChunkSize();
        const StreamingChunkSize size = milliseconds == 160   ? StreamingChunkSize::ms160
                                        : milliseconds == 320 ? StreamingChunkSize::ms320
                                                              : StreamingChunkSize::ms1280;
        return std::make_shared<StreamingEouAsrManager>(modelConfiguration, size, 1280, false);
    }
    case EngineFamily::nemotron:
        // Every nemotron row sets `nemotron`, so the dereference has a value to convert.
        return std::make_shared<StreamingNemotronAsrManager>(modelConfiguration,
                                                             NemotronChunkSizes::fromRawValue(*nemotronChunkSize()));
    case EngineFamily::parakeetUnified:
        // The offline row has no unified frames, so it is caught here before `unifiedConfig()`
        // would be dereferenced; it gets the non-streaming manager with fixed 13 / 13 frames.
        if (value_ == Case::parakeetUnifiedOffline15s) {
            return std::make_shared<UnifiedAsrManager>(modelConfiguration, UnifiedConfig::english(13, 13),
                                                       UnifiedEncoderPrecision::int8);
        }
        return std::make_shared<StreamingUnifiedAsrManager>(
            modelConfiguration, UnifiedConfig::english(unifiedConfig()->chunkFrames, unifiedConfig()->rightFrames),
            UnifiedEncoderPrecision::int8);
    }
    // Reached only for an enum value outside the three listed families, for example one produced
    // by a cast.
    throw platform::LogicError("unknown engine family");
}

std::string_view rawValue(StreamingModelVariant::EngineFamily family) {
    switch (family) {
    case Family::parakeetEou: return "parakeet-eou";
    case Family::nemotron: return "nemotron";
    case Family::parakeetUnified: return "parakeet-unified";
    }
    // Same fallback for a family value outside the enum.
    return "parakeet-eou";
}

std::optional<StreamingModelVariant::EngineFamily> engineFamilyFromRawValue(std::string_view text) {
    // Reverses `rawValue(family)` by trying each family; the three names are distinct, so at most
    // one matches.
    for (auto family : {Family::parakeetEou, Family::nemotron, Family::parakeetUnified}) {
        if (rawValue(family) == text) return family;
    }
    return std::nullopt;
}

}  // namespace murmel
