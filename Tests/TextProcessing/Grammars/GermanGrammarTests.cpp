// German written text read aloud: numbers written as one word up to the thousands (dreiundzwanzig,
// zweitausendeins), "eins" at the end of a number and "ein" before nouns, decimal comma, amounts before the
// currency, ordinal days in dates (nominative: dritter Oktober), 24-hour times with "Uhr", and each class of
// written form a German text holds, in a table of its own.
#include "GrammarCases.hpp"

namespace german_grammar_tests {

TEST(GermanGrammars, WrittenFormsReadAloud) {
    const grammar_cases::Cases cases = {
        {"0", "null"},
        {"1", "eins"},
        {"2", "zwei"},
        {"7", "sieben"},
        {"11", "elf"},
        {"12", "zwölf"},
        {"16", "sechzehn"},
        {"17", "siebzehn"},
        {"20", "zwanzig"},
        {"21", "einundzwanzig"},
        {"23", "dreiundzwanzig"},
        {"30", "dreißig"},
        {"45", "fünfundvierzig"},
        {"99", "neunundneunzig"},
        {"100", "einhundert"},
        {"101", "einhunderteins"},
        {"110", "einhundertzehn"},
        {"121", "einhunderteinundzwanzig"},
        {"200", "zweihundert"},
        {"999", "neunhundertneunundneunzig"},
        {"1000", "eintausend"},
        {"1001", "eintausendeins"},
        {"2000", "zweitausend"},
        {"2021", "zweitausendeinundzwanzig"},
        {"10000", "zehntausend"},
        {"21000", "einundzwanzigtausend"},
        {"100000", "einhunderttausend"},
        {"1000000", "eine million"},
        {"2000000", "zwei millionen"},
        {"1.000.000", "eine million"},
        {"1.234.567", "eine million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig"},
        {"3.000.000.000", "drei milliarden"},
        {"1.000.000.000", "eine milliarde"},
        {"-5", "minus fünf"},
        {"-21", "minus einundzwanzig"},
        {"3,14", "drei Komma eins vier"},
        {"0,5", "null Komma fünf"},
        {"-2,5", "minus zwei Komma fünf"},
        {"12,05", "zwölf Komma null fünf"},
        {"5 €", "fünf Euro"},
        {"5€", "fünf Euro"},
        {"1 €", "ein Euro"},
        {"21 €", "einundzwanzig Euro"},
        {"5,50 €", "fünf Euro und fünfzig Cent"},
        {"1,01 €", "ein Euro und ein Cent"},
        {"€5", "fünf Euro"},
        {"$100", "einhundert Dollar"},
        {"5,00 €", "fünf Euro"},
        {"10 CHF", "zehn Franken"},
        {"3 £", "drei Pfund"},
        {"5 km", "fünf Kilometer"},
        {"1 km", "ein Kilometer"},
        {"2,5 kg", "zwei Komma fünf Kilogramm"},
        {"500 g", "fünfhundert Gramm"},
        {"50 %", "fünfzig Prozent"},
        {"50%", "fünfzig Prozent"},
        {"-3 °C", "minus drei Grad Celsius"},
        {"100 km/h", "einhundert Kilometer pro Stunde"},
        {"1 l", "ein Liter"},
        {"3. Oktober 2020", "dritter Oktober zweitausendzwanzig"},
        {"1. Januar", "erster Januar"},
        {"24. Dezember 1999", "vierundzwanzigster Dezember neunzehnhundertneunundneunzig"},
        {"03.10.2020", "dritter Oktober zweitausendzwanzig"},
        {"7.5.1985", "siebter Mai neunzehnhundertfünfundachtzig"},
        {"31/12/2000", "einunddreißigster Dezember zweitausend"},
        {"8. März", "achter März"},
        {"20. Juli 1969", "zwanzigster Juli neunzehnhundertneunundsechzig"},
        {"14:30", "vierzehn Uhr dreißig"},
        {"14:30 Uhr", "vierzehn Uhr dreißig"},
        {"8:15", "acht Uhr fünfzehn"},
        {"14:00", "vierzehn Uhr"},
        {"1 Uhr", "ein Uhr"},
        {"0:05", "null Uhr fünf"},
        {"23:59", "dreiundzwanzig Uhr neunundfünfzig"},
        {"Ich habe 23 Äpfel.", "Ich habe dreiundzwanzig Äpfel."},
        {"Das kostet 5,50 €.", "Das kostet fünf Euro und fünfzig Cent."},
        {"Am 3. Oktober 2020 um 14:30 Uhr.", "Am dritten Oktober zweitausendzwanzig um vierzehn Uhr dreißig."},
        {"Er läuft 10 km in 45 Minuten.", "Er läuft zehn Kilometer in fünfundvierzig Minuten."},
        {"Die Temperatur beträgt -3 °C.", "Die Temperatur beträgt minus drei Grad Celsius."},
        {"Seite 5, Zeile 12", "Seite fünf, Zeile zwölf"},
        {"(7)", "(sieben)"},
        {"Größe 42", "Größe zweiundvierzig"},
        {"Straße 3a", "Straße drei a"},
        {"1234567890123456789", "eins zwei drei vier fünf sechs sieben acht neun null eins zwei drei vier fünf sechs sieben acht neun"},
        // After am, vom, zum, im, beim, dem and den the day is dative; after der it follows the article.
        {"am 01.02.1990", "am ersten Februar neunzehnhundertneunzig"},
        {"Vom 3. Mai bis zum 1. Juni", "Vom dritten Mai bis zum ersten Juni"},
        {"Heute ist der 24. Dezember.", "Heute ist der vierundzwanzigste Dezember."},
        // After Jahr, seit and bis four digits are a year, unless a noun follows them.
        {"Im Jahr 1999", "Im Jahr neunzehnhundertneunundneunzig"},
        {"seit 1985 lebe ich hier", "seit neunzehnhundertfünfundachtzig lebe ich hier"},
        {"bis 1500 Meter", "bis eintausendfünfhundert Meter"},
        {"1999", "neunzehnhundertneunundneunzig"},
        // One before a noun: "ein", "eine" before a feminine noun (known by its ending or as a common word).
        {"Ich habe 1 Hund.", "Ich habe ein Hund."},
        {"1 Katze und 1 Haus", "eine Katze und ein Haus"},
        {"Das dauert 1 Stunde.", "Das dauert eine Stunde."},
        {"1 Zeitung, 1 Name", "eine Zeitung, ein Name"},
        {"21 Hunde", "einundzwanzig Hunde"},
        {"1 Euro", "ein Euro"},
        {"Seite 1 von 3", "Seite eins von drei"},
    };
    grammar_cases::expectAll(cases, "de");
}

TEST(GermanGrammars, Cardinals) {
    const grammar_cases::Cases cases = {
        {"3", "drei"},
        {"13", "dreizehn"},
        {"40", "vierzig"},
        {"58", "achtundfünfzig"},
        {"71", "einundsiebzig"},
        {"102", "einhundertzwei"},
        {"111", "einhundertelf"},
        {"360", "dreihundertsechzig"},
        {"777", "siebenhundertsiebenundsiebzig"},
        {"1.001", "eintausendeins"},
        {"1.100", "eintausendeinhundert"},
        {"2.345", "zweitausenddreihundertfünfundvierzig"},
        {"10.000", "zehntausend"},
        {"12345", "zwölftausenddreihundertfünfundvierzig"},
        {"99.999", "neunundneunzigtausendneunhundertneunundneunzig"},
        {"100.001", "einhunderttausendeins"},
        {"250.000", "zweihundertfünfzigtausend"},
        {"1.000.001", "eine million eins"},
        {"2.000.500", "zwei millionen fünfhundert"},
        {"5.300.000", "fünf millionen dreihunderttausend"},
        {"21.000.000", "einundzwanzig millionen"},
        {"1.500.000.000", "eine milliarde fünfhundert millionen"},
        {"2.000.000.000.000", "zwei billionen"},
        {"-1", "minus eins"},
        {"-1.000", "minus eintausend"},
        {"Es waren 350 Gäste da.", "Es waren dreihundertfünfzig Gäste da."},
    };
    grammar_cases::expectAll(cases, "de");
}

// "3." before a noun is an ordinal whose ending follows the article before it and the noun's gender; at the
// end of a sentence, or before a word that starts one, it stays a number and a full stop.
TEST(GermanGrammars, Ordinals) {
    const grammar_cases::Cases cases = {
        {"1. Platz", "erster Platz"},
        {"2. Liga", "zweite Liga"},
        {"3. Klasse", "dritte Klasse"},
        {"2. Weltkrieg", "zweiter Weltkrieg"},
        {"5. Jahreszeit", "fünfte Jahreszeit"},
        {"der 1. Tag", "der erste Tag"},
        {"die 2. Runde", "die zweite Runde"},
        {"das 3. Mal", "das dritte Mal"},
        {"am 5. Tag", "am fünften Tag"},
        {"zum 10. Mal", "zum zehnten Mal"},
        {"im 21. Jahrhundert", "im einundzwanzigsten Jahrhundert"},
        {"des 19. Jahrhunderts", "des neunzehnten Jahrhunderts"},
        {"in der 4. Klasse", "in der vierten Klasse"},
        {"der 100. Geburtstag", "der hundertste Geburtstag"},
        {"den 7. Sieg", "den siebten Sieg"},
        {"eine 2. Chance", "eine zweite Chance"},
        {"3te", "dritte"},
        {"7ter", "siebter"},
        {"20sten", "zwanzigsten"},
        {"1. FC Köln", "erster FC Köln"},
        {"Er wurde 3.", "Er wurde drei."},
        {"Ich habe 3. Dann gehe ich.", "Ich habe drei. Dann gehe ich."},
        {"die 80er Jahre", "die achtziger Jahre"},
        {"1990er", "neunzehnhundertneunziger"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Digits after the decimal comma are said one by one.
TEST(GermanGrammars, Decimals) {
    const grammar_cases::Cases cases = {
        {"3,5", "drei Komma fünf"},
        {"0,25", "null Komma zwei fünf"},
        {"10,01", "zehn Komma null eins"},
        {"-0,5", "minus null Komma fünf"},
        {"1.234,56", "eintausendzweihundertvierunddreißig Komma fünf sechs"},
        {"99,9", "neunundneunzig Komma neun"},
        {"2,718", "zwei Komma sieben eins acht"},
        {"100,0", "einhundert Komma null"},
        {"7,25", "sieben Komma zwei fünf"},
        {"0,001", "null Komma null null eins"},
        {"1,1", "eins Komma eins"},
        {"21,3", "einundzwanzig Komma drei"},
        {"-12,75", "minus zwölf Komma sieben fünf"},
        {"3,14159", "drei Komma eins vier eins fünf neun"},
        {"1,5 Millionen", "eins Komma fünf Millionen"},
        {"2,5 Mio.", "zwei Komma fünf Millionen"},
        {"0,8 Prozent", "null Komma acht Prozent"},
        {"Der Wert liegt bei 4,2.", "Der Wert liegt bei vier Komma zwei."},
        {"6,0", "sechs Komma null"},
        {"1.000,5", "eintausend Komma fünf"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A fraction says its parts ("drittel", "hundertstel"); a half after a whole number is one word with it.
TEST(GermanGrammars, Fractions) {
    const grammar_cases::Cases cases = {
        {"1/2", "ein halb"},
        {"1/3", "ein drittel"},
        {"2/3", "zwei drittel"},
        {"1/4", "ein viertel"},
        {"3/4", "drei viertel"},
        {"1/5", "ein fünftel"},
        {"4/5", "vier fünftel"},
        {"1/7", "ein siebtel"},
        {"1/8", "ein achtel"},
        {"7/8", "sieben achtel"},
        {"1/10", "ein zehntel"},
        {"9/10", "neun zehntel"},
        {"1/20", "ein zwanzigstel"},
        {"1/100", "ein hundertstel"},
        {"3/100", "drei hundertstel"},
        {"1/1000", "ein tausendstel"},
        {"5/16", "fünf sechzehntel"},
        {"5/32", "fünf zweiunddreißigstel"},
        {"3/2", "drei halbe"},
        {"1 1/2", "eineinhalb"},
        {"2 1/2", "zweieinhalb"},
        {"3 3/4", "drei und drei viertel"},
        {"½", "ein halb"},
        {"¾", "drei viertel"},
        {"2½", "zweieinhalb"},
        {"Nimm 3/4 Liter Milch.", "Nimm drei viertel Liter Milch."},
    };
    grammar_cases::expectAll(cases, "de");
}

TEST(GermanGrammars, Money) {
    const grammar_cases::Cases cases = {
        {"1,50 €", "ein Euro und fünfzig Cent"},
        {"0,99 €", "neunundneunzig Cent"},
        {"0,01 €", "ein Cent"},
        {"100 €", "einhundert Euro"},
        {"1.000 €", "eintausend Euro"},
        {"2.500,00 €", "zweitausendfünfhundert Euro"},
        {"12,34 €", "zwölf Euro und vierunddreißig Cent"},
        {"€ 20", "zwanzig Euro"},
        {"20 EUR", "zwanzig Euro"},
        {"5 USD", "fünf Dollar"},
        {"$3,50", "drei Dollar und fünfzig Cent"},
        {"10 £", "zehn Pfund"},
        {"1 CHF", "ein Franken"},
        {"2,05 CHF", "zwei Franken und fünf Rappen"},
        {"1.000.000 €", "eine million Euro"},
        {"3 Mio. €", "drei Millionen Euro"},
        {"1 Mio. €", "eine Million Euro"},
        {"2,5 Mrd. $", "zwei Komma fünf Milliarden Dollar"},
        {"500 ¥", "fünfhundert Yen"},
        {"Der Eintritt kostet 12 €.", "Der Eintritt kostet zwölf Euro."},
        {"Es kostet 9,99 €!", "Es kostet neun Euro und neunundneunzig Cent!"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Units that are feminine nouns take "eine" for one: eine Stunde, eine Tonne.
TEST(GermanGrammars, Measures) {
    const grammar_cases::Cases cases = {
        {"1 h", "eine Stunde"},
        {"2 h", "zwei Stunden"},
        {"30 min", "dreißig Minuten"},
        {"1 min", "eine Minute"},
        {"45 s", "fünfundvierzig Sekunden"},
        {"3 t", "drei Tonnen"},
        {"1 t", "eine Tonne"},
        {"250 ml", "zweihundertfünfzig Milliliter"},
        {"1,5 l", "eins Komma fünf Liter"},
        {"75 kg", "fünfundsiebzig Kilogramm"},
        {"1 kg", "ein Kilogramm"},
        {"20 °C", "zwanzig Grad Celsius"},
        {"100 m²", "einhundert Quadratmeter"},
        {"3 m³", "drei Kubikmeter"},
        {"60 W", "sechzig Watt"},
        {"230 V", "zweihundertdreißig Volt"},
        {"5 GB", "fünf Gigabyte"},
        {"2,4 GHz", "zwei Komma vier Gigahertz"},
        {"90 dB", "neunzig Dezibel"},
        {"12 %", "zwölf Prozent"},
        {"0,5 ‰", "null Komma fünf Promille"},
        {"130 km/h", "einhundertdreißig Kilometer pro Stunde"},
        {"1 kWh", "eine Kilowattstunde"},
        {"500 kcal", "fünfhundert Kilokalorien"},
        {"+5 °C", "plus fünf Grad Celsius"},
        {"+2,5 %", "plus zwei Komma fünf Prozent"},
        {"1,5 kg/m²", "eins Komma fünf Kilogramm pro Quadratmeter"},
        {"5 t/h", "fünf Tonnen pro Stunde"},
        {"1 t/h", "eine Tonne pro Stunde"},
        {"Der Raum hat 25 m².", "Der Raum hat fünfundzwanzig Quadratmeter."},
    };
    grammar_cases::expectAll(cases, "de");
}

TEST(GermanGrammars, Dates) {
    const grammar_cases::Cases cases = {
        {"24. Juli 2013", "vierundzwanzigster Juli zweitausenddreizehn"},
        {"1. Mai", "erster Mai"},
        {"31. Dezember 1999", "einunddreißigster Dezember neunzehnhundertneunundneunzig"},
        {"24.07.2013", "vierundzwanzigster Juli zweitausenddreizehn"},
        {"1.1.2000", "erster Januar zweitausend"},
        {"2013-07-24", "vierundzwanzigster Juli zweitausenddreizehn"},
        {"Juli 2013", "Juli zweitausenddreizehn"},
        {"am 24. Juli 2013", "am vierundzwanzigsten Juli zweitausenddreizehn"},
        {"der 3. Oktober 1990", "der dritte Oktober neunzehnhundertneunzig"},
        {"3. Okt. 1990", "dritter Oktober neunzehnhundertneunzig"},
        {"15. März", "fünfzehnter März"},
        {"12. Sept. 2001", "zwölfter September zweitausendeins"},
        {"Im Jahr 2000", "Im Jahr zweitausend"},
        {"seit 1990", "seit neunzehnhundertneunzig"},
        {"1989", "neunzehnhundertneunundachtzig"},
        {"2024", "zweitausendvierundzwanzig"},
        {"Er wurde 1985 geboren.", "Er wurde neunzehnhundertfünfundachtzig geboren."},
        {"vom 1. März", "vom ersten März"},
        {"Berlin, 9. November 1989", "Berlin, neunter November neunzehnhundertneunundachtzig"},
        {"29.02.2024", "neunundzwanzigster Februar zweitausendvierundzwanzig"},
        {"Dezember 2020", "Dezember zweitausendzwanzig"},
        {"beim 2. Januar", "beim zweiten Januar"},
        {"24.7.", "vierundzwanzigster Juli"},
        {"am 24.7.", "am vierundzwanzigsten Juli"},
    };
    grammar_cases::expectAll(cases, "de");
}

TEST(GermanGrammars, Times) {
    const grammar_cases::Cases cases = {
        {"14:30 Uhr", "vierzehn Uhr dreißig"},
        {"14.30 Uhr", "vierzehn Uhr dreißig"},
        {"8 Uhr", "acht Uhr"},
        {"um 8 Uhr", "um acht Uhr"},
        {"0:00", "null Uhr"},
        {"12:00 Uhr", "zwölf Uhr"},
        {"12:15", "zwölf Uhr fünfzehn"},
        {"9:05", "neun Uhr fünf"},
        {"23:45 Uhr", "dreiundzwanzig Uhr fünfundvierzig"},
        {"1:01", "ein Uhr eins"},
        {"7.45 Uhr", "sieben Uhr fünfundvierzig"},
        {"18 Uhr", "achtzehn Uhr"},
        {"21:00", "einundzwanzig Uhr"},
        {"6:30", "sechs Uhr dreißig"},
        {"16:20 Uhr", "sechzehn Uhr zwanzig"},
        {"10:10", "zehn Uhr zehn"},
        {"13:13", "dreizehn Uhr dreizehn"},
        {"22.00 Uhr", "zweiundzwanzig Uhr"},
        {"5:59", "fünf Uhr neunundfünfzig"},
        {"20:08", "zwanzig Uhr acht"},
        {"14:30:15", "vierzehn Uhr dreißig und fünfzehn Sekunden"},
        {"14:30:01 Uhr", "vierzehn Uhr dreißig und eine Sekunde"},
        {"9:05:00", "neun Uhr fünf"},
        {"Der Zug fährt um 17:42 Uhr ab.", "Der Zug fährt um siebzehn Uhr zweiundvierzig ab."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Telephone numbers are said digit by digit.
TEST(GermanGrammars, TelephoneNumbers) {
    const grammar_cases::Cases cases = {
        {"+49 30 1234567", "plus vier neun drei null eins zwei drei vier fünf sechs sieben"},
        {"+49 (0)30 1234567", "plus vier neun drei null eins zwei drei vier fünf sechs sieben"},
        {"030 1234567", "null drei null eins zwei drei vier fünf sechs sieben"},
        {"030/1234567", "null drei null eins zwei drei vier fünf sechs sieben"},
        {"0176 12345678", "null eins sieben sechs eins zwei drei vier fünf sechs sieben acht"},
        {"0176-12345678", "null eins sieben sechs eins zwei drei vier fünf sechs sieben acht"},
        {"(030) 1234567", "null drei null eins zwei drei vier fünf sechs sieben"},
        {"+41 44 123 45 67", "plus vier eins vier vier eins zwei drei vier fünf sechs sieben"},
        {"+43 1 234567", "plus vier drei eins zwei drei vier fünf sechs sieben"},
        {"089 12 34 56", "null acht neun eins zwei drei vier fünf sechs"},
        {"+49 89 987654", "plus vier neun acht neun neun acht sieben sechs fünf vier"},
        {"0221 9876543", "null zwei zwei eins neun acht sieben sechs fünf vier drei"},
        {"+49-30-1234567", "plus vier neun drei null eins zwei drei vier fünf sechs sieben"},
        {"040 555 0199", "null vier null fünf fünf fünf null eins neun neun"},
        {"0800 1234567", "null acht null null eins zwei drei vier fünf sechs sieben"},
        {"(0221) 12 34 56", "null zwei zwei eins eins zwei drei vier fünf sechs"},
        {"+1 555 123 4567", "plus eins fünf fünf fünf eins zwei drei vier fünf sechs sieben"},
        {"555-123-4567", "fünf fünf fünf eins zwei drei vier fünf sechs sieben"},
        {"0711/555 12", "null sieben eins eins fünf fünf fünf eins zwei"},
        {"+44 20 7946 0958", "plus vier vier zwei null sieben neun vier sechs null neun fünf acht"},
        {"Ruf mich unter 030 1234567 an.", "Ruf mich unter null drei null eins zwei drei vier fünf sechs sieben an."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Addresses are spelled letter by letter, with the parts German says as words (gmail, com, web).
TEST(GermanGrammars, ElectronicAddresses) {
    const grammar_cases::Cases cases = {
        {"abc@gmail.com", "a b c at g mail punkt com"},
        {"info@beispiel.de", "info at b e i s p i e l punkt d e"},
        {"max.muster@gmx.de", "m a x punkt m u s t e r at g m x punkt d e"},
        {"a.b@c.com", "a punkt b at c punkt com"},
        {"kontakt@firma-xy.de", "k o n t a k t at f i r m a bindestrich x y punkt d e"},
        {"user_1@web.de", "u s e r unterstrich eins at web punkt d e"},
        {"test123@gmail.com", "t e s t eins zwei drei at g mail punkt com"},
        {"anna+news@outlook.com", "a n n a plus news at outlook punkt com"},
        {"ABC@GMAIL.COM", "a b c at g m a i l punkt c o m"},
        {"www.spiegel.de", "w w w punkt s p i e g e l punkt d e"},
        {"https://www.google.de", "h t t p s doppelpunkt slash slash w w w punkt google punkt d e"},
        {"http://example.com/index", "h t t p doppelpunkt slash slash e x a m p l e punkt com slash i n d e x"},
        {"www.bahn.de/reisen", "w w w punkt b a h n punkt d e slash r e i s e n"},
        {"https://de.wikipedia.org", "h t t p s doppelpunkt slash slash d e punkt wikipedia punkt org"},
        {"beispiel.de", "b e i s p i e l punkt d e"},
        {"shop.example.net", "shop punkt e x a m p l e punkt net"},
        {"www.uni-bonn.de", "w w w punkt u n i bindestrich b o n n punkt d e"},
        {"mail@t-online.de", "mail at t bindestrich online punkt d e"},
        {"x_y.z@yahoo.com", "x unterstrich y punkt z at yahoo punkt com"},
        {"http://192.example.org/a/b", "h t t p doppelpunkt slash slash eins neun zwei punkt e x a m p l e punkt org slash a slash b"},
        {"Schreib an abc@gmail.com.", "Schreib an a b c at g mail punkt com."},
        {"Mehr auf www.zdf.de!", "Mehr auf w w w punkt z d f punkt d e!"},
    };
    grammar_cases::expectAll(cases, "de");
}

TEST(GermanGrammars, Abbreviations) {
    const grammar_cases::Cases cases = {
        {"z.B.", "zum Beispiel"},
        {"z. B. heute", "zum Beispiel heute"},
        {"usw.", "und so weiter"},
        {"bzw.", "beziehungsweise"},
        {"d.h.", "das heißt"},
        {"d. h. also", "das heißt also"},
        {"u.a.", "unter anderem"},
        {"ca. 5 km", "circa fünf Kilometer"},
        {"etc.", "et cetera"},
        {"evtl.", "eventuell"},
        {"ggf.", "gegebenenfalls"},
        {"inkl. MwSt.", "inklusive Mehrwertsteuer"},
        {"vgl.", "vergleiche"},
        {"Nr. 5", "Nummer fünf"},
        {"Tel. 030 1234567", "Telefon null drei null eins zwei drei vier fünf sechs sieben"},
        {"Hauptstr. 5", "Hauptstraße fünf"},
        {"Dr. Müller", "Doktor Müller"},
        {"Prof. Dr. Schmidt", "Professor Doktor Schmidt"},
        {"Hr. Meier", "Herr Meier"},
        {"St. Pauli", "Sankt Pauli"},
        {"im 19. Jh.", "im neunzehnten Jahrhundert"},
        {"5 Mio. Einwohner", "fünf Millionen Einwohner"},
        {"1 Mio. Einwohner", "eine Million Einwohner"},
        {"2,5 Mrd. Menschen", "zwei Komma fünf Milliarden Menschen"},
        {"u.U.", "unter Umständen"},
        {"v. Chr.", "vor Christus"},
        {"§ 3", "Paragraf drei"},
        {"Müller & Söhne", "Müller und Söhne"},
        {"Z.B. so", "Zum Beispiel so"},
        {"S. 12", "Seite zwölf"},
        {"S. Müller", "S. Müller"},
        {"Bd. 2, 3. Aufl.", "Band zwei, dritte Auflage"},
        {"S. 12 ff.", "Seite zwölf folgende"},
        {"2.000 m ü. NN", "zweitausend Meter über Normalnull"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Rulers are said with "der" (or "die") and their ordinal; chapters and parts with the number; a Roman
// ordinal before a noun as a written one.
TEST(GermanGrammars, RomanNumerals) {
    const grammar_cases::Cases cases = {
        {"Ludwig XIV.", "Ludwig der vierzehnte"},
        {"Heinrich VIII. hatte sechs Frauen.", "Heinrich der achte hatte sechs Frauen."},
        {"Friedrich II.", "Friedrich der zweite"},
        {"Wilhelm I.", "Wilhelm der erste"},
        {"Karl V", "Karl der fünfte"},
        {"Elisabeth II.", "Elisabeth die zweite"},
        {"Johannes Paul II.", "Johannes Paul der zweite"},
        {"Benedikt XVI.", "Benedikt der sechzehnte"},
        {"Napoleon III.", "Napoleon der dritte"},
        {"Otto I.", "Otto der erste"},
        {"Kapitel IV", "Kapitel vier"},
        {"Teil III", "Teil drei"},
        {"Band XII", "Band zwölf"},
        {"Akt V", "Akt fünf"},
        {"der II. Weltkrieg", "der zweite Weltkrieg"},
        {"im XX. Jahrhundert", "im zwanzigsten Jahrhundert"},
        {"im XIX. Jh.", "im neunzehnten Jahrhundert"},
        {"die III. Liga", "die dritte Liga"},
        {"XXI. Olympiade", "einundzwanzigste Olympiade"},
        {"V. Putin", "V. Putin"},
        {"Ludwig XIV. regierte lange.", "Ludwig der vierzehnte regierte lange."},
    };
    grammar_cases::expectAll(cases, "de");
}

// One agrees with its noun: "eine" before a feminine noun, "einem" and "einer" after a preposition that asks
// for the dative.
TEST(GermanGrammars, OneBeforeANoun) {
    const grammar_cases::Cases cases = {
        {"mit 1 Hund", "mit einem Hund"},
        {"Ich gehe mit 1 Freundin aus.", "Ich gehe mit einer Freundin aus."},
        {"von 1 Tag zum anderen", "von einem Tag zum anderen"},
        {"in 1 Stunde", "in einer Stunde"},
        {"auf 1 Tisch", "auf einem Tisch"},
        {"nach 1 Woche", "nach einer Woche"},
        {"seit 1 Jahr", "seit einem Jahr"},
        {"aus 1 Flasche", "aus einer Flasche"},
        {"bei 1 Freund", "bei einem Freund"},
        {"1 Lehrerin", "eine Lehrerin"},
        {"1 Termin", "ein Termin"},
        {"1 Woche", "eine Woche"},
        {"1 Buch", "ein Buch"},
        {"1 Meinung", "eine Meinung"},
        {"1 Gesellschaft", "eine Gesellschaft"},
        {"1 Möglichkeit", "eine Möglichkeit"},
        {"1 Tasse Kaffee", "eine Tasse Kaffee"},
        {"1 Liter", "ein Liter"},
        {"1 Name", "ein Name"},
        {"mit 2 Hunden", "mit zwei Hunden"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A dash between two numbers is said "bis"; four digits from 1100 to 1999 are years there too.
TEST(GermanGrammars, Ranges) {
    const grammar_cases::Cases cases = {
        {"10-20", "zehn bis zwanzig"},
        {"1990-2000", "neunzehnhundertneunzig bis zweitausend"},
        {"1914–1918", "neunzehnhundertvierzehn bis neunzehnhundertachtzehn"},
        {"10-20 km", "zehn bis zwanzig Kilometer"},
        {"5–10 €", "fünf bis zehn Euro"},
        {"20 - 30 %", "zwanzig bis dreißig Prozent"},
        {"3-4 Tage", "drei bis vier Tage"},
        {"2010-2020", "zweitausendzehn bis zweitausendzwanzig"},
        {"100-200 g", "einhundert bis zweihundert Gramm"},
        {"Öffnungszeiten 9-17", "Öffnungszeiten neun bis siebzehn"},
        {"1-2", "eins bis zwei"},
        {"5 – 7", "fünf bis sieben"},
        {"1939-1945", "neunzehnhundertneununddreißig bis neunzehnhundertfünfundvierzig"},
        {"50-60 kg", "fünfzig bis sechzig Kilogramm"},
        {"10-15 min", "zehn bis fünfzehn Minuten"},
        {"1.000-2.000 €", "eintausend bis zweitausend Euro"},
        {"18-25 Jahre", "achtzehn bis fünfundzwanzig Jahre"},
        {"2-3 l", "zwei bis drei Liter"},
        {"Seiten 12-15", "Seiten zwölf bis fünfzehn"},
        {"Im Zeitraum 2015-2019 stieg der Wert.", "Im Zeitraum zweitausendfünfzehn bis zweitausendneunzehn stieg der Wert."},
        // Three numbers or more keep their hyphens.
        {"1-2-3", "eins-zwei-drei"},
        {"10-20-30-40", "zehn-zwanzig-dreißig-vierzig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Dates in the other forms German text writes them: months abbreviated without their full stop (Okt) or in the
// Austrian way (Jän.), a day touching its month (1.Januar), month and year in digits, the year first with
// slashes or without padding, two days before one month (vom 1. bis 3. Mai), and "ab", "seit" and "bis" before
// a date, which ask for their own case.
TEST(GermanGrammars, DatesInTheirOtherWrittenForms) {
    const grammar_cases::Cases cases = {
        {"1. Jan 2020", "erster Januar zweitausendzwanzig"},
        {"3. Okt 1990", "dritter Oktober neunzehnhundertneunzig"},
        {"12. Sep 2001", "zwölfter September zweitausendeins"},
        {"24. Dez", "vierundzwanzigster Dezember"},
        {"5. Febr. 2020", "fünfter Februar zweitausendzwanzig"},
        {"1. Jän. 2021", "erster Jänner zweitausendeinundzwanzig"},
        {"3. OKT. 2020", "dritter Oktober zweitausendzwanzig"},
        {"1.Januar 2020", "erster Januar zweitausendzwanzig"},
        {"24.Dezember", "vierundzwanzigster Dezember"},
        {"01/2020", "Januar zweitausendzwanzig"},
        {"03.2020", "März zweitausendzwanzig"},
        {"12/2019", "Dezember zweitausendneunzehn"},
        {"2020/01/05", "fünfter Januar zweitausendzwanzig"},
        {"2020-1-5", "fünfter Januar zweitausendzwanzig"},
        {"vom 1. bis 3. Mai", "vom ersten bis dritten Mai"},
        {"1.–3. Mai 2020", "erster bis dritter Mai zweitausendzwanzig"},
        {"am 1. und 2. Juni", "am ersten und zweiten Juni"},
        {"bis 31.12.2020", "bis einunddreißigsten Dezember zweitausendzwanzig"},
        {"ab 1.1.2021", "ab erstem Januar zweitausendeinundzwanzig"},
        {"seit 3. Oktober", "seit drittem Oktober"},
        {"14/07", "vierzehnter Juli"},
        {"Okt 2020", "Oktober zweitausendzwanzig"},
        {"Die Frist endet am 30. Sept 2024.", "Die Frist endet am dreißigsten September zweitausendvierundzwanzig."},
        {"Mo., 1. Januar 2024", "Montag, erster Januar zweitausendvierundzwanzig"},
        {"Fr., 3. Mai", "Freitag, dritter Mai"},
        {"Sa. 24.12.2022", "Samstag vierundzwanzigster Dezember zweitausendzweiundzwanzig"},
        {"Saison 2021/22", "Saison zweitausendeinundzwanzig zweiundzwanzig"},
        {"2019/2020", "zweitausendneunzehn zweitausendzwanzig"},
        {"Juli '69", "Juli neunundsechzig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Times with "h" after their minutes (14:30 h; "14 h" alone stays hours), with a point after "um" (um 13.45),
// 24:00, a time zone spelled letter by letter with its offset, and ranges of times ("9–17 Uhr").
TEST(GermanGrammars, TimesWithZonesAndRanges) {
    const grammar_cases::Cases cases = {
        {"24:00 Uhr", "vierundzwanzig Uhr"},
        {"24:00", "vierundzwanzig Uhr"},
        {"14:30 h", "vierzehn Uhr dreißig"},
        {"14:30h", "vierzehn Uhr dreißig"},
        {"14.30 h", "vierzehn Uhr dreißig"},
        {"14:30 Uhr MEZ", "vierzehn Uhr dreißig M E Z"},
        {"14:30 MEZ", "vierzehn Uhr dreißig M E Z"},
        {"9:00 Uhr MESZ", "neun Uhr M E S Z"},
        {"14:30 UTC", "vierzehn Uhr dreißig U T C"},
        {"18:00 CET", "achtzehn Uhr C E T"},
        {"20:15 CEST", "zwanzig Uhr fünfzehn C E S T"},
        {"15:00 GMT", "fünfzehn Uhr G M T"},
        {"10:00 EST", "zehn Uhr E S T"},
        {"8:45 PST", "acht Uhr fünfundvierzig P S T"},
        {"um 20 Uhr MEZ", "um zwanzig Uhr M E Z"},
        {"14:30 UTC+1", "vierzehn Uhr dreißig U T C plus eins"},
        {"14:30 UTC-5", "vierzehn Uhr dreißig U T C minus fünf"},
        {"12:00 GMT+2", "zwölf Uhr G M T plus zwei"},
        {"6:00 UTC+05:30", "sechs Uhr U T C plus fünf dreißig"},
        {"9–17 Uhr", "neun bis siebzehn Uhr"},
        {"9:00–17:00 Uhr", "neun Uhr bis siebzehn Uhr"},
        {"9:00-17:00", "neun Uhr bis siebzehn Uhr"},
        {"8 - 12 Uhr", "acht bis zwölf Uhr"},
        {"14:30:15 MEZ", "vierzehn Uhr dreißig und fünfzehn Sekunden M E Z"},
        {"Die Sendung beginnt um 20:15 Uhr MESZ.", "Die Sendung beginnt um zwanzig Uhr fünfzehn M E S Z."},
        {"um 13.45", "um dreizehn Uhr fünfundvierzig"},
        {"ab 18.30", "ab achtzehn Uhr dreißig"},
        {"gegen 9.15", "gegen neun Uhr fünfzehn"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Addresses with umlauts, endings beyond the country codes (.berlin, .online), a query, a fragment, a port, a
// path with "~" or "%", ftp and mailto, and addresses of four numbers.
TEST(GermanGrammars, AddressesWithQueriesPortsAndNumbers) {
    const grammar_cases::Cases cases = {
        {"www.müller.de", "w w w punkt m ü l l e r punkt d e"},
        {"jörg@böhm.de", "j ö r g at b ö h m punkt d e"},
        {"info@firma.berlin", "info at f i r m a punkt berlin"},
        {"kontakt@agentur.online", "k o n t a k t at a g e n t u r punkt online"},
        {"www.beispiel.shop", "w w w punkt b e i s p i e l punkt shop"},
        {"https://meine.app", "h t t p s doppelpunkt slash slash m e i n e punkt app"},
        {"hallo@studio.design", "h a l l o at s t u d i o punkt design"},
        {"www.example.de/suche?q=test", "w w w punkt e x a m p l e punkt d e slash s u c h e fragezeichen q gleich t e s t"},
        {"https://www.youtube.com/watch?v=abc123", "h t t p s doppelpunkt slash slash w w w punkt youtube punkt com slash w a t c h fragezeichen v gleich a b c eins zwei drei"},
        {"www.example.de/seite#kontakt", "w w w punkt e x a m p l e punkt d e slash s e i t e raute k o n t a k t"},
        {"www.example.de/a?x=1&y=2", "w w w punkt e x a m p l e punkt d e slash a fragezeichen x gleich eins und y gleich zwei"},
        {"http://localhost:8080", "h t t p doppelpunkt slash slash l o c a l h o s t doppelpunkt acht null acht null"},
        {"https://www.example.com:8443/login", "h t t p s doppelpunkt slash slash w w w punkt e x a m p l e punkt com doppelpunkt acht vier vier drei slash l o g i n"},
        {"ftp://ftp.example.de/datei.zip", "f t p doppelpunkt slash slash f t p punkt e x a m p l e punkt d e slash d a t e i punkt z i p"},
        {"192.168.0.1", "eins neun zwei punkt eins sechs acht punkt null punkt eins"},
        {"http://192.168.0.1/admin", "h t t p doppelpunkt slash slash eins neun zwei punkt eins sechs acht punkt null punkt eins slash a d m i n"},
        {"www.example.de/~user", "w w w punkt e x a m p l e punkt d e slash tilde u s e r"},
        {"www.example.de/100%25", "w w w punkt e x a m p l e punkt d e slash eins null null prozent zwei fünf"},
        {"mailto:abc@gmail.com", "mailto doppelpunkt a b c at g mail punkt com"},
        {"https://www.example.de/über-uns", "h t t p s doppelpunkt slash slash w w w punkt e x a m p l e punkt d e slash ü b e r bindestrich u n s"},
        {"Öffne http://localhost:3000 im Browser.", "Öffne h t t p doppelpunkt slash slash l o c a l h o s t doppelpunkt drei null null null im Browser."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Decimals in ranges, after the minus sign of typesetting (−3,5) and "±", grouped by spaces or apostrophes,
// written with a point as programs write them (said "Punkt"), and before an abbreviated scale without its
// full stop (3,5 Mio).
TEST(GermanGrammars, DecimalsInTheirOtherWrittenForms) {
    const grammar_cases::Cases cases = {
        {"1,5-2,5", "eins Komma fünf bis zwei Komma fünf"},
        {"1,5–2,5 %", "eins Komma fünf bis zwei Komma fünf Prozent"},
        {"0,5 - 1,5 l", "null Komma fünf bis eins Komma fünf Liter"},
        {"−3,5", "minus drei Komma fünf"},
        {"–2,5", "minus zwei Komma fünf"},
        {"−0,5 °C", "minus null Komma fünf Grad Celsius"},
        {"−1.234,5", "minus eintausendzweihundertvierunddreißig Komma fünf"},
        {"±0,5", "plus minus null Komma fünf"},
        {"± 1,5 %", "plus minus eins Komma fünf Prozent"},
        {"1 234,56", "eintausendzweihundertvierunddreißig Komma fünf sechs"},
        {"12 345,6", "zwölftausenddreihundertfünfundvierzig Komma sechs"},
        {"1 234 567,89", "eine million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig Komma acht neun"},
        {"1'234,50", "eintausendzweihundertvierunddreißig Komma fünf null"},
        {"3.14", "drei Punkt eins vier"},
        {"0.5", "null Punkt fünf"},
        {"Version 2.1", "Version zwei Punkt eins"},
        {"-0.25", "minus null Punkt zwei fünf"},
        {"3,5 Mio", "drei Komma fünf Millionen"},
        {"1,5 Mrd", "eins Komma fünf Milliarden"},
        {"2,5 Mio Einwohner", "zwei Komma fünf Millionen Einwohner"},
        {"12,5 ± 0,5", "zwölf Komma fünf plus minus null Komma fünf"},
        {"Der Wert stieg um ±0,3 Prozentpunkte.", "Der Wert stieg um plus minus null Komma drei Prozentpunkte."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Money with its cents after a point (3.99 €, as shops and programs write it) and with the currency written as a
// word after cents (2,50 Euro): said as the grammar says money, "zwei Euro und fünfzig Cent". After "um", "bis"
// and "ab" such an amount stays money, not a time; without a currency "um 2.50" stays a time.
TEST(GermanGrammars, MoneyWithCentsAfterAPointOrBeforeACurrencyWord) {
    const grammar_cases::Cases cases = {
        {"um 2.50 Euro", "um zwei Euro und fünfzig Cent"},
        {"Um 2.50 Euro", "Um zwei Euro und fünfzig Cent"},
        {"um 2.50 €", "um zwei Euro und fünfzig Cent"},
        {"bis 4.99 €", "bis vier Euro und neunundneunzig Cent"},
        {"ab 9.90 Euro im Monat", "ab neun Euro und neunzig Cent im Monat"},
        {"Das kostet 3.99 €.", "Das kostet drei Euro und neunundneunzig Cent."},
        {"Es kostet 12.50 EUR.", "Es kostet zwölf Euro und fünfzig Cent."},
        {"0.99 €", "neunundneunzig Cent"},
        {"$1.50", "ein Dollar und fünfzig Cent"},
        {"2,50 Euro", "zwei Euro und fünfzig Cent"},
        {"1,01 Euro", "ein Euro und ein Cent"},
        {"0,50 Euro", "fünfzig Cent"},
        {"1,99 Dollar", "ein Dollar und neunundneunzig Cent"},
        {"2,05 Franken", "zwei Franken und fünf Rappen"},
        {"3,20 Pfund", "drei Pfund und zwanzig Pence"},
        {"Er zahlte 7,80 Euro für das Ticket.", "Er zahlte sieben Euro und achtzig Cent für das Ticket."},
        {"10.00 €", "zehn Euro"},
        // Unchanged: a whole amount before the word, grouping dots, a time after "um" without a currency.
        {"5 Euro", "fünf Euro"},
        {"1.500 €", "eintausendfünfhundert Euro"},
        {"um 14.30", "um vierzehn Uhr dreißig"},
        {"um 2.50", "um zwei Uhr fünfzig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Versions and sections (three numbers or more joined by points) are said with "Punkt" between the numbers, not
// read as a day and a month before a number; dates with a two-digit year stay dates, numbers grouped by points
// stay numbers, addresses of four numbers stay spelled.
TEST(GermanGrammars, NumbersJoinedByPointsAndShortYearDates) {
    const grammar_cases::Cases cases = {
        {"Version 1.2.3", "Version eins Punkt zwei Punkt drei"},
        {"Version 2.0.1", "Version zwei Punkt null Punkt eins"},
        {"§ 3.1.2", "Paragraf drei Punkt eins Punkt zwei"},
        {"Kapitel 1.2.3.", "Kapitel eins Punkt zwei Punkt drei."},
        {"Abschnitt 4.1.2 gilt.", "Abschnitt vier Punkt eins Punkt zwei gilt."},
        {"v1.2.3", "v eins Punkt zwei Punkt drei"},
        {"um 1.2.3", "um eins Punkt zwei Punkt drei"},
        {"03/06/24", "dritter Juni vierundzwanzig"},
        {"1.2.24", "erster Februar vierundzwanzig"},
        {"05.06.24", "fünfter Juni vierundzwanzig"},
        {"05.06.08", "fünfter Juni null acht"},
        {"am 05.06.24", "am fünften Juni vierundzwanzig"},
        {"Am 1.2.99 kam er.", "Am ersten Februar neunundneunzig kam er."},
        {"31.12.99", "einunddreißigster Dezember neunundneunzig"},
        {"1.1.2024", "erster Januar zweitausendvierundzwanzig"},
        {"1.234.567", "eine million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig"},
        {"192.168.0.1", "eins neun zwei punkt eins sechs acht punkt null punkt eins"},
        {"Version 2.1", "Version zwei Punkt eins"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Ranges of times written with a point, the clock word after the second only: both ends are times.
TEST(GermanGrammars, TimeRangesWrittenWithPoints) {
    const grammar_cases::Cases cases = {
        {"8.00-16.00 Uhr", "acht Uhr bis sechzehn Uhr"},
        {"8.00–16.00 Uhr", "acht Uhr bis sechzehn Uhr"},
        {"9.30 bis 12.00 Uhr", "neun Uhr dreißig bis zwölf Uhr"},
        {"von 8.00 bis 16.00 Uhr", "von acht Uhr bis sechzehn Uhr"},
        {"Geöffnet 9.00 - 18.30 Uhr", "Geöffnet neun Uhr bis achtzehn Uhr dreißig"},
        {"7.30-8.15 h", "sieben Uhr dreißig bis acht Uhr fünfzehn"},
        {"Sprechzeiten 14.00-17.30 Uhr.", "Sprechzeiten vierzehn Uhr bis siebzehn Uhr dreißig."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Two numbers with a colon that are no time (scores, scales, ratios) are said with "zu"; times stay times.
TEST(GermanGrammars, ScoresAndRatiosWithAColon) {
    const grammar_cases::Cases cases = {
        {"Das Spiel endete 3:1.", "Das Spiel endete drei zu eins."},
        {"Er gewann mit 2:0.", "Er gewann mit zwei zu null."},
        {"Maßstab 1:100", "Maßstab eins zu einhundert"},
        {"im Verhältnis 1:2", "im Verhältnis eins zu zwei"},
        {"16:9", "sechzehn zu neun"},
        {"10:3", "zehn zu drei"},
        {"1:30", "ein Uhr dreißig"},
        {"2:05", "zwei Uhr fünf"},
        {"14:30 Uhr", "vierzehn Uhr dreißig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A range of abbreviated weekdays, with or without their full stops: "Mo.-Fr." is Montag bis Freitag (it was read
// as "Mo.- Frau"); a weekday before a date and "Fr." before a name stay as they were.
TEST(GermanGrammars, RangesOfWeekdays) {
    const grammar_cases::Cases cases = {
        {"Mo.-Fr.", "Montag bis Freitag"},
        {"Mo.–Fr. 8–17 Uhr", "Montag bis Freitag acht bis siebzehn Uhr"},
        {"Öffnungszeiten: Mo-Fr 9-18 Uhr", "Öffnungszeiten: Montag bis Freitag neun bis achtzehn Uhr"},
        {"Mo.-Fr. 8.00-17.00 Uhr", "Montag bis Freitag acht Uhr bis siebzehn Uhr"},
        {"Sa.-So. geschlossen", "Samstag bis Sonntag geschlossen"},
        {"Mo. bis Fr.", "Montag bis Freitag"},
        {"Di - Do", "Dienstag bis Donnerstag"},
        {"Fr. Müller", "Frau Müller"},
        {"am Fr., 3. Mai", "am Freitag, dritter Mai"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Two ordinals before one noun ("1.-3. Platz": erster bis dritter Platz, it was "eins.-dritter Platz"), after an
// article in its case; two days before a month stay a date. A decade joined to its noun by a hyphen
// ("1990er-Jahre") is said as the decade and the noun, not as a year and "er-Jahre".
TEST(GermanGrammars, RangesOfOrdinalsAndDecadesWithAHyphen) {
    const grammar_cases::Cases cases = {
        {"1.-3. Platz", "erster bis dritter Platz"},
        {"1.–3. Klasse", "erste bis dritte Klasse"},
        {"2. bis 4. Stock", "zweiter bis vierter Stock"},
        {"der 1.-3. Platz", "der erste bis dritte Platz"},
        {"im 2.-4. Stock", "im zweiten bis vierten Stock"},
        {"vom 1.-3. Mai", "vom ersten bis dritten Mai"},
        {"1.–3. Mai 2024", "erster bis dritter Mai zweitausendvierundzwanzig"},
        {"3. Platz", "dritter Platz"},
        {"in den 1990er-Jahren", "in den neunzehnhundertneunziger Jahren"},
        {"die 80er-Jahre", "die achtziger Jahre"},
        {"die 80er- und 90er-Jahre", "die achtziger und neunziger Jahre"},
        {"1990er Jahre", "neunzehnhundertneunziger Jahre"},
        {"80er", "achtziger"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A number joined to "x" or "×" counts times: "2x pro Woche" is zweimal pro Woche (it was "zwei x").
TEST(GermanGrammars, TimesWrittenWithX) {
    const grammar_cases::Cases cases = {
        {"2x pro Woche", "zweimal pro Woche"},
        {"3x täglich", "dreimal täglich"},
        {"1x", "einmal"},
        {"3× im Jahr", "dreimal im Jahr"},
        {"21x", "einundzwanzigmal"},
        {"Nimm die Tablette 2x am Tag.", "Nimm die Tablette zweimal am Tag."},
        {"XXL", "XXL"},
    };
    grammar_cases::expectAll(cases, "de");
}

// An ordinal without an article before a neuter noun ends in "-es": "20. Jh." is zwanzigstes Jahrhundert (it was
// "zwanzigster"); with an article, and before other nouns, the endings stay as they were.
TEST(GermanGrammars, OrdinalsBeforeNeuterNouns) {
    const grammar_cases::Cases cases = {
        {"20. Jh.", "zwanzigstes Jahrhundert"},
        {"3. Mal", "drittes Mal"},
        {"3. Kapitel", "drittes Kapitel"},
        {"2. Spiel", "zweites Spiel"},
        {"5. Jahr", "fünftes Jahr"},
        {"im 20. Jh.", "im zwanzigsten Jahrhundert"},
        {"Das 3. Mal", "Das dritte Mal"},
        {"Das 21. Jahrhundert", "Das einundzwanzigste Jahrhundert"},
        {"3. Platz", "dritter Platz"},
        {"2. Halbzeit", "zweite Halbzeit"},
    };
    grammar_cases::expectAll(cases, "de");
}

// After a word that names a version or a section, numbers joined by points are one: no date of a two-digit year
// (Firmware 10.4.12), no address read digit by digit (Abschnitt 2.3.1.4).
TEST(GermanGrammars, NumbersJoinedByPointsAfterAVersionOrSectionWord) {
    const grammar_cases::Cases cases = {
        {"Firmware 10.4.12", "Firmware zehn Punkt vier Punkt zwölf"},
        {"Update 10.4.12", "Update zehn Punkt vier Punkt zwölf"},
        {"Version 2.10.12", "Version zwei Punkt zehn Punkt zwölf"},
        {"Version 3.11.21", "Version drei Punkt elf Punkt einundzwanzig"},
        {"Die Firmware 1.2.20 behebt den Fehler.", "Die Firmware eins Punkt zwei Punkt zwanzig behebt den Fehler."},
        {"Installieren Sie Update 12.1.23 noch heute.", "Installieren Sie Update zwölf Punkt eins Punkt dreiundzwanzig noch heute."},
        {"Release 5.12.24 ist erschienen.", "Release fünf Punkt zwölf Punkt vierundzwanzig ist erschienen."},
        {"Build 1.3.14", "Build eins Punkt drei Punkt vierzehn"},
        {"Patch 11.10.19", "Patch elf Punkt zehn Punkt neunzehn"},
        {"Kernel 6.1.12", "Kernel sechs Punkt eins Punkt zwölf"},
        {"v10.4.12", "v zehn Punkt vier Punkt zwölf"},
        {"V2.1.19", "V zwei Punkt eins Punkt neunzehn"},
        {"Software 4.2.11", "Software vier Punkt zwei Punkt elf"},
        {"Abschnitt 2.3.1.4", "Abschnitt zwei Punkt drei Punkt eins Punkt vier"},
        {"Siehe Abschnitt 1.2.3.4 für Details.", "Siehe Abschnitt eins Punkt zwei Punkt drei Punkt vier für Details."},
        {"Kapitel 3.1.2.5", "Kapitel drei Punkt eins Punkt zwei Punkt fünf"},
        {"Paragraph 10.1.1.2", "Paragraph zehn Punkt eins Punkt eins Punkt zwei"},
        {"Ziffer 4.3.2.1", "Ziffer vier Punkt drei Punkt zwei Punkt eins"},
        {"§ 12.3.4.5", "Paragraf zwölf Punkt drei Punkt vier Punkt fünf"},
        {"Kap. 2.3.1.4", "Kapitel zwei Punkt drei Punkt eins Punkt vier"},
        {"Abs. 1.2.3.4", "Absatz eins Punkt zwei Punkt drei Punkt vier"},
        {"Nr. 1.1.1.1", "Nummer eins Punkt eins Punkt eins Punkt eins"},
        {"Tabelle 3.2.1.12", "Tabelle drei Punkt zwei Punkt eins Punkt zwölf"},
        {"Abbildung 1.2.3.10", "Abbildung eins Punkt zwei Punkt drei Punkt zehn"},
        {"Anhang 5.1.2.3", "Anhang fünf Punkt eins Punkt zwei Punkt drei"},
        {"Artikel 10.4.12", "Artikel zehn Punkt vier Punkt zwölf"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Amounts below zero keep their minus, said before the amount.
TEST(GermanGrammars, AmountsOfMoneyBelowZero) {
    const grammar_cases::Cases cases = {
        {"-20 €", "minus zwanzig Euro"},
        {"-5 €", "minus fünf Euro"},
        {"−20 €", "minus zwanzig Euro"},
        {"–20 €", "minus zwanzig Euro"},
        {"-1 €", "minus ein Euro"},
        {"-5,50 €", "minus fünf Euro und fünfzig Cent"},
        {"-0,50 €", "minus fünfzig Cent"},
        {"-150,00 €", "minus einhundertfünfzig Euro"},
        {"Kontostand: -150,00 €", "Kontostand: minus einhundertfünfzig Euro"},
        {"Der Saldo liegt bei -1.250,75 €.", "Der Saldo liegt bei minus eintausendzweihundertfünfzig Euro und fünfundsiebzig Cent."},
        {"-3,99 €", "minus drei Euro und neunundneunzig Cent"},
        {"-100 $", "minus einhundert Dollar"},
        {"-50 USD", "minus fünfzig Dollar"},
        {"-10 CHF", "minus zehn Franken"},
        {"−1.000 €", "minus eintausend Euro"},
        {"-2.500,00 €", "minus zweitausendfünfhundert Euro"},
        {"Verlust: -12,50 €", "Verlust: minus zwölf Euro und fünfzig Cent"},
        {"Das Konto steht auf -300 €.", "Das Konto steht auf minus dreihundert Euro."},
        {"-€20", "minus zwanzig Euro"},
        {"-7 £", "minus sieben Pfund"},
        {"-99,99 €", "minus neunundneunzig Euro und neunundneunzig Cent"},
        {"Der Kurs fiel auf -0,75 €.", "Der Kurs fiel auf minus fünfundsiebzig Cent."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A day and a month with dots that end a sentence keep its full stop; ranges of ordinals before neuter nouns; 3-mal;
// Art. and streets abbreviated before a number; halves agreeing with their noun and article; codes after their word
// digit by digit.
TEST(GermanGrammars, ReadingsMendedInRunningText) {
    const grammar_cases::Cases cases = {
        {"Heute ist der 3.10.", "Heute ist der dritte Oktober."},
        {"Das Treffen ist am 5.6.", "Das Treffen ist am fünften Juni."},
        {"Er kam am 24.12.", "Er kam am vierundzwanzigsten Dezember."},
        {"Der Termin ist der 1.4.", "Der Termin ist der erste April."},
        {"Wir fahren am 15.8.", "Wir fahren am fünfzehnten August."},
        {"Geburtstag: 7.11.", "Geburtstag: siebter November."},
        {"1.-3. Kapitel", "erstes bis drittes Kapitel"},
        {"1.–3. Kapitel", "erstes bis drittes Kapitel"},
        {"2.-4. Jahrhundert", "zweites bis viertes Jahrhundert"},
        {"Wir haben 3-mal gewonnen.", "Wir haben dreimal gewonnen."},
        {"5-mal täglich", "fünfmal täglich"},
        {"Art. 5", "Artikel fünf"},
        {"Siehe Art. 5 GG.", "Siehe Artikel fünf GG."},
        {"gemäß Art. 12 Abs. 1", "gemäß Artikel zwölf Absatz eins"},
        {"Hauptstr. 5", "Hauptstraße fünf"},
        {"Ich wohne in der Hauptstr. 5.", "Ich wohne in der Hauptstraße fünf."},
        {"Bahnhofstr. 12", "Bahnhofstraße zwölf"},
        {"Lindenstr. 3a", "Lindenstraße drei a"},
        {"1/2 Stunde", "eine halbe Stunde"},
        {"eine 1/2 Stunde", "eine halbe Stunde"},
        {"Nach 1/2 Jahr", "Nach einem halben Jahr"},
        {"½ Liter", "ein halber Liter"},
        {"1/2 Pfund", "ein halbes Pfund"},
        {"ISBN 978-3-16-148410-0", "ISBN neun sieben acht drei eins sechs eins vier acht vier eins null null"},
        {"ISBN: 978-3-16-148410-0", "ISBN: neun sieben acht drei eins sechs eins vier acht vier eins null null"},
        {"ISBN 3-16-148410-X", "ISBN drei eins sechs eins vier acht vier eins null X"},
        {"EAN 4006381333931", "EAN vier null null sechs drei acht eins drei drei drei neun drei eins"},
        {"In einer 1/2 Stunde geht es los.", "In einer halben Stunde geht es los."},
        {"Wir brauchen einen 1/2 Tag.", "Wir brauchen einen halben Tag."},
        {"Übermorgen ist der 12.4.", "Übermorgen ist der zwölfte April."},
    };
    grammar_cases::expectAll(cases, "de");
}

// "5,- Euro" is a whole amount; units of electricity, pressure, torque, energy and data rates said in full.
TEST(GermanGrammars, MoneyWithADashForItsCentsAndUnitsOfElectricityPressureAndData) {
    const grammar_cases::Cases cases = {
        {"Das kostet 5,- Euro.", "Das kostet fünf Euro."},
        {"Der Eintritt kostet 12,- Euro.", "Der Eintritt kostet zwölf Euro."},
        {"Nur 1,- Euro pro Stück", "Nur ein Euro pro Stück"},
        {"Der Preis: 1.299,- Euro", "Der Preis: eintausendzweihundertneunundneunzig Euro"},
        {"Die Gebühr beträgt 20,– Franken.", "Die Gebühr beträgt zwanzig Franken."},
        {"Das kostet 99,- Dollar.", "Das kostet neunundneunzig Dollar."},
        {"Der Akku hat 5000 mAh.", "Der Akku hat fünftausend Milliamperestunden."},
        {"Die Batterie hat 12 Ah.", "Die Batterie hat zwölf Amperestunden."},
        {"Die Sicherung hat 16 A.", "Die Sicherung hat sechzehn Ampere."},
        {"Der Strom beträgt 500 mA.", "Der Strom beträgt fünfhundert Milliampere."},
        {"Die Leitung führt 110 kV.", "Die Leitung führt einhundertzehn Kilovolt."},
        {"Der Luftdruck liegt bei 1013 hPa.", "Der Luftdruck liegt bei eintausenddreizehn Hektopascal."},
        {"Der Reifendruck beträgt 2,5 bar.", "Der Reifendruck beträgt zwei Komma fünf Bar."},
        {"Das Drehmoment beträgt 350 Nm.", "Das Drehmoment beträgt dreihundertfünfzig Newtonmeter."},
        {"Der Motor dreht mit 6000 U/min.", "Der Motor dreht mit sechstausend Umdrehungen pro Minute."},
        {"Die Leitung hat 100 Mbit/s.", "Die Leitung hat einhundert Megabit pro Sekunde."},
        {"Ein Riegel hat 900 kJ.", "Ein Riegel hat neunhundert Kilojoule."},
        {"Die Tablette enthält 400 µg.", "Die Tablette enthält vierhundert Mikrogramm."},
        {"Das Signal hat 50 mV.", "Das Signal hat fünfzig Millivolt."},
        {"Der Tarif kostet 10,- Euro.", "Der Tarif kostet zehn Euro."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Months written in lower case, or in capitals with their umlaut, are months: the day before them is an ordinal.
TEST(GermanGrammars, DatesWithTheMonthInLowerCase) {
    const grammar_cases::Cases cases = {
        {"17. märz 2021", "siebzehnter März zweitausendeinundzwanzig"},
        {"1. januar", "erster Januar"},
        {"24. dezember", "vierundzwanzigster Dezember"},
        {"5. juni 1990", "fünfter Juni neunzehnhundertneunzig"},
        {"am 3. oktober 2020", "am dritten Oktober zweitausendzwanzig"},
        {"der 3. oktober", "der dritte Oktober"},
        {"vom 1. bis 3. mai", "vom ersten bis dritten Mai"},
        {"3. okt. 2020", "dritter Oktober zweitausendzwanzig"},
        {"3.märz", "dritter März"},
        {"im mai 2013", "im Mai zweitausenddreizehn"},
        {"3. jänner 2020", "dritter Jänner zweitausendzwanzig"},
        {"17. MÄRZ 2021", "siebzehnter März zweitausendeinundzwanzig"},
        {"Mo., 1. januar", "Montag, erster Januar"},
        {"Heute ist der 17. märz.", "Heute ist der siebzehnte März."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Handles and hashtags are read with their sign, "#" before a number is "Nummer".
TEST(GermanGrammars, HandlesHashtagsAndNumberSigns) {
    const grammar_cases::Cases cases = {
        {"@mueller", "at mueller"},
        {"Folgt @mueller auf Twitter.", "Folgt at mueller auf Twitter."},
        {"Schreib an @mueller, danke.", "Schreib an at mueller, danke."},
        {"@Max_Mustermann", "at Max unterstrich Mustermann"},
        {"@mueller123", "at mueller eins zwei drei"},
        {"@dr.mueller", "at dr punkt mueller"},
        {"#hashtag", "Hashtag hashtag"},
        {"#Wahl2021", "Hashtag Wahl zweitausendeinundzwanzig"},
        {"#EURO2024 ist da", "Hashtag EURO zweitausendvierundzwanzig ist da"},
        {"#1", "Nummer eins"},
        {"Er ist die #1 der Liste.", "Er ist die Nummer eins der Liste."},
        {"#12345", "Nummer eins zwei drei vier fünf"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Hours past midnight before a clock word ("24:30 Uhr"), as timetables write the night.
TEST(GermanGrammars, TimesPastMidnightBeforeAClockWord) {
    const grammar_cases::Cases cases = {
        {"24:30 Uhr", "vierundzwanzig Uhr dreißig"},
        {"24:05 Uhr", "vierundzwanzig Uhr fünf"},
        {"24:59 Uhr", "vierundzwanzig Uhr neunundfünfzig"},
        {"24.30 Uhr", "vierundzwanzig Uhr dreißig"},
        {"24:30 h", "vierundzwanzig Uhr dreißig"},
        {"um 24:30 Uhr", "um vierundzwanzig Uhr dreißig"},
        {"Die letzte Bahn fährt um 24:15 Uhr.", "Die letzte Bahn fährt um vierundzwanzig Uhr fünfzehn."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A day and a month with a point between them and none after the month: after a word that makes them a date, and
// alone where the day is led by a zero.
TEST(GermanGrammars, DayAndMonthWithoutAFinalPoint) {
    const grammar_cases::Cases cases = {
        {"am 05.06", "am fünften Juni"},
        {"am 5.6", "am fünften Juni"},
        {"am 12.05", "am zwölften Mai"},
        {"am 31.12", "am einunddreißigsten Dezember"},
        {"Am 5.6 war es warm.", "Am fünften Juni war es warm."},
        {"am 05.06 um 10 Uhr", "am fünften Juni um zehn Uhr"},
        {"zum 05.06", "zum fünften Juni"},
        {"seit 05.06", "seit fünftem Juni"},
        {"der 05.06", "der fünfte Juni"},
        {"05.06", "fünfter Juni"},
        {"01.12", "erster Dezember"},
        {"Termin: 05.06", "Termin: fünfter Juni"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A fraction whose denominator looks like a year is a fraction; a month without its zero is one only before a year of
// the last two centuries that is not round.
TEST(GermanGrammars, FractionsWhoseDenominatorLooksLikeAYear) {
    const grammar_cases::Cases cases = {
        {"1/1500", "ein tausendfünfhundertstel"},
        {"1/2000", "ein zweitausendstel"},
        {"2/1500", "zwei tausendfünfhundertstel"},
        {"1/1200", "ein tausendzweihundertstel"},
        {"Belichtungszeit 1/2000", "Belichtungszeit ein zweitausendstel"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Two days with a slash between them before one month.
TEST(GermanGrammars, TwoDaysOfAMonthWithASlash) {
    const grammar_cases::Cases cases = {
        {"17/18 Juni", "siebzehnter und achtzehnter Juni"},
        {"17/18 Juni 2021", "siebzehnter und achtzehnter Juni zweitausendeinundzwanzig"},
        {"am 17/18 Juni", "am siebzehnten und achtzehnten Juni"},
        {"Das Fest ist am 3/4 Mai.", "Das Fest ist am dritten und vierten Mai."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Decades written with an English "s": with an apostrophe anywhere, without one after an article.
TEST(GermanGrammars, DecadesWrittenWithAnS) {
    const grammar_cases::Cases cases = {
        {"die 90s", "die neunziger"},
        {"90's", "neunziger"},
        {"Die 70's", "Die siebziger"},
        {"die 1990s", "die neunzehnhundertneunziger"},
        {"in den 80s", "in den achtzigern"},
        {"Musik der 60s", "Musik der sechziger"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Numbers grouped by commas in three groups or more, as English writes them.
TEST(GermanGrammars, NumbersGroupedByCommas) {
    const grammar_cases::Cases cases = {
        {"7,215,000", "sieben millionen zweihundertfünfzehntausend"},
        {"7,215,000 Einwohner", "sieben millionen zweihundertfünfzehntausend Einwohner"},
        {"1,000,000 €", "eine million Euro"},
        {"12,345,678", "zwölf millionen dreihundertfünfundvierzigtausendsechshundertachtundsiebzig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Four comma groups or more are one number, never a number of three groups and a decimal after the comma.
TEST(GermanGrammars, NumbersOfFourCommaGroupsOrMore) {
    const grammar_cases::Cases cases = {
        {"2,500,000,000", "zwei milliarden fünfhundert millionen"},
        {"3,500,000,000 Einwohner", "drei milliarden fünfhundert millionen Einwohner"},
        {"1,000,000,000 km", "eine milliarde Kilometer"},
        {"1,000,000,000,000", "eine billion"},
        {"-4,000,000,000", "minus vier milliarden"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Signs between numbers and before one said as words.
TEST(GermanGrammars, SignsBetweenAndBeforeNumbers) {
    const grammar_cases::Cases cases = {
        {"3 + 4", "drei plus vier"},
        {"3 + 4 = 7", "drei plus vier gleich sieben"},
        {"2+2=4", "zwei plus zwei gleich vier"},
        {"5 x 5", "fünf mal fünf"},
        {"5 × 5 m", "fünf mal fünf Meter"},
        {"20 x 30 x 40 cm", "zwanzig mal dreißig mal vierzig Zentimeter"},
        {"10 ÷ 2", "zehn geteilt durch zwei"},
        {"3 < 4", "drei kleiner als vier"},
        {"~50", "circa fünfzig"},
        {"≈ 50 km", "ungefähr fünfzig Kilometer"},
        {"≥ 18", "größer gleich achtzehn"},
    };
    grammar_cases::expectAll(cases, "de");
}

// An amount of money or a measure per a unit or a word after a slash.
TEST(GermanGrammars, AmountsPerAUnitOrAWord) {
    const grammar_cases::Cases cases = {
        {"15 €/Monat", "fünfzehn Euro pro Monat"},
        {"2 €/kg", "zwei Euro pro Kilogramm"},
        {"3,99 €/Stück", "drei Euro und neunundneunzig Cent pro Stück"},
        {"100 €/Person", "einhundert Euro pro Person"},
        {"5 kWh/Jahr", "fünf Kilowattstunden pro Jahr"},
        {"5 l/100 km", "fünf Liter pro einhundert Kilometer"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Currency codes in lower case and more codes, the francs as Switzerland writes them, Cent and Rappen after their amount.
TEST(GermanGrammars, CurrencyCodesAndSwissFrancs) {
    const grammar_cases::Cases cases = {
        {"15 usd", "fünfzehn Dollar"},
        {"eur 15", "fünfzehn Euro"},
        {"15 GBP", "fünfzehn Pfund"},
        {"15 JPY", "fünfzehn Yen"},
        {"15 Fr.", "fünfzehn Franken"},
        {"Fr. 15", "fünfzehn Franken"},
        {"15 sFr.", "fünfzehn Franken"},
        {"50 Rp.", "fünfzig Rappen"},
        {"50 ct", "fünfzig Cent"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Units of other systems and as they are also written.
TEST(GermanGrammars, UnitsOfOtherSystemsAndTheirOtherForms) {
    const grammar_cases::Cases cases = {
        {"5 ft", "fünf Fuß"},
        {"Er wiegt 180 lbs.", "Er wiegt einhundertachtzig Pfund."},
        {"5 oz", "fünf Unzen"},
        {"5 mi", "fünf Meilen"},
        {"5 gal", "fünf Gallonen"},
        {"5 µs", "fünf Mikrosekunden"},
        {"Der Monitor hat 27″.", "Der Monitor hat siebenundzwanzig Zoll."},
        {"3 Wo.", "drei Wochen"},
        {"5 º C", "fünf Grad Celsius"},
        {"5 ° C", "fünf Grad Celsius"},
        {"5 mm²", "fünf Quadratmillimeter"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Several pages or paragraphs, and more abbreviations.
TEST(GermanGrammars, PagesParagraphsAndMoreAbbreviations) {
    const grammar_cases::Cases cases = {
        {"S. 5-7", "Seiten fünf bis sieben"},
        {"siehe S. 12–15", "siehe Seiten zwölf bis fünfzehn"},
        {"§§ 3-5 BGB", "Paragrafen drei bis fünf BGB"},
        {"Art. 3-5", "Artikel drei bis fünf"},
        {"exkl. MwSt.", "exklusive Mehrwertsteuer"},
        {"Frl. Müller", "Fräulein Müller"},
        {"Oberst a.D.", "Oberst außer Dienst"},
        {"i.A. Müller", "im Auftrag Müller"},
        {"o.g.", "oben genannt"},
        {"u.ä.", "und Ähnliches"},
        {"z.Zt.", "zurzeit"},
        {"Frankfurt a.M.", "Frankfurt am Main"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A minus between numbers where another sign makes them a sum, and a pair that falls with spaces around its dash.
TEST(GermanGrammars, MinusBetweenNumbers) {
    const grammar_cases::Cases cases = {
        {"9 - 4 = 5", "neun minus vier gleich fünf"},
        {"Es gilt: 12 - 5 + 3 = 10.", "Es gilt: zwölf minus fünf plus drei gleich zehn."},
        {"Die Aufgabe lautet 8 - 2 x 3.", "Die Aufgabe lautet acht minus zwei mal drei."},
        {"3 + 2 - 1", "drei plus zwei minus eins"},
        {"7-7=0", "sieben minus sieben gleich null"},
        {"Die Differenz beträgt 20 - 15 = 5 Punkte.", "Die Differenz beträgt zwanzig minus fünfzehn gleich fünf Punkte."},
        {"Es sind -5 - 3 = -8 Grad.", "Es sind minus fünf minus drei gleich minus acht Grad."},
        {"Rechne 15 - 6.", "Rechne fünfzehn minus sechs."},
        {"Das Ergebnis von 100 - 25 ist 75.", "Das Ergebnis von einhundert minus fünfundzwanzig ist fünfundsiebzig."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Scores: a pair that falls or stays written with a hyphen is no range.
TEST(GermanGrammars, ScoresWithAHyphen) {
    const grammar_cases::Cases cases = {
        {"Das Spiel endete 2-2.", "Das Spiel endete zwei zu zwei."},
        {"Die Partie endete 1-0.", "Die Partie endete eins zu null."},
        {"Er gewann 6-4, 6-3.", "Er gewann sechs zu vier, sechs zu drei."},
        {"Das Ergebnis: 3:1 (2-0).", "Das Ergebnis: drei zu eins (zwei zu null)."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Letters in an equation are its unknowns; "^" is a power.
TEST(GermanGrammars, EquationsWithLettersAndPowers) {
    const grammar_cases::Cases cases = {
        {"Die Studie umfasste n = 1.500 Teilnehmer.", "Die Studie umfasste n gleich eintausendfünfhundert Teilnehmer."},
        {"x = 5 - 2", "x gleich fünf minus zwei"},
        {"Es gilt a + b = c.", "Es gilt a plus b gleich c."},
        {"Die Gleichung y = 2x + 3 beschreibt eine Gerade.", "Die Gleichung y gleich zwei x plus drei beschreibt eine Gerade."},
        {"Es gilt 2^10 = 1024.", "Es gilt zwei hoch zehn gleich eintausendvierundzwanzig."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A year and its month with a dash, said month first.
TEST(GermanGrammars, YearAndMonthWithADash) {
    const grammar_cases::Cases cases = {
        {"Der Quartalsbericht für 2023-03 erscheint bald.", "Der Quartalsbericht für März zweitausenddreiundzwanzig erscheint bald."},
        {"Die Daten für 2021-11 liegen vor.", "Die Daten für November zweitausendeinundzwanzig liegen vor."},
        {"Stand: 2024-01", "Stand: Januar zweitausendvierundzwanzig"},
        {"Zeitraum: 2023-01 bis 2023-06", "Zeitraum: Januar zweitausenddreiundzwanzig bis Juni zweitausenddreiundzwanzig"},
        {"Geburtsmonat 1985-07", "Geburtsmonat Juli neunzehnhundertfünfundachtzig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Full hours with their seconds, before "Uhr" or alone; hours, minutes and seconds after a word that asks for a duration.
TEST(GermanGrammars, SecondsBeforeUhrAndDurations) {
    const grammar_cases::Cases cases = {
        {"Das Rennen startet um 14:00:00 Uhr.", "Das Rennen startet um vierzehn Uhr."},
        {"Start: 09:00:15 Uhr", "Start: neun Uhr und fünfzehn Sekunden"},
        {"Es ist 00:00:01 Uhr.", "Es ist null Uhr und eine Sekunde."},
        {"Um 9:00:00", "Um neun Uhr"},
        {"24:00:00 Uhr", "vierundzwanzig Uhr"},
        {"Der Marathon wurde in 2:05:37 gelaufen.", "Der Marathon wurde in zwei Stunden fünf Minuten und siebenunddreißig Sekunden gelaufen."},
        {"Er lief den Halbmarathon in 1:32:15.", "Er lief den Halbmarathon in eine Stunde zweiunddreißig Minuten und fünfzehn Sekunden."},
        {"Siegerzeit: 4:12:09", "Siegerzeit: vier Stunden zwölf Minuten und neun Sekunden"},
        {"Er brauchte 3:05:00.", "Er brauchte drei Stunden und fünf Minuten."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A numerator longer than a denominator from 17 is two numbers with "Strich" (blood pressure, file and regulation
// numbers), and so is a number and its year in a file number.
TEST(GermanGrammars, TwoNumbersWithASlash) {
    const grammar_cases::Cases cases = {
        {"Der Blutdruck lag bei 120/80.", "Der Blutdruck lag bei einhundertzwanzig Strich achtzig."},
        {"Die Verordnung (EU) 2016/679 regelt den Datenschutz.",
         "Die Verordnung (EU) zweitausendsechzehn Strich sechshundertneunundsiebzig regelt den Datenschutz."},
        {"Die Richtlinie 2009/125/EG gilt.", "Die Richtlinie zweitausendneun Strich einhundertfünfundzwanzig Strich EG gilt."},
        {"Aktenzeichen: 12 C 345/20", "Aktenzeichen: zwölf C dreihundertfünfundvierzig Strich zwanzig"},
        {"Az. 5 U 12/23", "Aktenzeichen fünf U zwölf Strich dreiundzwanzig"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Numbers with "er", years of two digits after an apostrophe, and two numbers with a point after a section's word.
TEST(GermanGrammars, NumbersWithErShortYearsAndSections) {
    const grammar_cases::Cases cases = {
        {"Er fuhr einen 3er BMW.", "Er fuhr einen dreier BMW."},
        {"Die 68er Bewegung prägte das Land.", "Die achtundsechziger Bewegung prägte das Land."},
        {"Der 3er-Pack kostet 5 €.", "Der dreier Pack kostet fünf Euro."},
        {"Die 100er Marke", "Die hunderter Marke"},
        {"Das war im Sommer '89.", "Das war im Sommer neunundachtzig."},
        {"Vgl. Kap. 5.2.", "Vergleiche Kapitel fünf Punkt zwei."},
        {"Ziffer 2.1.", "Ziffer zwei Punkt eins."},
        {"Abschnitt 4.12", "Abschnitt vier Punkt zwölf"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Postal codes, account numbers, order numbers, hexadecimal numbers, telephone numbers with a slash, long runs of digits
// and paths: digit by digit or sign by sign.
TEST(GermanGrammars, PostalCodesAccountsAndOtherCodes) {
    const grammar_cases::Cases cases = {
        {"Musterstraße 12, 10115 Berlin", "Musterstraße zwölf, eins null eins eins fünf Berlin"},
        {"Hauptstr. 45a, 80331 München", "Hauptstraße fünfundvierzig a, acht null drei drei eins München"},
        {"Die Postleitzahl ist 50667.", "Die Postleitzahl ist fünf null sechs sechs sieben."},
        {"PLZ: 10115", "PLZ: eins null eins eins fünf"},
        {"Die Kontonummer lautet DE89 3704 0044 0532 0130 00.",
         "Die Kontonummer lautet D E acht neun drei sieben null vier null null vier vier null fünf drei zwei null eins drei null null null."},
        {"Bestellnummer: 2023-12345", "Bestellnummer: zwei null zwei drei eins zwei drei vier fünf"},
        {"Rechnung Nr. 2024-0815", "Rechnung Nummer zwei null zwei vier null acht eins fünf"},
        {"Der Fehlercode lautet 0x80070005.", "Der Fehlercode lautet null x acht null null sieben null null null fünf."},
        {"Die Hotline ist unter 01805 / 12 34 56 erreichbar.",
         "Die Hotline ist unter null eins acht null fünf zwölf vierunddreißig sechsundfünfzig erreichbar."},
        {"Ticket 1234567890", "Ticket eins zwei drei vier fünf sechs sieben acht neun null"},
        {"Die Datei liegt unter C:\\Programme\\App.", "Die Datei liegt unter C Doppelpunkt Backslash Programme Backslash App."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Units and abbreviations of recipes, sport, data and prices, days of the week alone and side by side, and amounts with
// one digit or three after the comma.
TEST(GermanGrammars, UnitsAbbreviationsAndDaysOfTheWeek) {
    const grammar_cases::Cases cases = {
        {"Dazu 1/2 TL Salz und 1 EL Zucker geben.", "Dazu ein halber Teelöffel Salz und ein Esslöffel Zucker geben."},
        {"2 Msp. Muskat", "zwei Messerspitzen Muskat"},
        {"Mischen Sie 2 EL Öl mit 1 TL Senf.", "Mischen Sie zwei Esslöffel Öl mit einem Teelöffel Senf."},
        {"Das Kind ist 5 J. alt.", "Das Kind ist fünf Jahre alt."},
        {"Die Tabelle: 1. Bayern 45 Pkt., 2. Leverkusen 42 Pkt.",
         "Die Tabelle: erster Bayern fünfundvierzig Punkte, zweiter Leverkusen zweiundvierzig Punkte"},
        {"Die Übertragung erreicht 1 Gbit/s.", "Die Übertragung erreicht ein Gigabit pro Sekunde."},
        {"Die Solaranlage erzeugt 10 kWp.", "Die Solaranlage erzeugt zehn Kilowatt Peak."},
        {"Die Grundgebühr: 4,95 € mtl.", "Die Grundgebühr: vier Euro und fünfundneunzig Cent monatlich"},
        {"Die Praxis ist Di. und Do. geöffnet.", "Die Praxis ist Dienstag und Donnerstag geöffnet."},
        {"Öffnungszeiten: Sa 9:00-13:00 Uhr", "Öffnungszeiten: Samstag neun Uhr bis dreizehn Uhr"},
        {"Di, Do 9-12 Uhr", "Dienstag, Donnerstag neun bis zwölf Uhr"},
        {"Sa/So geschlossen", "Samstag und Sonntag geschlossen"},
        {"Ein Liter Benzin kostet 1,859 €.", "Ein Liter Benzin kostet eins Komma acht fünf neun Euro."},
        {"Es kostet 1,5 €.", "Es kostet eins Komma fünf Euro."},
    };
    grammar_cases::expectAll(cases, "de");
}

// File paths and names are read with their signs by name, their words as words; a query's value may hold a plus and a
// comma.
TEST(GermanGrammars, FilePathsFileNamesAndQueries) {
    const grammar_cases::Cases cases = {
        {"Die Datei liegt unter /var/log/syslog.", "Die Datei liegt unter slash var slash log slash syslog."},
        {"Öffne ~/Downloads/rechnung.pdf jetzt.", "Öffne tilde slash Downloads slash rechnung punkt p d f jetzt."},
        {"Lade daten_2023.csv herunter.", "Lade daten unterstrich zwei null zwei drei punkt c s v herunter."},
        {"www.example.de/suche?q=rote+schuhe",
         "w w w punkt e x a m p l e punkt d e slash s u c h e fragezeichen q gleich r o t e plus s c h u h e"},
        {"https://maps.google.com/?q=52.52,13.40",
         "h t t p s doppelpunkt slash slash m a p s punkt google punkt com slash fragezeichen q gleich fünf zwei punkt fünf zwei komma eins drei punkt vier null"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Ten digits or more written together before a currency, a unit or a noun are an amount; alone, or before a name in
// capitals, such a run is a code said digit by digit.
TEST(GermanGrammars, LongAmountsBeforeTheirCurrencyUnitOrNoun) {
    const grammar_cases::Cases cases = {
        {"Die Stadt zahlte 3456789012 Euro.", "Die Stadt zahlte drei milliarden vierhundertsechsundfünfzig millionen siebenhundertneunundachtzigtausendzwölf Euro."},
        {"Das Budget beträgt 12345678901 €.", "Das Budget beträgt zwölf milliarden dreihundertfünfundvierzig millionen sechshundertachtundsiebzigtausendneunhunderteins Euro."},
        {"Umsatz: $ 2345678901", "Umsatz: zwei milliarden dreihundertfünfundvierzig millionen sechshundertachtundsiebzigtausendneunhunderteins Dollar"},
        {"Deutschland verbrauchte 512345678901 kWh.", "Deutschland verbrauchte fünfhundertzwölf milliarden dreihundertfünfundvierzig millionen sechshundertachtundsiebzigtausendneunhunderteins Kilowattstunden."},
        {"Die Erde hat 8123456789 Menschen.", "Die Erde hat acht milliarden einhundertdreiundzwanzig millionen vierhundertsechsundfünfzigtausendsiebenhundertneunundachtzig Menschen."},
        {"Überweisen Sie 1234567890 € auf Konto 1234567890 bei der Bank.", "Überweisen Sie eine milliarde zweihundertvierunddreißig millionen fünfhundertsiebenundsechzigtausendachthundertneunzig Euro auf Konto eins zwei drei vier fünf sechs sieben acht neun null bei der Bank."},
        {"Sendung 123456789012 DHL: 2345678901 Pakete", "Sendung eins zwei drei vier fünf sechs sieben acht neun null eins zwei DHL: zwei milliarden dreihundertfünfundvierzig millionen sechshundertachtundsiebzigtausendneunhunderteins Pakete"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A currency sign before an amount writes it the English way: one group of three digits after a comma is its thousands;
// after the euro's sign and a space the comma stays a decimal mark, the sign said after the amount.
TEST(GermanGrammars, CommaThousandsAfterACurrencySign) {
    const grammar_cases::Cases cases = {
        {"$2,750", "zweitausendsiebenhundertfünfzig Dollar"},
        {"Die Miete beträgt $ 2,750 im Monat.", "Die Miete beträgt zweitausendsiebenhundertfünfzig Dollar im Monat."},
        {"£1,250 pro Monat", "eintausendzweihundertfünfzig Pfund pro Monat"},
        {"Das Ticket kostet €1,500.", "Das Ticket kostet eintausendfünfhundert Euro."},
        {"USD 7,500 und $2,750.50", "siebentausendfünfhundert Dollar und zweitausendsiebenhundertfünfzig Dollar und fünfzig Cent"},
        {"Der Preis: € 1,759 und $2,75", "Der Preis: eins Komma sieben fünf neun Euro und zwei Dollar und fünfundsiebzig Cent"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Five digits before a town, known by its name or the ending of most town names, or after a range of house numbers, are
// a postal code, digit by digit; before another noun they are a number.
TEST(GermanGrammars, PostalCodesBeforeATown) {
    const grammar_cases::Cases cases = {
        {"80331 München ist die Adresse.", "acht null drei drei eins München ist die Adresse."},
        {"Hauptstr. 10–12, 80331 München", "Hauptstraße zehn bis zwölf, acht null drei drei eins München"},
        {"Lindenweg 3-5, 99999 Kleinau", "Lindenweg drei bis fünf, neun neun neun neun neun Kleinau"},
        {"Die Firma sitzt in 10115 Berlin-Mitte.", "Die Firma sitzt in eins null eins eins fünf Berlin-Mitte."},
        {"Sie wohnt in 37073 Göttingen, er in 33602 Bielefeld.", "Sie wohnt in drei sieben null sieben drei Göttingen, er in drei drei sechs null zwei Bielefeld."},
        {"D-60311 Frankfurt am Main", "D sechs null drei eins eins Frankfurt am Main"},
        {"Es kamen 12000 Menschen nach 20095 Hamburg.", "Es kamen zwölftausend Menschen nach zwei null null neun fünf Hamburg."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Hours, minutes and seconds before the unit they count are a duration, the unit said once; a duration of no hours.
TEST(GermanGrammars, DurationsBeforeTheirUnit) {
    const grammar_cases::Cases cases = {
        {"Er kam nach 1:05:12 Stunden ins Ziel.", "Er kam nach eine Stunde fünf Minuten und zwölf Sekunden ins Ziel."},
        {"Siegerzeit: 2:05:37 h", "Siegerzeit: zwei Stunden fünf Minuten und siebenunddreißig Sekunden"},
        {"Die Fahrt dauert 1:30 Std.", "Die Fahrt dauert eine Stunde und dreißig Minuten"},
        {"Er lief die Strecke in 3:45 Stunden.", "Er lief die Strecke in drei Stunden und fünfundvierzig Minuten."},
        {"Das Tor fiel nach 4:30 Minuten.", "Das Tor fiel nach vier Minuten und dreißig Sekunden."},
        {"Laufzeit: 12:05 min", "Laufzeit: zwölf Minuten und fünf Sekunden"},
        {"Die Wartezeit betrug 0:45:10 Stunden.", "Die Wartezeit betrug fünfundvierzig Minuten und zehn Sekunden."},
        {"Der Marathon endete in 0:59:30.", "Der Marathon endete in neunundfünfzig Minuten und dreißig Sekunden."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A colon between numbers in an equation divides; powers in superscript digits are said after numbers and letters,
// in an equation or alone, and with a factor before them.
TEST(GermanGrammars, DivisionAndPowersInEquations) {
    const grammar_cases::Cases cases = {
        {"36 : 6 = 6", "sechsunddreißig geteilt durch sechs gleich sechs"},
        {"Es gilt 12 : 4 : 3 = 1.", "Es gilt zwölf geteilt durch vier geteilt durch drei gleich eins."},
        {"7² = 49", "sieben hoch zwei gleich neunundvierzig"},
        {"Es gilt 3² + 4² = 5².", "Es gilt drei hoch zwei plus vier hoch zwei gleich fünf hoch zwei."},
        {"2 · 3 = 6 und 2 * 4 = 8", "zwei mal drei gleich sechs und zwei mal vier gleich acht"},
        {"E = mc²", "E gleich m c hoch zwei"},
        {"Ein Würfel hat das Volumen a³.", "Ein Würfel hat das Volumen a hoch drei."},
        {"Eine Million sind 10⁶.", "Eine Million sind zehn hoch sechs."},
        {"Ein Millimeter sind 10⁻³ Meter.", "Ein Millimeter sind zehn hoch minus drei Meter."},
        {"Die Probe enthielt 1,5 × 10⁶ Zellen.", "Die Probe enthielt eins Komma fünf mal zehn hoch sechs Zellen."},
    };
    grammar_cases::expectAll(cases, "de");
}

// The abbreviations of shops, ads, timetables and letters, the genders of a job advertisement, and a month and a year of
// two digits on a card.
TEST(GermanGrammars, AbbreviationsOfPriceListsTimetablesAndAds) {
    const grammar_cases::Cases cases = {
        {"Im Angebot: 1 Fl. Wein, 2 Pkg. Nudeln und 1 Ds. Tomaten", "Im Angebot: eine Flasche Wein, zwei Packungen Nudeln und eine Dose Tomaten"},
        {"3 Btl. Tee und 4 Stck. Kuchen", "drei Beutel Tee und vier Stück Kuchen"},
        {"Fahrrad, Bj. 2012, Preis: 250 € VB", "Fahrrad, Baujahr zweitausendzwölf, Preis: zweihundertfünfzig Euro Verhandlungsbasis"},
        {"Sofa für 90 € VHB", "Sofa für neunzig Euro Verhandlungsbasis"},
        {"2 Zi.-Whg. mit Blk., Kaltmiete 750 € zzgl. NK", "zwei Zimmer-Wohnung mit Balkon, Kaltmiete siebenhundertfünfzig Euro zuzüglich Nebenkosten"},
        {"Probezeit 3 Mon., Gehalt 3.000 € brutto/Monat", "Probezeit drei Monate, Gehalt dreitausend Euro brutto pro Monat"},
        {"Wir suchen eine Bürokraft (m/w/d) in Teilzeit.", "Wir suchen eine Bürokraft (männlich, weiblich, divers) in Teilzeit."},
        {"Koch (w/m/d) gesucht", "Koch (weiblich, männlich, divers) gesucht"},
        {"Abf. 10:15 Uhr, Ank. 12:30 Uhr", "Abfahrt zehn Uhr fünfzehn, Ankunft zwölf Uhr dreißig"},
        {"Der Bus fährt tgl. Ri. Hbf ab.", "Der Bus fährt täglich Richtung Hauptbahnhof ab."},
        {"Der ICE hält am Bhf. Mitte auf Gl. 3.", "Der ICE hält am Bahnhof Mitte auf Gleis drei."},
        {"Eintritt 12 €, erm. 8 €", "Eintritt zwölf Euro, ermäßigt acht Euro"},
        {"Die Fa. Müller liefert Gr. 38 bis 44.", "Die Firma Müller liefert Größe achtunddreißig bis vierundvierzig."},
        {"Artikel-Nr. 12345, Best.-Nr. 4711", "Artikelnummer zwölftausenddreihundertfünfundvierzig, Bestellnummer viertausendsiebenhundertelf"},
        {"An Fa. Schmidt, z. Hd. Herrn Müller", "An Firma Schmidt, zu Händen Herrn Müller"},
        {"Frau Meier c/o Schmidt", "Frau Meier care of Schmidt"},
        {"Die Karte ist gültig bis 05/27, der TÜV bis 08/25.", "Die Karte ist gültig bis Mai siebenundzwanzig, der TÜV bis August fünfundzwanzig."},
    };
    grammar_cases::expectAll(cases, "de");
}

// "Fr." before hours from one time to another is Friday; before an amount alone it stays the franc.
TEST(GermanGrammars, FridayBeforeItsHours) {
    const grammar_cases::Cases cases = {
        {"Fr. 10–18 Uhr", "Freitag zehn bis achtzehn Uhr"},
        {"Do. 9–12 Uhr, Fr. 9:00–13:00 Uhr", "Donnerstag neun bis zwölf Uhr, Freitag neun Uhr bis dreizehn Uhr"},
        {"Fr. 14-22 Uhr, Eintritt Fr. 15.50", "Freitag vierzehn bis zweiundzwanzig Uhr, Eintritt fünfzehn Franken und fünfzig Rappen"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Flats, rooms, houses and storeys of an address, also where no street comes before them.
TEST(GermanGrammars, PartsOfAnAddressWithoutTheirStreet) {
    const grammar_cases::Cases cases = {
        {"Whg. 5, 2. OG", "Wohnung fünf, zweites Obergeschoss"},
        {"Die Praxis liegt im 3. OG.", "Die Praxis liegt im dritten Obergeschoss."},
        {"App. 12, Hs. 3", "Apartment zwölf, Haus drei"},
        {"Zi. 204 im 1. UG", "Zimmer zweihundertvier im ersten Untergeschoss"},
        {"Stg. 2, Top 14", "Stiege zwei, Top vierzehn"},
        {"Hausnr. 12a", "Hausnummer zwölf a"},
    };
    grammar_cases::expectAll(cases, "de");
}

// The złoty and the currencies of eastern and northern Europe by sign and code, feminine ones with "eine".
TEST(GermanGrammars, ZlotyAndTheCurrenciesOfEasternAndNorthernEurope) {
    const grammar_cases::Cases cases = {
        {"Das kostet 100 zł.", "Das kostet einhundert Złoty."},
        {"In Polen zahlte ich 1.250 zł und 5,50 PLN.", "In Polen zahlte ich eintausendzweihundertfünfzig Złoty und fünf Złoty und fünfzig Groszy."},
        {"Das Bier kostet 45 Kč, das Zimmer 1 Kč mehr.", "Das Bier kostet fünfundvierzig tschechische Kronen, das Zimmer eine tschechische Krone mehr."},
        {"300 Ft oder 1000 HUF", "dreihundert Forint oder eintausend Forint"},
        {"Ein Kaffee kostet 50 kr, also 5 SEK weniger.", "Ein Kaffee kostet fünfzig Kronen, also fünf schwedische Kronen weniger."},
        {"Der Eintritt kostet 500 ₽ oder 200 ₺.", "Der Eintritt kostet fünfhundert Rubel oder zweihundert türkische Lira."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A quantity and its price with "=", amounts added with "+", and keys pressed together: the signs said.
TEST(GermanGrammars, PricesPerQuantityAmountsAddedAndKeysPressedTogether) {
    const grammar_cases::Cases cases = {
        {"Äpfel, 1 kg = 2,49 €", "Äpfel, ein Kilogramm gleich zwei Euro und neunundvierzig Cent"},
        {"Tomaten 500 g = 1,99 €, Gurken 1 Stk. = 0,79 €", "Tomaten fünfhundert Gramm gleich ein Euro und neunundneunzig Cent, Gurken ein Stück gleich neunundsiebzig Cent"},
        {"Die Miete beträgt 700 € + 150 € Nebenkosten.", "Die Miete beträgt siebenhundert Euro plus einhundertfünfzig Euro Nebenkosten."},
        {"Mit Strg + S speichern, mit Alt+F4 schließen.", "Mit Strg plus S speichern, mit Alt plus F4 schließen."},
        {"Strg+Alt+Entf startet den Task-Manager.", "Strg plus Alt plus Entf startet den Task-Manager."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Chemical formulas with subscript digits, letter by letter; two groups of digits with a hyphen, the second led by a
// zero, are a code said digit by digit.
TEST(GermanGrammars, ChemicalFormulasAndCodesWithAZero) {
    const grammar_cases::Cases cases = {
        {"Der CO₂-Ausstoß sank um 5 %.", "Der C O zwei-Ausstoß sank um fünf Prozent."},
        {"Aus CH₄ und O₂ entstehen CO₂ und H₂O.", "Aus C H vier und O zwei entstehen C O zwei und H zwei O."},
        {"Die Vertragsnummer ist 5521-0042.", "Die Vertragsnummer ist fünf fünf zwei eins null null vier zwei."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Megapixels, cubic centimetres and metres per second squared.
TEST(GermanGrammars, UnitsOfPicturesVolumesAndAccelerations) {
    const grammar_cases::Cases cases = {
        {"Die Kamera hat 12 MP, das Display 2,1 Mpx.", "Die Kamera hat zwölf Megapixel, das Display zwei Komma eins Megapixel."},
        {"Der Motor hat 125 cm³ Hubraum.", "Der Motor hat einhundertfünfundzwanzig Kubikzentimeter Hubraum."},
        {"Der Wagen beschleunigt mit 3 m/s².", "Der Wagen beschleunigt mit drei Meter pro Quadratsekunde."},
    };
    grammar_cases::expectAll(cases, "de");
}

// One before a unit after a preposition of the dative (mit einem Päckchen), half a unit, and a unit after an ordinal.
TEST(GermanGrammars, UnitsAfterOneInTheDativeAHalfAndAnOrdinal) {
    const grammar_cases::Cases cases = {
        {"Den Teig mit 1 Pck. Hefe und mit 1 kg Mehl mischen.", "Den Teig mit einem Päckchen Hefe und mit einem Kilogramm Mehl mischen."},
        {"Das Wrack liegt in 1 m Tiefe, der Zug kam mit 1 h Verspätung.", "Das Wrack liegt in einem Meter Tiefe, der Zug kam mit einer Stunde Verspätung."},
        {"Aus 1 l Milch wird Quark, davon 1/2 kg unterrühren.", "Aus einem Liter Milch wird Quark, davon ein halbes Kilogramm unterrühren."},
        {"Das Tor fiel in der 45. Min.", "Das Tor fiel in der fünfundvierzigsten Minute"},
    };
    grammar_cases::expectAll(cases, "de");
}

// Labels of laws and lists before one, so many times, units after pro and je, versions after the name of an interface,
// sizes in letters, rooms of a hotel, flights, and the last day after bis spätestens.
TEST(GermanGrammars, LabelsTimesUnitsAfterProSizesRoomsFlightsAndLastDays) {
    const grammar_cases::Cases cases = {
        {"Der Nr. 1 Hit des Jahres, siehe Abs. 1 Satz 2.", "Der Nummer eins Hit des Jahres, siehe Absatz eins Satz zwei."},
        {"Die Tabletten 3 x wöchentlich und 2 x pro Tag nehmen.", "Die Tabletten dreimal wöchentlich und zweimal pro Tag nehmen."},
        {"Kartoffeln kosten 1,20 € je kg, der Parkplatz 3 € pro Std. und 10 € pro Tag.", "Kartoffeln kosten ein Euro und zwanzig Cent je Kilogramm, der Parkplatz drei Euro pro Stunde und zehn Euro pro Tag."},
        {"Der Laptop hat USB 3.1. Das Kabel kann HDMI 2.1.", "Der Laptop hat USB drei Punkt eins. Das Kabel kann HDMI zwei Punkt eins."},
        {"T-Shirts in Gr. M und Gr. XL, Zimmer im DZ oder EZ", "T-Shirts in Größe M und Größe XL, Zimmer im Doppelzimmer oder Einzelzimmer"},
        {"Der Flug EW 1971 landet um 9 Uhr.", "Der Flug EW eintausendneunhunderteinundsiebzig landet um neun Uhr."},
        {"Die Anmeldung ist bis spätestens 12.03. möglich.", "Die Anmeldung ist bis spätestens zwölften März möglich."},
    };
    grammar_cases::expectAll(cases, "de");
}

}  // namespace german_grammar_tests

// The rents of a flat's ad before their amount, a car's first registration before its month, the parts of a flat and
// the interest of a year: "KM" and "WM" only before an amount of money ("100 KM" stays as written), "EZ" before a month and
// its year (alone it is a single room).
TEST(GermanGrammars, AbbreviationsOfAdsBeforeTheirAmountOrDate) {
    const grammar_cases::Cases cases = {
        {"3-Zi.-Whg., 78 m², KM 950 €, NK 200 €", "drei-Zimmer-Wohnung, achtundsiebzig Quadratmeter, Kaltmiete neunhundertfünfzig Euro, Nebenkosten zweihundert Euro"},
        {"Altbau, WM: 1.150 €, EBK, Balkon", "Altbau, Warmmiete: eintausendeinhundertfünfzig Euro, Einbauküche, Balkon"},
        {"Schöne 3 ZKB im DG, KM 720 EUR", "Schöne drei Zimmer, Küche, Bad im Dachgeschoss, Kaltmiete siebenhundertzwanzig Euro"},
        {"Gebrauchtwagen, EZ 05/2018, 85.000 km", "Gebrauchtwagen, Erstzulassung Mai zweitausendachtzehn, fünfundachtzigtausend Kilometer"},
        {"Kombi, EZ: 3/2021, TÜV neu", "Kombi, Erstzulassung: März zweitausendeinundzwanzig, TÜV neu"},
        {"Festgeld mit 3,1 % p. a. und Tagesgeld mit 2 % p.a., beide ohne Gebühr", "Festgeld mit drei Komma eins Prozent pro Jahr und Tagesgeld mit zwei Prozent pro Jahr, beide ohne Gebühr"},
    };
    grammar_cases::expectAll(cases, "de");
}

// A day with its point and no month after the word that asks for its case (am, der, zum, vom): an ordinal, with the full
// stop that ends the text.
TEST(GermanGrammars, DayAloneAfterItsWord) {
    const grammar_cases::Cases cases = {
        {"Heute ist Freitag, der 13.", "Heute ist Freitag, der dreizehnte."},
        {"Er kommt am 13.", "Er kommt am dreizehnten."},
        {"Am 13. kommt er, bis zum 20. bleibt er.", "Am dreizehnten kommt er, bis zum zwanzigsten bleibt er."},
        {"Das ist der 3., nicht der 4.", "Das ist der dritte, nicht der vierte."},
        {"Vom 1. an gilt der neue Tarif.", "Vom ersten an gilt der neue Tarif."},
    };
    grammar_cases::expectAll(cases, "de");
}

// Hours and minutes with "h" after a word that asks for a duration are one (alone "14:30 h" is a time of the clock).
TEST(GermanGrammars, HoursAndMinutesWithTheirHAfterADurationsWord) {
    const grammar_cases::Cases cases = {
        {"Der Radfahrer legte die Etappe in 4:12 h zurück.", "Der Radfahrer legte die Etappe in vier Stunden und zwölf Minuten zurück."},
        {"Siegerzeit: 3:58 h, Zweiter nach 4:00 h.", "Siegerzeit: drei Stunden und achtundfünfzig Minuten, Zweiter nach vier Stunden."},
    };
    grammar_cases::expectAll(cases, "de");
}

// A unit after a number of a scale, for many; a half after a preposition of the dative; a range before an amount per a
// unit; the energy classes of appliances; a code of hyphened groups after the short form of its word, digit by digit and
// not a range.
TEST(GermanGrammars, UnitsAfterAScaleDativeHalvesRangesPerAUnitEnergyClassesAndShortCodeWords) {
    const grammar_cases::Cases cases = {
        {"Die Erde ist etwa 150 Mio. km von der Sonne entfernt.", "Die Erde ist etwa einhundertfünfzig Millionen Kilometer von der Sonne entfernt."},
        {"Das Werk liefert 2 Mio. t Stahl, die Stadt hat 3 Mio. Einwohner.", "Das Werk liefert zwei Millionen Tonnen Stahl, die Stadt hat drei Millionen Einwohner."},
        {"Mit 1/2 Liter Brühe ablöschen, mit 1/2 Tasse Zucker bestreuen.", "Mit einem halben Liter Brühe ablöschen, mit einer halben Tasse Zucker bestreuen."},
        {"Den Saft aus 1/2 Zitrone dazugeben, 1/2 Stunde ziehen lassen.", "Den Saft aus einer halben Zitrone dazugeben, eine halbe Stunde ziehen lassen."},
        {"Aushilfe gesucht, 10–15 Std./Woche, ab sofort.", "Aushilfe gesucht, zehn bis fünfzehn Stunden pro Woche, ab sofort."},
        {"Lohn 12-14 €/Std.", "Lohn zwölf bis vierzehn Euro pro Stunde"},
        {"Verkaufe Waschmaschine, 7 kg, A+++, Kühlschrank A++.", "Verkaufe Waschmaschine, sieben Kilogramm, A plus plus plus, Kühlschrank A plus plus."},
        {"Artikel-Nr. 45-7789", "Artikelnummer vier fünf sieben sieben acht neun"},
        {"Best.-Nr.: 2023-118, Kd.-Nr. 10-4711-2", "Bestellnummer: zwei null zwei drei eins eins acht, Kundennummer eins null vier sieben eins eins zwei"},
    };
    grammar_cases::expectAll(cases, "de");
}

// The times of a race in minutes and seconds with their hundredths before a minute's unit.
TEST(GermanGrammars, MinutesAndSecondsWithTheirDecimalsBeforeTheirUnit) {
    const grammar_cases::Cases cases = {
        {"Die Läuferin siegte über 10.000 m in 30:12,45 Minuten.", "Die Läuferin siegte über zehntausend Meter in dreißig Minuten und zwölf Komma vier fünf Sekunden."},
        {"200 m Freistil: 1:44,3 Minuten", "zweihundert Meter Freistil: eine Minute und vierundvierzig Komma drei Sekunden"},
        {"Bestzeit: 3:05,01 min", "Bestzeit: drei Minuten und fünf Komma null eins Sekunden"},
    };
    grammar_cases::expectAll(cases, "de");
}
