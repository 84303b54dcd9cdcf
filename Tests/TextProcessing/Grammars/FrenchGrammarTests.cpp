// French written text read aloud: hyphens between tens and units, "et un", "quatre-vingts" and
// "deux cents" with their plural only at the end of a number, grouping by spaces, decimal comma, "premier"
// for the first day, times in "heures", and each class of written form a French text holds, in a table of
// its own.
#include "GrammarCases.hpp"

namespace french_grammar_tests {

TEST(FrenchGrammars, WrittenFormsReadAloud) {
    const grammar_cases::Cases cases = {
        {"0", "zéro"},
        {"1", "un"},
        {"7", "sept"},
        {"16", "seize"},
        {"17", "dix-sept"},
        {"19", "dix-neuf"},
        {"20", "vingt"},
        {"21", "vingt et un"},
        {"22", "vingt-deux"},
        {"30", "trente"},
        {"31", "trente et un"},
        {"41", "quarante et un"},
        {"55", "cinquante-cinq"},
        {"61", "soixante et un"},
        {"70", "soixante-dix"},
        {"71", "soixante et onze"},
        {"72", "soixante-douze"},
        {"77", "soixante-dix-sept"},
        {"80", "quatre-vingts"},
        {"81", "quatre-vingt-un"},
        {"90", "quatre-vingt-dix"},
        {"91", "quatre-vingt-onze"},
        {"99", "quatre-vingt-dix-neuf"},
        {"100", "cent"},
        {"101", "cent un"},
        {"200", "deux cents"},
        {"201", "deux cent un"},
        {"280", "deux cent quatre-vingts"},
        {"1000", "mille"},
        {"1001", "mille un"},
        {"2000", "deux mille"},
        {"80000", "quatre-vingt mille"},
        {"200000", "deux cent mille"},
        {"1000000", "un million"},
        {"2000000", "deux millions"},
        {"200000000", "deux cents millions"},
        {"1 000 000", "un million"},
        {"1 234 567", "un million deux cent trente-quatre mille cinq cent soixante-sept"},
        {"3 000 000 000", "trois milliards"},
        {"-5", "moins cinq"},
        {"3,14", "trois virgule quatorze"},
        {"0,5", "zéro virgule cinq"},
        {"2,05", "deux virgule zéro cinq"},
        {"-1,5", "moins un virgule cinq"},
        {"5 €", "cinq euros"},
        {"5€", "cinq euros"},
        {"1 €", "un euro"},
        {"5,50 €", "cinq euros et cinquante centimes"},
        {"1,01 €", "un euro et un centime"},
        {"$5", "cinq dollars"},
        {"100 €", "cent euros"},
        {"5 km", "cinq kilomètres"},
        {"1 km", "un kilomètre"},
        {"2,5 kg", "deux virgule cinq kilogrammes"},
        {"500 g", "cinq cents grammes"},
        {"50 %", "cinquante pour cent"},
        {"-3 °C", "moins trois degrés Celsius"},
        {"100 km/h", "cent kilomètres par heure"},
        {"3 octobre 2020", "trois octobre deux mille vingt"},
        {"1er mai", "premier mai"},
        {"14 juillet 1789", "quatorze juillet mille sept cent quatre-vingt-neuf"},
        {"03/10/2020", "trois octobre deux mille vingt"},
        {"1/1/2000", "premier janvier deux mille"},
        {"25.12.1999", "vingt-cinq décembre mille neuf cent quatre-vingt-dix-neuf"},
        {"14:30", "quatorze heures trente"},
        {"14h30", "quatorze heures trente"},
        {"14h", "quatorze heures"},
        {"1h", "une heure"},
        {"21h15", "vingt et une heures quinze"},
        {"0:05", "zéro heure cinq"},
        {"1er", "premier"},
        {"1re", "première"},
        {"2e", "deuxième"},
        {"3e", "troisième"},
        {"5e", "cinquième"},
        {"9e", "neuvième"},
        {"21e", "vingt et unième"},
        {"J'ai 23 pommes.", "J'ai vingt-trois pommes."},
        {"Ça coûte 5,50 €.", "Ça coûte cinq euros et cinquante centimes."},
        {"Le 14 juillet 1789 à 14h30.", "Le quatorze juillet mille sept cent quatre-vingt-neuf à quatorze heures trente."},
        {"Il a couru 10 km.", "Il a couru dix kilomètres."},
        {"(7)", "(sept)"},
        {"Page 5, ligne 12", "Page cinq, ligne douze"},
        // Before a feminine noun (known by its ending or as a common word) a final "un" is "une".
        {"J'ai 1 voiture.", "J'ai une voiture."},
        {"1 chien et 1 maison", "un chien et une maison"},
        {"21 voitures", "vingt et une voitures"},
        {"81 pages", "quatre-vingt-une pages"},
        {"71 voitures", "soixante et onze voitures"},
        {"1001 nuits", "mille une nuits"},
        {"1 fois", "une fois"},
        {"31 personnes", "trente et une personnes"},
        {"J'ai 1 an.", "J'ai un an."},
        {"1 et 2", "un et deux"},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Cardinals) {
    const grammar_cases::Cases cases = {
        {"3", "trois"},
        {"40", "quarante"},
        {"58", "cinquante-huit"},
        {"102", "cent deux"},
        {"111", "cent onze"},
        {"360", "trois cent soixante"},
        {"400", "quatre cents"},
        {"480", "quatre cent quatre-vingts"},
        {"777", "sept cent soixante-dix-sept"},
        {"1 001", "mille un"},
        {"1 100", "mille cent"},
        {"2 345", "deux mille trois cent quarante-cinq"},
        {"10 000", "dix mille"},
        {"12345", "douze mille trois cent quarante-cinq"},
        {"99 999", "quatre-vingt-dix-neuf mille neuf cent quatre-vingt-dix-neuf"},
        {"100 001", "cent mille un"},
        {"250 000", "deux cent cinquante mille"},
        {"1 000 001", "un million un"},
        {"2 000 500", "deux millions cinq cents"},
        {"5 300 000", "cinq millions trois cent mille"},
        {"21 000 000", "vingt et un millions"},
        {"1 000 000 000", "un milliard"},
        {"1 500 000 000", "un milliard cinq cents millions"},
        {"-1 000", "moins mille"},
        {"1.000", "mille"},
        {"Il y avait 350 invités.", "Il y avait trois cent cinquante invités."},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Ordinals) {
    const grammar_cases::Cases cases = {
        {"1ère", "première"},
        {"2ème", "deuxième"},
        {"2nd", "second"},
        {"2nde", "seconde"},
        {"4e", "quatrième"},
        {"10e", "dixième"},
        {"11e", "onzième"},
        {"17e", "dix-septième"},
        {"20e", "vingtième"},
        {"71e", "soixante et onzième"},
        {"80e", "quatre-vingtième"},
        {"81e", "quatre-vingt-unième"},
        {"100e", "centième"},
        {"101e", "cent unième"},
        {"200e", "deux centième"},
        {"1000e", "millième"},
        {"123e", "cent vingt-troisième"},
        {"2es", "deuxièmes"},
        {"1ers", "premiers"},
        {"1res", "premières"},
        {"2ᵉ", "deuxième"},
        {"1ᵉʳ", "premier"},
        {"le 3ème jour", "le troisième jour"},
        {"XIXe siècle", "dix-neuvième siècle"},
        {"2d", "second"},
        {"2de", "seconde"},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Decimals) {
    const grammar_cases::Cases cases = {
        {"3,5", "trois virgule cinq"},
        {"0,25", "zéro virgule vingt-cinq"},
        {"10,01", "dix virgule zéro un"},
        {"-0,5", "moins zéro virgule cinq"},
        {"1 234,56", "mille deux cent trente-quatre virgule cinquante-six"},
        {"99,9", "quatre-vingt-dix-neuf virgule neuf"},
        {"2,718", "deux virgule sept cent dix-huit"},
        {"7,25", "sept virgule vingt-cinq"},
        {"0,001", "zéro virgule zéro zéro un"},
        {"1,1", "un virgule un"},
        {"21,3", "vingt et un virgule trois"},
        {"3,14159", "trois virgule un quatre un cinq neuf"},
        {"6,0", "six virgule zéro"},
        {"-12,75", "moins douze virgule soixante-quinze"},
        {"2,5 millions", "deux virgule cinq millions"},
        {"15,5", "quinze virgule cinq"},
        {"100,01", "cent virgule zéro un"},
        {"80,8", "quatre-vingts virgule huit"},
        {"Le taux est de 4,2.", "Le taux est de quatre virgule deux."},
        {"Il mesure 6,0 m.", "Il mesure six virgule zéro mètres."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Halves, thirds and quarters have their own words; other parts are ordinals.
TEST(FrenchGrammars, Fractions) {
    const grammar_cases::Cases cases = {
        {"1/2", "un demi"},
        {"1/3", "un tiers"},
        {"2/3", "deux tiers"},
        {"1/4", "un quart"},
        {"3/4", "trois quarts"},
        {"1/5", "un cinquième"},
        {"4/5", "quatre cinquièmes"},
        {"1/8", "un huitième"},
        {"7/8", "sept huitièmes"},
        {"1/10", "un dixième"},
        {"9/10", "neuf dixièmes"},
        {"1/11", "un onzième"},
        {"5/12", "cinq douzièmes"},
        {"1/20", "un vingtième"},
        {"1/21", "un vingt et unième"},
        {"1/100", "un centième"},
        {"3/100", "trois centièmes"},
        {"1/1000", "un millième"},
        {"5/32", "cinq trente-deuxièmes"},
        {"3/2", "trois demis"},
        {"2 1/2", "deux et demi"},
        {"3 3/4", "trois et trois quarts"},
        {"½", "un demi"},
        {"¾", "trois quarts"},
        {"1½", "un et demi"},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Money) {
    const grammar_cases::Cases cases = {
        {"1,50 €", "un euro et cinquante centimes"},
        {"0,99 €", "quatre-vingt-dix-neuf centimes"},
        {"0,01 €", "un centime"},
        {"1 000 €", "mille euros"},
        {"2 500,00 €", "deux mille cinq cents euros"},
        {"12,34 €", "douze euros et trente-quatre centimes"},
        {"€20", "vingt euros"},
        {"20 EUR", "vingt euros"},
        {"5 USD", "cinq dollars"},
        {"$3,50", "trois dollars et cinquante cents"},
        {"10 CHF", "dix francs suisses"},
        {"1 000 000 €", "un million d'euros"},
        {"€2 millions", "deux millions d'euros"},
        {"2,5 milliards $", "deux virgule cinq milliards de dollars"},
        {"5 millions d'euros", "cinq millions d'euros"},
        {"500 ¥", "cinq cents yens"},
        {"80 €", "quatre-vingts euros"},
        {"21 €", "vingt et un euros"},
        {"200 €", "deux cents euros"},
        {"Le billet coûte 12 €.", "Le billet coûte douze euros."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Units that are feminine nouns take "une": une heure, vingt et une tonnes.
TEST(FrenchGrammars, Measures) {
    const grammar_cases::Cases cases = {
        {"1 h", "une heure"},
        {"2 h", "deux heures"},
        {"21 h", "vingt et une heures"},
        {"30 min", "trente minutes"},
        {"1 min", "une minute"},
        {"45 s", "quarante-cinq secondes"},
        {"1 t", "une tonne"},
        {"21 t", "vingt et une tonnes"},
        {"250 ml", "deux cent cinquante millilitres"},
        {"1,5 l", "un virgule cinq litres"},
        {"75 kg", "soixante-quinze kilogrammes"},
        {"20 °C", "vingt degrés Celsius"},
        {"100 m²", "cent mètres carrés"},
        {"3 m³", "trois mètres cubes"},
        {"60 W", "soixante watts"},
        {"230 V", "deux cent trente volts"},
        {"5 Go", "cinq gigaoctets"},
        {"2,4 GHz", "deux virgule quatre gigahertz"},
        {"90 dB", "quatre-vingt-dix décibels"},
        {"12 %", "douze pour cent"},
        {"130 km/h", "cent trente kilomètres par heure"},
        {"1 kWh", "un kilowattheure"},
        {"500 kcal", "cinq cents kilocalories"},
        {"1 ha", "un hectare"},
        {"+3 °C", "plus trois degrés Celsius"},
        {"-2,5 °C", "moins deux virgule cinq degrés Celsius"},
        {"1,5 kg/m²", "un virgule cinq kilogrammes par mètre carré"},
        {"2 l/min", "deux litres par minute"},
        {"L'appartement fait 80 m².", "L'appartement fait quatre-vingts mètres carrés."},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Dates) {
    const grammar_cases::Cases cases = {
        {"1er janvier 2020", "premier janvier deux mille vingt"},
        {"14/07/1789", "quatorze juillet mille sept cent quatre-vingt-neuf"},
        {"1789-07-14", "quatorze juillet mille sept cent quatre-vingt-neuf"},
        {"janvier 2020", "janvier deux mille vingt"},
        {"12 janv. 2020", "douze janvier deux mille vingt"},
        {"le 11 novembre 1918", "le onze novembre mille neuf cent dix-huit"},
        {"31 décembre 1999", "trente et un décembre mille neuf cent quatre-vingt-dix-neuf"},
        {"Paris, 3 avril 2023", "Paris, trois avril deux mille vingt-trois"},
        {"01/01/2000", "premier janvier deux mille"},
        {"29 février", "vingt-neuf février"},
        {"en 1990", "en mille neuf cent quatre-vingt-dix"},
        {"2024", "deux mille vingt-quatre"},
        {"Septembre 2001", "septembre deux mille un"},
        {"8 mai 1945", "huit mai mille neuf cent quarante-cinq"},
        {"25 déc.", "vingt-cinq décembre"},
        {"lundi 3 mai", "lundi trois mai"},
        {"1ᵉʳ août", "premier août"},
        {"21 sept. 2022", "vingt et un septembre deux mille vingt-deux"},
        {"30.06.2021", "trente juin deux mille vingt et un"},
        {"le 1er mars", "le premier mars"},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Times) {
    const grammar_cases::Cases cases = {
        {"14 h 30", "quatorze heures trente"},
        {"8h", "huit heures"},
        {"8 h", "huit heures"},
        {"0h15", "zéro heure quinze"},
        {"12h", "douze heures"},
        {"12h05", "douze heures cinq"},
        {"23h59", "vingt-trois heures cinquante-neuf"},
        {"9h45", "neuf heures quarante-cinq"},
        {"18:00", "dix-huit heures"},
        {"7h30", "sept heures trente"},
        {"16h20", "seize heures vingt"},
        {"10:10", "dix heures dix"},
        {"à 20h", "à vingt heures"},
        {"6h00", "six heures"},
        {"13h13", "treize heures treize"},
        {"22 h", "vingt-deux heures"},
        {"11h11", "onze heures onze"},
        {"1 h 05", "une heure cinq"},
        {"21 h 30", "vingt et une heures trente"},
        {"14:30:15", "quatorze heures trente et quinze secondes"},
        {"9:05:01", "neuf heures cinq et une seconde"},
        {"Le train part à 17h42.", "Le train part à dix-sept heures quarante-deux."},
        {"Le trajet dure 45 min.", "Le trajet dure quarante-cinq minutes."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Telephone numbers are said in pairs of digits, as they are written.
TEST(FrenchGrammars, TelephoneNumbers) {
    const grammar_cases::Cases cases = {
        {"01 23 45 67 89", "zéro un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf"},
        {"01.23.45.67.89", "zéro un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf"},
        {"06-12-34-56-78", "zéro six douze trente-quatre cinquante-six soixante-dix-huit"},
        {"+33 1 23 45 67 89", "plus trente-trois un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf"},
        {"+33 6 12 34 56 78", "plus trente-trois six douze trente-quatre cinquante-six soixante-dix-huit"},
        {"+33 (0)1 23 45 67 89", "plus trente-trois un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf"},
        {"+33-1-23-45-67-89", "plus trente-trois un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf"},
        {"+32 2 123 45 67", "plus trente-deux deux un deux trois quarante-cinq soixante-sept"},
        {"+41 22 123 45 67", "plus quarante et un vingt-deux un deux trois quarante-cinq soixante-sept"},
        {"+1 514 555 1234", "plus un cinq un quatre cinq cinq cinq un deux trois quatre"},
        {"09 87 65 43 21", "zéro neuf quatre-vingt-sept soixante-cinq quarante-trois vingt et un"},
        {"04 91 12 34 56", "zéro quatre quatre-vingt-onze douze trente-quatre cinquante-six"},
        {"08 00 12 34 56", "zéro huit zéro zéro douze trente-quatre cinquante-six"},
        {"02-99-88-77-66", "zéro deux quatre-vingt-dix-neuf quatre-vingt-huit soixante-dix-sept soixante-six"},
        {"05.56.78.90.12", "zéro cinq cinquante-six soixante-dix-huit quatre-vingt-dix douze"},
        {"07 00 00 00 01", "zéro sept zéro zéro zéro zéro zéro zéro zéro un"},
        {"(514) 555-1234", "cinq un quatre cinq cinq cinq un deux trois quatre"},
        {"555-123-4567", "cinq cinq cinq un deux trois quatre cinq six sept"},
        {"+33 9 70 80 90 10", "plus trente-trois neuf soixante-dix quatre-vingts quatre-vingt-dix dix"},
        {"Appelez le 01 23 45 67 89.", "Appelez le zéro un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf."},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, ElectronicAddresses) {
    const grammar_cases::Cases cases = {
        {"abc@gmail.com", "a b c arobase g mail point com"},
        {"jean.dupont@orange.fr", "j e a n point d u p o n t arobase orange point f r"},
        {"contact@societe.fr", "c o n t a c t arobase s o c i e t e point f r"},
        {"info@exemple.com", "info arobase e x e m p l e point com"},
        {"user_1@free.fr", "u s e r tiret bas un arobase free point f r"},
        {"marie-claire@laposte.net", "m a r i e tiret c l a i r e arobase laposte point net"},
        {"www.lemonde.fr", "w w w point l e m o n d e point f r"},
        {"https://www.google.fr", "h t t p s deux-points slash slash w w w point google point f r"},
        {"http://exemple.com/page", "h t t p deux-points slash slash e x e m p l e point com slash p a g e"},
        {"fr.wikipedia.org", "f r point wikipedia point org"},
        {"www.gouv.fr", "w w w point g o u v point f r"},
        {"a.b@c.org", "a point b arobase c point org"},
        {"test123@yahoo.fr", "t e s t un deux trois arobase yahoo point f r"},
        {"https://github.com/utilisateur", "h t t p s deux-points slash slash github point com slash u t i l i s a t e u r"},
        {"x_y@z.net", "x tiret bas y arobase z point net"},
        {"www.sncf.com/fr", "w w w point s n c f point com slash f r"},
        {"paul+news@gmail.com", "p a u l plus n e w s arobase g mail point com"},
        {"support@site.ca", "s u p p o r t arobase s i t e point c a"},
        {"Écrivez à abc@gmail.com.", "Écrivez à a b c arobase g mail point com."},
        {"Voir www.exemple.fr !", "Voir w w w point e x e m p l e point f r !"},
    };
    grammar_cases::expectAll(cases, "fr");
}

TEST(FrenchGrammars, Abbreviations) {
    const grammar_cases::Cases cases = {
        {"M. Dupont", "monsieur Dupont"},
        {"MM. Dupont et Durand", "messieurs Dupont et Durand"},
        {"Mme Martin", "madame Martin"},
        {"Mmes", "mesdames"},
        {"Mlle Petit", "mademoiselle Petit"},
        {"Dr Leroy", "docteur Leroy"},
        {"Pr Martin", "professeur Martin"},
        {"etc.", "et cetera"},
        {"p. ex.", "par exemple"},
        {"c.-à-d.", "c'est-à-dire"},
        {"cf.", "confer"},
        {"env. 5 km", "environ cinq kilomètres"},
        {"av. Foch", "avenue Foch"},
        {"bd Haussmann", "boulevard Haussmann"},
        {"n° 5", "numéro cinq"},
        {"vol. 2", "volume deux"},
        {"chap. 3", "chapitre trois"},
        {"p. 12", "page douze"},
        {"tél.", "téléphone"},
        {"svp", "s'il vous plaît"},
        {"Dupont & Cie", "Dupont et compagnie"},
        {"Ste Marie", "sainte Marie"},
        {"50 av. J.-C.", "cinquante avant Jésus-Christ"},
        {"Mgr Lustiger", "monseigneur Lustiger"},
        {"Mme. Martin", "madame Martin"},
        {"Mr Dupont", "monsieur Dupont"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Centuries and republics are ordinals ("XXe siècle"); kings and popes are said with a number, the first
// "premier"; chapters and volumes with a number.
TEST(FrenchGrammars, RomanNumerals) {
    const grammar_cases::Cases cases = {
        {"XXe siècle", "vingtième siècle"},
        {"XXIe siècle", "vingt et unième siècle"},
        {"le IIe siècle", "le deuxième siècle"},
        {"IIIe République", "troisième République"},
        {"Ve République", "cinquième République"},
        {"François Ier", "François premier"},
        {"Louis XIV", "Louis quatorze"},
        {"Louis XVI", "Louis seize"},
        {"Henri IV", "Henri quatre"},
        {"Napoléon III", "Napoléon trois"},
        {"Jean-Paul II", "Jean-Paul deux"},
        {"Benoît XVI", "Benoît seize"},
        {"Charles VII", "Charles sept"},
        {"Élisabeth II", "Élisabeth deux"},
        {"Pie XII", "Pie douze"},
        {"Léon XIII", "Léon treize"},
        {"chapitre III", "chapitre trois"},
        {"Chapitre IV", "Chapitre quatre"},
        {"tome II", "tome deux"},
        {"acte V", "acte cinq"},
        {"Le roi Louis XIV régna longtemps.", "Le roi Louis quatorze régna longtemps."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A dash between two numbers is said "à".
TEST(FrenchGrammars, Ranges) {
    const grammar_cases::Cases cases = {
        {"10-20", "dix à vingt"},
        {"1990-2000", "mille neuf cent quatre-vingt-dix à deux mille"},
        {"1914–1918", "mille neuf cent quatorze à mille neuf cent dix-huit"},
        {"10-20 km", "dix à vingt kilomètres"},
        {"5–10 €", "cinq à dix euros"},
        {"20 - 30 %", "vingt à trente pour cent"},
        {"3-4 jours", "trois à quatre jours"},
        {"100-200 g", "cent à deux cents grammes"},
        {"pages 12-15", "pages douze à quinze"},
        {"2010-2020", "deux mille dix à deux mille vingt"},
        {"1-2", "un à deux"},
        {"5 – 7", "cinq à sept"},
        {"50-60 kg", "cinquante à soixante kilogrammes"},
        {"10-15 min", "dix à quinze minutes"},
        {"1 000-2 000 €", "mille à deux mille euros"},
        {"18-25 ans", "dix-huit à vingt-cinq ans"},
        {"2-3 l", "deux à trois litres"},
        {"1789-1799", "mille sept cent quatre-vingt-neuf à mille sept cent quatre-vingt-dix-neuf"},
        {"30-40 %", "trente à quarante pour cent"},
        {"De 2015-2019, il a grandi.", "De deux mille quinze à deux mille dix-neuf, il a grandi."},
        // Three numbers or more keep their hyphens.
        {"1-2-3", "un-deux-trois"},
        {"10-20-30-40", "dix-vingt-trente-quarante"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Abbreviated months without their point or their accents (oct, fev., aout), in capitals, day and month with a
// slash and no year (14/07), month and year in digits, and the year first with slashes or without padding.
TEST(FrenchGrammars, DatesInTheirOtherWrittenForms) {
    const grammar_cases::Cases cases = {
        {"3 oct 2020", "trois octobre deux mille vingt"},
        {"12 janv 2021", "douze janvier deux mille vingt et un"},
        {"5 févr 2021", "cinq février deux mille vingt et un"},
        {"5 fev. 2021", "cinq février deux mille vingt et un"},
        {"1er avr 2020", "premier avril deux mille vingt"},
        {"14 juil 1789", "quatorze juillet mille sept cent quatre-vingt-neuf"},
        {"21 sept 2022", "vingt et un septembre deux mille vingt-deux"},
        {"3 nov 2020", "trois novembre deux mille vingt"},
        {"25 déc 2020", "vingt-cinq décembre deux mille vingt"},
        {"25 dec. 2020", "vingt-cinq décembre deux mille vingt"},
        {"15 aout 2021", "quinze août deux mille vingt et un"},
        {"3 OCT. 2020", "trois octobre deux mille vingt"},
        {"14/07", "quatorze juillet"},
        {"le 14/07", "le quatorze juillet"},
        {"25/12", "vingt-cinq décembre"},
        {"31/12", "trente et un décembre"},
        {"01/05", "premier mai"},
        {"10/2020", "octobre deux mille vingt"},
        {"03/2021", "mars deux mille vingt et un"},
        {"2020/10/03", "trois octobre deux mille vingt"},
        {"2020-10-3", "trois octobre deux mille vingt"},
        {"Rendez-vous le 05/11 à 9h.", "Rendez-vous le cinq novembre à neuf heures."},
        {"mar. 3 mai", "mardi trois mai"},
        {"sam. 12 juin 2021", "samedi douze juin deux mille vingt et un"},
        {"saison 2021/22", "saison deux mille vingt et un vingt-deux"},
        {"mai '68", "mai soixante-huit"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Ordinal endings as they are also written (ième, ieme, ere, ier, è, superscript letters), numbers grouped by
// spaces before them (1 000e), centuries in the lower case of small capitals (xixe siècle) and "s." for siècle.
TEST(FrenchGrammars, OrdinalsInEveryWrittenEnding) {
    const grammar_cases::Cases cases = {
        {"2ième", "deuxième"},
        {"3ieme", "troisième"},
        {"1ere", "première"},
        {"1eres", "premières"},
        {"1ier", "premier"},
        {"1ière", "première"},
        {"2ièmes", "deuxièmes"},
        {"IIè", "deuxième"},
        {"IIIè", "troisième"},
        {"xixe siècle", "dix-neuvième siècle"},
        {"au xviiie siècle", "au dix-huitième siècle"},
        {"xxie siècle", "vingt et unième siècle"},
        {"XXe s.", "vingtième siècle"},
        {"au XIXe s.", "au dix-neuvième siècle"},
        {"1 000e", "millième"},
        {"2 000e", "deux millième"},
        {"2ᵈ", "second"},
        {"2ⁿᵈ", "second"},
        {"3ᵉᵐᵉ", "troisième"},
        {"10ᵉᵐᵉ", "dixième"},
        {"la 2ième place", "la deuxième place"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Billions (a million millions), groups of thousands after apostrophes as Switzerland writes them, the minus sign
// of typesetting, and "une" before feminine nouns and adjectives that the endings alone missed (une musique, une
// petite maison) and "un" before masculine nouns of feminine endings (un squelette, un député).
TEST(FrenchGrammars, CardinalsOfBillionsAndAgreement) {
    const grammar_cases::Cases cases = {
        {"1 000 000 000 000", "un billion"},
        {"2 000 000 000 000", "deux billions"},
        {"1 500 000 000 000", "un billion cinq cents milliards"},
        {"1'000", "mille"},
        {"1’000’000", "un million"},
        {"12'500", "douze mille cinq cents"},
        {"−5", "moins cinq"},
        {"−1 000", "moins mille"},
        {"1 petite maison", "une petite maison"},
        {"1 grande ville", "une grande ville"},
        {"1 seule fois", "une seule fois"},
        {"1 bonne idée", "une bonne idée"},
        {"21 petites voitures", "vingt et une petites voitures"},
        {"1 moto", "une moto"},
        {"1 vidéo", "une vidéo"},
        {"1 radio", "une radio"},
        {"1 souris", "une souris"},
        {"1 musique", "une musique"},
        {"1 cuisine", "une cuisine"},
        {"1 famille", "une famille"},
        {"1 feuille", "une feuille"},
        {"1 piscine", "une piscine"},
        {"1 mémoire", "une mémoire"},
        {"1 avenue", "une avenue"},
        {"1 date", "une date"},
        {"1 note", "une note"},
        {"1 fenêtre", "une fenêtre"},
        {"1 réponse", "une réponse"},
        {"1 cause", "une cause"},
        {"1 squelette", "un squelette"},
        {"1 cimetière", "un cimetière"},
        {"1 député", "un député"},
        {"1 foie", "un foie"},
        {"1 demi-heure", "une demi-heure"},
        {"31 pièces", "trente et une pièces"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Decimals after "−" and "±", with their digits in groups of three (3,141 592), in ranges, before an abbreviated
// scale and the currency (2,5 Md€: milliards d'euros; 1,2 M€: million, the singular below two), written with a
// point (said "point") and grouped by apostrophes.
TEST(FrenchGrammars, DecimalsInTheirOtherWrittenForms) {
    const grammar_cases::Cases cases = {
        {"−3,5", "moins trois virgule cinq"},
        {"−0,5 °C", "moins zéro virgule cinq degrés Celsius"},
        {"−12,75", "moins douze virgule soixante-quinze"},
        {"±0,5", "plus ou moins zéro virgule cinq"},
        {"± 1,5 %", "plus ou moins un virgule cinq pour cent"},
        {"3,141 592", "trois virgule un quatre un cinq neuf deux"},
        {"2,718 281 828", "deux virgule sept un huit deux huit un huit deux huit"},
        {"1,5-2,5", "un virgule cinq à deux virgule cinq"},
        {"0,5–1 %", "zéro virgule cinq à un pour cent"},
        {"2,5-3 kg", "deux virgule cinq à trois kilogrammes"},
        {"2,5 Md€", "deux virgule cinq milliards d'euros"},
        {"1,2 M€", "un virgule deux million d'euros"},
        {"3,5 Mds €", "trois virgule cinq milliards d'euros"},
        {"45 M€", "quarante-cinq millions d'euros"},
        {"10 k€", "dix mille euros"},
        {"3.5", "trois point cinq"},
        {"version 2.0", "version deux point zéro"},
        {"0.25", "zéro point vingt-cinq"},
        {"1'234,50", "mille deux cent trente-quatre virgule cinquante"},
        {"Le PIB a progressé de 1,5-2 %.", "Le PIB a progressé de un virgule cinq à deux pour cent."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Titles (Me: maître), abbreviations of letters and running text (N.B., P.-S., qqn, rdv, HT, TTC), of streets and
// of place names (St-Étienne: Saint-Étienne); a capital alone before a full stop stays an initial.
TEST(FrenchGrammars, AbbreviationsOfTitlesLettersAndStreets) {
    const grammar_cases::Cases cases = {
        {"Me Dupont", "maître Dupont"},
        {"Vve Martin", "veuve Martin"},
        {"Prof. Dupont", "professeur Dupont"},
        {"N.B.", "nota bene"},
        {"NB", "nota bene"},
        {"P.-S.", "post-scriptum"},
        {"R.S.V.P.", "répondez s'il vous plaît"},
        {"St-Étienne", "Saint-Étienne"},
        {"Ste-Foy", "Sainte-Foy"},
        {"St-Denis", "Saint-Denis"},
        {"r. de la Paix", "rue de la Paix"},
        {"pl. de la Concorde", "place de la Concorde"},
        {"fg Saint-Honoré", "faubourg Saint-Honoré"},
        {"ch. des Vignes", "chemin des Vignes"},
        {"rte de Lyon", "route de Lyon"},
        {"arr.", "arrondissement"},
        {"resp.", "respectivement"},
        {"càd", "c'est-à-dire"},
        {"qqn", "quelqu'un"},
        {"qqch", "quelque chose"},
        {"bcp", "beaucoup"},
        {"tjrs", "toujours"},
        {"stp", "s'il te plaît"},
        {"rdv", "rendez-vous"},
        {"100 € HT", "cent euros hors taxes"},
        {"100 € TTC", "cent euros toutes taxes comprises"},
        {"Ets Martin", "établissements Martin"},
        {"coll.", "collection"},
        {"trad.", "traduction"},
        {"ibid.", "ibidem"},
        {"op. cit.", "opere citato"},
        {"S.A.", "société anonyme"},
        {"Bd Haussmann", "boulevard Haussmann"},
    };
    grammar_cases::expectAll(cases, "fr");
}


// Money with its cents after a point (3.99 €) and with the currency written as a word after cents (2,50 euros):
// said as the grammar says money, "deux euros et cinquante centimes".
TEST(FrenchGrammars, MoneyWithCentsAfterAPointOrBeforeACurrencyWord) {
    const grammar_cases::Cases cases = {
        {"Ça coûte 2,50 euros.", "Ça coûte deux euros et cinquante centimes."},
        {"Ça coûte 2.50 euros.", "Ça coûte deux euros et cinquante centimes."},
        {"Ça coûte 3.99 €.", "Ça coûte trois euros et quatre-vingt-dix-neuf centimes."},
        {"Le billet coûte 12,50 euros.", "Le billet coûte douze euros et cinquante centimes."},
        {"1,01 euro", "un euro et un centime"},
        {"0,50 euro", "cinquante centimes"},
        {"2,50 dollars", "deux dollars et cinquante cents"},
        {"0.99 €", "quatre-vingt-dix-neuf centimes"},
        {"$1.50", "un dollar et cinquante cents"},
        // Unchanged: a whole amount before the word, grouping points.
        {"2 euros", "deux euros"},
        {"1.500 €", "mille cinq cents euros"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Versions and sections are said with "point" between the numbers; a day and a month with a two-digit year are a
// date; grouped numbers and addresses of four numbers stay as they were.
TEST(FrenchGrammars, NumbersJoinedByPointsAndShortYearDates) {
    const grammar_cases::Cases cases = {
        {"version 1.2.3", "version un point deux point trois"},
        {"la version 2.0.1", "la version deux point zéro point un"},
        {"article 4.2.1 du code", "article quatre point deux point un du code"},
        {"section 3.1.2", "section trois point un point deux"},
        {"Android 4.4.2", "Android quatre point quatre point deux"},
        {"le 03/06/24", "le trois juin vingt-quatre"},
        {"le 31/12/99", "le trente et un décembre quatre-vingt-dix-neuf"},
        {"le 05/06/08", "le cinq juin zéro huit"},
        {"le 03.06.24", "le trois juin vingt-quatre"},
        {"1 234 567", "un million deux cent trente-quatre mille cinq cent soixante-sept"},
        {"192.168.0.1", "un neuf deux point un six huit point zéro point un"},
        {"version 2.1", "version deux point un"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// "9 h 00" is nine o'clock, as "9h00" is, not "neuf heures zéro zéro".
TEST(FrenchGrammars, ExactHoursWithSpacedH) {
    const grammar_cases::Cases cases = {
        {"de 9 h 00 à 17 h 00", "de neuf heures à dix-sept heures"},
        {"à 9 h 00", "à neuf heures"},
        {"Rendez-vous à 14 h 00.", "Rendez-vous à quatorze heures."},
        {"à 9 h 05", "à neuf heures cinq"},
        {"à 14 h 30", "à quatorze heures trente"},
        {"à 9h00", "à neuf heures"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Two numbers with a colon that are no time (scores, ratios) are said with "à", as "3-1" is; times stay times.
TEST(FrenchGrammars, ScoresWithAColon) {
    const grammar_cases::Cases cases = {
        {"Il a gagné 3:1.", "Il a gagné trois à un."},
        {"16:9", "seize à neuf"},
        {"à 14:30", "à quatorze heures trente"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Hours that no time reads (a decimal, more than a day) are a measure: "2,5 h" was left "deux virgule cinq h".
TEST(FrenchGrammars, HoursAsAMeasure) {
    const grammar_cases::Cases cases = {
        {"2,5 h", "deux virgule cinq heures"},
        {"Il a travaillé 1,5 h.", "Il a travaillé un virgule cinq heures."},
        {"48 h", "quarante-huit heures"},
        {"100 h", "cent heures"},
        {"à 14 h", "à quatorze heures"},
        {"à 1 h", "à une heure"},
        {"à 14 h 30", "à quatorze heures trente"},
        {"de 10 à 12 h", "de dix à douze heures"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// After a word that names a version or a section, numbers joined by points are one, no date of a two-digit year.
TEST(FrenchGrammars, NumbersJoinedByPointsAfterAVersionOrSectionWord) {
    const grammar_cases::Cases cases = {
        {"Firmware 10.4.12", "Firmware dix point quatre point douze"},
        {"Version 10.4.12", "Version dix point quatre point douze"},
        {"version 2.10.12", "version deux point dix point douze"},
        {"La version 3.11.21 est disponible.", "La version trois point onze point vingt et un est disponible."},
        {"Mise à jour 12.1.23", "Mise à jour douze point un point vingt-trois"},
        {"Installez la mise à jour 1.2.20.", "Installez la mise à jour un point deux point vingt."},
        {"Noyau 6.1.12", "Noyau six point un point douze"},
        {"v10.4.12", "v dix point quatre point douze"},
        {"Article 10.4.12", "Article dix point quatre point douze"},
        {"Tableau 3.2.1.12", "Tableau trois point deux point un point douze"},
        {"Figure 1.2.3.10", "Figure un point deux point trois point dix"},
        {"§ 12.3.4.5", "paragraphe douze point trois point quatre point cinq"},
        {"Version 1.3.14", "Version un point trois point quatorze"},
        {"Build 11.10.19", "Build onze point dix point dix-neuf"},
        {"V2.1.19", "V deux point un point dix-neuf"},
        {"la version 12.12.12", "la version douze point douze point douze"},
        {"Firmware 5.6.22", "Firmware cinq point six point vingt-deux"},
        {"Release 3.3.21", "Release trois point trois point vingt et un"},
        {"Article 1.2.20", "Article un point deux point vingt"},
        {"Chapitre 10.4.12", "Chapitre dix point quatre point douze"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Amounts below zero keep their minus, said before the amount.
TEST(FrenchGrammars, AmountsOfMoneyBelowZero) {
    const grammar_cases::Cases cases = {
        {"-20 €", "moins vingt euros"},
        {"-5 €", "moins cinq euros"},
        {"−20 €", "moins vingt euros"},
        {"-1 €", "moins un euro"},
        {"-5,50 €", "moins cinq euros et cinquante centimes"},
        {"-0,50 €", "moins cinquante centimes"},
        {"-150,00 €", "moins cent cinquante euros"},
        {"Solde : -150,00 €", "Solde : moins cent cinquante euros"},
        {"-3,99 €", "moins trois euros et quatre-vingt-dix-neuf centimes"},
        {"-100 $", "moins cent dollars"},
        {"-50 USD", "moins cinquante dollars"},
        {"-10 CHF", "moins dix francs suisses"},
        {"−1 000 €", "moins mille euros"},
        {"Perte : -12,50 €", "Perte : moins douze euros et cinquante centimes"},
        {"-99,99 €", "moins quatre-vingt-dix-neuf euros et quatre-vingt-dix-neuf centimes"},
        {"-€20", "moins vingt euros"},
        {"-2 500,00 €", "moins deux mille cinq cents euros"},
        {"-7 £", "moins sept livres sterling"},
        {"Il doit -300 €.", "Il doit moins trois cents euros."},
        {"-1 500 €", "moins mille cinq cents euros"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A minus before a number whose words hold a hyphen: the hyphen is the words' own, so the spacing of the
// input's sign must not be carried onto it ("moins vingt -cinq").
TEST(FrenchGrammars, NumbersBelowZeroWhoseWordsHoldAHyphen) {
    const grammar_cases::Cases cases = {
        {"Il fait -25 °C.", "Il fait moins vingt-cinq degrés Celsius."},
        {"Le solde est de -45,30 €.", "Le solde est de moins quarante-cinq euros et trente centimes."},
        {"Jean-Pierre a -25 points.", "Jean-Pierre a moins vingt-cinq points."},
        {"Température : -32 °C", "Température : moins trente-deux degrés Celsius"},
        {"-35 %", "moins trente-cinq pour cent"},
        {"Il fait -21 °C.", "Il fait moins vingt et un degrés Celsius."},
        {"Le score -70 à -71.", "Le score moins soixante-dix à moins soixante et onze."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A half agreeing with its noun, after a whole number said after the noun; codes after their word digit by digit.
TEST(FrenchGrammars, HalvesAndCodes) {
    const grammar_cases::Cases cases = {
        {"1/2 heure", "une demi-heure"},
        {"1/2 litre", "un demi-litre"},
        {"Il faut 1/2 heure.", "Il faut une demi-heure."},
        {"3 1/2 heures", "trois heures et demie"},
        {"2 1/2 litres", "deux litres et demi"},
        {"Il a attendu 3 1/2 heures.", "Il a attendu trois heures et demie."},
        {"½ heure", "une demi-heure"},
        {"4 ½ heures", "quatre heures et demie"},
        {"ISBN 978-2-07-036822-8", "ISBN neuf sept huit deux zéro sept zéro trois six huit deux deux huit"},
        {"ISBN : 978-2-07-036822-8", "ISBN : neuf sept huit deux zéro sept zéro trois six huit deux deux huit"},
        {"ISBN 2-07-036822-X", "ISBN deux zéro sept zéro trois six huit deux deux X"},
        {"EAN 4006381333931", "EAN quatre zéro zéro six trois huit un trois trois trois neuf trois un"},
        {"1/2 tasse", "une demi-tasse"},
        {"Ajoutez 1/2 cuillère.", "Ajoutez une demi-cuillère."},
        {"Il a dormi 5 1/2 heures.", "Il a dormi cinq heures et demie."},
        {"1/2 kilo", "un demi-kilo"},
        {"2 1/2 kilos", "deux kilos et demi"},
        {"Une 1/2 journée", "Une demi-journée"},
        {"ISBN-13 978-2-07-036822-8", "ISBN-13 neuf sept huit deux zéro sept zéro trois six huit deux deux huit"},
        {"la 1/2 heure", "la demi-heure"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Handles and hashtags are read with their sign, "#" before a number is "numéro".
TEST(FrenchGrammars, HandlesHashtagsAndNumberSigns) {
    const grammar_cases::Cases cases = {
        {"@dupont", "arobase dupont"},
        {"Suivez @marie_curie.", "Suivez arobase marie tiret bas curie."},
        {"@jean75", "arobase jean sept cinq"},
        {"#JO2024", "hashtag JO deux mille vingt-quatre"},
        {"#1", "numéro un"},
        {"C'est le #1 des ventes.", "C'est le numéro un des ventes."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// The end of the day, and the hours past it before a clock word.
TEST(FrenchGrammars, TheEndOfTheDayAndHoursPastIt) {
    const grammar_cases::Cases cases = {
        {"24:00", "vingt-quatre heures"},
        {"24:30 h", "vingt-quatre heures trente"},
        {"à 24:15 h", "à vingt-quatre heures quinze"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A day led by a zero and its month, with a point between them.
TEST(FrenchGrammars, DayAndMonthLedByAZero) {
    const grammar_cases::Cases cases = {
        {"05.06", "cinq juin"},
        {"le 05.06", "le cinq juin"},
        {"01.12", "premier décembre"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A fraction whose denominator looks like a year is a fraction.
TEST(FrenchGrammars, FractionsWhoseDenominatorLooksLikeAYear) {
    const grammar_cases::Cases cases = {
        {"1/1500", "un mille cinq centième"},
        {"1/2000", "un deux millième"},
        {"2/1500", "deux mille cinq centièmes"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Titles and abbreviations with their last letters raised.
TEST(FrenchGrammars, AbbreviationsWithRaisedLetters) {
    const grammar_cases::Cases cases = {
        {"Mˡˡᵉ", "mademoiselle"},
        {"Mˡˡᵉ Dupont", "mademoiselle Dupont"},
        {"Mˡˡᵉˢ", "mesdemoiselles"},
        {"Mᵐᵉ Dupont", "madame Dupont"},
        {"Mᵐᵉˢ", "mesdames"},
        {"Pʳ", "professeur"},
        {"Pʳ Martin", "professeur Martin"},
        {"Dʳ Martin", "docteur Martin"},
        {"Mᵍʳ", "monseigneur"},
        {"Mᵉ Dupont", "maître Dupont"},
        {"Sᵗᵉ", "sainte"},
        {"Sᵗ-Étienne", "Saint-Étienne"},
        {"Cⁱᵉ", "compagnie"},
        {"Vᵛᵉ", "veuve"},
        {"nᵒ 5", "numéro cinq"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Opening times: all day and every day.
TEST(FrenchGrammars, OpeningTimesAllDayEveryDay) {
    const grammar_cases::Cases cases = {
        {"24h/24", "vingt-quatre heures sur vingt-quatre"},
        {"7j/7", "sept jours sur sept"},
        {"ouvert 24h/24 et 7j/7", "ouvert vingt-quatre heures sur vingt-quatre et sept jours sur sept"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Two days with a slash between them before one month.
TEST(FrenchGrammars, TwoDaysOfAMonthWithASlash) {
    const grammar_cases::Cases cases = {
        {"les 17/18 juin", "les dix-sept et dix-huit juin"},
        {"le 17/18 juin", "le dix-sept et dix-huit juin"},
        {"les 17/18 juin 2021", "les dix-sept et dix-huit juin deux mille vingt et un"},
        {"du 17/18 juin", "du dix-sept et dix-huit juin"},
        {"les 3/4 mai", "les trois et quatre mai"},
        {"les 1er/2 juin", "les premier et deux juin"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Decades written with an English "s": with an apostrophe anywhere, without one after an article.
TEST(FrenchGrammars, DecadesWrittenWithAnS) {
    const grammar_cases::Cases cases = {
        {"les 90s", "les années quatre-vingt-dix"},
        {"les 90's", "les années quatre-vingt-dix"},
        {"les 60’s", "les années soixante"},
        {"les 1990s", "les années mille neuf cent quatre-vingt-dix"},
        {"les 70s et les 80s", "les années soixante-dix et les années quatre-vingts"},
        {"la musique des 80s", "la musique des années quatre-vingts"},
        {"90's", "années quatre-vingt-dix"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Numbers grouped by commas in three groups or more, as English writes them.
TEST(FrenchGrammars, NumbersGroupedByCommas) {
    const grammar_cases::Cases cases = {
        {"7,215,000", "sept millions deux cent quinze mille"},
        {"1,234,567", "un million deux cent trente-quatre mille cinq cent soixante-sept"},
        {"12,345,678", "douze millions trois cent quarante-cinq mille six cent soixante-dix-huit"},
        {"7,215,000 habitants", "sept millions deux cent quinze mille habitants"},
        {"1,000,000 €", "un million d'euros"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Four comma groups or more are one number, never a number of three groups and a decimal after the comma.
TEST(FrenchGrammars, NumbersOfFourCommaGroupsOrMore) {
    const grammar_cases::Cases cases = {
        {"2,500,000,000", "deux milliards cinq cents millions"},
        {"1,000,000,000,000", "un billion"},
        {"-4,000,000,000", "moins quatre milliards"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Signs between numbers and before one said as words, and the paragraph sign.
TEST(FrenchGrammars, SignsBetweenAndBeforeNumbers) {
    const grammar_cases::Cases cases = {
        {"3 + 4", "trois plus quatre"},
        {"3 + 4 = 7", "trois plus quatre égale sept"},
        {"5 x 5", "cinq fois cinq"},
        {"5 × 5 m", "cinq fois cinq mètres"},
        {"10 ÷ 2", "dix divisé par deux"},
        {"3 < 4", "trois inférieur à quatre"},
        {"~50", "environ cinquante"},
        {"≈ 50 km", "environ cinquante kilomètres"},
        {"≥ 18", "supérieur ou égal à dix-huit"},
        {"§ 5", "paragraphe cinq"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// An amount of money or a measure per a unit or a word after a slash.
TEST(FrenchGrammars, AmountsPerAUnitOrAWord) {
    const grammar_cases::Cases cases = {
        {"15 €/mois", "quinze euros par mois"},
        {"2 €/kg", "deux euros par kilogramme"},
        {"3,99 €/pièce", "trois euros et quatre-vingt-dix-neuf centimes par pièce"},
        {"100 €/personne", "cent euros par personne"},
        {"5 l/100 km", "cinq litres par cent kilomètres"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Currency codes in lower case and more codes, the Canadian dollar as Quebec writes it, and the CFA franc.
TEST(FrenchGrammars, CurrencyCodesCanadianDollarsAndCfaFrancs) {
    const grammar_cases::Cases cases = {
        {"15 eur", "quinze euros"},
        {"eur 15", "quinze euros"},
        {"15 usd", "quinze dollars"},
        {"15 chf", "quinze francs suisses"},
        {"15 GBP", "quinze livres sterling"},
        {"15 JPY", "quinze yens"},
        {"15 CAD", "quinze dollars canadiens"},
        {"15 $ CA", "quinze dollars canadiens"},
        {"15 $CAN", "quinze dollars canadiens"},
        {"15 FCFA", "quinze francs CFA"},
        {"5000 F CFA", "cinq mille francs CFA"},
        {"15 XOF", "quinze francs CFA"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Units of other systems and as they are also written.
TEST(FrenchGrammars, UnitsOfOtherSystemsAndTheirOtherForms) {
    const grammar_cases::Cases cases = {
        {"5 mm²", "cinq millimètres carrés"},
        {"5 ft", "cinq pieds"},
        {"5 lbs", "cinq livres"},
        {"5 oz", "cinq onces"},
        {"5 gal", "cinq gallons"},
        {"5 µs", "cinq microsecondes"},
        {"12″", "douze pouces"},
        {"5 º C", "cinq degrés Celsius"},
        {"5 ° C", "cinq degrés Celsius"},
        {"25ºC", "vingt-cinq degrés Celsius"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Months in capitals with their accents.
TEST(FrenchGrammars, MonthsInCapitalsWithTheirAccents) {
    const grammar_cases::Cases cases = {
        {"3 FÉVRIER 2021", "trois février deux mille vingt et un"},
        {"15 AOÛT", "quinze août"},
        {"25 DÉCEMBRE 2020", "vingt-cinq décembre deux mille vingt"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A minus between numbers where another sign makes them a sum; letters in an equation are its unknowns; "^" is a power.
TEST(FrenchGrammars, MinusBetweenNumbersAndEquations) {
    const grammar_cases::Cases cases = {
        {"9 - 4 = 5", "neuf moins quatre égale cinq"},
        {"On a : 12 - 5 + 3 = 10.", "On a : douze moins cinq plus trois égale dix."},
        {"L'exercice est 8 - 2 x 3.", "L'exercice est huit moins deux fois trois."},
        {"7-7=0", "sept moins sept égale zéro"},
        {"La différence est de 20 - 15 = 5 points.", "La différence est de vingt moins quinze égale cinq points."},
        {"Il fait -5 - 3 = -8 degrés.", "Il fait moins cinq moins trois égale moins huit degrés."},
        {"L'étude portait sur n = 1 500 participants.", "L'étude portait sur n égale mille cinq cents participants."},
        {"L'équation y = 2x + 3 décrit une droite.", "L'équation y égale deux x plus trois décrit une droite."},
        {"On a 2^10 = 1024.", "On a deux puissance dix égale mille vingt-quatre."},
        {"La résolution est de 1920 x 1080 pixels.", "La résolution est de mille neuf cent vingt fois mille quatre-vingts pixels."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A year and its month with a dash, said month first.
TEST(FrenchGrammars, YearAndMonthWithADash) {
    const grammar_cases::Cases cases = {
        {"La période 2023-01 est close.", "La période janvier deux mille vingt-trois est close."},
        {"Données de 2021-11", "Données de novembre deux mille vingt et un"},
        {"de 2023-01 à 2023-06", "de janvier deux mille vingt-trois à juin deux mille vingt-trois"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Days of the week with slashes, dashes, "et" and "du … au", and before a day and a month in digits.
TEST(FrenchGrammars, ListsAndRangesOfDaysOfTheWeek) {
    const grammar_cases::Cases cases = {
        {"Ouvert lun/mar/jeu de 10h à 19h.", "Ouvert lundi, mardi et jeudi de dix heures à dix-neuf heures."},
        {"Fermé sam/dim", "Fermé samedi et dimanche"},
        {"Horaires : lun./mer./ven. 8h-12h", "Horaires : lundi, mercredi et vendredi huit heures à douze heures"},
        {"Les cours ont lieu lundi/mercredi/vendredi.", "Les cours ont lieu lundi, mercredi et vendredi."},
        {"Le marché a lieu mer./sam. matin.", "Le marché a lieu mercredi et samedi matin."},
        {"lun.-sam. 9h-19h", "du lundi au samedi neuf heures à dix-neuf heures"},
        {"Ouvert lundi-vendredi", "Ouvert du lundi au vendredi"},
        {"Ouvert du mar. au sam. de 10h à 19h.", "Ouvert du mardi au samedi de dix heures à dix-neuf heures."},
        {"Fermé dim. et lun. matin", "Fermé dimanche et lundi matin"},
        {"Rendez-vous : jeu. 14/11 à 16 h", "Rendez-vous : jeudi quatorze novembre à seize heures"},
        {"Le musée est ouvert tlj sauf le mardi.", "Le musée est ouvert tous les jours sauf le mardi."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Days of the week open: "6j/7".
TEST(FrenchGrammars, OpeningDaysOfTheWeek) {
    const grammar_cases::Cases cases = {
        {"Ouvert 6j/7 de 8 h à 20 h.", "Ouvert six jours sur sept de huit heures à vingt heures."},
        {"Accueil téléphonique 5j/7.", "Accueil téléphonique cinq jours sur sept."},
        {"La boulangerie est ouverte 6 j/7.", "La boulangerie est ouverte six jours sur sept."},
        {"Livraison 6j/7j", "Livraison six jours sur sept"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Ordinals of numbers written together up to nine digits or grouped up to fifteen, a round million without its "un".
TEST(FrenchGrammars, OrdinalsOfLargeGroupedNumbers) {
    const grammar_cases::Cases cases = {
        {"Il a fêté son 1 000 000e abonné.", "Il a fêté son millionième abonné."},
        {"son 1000000e client", "son millionième client"},
        {"le 1.000e client", "le millième client"},
        {"le 1 000 000 000e", "le milliardième"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Titles and abbreviations with their last letters raised.
TEST(FrenchGrammars, MoreAbbreviationsWithRaisedLetters) {
    const grammar_cases::Cases cases = {
        {"Les Sᵗᵉˢ Maries sont en fête.", "Les saintes Maries sont en fête."},
        {"Les Sᵗˢ Apôtres", "Les saints Apôtres"},
        {"le Cᵗᵉ de Paris", "le comte de Paris"},
        {"la Cᵗᵉˢˢᵉ de Ségur", "la comtesse de Ségur"},
        {"le Bᵒⁿ de Coubertin", "le baron de Coubertin"},
        {"la Mⁱˢᵉ de Sévigné", "la marquise de Sévigné"},
        {"le Gᵃˡ de Gaulle", "le général de Gaulle"},
        {"le Lᵗ Dupont", "le lieutenant Dupont"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Decades with an "s" after the words of music and fashion and after "années".
TEST(FrenchGrammars, DecadesWithAnSAfterAWord) {
    const grammar_cases::Cases cases = {
        {"la musique 80s", "la musique années quatre-vingts"},
        {"une mode 90s", "une mode années quatre-vingt-dix"},
        {"le style années 80s", "le style années quatre-vingts"},
        {"les années 2000s", "les années deux mille"},
        {"C'était la fin 90s.", "C'était la fin années quatre-vingt-dix."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Numbers with a slash that are no fraction, ratios grouped by spaces, articles of the codes, freephone numbers, accounts,
// codes after "n°", long runs of digits, hexadecimal numbers, paths and a word with its number.
TEST(FrenchGrammars, SlashesCodesAndNumbersBesideWords) {
    const grammar_cases::Cases cases = {
        {"120/80 mmHg", "cent vingt barre quatre-vingts mmHg"},
        {"Le règlement (UE) 2016/679 protège les données.", "Le règlement (UE) deux mille seize barre six cent soixante-dix-neuf protège les données."},
        {"La directive 2009/125/CE s'applique.", "La directive deux mille neuf barre cent vingt-cinq barre CE s'applique."},
        {"La tension était de 12/8.", "La tension était de douze sur huit."},
        {"L'échelle est de 1:25 000.", "L'échelle est de un à vingt-cinq mille."},
        {"Article L. 121-1 du Code de la consommation.", "Article L cent vingt et un tiret un du Code de la consommation."},
        {"Numéro vert : 0 800 123 456", "Numéro vert : zéro huit cents cent vingt-trois quatre cent cinquante-six"},
        {"L'IBAN est FR76 3000 6000 0112 3456 7890 189.",
         "L'IBAN est F R sept six trois zéro zéro zéro six zéro zéro zéro zéro un un deux trois quatre cinq six sept huit neuf zéro un huit neuf."},
        {"Commande n° 2023-12345", "Commande numéro deux zéro deux trois un deux trois quatre cinq"},
        {"Facture nº 2024-0815", "Facture numéro deux zéro deux quatre zéro huit un cinq"},
        {"Le numéro de suivi est 6A12345678901.", "Le numéro de suivi est six A un deux trois quatre cinq six sept huit neuf zéro un."},
        {"0x1F", "zéro x un F"},
        {"Le fichier C:\\Users\\doc_1.txt", "Le fichier C deux-points antislash Users antislash doc tiret bas un point txt"},
        {"La pandémie de Covid-19 a commencé.", "La pandémie de Covid dix-neuf a commencé."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Units, amounts and abbreviations of recipes, motors, batteries, data, sport and text; hours with seconds; the signs of a
// query in a web address.
TEST(FrenchGrammars, UnitsAmountsAndAbbreviationsInRunningText) {
    const grammar_cases::Cases cases = {
        {"Ajouter 1/2 c. à café de sel.", "Ajouter une demi-cuillère à café de sel."},
        {"Ajouter 1 c. à soupe de sucre.", "Ajouter une cuillère à soupe de sucre."},
        {"2 càs d'huile", "deux cuillères à soupe d'huile"},
        {"Le moteur développe 150 ch.", "Le moteur développe cent cinquante chevaux"},
        {"La pression est de 1 020 hPa.", "La pression est de mille vingt hectopascals."},
        {"La batterie fait 4 500 mAh.", "La batterie fait quatre mille cinq cents milliampères-heures."},
        {"L'installation produit 10 kWc.", "L'installation produit dix kilowatts-crête."},
        {"La connexion atteint 1 Gbit/s.", "La connexion atteint un gigabit par seconde."},
        {"Les particules fines ont atteint 45 µg/m³.", "Les particules fines ont atteint quarante-cinq microgrammes par mètre cube."},
        {"Le classement : 1er Lyon 45 pts.", "Le classement : premier Lyon quarante-cinq points."},
        {"Un litre d'essence coûte 1,859 €.", "Un litre d'essence coûte un virgule huit cent cinquante-neuf euros."},
        {"La vidéo a 2,3 M de vues.", "La vidéo a deux virgule trois millions de vues."},
        {"1 M d'euros", "un million d'euros"},
        {"Selon l'art. 5 de la loi.", "Selon l'article cinq de la loi."},
        {"Voir tab. 2.", "Voir tableau deux."},
        {"Le TGV 6201 part à 6h58.", "Le TGV six mille deux cent un part à six heures cinquante-huit."},
        {"14:00:00", "quatorze heures"},
        {"Il est 09:00:15.", "Il est neuf heures et quinze secondes."},
        {"www.site.fr/page?id=42&p=2", "w w w point s i t e point f r slash p a g e point d'interrogation i d égal quatre deux et p égal deux"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// File paths and names are read with their signs by name, their words as words; a query's value may hold a plus and a
// comma.
TEST(FrenchGrammars, FilePathsFileNamesAndQueries) {
    const grammar_cases::Cases cases = {
        {"Le fichier est dans /var/log/syslog.", "Le fichier est dans slash var slash log slash syslog."},
        {"Ouvrez ~/Téléchargements/facture.pdf maintenant.",
         "Ouvrez tilde slash Téléchargements slash facture point p d f maintenant."},
        {"Téléchargez donnees_2023.csv ici.", "Téléchargez donnees tiret bas deux zéro deux trois point c s v ici."},
        {"www.exemple.fr/recherche?q=pain+complet",
         "w w w point e x e m p l e point f r slash r e c h e r c h e point d'interrogation q égal p a i n plus c o m p l e t"},
        {"https://maps.google.com/?q=48.85,2.35",
         "h t t p s deux-points slash slash m a p s point google point com slash point d'interrogation q égal quatre huit point huit cinq virgule deux point trois cinq"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Ten digits or more written together before a currency, a unit or a noun in the plural are an amount; alone, or before a
// word that is no plural noun, such a run is a code said digit by digit.
TEST(FrenchGrammars, LongAmountsBeforeTheirCurrencyUnitOrNoun) {
    const grammar_cases::Cases cases = {
        {"une dette de 2345678901 euros", "une dette de deux milliards trois cent quarante-cinq millions six cent soixante-dix-huit mille neuf cent un euros"},
        {"La ville a payé 3456789012 €.", "La ville a payé trois milliards quatre cent cinquante-six millions sept cent quatre-vingt-neuf mille douze euros."},
        {"La centrale a produit 12345678901 kWh.", "La centrale a produit douze milliards trois cent quarante-cinq millions six cent soixante-dix-huit mille neuf cent un kilowattheures."},
        {"Le client 1234567890 a payé 1234567890 dollars.", "Le client un deux trois quatre cinq six sept huit neuf zéro a payé un milliard deux cent trente-quatre millions cinq cent soixante-sept mille huit cent quatre-vingt-dix dollars."},
        {"Votre numéro client est 1234567890 merci de le noter, il reste 8123456789 personnes.", "Votre numéro client est un deux trois quatre cinq six sept huit neuf zéro merci de le noter, il reste huit milliards cent vingt-trois millions quatre cent cinquante-six mille sept cent quatre-vingt-neuf personnes."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A currency sign before an amount writes it the English way: one group of three digits after a comma is its thousands;
// after the euro's sign and a space the comma stays a decimal mark, the sign said after the amount.
TEST(FrenchGrammars, CommaThousandsAfterACurrencySign) {
    const grammar_cases::Cases cases = {
        {"$2,750", "deux mille sept cent cinquante dollars"},
        {"Le loyer est de $ 2,750 par mois.", "Le loyer est de deux mille sept cent cinquante dollars par mois."},
        {"£1,250 et US$2,750.50", "mille deux cent cinquante livres sterling et deux mille sept cent cinquante dollars américains et cinquante cents"},
        {"Le gazole est à € 1,759 le litre.", "Le gazole est à un virgule sept cent cinquante-neuf euros le litre."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Whole millions and milliards written in digits take "de" before their noun, elided before a vowel.
TEST(FrenchGrammars, DeElidedAfterMillionsInDigits) {
    const grammar_cases::Cases cases = {
        {"La Terre compte 7 000 000 000 habitants.", "La Terre compte sept milliards d'habitants."},
        {"7000000000 habitants et 2 000 000 000 d'euros", "sept milliards d'habitants et deux milliards d'euros"},
        {"Le projet a coûté 3 000 000 heures de travail pour 1 000 000 000 années-lumière.", "Le projet a coûté trois millions d'heures de travail pour un milliard d'années-lumière."},
        {"La région compte 7900000000 habitants et 2 000 000 entreprises.", "La région compte sept milliards neuf cents millions d'habitants et deux millions d'entreprises."},
        {"Il y a 1 000 000 hommes et 3 000 000 femmes.", "Il y a un million d'hommes et trois millions de femmes."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A colon between numbers in an equation divides (after a letter it ends a clause); powers in superscript digits are said
// after numbers and letters, in an equation or alone, and with a factor before them.
TEST(FrenchGrammars, DivisionAndPowersInEquations) {
    const grammar_cases::Cases cases = {
        {"36 : 6 = 6", "trente-six divisé par six égale six"},
        {"On a : 12 : 4 = 3.", "On a : douze divisé par quatre égale trois."},
        {"7² = 49", "sept au carré égale quarante-neuf"},
        {"Il faut que 3² + 4² = 5².", "Il faut que trois au carré plus quatre au carré égale cinq au carré."},
        {"2 · 3 = 6", "deux fois trois égale six"},
        {"E = mc²", "E égale m c au carré"},
        {"Le volume vaut a³.", "Le volume vaut a au cube."},
        {"Un million, c'est 10⁶.", "Un million, c'est dix puissance six."},
        {"Un millimètre vaut 10⁻³ mètre.", "Un millimètre vaut dix puissance moins trois mètre."},
        {"L'échantillon contient 1,5 × 10⁶ cellules.", "L'échantillon contient un virgule cinq fois dix puissance six cellules."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Hours, minutes and seconds after a word that asks for a duration, or before the unit they count, are a duration, the unit
// said once.
TEST(FrenchGrammars, DurationsAfterTheirWordAndBeforeTheirUnit) {
    const grammar_cases::Cases cases = {
        {"Il a couru en 1:05:12 heures.", "Il a couru en une heure cinq minutes et douze secondes."},
        {"Il a gagné le marathon en 2:05:37.", "Il a gagné le marathon en deux heures cinq minutes et trente-sept secondes."},
        {"Temps : 2:05:00", "Temps : deux heures et cinq minutes"},
        {"Le trajet dure 1:30 heures.", "Le trajet dure une heure et trente minutes."},
        {"Le but est tombé après 4:30 minutes.", "Le but est tombé après quatre minutes et trente secondes."},
        {"Le film dure 21:05 minutes.", "Le film dure vingt et une minutes et cinq secondes."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// The abbreviations of shops, ads, timetables and letters, the genders of a job advertisement, a few rooms (not
// horsepower), below an age, and a month and a year of two digits on a card.
TEST(FrenchGrammars, AbbreviationsOfPriceListsTimetablesAndAds) {
    const grammar_cases::Cases cases = {
        {"Lot de 3 pces à 5 €, réf. 12345, qté 2", "Lot de trois pièces à cinq euros, référence douze mille trois cent quarante-cinq, quantité deux"},
        {"T3 de 65 m², 2 ch., sdb, cuis. équipée, 3e ét. avec asc.", "T trois de soixante-cinq mètres carrés, deux chambres, salle de bains, cuisine équipée, troisième étage avec ascenseur"},
        {"Loyer 750 € CC ou 700 € HC", "Loyer sept cent cinquante euros charges comprises ou sept cents euros hors charges"},
        {"Loc. meublée, 1 ch.", "Location meublée, une chambre"},
        {"Recherche vendeur H/F en CDI", "Recherche vendeur homme ou femme en CDI"},
        {"Poste de cuisinier F/H, salaire 2 000 € brut/mois", "Poste de cuisinier femme ou homme, salaire deux mille euros brut par mois"},
        {"Vends vélo TBE, px à déb.", "Vends vélo très bon état, prix à débattre"},
        {"Entrée gratuite -12 ans", "Entrée gratuite moins de douze ans"},
        {"Ouvert tlj sf dim. et j. fériés", "Ouvert tous les jours sauf dimanche et jours fériés"},
        {"Dép. 10h15, arr. 12h30", "Départ dix heures quinze, arrivée douze heures trente"},
        {"Bus n° 42 dir. Gare", "Bus numéro quarante-deux direction Gare"},
        {"Le Cdt Dupont", "Le commandant Dupont"},
        {"Le moteur de 150 ch. et la maison de 4 ch.", "Le moteur de cent cinquante chevaux et la maison de quatre chambres"},
        {"Date d'expiration : 05/27.", "Date d'expiration : mai vingt-sept."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Flats, buildings, stairs, residences, post-office boxes and zones of an address, also where no street comes before them.
TEST(FrenchGrammars, PartsOfAnAddressWithoutTheirStreet) {
    const grammar_cases::Cases cases = {
        {"Apt 12, bât. B, esc. 3", "appartement douze, bâtiment B, escalier trois"},
        {"Appt. 4, Rés. Les Pins", "appartement quatre, Résidence Les Pins"},
        {"BP 123, 75008 Paris", "boîte postale cent vingt-trois, soixante-quinze mille huit Paris"},
        {"ZI des Marches, ZA du Pont", "zone industrielle des Marches, zone artisanale du Pont"},
        {"Tél. : 01 23 45 67 89, port. : 06 12 34 56 78", "téléphone : zéro un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf, portable : zéro six douze trente-quatre cinquante-six soixante-dix-huit"},
    };
    grammar_cases::expectAll(cases, "fr");
}

// The zloty and the currencies of eastern and northern Europe by sign and code, feminine ones with "une".
TEST(FrenchGrammars, ZlotyAndTheCurrenciesOfEasternAndNorthernEurope) {
    const grammar_cases::Cases cases = {
        {"Ça coûte 100 zł ou 25 PLN.", "Ça coûte cent zlotys ou vingt-cinq zlotys."},
        {"La bière coûte 45 Kč, la chambre 1 Kč de plus.", "La bière coûte quarante-cinq couronnes tchèques, la chambre une couronne tchèque de plus."},
        {"300 Ft ou 1000 HUF", "trois cents forints ou mille forints"},
        {"Un café coûte 50 kr, soit 5 SEK de moins.", "Un café coûte cinquante couronnes, soit cinq couronnes suédoises de moins."},
        {"L'entrée coûte 500 ₽ ou 200 ₺.", "L'entrée coûte cinq cents roubles ou deux cents livres turques."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// A quantity and its price with "=", amounts added with "+", and keys pressed together: the signs said.
TEST(FrenchGrammars, PricesPerQuantityAmountsAddedAndKeysPressedTogether) {
    const grammar_cases::Cases cases = {
        {"Tomates, 1 kg = 2,49 €", "Tomates, un kilogramme égale deux euros et quarante-neuf centimes"},
        {"Loyer 700 € + 80 € de charges", "Loyer sept cents euros plus quatre-vingts euros de charges"},
        {"Enregistrez avec Ctrl + S et fermez avec Alt+F4.", "Enregistrez avec Ctrl plus S et fermez avec Alt plus F4."},
        {"Ctrl+Alt+Suppr ouvre le gestionnaire.", "Ctrl plus Alt plus Suppr ouvre le gestionnaire."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Chemical formulas with subscript digits, letter by letter; two groups of digits with a hyphen, the second led by a
// zero, are a code said digit by digit.
TEST(FrenchGrammars, ChemicalFormulasAndCodesWithAZero) {
    const grammar_cases::Cases cases = {
        {"Les émissions de CO₂ ont baissé.", "Les émissions de C O deux ont baissé."},
        {"Le CH₄ brûle avec O₂ en donnant du H₂O.", "Le C H quatre brûle avec O deux en donnant du H deux O."},
        {"La référence du contrat est 5521-0042.", "La référence du contrat est cinq cinq deux un zéro zéro quatre deux."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// Megapixels and metres per second squared, and a unit after an article or "au" (le kilogramme).
TEST(FrenchGrammars, UnitsOfPicturesAccelerationsAndAfterAnArticle) {
    const grammar_cases::Cases cases = {
        {"L'appareil photo fait 12 Mpx, l'écran 2,1 MP.", "L'appareil photo fait douze mégapixels, l'écran deux virgule un mégapixels."},
        {"La voiture accélère à 3 m/s².", "La voiture accélère à trois mètres par seconde carrée."},
        {"Les pommes sont à 2 € le kg, le fromage à 15 € au kg.", "Les pommes sont à deux euros le kilogramme, le fromage à quinze euros au kilogramme."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// The oven's thermostat, lengths of time with their units, swimmers' times with hundredths, and the two genders of a
// job with a slash.
TEST(FrenchGrammars, OvenTimesOfRacesAndTwoGendersWithASlash) {
    const grammar_cases::Cases cases = {
        {"Cuire à 200 °C (th. 7) pendant 1 h 05 min.", "Cuire à deux cents degrés Celsius (thermostat sept) pendant une heure cinq minutes."},
        {"Elle a bouclé le parcours en 1 h 05 min 09 s.", "Elle a bouclé le parcours en une heure cinq minutes neuf secondes."},
        {"Il a nagé le 200 m en 1'52\"40 et le 50 m en 24\"08.", "Il a nagé le deux cents mètres en une minute cinquante-deux secondes quarante et le cinquante mètres en vingt-quatre secondes zéro huit."},
        {"Recrute infirmier/infirmière et directeur/directrice.", "Recrute infirmier ou infirmière et directeur ou directrice."},
    };
    grammar_cases::expectAll(cases, "fr");
}

}  // namespace french_grammar_tests

// Hours and minutes with "h" after a word that asks for a duration are one.
TEST(FrenchGrammars, HoursAndMinutesWithTheirHAfterADurationsWord) {
    const grammar_cases::Cases cases = {
        {"Il a bouclé l'étape en 4:12 h.", "Il a bouclé l'étape en quatre heures et douze minutes."},
        {"Temps : 3:58 h.", "Temps : trois heures et cinquante-huit minutes."},
    };
    grammar_cases::expectAll(cases, "fr");
}

// "apt" before a number is the apartment (alone it stays, as the name of a program).
TEST(FrenchGrammars, ApartmentBeforeItsNumber) {
    const grammar_cases::Cases cases = {
        {"Résidence Les Tilleuls, bât. C, apt 24, 69003 Lyon.", "Résidence Les Tilleuls, bâtiment C, appartement vingt-quatre, soixante-neuf mille trois Lyon."},
        {"Livraison : apt 7, esc. B, 2e étage.", "Livraison : appartement sept, escalier B, deuxième étage."},
    };
    grammar_cases::expectAll(cases, "fr");
}
