// The grammar loader and the tagged-text reader of the text-normalisation library: a gzip member or a bare
// OpenFST binary, and whatever tagged text a classifier could write.
//
// Property: a member either loads or is refused with GrammarError (never a crash, hang or other error); a
// loaded grammar applies to a short text without failing; any tagged text parses, and its serialisations
// stay within the cap.
#include "FuzzSupport.hpp"

#include "fst/Driver.hpp"
#include "fst/Engine.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto grammar = bytes.size() >= 2 && data[0] == 0x1f && data[1] == 0x8b
                           ? tp::fst::load_gz(data, size)
                           : tp::fst::parse_binary(bytes);
        // Application over a grammar with an epsilon cycle of any weight must still end.
        if (grammar.numStates() < 20000) {
            (void)tp::fst::engine::apply(grammar, "23");
            (void)tp::fst::engine::apply(grammar, "");
        }
    } catch (const tp::fst::GrammarError&) {
    }
    auto fields = tp::fst::driver::TagParser(bytes).fields();
    size_t count = 0;
    tp::fst::driver::forEachSerialization(fields, 50, [&](const std::string&) { return ++count, false; });
    FUZZ_EXPECT(count <= 50, "more serialisations than the cap");
    return 0;
}
