/*
 * Reads and writes the CMVN statistics text. parse() finds the <AddShift> and <Rescale> components
 * anywhere in the text through component(), which skips the sizes and an optional <LearnRateCoef>
 * value to reach the bracketed list and converts each whitespace-separated word. read() adds file
 * loading to parse() and puts the file name into both kinds of error. text() writes the layout
 * parse() accepts.
 */
#include "Murmel/Shared/Audio/FbankCmvn.hpp"

#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace murmel {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The bracketed numbers after the component tag `tag`.
std::vector<float> component(std::string_view text, std::string_view tag) {
    // Only the first occurrence of the tag is used; a later component with the same tag is
    // ignored.
    const auto at = text.find(tag);
    if (at == std::string_view::npos) throw platform::InvalidArgument("no " + std::string(tag) + " component");
    // The list follows the tag after its sizes and an optional <LearnRateCoef> value; another component
    // tag (or the end) first means this one has no list.
    std::size_t open = at + tag.size();
    // Each pass skips whitespace, then either stops at '[' or skips one word. For "<AddShift> 560
    // 560\n<LearnRateCoef> 0 [" it skips "560", "560", "<LearnRateCoef>" and "0", then stops at
    // '['.
    while (true) {
        while (open < text.size() && isAsciiSpace(text[open])) ++open;
        if (open == text.size()) throw platform::InvalidArgument(std::string(tag) + " has no '[' list");
        if (text[open] == '[') break;
        // rfind with position 0 is a prefix test: it is true only when the text at `open` starts
        // with the tag.
        const bool coefficient = text.substr(open).rfind("<LearnRateCoef>", 0) == 0;
        if (text[open] == '<' && !coefficient) throw platform::InvalidArgument(std::string(tag) + " has no '[' list");
        while (open < text.size() && !isAsciiSpace(text[open]) && text[open] != '[') ++open;
    }
    // The first ']' after the '[' ends the list; lists do not nest.
    const auto close = text.find(']', open + 1);
    if (close == std::string_view::npos) throw platform::InvalidArgument(std::string(tag) + " list has no closing ']'");
    std::vector<float> values;
    std::size_t position = open + 1;
    while (position < close) {
        while (position < close && isAsciiSpace(text[position])) ++position;
        if (position == close) break;
        std::size_t end = position;
        while (end < close && !isAsciiSpace(text[end])) ++end;
        const std::string_view word = text.substr(position, end - position);
        float value = 0.0f;
        // std::from_chars reads the decimal and exponent forms without regard to the process
        // locale. "inf" and "nan" parse, but the isfinite test rejects them.
        const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be consumed, so "1.5x" is refused rather than read as 1.5.
        if (error != std::errc() || stop != word.data() + word.size() || !std::isfinite(value)) {
            throw platform::InvalidArgument(std::string(tag) + " value " + std::to_string(values.size()) + " ('" +
                                        std::string(word.substr(0, 32)) + "') is not a finite number");
        }
        values.push_back(value);
        position = end;
    }
    // An empty "[ ]" is refused, so both vectors always hold at least one value.
    if (values.empty()) throw platform::InvalidArgument(std::string(tag) + " list is empty");
    return values;
}

}  // namespace

FbankCmvn FbankCmvn::parse(std::string_view text) {
    FbankCmvn cmvn;
    cmvn.shift = component(text, "<AddShift>");
    cmvn.scale = component(text, "<Rescale>");
    // Each shift value is paired with the scale value at the same index, so the two lengths must
    // match.
    if (cmvn.shift.size() != cmvn.scale.size()) {
        throw platform::InvalidArgument("<AddShift> has " + std::to_string(cmvn.shift.size()) + " values but <Rescale> " +
                                    std::to_string(cmvn.scale.size()));
    }
    return cmvn;
}

FbankCmvn FbankCmvn::read(const std::filesystem::path& file) {
    std::string text;
    try {
        text = platform::RegularFile::read(file, platform::RegularFile::unbounded);
    } catch (const std::filesystem::filesystem_error& error) {
        throw platform::RuntimeError("Cannot read the CMVN file " + file.string() + ": " + platform::RegularFile::reasonOf(error));
    }
    try {
        return parse(text);
    } catch (const std::invalid_argument& error) {
        throw platform::InvalidArgument("CMVN file " + file.string() + ": " + error.what());
    }
}

std::string FbankCmvn::text() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // parse() reads "0.5", never "0,5", whatever the process locale
    // Nine significant digits are enough to write any float so that reading it back gives the same
    // float.
    out.precision(9);
    const auto list = [&](const char* tag, const std::vector<float>& values) {
        // The size is written twice, followed by a zero <LearnRateCoef>, to match the layout that
        // component() skips over.
        out << tag << ' ' << values.size() << ' ' << values.size() << "\n<LearnRateCoef> 0 [";
        for (const float value : values) out << ' ' << value;
        out << " ]\n";
    };
    out << "<Nnet>\n";
    list("<AddShift>", shift);
    list("<Rescale>", scale);
    out << "</Nnet>\n";
    return out.str();
}

}  // namespace murmel
