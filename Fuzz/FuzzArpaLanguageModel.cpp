// The ARPA language-model reader (ARPALanguageModel::load): unigram and bigram sections read a line at
// a time in 64 KiB chunks.
//
// Property: loading never fails on an existing file; it reads the same model whether or not the file
// ends with a line feed, and whatever the read chunks cut (the same bytes with CR LF line ends give the
// same model); every listed unigram scores its own entry without context.
#include "FuzzSupport.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <cmath>

using namespace murmel;

namespace {

bool sameEntry(const ARPALanguageModel::Entry& a, const ARPALanguageModel::Entry& b) {
    auto same = [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return same(a.logProb, b.logProb) && same(a.backoff, b.backoff);
}

bool sameModel(const ARPALanguageModel& a, const ARPALanguageModel& b) {
    if (a.unigrams.size() != b.unigrams.size() || a.bigrams.size() != b.bigrams.size()) return false;
    for (const auto& [word, entry] : a.unigrams) {
        const auto other = b.unigrams.find(word);
        if (other == b.unigrams.end() || !sameEntry(entry, other->second)) return false;
    }
    for (const auto& [first, seconds] : a.bigrams) {
        const auto other = b.bigrams.find(first);
        if (other == b.bigrams.end() || other->second.size() != seconds.size()) return false;
        for (const auto& [second, entry] : seconds) {
            const auto found = other->second.find(second);
            if (found == other->second.end() || !sameEntry(entry, found->second)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::freshFolder("arpa");
    fuzz::writeFile(folder / "a.arpa", text);
    const auto model = ARPALanguageModel::load(folder / "a.arpa");

    std::string withEnd(text);
    withEnd += '\n';
    fuzz::writeFile(folder / "b.arpa", withEnd);
    FUZZ_EXPECT(sameModel(model, ARPALanguageModel::load(folder / "b.arpa")), "a final line feed changed the model");

    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    fuzz::writeFile(folder / "c.arpa", crlf);
    FUZZ_EXPECT(sameModel(model, ARPALanguageModel::load(folder / "c.arpa")), "CR LF line ends changed the model");

    for (const auto& [word, entry] : model.unigrams) {
        const float score = model.score(word, std::nullopt);
        FUZZ_EXPECT(score == entry.logProb || (std::isnan(score) && std::isnan(entry.logProb)), "a unigram does not score its entry");
    }
    return 0;
}
