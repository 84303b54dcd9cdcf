// Writes what the English synthesis normaliser makes of a fixed corpus, through the grammar library this
// build made: the library's own text and the normaliser's, for every text. A change meant only to make
// the normaliser faster must leave the file byte for byte as it was; compare two runs with cmp.
//
//   SynthesisTextOutputs OUT [CORPUS]
//   SynthesisTextOutputs --mixed BYTES     (the mixed text of that size once, nothing written: for a profiler)
//   SynthesisTextOutputs --varied BYTES    (the same with the varied mixed text, which does not repeat itself)
//
// The corpus is the benchmark's sentences, texts made of them and of random pieces, the benchmark's mixed
// texts of 10 KB, 100 KB and 1 MB, the texts the benchmark reads (the varied mixed texts, its varied
// sentences one by one, the licence texts of the system's base files where they are), and, from CORPUS, texts written as "<length>\n<bytes>\n" one after the
// other (for instance every string of the normaliser's test tables); with a fixed seed, mixes of those too.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "SynthesisTextSample.hpp"

namespace {

const std::vector<std::string>& kSentences = synthesistext::sentences();
using synthesistext::mixedTextOf;

// Pieces that the grammar and the passes around it treat each their own way, ill-formed bytes included.
const char* const kPieces[] = {
    "a", "Z", " ", "  ", "\n", "\t", "0", "7", "42", "3.14", "1,000", "$", "€", "£", "%", ".", ",", ";", ":", "(", ")",
    "[", "]", "*", "+", "@", "/", "-", "'", "\"", "«", "»", "’", "—", "…", "°", "²", "½", "★", "α", "❤️", "👋🏽",
    "\u0301", "\u202e", "\xff", "\xc3", "\xe2\x82", "www.", ".com", "https://", "i)", "II.", "(iv)", "pm", "A.M.",
    "1980s", "21st", "007", "Jan.", "Lt", "Dr.", " St.", "$5", " million", "12/25/2024", "10:30", "-7", "1/2", "#3"};

std::vector<std::string> readCorpus(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> texts;
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t newline = all.find('\n', pos);
        if (newline == std::string::npos) break;
        const std::size_t length = std::stoul(all.substr(pos, newline - pos));
        texts.push_back(all.substr(newline + 1, length));
        pos = newline + 1 + length + 1;
    }
    return texts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: SynthesisTextOutputs OUT [CORPUS]\n";
        return 2;
    }
    const murmel::TextNormalizer grammar(QUILLO_TEXT_PROCESSING_LIBRARY);
    if (!grammar.isNativeAvailable()) {
        std::cerr << "the text-processing library could not be opened\n";
        return 1;
    }
    if ((std::string(argv[1]) == "--mixed" || std::string(argv[1]) == "--varied") && argc > 2) {
        const std::size_t bytes = std::stoul(argv[2]);
        const std::string text = std::string(argv[1]) == "--mixed" ? mixedTextOf(bytes) : synthesistext::variedTextOf(bytes, 1);
        const std::string spoken = murmel::EnglishTextNormalizer::normalizeForFrontend(text, grammar);
        std::cout << spoken.size() << " bytes out\n";
        return 0;
    }
    std::vector<std::string> texts = kSentences;
    if (argc > 2) {
        const std::vector<std::string> corpus = readCorpus(argv[2]);
        texts.insert(texts.end(), corpus.begin(), corpus.end());
    }
    const std::size_t singles = texts.size();
    std::mt19937 random(2024);
    const char* const separators[] = {" ", ". ", ", ", "\n", "  ", "", "; "};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int parts = 2 + static_cast<int>(random() % 5);
        for (int k = 0; k < parts; ++k) {
            if (k > 0) text += separators[random() % std::size(separators)];
            text += texts[random() % singles];
        }
        texts.push_back(std::move(text));
    }
    for (std::size_t size : {std::size_t{40}, std::size_t{300}, std::size_t{4096}, std::size_t{20000}}) {
        for (int round = 0; round < 6; ++round) {
            std::string text;
            while (text.size() < size) text += kPieces[random() % std::size(kPieces)];
            texts.push_back(std::move(text));
        }
    }
    std::string everything;
    for (std::size_t i = 0; i < singles; ++i) everything += texts[i] + (i % 5 == 4 ? "\n" : " ");
    texts.push_back(std::move(everything));
    for (std::size_t size : {std::size_t{10} << 10, std::size_t{100} << 10, std::size_t{1} << 20}) {
        texts.push_back(mixedTextOf(size));
        texts.push_back(synthesistext::variedTextOf(size, 1));
    }
    for (std::string& sentence : synthesistext::variedSentences(64u << 10, 2)) texts.push_back(std::move(sentence));
    std::string licences;
    for (const char* name : {"Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.3", "GPL-2", "GPL-3", "LGPL-2.1", "MPL-2.0"}) {
        std::ifstream in(std::filesystem::path("/usr/share/common-licenses") / name, std::ios::binary);
        licences.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!licences.empty()) texts.push_back(std::move(licences));

    std::ofstream out(argv[1], std::ios::binary);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::optional<std::string> library = grammar.tnFst(texts[i], "en");
        const std::string spoken = murmel::EnglishTextNormalizer::normalizeForFrontend(texts[i], grammar);
        out << "#" << i << " " << texts[i].size() << "\n" << texts[i] << "\n";
        out << (library ? std::to_string(library->size()) : std::string("none")) << "\n" << library.value_or("") << "\n";
        out << spoken.size() << "\n" << spoken << "\n";
    }
    std::cout << texts.size() << " texts\n";
    return out.good() ? 0 : 1;
}
