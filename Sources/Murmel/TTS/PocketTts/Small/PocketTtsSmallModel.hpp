#pragma once
// The packs of the small PocketTts family and the two ways a pack decodes its audio. A pack is one
// folder of the "pocket-tts-coreml" repository; its raw value names it in logs and in the folder.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

enum class PocketTtsSmallModel { english18m, english18mRefl, english7m, english7mRefl, english2m, english2mRefl, ruradu31m };

// fp32: the state model's "generate" function makes the latent and the separate float32
// "mimi_decoder.mlmodelc" decodes it; fp16Fused: "generate_decode" makes latent and audio in one call,
// with the decoder's streaming state kept in the state model.
enum class PocketTtsSmallMimiPrecision { fp32, fp16Fused };

namespace PocketTtsSmallCatalog {

// Every pack in declaration order.
inline constexpr std::array<PocketTtsSmallModel, 7> allModels = {
    PocketTtsSmallModel::english18m, PocketTtsSmallModel::english18mRefl, PocketTtsSmallModel::english7m,
    PocketTtsSmallModel::english7mRefl, PocketTtsSmallModel::english2m,   PocketTtsSmallModel::english2mRefl,
    PocketTtsSmallModel::ruradu31m};
inline constexpr std::array<PocketTtsSmallMimiPrecision, 2> allPrecisions = {PocketTtsSmallMimiPrecision::fp32,
                                                                             PocketTtsSmallMimiPrecision::fp16Fused};

// "english_18m_2026-10" ... "ruradu-31m-en".
std::string rawValue(PocketTtsSmallModel model);
// Exact, case-sensitive match of a raw value.
std::optional<PocketTtsSmallModel> modelFromRawValue(std::string_view raw);
// A user-given name: lower-cased, then a raw value, or (with "_" read as "-") one of the short aliases
// ("7m", "english-7m-refl", "ruradu", ...); nothing when none matches.
std::optional<PocketTtsSmallModel> modelFromName(std::string_view name);
// The pack's folder inside the repository: "v4/<raw value>", or "ruradu/ruradu-31m-en".
std::string repoSubdirectory(PocketTtsSmallModel model);
// "alba", or "default" for ruradu31m.
std::string defaultVoice(PocketTtsSmallModel model);

// "fp32" or "fp16-fused".
std::string rawValue(PocketTtsSmallMimiPrecision precision);
std::optional<PocketTtsSmallMimiPrecision> precisionFromRawValue(std::string_view raw);
// The case name used in messages: "fp32" or "fp16Fused".
std::string caseName(PocketTtsSmallMimiPrecision precision);

}  // namespace PocketTtsSmallCatalog

}  // namespace murmel
