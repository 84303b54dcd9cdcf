#include "European.hpp"
#include <algorithm>

namespace tp::grammar {

namespace {

// Written by the date reader after "3.10.", made a full stop at the end of the text by `europeanStopAtEnd`.
constexpr const char* kEuropeanStop = "\x01";

// The digit strings a number reader takes, copied: the classification grammar writes numbers as they
// are written and the verbalisation grammar says them, so the digits of a text do not make every class
// write the words of every reading they might have.
Fst europeanDigitsOf(const Fst& reader) { return reader.inputSide().optimize(); }

// The paths of `written` whose output is not one of `texts`.
Fst europeanExcept(const Fst& written, const Fst& texts) { return written * written.outputSide().minus(texts); }

}  // namespace

Fst europeanGroupedDigits(int plainDigits, int groups, const std::vector<std::string>& separators) {
    Fst grouped;
    for (const std::string& sep : separators) grouped = grouped | (digit().repeat(1, 3) + (Fst::remove(sep) + digit().repeat(3, 3)).repeat(1, groups - 1));
    return (digit().repeat(1, plainDigits) | grouped).optimize();
}

Fst europeanCommaGroupedDigits() {
    Fst group = Fst::remove(",") + digit().repeat(3, 3);
    return (digit().repeat(1, 3) + group + group.plus()).optimize();
}

namespace {

bool commaDecimals(const EuropeanLanguage& l) {
    bool comma = l.decimalMark == ",";
    for (const std::string& m : l.moreDecimalMarks) comma = comma || m == ",";
    return comma;
}

}  // namespace

Fst europeanDecimalWholeDigits(const EuropeanLanguage& l) {
    Fst written = europeanWrittenDigits(l, l.cardinal);
    // Where a comma marks the decimals, no whole part before it is grouped by commas: "2,500,000,000" is one number,
    // never "2,500,000" and the decimals "000".
    if (!commaDecimals(l)) return written;
    return ((anyByte().minus(Fst::accept(","))).star() * written).optimize();
}

Fst europeanWrittenDigits(const EuropeanLanguage& l, const Fst& reader) {
    if (l.writtenNumbers.empty()) return europeanDigitsOf(reader);
    return (l.writtenNumbers * europeanDigitsOf(reader)).optimize();
}

// The digits after the decimal mark, said.
Fst europeanFractionalDigits(const EuropeanLanguage& l) {
    Fst spelled = spellDigits(l.digitWords, " ");
    if (!l.fractionAsNumber) return spelled;
    Fst asNumber = (nonZeroDigit() + digit().repeat(0, 2)) * l.cardinal;
    // A fraction led by a zero ("05", and "0" alone) is said digit by digit.
    return asNumber | ((Fst::accept("0") + digit().star()) * spelled) | ((digit().repeat(4, 4) + digit().star()) * spelled);
}

namespace {

// A minus before a number: the hyphen, and where the language asks for them the minus sign U+2212 and the en
// dash that typesetting puts in its place ("−3,5").
Fst minusSign(const EuropeanLanguage& l) {
    Fst sign = Fst::remove("-");
    if (l.typographicMinus) sign = sign | Fst::remove("\u2212") | Fst::remove("\u2013");
    return wordStart() + sign + fixedField("negative", "true");
}

// A minus before a number, or a plus where the language says one ("+5 °C": plus fünf Grad Celsius), or "±".
Fst europeanSign(const EuropeanLanguage& l) {
    Fst sign = minusSign(l);
    if (!l.plus.empty()) sign = sign | (wordStart() + Fst::remove("+") + fixedField("positive", "true"));
    if (!l.plusMinus.empty()) sign = sign | (wordStart() + Fst::remove("±") + Fst::remove(" ").ques() + fixedField("plus_minus", "true"));
    return sign;
}

Fst negativeReader(const EuropeanLanguage& l) {
    Fst sign = readField("negative", Fst::cross("true", l.minus + " "));
    if (!l.plus.empty()) sign = sign | readField("positive", Fst::cross("true", l.plus + " "));
    if (!l.plusMinus.empty()) sign = sign | readField("plus_minus", Fst::cross("true", l.plusMinus + " "));
    return sign.ques();
}

Fst europeanTimeClass(const EuropeanLanguage& l, bool dotted);

Fst europeanDecimalBody(const EuropeanLanguage& l) {
    Fst mark = Fst::remove(l.decimalMark);
    for (const std::string& m : l.moreDecimalMarks) mark = mark | Fst::remove(m);
    Fst fraction = digits();
    if (l.groupedFractions) {
        // 3,141 592: the digits after the mark in groups of three.
        Fst space = Fst::remove(" ") | Fst::remove("\u00A0") | Fst::remove("\u202F");
        fraction = fraction | (digit().repeat(3, 3) + (space + digit().repeat(1, 3)).plus());
    }
    return field("integer_part", europeanDecimalWholeDigits(l)) + mark + field("fractional_part", fraction.optimize());
}

// A decimal written with a point where the language writes a comma ("3.14"), the point said as `pointWord`: the
// whole part without grouping, or with grouping commas where the language also writes the American way
// (1,234.56); three digits after the point are a group of thousands, not a fraction.
Fst europeanPointDecimalBody(const EuropeanLanguage& l) {
    Fst whole = digit().repeat(1, 3 * kPlainGroups);
    if (l.pointDecimals) whole = whole | europeanGroupedDigits(3, 5, {","});
    return field("integer_part", (whole * europeanDigitsOf(l.cardinal)).optimize()) + fixedField("mark", l.pointWord) + Fst::remove(".") +
           field("fractional_part", digits().minus(digit().repeat(3, 3)));
}

// A number as it is said before a noun: the word for one alone, every other number as the language says it there.
Fst beforeNoun(const EuropeanLanguage& l) {
    return Fst::cross("1", l.oneBeforeNoun) | (europeanDigitsOf(l.cardinalBeforeNoun).minus(Fst::accept("1")) * l.cardinalBeforeNoun);
}

Fst europeanDecimalReader(const EuropeanLanguage& l, const Fst& whole) {
    return readBlock("decimal", negativeReader(l) + readField("integer_part", whole) +
                                    Fst::insert(" " + l.decimalWord + " ") + readField("fractional_part", europeanFractionalDigits(l)));
}

}  // namespace

Fst europeanMarkedDecimalReader(const EuropeanLanguage& l) {
    return readBlock("decimal", negativeReader(l) + readField("integer_part", l.cardinal) + Fst::insert(" ") + readField("mark") +
                                    Fst::insert(" ") + readField("fractional_part", europeanFractionalDigits(l)) +
                                    (Fst::insert(" ") + readField("quantity")).ques() + readPreserveOrder());
}

namespace {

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

// Digit strings, grouped or not; what the number words read decides which groupings pass. Where the language
// also writes the American way, amounts may be grouped by commas ($1,500.50).
Fst amountDigits(const EuropeanLanguage& l) {
    Fst written = europeanWrittenDigits(l, l.cardinalBeforeNoun);
    if (l.pointDecimals) written = written | (europeanGroupedDigits(3, 5, {","}) * europeanDigitsOf(l.cardinalBeforeNoun));
    return written.optimize();
}

Fst europeanMoneyClass(const EuropeanLanguage& l) {
    Fst amount = amountDigits(l);
    Fst one = field("integer_part", Fst::accept("1"));
    Fst many = field("integer_part", europeanExcept(amount, Fst::accept("1")));
    Fst twoDigits = digit() + digit();
    Fst minorOne = Fst::remove(l.decimalMark) + field("fractional_part", Fst::accept("01"));
    Fst minorN = Fst::remove(l.decimalMark) + field("fractional_part", twoDigits.minus(Fst::anyOf({"00", "01"})));
    if (l.pointDecimals || l.pointCents) {
        // Two digits after a point are cents too ($1.50, 3.99 €): grouping dots stand before three digits.
        minorOne = minorOne | (Fst::remove(".") + field("fractional_part", Fst::accept("01")));
        minorN = minorN | (Fst::remove(".") + field("fractional_part", twoDigits.minus(Fst::anyOf({"00", "01"}))));
    }
    Fst noMinor = Fst::remove(l.decimalMark + "00") | Fst::remove(l.decimalMark + "-") | Fst::remove(l.decimalMark + "–");
    if (l.pointDecimals || l.pointCents) noMinor = noMinor | Fst::remove(".00");
    noMinor = noMinor.ques();
    Fst space = Fst::remove(" ").ques() | Fst::remove("\u00A0") | Fst::remove("\u202F");
    enum Kind { kNone, kOne, kMany };
    struct Form {
        Kind major;
        Kind minor;
        Fst amount;            // after the currency's sign ("$1,500")
        Fst amountBeforeSign;  // before it ("1,50 €")
    };
    // No whole amount: "0,50 €" is fifty cents.
    Fst zero = Fst::remove("0");
    Fst manyWhole = field("integer_part", europeanExcept(amount, Fst::anyOf({"0", "1"})));
    // Grouped by commas the American way, an amount stands after its sign ("$1,500"); before a sign, one group after a
    // comma is decimals ("1,589 €").
    Fst manyBeforeSign = many, manyWholeBeforeSign = manyWhole;
    if (l.pointDecimals) {
        Fst plain = europeanWrittenDigits(l, l.cardinalBeforeNoun);
        manyBeforeSign = field("integer_part", europeanExcept(plain, Fst::accept("1")));
        manyWholeBeforeSign = field("integer_part", europeanExcept(plain, Fst::anyOf({"0", "1"})));
    }
    const Form forms[] = {{kOne, kNone, one + noMinor, one + noMinor},
                          {kMany, kNone, many + noMinor, manyBeforeSign + noMinor},
                          {kOne, kOne, one + minorOne, one + minorOne},
                          {kOne, kMany, one + minorN, one + minorN},
                          {kMany, kOne, manyWhole + minorOne, manyWholeBeforeSign + minorOne},
                          {kMany, kMany, manyWhole + minorN, manyWholeBeforeSign + minorN},
                          {kNone, kOne, zero + minorOne, zero + minorOne},
                          {kNone, kMany, zero + minorN, zero + minorN}};
    // A sign before the amount and the currency's name after it ("$25.000 pesos"): the name tells the currency.
    Fst anySign;
    for (const auto& [sign, words] : l.currencies) anySign = anySign | Fst::remove(sign);
    Fst out;
    for (const Form& f : forms) {
        Fst after, before, wordAfterSign;
        for (const auto& [sign, words] : l.currencies) {
            Fst named = f.major == kNone ? Fst::epsilon() : fixedField("currency_maj", f.major == kOne ? words.first.one : words.first.many);
            if (f.minor != kNone) named = named + fixedField("currency_min", f.minor == kOne ? words.second.one : words.second.many);
            after = after | (space + Fst::remove(sign) + named);
            before = before | (Fst::remove(sign) + space + named);
            for (const auto& [word, wordSign] : l.currencyWords) {
                if (wordSign != sign) continue;
                wordAfterSign = wordAfterSign | (Fst::remove(" ") + Fst::remove(word) + named);
                // "2,50 Euro": the currency's name after cents. A whole amount before it is a number before a noun.
                if (f.minor != kNone) after = after | (Fst::remove(" ") + Fst::remove(word) + named);
            }
        }
        out = out | (f.amountBeforeSign + after.optimize()) | (before.optimize() + f.amount);
        if (!l.currencyWords.empty()) out = out | (anySign + space + f.amount + wordAfterSign.optimize());
    }
    if (!l.pointDecimals && commaDecimals(l)) {
        // "$2,750", "£1,250": a sign before the amount writes it the English way, and one group of three digits after a
        // comma is its thousands. After the euro's sign and a space the comma stays a decimal mark ("€ 1,759", a price of
        // fuel where the sign is written first).
        // Cents follow after a point ("$2,750.50").
        Fst thousands = (nonZeroDigit() + digit().repeat(0, 2) + Fst::remove(",") + digit().repeat(3, 3)) * europeanDigitsOf(l.cardinalBeforeNoun);
        Fst cents = Fst::remove(".") + field("fractional_part", twoDigits.minus(Fst::accept("00")));
        for (const auto& [sign, words] : l.currencies) {
            const bool euro = sign == "€" || sign == "EUR" || sign == "eur";
            Fst signFirst = Fst::remove(sign) + (euro ? Fst::epsilon() : space) + fixedField("currency_maj", words.first.many);
            Fst withCents = cents + fixedField("currency_min", words.second.many);
            out = out | (signFirst + field("integer_part", thousands.optimize()) + (Fst::remove(".00") | withCents).ques());
        }
    }
    if (l.negativeAmounts) out = minusSign(l).ques() + out;
    return block("money", out);
}

// The number words before a noun of the given gender, and before every number that gender's words do not cover.
Fst europeanGenderNumber(const EuropeanLanguage& l, const NounGender& g) {
    Fst covered = europeanDigitsOf(g.number);
    return (g.number | (europeanDigitsOf(l.cardinalBeforeNoun).minus(covered) * beforeNoun(l))).optimize();
}

Fst europeanMoneyReader(const EuropeanLanguage& l) {
    Fst sp = Fst::insert(" ");
    Pairs cents;
    for (int c = 2; c < 100; ++c) cents.emplace_back((c < 10 ? "0" : "") + std::to_string(c), std::to_string(c));
    Fst minor = Fst::cross("01", l.oneBeforeNoun) | (Fst::stringMap(cents) * l.cardinalBeforeNoun);
    // A currency whose name is a noun of a gender the numbers agree with is counted in that gender ("1 £" is una
    // libra, "21 £" veintiuna libras); the others are counted as nouns of no known gender.
    auto agrees = [&](const Said& said) {
        for (const NounGender& g : l.nounGenders) {
            if (!said.gender.empty() && said.gender == g.feature) return true;
        }
        return false;
    };
    std::vector<std::string> marked, markedMinor;
    for (const auto& [sign, words] : l.currencies) {
        if (agrees(words.first)) marked.insert(marked.end(), {words.first.one, words.first.many});
        if (agrees(words.second)) markedMinor.insert(markedMinor.end(), {words.second.one, words.second.many});
    }
    Fst names = marked.empty() ? valueText() : valueText().minus(Fst::anyOf(marked));
    Fst minorNames = markedMinor.empty() ? valueText() : valueText().minus(Fst::anyOf(markedMinor));
    Fst major = readField("integer_part", beforeNoun(l)) + sp + readField("currency_maj", names);
    Fst minorOnly = readField("fractional_part", minor) + sp + readField("currency_min", minorNames);
    Pairs allCents(cents);
    allCents.emplace_back("01", "1");
    for (const NounGender& g : l.nounGenders) {
        std::vector<std::string> majors, minors;
        for (const auto& [sign, words] : l.currencies) {
            if (words.first.gender == g.feature) majors.insert(majors.end(), {words.first.one, words.first.many});
            if (words.second.gender == g.feature) minors.insert(minors.end(), {words.second.one, words.second.many});
        }
        Fst number = europeanGenderNumber(l, g);
        if (!majors.empty()) major = major | (readField("integer_part", number) + sp + readField("currency_maj", Fst::anyOf(majors)));
        if (!minors.empty()) {
            minorOnly = minorOnly | (readField("fractional_part", Fst::stringMap(allCents) * number) + sp +
                                     readField("currency_min", Fst::anyOf(minors)));
        }
    }
    Fst amount = (major + (Fst::insert(l.minorJoin) + minorOnly).ques()) | minorOnly;
    if (l.negativeAmounts) amount = readField("negative", Fst::cross("true", l.minus + " ")).ques() + amount;
    return readBlock("money", amount);
}

Fst europeanMeasureClass(const EuropeanLanguage& l) {
    Fst space = Fst::remove(" ").ques();
    Fst negative = europeanSign(l).ques();
    // A measure's amount is grouped as the language groups numbers: one group after a comma is a decimal ("42,195 km"),
    // even where amounts of money may be grouped by commas ($1,500).
    Fst amount = europeanWrittenDigits(l, l.cardinalBeforeNoun);
    Fst out;
    auto unitsOf = [&](const std::string& gender) {
        Pairs ones, manys;
        for (const auto& [key, said] : l.units) {
            if (said.gender != gender) continue;
            ones.emplace_back(key, said.one);
            manys.emplace_back(key, said.many);
        }
        return std::make_pair(ones, manys);
    };
    // A unit per another ("kg/m²": Kilogramm pro Quadratmeter), dearer than a unit written with its slash.
    Fst per = Fst::epsilon();
    if (!l.per.empty()) {
        Pairs below;
        for (const auto& [key, said] : l.units) {
            if (key.find('/') == std::string::npos && key != "%" && key != "‰") below.emplace_back(key, said.one);
        }
        per = (Fst::cross("/", " " + l.per + " ") + Fst::stringMap(below)).weighted(0.01f).ques();
    }
    std::vector<std::string> genders = {""};
    for (const NounGender& g : l.nounGenders) genders.push_back(g.feature);
    for (const std::string& gender : genders) {
        auto [ones, manys] = unitsOf(gender);
        if (ones.empty()) continue;
        Fst feature = gender.empty() ? Fst::epsilon() : fixedField("morphosyntactic_features", gender) + preserveOrder();
        Fst oneUnits = field("units", Fst::stringMap(ones) + per);
        Fst manyUnits = field("units", Fst::stringMap(manys) + per);
        Fst one = block("cardinal", negative + field("integer", Fst::accept("1")) + feature) + space + oneUnits;
        Fst many = block("cardinal", negative + field("integer", europeanExcept(amount, Fst::accept("1"))) + feature) + space + manyUnits;
        Fst dec = block("decimal", negative + europeanDecimalBody(l)) + space + manyUnits;
        if (!l.pointWord.empty()) dec = dec | (block("decimal", negative + europeanPointDecimalBody(l) + preserveOrder()) + space + manyUnits);
        out = out | one | many | dec;
    }
    return block("measure", out);
}

Fst europeanMeasureReader(const EuropeanLanguage& l) {
    Fst amount = readBlock("cardinal", negativeReader(l) + readField("integer", beforeNoun(l)));
    for (const NounGender& g : l.nounGenders) {
        amount = amount | readBlock("cardinal", negativeReader(l) + readField("integer", europeanGenderNumber(l, g)) +
                                                    readField("morphosyntactic_features", Fst::remove(g.feature)) +
                                                    readPreserveOrder());
    }
    Fst decimal = europeanDecimalReader(l, l.cardinal);
    if (!l.pointWord.empty()) decimal = decimal | europeanMarkedDecimalReader(l);
    return readBlock("measure", (amount | decimal) + Fst::insert(" ") + readField("units"));
}

// Dates with their day said by `dayWords`. Where a word before the date decides the day's case (`alone` false),
// the forms of digits that stand mostly alone (14/07, 01/2020, 2020/1/5, 15-mar-2021) are left out, which keeps
// the many copies of the class small. With `dotless`, a day and a month with a point between them need no point
// after the month ("am 5.6", after a word that makes them a date).
Fst europeanDateClass(const EuropeanLanguage& l, const std::function<std::string(int)>& dayWords, bool alone, bool dotless = false) {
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
    // "05.06.24", "03/06/24": a year of two digits after the day and the month, said as a number ("vierundzwanzig"),
    // a year led by a zero digit by digit ("null acht").
    if (l.shortYearDates) {
        Fst shortYear = ((nonZeroDigit() + digit()) * l.cardinal) | ((Fst::accept("0") + digit()) * spellDigits(l.digitWords, " "));
        Fst twoDigitYear = field("year", shortYear.optimize());
        for (const char* sep : {".", "/"}) {
            Fst s = Fst::remove(sep);
            numeric = numeric | (day + s + field("month", Fst::stringMap(monthNumbers)) + s + twoDigitYear);
        }
    }
    // "24.7." without its year, where the language writes dates so.
    if (l.dayMonthWithDots) {
        Fst stop = l.dayMonthStop ? fixedField("stop", "true") : Fst::epsilon();
        numeric = numeric | (day + Fst::remove(".") + field("month", Fst::stringMap(monthNumbers)) + Fst::remove(".") + stop);
        if (dotless) numeric = numeric | (day + Fst::remove(".") + field("month", Fst::stringMap(monthNumbers)));
    }
    // 2020-01-05: written year first; its fields go to the verbaliser in every order, which reads the day first.
    Pairs isoMonths, isoDays;
    for (int m = 1; m <= 12; ++m) isoMonths.emplace_back((m < 10 ? "0" : "") + std::to_string(m), l.months[static_cast<size_t>(m - 1)]);
    for (int d = 1; d <= 31; ++d) isoDays.emplace_back((d < 10 ? "0" : "") + std::to_string(d), dayWords(d));
    Fst iso = field("year", digit().repeat(4, 4) * l.year) + Fst::remove("-") + field("month", Fst::stringMap(isoMonths)) + Fst::remove("-") + field("day", Fst::stringMap(isoDays));
    // A year from 1100 to 2099, where two numbers with a mark between them could be other things (1/1000).
    Fst era = ((Fst::accept("1") + chars::oneOf("123456789")) | Fst::accept("20")) + digit().repeat(2, 2);
    Fst eraYear = field("year", era * l.year);
    if (l.moreDateForms && alone) {
        // 2020/01/05, 2020-1-5, 2020.01.05.
        for (const char* sep : {"-", "/", "."}) {
            Fst s = Fst::remove(sep);
            iso = iso | (eraYear + s + field("month", Fst::stringMap(monthNumbers)) + s + day);
        }
        // 01/2020, 1/2020, 01.2020, 01-2020: the month and its year.
        // A month without its zero is one only before a year of the last two centuries that is not round: 1/1500 and
        // 1/2000 are fractions.
        Fst recent = ((Fst::accept("19") | Fst::accept("20")) + digit().repeat(2, 2)).minus(Fst::anyOf({"1900", "2000"}));
        Pairs paddedMonths, plainMonths;
        for (int m = 1; m <= 12; ++m) {
            const std::string& name = l.months[static_cast<size_t>(m - 1)];
            (m < 10 ? paddedMonths : plainMonths).emplace_back((m < 10 ? "0" : "") + std::to_string(m), name);
            if (m < 10) plainMonths.emplace_back(std::to_string(m), name);
        }
        Fst slashed = (field("month", Fst::stringMap(paddedMonths)) + Fst::remove("/") + eraYear) |
                      (field("month", Fst::stringMap(plainMonths)) + Fst::remove("/") + field("year", recent * l.year));
        numeric = numeric | slashed.optimize() |
                  (field("month", Fst::stringMap(isoMonths)) + (Fst::remove(".") | Fst::remove("-")) + eraYear);
        // 14/07, 25/12, 05/10: a day and a month, both of two digits, where no fraction of that shape is meant (10/12
        // and 12/11 stay fractions).
        Pairs dayMonth;
        for (int d = 1; d <= 31; ++d) {
            for (int m = 1; m <= 12; ++m) {
                if (m >= 10 && d >= 10 && d <= 12) continue;
                std::string dd = (d < 10 ? "0" : "") + std::to_string(d), mm = (m < 10 ? "0" : "") + std::to_string(m);
                dayMonth.emplace_back(dd + "/" + mm, dd + " " + mm);
            }
        }
        Fst dayMonthDigits = Fst::stringMap(dayMonth) * (field("day", Fst::stringMap(isoDays)) + Fst::remove(" ") + field("month", Fst::stringMap(isoMonths)));
        numeric = numeric | dayMonthDigits.optimize();
        // 05/25: a month led by a zero and a year of two digits that is no month, as cards and inspections write them (no one
        // writes a fraction so).
        if (l.zeroMonthShortYears) {
            Pairs zeroMonths;
            for (int m = 1; m <= 9; ++m) zeroMonths.emplace_back("0" + std::to_string(m), l.months[static_cast<size_t>(m - 1)]);
            Fst laterYear = ((Fst::accept("1") + chars::oneOf("3456789")) | (chars::oneOf("23456789") + digit())) * l.cardinal;
            numeric = numeric | (field("month", Fst::stringMap(zeroMonths)) + Fst::remove("/") + field("year", laterYear.optimize()));
        }
        // 05.06, 01.12: a day led by a zero and a month with a point between them, no number of any kind.
        Pairs zeroDays;
        for (int d = 1; d <= 9; ++d) zeroDays.emplace_back("0" + std::to_string(d), dayWords(d));
        numeric = numeric | (field("day", Fst::stringMap(zeroDays)) + Fst::remove(".") + field("month", Fst::stringMap(isoMonths)));
        // 2021/22, 2021/2022: a season or a school year, its two years said one after the other.
        Fst twoDigits = (nonZeroDigit() + digit()) * l.cardinal;
        numeric = numeric | field("year", (era * l.year) + Fst::cross("/", " ") + ((era * l.year) | twoDigits));
    }
    Fst ending;
    for (const std::string& e : l.dayEndings) ending = ending | Fst::remove(e);
    Fst spaces = Fst::remove(" ").plus();
    Fst dayOfMonth = day + ending.ques();
    // The word between the day and the month ("de") may be left out: "1 enero" is said "primero de enero".
    auto trimmed = [](const std::string& join) { return join.substr(1, join.size() - 2); };
    Fst de = l.dayMonthJoin == " " ? Fst::epsilon() : (Fst::remove(trimmed(l.dayMonthJoin)) + spaces).ques();
    Fst beforeYear = l.beforeYear == " " ? Fst::epsilon() : (Fst::remove(trimmed(l.beforeYear)) + spaces).ques();
    Fst monthWords = caseMap(months) | Fst::stringMap(l.monthAbbreviations);
    Fst dayThenMonth = dayOfMonth + spaces;
    if (l.moreDateForms) {
        // Abbreviations in capitals and without their dot (OKT., Okt, ENE, mar).
        Pairs dotless;
        for (const auto& [written, said] : l.monthAbbreviations) {
            if (written.size() > 1 && written.back() == '.') dotless.emplace_back(written.substr(0, written.size() - 1), said);
        }
        Fst abbreviations = caseMap(l.monthAbbreviations) | caseMap(dotless);
        monthWords = monthWords | abbreviations;
        // 15-mar-2021, 15-MAR-2021, 03-Okt-2020.
        Fst hyphen = Fst::remove("-");
        if (alone) numeric = numeric | (day + hyphen + field("month", caseMap(months) | caseMap(dotless)) + hyphen + year);
        // "1.Januar": the day's full stop may touch the month.
        for (const std::string& e : l.dayEndings) {
            if (e == ".") dayThenMonth = dayThenMonth | (day + Fst::remove("."));
        }
    }
    Fst month = field("month", monthWords.optimize());
    // A year of two digits after an apostrophe: "Mai '68".
    Fst yearAfterMonth = year;
    if (l.moreDateForms) yearAfterMonth = year | field("year", (Fst::remove("'") | Fst::remove("\u2019")) + (digit().repeat(2, 2) * l.cardinal));
    Fst written = dayThenMonth + de + month + (spaces + beforeYear + yearAfterMonth).ques();
    Fst dated = numeric | written;
    if (l.monthWithYear) dated = dated | (month + spaces + beforeYear + yearAfterMonth);
    // "marzo 15, 2021", "Marzo 15 de 2021": written month first, said day first (its fields go to the verbaliser in
    // every order, as the year-first dates' do).
    if (l.monthBeforeDay) iso = iso | (month + spaces + day + ((Fst::remove(",") + spaces) | (spaces + beforeYear)) + year);
    return block("date", (dated + preserveOrder()) | iso);
}

Fst europeanDateReader(const EuropeanLanguage& l) {
    Fst dayMonth = readField("day") + Fst::insert(l.dayMonthJoin) + readField("month") +
                   (Fst::insert(l.beforeYear) + readField("year")).ques();
    Fst monthYear = readField("month") + Fst::insert(l.beforeYear) + readField("year");
    Fst iso = readField("day") + Fst::insert(l.dayMonthJoin) + readField("month") + Fst::insert(l.beforeYear) + readField("year");
    Fst alone = dayMonth | monthYear | readField("year");
    if (l.dayMonthStop) alone = alone | (readField("day") + Fst::insert(l.dayMonthJoin) + readField("month") + readField("stop", Fst::cross("true", kEuropeanStop)));
    // The first day of two before one month ("vom 1. bis 3. Mai") stands without its month.
    if (!l.dayRangeJoins.empty()) alone = alone | readField("day");
    if (l.dayAlone && l.dayMonthStop) alone = alone | (readField("day") + readField("stop", Fst::cross("true", kEuropeanStop)));
    return readBlock("date", (alone + readPreserveOrder()) | iso);
}

Fst europeanTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst europeanNameToken(const Fst& word) { return europeanTokenOf(field("name", word)); }

// "1,589 €/l", "1,5 €": an amount with decimals other than cents before a currency's sign, said as a decimal and the
// currency's name, and per a unit after a slash where the language says one. Lighter than the decimal and the sign as a
// word (0.95 + 1.1), and with the unit than those, the slash and the unit (+ 1.1 + 1.1).
TokenClass europeanDecimalMoneyClass(const EuropeanLanguage& l) {
    Fst mark = Fst::remove(l.decimalMark);
    for (const std::string& m : l.moreDecimalMarks) mark = mark | Fst::remove(m);
    Fst decimal = europeanTokenOf(block("decimal", field("integer_part", europeanDecimalWholeDigits(l)) + mark +
                                                       field("fractional_part", digits().minus(digit().repeat(2, 2)))));
    Pairs signs;
    for (const auto& [sign, words] : l.currencies) signs.emplace_back(sign, words.first.many);
    Fst out = decimal + Fst::remove(" ").ques() + europeanNameToken(Fst::stringMap(signs));
    if (!l.per.empty()) {
        Pairs units;
        for (const auto& [key, said] : l.units) {
            if (key.find('/') == std::string::npos && key != "%" && key != "‰") units.emplace_back(key, said.one);
        }
        Fst per = Fst::epsilon().weighted(1.9f) + europeanNameToken(Fst::cross("/", l.per)) + europeanNameToken(Fst::stringMap(units));
        out = out + per.ques();
    }
    if (!l.pointDecimals) {
        // "€ 1,759": after the euro's sign and a space the comma marks decimals (before other signs, and glued to the euro's,
        // one group of three digits is the thousands of an amount written the English way). The sign is said after the
        // amount, as the unit of a measure, whose fields the verbaliser reads in its own order.
        Pairs euros;
        for (const auto& [sign, words] : l.currencies) {
            if (sign == "€" || sign == "EUR" || sign == "eur") euros.emplace_back(sign, words.first.many);
        }
        Fst amount = block("decimal", field("integer_part", europeanDecimalWholeDigits(l)) + mark + field("fractional_part", digits().minus(digit().repeat(2, 2))));
        if (!euros.empty()) out = out | europeanTokenOf(block("measure", field("units", Fst::stringMap(euros)) + Fst::remove(" ") + amount));
    }
    return {"decimal amount of money", out, 1.9f, true};
}

// Classes over two tokens: the word beside a number or a date decides how it is said.
std::vector<TokenClass> europeanContextClasses(const EuropeanLanguage& l) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst agreeing;
    for (const NounGender& g : l.nounGenders) {
        Fst number = europeanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, g.number)) +
                                                           fixedField("morphosyntactic_features", g.feature) +
                                                           preserveOrder()));
        agreeing = agreeing | (number + space + europeanNameToken(g.nouns));
    }
    if (!l.nounGenders.empty()) out.push_back(europeanWeightFirst("number before a noun", agreeing, 1.9f));
    for (const DayCase& c : l.dayCases) {
        // After these words a day and a month with a point between them are a date without the point after the month
        // ("am 5.6"), except after words that make them a time ("ab 13.45").
        std::vector<std::string> dateLeads, otherLeads;
        for (const std::string& lead : c.leads) {
            bool time = false;
            for (const std::string& t : l.dotTimeLeads) time = time || lead == t;
            (time || !l.dayMonthWithDots ? otherLeads : dateLeads).push_back(lead);
        }
        for (bool dotless : {false, true}) {
            const std::vector<std::string>& leads = dotless ? dateLeads : otherLeads;
            if (leads.empty()) continue;
            out.push_back({"date after " + leads.front(),
                           europeanNameToken(Fst::anyOf(leads)) + space + europeanTokenOf(europeanDateClass(l, c.dayWords, false, dotless)),
                           1.95f, true});
        }
    }
    if (!l.dayRangeJoins.empty()) {
        // Two days before one month: "1.–3. Mai" is erster bis dritter Mai; after a word that asks for a case both
        // days take it ("vom 1. bis 3. Mai": vom ersten bis dritten Mai). The first day is a date of its own.
        Fst ending;
        for (const std::string& e : l.dayEndings) ending = ending | Fst::remove(e);
        // Before a slash the day's ending may be left out ("17/18 Juni").
        auto firstDay = [&](const std::function<std::string(int)>& dayWords, bool bare = false) {
            Pairs days;
            for (int d = 1; d <= 31; ++d) {
                days.emplace_back(std::to_string(d), dayWords(d));
                if (d < 10) days.emplace_back("0" + std::to_string(d), dayWords(d));
            }
            return europeanTokenOf(block("date", field("day", Fst::stringMap(days)) + (bare ? ending.ques() : ending) + preserveOrder()));
        };
        Fst join, slash;
        for (const auto& [written, said] : l.dayRangeJoins) {
            Fst token = europeanNameToken(Fst::cross(written, said));
            if (written == "/") slash = slash | token;
            join = join | token;
        }
        join = space.ques() + join + space.ques();
        Fst ranges = firstDay(l.dayWords) + join + europeanTokenOf(europeanDateClass(l, l.dayWords, false));
        out.push_back({"two days of a month", ranges, 2.9f, true});
        // "17/18 Juni": two days with a slash between them and nothing else, lighter than a fraction and the month's
        // name or the month and its year (0.97 + 0.9).
        if (!slash.empty()) {
            out.push_back({"two days of a month with a slash",
                           firstDay(l.dayWords, true) + slash + europeanTokenOf(europeanDateClass(l, l.dayWords, false)), 1.85f, true});
        }
        if (l.dayAlone) {
            // "am 13.", "Heute ist Freitag, der 13.": a day alone after its word. Dearer than an ordinal after an article before
            // its noun less the noun (2.9 - 1.1), and than the word and a date before a month less the month (1.95 - 1.1); lighter
            // than the word, the number and its point (1.1 + 1.0 + 1.1).
            Fst stop = l.dayMonthStop ? fixedField("stop", "true") : Fst::epsilon();
            for (const DayCase& c : l.dayCases) {
                if (!c.beforeTwoDays) continue;
                Pairs days;
                for (int d = 1; d <= 31; ++d) days.emplace_back(std::to_string(d), c.dayWords(d));
                Fst day = europeanTokenOf(block("date", field("day", Fst::stringMap(days)) + ending + stop + preserveOrder()));
                out.push_back({"day alone after " + c.leads.front(), europeanNameToken(Fst::anyOf(c.leads)) + space + day, 2.5f, true});
            }
        }
        // Dearer than the range alone by less than the word before it costs (1.1).
        for (const DayCase& c : l.dayCases) {
            if (!c.beforeTwoDays) continue;
            Fst lead = europeanNameToken(Fst::anyOf(c.leads)) + space + firstDay(c.dayWords);
            Fst date = europeanTokenOf(europeanDateClass(l, c.dayWords, false));
            out.push_back({"two days of a month after " + c.leads.front(), lead + join + date, 3.95f, true});
            if (!slash.empty()) {
                Fst bare = europeanNameToken(Fst::anyOf(c.leads)) + space + firstDay(c.dayWords, true);
                // Lighter than the word and the two days alone, or the word, a fraction and a month with its year (1.1 +
                // 0.97 + 0.9).
                out.push_back({"two days of a month with a slash after " + c.leads.front(), bare + slash + date, 2.9f, true});
            }
        }
    }
    if (!l.weekdays.empty()) {
        // "Mo., 1. Januar 2024": an abbreviated weekday before a date is said in full. Lighter than an abbreviation
        // of the word list and the date (0.89 + 0.9).
        Fst weekday = europeanNameToken(Fst::stringMap(l.weekdays)) + europeanNameToken(Fst::accept(",")).ques() + space;
        out.push_back({"weekday before a date", weekday + europeanTokenOf(europeanDateClass(l, l.dayWords, false)), 1.75f, true});
    }
    if (!l.dotTimeLeads.empty()) {
        // "a las 14.30": after these words a point between two numbers is a time's. Lighter than the word and a
        // decimal (1.1 + 0.95).
        TokenClass led{"time after a time word", europeanNameToken(Fst::anyOf(l.dotTimeLeads)) + space + europeanTokenOf(europeanTimeClass(l, true)),
                       2.0f, true};
        out.push_back(l.weightFirstAfterWords ? europeanWeightFirst(led.name, led.fst, led.weight) : led);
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

// Times as they are written (14:30, 14.30 Uhr, 14 h 30); with `dotted`, only those with a point between the hour
// and the minutes, which a word before them makes times ("a las 14.30").
Fst europeanTimeClass(const EuropeanLanguage& l, bool dotted) {
    Pairs hours, minutes;
    for (int h = 0; h <= 23; ++h) {
        hours.emplace_back(std::to_string(h), l.hourWords(h));
        if (h < 10) hours.emplace_back("0" + std::to_string(h), l.hourWords(h));
    }
    for (int m = 1; m <= 59; ++m) {
        std::string written = (m < 10 ? "0" : "") + std::to_string(m);
        bool named = false;
        for (const auto& [n, word] : l.minuteNames) named = named || n == written;
        if (!named) minutes.emplace_back(written, std::to_string(m));
    }
    Fst minuteWords = (Fst::stringMap(minutes) * l.cardinal) | Fst::stringMap(l.minuteNames);
    Fst clock;
    for (const std::string& w : l.clockWords) clock = clock | (Fst::remove(" ").ques() + Fst::remove(w));
    // After minutes a few more words mark a time ("14:30 h"), which alone after an hour would be a unit.
    Fst afterMinutes = clock;
    for (const std::string& w : l.clockWordsAfterMinutes) afterMinutes = afterMinutes | (Fst::remove(" ").ques() + Fst::remove(w));
    Fst hour = field("hours", Fst::stringMap(hours));
    Fst colon = Fst::remove(":") | Fst::remove("h");
    if (l.spacedH) colon = colon | Fst::remove(" h ");
    Fst minutesSaid = field("minutes", minuteWords + Fst::insert(l.afterMinutes));
    // Seconds after the minutes (14:30:15), where the language has words for them.
    Fst seconds = Fst::epsilon();
    if (!l.secondWords.many.empty()) {
        Pairs said;
        for (int sec = 2; sec <= 59; ++sec) said.emplace_back((sec < 10 ? "0" : "") + std::to_string(sec), std::to_string(sec));
        Fst words = (Fst::stringMap(said) * l.cardinal) + Fst::insert(" " + l.secondWords.many);
        seconds = (Fst::remove(":") + field("seconds", Fst::cross("01", l.secondWords.one) | words)) | Fst::remove(":00");
        seconds = seconds.ques();
    }
    Fst withMinutes = hour + colon + minutesSaid + seconds + afterMinutes.ques();
    Fst exactEnd = (Fst::remove(":00") + afterMinutes.ques()) | (Fst::remove("h00")) | (l.hourWithClockWordAlone ? clock : Fst());
    // "9 h 00" is nine o'clock, as "9h00" is.
    if (l.spacedH) exactEnd = exactEnd | Fst::remove(" h 00");
    Fst exact = hour + exactEnd;
    if (l.dotTimesWithClockWord) {
        withMinutes = withMinutes | (hour + Fst::remove(".") + minutesSaid + afterMinutes);
        exact = exact | (hour + Fst::remove(".00") + afterMinutes);
    }
    // The end of the day: 24:00 Uhr.
    if (l.hour24) {
        Fst midnight = field("hours", Fst::cross("24", l.hourWords(24)));
        exact = exact | (midnight + exactEnd);
        // Past it, as timetables write the night's hours, before a clock word ("24:30 Uhr"); alone such a pair stays
        // two numbers (a score of 24:30).
        withMinutes = withMinutes | (midnight + colon + minutesSaid + seconds + afterMinutes);
        if (l.dotTimesWithClockWord) withMinutes = withMinutes | (midnight + Fst::remove(".") + minutesSaid + afterMinutes);
    }
    Fst time = withMinutes | exact;
    if (dotted) time = (hour + Fst::remove(".") + minutesSaid + afterMinutes.ques()) | (hour + Fst::remove(".00") + afterMinutes.ques());
    if (l.timeZones) time = time + europeanTimeZone(l).ques();
    return block("time", time);
}

Fst europeanTimeReader(const EuropeanLanguage& l) {
    Fst exact = l.exactHour.empty() ? Fst::epsilon() : Fst::insert(" " + l.exactHour);
    // A part of the day may follow ("de la tarde"), which an exact hour needs no word before.
    Fst suffix = Fst::insert(" ") + readField("suffix");
    Fst seconds = (Fst::insert(l.secondsJoin) + readField("seconds")).ques();
    Fst zone = l.timeZones ? (Fst::insert(" ") + readField("zone")).ques() : Fst::epsilon();
    return readBlock("time", readField("hours") + ((Fst::insert(l.minuteJoin) + readField("minutes") + seconds + suffix.ques()) | exact | suffix) +
                                 zone);
}

}  // namespace

std::vector<TokenClass> europeanLongAmountClasses(const EuropeanLanguage& l, const std::vector<NounGender>& counted) {
    Fst longRun = nonZeroDigit() + digit().repeat(9, 14);
    Fst gap = Fst::remove(" ").ques();
    std::vector<TokenClass> out;
    // Money: the sign after the amount or before it ("3456789012 €", "$ 2345678901").
    Fst after, before;
    for (const auto& [sign, words] : l.currencies) {
        Fst named = fixedField("currency_maj", words.first.many);
        after = after | (gap + Fst::remove(sign) + named);
        before = before | (Fst::remove(sign) + gap + named);
    }
    Fst amount = field("integer_part", longRun);
    // Lighter than the run and the sign as a word (1.29 + 1.1), and than the run and a measure's unit.
    out.push_back({"long amount of money", block("money", (amount + after.optimize()) | (before.optimize() + amount)), 1.85f});
    // Measures: the unit after the amount ("15000000000 kWh"), with the gender of its noun where it has one.
    std::vector<std::string> genders = {""};
    for (const NounGender& g : l.nounGenders) genders.push_back(g.feature);
    Fst measures;
    for (const std::string& gender : genders) {
        Pairs units;
        for (const auto& [key, said] : l.units) {
            if (said.gender == gender) units.emplace_back(key, said.many);
        }
        if (units.empty()) continue;
        Fst feature = gender.empty() ? Fst::epsilon() : fixedField("morphosyntactic_features", gender) + preserveOrder();
        measures = measures | (block("cardinal", field("integer", longRun) + feature) + gap + field("units", Fst::stringMap(units)));
    }
    if (!measures.empty()) out.push_back({"long measure", block("measure", measures.optimize()), 1.85f});
    // Nouns: said as before a noun of their gender where the language's words for that gender read such a number, else as a
    // number alone.
    Fst nouns;
    for (const NounGender& g : counted) {
        Fst agreeing = (longRun * europeanDigitsOf(g.number)).optimize();
        Fst number = europeanTokenOf(block("cardinal", field("integer", longRun.minus(agreeing))));
        if (!agreeing.empty()) {
            number = number | europeanTokenOf(block("cardinal", field("integer", agreeing) + fixedField("morphosyntactic_features", g.feature) +
                                                                    preserveOrder()));
        }
        nouns = nouns | (number + Fst::remove(" ") + europeanNameToken(g.nouns));
    }
    // Lighter than the run and the word (1.29 + 1.1).
    if (!nouns.empty()) out.push_back(europeanWeightFirst("long number before a noun", nouns.optimize(), 1.9f));
    return out;
}

TokenClass europeanAmountsWithASignClass(const EuropeanLanguage& l) {
    Pairs equals, plus;
    for (const auto& [written, said] : l.signsBetweenNumbers) {
        if (written == "=") equals.emplace_back(written, said);
        if (written == "+") plus.emplace_back(written, said);
    }
    auto sign = [](const Pairs& signs) { return Fst::remove(" ").ques() + europeanNameToken(Fst::stringMap(signs)) + Fst::remove(" ").ques(); };
    Fst money = europeanTokenOf(europeanMoneyClass(l)), measure = europeanTokenOf(europeanMeasureClass(l));
    // "1 kg = 1,49 €": a price per a quantity; "890 € + 60 €": amounts added. Lighter than the pieces (0.92 + 1.1 + 0.9,
    // 0.9 + 1.1 + 0.9).
    return {"amounts with a sign between them", ((measure + sign(equals) + money) | (money + sign(plus) + (money | measure))).optimize(), 2.7f, true};
}

TokenClass europeanKeyCombinationClass(const std::string& plus, const Pairs& keys) {
    Pairs all = {{"Ctrl", "Ctrl"}, {"Alt", "Alt"}, {"AltGr", "AltGr"}, {"Shift", "Shift"}, {"Cmd", "Cmd"}, {"Fn", "Fn"}, {"Win", "Win"},
                 {"Esc", "Esc"}, {"Tab", "Tab"}, {"Enter", "Enter"}};
    all.insert(all.end(), keys.begin(), keys.end());
    Fst modifier = europeanNameToken(Fst::stringMap(all));
    Pairs functions;
    for (int n = 1; n <= 12; ++n) functions.emplace_back("F" + std::to_string(n), "F" + std::to_string(n));
    Fst key = modifier | europeanNameToken(asciiLetter() | digit() | Fst::stringMap(functions));
    Fst join = Fst::remove(" ").ques() + europeanNameToken(Fst::cross("+", plus)) + Fst::remove(" ").ques();
    // "Strg + C", "Ctrl+Alt+Entf": the keys pressed together, the plus said. Lighter than the key, the plus and the key as
    // words (1.1 + 1.1 + 1.1).
    return {"keys pressed together", (modifier + (join + modifier).star() + join + key).optimize(), 2.9f, true};
}

Fst europeanFormulaClass(const std::vector<std::string>& digitWords, const CharKinds& kinds) {
    static const char* const kSubscript[] = {"₀", "₁", "₂", "₃", "₄", "₅", "₆", "₇", "₈", "₉"};
    Pairs counts;
    for (int n = 2; n < 100; ++n) {
        std::string written = n < 10 ? kSubscript[n] : std::string(kSubscript[n / 10]) + kSubscript[n % 10];
        std::string said = n < 10 ? digitWords[static_cast<size_t>(n)] : digitWords[static_cast<size_t>(n / 10)] + " " + digitWords[static_cast<size_t>(n % 10)];
        counts.emplace_back(written, said);
    }
    // An element: a capital and a small letter or none, said as letters; a count in subscript digits after it.
    Fst element = upperLetter() + (Fst::insert(" ") + lowerLetter()).ques() + (Fst::insert(" ") + Fst::stringMap(counts)).ques();
    Fst elements = element + (Fst::insert(" ") + element).star();
    // "H₂O", "CO₂", "H₂SO₄": chemical formulas, whose subscript digits make them one (H zwei O); a word may follow after a
    // hyphen ("CO₂-Ausstoß").
    Fst withSubscript = anyByte().star() + chars::oneOf("₀₁₂₃₄₅₆₇₈₉") + anyByte().star();
    Fst compound = (Fst::accept("-") + letterOf(kinds).plus()).ques();
    return field("name", (withSubscript * elements).optimize() + compound);
}

TokenClass europeanCodeWithAZeroClass(const std::vector<std::string>& digitWords) {
    Fst spelled = digits() * spellDigits(digitWords, " ");
    // "4711-0815": two groups joined by a hyphen, the second led by a zero, are a code, said digit by digit with its groups
    // apart (a range or a score has no zero before its second number). Lighter than the numbers and the hyphen.
    Fst code = (digit().repeat(3, 6) * spelled) + Fst::cross("-", " ") + ((Fst::accept("0") + digit().repeat(2, 5)) * spelled);
    return {"code with a zero after a hyphen", field("name", code.optimize()), 1.0f};
}

Fst europeanTimeOrRangeOfTimes(const EuropeanLanguage& l, const std::string& word) {
    Fst time = europeanTokenOf(europeanTimeClass(l, false));
    // The first end may be an hour alone, whose clock word the second's stands for ("10–18 Uhr").
    Pairs hours;
    for (int h = 0; h <= 24; ++h) hours.emplace_back(std::to_string(h), std::to_string(h));
    Fst hour = europeanTokenOf(block("cardinal", field("integer", Fst::stringMap(hours))));
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    return (time | ((hour | time) + dash + europeanNameToken(Fst::insert(word)) + time)).optimize();
}

TokenClass europeanWordsBeforeMoneyClass(const EuropeanLanguage& l, const Pairs& words, const std::vector<std::string>& signs) {
    auto listed = [&](const std::string& sign) { return std::find(signs.begin(), signs.end(), sign) != signs.end(); };
    EuropeanLanguage only = l;
    only.currencies.clear();
    only.currencyWords.clear();
    for (const auto& c : l.currencies) {
        if (listed(c.first)) only.currencies.push_back(c);
    }
    for (const auto& w : l.currencyWords) {
        if (listed(w.second)) only.currencyWords.push_back(w);
    }
    Fst gap = Fst::remove(" ").ques();
    Fst colon = (gap + europeanNameToken(Fst::accept(":"))).ques();
    // Lighter than the word and the amount (1.1 + 0.9).
    return {"words before an amount of money",
            europeanNameToken(Fst::stringMap(words)) + colon + Fst::remove(" ") + europeanTokenOf(europeanMoneyClass(only)), 1.9f, true};
}

TokenClass europeanWordsBeforeMonthAndYearClass(const EuropeanLanguage& l, const Pairs& words) {
    Pairs months;
    for (int m = 1; m <= 12; ++m) {
        const std::string& name = l.months[static_cast<size_t>(m - 1)];
        months.emplace_back((m < 10 ? "0" : "") + std::to_string(m), name);
        if (m < 10) months.emplace_back(std::to_string(m), name);
    }
    Fst monthYear = block("date", field("month", Fst::stringMap(months)) + (Fst::remove("/") | Fst::remove(".")) +
                                      field("year", digit().repeat(4, 4) * l.year) + preserveOrder());
    Fst gap = Fst::remove(" ").ques();
    Fst colon = (gap + europeanNameToken(Fst::accept(":"))).ques();
    // Lighter than a word of the word list and the date (0.89 + 0.9).
    return {"words before a month and its year",
            europeanNameToken(Fst::stringMap(words)) + colon + Fst::remove(" ") + europeanTokenOf(monthYear), 1.7f, true};
}

std::vector<TokenClass> europeanDurationClasses(const DurationWords& w) {
    Pairs hours, leadHours, minutesAlone, minutes, seconds;
    for (int n = 1; n < 100; ++n) {
        auto said = [&](const Said& unit) { return w.count(n) + " " + (n == 1 ? unit.one : unit.many); };
        const std::string plain = std::to_string(n), padded = std::string(n < 10 ? "0" : "") + plain;
        hours.emplace_back(plain, said(w.hour));
        if (n < 10) {
            hours.emplace_back(padded, said(w.hour));
            leadHours.emplace_back(plain, said(w.hour));
        }
        if (n >= 60) continue;
        minutesAlone.emplace_back(plain, said(w.minute));
        if (n < 10) minutesAlone.emplace_back(padded, said(w.minute));
        minutes.emplace_back(padded, said(w.minute));
        seconds.emplace_back(padded, said(w.second));
    }
    Fst colon = Fst::remove(":");
    Fst zero = Fst::remove("00");
    Fst join = Fst::insert(w.join);
    Fst minutesSaid = Fst::stringMap(minutes), secondsSaid = Fst::stringMap(seconds);
    Fst minutesAndSeconds = (zero + colon + zero) | (join + minutesSaid + colon + zero) | (zero + colon + join + secondsSaid) |
                            (Fst::insert(" ") + minutesSaid + colon + join + secondsSaid);
    std::vector<TokenClass> out;
    // "0:05:37" has no hours to say.
    Fst noHours = Fst::remove("0") + colon + ((minutesSaid + colon + zero) | (minutesSaid + colon + join + secondsSaid) | (zero + colon + secondsSaid));
    Fst gap = Fst::remove(" ").ques();
    auto unitOf = [&](const std::vector<std::string>& written) {
        Fst unit;
        for (const std::string& u : written) unit = unit | Fst::remove(u);
        return gap + unit;
    };
    Fst hoursUnit = unitOf(w.hourUnits) | (gap + Fst::remove("h"));
    // Lighter than the word and the time (1.1 + 0.91), and than the word, its colon and a duration before its unit.
    // "in 4:12 h": after such a word hours and minutes with the hours' "h" are a duration too.
    Fst hoursAndMinutes = Fst::stringMap(leadHours) + colon + (zero | (join + minutesSaid)) + gap + Fst::remove("h");
    Fst afterLead = (((Fst::stringMap(leadHours) + colon + minutesAndSeconds) | noHours) + hoursUnit.ques()) | hoursAndMinutes;
    out.push_back({"duration after its word",
                   europeanNameToken(Fst::anyOf(w.leads)) + (gap + europeanNameToken(Fst::accept(":"))).ques() + Fst::remove(" ") +
                       europeanNameToken(afterLead.optimize()),
                   1.9f, true});
    Fst hoursSaid = Fst::stringMap(hours);
    Fst counted = (((hoursSaid + colon + minutesAndSeconds) | noHours) + hoursUnit) |
                  (((hoursSaid + colon + (zero | (join + minutesSaid))) | (Fst::remove("0") + colon + minutesSaid)) + unitOf(w.hourUnits)) |
                  (Fst::stringMap(minutesAlone) + colon + (zero | (join + secondsSaid)) + unitOf(w.minuteUnits));
    if (!w.fractionalSeconds.empty()) counted = counted | (Fst::stringMap(minutesAlone) + colon + join + w.fractionalSeconds + unitOf(w.minuteUnits));
    // Lighter than a time with its "h" (0.91), and than a time and the unit as a word (0.91 + 1.1).
    out.push_back({"duration before its unit", field("name", counted.optimize()), 0.9f});
    return out;
}

Fst europeanTimeZone(const EuropeanLanguage& l) {
    if (!l.timeZones) return Fst();
    static const char* const kZones[] = {"UTC", "GMT",  "MEZ",  "MESZ", "CET", "CEST", "WEZ", "WESZ", "OEZ", "OESZ", "EET",
                                         "EEST", "WET", "WEST", "EST",  "EDT", "CST",  "CDT", "MST",  "MDT", "PST",  "PDT",
                                         "AKST", "HST", "AST",  "ADT",  "BST", "IST",  "JST", "KST",  "AEST", "AEDT", "MSK",
                                         "ART",  "CLT", "CLST", "COT",  "PET", "VET",  "BRT", "UYT",  "BOT", "PYT"};
    Pairs spelled;
    for (const char* z : kZones) {
        std::string letters;
        for (const char* c = z; *c; ++c) letters += (letters.empty() ? "" : " ") + std::string(1, *c);
        spelled.emplace_back(z, letters);
    }
    // An offset in hours, and minutes where it has them: UTC+1, GMT-3, UTC+05:30.
    Pairs offsetHours, offsetMinutes;
    for (int h = 0; h <= 14; ++h) {
        offsetHours.emplace_back(std::to_string(h), std::to_string(h));
        if (h < 10) offsetHours.emplace_back("0" + std::to_string(h), std::to_string(h));
    }
    for (const char* m : {"15", "30", "45"}) offsetMinutes.emplace_back(std::string(":") + m, m);
    Fst sign = Fst::cross("+", " " + l.plus + " ") | Fst::cross("-", " " + l.minus + " ") | Fst::cross("\u2212", " " + l.minus + " ") |
               Fst::cross("\u2013", " " + l.minus + " ");
    Fst offset = sign + (Fst::stringMap(offsetHours) * l.cardinal) +
                 ((Fst::stringMap(offsetMinutes) * (Fst::insert(" ") + l.cardinal)) | Fst::remove(":00")).ques();
    return Fst::remove(" ") + field("zone", Fst::stringMap(spelled) + (Fst::remove(" ").ques() + offset).ques());
}

TokenClass europeanRangeClass(const EuropeanLanguage& l, const std::string& word, const Fst& yearDigits) {
    Fst written = europeanWrittenDigits(l, l.cardinal);
    Fst number = europeanTokenOf(block("cardinal", field("integer", yearDigits.empty() ? written : europeanExcept(written, yearDigits))));
    if (!yearDigits.empty()) number = number | europeanTokenOf(block("date", field("year", yearDigits * l.year) + preserveOrder()));
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    Fst between = europeanNameToken(Fst::insert(word));
    Fst second = number | europeanTokenOf(europeanMeasureClass(l)) | europeanTokenOf(europeanMoneyClass(l));
    Fst first = number;
    if (l.widerRanges) {
        // Decimals and times at either end: "1,5-2,5 %", "9–17 Uhr", "9:00-17:00".
        Fst decimal = europeanTokenOf(block("decimal", europeanDecimalBody(l)));
        if (!l.pointWord.empty()) decimal = decimal | europeanTokenOf(block("decimal", europeanPointDecimalBody(l) + preserveOrder()));
        Fst time = europeanTokenOf(europeanTimeClass(l, false));
        first = first | decimal | time;
        second = second | decimal | time;
    }
    // After a word that asks for its own word between the numbers ("entre 20-30": entre veinte y treinta), lighter than
    // that word and the range (1.1 + 2.85).
    Fst start = first + dash + between;
    for (const auto& [lead, join] : l.rangeLeads) {
        start = start | (Fst::epsilon().weighted(1.05f) + europeanNameToken(Fst::accept(lead)) + Fst::remove(" ") + first + dash +
                         europeanNameToken(Fst::insert(join)));
    }
    // Dearer than one number or amount alone, lighter than two numbers and the dash (1.0 + 1.1 + 0.9), and with
    // a word after it lighter than a number, the dash and the number agreeing with that word (1.0 + 1.1 + 1.9).
    return {"range", start + second, 2.85f, true};
}

// Three numbers or more joined by hyphens (1-2-3) keep their hyphens: read as a range and a number, the first
// two took the range's word and the last hung on with a bare dash ("uno a dos - tres"). Lighter than those
// pieces (2.85 + 1.1 + 1.0); telephone numbers and dates of that shape stay lighter still.
TokenClass europeanHyphenChainClass(const EuropeanLanguage& l) {
    Fst number = europeanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    Fst dash = europeanNameToken(Fst::accept("-"));
    return {"numbers joined by hyphens", number + dash + number + (dash + number).plus(), 2.8f, true};
}

TokenClass europeanDottedTimeRangeClass(const EuropeanLanguage& l, const std::string& word, const std::vector<std::string>& writtenWords) {
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    Fst between = dash + europeanNameToken(Fst::insert(word));
    for (const std::string& w : writtenWords) between = between | (Fst::remove(" ") + europeanNameToken(Fst::cross(w, word)) + Fst::remove(" "));
    // The first time needs no clock word: the second's stands for both. Lighter than a decimal with a point, the
    // word and the time (0.95 + 1.1 + 0.91), and than the range of a decimal and a time (2.85).
    Fst first = europeanTokenOf(europeanTimeClass(l, true));
    Fst second = europeanTokenOf(europeanTimeClass(l, false));
    return {"range of times with points", first + between + second, 2.8f, true};
}

namespace {

// "1.2.3", "§ 3.1.2": versions and sections, each number said with the point's word between them. Dearer than a
// date and than a number grouped by points ("1.234.567"), lighter than a date and a number ("1.2." and "3") or a
// number, a full stop and a decimal.
TokenClass europeanDottedNumbersClass(const EuropeanLanguage& l) {
    Fst part = (nonZeroDigit() + digit().repeat(0, 2)) | Fst::accept("0");
    Fst number = europeanTokenOf(block("cardinal", field("integer", part)));
    Fst point = europeanNameToken(Fst::cross(".", l.pointWord));
    return {"numbers joined by points", number + point + number + (point + number).plus(), 1.5f, true};
}

// "Firmware 10.4.12", "Abschnitt 2.3.1.4": after a word that names a version or a section, numbers joined by points
// are one, though alone they would be a date or an address. Lighter than the word and either (1.1 + 0.9).
TokenClass europeanLedDottedNumbersClass(const EuropeanLanguage& l) {
    Fst part = (nonZeroDigit() + digit().repeat(0, 2)) | Fst::accept("0");
    Fst number = europeanTokenOf(block("cardinal", field("integer", part)));
    Fst point = europeanNameToken(Fst::cross(".", l.pointWord));
    Fst lead = europeanNameToken(Fst::stringMap(l.dottedNumberLeads)) + Fst::remove(" ").ques();
    TokenClass led{"numbers joined by points after their word", lead + number + point + number + (point + number).plus(), 1.9f, true};
    return l.weightFirstAfterWords ? europeanWeightFirst(led.name, led.fst, led.weight) : led;
}

// "3:1", "1:100": two numbers with a colon, where they are no time (a time of the same digits is lighter still),
// said with `ratioWord` between them. Lighter than the numbers and the colon (1.0 + 1.1 + 1.0).
TokenClass europeanRatioClass(const EuropeanLanguage& l) {
    Fst number = europeanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    return {"ratio", number + europeanNameToken(Fst::cross(":", l.ratioWord)) + number, 2.9f, true};
}

}  // namespace

Pairs europeanSuperscriptPowers(const std::function<std::string(int)>& said) {
    static const char* const kSuperscript[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
    Pairs out;
    for (int n = 0; n < 100; ++n) {
        std::string written = n < 10 ? kSuperscript[n] : std::string(kSuperscript[n / 10]) + kSuperscript[n % 10];
        out.emplace_back(written, said(n));
        if (n > 0) out.emplace_back("⁻" + written, said(-n));
    }
    return out;
}

std::vector<TokenClass> europeanPowerClasses(const EuropeanLanguage& l) {
    Fst number = europeanTokenOf(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 2))));
    Fst power = Fst::stringMap(l.powers);
    Fst powered = number + europeanNameToken(power);
    // A letter, or letters written together, with a power: "x³", "mc²" (m c, each said).
    Fst letters = asciiLetter() + (Fst::insert(" ") + asciiLetter()).repeat(0, 2);
    Fst poweredLetters = field("name", letters + Fst::insert(" ") + power);
    // A factor before it, as numbers are written in science: "1,5 × 10⁶".
    Pairs times;
    for (const auto& [written, word] : l.signsBetweenNumbers) {
        if (written == "×" || written == "x") times.emplace_back(written, word);
    }
    for (const auto& [written, word] : l.equationSigns) {
        if (written == "·" || written == "*") times.emplace_back(written, word);
    }
    if (!times.empty()) {
        Fst factor = europeanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal)))) |
                     europeanTokenOf(block("decimal", europeanDecimalBody(l)));
        Fst gap = Fst::remove(" ").ques();
        powered = (factor + gap + europeanNameToken(Fst::stringMap(times)) + gap).ques() + powered;
    }
    // Lighter than the number and the power as a word (1.0 + 1.1), and with its factor than those and the sign; the letters
    // and the power lighter than a word (1.1).
    return {{"number with a power", powered.optimize(), 1.9f, true}, {"letters with a power", poweredLetters.optimize(), 1.0f}};
}

namespace {

// "3 + 4 = 7", "5 x 5 m", "~50": signs between numbers, decimals or measures, or before one, said as words.
std::vector<TokenClass> europeanSignClasses(const EuropeanLanguage& l) {
    Fst sign = europeanSign(l).ques();
    Fst operand = europeanTokenOf(block("cardinal", sign + field("integer", europeanWrittenDigits(l, l.cardinal)))) |
                  europeanTokenOf(block("decimal", sign + europeanDecimalBody(l))) | europeanTokenOf(europeanMeasureClass(l));
    std::vector<TokenClass> out;
    if (!l.signsBetweenNumbers.empty()) {
        Fst between = Fst::remove(" ").ques() + europeanNameToken(Fst::stringMap(l.signsBetweenNumbers)) + Fst::remove(" ").ques();
        // Lighter than the pieces (1.0 + 1.1 + 1.0, or 0.92 + 1.1 + 0.92 with measures) and than a range (2.85).
        out.push_back({"signs between numbers", operand + (between + operand).plus(), 2.8f, true});
    }
    if (!l.equationSigns.empty()) {
        // An equation: its "=" makes the signs around it operators ("9 - 4 = 5", "12 / 4 = 3"); its terms are numbers,
        // letters, and numbers or letters with a power ("a² + b² = c²").
        Pairs relations;
        for (const auto& [written, said] : l.signsBetweenNumbers) {
            if (written == "=") relations.emplace_back(written, said);
        }
        // A colon divides only between numbers: after a letter it ends a clause ("On a : 12 - 5 = 7").
        Pairs all = l.signsBetweenNumbers, colons;
        for (const auto& [written, said] : l.equationSigns) (written == ":" && l.colonsAndLetterRuns ? colons : all).emplace_back(written, said);
        auto sign = [](const Pairs& signs) {
            return Fst::remove(" ").ques() + europeanNameToken(Fst::stringMap(signs)) + Fst::remove(" ").ques();
        };
        Fst power = l.powers.empty() ? Fst() : Fst::stringMap(l.powers);
        Fst letter = asciiLetter();
        // (Measures are left to the chains of signs between numbers, which keeps the grammar small.)
        Fst numeric = europeanTokenOf(block("cardinal", europeanSign(l).ques() + field("integer", europeanWrittenDigits(l, l.cardinal)))) |
                      europeanTokenOf(block("decimal", europeanSign(l).ques() + europeanDecimalBody(l)));
        Fst letters = europeanNameToken(letter);
        if (!power.empty()) {
            Fst number = nonZeroDigit() + digit().repeat(0, 2);
            // Letters written together before a power are a product, each said: "mc²" is m c hoch zwei.
            Fst run = l.colonsAndLetterRuns ? (Fst::insert(" ") + letter).repeat(0, 2) : Fst::epsilon();
            letters = letters | europeanNameToken(letter + run + Fst::insert(" ") + power);
            numeric = numeric | (europeanTokenOf(block("cardinal", field("integer", number))) + europeanNameToken(power));
        }
        Fst term = letters | (colons.empty() ? numeric : numeric + (sign(colons) + numeric).star());
        Fst side = term + (sign(all) + term).star();
        // Lighter than the chain of the signs between numbers (2.8) with the terms it leaves.
        out.push_back({"equation", (side + sign(relations) + side).optimize(), 2.75f, true});
    }
    if (!l.signsBeforeNumbers.empty()) {
        // Lighter than the sign as a word of its own and a measure (1.1 + 0.92), or an amount of money (1.1 + 0.9).
        Fst before = europeanNameToken(Fst::stringMap(l.signsBeforeNumbers)) + Fst::remove(" ").ques();
        out.push_back({"sign before a number", before + (operand | europeanTokenOf(europeanMoneyClass(l))), 1.9f, true});
    }
    if (l.perWord) {
        // A unit after the slash is said as for one ("€/kg": pro Kilogramm), a measure as a measure ("l/100 km"), any other
        // word as it is written.
        Pairs units;
        for (const auto& [key, said] : l.units) {
            if (key.find('/') == std::string::npos && key != "%" && key != "‰") units.emplace_back(key, said.one);
        }
        Fst word = letterOf(l.kinds).plus() + (Fst::accept("-") + letterOf(l.kinds).plus()).star();
        Fst measure = europeanTokenOf(europeanMeasureClass(l));
        Fst per = Fst::remove("/") + europeanNameToken(Fst::insert(l.per)) +
                  (europeanNameToken(Fst::stringMap(units)) | europeanNameToken(word).weighted(0.01f) | measure);
        Fst amount = europeanTokenOf(europeanMoneyClass(l)) | measure;
        // Lighter than the amount, the slash and the word (0.9 + 1.1 + 1.1), and than a measure, the slash and a measure.
        out.push_back({"amount per a unit or a word", amount + per, 2.8f, true});
        if (!l.perRangeWord.empty()) {
            // Lighter than the number, the dash and the amount per its unit (1.0 + 1.1 + 2.8).
            Fst number = europeanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
            Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("\u2013")) + Fst::remove(" ").ques();
            out.push_back({"range before an amount per a unit", number + dash + europeanNameToken(Fst::insert(l.perRangeWord)) + amount + per,
                           3.8f, true});
        }
    }
    return out;
}

}  // namespace

Fst europeanStopAtEnd() {
    Fst plain = anyByte().minus(Fst::accept(kEuropeanStop));
    Fst dropped = (plain | Fst::remove(kEuropeanStop)).star();
    Fst keptAtEnd = (plain | (Fst::remove(kEuropeanStop) + plain)).star() + Fst::cross(kEuropeanStop, ".").ques();
    // Only a text that begins as a sentence does, with a capital, ends with the date's stop: "24.7." and "am 24.7."
    // alone are a date, "Heute ist der 3.10." a sentence. (Ä, Ö and Ü are C3 84, C3 96 and C3 9C.)
    Fst lead = Fst::byteRange(0xC3, 0xC3);
    Fst umlaut = Fst::byteRange(0x84, 0x84) | Fst::byteRange(0x96, 0x96) | Fst::byteRange(0x9C, 0x9C);
    Fst capital = upperLetter() | (lead + umlaut);
    Fst other = anyByte().minus(upperLetter() | lead) | (lead + anyByte().minus(umlaut));
    return ((capital + keptAtEnd) | (other + dropped) | Fst::epsilon()).optimize();
}

namespace {

// "ISBN 978-3-16-148410-0": the digits of a code after the word that names it, one by one, its groups apart.
// Lighter than the word and the numbers joined by hyphens (1.1 + 2.8).
TokenClass europeanCodeClass(const EuropeanLanguage& l) {
    Fst run = digits() * spellDigits(l.digitWords, " ");
    Fst code = run + (Fst::cross("-", " ") + run).star() + (Fst::cross("-", " ") + Fst::accept("X")).ques();
    Fst lead = europeanNameToken(Fst::anyOf(l.codeLeads)) + (Fst::remove(" ").ques() + europeanNameToken(Fst::accept(":"))).ques() + Fst::remove(" ");
    TokenClass led{"code after its word", lead + europeanNameToken(code.optimize()), 1.9f, true};
    return l.weightFirstAfterWords ? europeanWeightFirst(led.name, led.fst, led.weight) : led;
}

}  // namespace

LanguageGrammars buildEuropean(const EuropeanLanguage& l) {
    Fst negative = europeanSign(l);
    Fst cardinal = block("cardinal", negative.ques() + field("integer", europeanWrittenDigits(l, l.cardinal)));
    Fst decimal = block("decimal", negative.ques() + europeanDecimalBody(l));
    std::vector<TokenClass> classes = {
        {"cardinal", cardinal, 1.0f},
        {"decimal", decimal, 0.95f},
        {"money", europeanMoneyClass(l), 0.9f},
        {"measure", europeanMeasureClass(l), 0.92f},
        {"date", europeanDateClass(l, l.dayWords, true), 0.9f},
        {"time", europeanTimeClass(l, false), 0.91f},
        // Digit strings beyond the number words: digit by digit, and so where commas group them and a comma marks the
        // decimals (a number of seven groups is no decimal).
        {"digits", block("cardinal", field("integer", commaDecimals(l) ? digitRun(l) | europeanCommaGroupedDigits() : digitRun(l))), 1.3f},
    };
    if (!l.pointWord.empty()) {
        classes.push_back({"decimal with a point", block("decimal", negative.ques() + europeanPointDecimalBody(l) + preserveOrder()), 0.95f});
    }
    if (!l.ordinals.empty()) classes.push_back({"ordinal", block("ordinal", field("integer", Fst::stringMap(l.ordinals))), 0.95f});
    // (Where a point marks the decimals, the language's own classes read them.)
    if (commaDecimals(l) && !l.currencies.empty()) classes.push_back(europeanDecimalMoneyClass(l));
    for (TokenClass& c : europeanContextClasses(l)) classes.push_back(std::move(c));
    for (const TokenClass& c : l.extraClasses) classes.push_back(c);
    classes.push_back(europeanHyphenChainClass(l));
    if (l.dottedNumbers) classes.push_back(europeanDottedNumbersClass(l));
    if (!l.dottedNumberLeads.empty()) classes.push_back(europeanLedDottedNumbersClass(l));
    if (!l.codeLeads.empty()) classes.push_back(europeanCodeClass(l));
    if (!l.ratioWord.empty()) classes.push_back(europeanRatioClass(l));
    for (TokenClass& c : europeanSignClasses(l)) classes.push_back(std::move(c));
    LanguageGrammars g;
    g.classify = classifier(classes, l.kinds, false);
    std::vector<Fst> readers = {europeanCardinalReader(l, l.cardinal), europeanDecimalReader(l, l.cardinal), europeanMoneyReader(l),
                                europeanMeasureReader(l), europeanDateReader(l), europeanTimeReader(l),
                                readBlock("ordinal", readField("integer"))};
    if (!l.nounGenders.empty()) readers.push_back(europeanAgreementReader(l));
    if (!l.pointWord.empty()) readers.push_back(europeanMarkedDecimalReader(l));
    for (const Fst& r : l.extraReaders) readers.push_back(r);
    g.verbalize = verbalizer(readers);
    g.post = l.post;
    return g;
}

}  // namespace tp::grammar
