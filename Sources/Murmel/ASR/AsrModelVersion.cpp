/*
 * Maps each AsrModelVersion case to the facts that downloading and loading need: its printable
 * name, its repository, its blank token id, the shape of its networks, the bundle and vocabulary
 * file names of its set, and the hub variant. Each function is a pure switch or comparison on the
 * case, so callers may ask in any order. jointFile and requiredModelFiles build on isV3Family and
 * the shared name tables.
 */
#include "Murmel/ASR/AsrModelVersion.hpp"

namespace murmel {

using V = AsrModelVersion;

const char* caseName(AsrModelVersion version) {
    switch (version) {
        case V::v2: return "v2";
        case V::v3: return "v3";
        case V::redux: return "redux";
        case V::ultra: return "ultra";
        case V::ruradu2: return "ruradu2";
        case V::ruradu25: return "ruradu25";
        case V::deze3: return "deze3";
        case V::deze3Clean: return "deze3Clean";
        case V::tdtCtc110m: return "tdtCtc110m";
        case V::tdtJa: return "tdtJa";
    }
    // Reached only for a value outside the enum's named cases, because every named case returns
    // inside the switch. The fallback in repo below works the same way.
    return "unknown";
}

Repo repo(AsrModelVersion version) {
    switch (version) {
        case V::v2: return Repo::parakeetV2;
        case V::v3: return Repo::parakeetV3;
        case V::redux: return Repo::parakeetRedux;
        case V::ultra: return Repo::parakeetUltra;
        case V::ruradu2: return Repo::ruradu2;
        case V::ruradu25: return Repo::ruradu25;
        case V::deze3: return Repo::deze3;
        case V::deze3Clean: return Repo::deze3Clean;
        case V::tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case V::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

// v2 and tdtCtc110m share the blank id 1024 and tdtJa uses 3072. Every other case, v3 included,
// falls to 8192.
int blankId(AsrModelVersion version) {
    switch (version) {
        case V::v2:
        case V::tdtCtc110m: return 1024;
        case V::tdtJa: return 3072;
        default: return 8192;
    }
}

int decoderLayers(AsrModelVersion version) { return version == V::tdtCtc110m ? 1 : 2; }
int encoderHiddenSize(AsrModelVersion version) { return version == V::tdtCtc110m ? 512 : 1024; }
bool hasFusedEncoder(AsrModelVersion version) { return version == V::tdtCtc110m; }

// This list decides which joint file a version uses. It also decides whether a failed joint load
// gets the hint to clear the folder.
bool isV3Family(AsrModelVersion version) {
    switch (version) {
        case V::v3:
        case V::redux:
        case V::ultra:
        case V::ruradu2:
        case V::ruradu25:
        case V::deze3:
        case V::deze3Clean: return true;
        default: return false;
    }
}

std::optional<std::string> requiresNewerRuntimeName(AsrModelVersion version) {
    switch (version) {
        case V::redux: return "Parakeet Redux";
        case V::ruradu2: return "Ruradu-2";
        case V::ruradu25: return "Ruradu-2.5";
        case V::deze3: return "Deze 3.0";
        case V::deze3Clean: return std::string("Deze 3.0") + " Clean";
        default: return std::nullopt;
    }
}

// Only v3 has encoder file names that depend on precision. Every other version uses the single
// shared encoder name, whatever precision is passed.
std::string encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    return version == V::v3 ? encoderFileName(precision) : ModelNames::ASR::encoderFile;
}

std::string decoderFile(AsrModelVersion version) {
    return version == V::tdtJa ? ModelNames::TDTJa::decoderFile : ModelNames::ASR::decoderFile;
}

std::string jointFile(AsrModelVersion version) {
    // tdtJa is tested first because it is outside the v3 family but has its own joint file. For
    // example, tdtJa gives the TDTJa joint, ultra gives jointV3File and v2 gives jointFile.
    if (version == V::tdtJa) return ModelNames::TDTJa::jointFile;
    return isV3Family(version) ? ModelNames::ASR::jointV3File : ModelNames::ASR::jointFile;
}

std::string vocabularyFile(AsrModelVersion version) {
    return version == V::tdtJa ? ModelNames::TDTJa::vocabularyFile : ModelNames::ASR::vocabularyFile;
}

ModelNameSet requiredModelFiles(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
        case V::v2: return ModelNames::ASR::requiredModels();
        case V::v3: return ModelNames::ASR::requiredModelsV3(precision);
        case V::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
        case V::tdtJa: return ModelNames::TDTJa::requiredModels();
        // The remaining cases, redux through deze3Clean, list their four bundles by hand: the
        // preprocessor, the shared encoder, the decoder and the v3 joint. Callers add the
        // vocabulary file themselves.
        default:
            return {ModelNames::ASR::preprocessorFile, ModelNames::ASR::encoderFile, ModelNames::ASR::decoderFile,
                    ModelNames::ASR::jointV3File};
    }
}

std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // Only v3's hub download is split by precision, so only v3 sends a variant.
    if (version == V::v3) return std::string(rawValue(precision));
    return std::nullopt;
}

}  // namespace murmel
