#pragma once
// The grammar-driven normaliser: classify the text into tagged blocks, verbalise each block in the first
// field order the verbaliser accepts, join, post-process and match the input's spacing around punctuation.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fst/Engine.hpp"

namespace tp::fst::driver {

struct Field;
using Fields = std::vector<Field>;

// A field's value: a text, a nested block, or the order marker that preserve_order becomes.
struct OrderMarker {
    bool operator==(const OrderMarker&) const = default;
};
struct Val {
    std::variant<std::string, Fields, OrderMarker> value;
    bool operator==(const Val&) const;
};
struct Field {
    std::string name;
    Val value;
    bool operator==(const Field&) const = default;
};

// Reads the tagged text that classification grammars write.
class TagParser {
public:
    explicit TagParser(std::string_view tagged);
    // The same, keeping the given text where it is well-formed rather than copying it.
    explicit TagParser(std::string&& tagged);
    // The field list from the current position, up to the end, a right brace or where no name can be read.
    Fields fields();
    // Moves past the next field of that list and sets `source` to the bytes it is read from and the byte
    // after them, which together decide how it reads (`atEnd` set, and no byte after them, where the
    // field ends the text); false where the list ends. The view is into the parser's text.
    bool skipField(std::string_view& source, bool& atEnd);
    // The field skipped last, read.
    Field skippedField();
    // Appends the first serialisation that forEachSerialization gives of the field skipped last (every
    // field in the order it is written), without making the field.
    void appendSkippedFirstSerialization(std::string& out);

private:
    std::optional<Field> fieldAt(int depth);
    bool skipFieldAt(int depth);
    bool appendFirstSerializationAt(int depth, std::string& out);
    Fields fieldsAt(int depth);
    // The white space of ASCII (the space and tab to carriage return) is skipped here, where the parser's
    // loops can see it; other characters are looked up.
    [[gnu::always_inline]] void skipSpace() {
        while (pos_ < text_.size()) {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte >= 0x80) {
                skipSomeSpace();
                return;
            }
            if (byte != ' ' && (byte < 0x09 || byte > 0x0D)) return;
            ++pos_;
        }
    }
    void skipSomeSpace();
    size_t valueEnd(size_t from) const;
    // The steps of reading a field, shared by the walkers above: its name (empty where the list ends, the
    // position then left before it), an order marker's value, a value after its colon, a nested list's
    // braces.
    std::string_view fieldName();
    void skipOrderMarkerValue();
    std::string_view valueAfterColon();
    void openNested() {
        if (pos_ < text_.size() && text_[pos_] == '{') ++pos_;
    }
    void closeNested() {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') ++pos_;
    }
    std::string text_;  // well-formed UTF-8
    size_t pos_ = 0;
    size_t skippedFrom_ = 0;
};

// Calls `visit` with each serialisation of `fields` in turn: every order of the fields (one order when a
// field is preserve_order), and for each order every combination of its blocks' own serialisations, in
// the order the verbaliser tries them. The orders are made one at a time; `visit` returns true to stop,
// and the walk stops by itself after `maxSerializations`. Returns true when `visit` stopped it.
bool forEachSerialization(const Fields& fields, size_t maxSerializations,
                          const std::function<bool(const std::string&)>& visit);
// All serialisations, for tests and small lists.
std::vector<std::string> permute(const Fields& fields, size_t maxSerializations = 1024);

// The output with the spacing around each ASCII punctuation mark made to match the input.
std::string post_process_punct(std::string_view input, std::string_view output);

// How many serialisations of one block are tried before the block is given up: a block of n fields has n!
// orders, so the search stops long before eight fields could keep a caller waiting.
constexpr size_t kMaxVerbalizerAttempts = 720;

// The whole run; `post` may be null. A text the classifier rejects comes back unchanged.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view separator);

}  // namespace tp::fst::driver
