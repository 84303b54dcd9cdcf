#pragma once
// The label space of the g2pW polyphone model, read from "POLYPHONIC_CHARS.txt": the characters it can
// decide, every bopomofo label (sorted by code points: the order of the model's "probs" output), and
// each character's candidate labels.
#include "Platform/PrintableError.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class MandarinPolyphoneCatalog {
public:
    // "POLYPHONIC_CHARS.txt parse error: " + detail.
    class LoadError : public platform::RuntimeError {
    public:
        explicit LoadError(std::string detail);
        const std::string& detail() const noexcept { return detail_; }

    private:
        std::string detail_;
    };

    // One "<hanzi><tab or space><label>" entry a line; blank lines and lines starting with "#" are
    // skipped. Throws LoadError at the first malformed line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file as UTF-8 (read and decoding errors pass on as std::filesystem::filesystem_error).
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    const std::vector<std::string>& chars() const noexcept { return chars_; }
    const std::vector<std::string>& labels() const noexcept { return labels_; }
    const std::map<std::string, std::vector<std::ptrdiff_t>>& candidatesByChar() const noexcept { return candidatesByChar_; }
    const std::map<std::string, std::ptrdiff_t>& charIndex() const noexcept { return charIndex_; }

    // The candidate label indices of `character`, in file order; nothing for an unknown character.
    std::optional<std::vector<std::ptrdiff_t>> candidates(const std::string& character) const;
    // The label at `index`; nothing outside 0 ..< labels().size().
    std::optional<std::string> bopomofo(std::ptrdiff_t index) const;
    std::optional<std::string> bopomofoDigitForm(std::ptrdiff_t index) const;
    // The label with its tone as a trailing digit: ˊ ˇ ˋ ˙ become 2 3 4 5, a final digit 1-5 stays,
    // otherwise "1" is appended; the empty text stays empty.
    static std::string toneDigitForm(std::string_view label);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<std::ptrdiff_t>> candidatesByChar_;
    std::map<std::string, std::ptrdiff_t> charIndex_;
};

}  // namespace murmel
