#include "ElectronicAddress.hpp"

#include <cctype>

namespace tp::grammar {

namespace {

// The endings a bare host name or an address may have, in any of the usual letter cases.
const char* const kElectronicEndings[] = {"com", "net", "org", "info", "biz", "in", "co", "gov", "edu", "ac", "nic", "res",
                                          "jp", "ne", "or", "go", "ed", "lg", "gr", "io", "us", "uk", "tv", "me", "app",
                                          "dev", "ai", "ca", "au", "de", "fr", "cn", "kr", "ru"};

Fst electronicEnding() {
    std::vector<std::string> all;
    for (const char* e : kElectronicEndings) {
        std::string upper = e;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        all.push_back(e);
        all.push_back(upper);
    }
    return Fst::anyOf(all);
}

}  // namespace

Fst electronicFileKinds() {
    return Fst::anyOf({"pdf", "doc", "docx", "txt", "jpg", "jpeg", "png", "gif", "mp3", "mp4", "zip", "xls", "xlsx", "ppt",
                       "pptx", "html", "htm", "csv", "exe", "apk", "json", "xml", "py", "js", "wav", "svg", "md", "log",
                       "PDF", "DOC", "DOCX", "TXT", "JPG", "JPEG", "PNG", "GIF", "MP3", "MP4", "ZIP", "XLS", "XLSX",
                       "PPT", "PPTX", "HTML", "CSV", "EXE", "APK"});
}

Fst electronicAddressClass() {
    Fst run = (asciiLetter() | digit()).plus();
    auto sign = [](const std::string& s) { return Fst::cross(s, " " + s + " "); };
    Fst dot = sign(".");
    Fst dash = sign("-");
    Fst underscore = sign("_");
    Fst slash = sign("/");
    Fst label = run + (dash + run).star();
    // After www, a protocol or an at sign any last label will do; a host standing alone must end in a
    // known ending (so that "end.Then" stays two words).
    Fst anyHost = (label + dot).plus() + label;
    Fst host = (label + dot).plus() + electronicEnding();
    // A port after the host (:8080), and paths with their queries (/page?id=5&x=1#top).
    Fst port = sign(":") + digits();
    Fst pathPart = run + ((dot | dash | underscore | sign("?") | sign("=") | sign("&") | sign("#") | sign("%")) + run).star();
    Fst closingSlash = Fst::cross("/", " /");
    Fst path = ((slash + pathPart).plus() + closingSlash.ques()) | closingSlash;
    Fst protocol = field("protocol", Fst::cross("https://", "https : / /") | Fst::cross("http://", "http : / /") |
                                         Fst::cross("ftp://", "ftp : / /"));
    Fst www = Fst::cross("www.", "www . ");
    Fst after = port.ques() + path.ques();
    // An address of four numbers (192.168.1.1), each said digit by digit.
    Fst octet = digit().repeat(1, 3);
    Fst numeric = octet + (dot + octet).repeat(3, 3);
    Fst led = (protocol + Fst::insert("domain: \"") + ((www.ques() + anyHost) | numeric)) | (Fst::insert("domain: \"") + www + anyHost);
    // A host standing alone with a path or a port, or a bare host (example.com), dearer than a word and its
    // ending apart would be.
    Fst bare = Fst::insert("domain: \"") + ((host + ((((port.ques() + path) | port) + Fst::epsilon().weighted(0.01f)) |
                                                      Fst::epsilon().weighted(0.3f))) |
                                            (numeric + after + Fst::epsilon().weighted(0.01f)));
    Fst url = ((led + after) | bare) + Fst::insert("\" ");
    Fst user = run + ((dot | dash | underscore | sign("+")) + run).star();
    // The at sign in full width too (Japanese text writes it so).
    Fst email = field("username", user) + (Fst::remove("@") | Fst::remove("＠")) + field("domain", anyHost);
    // A file of a known kind named in Latin letters and digits (report.pdf).
    Fst file = field("domain", run + ((dash | underscore) + run).star() + dot + electronicFileKinds()).weighted(0.3f);
    return block("electronic", (url | email | file) + preserveOrder());
}

Fst filePathClass(const Fst& scriptLetters) {
    Fst run = (asciiLetter() | digit()).plus();
    auto sign = [](const std::string& s) { return Fst::cross(s, " " + s + " "); };
    // A name may begin with a dot (.bashrc) and ends with a letter or a digit: a full stop after the path ends
    // the sentence.
    Fst name = (Fst::cross(".", ". ").ques() + run + ((sign(".") | sign("-") | sign("_")) + run).star()).optimize();
    Fst slash = sign("/");
    Fst names = name + (slash + name).star();
    Fst closing = Fst::cross("/", " /").ques();
    Fst absolute = Fst::cross("/", "/ ") + name + (slash + name).plus() + closing;
    Fst home = Fst::cross("~/", "~ / ") + names + closing;
    Fst dotted = (Fst::cross("./", ". / ") | Fst::cross("../", ". . / ")) + names + closing;
    Fst last = name;
    const Fst latinName = name;
    if (!scriptLetters.empty()) {
        // Runs of Latin letters, digits and the script's letters, copied whole (the reader tells them apart); a path
        // ends at a closing slash or at a name that ends in a Latin letter or a digit.
        Fst latin = asciiLetter() | digit();
        Fst part = (latin | scriptLetters).plus();
        Fst endsLatin = (latin | scriptLetters).star() + latin;
        Fst signs = sign(".") | sign("-") | sign("_");
        name = (Fst::cross(".", ". ").ques() + part + (signs + part).star()).optimize();
        last = (Fst::cross(".", ". ").ques() + (part + signs).star() + endsLatin).optimize();
        Fst folders = name + (slash + name).star();
        Fst ended = (folders + Fst::cross("/", " /")) | ((name + slash).star() + last);
        // An absolute path begins with a folder of a Latin letter and two letters or digits or more and holds a small
        // letter (/usr/bin, /home/山田; not サイズ/S/M/L, a list of sizes, nor 円/kg/月15日, a rate).
        Fst small = anyByte().star() + lowerLetter() + anyByte().star();
        Fst root = (asciiLetter() + (asciiLetter() | digit()).repeat(2, 2) + anyByte().star()) * latinName;
        Fst rest = ((slash + name).star() + slash + last) | ((slash + name).plus() + Fst::cross("/", " /"));
        absolute = small * (Fst::cross("/", "/ ") + root + rest);
        home = Fst::cross("~/", "~ / ") + ended;
        dotted = (Fst::cross("./", ". / ") | Fst::cross("../", ". . / ")) + ended;
    }
    // (A relative path keeps to Latin names: between words of a script a slash is a list's or a rate's.)
    Fst relative = (asciiLetter() + anyByte().star()) * (latinName + (slash + latinName).plus() + sign(".") + lowerLetter().repeat(1, 5)).optimize();
    // Windows: the drive, then names apart by backslashes; a name of words with single spaces between them (with a
    // script, the space a piece of its own, a no-break space, which the reader says as its language wants).
    Fst spaced = name + ((scriptLetters.empty() ? Fst::accept(" ") : Fst::cross(" ", " \u00A0 ")) + name).star();
    Fst backslash = sign("\\");
    Fst drive = upperLetter() + sign(":") + Fst::cross("\\", "\\ ");
    Fst windows = drive + (spaced + backslash).star() + last;
    return block("electronic", field("domain", wordStart() + (absolute | home | dotted | relative | windows)) + preserveOrder());
}

Fst electronicAddressReader(const ElectronicAddressSpeech& speech) {
    Pairs spelledPairs = speech.letters;
    for (const auto& [letter, name] : speech.letters) {
        spelledPairs.emplace_back(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))), name);
    }
    for (int d = 0; d < 10; ++d) spelledPairs.emplace_back(std::to_string(d), speech.digits.at(static_cast<size_t>(d)));
    Fst character = Fst::stringMap(spelledPairs);
    Fst spelled = character + (Fst::insert(speech.joiner) + character).star();
    // A run that is a word is said so; its spelling stays as the dearer reading.
    Fst word = (lowerCased().plus() * Fst::stringMap(speech.words)).optimize();
    Fst piece = word | spelled.weighted(0.01f) | Fst::stringMap(speech.signs);
    // A run that holds letters said as written: those copied, the Latin letters and digits between them spelled.
    if (!speech.asWritten.empty()) piece = piece | ((spelled.ques() + speech.asWritten).plus() + spelled.ques()).weighted(0.01f);
    Fst said = piece + (Fst::cross(" ", speech.joiner) + piece).star();
    Fst email = readField("username", said) + Fst::insert(speech.joiner + speech.at + speech.joiner) + readField("domain", said);
    Fst url = (readField("protocol", said) + Fst::insert(speech.joiner)).ques() + readField("domain", said);
    return readBlock("electronic", (email | url) + readPreserveOrder());
}

}  // namespace tp::grammar
