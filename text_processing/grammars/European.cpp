#include "European.hpp"

namespace tp::grammar {

namespace {

// The digit strings a number reader takes, copied: the classification grammar writes numbers as they
// are written and the verbalisation grammar says them, so the digits of a text do not make every class
// write the words of every reading they might have.
Fst europeanDigitsOf(const Fst& reader) { return reader.inputSide().optimize(); }

Fst minusSign() { return wordStart() + Fst::remove("-") + fixedField("negative", "true"); }

Fst negativeReader(const EuropeanLanguage& l) { return readField("negative", Fst::cross("true", l.minus + " ")).ques(); }

// The digits after the decimal mark, said.
Fst fraction(const EuropeanLanguage& l) {
    Fst spelled = spellDigits(l.digitWords, " ");
    if (!l.fractionAsNumber) return spelled;
    Fst asNumber = (nonZeroDigit() + digit().repeat(0, 2)) * l.cardinal;
    return asNumber | ((Fst::accept("0") + digits()) * spelled) | ((digit().repeat(4, 4) + digit().star()) * spelled);
}

Fst europeanDecimalBody(const EuropeanLanguage& l) {
    return field("integer_part", europeanDigitsOf(l.cardinal)) + Fst::remove(l.decimalMark) + field("fractional_part", digits());
}

// A number as it is said before a noun: the word for one alone, every other number as the language says it there.
Fst beforeNoun(const EuropeanLanguage& l) {
    return Fst::cross("1", l.oneBeforeNoun) | (europeanDigitsOf(l.cardinalBeforeNoun).minus(Fst::accept("1")) * l.cardinalBeforeNoun);
}

Fst europeanDecimalReader(const EuropeanLanguage& l, const Fst& whole) {
    return readBlock("decimal", negativeReader(l) + readField("integer_part", whole) +
                                    Fst::insert(" " + l.decimalWord + " ") + readField("fractional_part", fraction(l)));
}

// Any run of the language's digits (its own script's digits, ten in order, read as 0 to 9).
Fst digitRun(const EuropeanLanguage& l) {
    if (l.scriptDigits.empty()) return digits();
    return (digit() | chars::oneOf(l.scriptDigits)).plus();
}

// Numbers, and digit strings that are no number the words cover, said digit by digit.
Fst europeanCardinalReader(const EuropeanLanguage& l, const Fst& number) {
    Fst ascii = digit();
    if (!l.scriptDigits.empty()) ascii = ascii | chars::mapEach(l.scriptDigits, "0123456789");
    Fst spelled = ascii.plus() * spellDigits(l.digitWords, " ");
    return readBlock("cardinal", negativeReader(l) + readField("integer", number | spelled.weighted(1.0f)));
}

// Digit strings, grouped or not; what the number words read decides which groupings pass.
Fst amountDigits(const EuropeanLanguage& l) { return europeanDigitsOf(l.cardinalBeforeNoun); }

Fst europeanMoneyClass(const EuropeanLanguage& l) {
    Fst amount = amountDigits(l);
    Fst one = field("integer_part", Fst::accept("1"));
    Fst many = field("integer_part", amount.minus(Fst::accept("1")));
    Fst twoDigits = digit() + digit();
    Fst minorOne = Fst::remove(l.decimalMark) + field("fractional_part", Fst::accept("01"));
    Fst minorN = Fst::remove(l.decimalMark) + field("fractional_part", twoDigits.minus(Fst::anyOf({"00", "01"})));
    Fst noMinor = (Fst::remove(l.decimalMark + "00") | Fst::remove(l.decimalMark + "-") | Fst::remove(l.decimalMark + "–")).ques();
    Fst space = Fst::remove(" ").ques() | Fst::remove("\u00A0") | Fst::remove("\u202F");
    enum Kind { kNone, kOne, kMany };
    struct Form {
        Kind major;
        Kind minor;
        Fst amount;
    };
    const Form forms[] = {{kOne, kNone, one + noMinor},  {kMany, kNone, many + noMinor}, {kOne, kOne, one + minorOne},
                          {kOne, kMany, one + minorN},   {kMany, kOne, many + minorOne}, {kMany, kMany, many + minorN}};
    Fst out;
    for (const Form& f : forms) {
        Fst after, before;
        for (const auto& [sign, words] : l.currencies) {
            Fst named = fixedField("currency_maj", f.major == kOne ? words.first.one : words.first.many);
            if (f.minor != kNone) named = named + fixedField("currency_min", f.minor == kOne ? words.second.one : words.second.many);
            after = after | (space + Fst::remove(sign) + named);
            before = before | (Fst::remove(sign) + space + named);
        }
        out = out | (f.amount + after.optimize()) | (before.optimize() + f.amount);
    }
    return block("money", out);
}

Fst europeanMoneyReader(const EuropeanLanguage& l) {
    Fst sp = Fst::insert(" ");
    Pairs cents;
    for (int c = 2; c < 100; ++c) cents.emplace_back((c < 10 ? "0" : "") + std::to_string(c), std::to_string(c));
    Fst minor = Fst::cross("01", l.oneBeforeNoun) | (Fst::stringMap(cents) * l.cardinalBeforeNoun);
    return readBlock("money", readField("integer_part", beforeNoun(l)) + sp + readField("currency_maj") +
                                  (Fst::insert(l.minorJoin) + readField("fractional_part", minor) + sp + readField("currency_min")).ques());
}

Fst europeanMeasureClass(const EuropeanLanguage& l) {
    Pairs ones, manys;
    for (const auto& [key, said] : l.units) {
        ones.emplace_back(key, said.one);
        manys.emplace_back(key, said.many);
    }
    Fst space = Fst::remove(" ").ques();
    Fst negative = minusSign().ques();
    Fst amount = amountDigits(l);
    Fst one = block("cardinal", negative + field("integer", Fst::accept("1"))) + space + field("units", Fst::stringMap(ones));
    Fst many = block("cardinal", negative + field("integer", amount.minus(Fst::accept("1")))) + space +
               field("units", Fst::stringMap(manys));
    Fst dec = block("decimal", negative + europeanDecimalBody(l)) + space + field("units", Fst::stringMap(manys));
    return block("measure", one | many | dec);
}

Fst europeanMeasureReader(const EuropeanLanguage& l) {
    Fst amount = readBlock("cardinal", negativeReader(l) + readField("integer", beforeNoun(l)));
    return readBlock("measure", (amount | europeanDecimalReader(l, l.cardinal)) + Fst::insert(" ") + readField("units"));
}

Fst europeanDateClass(const EuropeanLanguage& l, const std::function<std::string(int)>& dayWords) {
    Pairs days, months, monthNumbers;
    for (int d = 1; d <= 31; ++d) {
        std::string n = std::to_string(d);
        days.emplace_back(n, dayWords(d));
        if (d < 10) days.emplace_back("0" + n, dayWords(d));
    }
    for (int m = 1; m <= 12; ++m) {
        const std::string& name = l.months[static_cast<size_t>(m - 1)];
        months.emplace_back(name, name);
        monthNumbers.emplace_back(std::to_string(m), name);
        if (m < 10) monthNumbers.emplace_back("0" + std::to_string(m), name);
    }
    Fst day = field("day", Fst::stringMap(days));
    Fst year = field("year", l.year);
    Fst numeric;
    for (const char* sep : {".", "/", "-"}) {
        Fst s = Fst::remove(sep);
        numeric = numeric | (day + s + field("month", Fst::stringMap(monthNumbers)) + s + year);
    }
    Fst ending;
    for (const std::string& e : l.dayEndings) ending = ending | Fst::remove(e);
    Fst spaces = Fst::remove(" ").plus();
    Fst dayOfMonth = day + ending.ques();
    Fst de = l.dayMonthJoin == " " ? Fst::epsilon() : Fst::remove(l.dayMonthJoin.substr(1)) + spaces;
    Fst beforeYear = l.beforeYear == " " ? Fst::epsilon() : Fst::remove(l.beforeYear.substr(1)) + spaces;
    Fst written = dayOfMonth + spaces + de + field("month", caseMap(months)) + (spaces + beforeYear + year).ques();
    return block("date", (numeric | written) + preserveOrder());
}

Fst europeanDateReader(const EuropeanLanguage& l) {
    Fst dayMonth = readField("day") + Fst::insert(l.dayMonthJoin) + readField("month") +
                   (Fst::insert(l.beforeYear) + readField("year")).ques();
    return readBlock("date", (dayMonth | readField("year")) + readPreserveOrder());
}

Fst europeanTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst europeanNameToken(const Fst& word) { return europeanTokenOf(field("name", word)); }

// Classes over two tokens: the word beside a number or a date decides how it is said.
std::vector<TokenClass> europeanContextClasses(const EuropeanLanguage& l) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst agreeing;
    for (const NounGender& g : l.nounGenders) {
        Fst number = europeanTokenOf(block("cardinal", field("integer", europeanDigitsOf(g.number)) +
                                                           fixedField("morphosyntactic_features", g.feature) +
                                                           preserveOrder()));
        agreeing = agreeing | (number + space + europeanNameToken(g.nouns));
    }
    if (!l.nounGenders.empty()) out.push_back({"number before a noun", agreeing, 1.9f, true});
    for (const DayCase& c : l.dayCases) {
        out.push_back({"date after " + c.leads.front(),
                       europeanNameToken(Fst::anyOf(c.leads)) + space + europeanTokenOf(europeanDateClass(l, c.dayWords)),
                       1.95f, true});
    }
    if (!l.yearLeads.empty()) {
        Fst year = europeanTokenOf(block("date", field("year", digit().repeat(4, 4) * l.year) + preserveOrder()));
        out.push_back({"year after a year word", europeanNameToken(Fst::anyOf(l.yearLeads)) + space + year, 2.0f, true});
    }
    return out;
}

Fst europeanAgreementReader(const EuropeanLanguage& l) {
    Fst out;
    for (const NounGender& g : l.nounGenders) {
        out = out | readBlock("cardinal", readField("integer", g.number) +
                                              readField("morphosyntactic_features", Fst::remove(g.feature)) +
                                              readPreserveOrder());
    }
    return out;
}

Fst europeanTimeClass(const EuropeanLanguage& l) {
    Pairs hours, minutes;
    for (int h = 0; h <= 23; ++h) {
        hours.emplace_back(std::to_string(h), l.hourWords(h));
        if (h < 10) hours.emplace_back("0" + std::to_string(h), l.hourWords(h));
    }
    for (int m = 1; m <= 59; ++m) minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), std::to_string(m));
    Fst minuteWords = Fst::stringMap(minutes) * l.cardinal;
    Fst clock;
    for (const std::string& w : l.clockWords) clock = clock | (Fst::remove(" ").ques() + Fst::remove(w));
    Fst hour = field("hours", Fst::stringMap(hours));
    Fst colon = Fst::remove(":") | Fst::remove("h");
    Fst withMinutes = hour + colon + field("minutes", minuteWords + Fst::insert(l.afterMinutes)) + clock.ques();
    Fst exact = hour + ((Fst::remove(":00") + clock.ques()) | (Fst::remove("h00")) | clock);
    return block("time", withMinutes | exact);
}

Fst europeanTimeReader(const EuropeanLanguage& l) {
    Fst exact = l.exactHour.empty() ? Fst::epsilon() : Fst::insert(" " + l.exactHour);
    return readBlock("time", readField("hours") + ((Fst::insert(l.minuteJoin) + readField("minutes")) | exact));
}

}  // namespace

LanguageGrammars buildEuropean(const EuropeanLanguage& l) {
    Fst negative = minusSign();
    Fst cardinal = block("cardinal", negative.ques() + field("integer", europeanDigitsOf(l.cardinal)));
    Fst decimal = block("decimal", negative.ques() + europeanDecimalBody(l));
    std::vector<TokenClass> classes = {
        {"cardinal", cardinal, 1.0f},
        {"decimal", decimal, 0.95f},
        {"money", europeanMoneyClass(l), 0.9f},
        {"measure", europeanMeasureClass(l), 0.92f},
        {"date", europeanDateClass(l, l.dayWords), 0.9f},
        {"time", europeanTimeClass(l), 0.91f},
        // Digit strings beyond the number words: digit by digit.
        {"digits", block("cardinal", field("integer", digitRun(l))), 1.3f},
    };
    if (!l.ordinals.empty()) classes.push_back({"ordinal", block("ordinal", field("integer", Fst::stringMap(l.ordinals))), 0.95f});
    for (TokenClass& c : europeanContextClasses(l)) classes.push_back(std::move(c));
    for (const TokenClass& c : l.extraClasses) classes.push_back(c);
    LanguageGrammars g;
    g.classify = classifier(classes, l.kinds, false);
    std::vector<Fst> readers = {europeanCardinalReader(l, l.cardinal), europeanDecimalReader(l, l.cardinal), europeanMoneyReader(l),
                                europeanMeasureReader(l), europeanDateReader(l), europeanTimeReader(l),
                                readBlock("ordinal", readField("integer"))};
    if (!l.nounGenders.empty()) readers.push_back(europeanAgreementReader(l));
    for (const Fst& r : l.extraReaders) readers.push_back(r);
    g.verbalize = verbalizer(readers);
    g.post = l.post;
    return g;
}

}  // namespace tp::grammar
