#pragma once
// E-mail and web addresses read piece by piece, for the languages that say Latin letters by names of their
// own (Hindi ए बी सी, Japanese エービーシー). The classification grammar copies an address as its pieces:
// runs of letters and digits as written and the signs . - _ / : + each apart, one space between pieces; the
// verbalisation grammar says each piece, so that the classifier stays small.
#include <string>
#include <vector>

#include "Common.hpp"

namespace tp::grammar {

// The inside of an `electronic` block: e-mail addresses (username, domain), web addresses with or without
// a protocol and www (protocol, domain) and bare host names with a known ending, all with preserve_order.
Fst electronicAddressClass();
// The inside of an `electronic` block for a file path, in the same pieces (a domain): /etc/hosts, ~/.bashrc,
// ./configure, ../config/app.json, src/main.cpp (a relative path without a leading mark ends in a file's kind),
// C:\Users\me\report.docx (a folder's name may hold spaces). The backslash, the tilde and the colon are
// pieces of their own. Where `scriptLetters` is given, names may also hold runs of those letters (the
// language's own script: C:\Users\山田\資料.docx), though the path's last name ends in a Latin letter or a
// digit, so that a path ends before the words of a script written without spaces; a space in a name is then the
// piece U+00A0, which the reader's signs say.
Fst filePathClass(const Fst& scriptLetters = Fst());
// The kinds of file an address may end in (pdf, docx, JPG), in small letters or in capitals.
Fst electronicFileKinds();

struct ElectronicAddressSpeech {
    Pairs words;                      // runs said as words, by their lower-case form ("gmail")
    Pairs letters;                    // each lower-case letter and its name
    std::vector<std::string> digits;  // the names of the digits zero to nine
    Pairs signs;                      // each sign and its name
    std::string at;                   // said between the user and the domain
    std::string joiner;               // between two spoken pieces (a space, or nothing)
    Fst asWritten;                    // runs said as they are written (the names of a path in the language's script)
};

// Reads an `electronic` block and says it: a run that is one of `words` (in any letter case) as that word,
// any other run letter by letter.
Fst electronicAddressReader(const ElectronicAddressSpeech& speech);

}  // namespace tp::grammar
