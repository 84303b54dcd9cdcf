// Classes that German, Spanish and French (and any language of the same shape) say with their own words:
// e-mail and web addresses, fractions, telephone numbers and abbreviations.
#include <set>
#include <string>
#include <vector>

#include "European.hpp"

namespace tp::grammar {

namespace {

// Top-level domains said as words; every other ending is spelled (d e, e s, f r).
const char* const kSaidDomainEndings[] = {"com", "org", "net", "info", "biz", "online", "shop", "app", "blog", "store", "berlin",
                                          "wien", "design", "cloud", "digital", "media"};
const char* const kSpelledDomainEndings[] = {
    "de", "at", "ch", "es", "fr", "be", "eu", "uk", "it", "nl", "mx", "ar", "co", "us", "io", "edu", "gov", "cl",
    "pe", "ca", "lu", "pt", "br", "tv", "me", "ve", "uy", "ec", "bo", "py", "cr", "cu", "do", "gt", "hn", "ni",
    "pa", "sv", "pr", "li", "pl", "se", "dk", "no", "fi", "ru", "cn", "jp", "in", "au", "nz", "ie", "cat", "gob", "gouv",
    "ai", "dev", "xyz", "eus", "gal", "lat", "cc", "fm", "ly", "gg", "cz", "sk", "hu", "ro", "gr", "tr", "za", "sg", "hk",
    "tw", "kr", "il", "ae", "ma", "dz", "tn", "sn", "ci", "cm", "re", "mc", "ad", "ht", "si", "hr", "bg", "lt", "lv", "ee"};

Fst electronicSign(const std::string& sign, const std::string& word) { return Fst::cross(sign, " " + word + " "); }

// The endings of file names, said letter by letter ("pdf": p d f).
const char* const kFileEndings[] = {"pdf", "doc",  "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods",  "odp", "txt", "rtf", "csv",
                                    "json", "xml", "html", "htm", "css",  "js",  "py",   "java", "cpp", "hpp", "php", "sql", "md",
                                    "yml", "yaml", "ini",  "cfg", "conf", "log", "jpg",  "jpeg", "png", "gif", "bmp", "svg", "webp",
                                    "tif", "tiff", "ico",  "mp3", "mp4",  "wav", "ogg",  "flac", "avi", "mov", "mkv", "webm", "zip",
                                    "rar", "7z",   "tar",  "gz",  "tgz",  "iso", "dmg",  "exe",  "msi", "apk", "deb", "rpm", "epub"};

// "/home/ana/docs", "~/fotos", "informe_2024.pdf", "docs/informe.pdf": a path of two folders or more from the root or from
// the home folder ("~"), or one that ends in a file name; a file name with its ending. Words are said as they are written,
// digits one by one, the signs by their names. It begins a word: "15 €/mes/persona" is no path.
Fst europeanFilePath(const ElectronicWords& w) {
    Fst spelledDigits = digits() * spellDigits(w.digitWords, " ");
    Fst letters = (asciiLetter() | chars::oneOf("äöüßáéíóúñàâçèêëîïôûùœÄÖÜÁÉÍÓÚÑÀÂÇÈÊËÎÏÔÛÙ")).plus();
    Fst gap = Fst::insert(" ");
    // Letters and digits take turns, a space between them; a run of either is never cut.
    Fst fromLetters = letters + (gap + spelledDigits + gap + letters).star() + (gap + spelledDigits).ques();
    Fst run = fromLetters | (spelledDigits + (gap + fromLetters).ques());
    Fst sign = electronicSign(".", w.dot) | electronicSign("-", w.dash) | electronicSign("_", w.underscore);
    Fst segment = run + (sign + run).star();
    Pairs endings;
    for (const char* e : kFileEndings) {
        std::string said, upper;
        for (const char* c = e; *c; ++c) {
            said += (said.empty() ? "" : " ") + (*c >= '0' && *c <= '9' ? w.digitWords.at(static_cast<size_t>(*c - '0')) : std::string(1, *c));
            upper += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        }
        endings.emplace_back(std::string(".") + e, " " + w.dot + " " + said);
        endings.emplace_back("." + upper, " " + w.dot + " " + said);
    }
    Fst file = segment + Fst::stringMap(endings);
    Fst slash = electronicSign("/", w.slash);
    Fst firstSlash = Fst::cross("/", w.slash + " ");
    Fst home = w.tilde.empty() ? Fst() : Fst::cross("~", w.tilde);
    // A last folder whose name ends like a file's is the file (dearer as a folder).
    Fst folders = (firstSlash + segment + (slash + segment).plus() + slash.ques()).weighted(0.01f);
    Fst files = (firstSlash + file) | (firstSlash + segment + (slash + segment).star() + slash + file) |
                (segment + (slash + segment).star() + slash + file) | file;
    Fst path = folders | files;
    if (!home.empty()) path = path | (home + (slash + segment).plus() + slash.ques()).weighted(0.01f) | (home + (slash + segment).star() + slash + file);
    if (!w.backslash.empty()) {
        // A drive's letter or a server's name, then folders apart by backslashes, a folder's words with single spaces between
        // them; the last may be a file (dearer as a folder).
        Fst backslash = electronicSign("\\", w.backslash);
        Fst spaced = segment + (Fst::accept(" ") + segment).star();
        Fst drive = upperLetter() + Fst::cross(":\\", " " + w.colon + " " + w.backslash);
        Fst server = Fst::cross("\\\\", w.backslash + " " + w.backslash + " ") + segment;
        Fst last = segment.weighted(0.01f) | file;
        Fst windows = (drive + (Fst::insert(" ") + (spaced + backslash).star() + last + Fst::cross("\\", " " + w.backslash).ques()).ques()) |
                      (server + (backslash + spaced).star() + backslash + last + Fst::cross("\\", " " + w.backslash).ques());
        path = path | windows;
    }
    return wordStart() + path.optimize();
}

}  // namespace

Fst europeanElectronicClass(const ElectronicWords& w) {
    Fst sp = Fst::insert(" ");
    Pairs digitPairs;
    for (int d = 0; d < 10; ++d) digitPairs.emplace_back(std::string(1, static_cast<char>('0' + d)), w.digitWords.at(static_cast<size_t>(d)));
    Fst digitSaid = Fst::stringMap(digitPairs);
    // Letters with accents and umlauts are letters of an address too (www.müller.de), said in lower case.
    Fst accented = chars::oneOf("äöüßáéíóúñàâçèêëîïôûùœ") | chars::mapEach("ÄÖÜÁÉÍÓÚÑÀÂÇÈÊËÎÏÔÛÙ", "äöüáéíóúñàâçèêëîïôûù");
    Fst character = lowerCased() | accented | digitSaid;
    Fst spelled = character + (sp + character).star();
    Pairs said = w.words;
    for (const char* e : kSaidDomainEndings) said.emplace_back(e, e);
    // A part the language says as a word is said so; the spelling stays as the dearer reading.
    Fst part = Fst::stringMap(said) | spelled.weighted(0.01f);
    Fst dot = electronicSign(".", w.dot);
    Fst dash = electronicSign("-", w.dash);
    Fst underscore = electronicSign("_", w.underscore);
    Fst colon = electronicSign(":", w.colon);
    Fst label = part + (dash + part).star();
    std::vector<std::string> endings;
    for (const char* e : kSaidDomainEndings) endings.emplace_back(e);
    for (const char* e : kSpelledDomainEndings) endings.emplace_back(e);
    for (size_t i = 0, n = endings.size(); i < n; ++i) {
        std::string upper = endings[i];
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        endings.push_back(upper);
    }
    Fst ending = Fst::anyOf(endings) * part;
    // A host standing alone must end in a known ending (so that "end.Then" stays two words); after www, a
    // protocol or an at sign any last label will do, and so will an address of four numbers (192.168.0.1).
    Fst host = (label + dot).plus() + ending;
    Fst digitGroup = digit().repeat(1, 3) * spellDigits(w.digitWords, " ");
    Fst numbers = (digitGroup + dot).repeat(3, 3) + digitGroup;
    Fst anyHost = ((label + dot).plus() + label) | numbers;
    Fst slash = electronicSign("/", w.slash);
    Fst pathSign = dot | dash | underscore;
    Fst path, tail;
    if (w.question.empty()) {
        Fst pathPart = part + (pathSign + part).star();
        path = ((slash + pathPart).plus() + slash.ques()) | slash;
        tail = path;
    } else {
        // Paths with "~" and "%", a query after "?" (q=a&b=c) and a fragment after "#".
        Fst tilde = electronicSign("~", w.tilde);
        Fst percent = electronicSign("%", w.percent);
        Fst pathPart = tilde.ques() + part + ((pathSign | tilde | percent) + part).star();
        path = ((slash + pathPart).plus() + slash.ques()) | slash;
        Fst equals = electronicSign("=", w.equals);
        // A value may hold a plus for a space ("q=rote+schuhe") and a comma ("q=52.52,13.40"), and signs side by side
        // ("52.52,-3.70").
        Fst valueSign = pathSign | percent | electronicSign("+", w.plus);
        if (!w.comma.empty()) valueSign = valueSign | electronicSign(",", w.comma);
        Fst value = part + (valueSign.plus() + part).star();
        Fst pair = part + ((pathSign | percent) + part).star() + (equals + value.ques()).ques();
        Fst query = electronicSign("?", w.question) + pair + (electronicSign("&", w.ampersand) + pair).star();
        Fst fragment = electronicSign("#", w.hash) + part + ((pathSign | percent) + part).star();
        tail = (path + query.ques() + fragment.ques()) | (query + fragment.ques()) | fragment;
    }
    // A port after the host: localhost:8080.
    Fst port = colon + (digit().repeat(1, 5) * spellDigits(w.digitWords, " "));
    Fst protocol = field("protocol", Fst::cross("https://", "h t t p s " + w.colon + " " + w.slash + " " + w.slash) |
                                         Fst::cross("http://", "h t t p " + w.colon + " " + w.slash + " " + w.slash) |
                                         Fst::cross("ftp://", "f t p " + w.colon + " " + w.slash + " " + w.slash));
    Fst www = Fst::cross("www.", "w w w " + w.dot + " ");
    // After a protocol a host may be one label (localhost) and have a port.
    Fst url = (protocol + field("domain", www.ques() + (anyHost | label) + port.ques() + tail.ques())) |
              field("domain", www + anyHost + port.ques() + tail.ques()) | field("domain", host + tail).weighted(0.01f);
    Fst user = part + ((dot | dash | underscore | electronicSign("+", w.plus)) + part).star();
    Fst mailto = field("protocol", Fst::cross("mailto:", "mailto " + w.colon));
    Fst email = mailto.ques() + field("username", user) + Fst::remove("@") + field("domain", anyHost);
    // A bare host (beispiel.de) is an address too, but dearer than the readings of a word and its ending.
    Fst bareHost = field("domain", host | numbers).weighted(0.3f);
    return block("electronic", (url | email | bareHost | field("domain", europeanFilePath(w))) + preserveOrder());
}

Fst europeanElectronicReader(const ElectronicWords& w) {
    Fst email = (readField("protocol") + Fst::insert(" ")).ques() + readField("username") + Fst::insert(" " + w.at + " ") + readField("domain");
    Fst url = (readField("protocol") + Fst::insert(" ")).ques() + readField("domain");
    return readBlock("electronic", (email | url) + readPreserveOrder());
}

Fst europeanHandleClass(const ElectronicWords& w, const std::string& hashtag, const std::string& numberSign, const Fst& number) {
    Fst letters = (asciiLetter() | chars::oneOf("äöüßáéíóúñàâçèêëîïôûùœÄÖÜÁÉÍÓÚÑÀÂÇÈÊËÎÏÔÛÙ")).plus();
    Fst gap = Fst::insert(" ");
    // Letters and digits take turns, a space between them; a run of either is never cut.
    auto name = [&](const Fst& numbers) {
        Fst fromLetters = letters + (gap + numbers + gap + letters).star() + (gap + numbers).ques();
        Fst fromDigits = numbers + gap + fromLetters;
        Fst join = electronicSign("_", w.underscore) | electronicSign(".", w.dot);
        return std::make_pair(fromLetters, (fromLetters | fromDigits | numbers) + (join + (fromLetters | fromDigits | numbers)).star());
    };
    Fst spelled = digits() * spellDigits(w.digitWords, " ");
    Fst handle = Fst::cross("@", w.at + " ") + name(spelled).second;
    // A hashtag begins with a letter ("#1" is no hashtag); its numbers are said as numbers ("#Wahl2021").
    Fst said = ((nonZeroDigit() + digit().repeat(0, 3)) * number) | (((Fst::accept("0") + digit().star()) | digit().repeat(5, 18)) * spelled);
    auto [tagStart, tagAny] = name(said.optimize());
    Fst tag = Fst::cross("#", hashtag + " ") + tagStart + ((electronicSign("_", w.underscore) | electronicSign(".", w.dot)) + tagAny).ques();
    // "#1", "#12345": the number sign before a number.
    Fst numbered = Fst::cross("#", numberSign + " ") + said;
    return wordStart() + field("name", (handle | tag | numbered).optimize());
}

std::vector<TokenClass> europeanDecadeClasses(const std::vector<std::string>& leads, const std::string& before, const Fst& number) {
    Fst decade = (nonZeroDigit() + Fst::accept("0")) | (Fst::accept("1") + digit().repeat(2, 2) + Fst::accept("0")) |
                 (Fst::accept("20") + digit() + Fst::accept("0"));
    Fst said = Fst::insert(before + " ") + (decade * number);
    Fst apostrophe = Fst::remove("'s") | Fst::remove("’s");
    Fst token = Fst::insert("tokens { ") + field("name", said + (apostrophe | Fst::remove("s"))) + Fst::insert("} ");
    Fst lead = Fst::insert("tokens { ") + field("name", Fst::anyOf(leads)) + Fst::insert("} ") + Fst::remove(" ");
    // Lighter than the number and the apostrophe's pieces (1.0 + 1.1 + 1.1); after a lead lighter than the lead and a
    // measure of seconds (1.1 + 0.92).
    return {{"decade", field("name", (said + apostrophe).optimize()), 0.9f}, {"decade after its article", (lead + token).optimize(), 1.9f, true}};
}

Fst europeanFractionClass() {
    Fst small = nonZeroDigit() + digit().repeat(0, 3);
    Fst slash = Fst::remove("/") | Fst::remove("\u2044");
    Fst simple = field("numerator", small) + slash + field("denominator", small.minus(Fst::accept("1")));
    Pairs glyphs = {{"½", "1/2"}, {"⅓", "1/3"}, {"⅔", "2/3"}, {"¼", "1/4"}, {"¾", "3/4"}, {"⅕", "1/5"}, {"⅖", "2/5"},
                    {"⅗", "3/5"}, {"⅘", "4/5"}, {"⅙", "1/6"}, {"⅚", "5/6"}, {"⅛", "1/8"}, {"⅜", "3/8"}, {"⅝", "5/8"},
                    {"⅞", "7/8"}};
    Fst glyph;
    for (const auto& [g, value] : glyphs) {
        size_t cut = value.find('/');
        glyph = glyph | (Fst::remove(g) + fixedField("numerator", value.substr(0, cut)) + fixedField("denominator", value.substr(cut + 1)));
    }
    Fst whole = field("integer_part", nonZeroDigit() + digit().repeat(0, 5));
    Fst mixed = (whole + Fst::remove(" ") + simple) | (whole + Fst::remove(" ").ques() + glyph);
    return block("fraction", (simple | glyph | mixed) + preserveOrder());
}

Fst europeanFractionReader(const FractionWords& w) {
    Fst sp = Fst::insert(" ");
    Fst one = readField("numerator", Fst::accept("1") * w.numerator) + sp + readField("denominator", w.partOne);
    Fst many = readField("numerator", digits().minus(Fst::accept("1")) * w.numerator) + sp + readField("denominator", w.partMany);
    Fst simple = one | many;
    if (!w.over.empty()) simple = simple | w.over;
    Fst mixed = readField("integer_part", w.whole) + Fst::insert(w.wholeJoin) + simple;
    if (!w.half.empty()) {
        Fst half = readField("integer_part", w.wholeBeforeHalf) + readField("numerator", Fst::remove("1")) +
                   readField("denominator", Fst::cross("2", w.half));
        mixed = half | mixed.weighted(0.01f);
    }
    return readBlock("fraction", (simple | mixed) + readPreserveOrder());
}

Fst europeanTelephoneClass(const Fst& extension) {
    auto run = [](int min, int max) { return digit().repeat(min, max); };
    Fst sep = Fst::cross(" ", " ") | Fst::cross("-", " ") | Fst::cross("/", " ");
    Fst groups = run(1, 8) + (sep + run(1, 8)).star();
    // +49 30 1234567, +49 (0)30 1234567, +34 912-345-678, +1 (555) 123-4567; the "(0)" of a national prefix is
    // not said.
    Fst inner = Fst::remove("(0)").ques() + Fst::remove(" ").ques() +
                ((Fst::remove("(") + run(1, 4).minus(Fst::accept("0")) + Fst::cross(")", " ") + Fst::remove(" ").ques()) | Fst::epsilon()) +
                groups;
    Fst international = Fst::remove("+") + field("country_code", run(1, 3)) + (Fst::remove(" ") | Fst::remove("-")) +
                        field("number_part", inner.optimize());
    // 030 1234567, 0176-12345678, 030/123 456
    Fst area = Fst::accept("0") + run(2, 4);
    Fst national = (area + sep + run(2, 8) + (sep + run(2, 8)).star()) |
                   (Fst::remove("(") + area + Fst::cross(")", " ") + Fst::remove(" ").ques() + run(2, 8) + (sep + run(2, 8)).star());
    // (555) 123-4567, 555-123-4567, 912-345-678, (55) 1234-5678
    Fst hyphen = Fst::cross("-", " ");
    // (Led by a digit other than 0: an area code led by 0 is read above.)
    Fst grouped = (nonZeroDigit() + run(2, 2) + hyphen + run(3, 3) + hyphen + run(3, 4)) |
                  (Fst::remove("(") + run(2, 3) + Fst::cross(")", " ") + Fst::remove(" ").ques() + run(3, 4) + (hyphen | Fst::cross(" ", " ")) + run(4, 4));
    Fst number = international | field("number_part", (national | grouped).optimize());
    if (!extension.empty()) number = number + extension.ques();
    return block("telephone", number + preserveOrder());
}

Fst europeanTelephoneReader(const TelephoneWords& w) {
    Fst group = digits() * w.group;
    Fst groups = group + (Fst::accept(" ") + group).star();
    Fst country = readField("country_code", Fst::insert(w.plus + " ") + group) + Fst::insert(" ");
    Fst number = country.ques() + readField("number_part", groups);
    if (!w.extension.empty()) {
        // An extension after the number, or alone ("ext. 12").
        Fst extension = readField("extension", Fst::insert(w.extension + " ") + groups);
        number = (number + (Fst::insert(" ") + extension).ques()) | extension;
    }
    return readBlock("telephone", number + readPreserveOrder());
}

Fst europeanPairedTelephoneClass() {
    Fst pair = digit().repeat(2, 2);
    Fst out;
    for (const char* sep : {" ", ".", "-"}) out = out | (Fst::accept("0") + digit() + (Fst::cross(sep, " ") + pair).repeat(4, 4));
    return block("telephone", field("number_part", out) + preserveOrder());
}

Fst europeanWhitelistClass(const Pairs& abbreviations) {
    Pairs all;
    std::set<std::string> given;
    for (const auto& [written, said] : abbreviations) given.insert(written);
    for (const auto& [written, said] : abbreviations) {
        all.emplace_back(written, said);
        // A capital and a full stop alone is mostly an initial ("P. Dupont", "P.-S."), not the abbreviation.
        bool initial = written.size() == 2 && written[1] == '.';
        if (!initial && !written.empty() && written[0] >= 'a' && written[0] <= 'z' &&
            !given.count(static_cast<char>(written[0] - 'a' + 'A') + written.substr(1))) {
            std::string capital = written;
            capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
            std::string saidCapital = said;
            if (!saidCapital.empty() && saidCapital[0] >= 'a' && saidCapital[0] <= 'z') saidCapital[0] = static_cast<char>(saidCapital[0] - 'a' + 'A');
            all.emplace_back(capital, saidCapital);
        }
    }
    return field("name", Fst::stringMap(all));
}

}  // namespace tp::grammar
