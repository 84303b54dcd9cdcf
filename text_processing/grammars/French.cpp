// French: numbers with hyphens between tens and units ("vingt-deux"), "et un" and "et onze", "quatre-vingts"
// and "deux cents" with their plural only at the end of a number, "mille" without "un".
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Common.hpp"
#include "European.hpp"
#include "Languages.hpp"

namespace tp::grammar {

namespace {

const char* const kFrenchLow[] = {"zéro",     "un",     "deux",     "trois",    "quatre",   "cinq",     "six",
                            "sept",     "huit",   "neuf",     "dix",      "onze",     "douze",    "treize",
                            "quatorze", "quinze", "seize",    "dix-sept", "dix-huit", "dix-neuf"};
const char* const kFrenchTens[] = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// Below a hundred; `final` writes the plural of "quatre-vingts" at the end of a number, and `feminine` the
// "une" of a number before a feminine noun (vingt et une voitures).
std::string frenchBelow100(int n, bool final, bool feminine = false) {
    std::string w;
    if (n < 20) {
        w = kFrenchLow[n];
    } else if (n < 70) {
        int u = n % 10;
        std::string t = kFrenchTens[n / 10];
        w = u == 0 ? t : u == 1 ? t + " et un" : t + "-" + kFrenchLow[u];
    } else if (n < 80) {
        w = n == 71 ? "soixante et onze" : std::string("soixante-") + kFrenchLow[n - 60];
    } else if (n == 80) {
        w = final ? "quatre-vingts" : "quatre-vingt";
    } else {
        w = std::string("quatre-vingt-") + kFrenchLow[n - 80];
    }
    bool endsInOne = w == "un" || w.ends_with(" un") || w.ends_with("-un");
    return feminine && endsInOne ? w + "e" : w;
}

Chunk frenchChunkOf(bool final, bool feminine = false) {
    Chunk c;
    c.hundreds = [final](int h, bool restZero) {
        if (h == 1) return std::string("cent");
        return std::string(kFrenchLow[h]) + (restZero && final ? " cents" : " cent");
    };
    c.rest = [final, feminine](int r) { return frenchBelow100(r, final, feminine); };
    return c;
}

NumberSpec frenchSpec(bool feminine = false) {
    NumberSpec s;
    s.widths = {3, 3, 3, 3, 3};
    s.group = [feminine](int p, bool leading) {
        if (p == 0) return chunk(frenchChunkOf(true, feminine), leading);
        if (p == 1) {
            std::string one = leading ? "1" : "001";
            return Fst::cross(one, "mille") |
                   ((digit().plus().minus(Fst::accept(one))) * chunk(frenchChunkOf(false), leading) + Fst::insert(" mille"));
        }
        static const char* const one[] = {"", "", "un million", "un milliard", "un billion"};
        static const char* const many[] = {"", "", "millions", "milliards", "billions"};
        return withScale(chunk(frenchChunkOf(true), leading), leading, 3, one[p], many[p]);
    };
    return s;
}

std::string frenchWords(int n) {
    if (n < 100) return frenchBelow100(n, true);
    std::string out = n / 100 == 1 ? "cent" : std::string(kFrenchLow[n / 100]) + (n % 100 ? " cent" : " cents");
    return n % 100 ? out + " " + frenchBelow100(n % 100, true) : out;
}

std::string frenchOrdinal(int n) {
    if (n == 1) return "premier";
    std::string w = frenchWords(n);
    if (w.size() >= 4 && w.compare(w.size() - 4, 4, "cinq") == 0) return w + "uième";
    if (w.size() >= 4 && w.compare(w.size() - 4, 4, "neuf") == 0) return w.substr(0, w.size() - 1) + "vième";
    if (!w.empty() && w.back() == 'e') w.pop_back();
    auto endsWith = [&](const char* tail) { return w.size() >= std::strlen(tail) && w.compare(w.size() - std::strlen(tail), std::string::npos, tail) == 0; };
    if (endsWith("vingts") || endsWith("cents")) w.pop_back();  // quatre-vingtième, deux centième
    return w + "ième";
}

// Every number of up to fifteen digits to its words (a billion is a million millions).
Fst frenchNumber(const NumberSpec& s) { return (number(s, "") | Fst::cross("0", "zéro")).optimize(); }

// Lower-case words after a number that are nouns, by gender. A noun is feminine by a feminine ending (-tion,
// -sion, -té, -ure, -ette, -ance, -ence, -ée, -ie, -ise, -elle, -esse, -ière, -aison, -ade, -ude, -aine and
// their plurals) but for the common masculine nouns of these endings, or by being one of the common feminine
// nouns of other endings (fois, heure, minute, couleur ...); every other noun is masculine.
struct FrenchNouns {
    Fst feminine;
    Fst masculine;
};

FrenchNouns frenchNouns(const CharKinds&) {
    // The letters of French words: a noun with any other letter is read as no noun, which keeps the machine that
    // tells the genders apart small (each of its states has an arc per letter).
    Fst letter = lowerLetter() | chars::oneOf("àâäçéèêëîïôöûùüÿœæ");
    Fst noun = (lowerLetter() | chars::oneOf("àâçéèêëîïôûùüÿœæ")) + letter.star() + (Fst::accept("-") + letter.plus()).repeat(0, 2);
    Fst notNouns = Fst::anyOf({"de", "des", "du", "et", "ou", "à", "au", "aux", "en", "pour", "par", "sur", "sous",
                               "dans", "avec", "sans", "que", "qui", "est", "sont", "a", "ont", "les", "le", "la", "un",
                               "une", "plus", "moins", "ne", "pas", "se", "ce", "il", "elle", "on", "nous", "vous", "ils",
                               "elles", "je", "tu", "mais", "donc", "car", "ni", "si", "comme", "entre", "vers", "chez",
                               "après", "avant", "depuis", "pendant", "contre", "selon", "sauf", "dès", "environ", "y", "x"});
    std::vector<std::string> endings;
    for (const char* e : {"tion", "sion", "xion", "té", "ure", "ette", "ance", "ence", "ée", "ie", "ise", "elle", "esse",
                          "ière", "aison", "ade", "ude", "aine", "ine", "ille", "oire", "ique"}) {
        endings.emplace_back(e);
        endings.push_back(std::string(e) + "s");
    }
    std::vector<std::string> notFeminine, feminineWords;
    for (const char* w : {"été", "côté", "comité", "pâté", "traité", "musée", "lycée", "trophée", "génie", "incendie",
                          "parapluie", "silence", "stade", "grade", "domaine", "capitaine", "sosie",
                          // masculine nouns of feminine endings
                          "député", "doigté", "velouté", "arrêté", "squelette", "cimetière", "foie", "messie", "prélude",
                          "interlude", "apogée", "mausolée", "scarabée", "caducée", "périgée", "bastion", "violoncelle",
                          "vermicelle", "magazine", "platine", "trampoline", "moine", "patrimoine", "chanoine", "gorille",
                          "portefeuille", "chèvrefeuille", "millefeuille", "vaudeville", "mille", "quadrille", "bacille",
                          "territoire", "laboratoire", "répertoire", "conservatoire", "observatoire", "interrogatoire",
                          "auditoire", "pourboire", "ivoire", "réfectoire", "directoire", "purgatoire", "promontoire",
                          "accessoire", "grimoire", "oratoire", "moratoire", "suppositoire", "exutoire", "moustique",
                          "portique", "cantique", "lexique", "pique-nique", "graphique", "plastique", "élastique",
                          "classique", "antibiotique", "cosmétique", "tropique", "diagnostique", "public", "jade"}) {
        notFeminine.emplace_back(w);
        notFeminine.push_back(std::string(w) + "s");
    }
    for (const char* w : {"fois", "heure", "minute", "seconde", "semaine", "année", "personne", "femme", "fille",
                          "mère", "sœur", "chose", "ville", "maison", "page", "image", "plage", "porte", "table",
                          "chambre", "pomme", "lettre", "langue", "place", "classe", "ligne", "règle", "salle", "tasse",
                          "bouteille", "boîte", "carte", "chaise", "rue", "route", "école", "église", "île", "clé",
                          "main", "nuit", "mer", "fin", "dent", "forêt", "loi", "voix", "croix", "eau", "peau",
                          "vie", "tête", "fête", "guerre", "terre", "pierre", "histoire", "victoire", "étoile", "voiture",
                          "chanson", "leçon", "façon", "boisson", "équipe", "course", "banque", "marque", "robe",
                          "chemise", "chaussure", "tonne", "livre", "calorie", "entreprise", "usine", "photo",
                          "fleur", "couleur", "peur", "chaleur", "valeur", "odeur", "douleur", "erreur", "hauteur",
                          "largeur", "longueur", "profondeur", "vapeur", "saveur", "sueur",
                          // feminine nouns of other endings
                          "moto", "auto", "vidéo", "radio", "météo", "souris", "date", "note", "fenêtre", "montre",
                          "réponse", "cause", "rose", "dose", "pause", "base", "phrase", "caisse", "bourse", "source",
                          "ressource", "dépense", "défense", "danse", "faute", "sorte", "soupe", "coupe", "troupe",
                          "lampe", "tarte", "perte", "liste", "piste", "veste", "quête", "bête", "planète", "cuillère",
                          "colère", "sphère", "atmosphère", "bière", "vitre", "ombre", "poudre", "fièvre", "lèvre",
                          "chèvre", "œuvre", "scène", "montagne", "campagne", "vigne", "mouche", "bouche", "douche",
                          "poche", "cloche", "roche", "tache", "vache", "niche", "affiche", "branche", "planche", "tranche",
                          "boule", "foule", "poule", "ampoule", "fable", "cible", "bulle", "balle", "jambe", "tombe",
                          "bombe", "bague", "vague", "blague", "figue", "époque", "plaque", "attaque", "flaque", "glace",
                          "face", "trace", "surface", "race", "grâce", "espèce", "pièce", "nièce", "sauce", "puce",
                          "astuce", "toile", "parole", "épaule", "dune", "lune", "fortune", "plume", "somme", "gomme",
                          "flamme", "gamme", "dame", "âme", "lame", "crème", "rime", "couronne", "colonne", "panne",
                          "cabane", "canne", "zone", "demeure", "faim", "soif", "clef", "noix", "paix", "toux", "brebis",
                          "avenue", "statue", "revue", "vue", "tortue", "grue", "laitue", "étendue", "tenue", "issue",
                          // adjectives that stand before a feminine noun
                          "petite", "grande", "nouvelle", "seule", "belle", "bonne", "vieille", "longue", "courte",
                          "haute", "vraie", "fausse", "grosse", "mauvaise", "jolie", "meilleure", "pleine", "entière",
                          "demi-heure", "demi-journée"}) {
        feminineWords.emplace_back(w);
        std::string one = w;
        if (!one.ends_with("s") && !one.ends_with("x")) feminineWords.push_back(one + (one.ends_with("eau") ? "x" : "s"));
    }
    // "parts" only: "part" after a number is mostly the verb ("le train 6201 part à 6 h").
    feminineWords.emplace_back("parts");
    Fst nouns = noun.minus(notNouns);
    Fst feminine = ((nouns * ((letter | Fst::accept("-")).star() + Fst::anyOf(endings))).minus(Fst::anyOf(notFeminine)) | Fst::anyOf(feminineWords))
                       .optimize();
    return {feminine, nouns.minus(feminine).optimize()};
}

// The last word of a number made ordinal: "vingt et un" gives "vingt et unième", "quatre-vingts"
// "quatre-vingtième", "mille" "millième". One alone is "premier", which the readers say apart.
Fst frenchOrdinalize() {
    Pairs last;
    for (int n = 2; n <= 16; ++n) last.emplace_back(kFrenchLow[n], frenchOrdinal(n));
    last.emplace_back("un", "unième");
    for (const char* t : {"vingt", "trente", "quarante", "cinquante", "soixante"}) {
        std::string w = t;
        last.emplace_back(w, (w.back() == 'e' ? w.substr(0, w.size() - 1) : w) + "ième");
    }
    for (const auto& [w, o] : Pairs{{"vingts", "vingtième"}, {"cent", "centième"}, {"cents", "centième"}, {"mille", "millième"},
                                    {"million", "millionième"}, {"millions", "millionième"}, {"milliard", "milliardième"},
                                    {"milliards", "milliardième"}, {"billion", "billionième"}, {"billions", "billionième"}}) {
        last.emplace_back(w, o);
    }
    return ((copyText() + chars::oneOf(" -")).ques() + Fst::stringMap(last)).optimize();
}

Fst frenchTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst frenchNameToken(const Fst& word) { return frenchTokenOf(field("name", word)); }

Fst frenchOrdinalBlock(const Fst& digitsWritten, const std::string& form) {
    return block("ordinal", field("integer", digitsWritten) + fixedField("morphosyntactic_features", form) + preserveOrder());
}

std::string frenchRoman(int n) {
    static const std::pair<int, const char*> table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                        {90, "XC"},  {50, "L"},   {40, "XL"},  {10, "X"},   {9, "IX"},
                                                        {5, "V"},    {4, "IV"},   {1, "I"}};
    std::string out;
    for (auto [v, r] : table) {
        while (n >= v) {
            out += r;
            n -= v;
        }
    }
    return out;
}

Pairs frenchAbbreviations() {
    return {{"M.", "monsieur"},          {"MM.", "messieurs"},         {"Mme", "madame"},          {"Mmes", "mesdames"},
            {"Mme.", "madame"},          {"Mlle.", "mademoiselle"},    {"Mr", "monsieur"},         {"Mr.", "monsieur"},
            {"St.", "saint"},            {"Ste.", "sainte"},           {"vs", "versus"},           {"vs.", "versus"},
            {"boul.", "boulevard"},      {"Mgr.", "monseigneur"},
            {"Mlle", "mademoiselle"},    {"Mlles", "mesdemoiselles"},  {"Dr", "docteur"},          {"Dr.", "docteur"},
            {"Pr", "professeur"},        {"Pr.", "professeur"},        {"Mgr", "monseigneur"},     {"St", "saint"},
            {"Ste", "sainte"},           {"etc.", "et cetera"},        {"p. ex.", "par exemple"},  {"p.ex.", "par exemple"},
            {"c.-à-d.", "c'est-à-dire"}, {"c-à-d", "c'est-à-dire"},    {"cf.", "confer"},          {"env.", "environ"},
            {"av.", "avenue"},           {"bd", "boulevard"},          {"bd.", "boulevard"},       {"n°", "numéro"},
            {"N°", "numéro"},            {"no.", "numéro"},            {"vol.", "volume"},         {"chap.", "chapitre"},
            {"p.", "page"},              {"pp.", "pages"},             {"éd.", "édition"},         {"tél.", "téléphone"},
            {"Tél.", "téléphone"},       {"svp", "s'il vous plaît"},   {"SVP", "s'il vous plaît"}, {"Cie", "compagnie"},
            {"Sté", "société"},          {"J.-C.", "Jésus-Christ"},    {"av. J.-C.", "avant Jésus-Christ"},
            {"apr. J.-C.", "après Jésus-Christ"}, {"hab.", "habitants"}, {"max.", "maximum"},
            {"fig.", "figure"},          {"art.", "article"},          {"ex.", "exemple"},         {"dép.", "département"},
            {"&", "et"},                 {"24/7", "vingt-quatre sept"},       {"§", "paragraphe"},
            // Opening hours: all day and every day.
            {"24h/24", "vingt-quatre heures sur vingt-quatre"}, {"24 h/24", "vingt-quatre heures sur vingt-quatre"},
            {"24h/24h", "vingt-quatre heures sur vingt-quatre"}, {"7j/7", "sept jours sur sept"}, {"7 j/7", "sept jours sur sept"},
            {"7j/7j", "sept jours sur sept"},
            // Opening days a week: "6j/7", "5 j/7", "6j/7j".
            {"1j/7", "un jour sur sept"},   {"1 j/7", "un jour sur sept"},   {"2j/7", "deux jours sur sept"},
            {"2 j/7", "deux jours sur sept"}, {"3j/7", "trois jours sur sept"}, {"3 j/7", "trois jours sur sept"},
            {"4j/7", "quatre jours sur sept"}, {"4 j/7", "quatre jours sur sept"}, {"5j/7", "cinq jours sur sept"},
            {"5 j/7", "cinq jours sur sept"}, {"6j/7", "six jours sur sept"},  {"6 j/7", "six jours sur sept"},
            {"5j/7j", "cinq jours sur sept"}, {"6j/7j", "six jours sur sept"}, {"7 j/7j", "sept jours sur sept"},
            // Forms of address and titles.
            {"Vve", "veuve"},            {"Prof.", "professeur"},      {"Drs", "docteurs"},        {"Mgrs", "messeigneurs"},
            // Abbreviations of letters and running text.
            {"N.B.", "nota bene"},       {"NB", "nota bene"},          {"P.-S.", "post-scriptum"},
            {"R.S.V.P.", "répondez s'il vous plaît"}, {"RSVP", "répondez s'il vous plaît"},
            {"c.-à-d", "c'est-à-dire"},  {"càd", "c'est-à-dire"},      {"cad", "c'est-à-dire"},    {"resp.", "respectivement"},
            {"qqn", "quelqu'un"},        {"qqch", "quelque chose"},    {"qqch.", "quelque chose"}, {"qqf", "quelquefois"},
            {"bcp", "beaucoup"},         {"tjrs", "toujours"},         {"tjs", "toujours"},        {"stp", "s'il te plaît"},
            {"STP", "s'il te plaît"},    {"rdv", "rendez-vous"},       {"RDV", "rendez-vous"},     {"HT", "hors taxes"},
            {"TTC", "toutes taxes comprises"}, {"Ets", "établissements"}, {"Éts", "établissements"}, {"coll.", "collection"},
            {"dir.", "sous la direction de"}, {"trad.", "traduction"}, {"ibid.", "ibidem"},       {"op. cit.", "opere citato"},
            {"S.A.", "société anonyme"}, {"env", "environ"},
            // Streets.
            {"r.", "rue"},               {"pl.", "place"},             {"fg", "faubourg"},         {"Fg", "faubourg"},
            {"ch.", "chemin"},           {"rte", "route"},             {"imp.", "impasse"},        {"all.", "allée"},
            {"Bd", "boulevard"},         {"Bvd", "boulevard"},         {"bvd", "boulevard"},       {"arr.", "arrondissement"},
            // Titles and abbreviations with their last letters raised, as print writes them.
            {"Mˡˡᵉ", "mademoiselle"},    {"Mˡˡᵉˢ", "mesdemoiselles"}, {"Mᵐᵉ", "madame"},          {"Mᵐᵉˢ", "mesdames"},
            {"Mᵍʳ", "monseigneur"},      {"Mᵍʳˢ", "messeigneurs"},    {"Pʳ", "professeur"},       {"Dʳ", "docteur"},
            {"Dʳˢ", "docteurs"},         {"Sᵗ", "saint"},             {"Sᵗᵉ", "sainte"},          {"Cⁱᵉ", "compagnie"},
            {"Vᵛᵉ", "veuve"},            {"Nᵒ", "numéro"},            {"nᵒ", "numéro"},           {"Nᵒˢ", "numéros"},
            {"nᵒˢ", "numéros"},          {"Bᵈ", "boulevard"},         {"Fᵍ", "faubourg"},         {"Éᵗˢ", "établissements"},
            {"Sᵗˢ", "saints"},           {"Sᵗᵉˢ", "saintes"},          {"Cᵗᵉ", "comte"},           {"Cᵗᵉˢˢᵉ", "comtesse"},
            {"Bᵒⁿ", "baron"},            {"Bᵒⁿⁿᵉ", "baronne"},         {"Mⁱˢ", "marquis"},         {"Mⁱˢᵉ", "marquise"},
            {"Vᵗᵉ", "vicomte"},          {"Gᵃˡ", "général"},           {"Cᵒˡ", "colonel"},         {"Cᵈᵗ", "commandant"},
            {"Lᵗ", "lieutenant"},        {"Sᵍᵗ", "sergent"},           {"Mᵉˢ", "maîtres"},         {"fᵒ", "folio"},
            {"Cⁱᵉˢ", "compagnies"},
            // More of running text: an article after its elided article, tables, the number sign º, every day.
            {"l'art.", "l'article"},     {"L'art.", "L'article"},      {"tab.", "tableau"},        {"nº", "numéro"},
            {"Nº", "numéro"},            {"tlj", "tous les jours"},    {"TLJ", "tous les jours"},
            // The days of the week abbreviated ("jeu." and "mer." are words too: they are read so only beside another day
            // or a date).
            {"lun.", "lundi"},           {"mar.", "mardi"},            {"ven.", "vendredi"},       {"sam.", "samedi"},
            {"dim.", "dimanche"},
            // Price lists, timetables, addresses and ads: references and quantities, the parts of a flat and of a building,
            // the two genders of a job advertisement, days off and the state of a thing for sale ("à déb.": the "à" is left to
            // the plain words, as a token that began with so common a word and ran past a space would keep the search from
            // cutting the text there, and cost half again the time of a sentence with "à" in it).
            {"réf.", "référence"},       {"qté", "quantité"},          {"sdb", "salle de bains"},  {"SdB", "salle de bains"},
            {"cuis.", "cuisine"},        {"asc.", "ascenseur"},        {"loc.", "location"},       {"Apt", "appartement"},
            {"Apt.", "appartement"},     {"apt.", "appartement"},      {"Appt", "appartement"},    {"Appt.", "appartement"},
            {"appt", "appartement"},     {"appt.", "appartement"},     {"bât.", "bâtiment"},       {"Bât", "bâtiment"},
            {"esc.", "escalier"},        {"ét.", "étage"},             {"rés.", "résidence"},      {"ZI", "zone industrielle"},
            {"ZA", "zone artisanale"},   {"port.", "portable"},        {"H/F", "homme ou femme"},  {"F/H", "femme ou homme"},
            {"h/f", "homme ou femme"},   {"f/h", "femme ou homme"},    {"sf", "sauf"},             {"j. fériés", "jours fériés"},
            {"TBE", "très bon état"},    {"px", "prix"},               {"déb.", "débattre"},       {"Cdt.", "commandant"},
            {"Cdt", "commandant"},       {"CC", "charges comprises"},  {"HC", "hors charges"},     {"brut/mois", "brut par mois"},
            {"net/mois", "net par mois"}, {"brut/an", "brut par an"},  {"net/an", "net par an"},     {"th.", "thermostat"}};
}

// Whole millions and milliards take "de" before their noun, "d'" before a vowel: "un million d'euros".
Fst frenchWithDe(const Fst& numberWords) {
    Fst scale = copyText() + Fst::anyOf({"million", "millions", "milliard", "milliards", "billion", "billions"});
    return (numberWords * ((scale + Fst::insert(" de")) | copyText().minus(scale))).optimize();
}

Fst frenchElision() {
    Fst rewrite;
    for (const char* scale : {"million", "millions", "milliard", "milliards", "billion", "billions"}) {
        for (const char* v : {"a", "e", "i", "o", "u", "y", "h", "é", "è", "ê", "à", "â", "î", "ô", "û"}) {
            rewrite = rewrite | Fst::cross(std::string(scale) + " de " + v, std::string(scale) + " d'" + v);
        }
    }
    return (anyByte() | rewrite.weighted(-1)).star().optimize();
}

Pairs frenchWebWords() {
    return {{"gmail", "g mail"}, {"hotmail", "hotmail"}, {"yahoo", "yahoo"}, {"outlook", "outlook"}, {"google", "google"},
            {"orange", "orange"}, {"free", "free"}, {"laposte", "laposte"}, {"mail", "mail"}, {"web", "web"},
            {"icloud", "i cloud"}, {"youtube", "youtube"}, {"facebook", "facebook"}, {"wikipedia", "wikipedia"},
            {"amazon", "amazon"}, {"github", "github"}, {"blog", "blog"}, {"info", "info"}};
}

// The signs of a query, a fragment and a path in a web address ("?q=a&b=c#haut", "%20", "/~user").
void frenchQueryWords(ElectronicWords& e) {
    e.question = "point d'interrogation";
    e.equals = "égal";
    e.ampersand = "et";
    e.hash = "dièse";
    e.percent = "pour cent";
    e.tilde = "tilde";
    e.comma = "virgule";
}

// Classes of their own: ordinals of any number, Roman numerals (centuries, rulers, chapters), amounts of a
// scale, and the classes every language of this shape says alike.
std::vector<TokenClass> frenchClasses(const EuropeanLanguage& l) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    // Digits written together or grouped by spaces (1 000e).
    Fst groupSpace = Fst::remove(" ") | Fst::remove("\u00A0") | Fst::remove("\u202F");
    // Up to fifteen digits, written together up to nine (1000000e) or in groups (1 000 000 000e, 1.000e).
    Fst groupMark = groupSpace | Fst::remove(".");
    Fst d = (nonZeroDigit() + digit().repeat(0, 8)) | (nonZeroDigit() + digit().repeat(0, 2) + (groupMark + digit().repeat(3, 3)).repeat(1, 4));
    Fst notOne = (d * digits().minus(Fst::accept("1"))).optimize();
    auto endings = [](std::initializer_list<const char*> all) {
        Fst out;
        for (const char* e : all) out = out | Fst::remove(e);
        return out;
    };
    // The endings as they are written: abbreviated (e, er, re), in full (ème), without accents (eme, ere), in the
    // common misspelling with "i" (ième, ier, ière) and in superscript letters.
    Fst masculine = endings({"e", "ème", "eme", "è", "ᵉ", "ième", "ieme", "ᵉᵐᵉ"});
    Fst plural = endings({"es", "èmes", "emes", "ièmes", "iemes", "ᵉˢ", "ᵉᵐᵉˢ"});
    Fst ordinals = frenchOrdinalBlock(Fst::accept("1") + endings({"er", "ᵉʳ", "ier"}), "masculine") |
                   frenchOrdinalBlock(Fst::accept("1") + endings({"re", "ère", "ʳᵉ", "ere", "ière", "ᵉʳᵉ"}), "feminine") |
                   frenchOrdinalBlock(Fst::accept("1") + endings({"ers", "iers", "ᵉʳˢ"}), "plural") |
                   frenchOrdinalBlock(Fst::accept("1") + endings({"res", "ères", "eres", "ières", "ʳᵉˢ"}), "feminine plural") |
                   frenchOrdinalBlock(Fst::accept("2") + endings({"nd", "d", "ⁿᵈ", "ᵈ"}), "second") |
                   frenchOrdinalBlock(Fst::accept("2") + endings({"nde", "de", "ⁿᵈᵉ", "ᵈᵉ"}), "seconde") |
                   frenchOrdinalBlock(Fst::accept("2") + endings({"nds", "ds", "ⁿᵈˢ"}), "seconds") |
                   frenchOrdinalBlock(Fst::accept("2") + endings({"ndes", "des", "ⁿᵈᵉˢ"}), "secondes") |
                   frenchOrdinalBlock(notOne + masculine, "masculine") | frenchOrdinalBlock(notOne + plural, "plural");
    // Roman numerals with an ordinal ending: "XXe siècle" is vingtième siècle, "Ier" premier.
    Pairs numerals;
    for (int n = 1; n < 100; ++n) numerals.emplace_back(frenchRoman(n), std::to_string(n));
    Fst roman = Fst::stringMap(numerals);
    // One letter with "e" is mostly a word ("Le", "Ce", "De", "Me"): of the single letters only Ve and Xe are read.
    Fst romanWithE = roman.inputSide().minus(Fst::anyOf({"I", "L", "C", "D", "M"}));
    Fst romanEnding = endings({"e", "ème", "ᵉ", "è", "ième", "eme"});
    Fst romanOrdinals = frenchOrdinalBlock(Fst::cross("I", "1") + (Fst::remove("er") | Fst::remove("ᵉʳ")), "masculine") |
                        frenchOrdinalBlock(Fst::cross("I", "1") + (Fst::remove("re") | Fst::remove("ère")), "feminine") |
                        frenchOrdinalBlock(romanWithE * roman + romanEnding, "masculine");
    // Centuries in the small capitals of print, which plain text writes in lower case ("xixe siècle"), and "s."
    // for siècle after a Roman ordinal ("XXe s."). Lighter than the words (1.1 + 1.1).
    Pairs lowerNumerals;
    for (const auto& [numeral, digitsOf] : numerals) {
        std::string lower = numeral;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        lowerNumerals.emplace_back(lower, digitsOf);
    }
    Fst centuryOrdinal = frenchTokenOf(frenchOrdinalBlock(((Fst::stringMap(lowerNumerals) + romanEnding) |
                                                           (Fst::cross("i", "1") + Fst::remove("er"))).optimize(), "masculine"));
    Fst romanOrdinalToken = frenchTokenOf(romanOrdinals);
    out.push_back({"century", (centuryOrdinal + space + frenchNameToken(Fst::anyOf({"siècle", "siècles"}))) |
                                  (romanOrdinalToken + space + frenchNameToken(Fst::cross("s.", "siècle"))), 2.0f, true});
    out.push_back({"ordinal", ordinals | romanOrdinals, 0.95f});
    // Kings and popes are said with a number, the first with "premier": "Louis XIV" quatorze, "François Ier".
    Fst rulers = Fst::anyOf({"Louis", "Henri", "Charles", "François", "Napoléon", "Philippe", "Jean", "Paul", "Jean-Paul",
                             "Benoît", "Pie", "Léon", "Guillaume", "Édouard", "Richard", "Frédéric", "Pierre", "Nicolas",
                             "Alexandre", "Innocent", "Grégoire", "Clément", "Urbain", "Boniface", "Jacques", "Georges",
                             "Ramsès", "Élisabeth", "Catherine", "Marie", "Victoria", "Albert", "Baudouin", "Léopold"});
    Pairs numbersAbove;
    for (int n = 2; n < 40; ++n) numbersAbove.emplace_back(frenchRoman(n), std::to_string(n));
    Fst cardinalRoman = frenchTokenOf(block("cardinal", field("integer", Fst::stringMap(numbersAbove))));
    out.push_back({"roman after a ruler", frenchNameToken(rulers) + space + cardinalRoman, 1.5f, true});
    Fst section = Fst::anyOf({"chapitre", "Chapitre", "tome", "Tome", "acte", "Acte", "livre", "Livre", "partie", "Partie",
                              "volume", "Volume", "titre", "Titre", "article", "Article", "scène", "Scène"});
    out.push_back({"roman after a section word",
                   frenchNameToken(section) + space + frenchTokenOf(block("cardinal", field("integer", roman))), 1.5f, true});
    // Amounts of a scale: "€2 millions", "2,5 milliards $": deux millions d'euros.
    Fst wholeDigits = europeanWrittenDigits(l, l.cardinal);
    Fst quantity = Fst::remove(" ").ques() + field("quantity", Fst::anyOf({"million", "millions", "milliard", "milliards"}));
    Fst number = (field("integer_part", wholeDigits) | (field("integer_part", wholeDigits) + Fst::remove(",") + field("fractional_part", digits()))) + Fst::remove(" ") + quantity;
    Fst scaled;
    for (const auto& [sign, words] : l.currencies) {
        Fst currency = fixedField("currency_maj", words.first.many);
        scaled = scaled | (Fst::remove(sign) + Fst::remove(" ").ques() + number + currency) | (number + Fst::remove(" ").ques() + Fst::remove(sign) + currency);
    }
    // The scales abbreviated before the sign, as the press writes them: "2,5 Md€" is deux virgule cinq milliards
    // d'euros, "1,2 M€" un virgule deux million d'euros (the singular below two), "10 k€" dix mille euros.
    Fst below2 = Fst::anyOf({"0", "1"});
    Fst lowNumber = field("integer_part", below2) + (Fst::remove(",") + field("fractional_part", digits())).ques();
    Fst highNumber = field("integer_part", (wholeDigits * wholeDigits.outputSide().minus(below2)).optimize()) +
                     (Fst::remove(",") + field("fractional_part", digits())).ques();
    Fst scales;
    for (const auto& [written, one, many] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"M", "million", "millions"}, {"Md", "milliard", "milliards"}, {"Mds", "milliard", "milliards"},
             {"Mrd", "milliard", "milliards"}, {"Mrds", "milliard", "milliards"}}) {
        scales = scales | (lowNumber + Fst::remove(" ").ques() + Fst::remove(written) + fixedField("quantity", one)) |
                 (highNumber + Fst::remove(" ").ques() + Fst::remove(written) + fixedField("quantity", many));
    }
    scales = scales | ((field("integer_part", wholeDigits) + (Fst::remove(",") + field("fractional_part", digits())).ques()) +
                       Fst::remove(" ").ques() + Fst::remove("k") + fixedField("quantity", "mille"));
    Fst abbreviated;
    for (const auto& [sign, words] : l.currencies) {
        if (sign.size() > 3 || sign == "EUR" || sign == "USD" || sign == "CHF") continue;
        abbreviated = abbreviated | (scales.optimize() + Fst::remove(" ").ques() + Fst::remove(sign) + fixedField("currency_maj", words.first.many));
    }
    out.push_back({"money with a scale", block("money", (scaled | abbreviated).optimize() + preserveOrder()), 0.88f});
    // "Me Dupont": maître, the title of lawyers and notaries; "St-Étienne", "Ste-Foy": saint, sainte.
    Fst capitalised = (upperLetter() | chars::oneOf("ÉÈÊÀÂÎÔÛÇ")) + letterOf(l.kinds).plus();
    out.push_back({"title before a name", frenchNameToken(Fst::cross("Me", "maître") | Fst::cross("Mes", "maîtres") | Fst::cross("Mᵉ", "maître") |
                                                         Fst::cross("Mᵉˢ", "maîtres")) + space +
                                              frenchNameToken(capitalised), 2.1f, true});
    Fst hyphenatedName = capitalised + (Fst::accept("-") + letterOf(l.kinds).plus()).star();
    out.push_back({"saint in a place name", field("name", (Fst::cross("St-", "Saint-") | Fst::cross("Ste-", "Sainte-") | Fst::cross("Sᵗ-", "Saint-") |
                                                               Fst::cross("Sᵗᵉ-", "Sainte-")) + hyphenatedName), 1.0f});
    ElectronicWords e{"arobase", "point", "tiret", "tiret bas", "slash", "deux-points", "plus", l.digitWords, frenchWebWords()};
    frenchQueryWords(e);
    out.push_back({"electronic", europeanElectronicClass(e), 0.9f});
    out.push_back({"handle", europeanHandleClass(e, "hashtag", "numéro", l.cardinal), 0.9f});
    out.push_back({"fraction", europeanFractionClass(), 0.97f});
    // "les 90s", "les 80's": les années quatre-vingt-dix.
    // Also after the words of music and fashion that name a decade so, and of its parts ("la musique 80s", "un tube 90s",
    // "fin 90s").
    for (TokenClass& c : europeanDecadeClasses({"les", "Les", "des", "Des", "aux", "Aux", "musique", "style", "mode", "tube", "tubes", "look",
                                                "génération", "rock", "disco", "pop", "hits", "tendance", "vintage", "rétro", "culture",
                                                "série", "séries", "film", "films", "star", "stars", "icône", "icônes", "début", "fin", "milieu"},
                                               "années", l.cardinal)) {
        out.push_back(std::move(c));
    }
    // "années 80s", "les années 2000s": the decade after its word, said once (années quatre-vingts).
    Fst decade = (nonZeroDigit() + Fst::accept("0")) | (Fst::accept("1") + digit().repeat(2, 2) + Fst::accept("0")) |
                 (Fst::accept("20") + digit() + Fst::accept("0"));
    out.push_back({"decade after années",
                   frenchNameToken(Fst::anyOf({"années", "Années"})) + space +
                       frenchNameToken((decade * l.cardinal) + (Fst::remove("s") | Fst::remove("'s") | Fst::remove("’s"))),
                   1.9f, true});
    out.push_back({"telephone", europeanTelephoneClass(), 0.9f});
    out.push_back({"telephone in pairs", europeanPairedTelephoneClass(), 0.9f});
    out.push_back({"whitelist", europeanWhitelistClass(frenchAbbreviations()), 0.89f});
    // A half before a noun agrees with it and is joined to it: "1/2 heure" is une demi-heure, "1/2 litre" un
    // demi-litre; after a whole number it follows the noun ("3 1/2 heures": trois heures et demie).
    Fst halfSign = Fst::remove("1/2") | Fst::remove("½");
    Fst afterWhole = (Fst::remove(" ") + halfSign) | Fst::remove("½");
    Fst whole = (nonZeroDigit() + digit().repeat(0, 2)).minus(Fst::accept("1"));
    Fst halves;
    for (const NounGender& g : l.nounGenders) {
        if (g.feature != "feminine" && g.feature != "masculine") continue;
        const bool feminine = g.feature == "feminine";
        // After an article the half is "demi" alone: "une 1/2 journée" is une demi-journée.
        Fst article = frenchNameToken(feminine ? Fst::anyOf({"une", "Une", "la", "La", "cette", "Cette", "chaque"})
                                               : Fst::anyOf({"un", "Un", "le", "Le", "ce", "Ce", "chaque"})) + space;
        halves = halves | (article + frenchNameToken(halfSign + Fst::insert("demi") + Fst::cross(" ", "-") + g.nouns)) |
                 frenchNameToken(halfSign + Fst::insert(feminine ? "une demi" : "un demi") + Fst::cross(" ", "-") + g.nouns) |
                 (frenchNameToken(whole * g.number) + afterWhole + Fst::remove(" ") + frenchNameToken(g.nouns) +
                  frenchNameToken(Fst::insert(feminine ? "et demie" : "et demi")));
    }
    out.push_back(europeanWeightFirst("half before a noun", halves, 1.9f));
    return out;
}

// Days of the week as they are written (lundi, lun., lun, Lun.) to their names.
Fst frenchWeekdayForms() {
    static const char* const days[] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
    Pairs forms;
    for (const char* day : days) {
        std::string name = day, shortName = std::string(day).substr(0, 3);
        std::string capital = name, shortCapital = shortName;
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        shortCapital[0] = static_cast<char>(shortCapital[0] - 'a' + 'A');
        forms.insert(forms.end(), {{name, name}, {shortName, name}, {shortName + ".", name}, {capital, capital}, {shortCapital, capital},
                                   {shortCapital + ".", capital}});
    }
    return Fst::stringMap(forms);
}

// Readings that the shared classes leave wrong or unread: sums, codes, days of the week and numbers in context.
std::vector<TokenClass> frenchNumbersInContext(const EuropeanLanguage& l) {
    std::vector<TokenClass> out;
    Fst gap = Fst::remove(" ").ques();
    Fst space = Fst::remove(" ");
    Fst written = europeanWrittenDigits(l, l.cardinal);
    Fst spelled = spellDigits(l.digitWords, " ");
    auto cardinal = [&](const Fst& digitsWritten) { return frenchTokenOf(block("cardinal", field("integer", digitsWritten))); };
    // Sums and equations: "9 - 4 = 5", "12 - 5 + 3", "x = 5 - 2", "n = 1 500", "y = 2x + 3". Their operands are numbers
    // and decimals with their sign (written together or grouped by spaces), single letters and a number before a letter
    // ("2x": deux x). A minus is the sign of a difference where another sign between numbers makes them a sum (alone
    // "10-20" is a range), and letters are unknowns where an equals sign makes them an equation; other sums are the shared
    // class's, which also reads measures. Lighter than a number, the dash and the signs between the others (1.0 + 1.1 +
    // 2.8), than a range and the rest (2.85 + 1.1 + 1.0) and than the letters and signs as words.
    Fst whole = europeanGroupedDigits(3 * kPlainGroups, 5, {" ", "\u00A0", "\u202F"}) * written.inputSide();
    Fst negative = wordStart() + (Fst::remove("-") | Fst::remove("\u2212")) + fixedField("negative", "true");
    Fst operand = frenchTokenOf(block("cardinal", negative.ques() + field("integer", whole))) |
                  frenchTokenOf(block("decimal", negative.ques() + field("integer_part", whole) + Fst::remove(",") + field("fractional_part", digits()))) |
                  frenchNameToken(asciiLetter()) | (cardinal(whole) + frenchNameToken(lowerLetter()));
    Fst minus = frenchNameToken(Fst::cross("-", "moins") | Fst::cross("\u2212", "moins") | Fst::cross("\u2013", "moins"));
    Fst other = frenchNameToken(Fst::stringMap(l.signsBetweenNumbers));
    Fst sum = operand + (gap + (minus | other) + gap + operand).plus();
    auto holding = [](const std::string& tagged) { return copyText() + Fst::accept(tagged) + copyText(); };
    std::vector<std::string> otherSigns;
    for (const auto& [sign, word] : l.signsBetweenNumbers) otherSigns.push_back("name: \"" + word + "\" ");
    Fst withMinus = holding("name: \"moins\" ") * (copyText() + Fst::anyOf(otherSigns) + copyText());
    Fst withLetter = (copyText() + Fst::accept("name: \"") + asciiLetter() + Fst::accept("\" ") + copyText()) * holding("name: \"égale\" ");
    out.push_back({"sum with a minus or an equation with letters", (sum.optimize() * (withMinus | withLetter).optimize()).optimize(), 2.7f, true});
    // "2023-01": a year and its month (the seasons 2010-11 and 2011-12 stay ranges), said month first by a reader of their
    // own.
    Pairs months;
    for (int m = 1; m <= 12; ++m) months.emplace_back(std::string(m < 10 ? "0" : "") + std::to_string(m), l.months[static_cast<size_t>(m - 1)]);
    Fst seasons = Fst::anyOf({"2009-10", "2010-11", "2011-12", "1909-10", "1910-11", "1911-12"});
    Fst yearMonth = ((Fst::accept("1") + chars::oneOf("89")) | Fst::accept("20")) + digit().repeat(2, 2) + Fst::accept("-") +
                    Fst::anyOf({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"});
    Fst yearAndMonth = yearMonth.minus(seasons) * (field("year", digit().repeat(4, 4) * l.year) + Fst::remove("-") + field("month", Fst::stringMap(months)));
    out.push_back({"year and month", block("date", yearAndMonth.optimize()), 0.9f});
    // "120/80", "(UE) 2016/679": a numerator longer than a denominator from 17 is no fraction but two numbers said with
    // "barre", and so is a code of capitals after them ("2009/125/CE"); a smaller denominator keeps its fraction (10/3,
    // 12/8). Lighter than a fraction (0.97), dearer than a season (2023/24) or a month and its year (3/2023).
    Fst fromSeventeen = (Fst::accept("1") + chars::oneOf("789")) | (chars::oneOf("23456789") + digit()) | (nonZeroDigit() + digit().repeat(2, 2));
    Fst improper = (nonZeroDigit() + digit().repeat(2, 3) + Fst::accept("/") + fromSeventeen).minus(digit().repeat(3, 3) + Fst::accept("/") + digit().repeat(3, 3));
    Fst barre = frenchNameToken(Fst::cross("/", "barre"));
    Fst slashed = (improper.optimize() * (cardinal(digits()) + barre + cardinal(digits()))) + (barre + frenchNameToken(upperLetter().repeat(2, 4))).ques();
    out.push_back({"two numbers with a slash", slashed.optimize(), 0.93f, true});
    // "La tension était de 12/8": a blood pressure, douze sur huit. Lighter than the words and a fraction (1.1 + 0.97).
    Fst pressureWords = (space + frenchNameToken(Fst::anyOf({"artérielle", "était", "est", "de", "à", ":"}))).repeat(0, 3);
    Fst pressure = (nonZeroDigit() + digit().repeat(0, 2) + Fst::accept("/") + nonZeroDigit() + digit().repeat(0, 2)) *
                   (cardinal(digits()) + frenchNameToken(Fst::cross("/", "sur")) + cardinal(digits()));
    out.push_back({"blood pressure", frenchNameToken(Fst::anyOf({"tension", "Tension"})) + pressureWords + space + pressure.optimize(), 2.0f, true});
    // "14:00:00", "09:00:15": a full hour with its seconds.
    Pairs hours, secondsSaid;
    for (int h = 0; h <= 24; ++h) {
        if (h < 10) hours.emplace_back(std::to_string(h), l.hourWords(h));
        hours.emplace_back(std::string(h < 10 ? "0" : "") + std::to_string(h), l.hourWords(h));
    }
    for (int n = 1; n < 60; ++n) {
        secondsSaid.emplace_back(std::string(n < 10 ? "0" : "") + std::to_string(n), n == 1 ? " et une seconde" : " et " + frenchWords(n) + " secondes");
    }
    out.push_back({"full hour with seconds", field("name", Fst::stringMap(hours) + Fst::remove(":00:") + (Fst::remove("00") | Fst::stringMap(secondsSaid))), 0.9f});
    // "en 2:05:37", "1:05:12 heures", "4:30 minutes": durations (deux heures cinq minutes et trente-sept secondes).
    DurationWords duration;
    duration.count = [](int n) { return frenchBelow100(n, true, true); };
    duration.hour = {"heure", "heures"};
    duration.minute = {"minute", "minutes"};
    duration.second = {"seconde", "secondes"};
    duration.join = " et ";
    duration.leads = {"en", "En", "temps", "Temps", "chrono", "Chrono", "record", "durée", "Durée"};
    duration.hourUnits = {"heures"};
    duration.minuteUnits = {"minutes", "min", "mn"};
    for (TokenClass& c : europeanDurationClasses(duration)) out.push_back(std::move(c));
    // Account numbers: "FR76 3000 6000 0112 3456 7890 189", their letters and digits one by one.
    Fst apart = Fst::insert(" ");
    Fst said = upperLetter() | (digit() * spelled);
    Fst four = said + (apart + said).repeat(3, 3);
    Fst checked = upperLetter() + apart + upperLetter() + apart + (digit().repeat(2, 2) * spelled);
    Fst spaced = (Fst::accept(" ") + four).repeat(3, 3) + (Fst::accept(" ") + four).star() + (Fst::accept(" ") + said + (apart + said).repeat(0, 2)).ques();
    out.push_back({"account number", field("name", (checked + (spaced | ((apart + said).repeat(12, 12) + (apart + said).star()))).optimize()), 1.0f});
    // "Commande n° 2023-12345", "facture nº 2024-0815": a code with a hyphen after the number's sign, digit by digit. A
    // group of four digits or more makes it a code ("n° 3-5" stays a range of numbers). Lighter than the sign and a range
    // (0.89 + 2.85).
    Fst groups = (digits() * spelled) + (Fst::cross("-", " ") + (digits() * spelled)).plus();
    Fst withLongGroup = (digits() + (Fst::accept("-") + digits()).plus()) * (copyText() + digit().repeat(4, 4) + copyText());
    Fst numberSign = Fst::stringMap({{"n°", "numéro"}, {"N°", "numéro"}, {"nº", "numéro"}, {"Nº", "numéro"}, {"no.", "numéro"}});
    // Lighter than the sign and a year with its month (0.89 + 0.9): "n° 2024-12" is a code.
    // "apt 24": an apartment before its number (alone "apt" is also a program's name). Lighter than the word and the number
    // (1.1 + 1.0).
    out.push_back({"apartment before its number", frenchNameToken(Fst::cross("apt", "appartement")) + Fst::remove(" ") +
                                                      frenchTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal)))),
                   2.0f, true});
    out.push_back({"code after the number's sign", frenchNameToken(numberSign) + gap + frenchNameToken((withLongGroup * groups).optimize()), 1.75f, true});
    // "0x80070005": a number in hexadecimal, its digits one by one.
    Fst hexDigit = (digit() * spelled) | chars::oneOf("ABCDEF") | chars::mapEach("abcdef", "ABCDEF");
    out.push_back({"hexadecimal number", field("name", Fst::cross("0x", "zéro x ") + hexDigit + (apart + hexDigit).repeat(0, 15)), 1.0f});
    // Runs of ten digits or more are codes, said digit by digit ("12345678901"), unless round ("3000000000").
    Fst longRun = (nonZeroDigit() + digit().repeat(9, 14)).minus(copyText() + Fst::accept("000"));
    out.push_back({"long run of digits", field("name", longRun * spelled), 1.29f});
    // "1,859 €", "1,5 €": an amount with one digit or more than two after the comma, a decimal before the currency's name.
    Fst sign;
    for (const auto& [signWritten, words] : l.currencies) sign = sign | Fst::cross(signWritten, words.first.many);
    Fst decimal = frenchTokenOf(block("decimal", field("integer_part", written) + Fst::remove(",") + field("fractional_part", digit() | digit().repeat(3, 4))));
    out.push_back({"amount with a decimal", decimal + gap + frenchNameToken(sign.optimize()), 1.9f, true});
    // "2,3 M de vues": millions abbreviated before "de" (the singular below two: 1,5 M de, un virgule cinq million de).
    Fst belowTwo = Fst::anyOf({"0", "1"});
    Fst amount = frenchTokenOf(block("decimal", field("integer_part", written) + Fst::remove(",") + field("fractional_part", digits()))) |
                 cardinal(written);
    Fst below = frenchTokenOf(block("decimal", field("integer_part", belowTwo) + Fst::remove(",") + field("fractional_part", digits()))) |
                cardinal(Fst::accept("1"));
    Fst de = space + frenchNameToken(Fst::accept("de") | ((Fst::accept("d'") | Fst::accept("d\u2019")) + letterOf(l.kinds).plus()));
    Fst millions = ((amount * amount.outputSide().minus(below.outputSide())) + space + frenchNameToken(Fst::cross("M", "millions"))) |
                   (below + space + frenchNameToken(Fst::cross("M", "million")));
    out.push_back({"millions abbreviated", millions.optimize() + de, 2.9f, true});
    // "1:25 000": a ratio whose second number is grouped by spaces (alone "1:25" is a time). Lighter than the time and the
    // digits after it (0.91 + 1.3).
    Fst grouped = (nonZeroDigit() + digit().repeat(0, 2) + (chars::oneOf(" \u00A0\u202F") + digit().repeat(3, 3)).repeat(1, 4)) * written;
    out.push_back({"ratio with a grouped number", cardinal(written) + frenchNameToken(Fst::cross(":", l.ratioWord)) + cardinal(grouped.optimize()), 2.1f, true});
    // "article L. 121-1": the articles of the codes, a letter and numbers joined by hyphens (L cent vingt et un tiret un).
    // Lighter than the word and the letter as a Roman numeral, its point and a range (1.5 + 1.1 + 2.85).
    Fst articleWord = frenchNameToken(Fst::anyOf({"article", "Article", "articles", "Articles", "l'article", "L'article"}) |
                                      Fst::stringMap({{"art.", "article"}, {"Art.", "article"}})) + space;
    Fst codeLetter = frenchNameToken(chars::oneOf("LRD") + Fst::remove(".").ques()) + gap;
    Fst tiret = frenchNameToken(Fst::cross("-", "tiret"));
    Fst part = (nonZeroDigit() + digit().repeat(0, 3)) | Fst::accept("0");
    out.push_back({"article of a code", articleWord + codeLetter + cardinal(part) + (tiret + cardinal(part)).repeat(1, 3), 2.5f, true});
    // "0 800 123 456": a freephone number, its groups said as numbers.
    Fst group = cardinal(nonZeroDigit() + digit().repeat(2, 2)) | frenchNameToken((Fst::accept("0") + digit().repeat(2, 2)) * spelled);
    out.push_back({"freephone number",
                   frenchNameToken(Fst::cross("0", "zéro")) + space + cardinal(Fst::accept("8") + digit().repeat(2, 2)) + (space + group).repeat(2, 2),
                   1.0f, true});
    // Days of the week: "lun/mar/jeu", "lundi/mercredi" (lundi, mardi et jeudi), "lun.-ven." (du lundi au vendredi),
    // "du mar. au sam.", "dim. et lun.", and "jeu. 14/11" before a day and a month in digits.
    Fst day = frenchWeekdayForms();
    Fst slash = gap + Fst::remove("/") + gap;
    Fst list = day + ((slash + Fst::insert(", ") + day).star() + slash + Fst::insert(" et ") + day);
    out.push_back({"days of the week with slashes", field("name", list.optimize()), 1.5f});
    Fst dash = gap + (Fst::remove("-") | Fst::remove("\u2013")) + gap;
    // Lighter than the two days as one word with a hyphen (1.1).
    out.push_back({"range of days of the week", field("name", Fst::insert("du ") + day + dash + Fst::insert(" au ") + day), 1.05f});
    Fst du = frenchNameToken(Fst::anyOf({"du", "Du"})) + space + frenchNameToken(day) + space + frenchNameToken(Fst::accept("au")) + space +
             frenchNameToken(day);
    Fst et = frenchNameToken(day) + space + frenchNameToken(Fst::accept("et")) + space + frenchNameToken(day);
    out.push_back({"two days of the week", du | et, 3.0f, true});
    Pairs dayNumbers, monthNumbers;
    for (int d = 1; d <= 31; ++d) {
        dayNumbers.emplace_back(std::to_string(d), l.dayWords(d));
        if (d < 10) dayNumbers.emplace_back("0" + std::to_string(d), l.dayWords(d));
    }
    for (int m = 1; m <= 12; ++m) {
        monthNumbers.emplace_back(std::to_string(m), l.months[static_cast<size_t>(m - 1)]);
        if (m < 10) monthNumbers.emplace_back("0" + std::to_string(m), l.months[static_cast<size_t>(m - 1)]);
    }
    Fst dayAndMonth = frenchTokenOf(block("date", field("day", Fst::stringMap(dayNumbers)) + Fst::remove("/") + field("month", Fst::stringMap(monthNumbers)) +
                                                      preserveOrder()));
    out.push_back({"day of the week before a day and a month", frenchNameToken(day) + space + dayAndMonth, 1.75f, true});
    // "12 ch. des Vignes": after a house number "ch." before "de" is a path (chemin); "150 ch." alone is horsepower. Lighter
    // than the measure and the word (0.92 + 1.1).
    Fst toName = Fst::anyOf({"de", "des", "du"}) | ((Fst::accept("d'") | Fst::accept("d\u2019")) + letterOf(l.kinds).plus());
    out.push_back({"path after a house number", cardinal(nonZeroDigit() + digit().repeat(0, 3)) + space + frenchNameToken(Fst::cross("ch.", "chemin")) + space +
                                                    frenchNameToken(toName),
                   1.95f, true});
    // "Covid-19", "Paris-2024": the hyphen between a word and its number is not said (Covid dix-neuf). Lighter than the
    // word, the hyphen and the number (1.1 + 1.1 + 1.0).
    Fst letters = letterOf(l.kinds);
    // Not a time zone, whose hyphen is a minus ("UTC-5").
    Fst hyphenated = (letters + letters.plus() + (Fst::accept("-") + letters.plus()).star()).minus(Fst::anyOf({"UTC", "GMT"}));
    out.push_back({"word and its number", frenchNameToken(hyphenated) + Fst::remove("-") + cardinal(written), 2.2f, true});
    // "C:\Programmes\App": a path of Windows, its signs said.
    Fst pathWord = (asciiLetter().plus() | (digits() * spelled)) + (Fst::insert(" ") + (digits() * spelled)).ques();
    Fst segment = pathWord + ((Fst::cross("_", " tiret bas ") | Fst::cross(".", " point ") | Fst::accept("-")) + pathWord).star();
    out.push_back({"path of Windows", field("name", upperLetter() + Fst::cross(":\\", " deux-points antislash ") + segment +
                                                        (Fst::cross("\\", " antislash ") + segment).star() + Fst::cross("\\", " antislash").ques()),
                   1.0f});
    // "1/2 c. à café": half a spoon, une demi-cuillère à café.
    Pairs spoons;
    for (const char* form : {"c. à café", "c.à.c.", "càc"}) spoons.emplace_back(form, "une demi-cuillère à café");
    for (const char* form : {"c. à soupe", "c.à.s.", "càs"}) spoons.emplace_back(form, "une demi-cuillère à soupe");
    out.push_back({"half a spoon", field("name", (Fst::remove("1/2") | Fst::remove("½")) + gap + Fst::stringMap(spoons)), 0.9f});
    // "Dép. 10h15", "arr. 12h30": before a time these are the departure and the arrival (alone the département and the
    // arrondissement). Lighter than the abbreviation as a word and the time or the range of times (0.89 + 0.91, 0.89 + 2.85).
    Fst times = europeanTimeOrRangeOfTimes(l, "à");
    Fst travel = frenchNameToken(Fst::stringMap({{"Dép.", "Départ"}, {"dép.", "départ"}, {"Arr.", "Arrivée"}, {"arr.", "arrivée"}}));
    out.push_back({"departure and arrival before a time", travel + gap + times, 1.75f, true});
    // "Bus 42 dir. Gare": before a name "dir." is the direction (else the editors of a book: sous la direction de); "BP 123"
    // before a number a post-office box. Lighter than the abbreviation and the name or number (0.89 + 1.1, 1.1 + 1.0).
    Fst name = (upperLetter() | chars::oneOf("ÉÈÀÂÎÔÛÇ")) + letterOf(l.kinds).plus();
    out.push_back({"direction before a name", frenchNameToken(Fst::cross("dir.", "direction")) + space + frenchNameToken(name), 1.9f, true});
    out.push_back({"post-office box", frenchNameToken(Fst::cross("BP", "boîte postale")) + gap + cardinal(written), 2.0f, true});
    // "T3, 2 ch.": a few rooms of a flat, which as horsepower would be a great many more (150 ch). Lighter than the measure
    // (0.92).
    Pairs rooms;
    for (int n = 1; n < 10; ++n) {
        for (const char* written : {" ch.", " ch"}) rooms.emplace_back(std::to_string(n) + written, n == 1 ? "une chambre" : frenchWords(n) + " chambres");
    }
    out.push_back({"rooms of a flat", field("name", Fst::stringMap(rooms)), 0.9f});
    // "gratuit -12 ans": below an age, moins de douze ans. Lighter than the number below zero and the word (1.0 + 1.1).
    Pairs ages;
    for (int n = 1; n < 100; ++n) ages.emplace_back(std::to_string(n), frenchWords(n));
    out.push_back({"below an age", wordStart() + field("name", Fst::cross("-", "moins de ") + Fst::stringMap(ages) + Fst::accept(" ans")), 1.0f});
    // "le kg", "au kg", "par h": a unit of a price list after an article, or a unit after "par", as for one (le kilogramme);
    // letters that are words of their own stay ("le V de la victoire", "le h aspiré"). Lighter than the two words (1.1 + 1.1).
    Pairs listed, perUnit;
    for (const auto& [key, said] : l.units) {
        if (key == "kg" || key == "g" || key == "l" || key == "L" || key == "cl" || key == "ml" || key == "km" || key == "m²" || key == "m³" ||
            key == "pce") {
            listed.emplace_back(key, said.one);
        }
        if (key.find('/') == std::string::npos && key.size() > 1 && key != "‰" && key != "°C" && key != "°F") perUnit.emplace_back(key, said.one);
    }
    for (const char* key : {"h", "m", "t"}) {
        for (const auto& [unit, said] : l.units) {
            if (unit == key) perUnit.emplace_back(unit, said.one);
        }
    }
    out.push_back({"unit after an article", (frenchNameToken(Fst::anyOf({"le", "Le", "au", "du"})) + space + frenchNameToken(Fst::stringMap(listed))) |
                                                (frenchNameToken(Fst::accept("par")) + space + frenchNameToken(Fst::stringMap(perUnit))),
                   2.0f, true});
    // "2 h 08 min 15 s", "1 h 30 min": a time of a race or a length of time with its units, said as one (deux heures huit
    // minutes quinze secondes). Lighter than a time, the word and a measure (0.91 + 1.1 + 0.92).
    Pairs hourCount, minuteCount, secondCount;
    for (int n = 0; n < 100; ++n) {
        const std::string plain = std::to_string(n), padded = std::string(n < 10 ? "0" : "") + plain;
        const std::string count = frenchBelow100(n, true, true);
        if (n > 0) hourCount.emplace_back(plain, count + (n == 1 ? " heure" : " heures"));
        if (n >= 60) continue;
        for (const std::string& written : n < 10 ? std::vector<std::string>{plain, padded} : std::vector<std::string>{plain}) {
            minuteCount.emplace_back(written, count + (n < 2 ? " minute" : " minutes"));
            secondCount.emplace_back(written, count + (n < 2 ? " seconde" : " secondes"));
        }
    }
    Fst hUnit = Fst::cross(" h ", " ") | Fst::cross("h", " ");
    Fst minUnit = Fst::remove(" min") | Fst::remove(" mn") | Fst::remove("min");
    Fst sUnit = Fst::remove(" s") | Fst::remove("s");
    Fst raceTime = (Fst::stringMap(hourCount) + hUnit + Fst::stringMap(minuteCount) + minUnit + (Fst::insert(" ") + Fst::remove(" ") + Fst::stringMap(secondCount) + sUnit).ques()) |
                   (Fst::stringMap(minuteCount) + minUnit + Fst::insert(" ") + Fst::remove(" ") + Fst::stringMap(secondCount) + sUnit);
    out.push_back({"length of time with its units", field("name", raceTime.optimize()), 0.9f});
    // "52"40", "1'52"40": a swimmer's or a runner's time, minutes before an apostrophe, seconds before a double quote and
    // hundredths after it (une minute cinquante-deux secondes quarante). Lighter than the numbers and the marks.
    Pairs hundredths;
    for (int n = 0; n < 100; ++n) hundredths.emplace_back(std::string(n < 10 ? "0" : "") + std::to_string(n), n < 10 ? "zéro " + frenchWords(n) : frenchWords(n));
    Fst swum = ((Fst::stringMap(minuteCount) + (Fst::remove("'") | Fst::remove("’")) + Fst::insert(" ")).ques() + Fst::stringMap(secondCount) +
                (Fst::remove("\"") | Fst::remove("″")) + Fst::insert(" ") + Fst::stringMap(hundredths));
    out.push_back({"time of a race with hundredths", field("name", swum.optimize()), 0.9f});
    // "vendeur/vendeuse", "directeur/directrice": a job's two genders with a slash, said with "ou". Only the endings of the two
    // genders are asked for. Lighter than the words and the slash (1.1 + 1.1 + 1.1).
    Fst wordLetters = letterOf(l.kinds).plus();
    Fst masculineEnd = Fst::anyOf({"eur", "ier", "ien", "ant", "ent", "if", "on", "el", "er", "é", "ais", "ois", "in", "eux"});
    Fst feminineEnd = Fst::anyOf({"euse", "ière", "ienne", "ante", "ente", "ive", "onne", "elle", "ère", "ée", "aise", "oise", "ine", "rice", "euse"});
    Fst genders = (lowerLetter() + (wordLetters * (wordLetters.star() + masculineEnd))) + Fst::cross("/", " ou ") +
                  (lowerLetter() + (wordLetters * (wordLetters.star() + feminineEnd)));
    out.push_back({"two genders with a slash", field("name", genders.optimize()), 1.0f});
    // "7 000 000 000 habitants": whole millions and milliards before a noun take "de", elided before a vowel (sept milliards
    // d'habitants). The noun is read in the number's block, where the elision is made. Lighter than the number before its
    // noun (1.9).
    Fst roundMillions = ((written | (nonZeroDigit() + digit().repeat(9, 14))) * (copyText() + Fst::accept("000000"))).optimize();
    Fst vowel = chars::oneOf("aeiouyhéèêàâîôû");
    Fst elided;
    for (const NounGender& g : l.nounGenders) {
        elided = elided | (field("integer", (roundMillions * europeanWrittenDigits(l, g.number).outputSide()).optimize()) +
                           fixedField("morphosyntactic_features", g.feature) + space + field("noun", g.nouns * (vowel + copyText())) + preserveOrder());
    }
    out.push_back({"millions before a noun with a vowel", block("cardinal", elided.optimize()), 1.85f});
    return out;
}

std::vector<Fst> frenchReaders(const EuropeanLanguage& l) {
    // A round million or milliard is said without its "un": le millionième (but le un million cinq cent millième).
    Fst withoutOne = Fst::cross("un millionième", "millionième") | Fst::cross("un milliardième", "milliardième") |
                     copyText().minus(Fst::anyOf({"un millionième", "un milliardième"}));
    Fst stem = (digits().minus(Fst::accept("1")) * l.cardinal * frenchOrdinalize() * withoutOne).optimize();
    auto form = [](const Fst& words, const std::string& feature) {
        return readField("integer", words) + readField("morphosyntactic_features", Fst::remove(feature));
    };
    Fst ordinal = readBlock("ordinal", (form(Fst::cross("1", "premier"), "masculine") | form(Fst::cross("1", "première"), "feminine") |
                                        form(Fst::cross("1", "premiers"), "plural") | form(Fst::cross("1", "premières"), "feminine plural") |
                                        form(Fst::cross("2", "second"), "second") | form(Fst::cross("2", "seconde"), "seconde") |
                                        form(Fst::cross("2", "seconds"), "seconds") | form(Fst::cross("2", "secondes"), "secondes") |
                                        form(stem, "masculine") | form(stem + Fst::insert("s"), "plural")) +
                                           readPreserveOrder());
    Fst fractionDigits = europeanFractionalDigits(l);
    Fst scale = (readField("quantity", valueText().minus(Fst::accept("mille"))) + Fst::insert(" de ")) |
                (readField("quantity", Fst::accept("mille")) + Fst::insert(" "));
    Fst scaled = readBlock("money", readField("integer_part", l.cardinal) +
                                        (Fst::insert(" virgule ") + readField("fractional_part", fractionDigits)).ques() + Fst::insert(" ") +
                                        scale + readField("currency_maj") + readPreserveOrder());
    Fst partDigits = (nonZeroDigit() + digit().repeat(0, 3)).minus(Fst::anyOf({"1", "2", "3", "4"}));
    FractionWords fractions;
    fractions.numerator = l.cardinal;
    fractions.partOne = Fst::stringMap({{"2", "demi"}, {"3", "tiers"}, {"4", "quart"}}) | (partDigits * l.cardinal * frenchOrdinalize());
    fractions.partMany = Fst::stringMap({{"2", "demis"}, {"3", "tiers"}, {"4", "quarts"}}) |
                         ((partDigits * l.cardinal * frenchOrdinalize()) + Fst::insert("s"));
    fractions.whole = l.cardinal;
    fractions.wholeJoin = " et ";
    fractions.wholeBeforeHalf = l.cardinal;
    fractions.half = " et demi";
    ElectronicWords e{"arobase", "point", "tiret", "tiret bas", "slash", "deux-points", "plus", l.digitWords, {}};
    // Telephone groups: two digits as a number (zéro un, vingt-trois), other groups digit by digit.
    Fst spelled = spellDigits(l.digitWords, " ");
    Fst pair = (Fst::accept("0") + digit()) * spelled | ((nonZeroDigit() + digit()) * l.cardinal);
    Fst group = pair | (digit() * spelled) | ((digit().repeat(3, 3) + digit().star()) * spelled);
    frenchQueryWords(e);
    // A year and its month written year first ("2023-01"), said month first: its fields come in every order.
    Fst monthAndYear = readBlock("date", readField("month") + Fst::insert(" ") + readField("year"));
    // Millions before their noun, which the block holds.
    Fst millionsAndNoun;
    for (const NounGender& g : l.nounGenders) {
        millionsAndNoun = millionsAndNoun | (readField("integer", g.number) + readField("morphosyntactic_features", Fst::remove(g.feature)) +
                                             Fst::insert(" ") + readField("noun"));
    }
    return {ordinal, scaled, europeanFractionReader(fractions), europeanElectronicReader(e), europeanTelephoneReader({"plus", group.optimize()}),
            monthAndYear, readBlock("cardinal", millionsAndNoun + readPreserveOrder())};
}

}  // namespace

LanguageGrammars buildFrench() {
    EuropeanLanguage l;
    NumberSpec s = frenchSpec();
    l.cardinal = frenchNumber(s);
    // Up to nine digits together, or groups of three after spaces, dots or, as in Switzerland, apostrophes:
    // 1 000 000, 1'000'000.
    // Also grouped by commas, as English writes long numbers (7,215,000).
    l.writtenNumbers = europeanGroupedDigits(3 * kPlainGroups, 5, {" ", "\u00A0", "\u202F", ".", "'", "\u2019"}) | europeanCommaGroupedDigits();
    l.cardinalBeforeNoun = frenchWithDe(l.cardinal);
    l.oneBeforeNoun = "un";
    l.thousandsSeparator = ".";
    l.digitWords = {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
    l.minus = "moins";
    l.plus = "plus";
    l.typographicMinus = true;
    l.plusMinus = "plus ou moins";
    l.groupedFractions = true;
    l.pointWord = "point";
    l.widerRanges = true;
    l.moreDateForms = true;
    l.shortYearDates = true;
    l.zeroMonthShortYears = true;
    l.colonsAndLetterRuns = true;
    // "version 1.2.3", "article 4.2.1": un point deux point trois.
    l.dottedNumbers = true;
    // "Firmware 10.4.12" is no date and "Section 2.3.1.4" no address: dix point quatre point douze.
    for (const char* w : {"version", "firmware", "release", "build", "patch", "noyau", "kernel", "android", "section",
                          "chapitre", "article", "paragraphe", "alinéa", "annexe", "tableau", "figure", "point", "numéro"}) {
        std::string lower = w;
        l.dottedNumberLeads.emplace_back(lower, lower);
        std::string upper = lower;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        l.dottedNumberLeads.emplace_back(upper, upper);
    }
    l.dottedNumberLeads.insert(l.dottedNumberLeads.end(), {{"v", "v"}, {"V", "V"}, {"iOS", "iOS"}, {"jour", "jour"}, {"USB", "USB"},
                                                           {"HDMI", "HDMI"}, {"Bluetooth", "Bluetooth"}, {"PCIe", "PCIe"}, {"Wi-Fi", "Wi-Fi"},
                                                           {"§", "paragraphe"}, {"art.", "article"}, {"Art.", "article"},
                                                           {"n°", "numéro"}, {"N°", "numéro"}});
    // "-20 €", "Solde : -150,00 €": moins vingt euros.
    l.negativeAmounts = true;
    // "ISBN 978-3-16-148410-0": its digits one by one.
    l.codeLeads = {"ISBN", "ISBN-10", "ISBN-13", "ISSN", "EAN", "GTIN"};
    // "Il a gagné 3:1": trois à un, as "3-1" is.
    l.ratioWord = "à";
    // "15 €/mois": quinze euros par mois.
    l.perWord = true;
    // "3 + 4 = 7": trois plus quatre égale sept, "5 x 5 m": cinq fois cinq mètres, "~50": environ cinquante.
    l.signsBetweenNumbers = {{"+", "plus"},                  {"=", "égale"},        {"x", "fois"},            {"×", "fois"},
                             {"÷", "divisé par"},            {"<", "inférieur à"},  {">", "supérieur à"},     {"≤", "inférieur ou égal à"},
                             {"≥", "supérieur ou égal à"},   {"≈", "environ"},      {"≠", "différent de"},    {"^", "puissance"}};
    // "36 : 6 = 6", "7² = 49": in an equation the colon divides, and powers are said ("a² + b² = c²").
    l.equationSigns = {{"-", "moins"}, {"\u2212", "moins"}, {"–", "moins"}, {":", "divisé par"}, {"*", "fois"}, {"·", "fois"}};
    l.powers = europeanSuperscriptPowers([](int n) {
        if (n == 2) return std::string("au carré");
        if (n == 3) return std::string("au cube");
        return std::string(n < 0 ? "puissance moins " : "puissance ") + frenchWords(n < 0 ? -n : n);
    });
    l.signsBeforeNumbers = {{"~", "environ"},             {"≈", "environ"},               {"<", "inférieur à"}, {">", "supérieur à"},
                            {"≤", "inférieur ou égal à"}, {"≥", "supérieur ou égal à"}};
    l.weekdays = {{"lun.", "lundi"},    {"mar.", "mardi"},  {"mer.", "mercredi"}, {"jeu.", "jeudi"},
                  {"ven.", "vendredi"}, {"sam.", "samedi"}, {"dim.", "dimanche"}, {"Lun.", "Lundi"},
                  {"Mar.", "Mardi"},    {"Mer.", "Mercredi"}, {"Jeu.", "Jeudi"}, {"Ven.", "Vendredi"},
                  {"Sam.", "Samedi"},   {"Dim.", "Dimanche"}};
    l.secondWords = {"une seconde", "secondes"};
    l.secondsJoin = " et ";
    l.decimalWord = "virgule";
    l.fractionAsNumber = true;
    l.months = {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
                "novembre", "décembre"};
    l.dayWords = [](int d) { return d == 1 ? std::string("premier") : frenchWords(d); };
    l.dayEndings = {"er", "ᵉʳ"};
    // "les 17/18 juin": les dix-sept et dix-huit juin.
    l.dayRangeJoins = {{"/", "et"}};
    l.monthWithYear = true;
    // Also as they are written without their accents (fev., dec., aout).
    l.monthAbbreviations = {{"janv.", "janvier"}, {"févr.", "février"}, {"fév.", "février"}, {"fevr.", "février"},
                            {"fev.", "février"},  {"avr.", "avril"},    {"juil.", "juillet"}, {"juill.", "juillet"},
                            {"aout", "août"},     {"sept.", "septembre"}, {"oct.", "octobre"}, {"nov.", "novembre"},
                            {"déc.", "décembre"}, {"dec.", "décembre"}};
    // Months in capitals with their accents ("3 FÉVRIER 2021").
    l.monthAbbreviations.insert(l.monthAbbreviations.end(), {{"FÉVRIER", "février"}, {"AOÛT", "août"}, {"DÉCEMBRE", "décembre"},
                                                             {"FÉVR.", "février"}, {"DÉC.", "décembre"}});
    l.year = digit().repeat(4, 4) * l.cardinal;
    // "1 voiture", "21 voitures": une voiture, vingt et une voitures.
    FrenchNouns nouns = frenchNouns(l.kinds);
    l.nounGenders = {{"feminine", nouns.feminine, frenchWithDe(frenchNumber(frenchSpec(true)))},
                     {"masculine", nouns.masculine, l.cardinalBeforeNoun}};
    l.hourWords = [](int h) {
        if (h == 1) return std::string("une heure");
        if (h == 21) return std::string("vingt et une heures");
        return frenchWords(h) + (h == 0 ? " heure" : " heures");
    };
    l.clockWords = {"h"};
    l.spacedH = true;
    // "24:00", "24:30 h": the end of the day, and the hours past it before a clock word.
    l.hour24 = true;
    l.currencies = {{"€", {{"euro", "euros"}, {"centime", "centimes"}}},
                    {"$", {{"dollar", "dollars"}, {"cent", "cents"}}},
                    {"US$", {{"dollar américain", "dollars américains"}, {"cent", "cents"}}},
                    {"EUR", {{"euro", "euros"}, {"centime", "centimes"}}},
                    {"USD", {{"dollar", "dollars"}, {"cent", "cents"}}},
                    {"CHF", {{"franc suisse", "francs suisses"}, {"centime", "centimes"}}},
                    {"£", {{"livre sterling", "livres sterling"}, {"penny", "pence"}}},
                    {"¥", {{"yen", "yens"}, {"sen", "sen"}}},
                    // More codes, the Canadian dollar as Quebec writes it, and the CFA franc.
                    {"GBP", {{"livre sterling", "livres sterling"}, {"penny", "pence"}}},
                    {"JPY", {{"yen", "yens"}, {"sen", "sen"}}},
                    {"CAD", {{"dollar canadien", "dollars canadiens"}, {"cent", "cents"}}},
                    {"$ CA", {{"dollar canadien", "dollars canadiens"}, {"cent", "cents"}}},
                    {"$CA", {{"dollar canadien", "dollars canadiens"}, {"cent", "cents"}}},
                    {"$CAN", {{"dollar canadien", "dollars canadiens"}, {"cent", "cents"}}},
                    {"FCFA", {{"franc CFA", "francs CFA"}, {"centime", "centimes"}}},
                    {"F CFA", {{"franc CFA", "francs CFA"}, {"centime", "centimes"}}},
                    {"XOF", {{"franc CFA", "francs CFA"}, {"centime", "centimes"}}},
                    {"XAF", {{"franc CFA", "francs CFA"}, {"centime", "centimes"}}},
                    // The currencies of eastern and northern Europe, and more signs.
                    {"zł", {{"zloty", "zlotys"}, {"grosz", "groszy"}}},
                    {"PLN", {{"zloty", "zlotys"}, {"grosz", "groszy"}}},
                    {"Kč", {{"couronne tchèque", "couronnes tchèques", "feminine"}, {"haléř", "haléřů"}}},
                    {"CZK", {{"couronne tchèque", "couronnes tchèques", "feminine"}, {"haléř", "haléřů"}}},
                    {"Ft", {{"forint", "forints"}, {"fillér", "fillérs"}}},
                    {"HUF", {{"forint", "forints"}, {"fillér", "fillérs"}}},
                    {"kr", {{"couronne", "couronnes", "feminine"}, {"öre", "öre"}}},
                    {"SEK", {{"couronne suédoise", "couronnes suédoises", "feminine"}, {"öre", "öre"}}},
                    {"NOK", {{"couronne norvégienne", "couronnes norvégiennes", "feminine"}, {"øre", "øre"}}},
                    {"DKK", {{"couronne danoise", "couronnes danoises", "feminine"}, {"øre", "øre"}}},
                    {"₽", {{"rouble", "roubles"}, {"kopeck", "kopecks"}}},
                    {"RUB", {{"rouble", "roubles"}, {"kopeck", "kopecks"}}},
                    {"₺", {{"livre turque", "livres turques", "feminine"}, {"kuruş", "kuruş"}}},
                    {"TRY", {{"livre turque", "livres turques", "feminine"}, {"kuruş", "kuruş"}}},
                    {"₹", {{"roupie indienne", "roupies indiennes", "feminine"}, {"paisa", "paise"}}},
                    {"INR", {{"roupie indienne", "roupies indiennes", "feminine"}, {"paisa", "paise"}}}};
    // Codes are also written in lower case ("15 eur", "usd 20").
    for (const char* code : {"EUR", "USD", "CHF", "GBP", "CAD"}) {
        for (const auto& [sign, words] : std::vector<std::pair<std::string, std::pair<Said, Said>>>(l.currencies)) {
            if (sign != code) continue;
            std::string lower = sign;
            for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
            l.currencies.emplace_back(lower, words);
        }
    }
    // "3.99 €", "2,50 euros": cents after a point, and the currency written as a word after cents.
    l.pointCents = true;
    l.currencyWords = {{"euros", "€"}, {"euro", "€"}, {"dollars", "$"}, {"dollar", "$"}};
    l.per = "par";
    l.minorJoin = " et ";
    // Units that are feminine nouns take "une": "1 h" is "une heure", "21 t" "vingt et une tonnes".
    const std::string f = "feminine";
    l.units = {{"km", {"kilomètre", "kilomètres"}},   {"m", {"mètre", "mètres"}},
               {"cm", {"centimètre", "centimètres"}}, {"mm", {"millimètre", "millimètres"}},
               {"µm", {"micromètre", "micromètres"}}, {"nm", {"nanomètre", "nanomètres"}},
               {"kg", {"kilogramme", "kilogrammes"}}, {"g", {"gramme", "grammes"}},
               {"mg", {"milligramme", "milligrammes"}}, {"t", {"tonne", "tonnes", f}},
               {"l", {"litre", "litres"}},           {"L", {"litre", "litres"}},
               {"ml", {"millilitre", "millilitres"}}, {"cl", {"centilitre", "centilitres"}},
               {"dl", {"décilitre", "décilitres"}},   {"%", {"pour cent", "pour cent"}},
               {"‰", {"pour mille", "pour mille"}},   {"°C", {"degré Celsius", "degrés Celsius"}},
               {"°F", {"degré Fahrenheit", "degrés Fahrenheit"}}, {"°", {"degré", "degrés"}},
               {"km/h", {"kilomètre par heure", "kilomètres par heure"}}, {"m/s", {"mètre par seconde", "mètres par seconde"}},
               {"min", {"minute", "minutes", f}},    {"s", {"seconde", "secondes", f}},
               // Hours too, where no time reads them: "2,5 h" is deux virgule cinq heures ("14 h" stays a time).
               {"h", {"heure", "heures", f}},
               {"ms", {"milliseconde", "millisecondes", f}},
               {"m²", {"mètre carré", "mètres carrés"}}, {"km²", {"kilomètre carré", "kilomètres carrés"}},
               {"cm²", {"centimètre carré", "centimètres carrés"}}, {"m³", {"mètre cube", "mètres cubes"}},
               {"cm³", {"centimètre cube", "centimètres cubes"}}, {"ha", {"hectare", "hectares"}},
               {"W", {"watt", "watts"}},             {"kW", {"kilowatt", "kilowatts"}},
               {"MW", {"mégawatt", "mégawatts"}},     {"kWh", {"kilowattheure", "kilowattheures"}},
               {"V", {"volt", "volts"}},             {"Hz", {"hertz", "hertz"}},
               {"kHz", {"kilohertz", "kilohertz"}},   {"MHz", {"mégahertz", "mégahertz"}},
               {"GHz", {"gigahertz", "gigahertz"}},   {"Ko", {"kilooctet", "kilooctets"}},
               {"Mo", {"mégaoctet", "mégaoctets"}},   {"Go", {"gigaoctet", "gigaoctets"}},
               {"To", {"téraoctet", "téraoctets"}},   {"kcal", {"kilocalorie", "kilocalories", f}},
               {"cal", {"calorie", "calories", f}},   {"dB", {"décibel", "décibels"}},
               {"mph", {"mile par heure", "miles par heure"}},
               // Units of other systems and as they are also written: "5 ft", "12″" (a screen's inches), "º" for the degree
               // and a space before the scale's letter ("5 º C").
               {"mm²", {"millimètre carré", "millimètres carrés"}}, {"ft", {"pied", "pieds"}},
               {"lb", {"livre", "livres", f}},        {"lbs", {"livre", "livres", f}},
               {"oz", {"once", "onces", f}},          {"gal", {"gallon", "gallons"}},
               {"µs", {"microseconde", "microsecondes", f}}, {"ns", {"nanoseconde", "nanosecondes", f}},
               {"″", {"pouce", "pouces"}},
               {"ºC", {"degré Celsius", "degrés Celsius"}}, {"° C", {"degré Celsius", "degrés Celsius"}},
               {"º C", {"degré Celsius", "degrés Celsius"}}, {"° F", {"degré Fahrenheit", "degrés Fahrenheit"}},
               // Pressure, batteries, solar power, data rates, horsepower, points of a table and the spoons of recipes.
               {"hPa", {"hectopascal", "hectopascals"}}, {"mAh", {"milliampère-heure", "milliampères-heures"}},
               {"Ah", {"ampère-heure", "ampères-heures"}}, {"kWc", {"kilowatt-crête", "kilowatts-crête"}},
               {"Gbit/s", {"gigabit par seconde", "gigabits par seconde"}}, {"Mbit/s", {"mégabit par seconde", "mégabits par seconde"}},
               {"kbit/s", {"kilobit par seconde", "kilobits par seconde"}}, {"µg", {"microgramme", "microgrammes"}},
               {"ch", {"cheval", "chevaux"}},         {"ch.", {"cheval", "chevaux"}},
               {"pts", {"point", "points"}},
               {"pt", {"point", "points"}},           {"c. à café", {"cuillère à café", "cuillères à café", f}},
               {"c. à soupe", {"cuillère à soupe", "cuillères à soupe", f}}, {"c.à.c.", {"cuillère à café", "cuillères à café", f}},
               {"c.à.s.", {"cuillère à soupe", "cuillères à soupe", f}}, {"càc", {"cuillère à café", "cuillères à café", f}},
               {"càs", {"cuillère à soupe", "cuillères à soupe", f}},
               // Pieces of a price list.
               {"pce", {"pièce", "pièces", f}},       {"pces", {"pièce", "pièces", f}},
               {"pcs", {"pièce", "pièces", f}},
               // Pictures and accelerations.
               {"Mpx", {"mégapixel", "mégapixels"}},  {"MP", {"mégapixel", "mégapixels"}},
               {"s²", {"seconde carrée", "secondes carrées", f}}};
    for (TokenClass& c : frenchClasses(l)) l.extraClasses.push_back(std::move(c));
    l.extraClasses.push_back(europeanRangeClass(l, "à", Fst()));
    for (TokenClass& c : frenchNumbersInContext(l)) l.extraClasses.push_back(std::move(c));
    // "2345678901 euros": an amount of ten digits or more before its currency, unit or noun is a number. The noun is a word
    // in the plural, for which the masculine's number is said (a verb after such a run is no count: "client 1234567890
    // merci"; a count of billions ends in "une" seldom enough).
    Fst plural = lowerLetter() + letterOf(l.kinds).star() + chars::oneOf("sx");
    Fst notCounted = Fst::anyOf({"dans", "sous", "sans", "vers", "chez", "mais", "plus", "moins", "puis", "alors", "depuis", "pas", "très",
                                 "après", "avons", "avez", "sommes", "êtes", "vous", "nous", "les", "des", "ses", "mes", "tes", "ces",
                                 "leurs", "aux", "dès", "hors", "parmi", "selon", "jamais", "toujours", "ainsi", "aussi", "tous"});
    std::vector<NounGender> counted;
    for (const NounGender& g : l.nounGenders) {
        if (g.feature == "masculine") counted.push_back({g.feature, plural.minus(notCounted), g.number});
    }
    for (TokenClass& c : europeanLongAmountClasses(l, counted)) l.extraClasses.push_back(std::move(c));
    // "1 kg = 1,99 €", "Ctrl + C", "H₂O", "4711-0815".
    l.extraClasses.push_back(europeanAmountsWithASignClass(l));
    l.extraClasses.push_back(europeanKeyCombinationClass("plus", {{"Suppr", "Suppr"}, {"Maj", "Maj"}, {"Entrée", "Entrée"}, {"Échap", "Échap"},
                                                                 {"Inser", "Inser"}, {"Début", "Début"}, {"Fin", "Fin"}}));
    l.extraClasses.push_back({"formula", europeanFormulaClass(l.digitWords, l.kinds), 1.0f});
    l.extraClasses.push_back(europeanCodeWithAZeroClass(l.digitWords));
    // "10⁶", "1,5 × 10⁶": dix puissance six.
    for (TokenClass& c : europeanPowerClasses(l)) l.extraClasses.push_back(std::move(c));
    l.extraReaders = frenchReaders(l);
    LanguageGrammars g = buildEuropean(l);
    // "un million de euros" is said "un million d'euros": the elision is made in the spoken words of a block.
    g.verbalize = (g.verbalize * frenchElision()).optimize();
    return g;
}

}  // namespace tp::grammar
