#pragma once
// A small lexical-class tagger: says whether a word is used as a noun, verb, adjective or adverb from the
// word before it. It stands in for a full part-of-speech tagger in the one place the speech library needs
// one: deciding whether a symbol word ("dot", "dash", "percent") is an ordinary word in its sentence.
#include <optional>
#include <string_view>

namespace murmel {

enum class LexicalClass { noun, verb, adjective, adverb };

class LexicalClassTagger {
public:
    // The class of the word that starts at byte `offset` of `text`, or nothing when the context does not
    // tell (the word is then left to be read as a symbol). A determiner or possessive before the word
    // makes it a noun ("the period", "a dash"), an infinitive marker, modal or subject pronoun a verb
    // ("to dash", "we dash"); adjectives and adverbs are not guessed. A number word says nothing: "one dot
    // two" is a spoken number, not a noun phrase.
    std::optional<LexicalClass> tag(std::string_view text, size_t offset) const;
};

}  // namespace murmel
