/*
 * Encodes a scorer request into fixed-size Int32 buffers that start all zero. The checks run
 * first, in a fixed order; then the context and each option are written byte by byte into their
 * slots, the mask is set and any cuts are recorded.
 */
#include "Murmel/Decision/VerO1RozorInput.hpp"

#include "Murmel/Decision/VerO1RozorError.hpp"
#include "Murmel/Decision/VerO1RozorManager.hpp"

#include <algorithm>

namespace murmel {

namespace {

// Writes the first min(bytes, limit) bytes of `text`, each plus one, from `target`; true when cut.
bool encodeBytes(const std::string& text, std::size_t limit, std::int32_t* target) {
    const std::size_t count = std::min(text.size(), limit);
    // Bytes are read as unsigned and shifted by one, which keeps 0 free for padding; 'H' (72)
    // becomes 73 and byte 0xFF becomes 256.
    for (std::size_t i = 0; i < count; ++i) target[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

}  // namespace

VerO1RozorInput::VerO1RozorInput(const std::string& context, const std::vector<std::string>& options)
    : contextIds(VerO1RozorManager::contextByteLimit, 0),
      optionIds(static_cast<std::size_t>(VerO1RozorManager::maximumOptions * VerO1RozorManager::optionByteLimit), 0),
      optionMask(VerO1RozorManager::maximumOptions, 0) {
    if (context.empty()) throw VerO1RozorError::emptyContext();
    // Clamped before the cast, so even a huge list gives a valid int for the error's count.
    const auto count = static_cast<int>(std::min<std::size_t>(options.size(), 1 << 30));
    if (options.size() < 2 || options.size() > static_cast<std::size_t>(VerO1RozorManager::maximumOptions)) {
        throw VerO1RozorError::invalidOptionCount(count);
    }
    contextWasTruncated = encodeBytes(context, VerO1RozorManager::contextByteLimit, contextIds.data());
    for (int k = 0; k < count; ++k) {
        const auto& option = options[static_cast<std::size_t>(k)];
        if (option.empty()) throw VerO1RozorError::emptyOption(k);
        // Slot k starts at k × 96; for example, option 2 fills from index 192 onward.
        if (encodeBytes(option, VerO1RozorManager::optionByteLimit, optionIds.data() + k * VerO1RozorManager::optionByteLimit)) {
            truncatedOptionIndices.push_back(k);
        }
        optionMask[static_cast<std::size_t>(k)] = 1;
    }
}

}  // namespace murmel
