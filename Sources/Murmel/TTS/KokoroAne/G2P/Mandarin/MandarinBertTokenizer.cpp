/*
 * Builds a BERT character tokenizer from a vocabulary file with one token per line, and turns a
 * list of characters into fixed-length id, mask and type arrays. load reads the file into a token
 * → line-number map and passes it to the constructor. The constructor looks up the four special
 * tokens once and caches their ids, so encode only does map lookups and padding.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <limits>

namespace murmel {

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError(Code::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& url) {
    return LoadError(Code::emptyVocab, "BERT vocab at " + url.string() + " is empty");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string text = mandarintext::readUTF8File(vocabURL);
    if (text.empty()) throw LoadError::emptyVocab(vocabURL);
    std::unordered_map<std::string, std::int32_t> vocab;
    std::int64_t line = 0;
    // The loop runs only while start is inside the text, so a trailing newline adds no empty
    // token. An empty line in the middle does become the token "" with that line's id.
    for (std::size_t start = 0; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string token = text.substr(start, end - start);
        if (!token.empty() && token.back() == '\r') token.pop_back();
        // The check runs before the cast, so a line number past the int32 range cannot wrap into a
        // negative or reused id.
        if (line > std::numeric_limits<std::int32_t>::max())
            throw platform::LengthError("BERT vocab at " + vocabURL.string() + " has more lines than 32-bit ids can number");
        // This is assignment rather than insertion, so a repeated token keeps the id of its later
        // line.
        vocab[token] = static_cast<std::int32_t>(line);
        start = end + 1;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab) : vocab_(std::move(vocab)) {
    // Each cached id is paired with its token name so one loop fills all four.
    std::int32_t* ids[] = {&clsId_, &sepId_, &padId_, &unkId_};
    const char* names[] = {"[CLS]", "[SEP]", "[PAD]", "[UNK]"};
    for (int i = 0; i < 4; ++i) {
        const auto found = vocab_.find(names[i]);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(names[i]);
        *ids[i] = found->second;
    }
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, int maxLength) const {
    if (maxLength < 2) throw platform::InvalidArgument("MandarinBertTokenizer: maxLength must be at least 2, got " + std::to_string(maxLength));
    const auto length = static_cast<std::size_t>(maxLength);
    // Two slots are held back for [CLS] and [SEP]. With maxLength 5 and 4 characters, 3 are kept:
    // [CLS] c0 c1 c2 [SEP], and nothing is padded.
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded encoded;
    encoded.inputIds.reserve(length);
    encoded.inputIds.push_back(clsId_);
    encoded.tokenPositionForChar.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        // The position is recorded before the push, so it is the index the character's id lands
        // at; the first character sits at 1, after [CLS].
        encoded.tokenPositionForChar.push_back(static_cast<std::ptrdiff_t>(encoded.inputIds.size()));
        const auto found = vocab_.find(chars[i]);
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    encoded.inputIds.push_back(sepId_);
    // The mask is set before padding, so it holds 1 over [CLS], the characters and [SEP], and the
    // resize below fills the pad slots with 0.
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(length, padId_);
    encoded.attentionMask.resize(length, 0);
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

}  // namespace murmel
