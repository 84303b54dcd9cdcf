// The SentencePiece ".model" reader (SentencePieceProto::parseModel) and the tokenizer built on it.
//
// Properties: a file is either read or refused with SentencePieceProto::ParseError, and the tokenizer
// refuses exactly the files the reader refuses; a tokenizer that was made encodes any text (valid or
// not) into ids of its own vocabulary, and the empty text into no ids.
#include "FuzzSupport.hpp"

#include "Murmel/Shared/SentencePieceProto.hpp"
#include "Murmel/Shared/SentencePieceTokenizer.hpp"

#include <optional>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<SentencePieceProto::Model> model;
    std::optional<SentencePieceProto::ParseError> refusal;
    try {
        model = SentencePieceProto::parseModel(bytes);
    } catch (const SentencePieceProto::ParseError& error) {
        refusal = error;
    }

    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(bytes);
    } catch (const SentencePieceProto::ParseError& error) {
        FUZZ_EXPECT(refusal.has_value(), std::string("the tokenizer refuses a file the reader reads: ") + error.what());
        FUZZ_EXPECT(*refusal == error, "the tokenizer and the reader refuse the file for different reasons");
        return 0;
    }
    FUZZ_EXPECT(!refusal.has_value(), "the tokenizer accepts a file the reader refuses");

    const auto pieces = static_cast<int>(model->pieces.size());
    FUZZ_EXPECT(tokenizer->encode("").empty(), "the empty text gives ids");
    for (const std::string_view text : {std::string_view("Hello, world"), std::string_view("  пример  текста 🙂 "),
                                        std::string_view("a\xff\xfe b\xc3"), std::string_view("\xe2\x96\x81\xe2\x96\x81x")}) {
        for (const int id : tokenizer->encode(text)) {
            FUZZ_EXPECT(id >= 0 && id < pieces, "an id outside the vocabulary: " + std::to_string(id));
        }
    }
    return 0;
}
