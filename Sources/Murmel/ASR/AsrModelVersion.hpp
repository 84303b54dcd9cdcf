#pragma once
// The published versions of the Parakeet TDT batch recogniser and what each fixes: its repository, the
// compiled bundles of its set, its vocabulary file, the blank id, the prediction network's depth, the
// encoder's width and whether the encoder is fused into the preprocessor. Pure lookups.
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"

#include <array>
#include <optional>
#include <string>

namespace murmel {

enum class AsrModelVersion { v2, v3, redux, ultra, ruradu2, ruradu25, deze3, deze3Clean, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 10> allAsrModelVersions = {
    AsrModelVersion::v2,      AsrModelVersion::v3,       AsrModelVersion::redux, AsrModelVersion::ultra,
    AsrModelVersion::ruradu2, AsrModelVersion::ruradu25, AsrModelVersion::deze3, AsrModelVersion::deze3Clean,
    AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// The case name ("v2", "ultra", "tdtCtc110m", ...).
const char* caseName(AsrModelVersion version);
Repo repo(AsrModelVersion version);
// Id of the blank token; every id below it is a real token (1024, 8192 or 3072).
int blankId(AsrModelVersion version);
// LSTM layers of the prediction network (1 only for tdtCtc110m).
int decoderLayers(AsrModelVersion version);
// Channels of the encoder output (512 only for tdtCtc110m).
int encoderHiddenSize(AsrModelVersion version);
// The preprocessor bundle already holds the encoder (tdtCtc110m only).
bool hasFusedEncoder(AsrModelVersion version);
// v3 through deze3Clean.
bool isV3Family(AsrModelVersion version);
// The name the platform check uses for versions whose compressed encoder needs newer runtime ops;
// nothing for the versions that run everywhere.
std::optional<std::string> requiresNewerRuntimeName(AsrModelVersion version);

// Bundle and vocabulary file names of a version's set; `precision` matters only for v3.
std::string encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
std::string decoderFile(AsrModelVersion version);
std::string jointFile(AsrModelVersion version);
std::string vocabularyFile(AsrModelVersion version);
// The bundles that must be present (without the vocabulary file).
ModelNameSet requiredModelFiles(AsrModelVersion version,
                                ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
// The variant text sent to the hub: the precision's raw value for v3, nothing otherwise.
std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision);

}  // namespace murmel
