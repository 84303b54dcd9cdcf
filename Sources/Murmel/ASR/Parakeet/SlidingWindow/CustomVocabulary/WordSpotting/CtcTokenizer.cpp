/*
 * Loads the keyword-spotting tokenizer from a model folder and encodes terms through the BPE
 * tokenizer it wraps. load checks for tokenizer.json first, then hands the folder to
 * BpeTokenizer::load. Any failure there becomes an Error that keeps the original exception. The
 * encode calls differ only in whether the word-boundary marker is added, and encodeVariants
 * combines both.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "Platform/Paths.hpp"

namespace murmel {
namespace {

// Rethrows the stored exception to read its message; a null pointer, or an exception not derived
// from std::exception, gives "unknown error".
std::string describeTokenizerError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& directory) {
    return Error(Code::tokenizerNotFound, directory, nullptr, "tokenizer.json not found at " + directory.string());
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const std::filesystem::path& directory) {
    return Error(Code::missingFile, directory, nullptr, "Missing required file '" + name + "' in " + directory.string());
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    const std::string description = "Failed to initialize HuggingFace tokenizer: " + describeTokenizerError(underlying);
    return Error(Code::initializationFailed, {}, std::move(underlying), description);
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Code::applicationSupportNotFound, {}, nullptr, "Application Support directory not found");
}

std::filesystem::path CtcTokenizer::getCtcModelDirectory(CtcModelVariant variant) {
    const auto support = platform::Paths::applicationSupportDirectory();
    // The support folder is only tested for emptiness; the returned path comes from
    // CtcModels::defaultCacheDirectory.
    if (support.empty()) throw Error::applicationSupportNotFound();
    return CtcModels::defaultCacheDirectory(variant);
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(CtcModelVariant variant) { return load(getCtcModelDirectory(variant)); }

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& directory) {
    std::error_code error;
    // The error_code overload does not throw, so a filesystem error makes exists false and is
    // reported as tokenizerNotFound.
    if (!std::filesystem::exists(directory / "tokenizer.json", error)) throw Error::tokenizerNotFound(directory);
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(directory));
    } catch (...) {
        throw Error::initializationFailed(std::current_exception());
    }
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const { return bpeTokenizer_->encode(text, false, true); }

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    auto withBoundary = encode(text);
    auto without = encodeWithoutBoundary(text);
    // Equal encodings collapse to one, so the caller never receives the same sequence twice.
    if (withBoundary == without) return {std::move(withBoundary)};
    return {std::move(withBoundary), std::move(without)};
}

}  // namespace murmel
