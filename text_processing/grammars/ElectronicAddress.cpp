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
    Fst pathPart = run + ((dot | dash | underscore) + run).star();
    Fst closingSlash = Fst::cross("/", " /");
    Fst path = ((slash + pathPart).plus() + closingSlash.ques()) | closingSlash;
    Fst protocol = field("protocol", Fst::cross("https://", "https : / /") | Fst::cross("http://", "http : / /"));
    Fst www = Fst::cross("www.", "www . ");
    Fst url = (protocol + field("domain", www.ques() + anyHost + path.ques())) | field("domain", www + anyHost + path.ques()) |
              field("domain", host + path).weighted(0.01f);
    Fst user = run + ((dot | dash | underscore | sign("+")) + run).star();
    Fst email = field("username", user) + Fst::remove("@") + field("domain", anyHost);
    // A bare host (example.com) is an address too, dearer than a word and its ending apart would be.
    Fst bareHost = field("domain", host).weighted(0.3f);
    return block("electronic", (url | email | bareHost) + preserveOrder());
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
    Fst said = piece + (Fst::cross(" ", speech.joiner) + piece).star();
    Fst email = readField("username", said) + Fst::insert(speech.joiner + speech.at + speech.joiner) + readField("domain", said);
    Fst url = (readField("protocol", said) + Fst::insert(speech.joiner)).ques() + readField("domain", said);
    return readBlock("electronic", (email | url) + readPreserveOrder());
}

}  // namespace tp::grammar
