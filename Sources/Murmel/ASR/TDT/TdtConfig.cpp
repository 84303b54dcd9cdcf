/*
 * Hands out one shared default configuration, built on first use.
 */
#include "Murmel/ASR/TDT/TdtConfig.hpp"

namespace murmel {

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig preset{};
    return preset;
}

}  // namespace murmel
