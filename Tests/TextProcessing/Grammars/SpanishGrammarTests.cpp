// Spanish written text read aloud: "uno" at the end of a number and "un"/"veintiún" before nouns
// and "mil", "cien" and "ciento", decimal comma, "con" between euros and céntimos, "de" in dates and
// "primero" for the first day, times with "y cuarto" and "y media", and each class of written form a
// Spanish text holds, in a table of its own.
#include "GrammarCases.hpp"

namespace spanish_grammar_tests {

TEST(SpanishGrammars, WrittenFormsReadAloud) {
    const grammar_cases::Cases cases = {
        {"0", "cero"},
        {"1", "uno"},
        {"5", "cinco"},
        {"15", "quince"},
        {"16", "dieciséis"},
        {"20", "veinte"},
        {"21", "veintiuno"},
        {"22", "veintidós"},
        {"29", "veintinueve"},
        {"30", "treinta"},
        {"31", "treinta y uno"},
        {"45", "cuarenta y cinco"},
        {"99", "noventa y nueve"},
        {"100", "cien"},
        {"101", "ciento uno"},
        {"115", "ciento quince"},
        {"200", "doscientos"},
        {"500", "quinientos"},
        {"555", "quinientos cincuenta y cinco"},
        {"700", "setecientos"},
        {"900", "novecientos"},
        {"999", "novecientos noventa y nueve"},
        {"1000", "mil"},
        {"1001", "mil uno"},
        {"2000", "dos mil"},
        {"21000", "veintiún mil"},
        {"100000", "cien mil"},
        {"101000", "ciento un mil"},
        {"1000000", "un millón"},
        {"2000000", "dos millones"},
        {"1.000.000", "un millón"},
        {"21000000", "veintiún millones"},
        {"1.234.567", "un millón doscientos treinta y cuatro mil quinientos sesenta y siete"},
        {"-5", "menos cinco"},
        {"-31", "menos treinta y uno"},
        {"3,14", "tres coma catorce"},
        {"0,5", "cero coma cinco"},
        {"2,05", "dos coma cero cinco"},
        {"-1,5", "menos uno coma cinco"},
        {"5 €", "cinco euros"},
        {"5€", "cinco euros"},
        {"1 €", "un euro"},
        {"21 €", "veintiún euros"},
        {"5,50 €", "cinco euros con cincuenta céntimos"},
        {"1,01 €", "un euro con un céntimo"},
        {"$5", "cinco dólares"},
        {"$1", "un dólar"},
        {"100 €", "cien euros"},
        {"5,00 €", "cinco euros"},
        {"5 km", "cinco kilómetros"},
        {"1 km", "un kilómetro"},
        {"21 km", "veintiún kilómetros"},
        {"2,5 kg", "dos coma cinco kilogramos"},
        {"500 g", "quinientos gramos"},
        {"50 %", "cincuenta por ciento"},
        {"-3 °C", "menos tres grados Celsius"},
        {"1 °C", "un grado Celsius"},
        {"100 km/h", "cien kilómetros por hora"},
        {"10 min", "diez minutos"},
        {"3 de octubre de 2020", "tres de octubre de dos mil veinte"},
        {"1 de enero", "primero de enero"},
        {"25 de diciembre de 1999", "veinticinco de diciembre de mil novecientos noventa y nueve"},
        {"03/10/2020", "tres de octubre de dos mil veinte"},
        {"7-5-1985", "siete de mayo de mil novecientos ochenta y cinco"},
        {"12.10.1492", "doce de octubre de mil cuatrocientos noventa y dos"},
        {"14:30", "catorce y media"},
        {"8:15", "ocho y cuarto"},
        {"1:05", "una y cinco"},
        {"14:00", "catorce en punto"},
        {"20:00 h", "veinte en punto"},
        {"1º", "primero"},
        {"2º", "segundo"},
        {"3ª", "tercera"},
        {"10º", "décimo"},
        {"1er", "primer"},
        {"Tengo 23 manzanas.", "Tengo veintitrés manzanas."},
        {"Cuesta 5,50 €.", "Cuesta cinco euros con cincuenta céntimos."},
        {"El 3 de octubre de 2020 a las 14:30.", "El tres de octubre de dos mil veinte a las catorce y media."},
        {"Corrió 10 km.", "Corrió diez kilómetros."},
        {"Página 5, línea 12", "Página cinco, línea doce"},
        {"(7)", "(siete)"},
        {"¿Tienes 2 hermanos?", "¿Tienes dos hermanos?"},
        // Before a noun the number agrees: "un"/"veintiún" before a masculine noun, "una", "veintiuna" and
        // "-cientas" before a feminine one (known by its ending or as a common word).
        {"Tiene 21 años.", "Tiene veintiún años."},
        {"1 perro y 1 casa", "un perro y una casa"},
        {"200 personas", "doscientas personas"},
        {"21 casas", "veintiuna casas"},
        {"31 semanas", "treinta y una semanas"},
        {"101 noches", "ciento una noches"},
        {"200000 personas", "doscientas mil personas"},
        {"1 día", "un día"},
        {"1 mano", "una mano"},
        {"1 problema", "un problema"},
        {"500 metros", "quinientos metros"},
        {"1 y 2", "uno y dos"},
        // A whole number of millions takes "de" before its noun.
        {"1000000 personas", "un millón de personas"},
        {"1.000.000 €", "un millón de euros"},
        {"2500000 personas", "dos millones quinientas mil personas"},
    };
    grammar_cases::expectAll(cases, "es");
}

TEST(SpanishGrammars, Cardinals) {
    const grammar_cases::Cases cases = {
        {"3", "tres"},
        {"26", "veintiséis"},
        {"40", "cuarenta"},
        {"58", "cincuenta y ocho"},
        {"71", "setenta y uno"},
        {"102", "ciento dos"},
        {"111", "ciento once"},
        {"360", "trescientos sesenta"},
        {"777", "setecientos setenta y siete"},
        {"1.001", "mil uno"},
        {"1.100", "mil cien"},
        {"2.345", "dos mil trescientos cuarenta y cinco"},
        {"10 000", "diez mil"},
        {"12345", "doce mil trescientos cuarenta y cinco"},
        {"99.999", "noventa y nueve mil novecientos noventa y nueve"},
        {"100 001", "cien mil uno"},
        {"250.000", "doscientos cincuenta mil"},
        {"1 000 000", "un millón"},
        {"1 000 001", "un millón uno"},
        {"2.000.500", "dos millones quinientos"},
        {"5 300 000", "cinco millones trescientos mil"},
        {"1.000.000.000", "mil millones"},
        {"1 500 000 000", "mil quinientos millones"},
        {"2.000.000.000.000", "dos billones"},
        {"-1.000", "menos mil"},
        {"Había 350 invitados.", "Había trescientos cincuenta invitados."},
    };
    grammar_cases::expectAll(cases, "es");
}

// "º" and "ª" mark the masculine and the feminine; "primero" and "tercero" lose their -o before a masculine noun.
TEST(SpanishGrammars, Ordinals) {
    const grammar_cases::Cases cases = {
        {"1ª", "primera"},
        {"3.º", "tercero"},
        {"4ª", "cuarta"},
        {"5.ª", "quinta"},
        {"11º", "undécimo"},
        {"12ª", "duodécima"},
        {"13º", "decimotercero"},
        {"15ª", "decimoquinta"},
        {"20º", "vigésimo"},
        {"21º", "vigésimo primero"},
        {"22ª", "vigésima segunda"},
        {"30º", "trigésimo"},
        {"50º", "quincuagésimo"},
        {"100º", "centésimo"},
        {"125º", "centésimo vigésimo quinto"},
        {"3er", "tercer"},
        {"1er lugar", "primer lugar"},
        {"3º piso", "tercer piso"},
        {"el 1º de mayo", "el primero de mayo"},
        {"1os", "primeros"},
        {"2as", "segundas"},
        {"la 2ª vuelta", "la segunda vuelta"},
        {"el 5º aniversario", "el quinto aniversario"},
        {"1ro", "primero"},
        {"2do", "segundo"},
        {"4to", "cuarto"},
        {"7mo", "séptimo"},
        {"2da", "segunda"},
        {"1ro de enero", "primero de enero"},
    };
    grammar_cases::expectAll(cases, "es");
}

TEST(SpanishGrammars, Decimals) {
    const grammar_cases::Cases cases = {
        {"3,5", "tres coma cinco"},
        {"0,25", "cero coma veinticinco"},
        {"10,01", "diez coma cero uno"},
        {"-0,5", "menos cero coma cinco"},
        {"1.234,56", "mil doscientos treinta y cuatro coma cincuenta y seis"},
        {"99,9", "noventa y nueve coma nueve"},
        {"2,718", "dos coma setecientos dieciocho"},
        {"7,25", "siete coma veinticinco"},
        {"0,001", "cero coma cero cero uno"},
        {"1,1", "uno coma uno"},
        {"21,3", "veintiuno coma tres"},
        {"3,14159", "tres coma uno cuatro uno cinco nueve"},
        {"3.14", "tres punto catorce"},
        {"0.5", "cero punto cinco"},
        {"1.5", "uno punto cinco"},
        {"2,5 millones", "dos coma cinco millones"},
        {"1,2 mil millones", "uno coma dos mil millones"},
        {"-12,75", "menos doce coma setenta y cinco"},
        {"6,0", "seis coma cero"},
        {"La tasa es 4,2.", "La tasa es cuatro coma dos."},
    };
    grammar_cases::expectAll(cases, "es");
}

TEST(SpanishGrammars, Fractions) {
    const grammar_cases::Cases cases = {
        {"1/2", "un medio"},
        {"1/3", "un tercio"},
        {"2/3", "dos tercios"},
        {"1/4", "un cuarto"},
        {"3/4", "tres cuartos"},
        {"1/5", "un quinto"},
        {"4/5", "cuatro quintos"},
        {"1/8", "un octavo"},
        {"7/8", "siete octavos"},
        {"1/10", "un décimo"},
        {"9/10", "nueve décimos"},
        {"1/11", "un onceavo"},
        {"5/12", "cinco doceavos"},
        {"1/20", "un veinteavo"},
        {"1/30", "un treintavo"},
        {"1/100", "un centésimo"},
        {"3/100", "tres centésimos"},
        {"1/1000", "un milésimo"},
        {"5/32", "cinco sobre treinta y dos"},
        {"2 1/2", "dos y medio"},
        {"3 3/4", "tres y tres cuartos"},
        {"½", "un medio"},
        {"¾", "tres cuartos"},
        {"1½", "uno y medio"},
    };
    grammar_cases::expectAll(cases, "es");
}

TEST(SpanishGrammars, Money) {
    const grammar_cases::Cases cases = {
        {"1,50 €", "un euro con cincuenta céntimos"},
        {"0,99 €", "noventa y nueve céntimos"},
        {"0,01 €", "un céntimo"},
        {"1.000 €", "mil euros"},
        {"2.500,00 €", "dos mil quinientos euros"},
        {"12,34 €", "doce euros con treinta y cuatro céntimos"},
        {"€20", "veinte euros"},
        {"20 EUR", "veinte euros"},
        {"5 USD", "cinco dólares"},
        {"$3.50", "tres dólares con cincuenta centavos"},
        {"$3,50", "tres dólares con cincuenta centavos"},
        {"US$ 200", "doscientos dólares"},
        {"10 £", "diez libras"},
        {"1.000.000 €", "un millón de euros"},
        {"€2 millones", "dos millones de euros"},
        {"$5 millones", "cinco millones de dólares"},
        {"2,5 millones de dólares", "dos coma cinco millones de dólares"},
        {"500 ¥", "quinientos yenes"},
        {"200 MXN", "doscientos pesos"},
        {"El billete cuesta 12 €.", "El billete cuesta doce euros."},
        {"¡Cuesta 9,99 €!", "¡Cuesta nueve euros con noventa y nueve céntimos!"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Units that are feminine nouns agree: una hora, veintiuna horas, doscientas toneladas.
TEST(SpanishGrammars, Measures) {
    const grammar_cases::Cases cases = {
        {"1 h", "una hora"},
        {"2 h", "dos horas"},
        {"21 h", "veintiuna horas"},
        {"30 min", "treinta minutos"},
        {"1 min", "un minuto"},
        {"45 s", "cuarenta y cinco segundos"},
        {"1 t", "una tonelada"},
        {"200 t", "doscientas toneladas"},
        {"250 ml", "doscientos cincuenta mililitros"},
        {"1,5 l", "uno coma cinco litros"},
        {"75 kg", "setenta y cinco kilogramos"},
        {"20 °C", "veinte grados Celsius"},
        {"100 m²", "cien metros cuadrados"},
        {"3 m³", "tres metros cúbicos"},
        {"60 W", "sesenta vatios"},
        {"230 V", "doscientos treinta voltios"},
        {"5 GB", "cinco gigabytes"},
        {"2,4 GHz", "dos coma cuatro gigahercios"},
        {"90 dB", "noventa decibelios"},
        {"12 %", "doce por ciento"},
        {"130 km/h", "ciento treinta kilómetros por hora"},
        {"1 kWh", "un kilovatio hora"},
        {"500 kcal", "quinientas kilocalorías"},
        {"1 ha", "una hectárea"},
        {"10 mi", "diez millas"},
        {"12 in", "doce pulgadas"},
        {"+5 °C", "más cinco grados Celsius"},
        {"-3,5 °C", "menos tres coma cinco grados Celsius"},
        {"1,5 kg/m²", "uno coma cinco kilogramos por metro cuadrado"},
        {"2 l/min", "dos litros por minuto"},
        {"La casa mide 120 m².", "La casa mide ciento veinte metros cuadrados."},
    };
    grammar_cases::expectAll(cases, "es");
}

TEST(SpanishGrammars, Dates) {
    const grammar_cases::Cases cases = {
        {"1 enero", "primero de enero"},
        {"15/03/2021", "quince de marzo de dos mil veintiuno"},
        {"2021-03-15", "quince de marzo de dos mil veintiuno"},
        {"enero de 2020", "enero de dos mil veinte"},
        {"enero 2020", "enero de dos mil veinte"},
        {"31 de diciembre de 1999", "treinta y uno de diciembre de mil novecientos noventa y nueve"},
        {"1º de mayo", "primero de mayo"},
        {"el 1.º de mayo", "el primero de mayo"},
        {"12 oct. 1492", "doce de octubre de mil cuatrocientos noventa y dos"},
        {"25 dic.", "veinticinco de diciembre"},
        {"5 de mayo", "cinco de mayo"},
        {"21 de marzo de 2021", "veintiuno de marzo de dos mil veintiuno"},
        {"el 20 de julio de 1969", "el veinte de julio de mil novecientos sesenta y nueve"},
        {"Madrid, 3 de abril de 2023", "Madrid, tres de abril de dos mil veintitrés"},
        {"01/01/2000", "primero de enero de dos mil"},
        {"29 de febrero", "veintinueve de febrero"},
        {"en 1990", "en mil novecientos noventa"},
        {"2024", "dos mil veinticuatro"},
        {"Septiembre de 2001", "septiembre de dos mil uno"},
        {"1 de enero de 2000", "primero de enero de dos mil"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Quarter and half past are "y cuarto" and "y media"; a.m. and p.m. become the part of the day.
TEST(SpanishGrammars, Times) {
    const grammar_cases::Cases cases = {
        {"14:30", "catorce y media"},
        {"8:15", "ocho y cuarto"},
        {"1:05", "una y cinco"},
        {"14:00", "catorce en punto"},
        {"9:45", "nueve y cuarenta y cinco"},
        {"12:10", "doce y diez"},
        {"2:30 p.m.", "dos y media de la tarde"},
        {"8 a.m.", "ocho de la mañana"},
        {"10 p.m.", "diez de la noche"},
        {"3 a. m.", "tres de la madrugada"},
        {"12 p.m.", "doce del mediodía"},
        {"7:20 a.m.", "siete y veinte de la mañana"},
        {"11:45 p.m.", "once y cuarenta y cinco de la noche"},
        {"21:15", "veintiuna y cuarto"},
        {"16:50", "dieciséis y cincuenta"},
        {"a las 18:00", "a las dieciocho en punto"},
        {"6:30 am", "seis y media de la mañana"},
        {"1:00 p.m.", "una de la tarde"},
        {"23:59", "veintitrés y cincuenta y nueve"},
        {"14:30:15", "catorce y media y quince segundos"},
        {"9:05:01", "nueve y cinco y un segundo"},
        {"La reunión es a las 10:30.", "La reunión es a las diez y media."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Telephone numbers are said digit by digit.
TEST(SpanishGrammars, TelephoneNumbers) {
    const grammar_cases::Cases cases = {
        {"+34 912 345 678", "más tres cuatro nueve uno dos tres cuatro cinco seis siete ocho"},
        {"+34 600 123 456", "más tres cuatro seis cero cero uno dos tres cuatro cinco seis"},
        {"+34-912-345-678", "más tres cuatro nueve uno dos tres cuatro cinco seis siete ocho"},
        {"912-345-678", "nueve uno dos tres cuatro cinco seis siete ocho"},
        {"+52 55 1234 5678", "más cinco dos cinco cinco uno dos tres cuatro cinco seis siete ocho"},
        {"(55) 1234-5678", "cinco cinco uno dos tres cuatro cinco seis siete ocho"},
        {"+1 (555) 123-4567", "más uno cinco cinco cinco uno dos tres cuatro cinco seis siete"},
        {"555-123-4567", "cinco cinco cinco uno dos tres cuatro cinco seis siete"},
        {"(555) 123-4567", "cinco cinco cinco uno dos tres cuatro cinco seis siete"},
        {"+54 11 4321-8765", "más cinco cuatro uno uno cuatro tres dos uno ocho siete seis cinco"},
        {"+57 1 234 5678", "más cinco siete uno dos tres cuatro cinco seis siete ocho"},
        {"+56 9 8765 4321", "más cinco seis nueve ocho siete seis cinco cuatro tres dos uno"},
        {"0034 912 345 678", "cero cero tres cuatro nueve uno dos tres cuatro cinco seis siete ocho"},
        {"+51 1 234 5678", "más cinco uno uno dos tres cuatro cinco seis siete ocho"},
        {"+58 212 555 1234", "más cinco ocho dos uno dos cinco cinco cinco uno dos tres cuatro"},
        {"+593 2 234 5678", "más cinco nueve tres dos dos tres cuatro cinco seis siete ocho"},
        {"+506 2222 3333", "más cinco cero seis dos dos dos dos tres tres tres tres"},
        {"+34 93 123 45 67", "más tres cuatro nueve tres uno dos tres cuatro cinco seis siete"},
        {"964-123-456", "nueve seis cuatro uno dos tres cuatro cinco seis"},
        {"+44 20 7946 0958", "más cuatro cuatro dos cero siete nueve cuatro seis cero nueve cinco ocho"},
        {"Llama al +34 912 345 678.", "Llama al más tres cuatro nueve uno dos tres cuatro cinco seis siete ocho."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Addresses are spelled letter by letter, with the parts said as words (gmail, com, hotmail).
TEST(SpanishGrammars, ElectronicAddresses) {
    const grammar_cases::Cases cases = {
        {"abc@gmail.com", "a b c arroba g mail punto com"},
        {"info@empresa.es", "info arroba e m p r e s a punto e s"},
        {"juan.perez@hotmail.com", "j u a n punto p e r e z arroba hotmail punto com"},
        {"ventas@mi-tienda.com.mx", "v e n t a s arroba m i guion tienda punto com punto m x"},
        {"user_1@yahoo.es", "u s e r guion bajo uno arroba yahoo punto e s"},
        {"www.google.es", "w w w punto google punto e s"},
        {"https://www.elpais.com", "h t t p s dos puntos barra barra w w w punto e l p a i s punto com"},
        {"http://ejemplo.com/pagina", "h t t p dos puntos barra barra e j e m p l o punto com barra p a g i n a"},
        {"es.wikipedia.org", "e s punto wikipedia punto org"},
        {"correo@gob.mx", "correo arroba g o b punto m x"},
        {"www.rae.es", "w w w punto r a e punto e s"},
        {"maria2020@outlook.com", "m a r i a dos cero dos cero arroba outlook punto com"},
        {"a.b@c.org", "a punto b arroba c punto org"},
        {"https://github.com/usuario", "h t t p s dos puntos barra barra github punto com barra u s u a r i o"},
        {"noticias.com", "noticias punto com"},
        {"x_y@z.net", "x guion bajo y arroba z punto net"},
        {"soporte@empresa.co", "s o p o r t e arroba e m p r e s a punto c o"},
        {"www.uned.es/grado", "w w w punto u n e d punto e s barra g r a d o"},
        {"pepe+promo@gmail.com", "p e p e más p r o m o arroba g mail punto com"},
        {"http://blog.ejemplo.org/", "h t t p dos puntos barra barra blog punto e j e m p l o punto org barra"},
        {"Escríbeme a abc@gmail.com.", "Escríbeme a a b c arroba g mail punto com."},
        {"¡Visita www.ejemplo.com!", "¡Visita w w w punto e j e m p l o punto com!"},
    };
    grammar_cases::expectAll(cases, "es");
}

TEST(SpanishGrammars, Abbreviations) {
    const grammar_cases::Cases cases = {
        {"Sr. García", "señor García"},
        {"Sra. López", "señora López"},
        {"Srta. Ruiz", "señorita Ruiz"},
        {"Dr. Pérez", "doctor Pérez"},
        {"Dra. Ruiz", "doctora Ruiz"},
        {"Ud.", "usted"},
        {"Uds.", "ustedes"},
        {"etc.", "etcétera"},
        {"p. ej.", "por ejemplo"},
        {"aprox. 5 km", "aproximadamente cinco kilómetros"},
        {"Av. Reforma", "avenida Reforma"},
        {"Avda. de América", "avenida de América"},
        {"C/ Mayor", "calle Mayor"},
        {"nº 5", "número cinco"},
        {"pág. 12", "página doce"},
        {"EE. UU.", "Estados Unidos"},
        {"EE.UU.", "Estados Unidos"},
        {"S.A.", "sociedad anónima"},
        {"Lic. Gómez", "licenciado Gómez"},
        {"Ing. Torres", "ingeniero Torres"},
        {"Prof. Díaz", "profesor Díaz"},
        {"Sto. Domingo", "santo Domingo"},
        {"200 a.C.", "doscientos antes de Cristo"},
        {"Hnos. Pérez", "hermanos Pérez"},
        {"Pérez & Cía.", "Pérez y compañía"},
        {"Sr Pérez", "señor Pérez"},
    };
    grammar_cases::expectAll(cases, "es");
}

// US addresses read their street type and state whole and the ZIP code digit by digit; Spanish ones read
// their abbreviations whole and the postal code digit by digit.
TEST(SpanishGrammars, Addresses) {
    const grammar_cases::Cases cases = {
        {"123 Main St.", "ciento veintitrés Main Street"},
        {"456 Oak Ave", "cuatrocientos cincuenta y seis Oak Avenue"},
        {"7 Elm Rd.", "siete Elm Road"},
        {"1600 Pennsylvania Ave.", "mil seiscientos Pennsylvania Avenue"},
        {"350 Fifth Ave", "trescientos cincuenta Fifth Avenue"},
        {"10 Downing St", "diez Downing Street"},
        {"42 Sunset Blvd", "cuarenta y dos Sunset Boulevard"},
        {"Austin, TX 78701", "Austin, Texas siete ocho siete cero uno"},
        {"Springfield, IL 62701", "Springfield, Illinois seis dos siete cero uno"},
        {"Miami, FL", "Miami, Florida"},
        {"Nueva York, NY 10001", "Nueva York, Nueva York uno cero cero cero uno"},
        {"CA 90210", "California nueve cero dos uno cero"},
        {"Boston, MA 02108", "Boston, Massachusetts cero dos uno cero ocho"},
        {"Chicago, IL 60601-1234", "Chicago, Illinois seis cero seis cero uno uno dos tres cuatro"},
        {"C.P. 28014", "código postal dos ocho cero uno cuatro"},
        {"C/ Alcalá 45, 28014 Madrid", "calle Alcalá cuarenta y cinco, dos ocho cero uno cuatro Madrid"},
        {"Av. Insurgentes Sur 1602", "avenida Insurgentes Sur mil seiscientos dos"},
        {"Pza. Mayor 1", "plaza Mayor uno"},
        {"Paseo de la Castellana 100", "Paseo de la Castellana cien"},
        {"5º B", "quinto B"},
        {"piso 3º", "piso tercero"},
        {"Seattle, WA 98101", "Seattle, Washington nueve ocho uno cero uno"},
        {"Vivo en 742 Evergreen Ter.", "Vivo en setecientos cuarenta y dos Evergreen Terrace"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Centuries are said as numbers; kings and popes as ordinals up to ten and as numbers above; chapters and
// volumes as numbers.
TEST(SpanishGrammars, RomanNumerals) {
    const grammar_cases::Cases cases = {
        {"siglo XXI", "siglo veintiuno"},
        {"siglo XIX", "siglo diecinueve"},
        {"siglo V", "siglo cinco"},
        {"Felipe VI", "Felipe sexto"},
        {"Felipe II", "Felipe segundo"},
        {"Carlos III", "Carlos tercero"},
        {"Fernando VII", "Fernando séptimo"},
        {"Enrique VIII", "Enrique octavo"},
        {"Alfonso XIII", "Alfonso trece"},
        {"Isabel II", "Isabel segunda"},
        {"Juan Pablo II", "Juan Pablo segundo"},
        {"Benedicto XVI", "Benedicto dieciséis"},
        {"Luis XIV", "Luis catorce"},
        {"Pío XII", "Pío doce"},
        {"Juan XXIII", "Juan veintitrés"},
        {"capítulo IV", "capítulo cuatro"},
        {"Capítulo X", "Capítulo diez"},
        {"tomo II", "tomo dos"},
        {"parte III", "parte tres"},
        {"acto I", "acto uno"},
        {"En el siglo XX hubo dos guerras.", "En el siglo veinte hubo dos guerras."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Numerals after the names of more rulers and councils, every numeral of a list after "siglos", and a numeral between
// an article and a word, an ordinal agreeing with the article.
TEST(SpanishGrammars, RomanNumeralsAfterNamesInListsAndAfterArticles) {
    const grammar_cases::Cases cases = {
        {"Mohamed VI de Marruecos.", "Mohamed sexto de Marruecos."},
        {"El rey Hassan II.", "El rey Hassan segundo."},
        {"el Concilio Vaticano II", "el Concilio Vaticano segundo"},
        {"Cleopatra VII", "Cleopatra séptima"},
        {"La catedral fue construida entre los siglos XII y XV.", "La catedral fue construida entre los siglos doce y quince."},
        {"Los siglos XV, XVI y XVII.", "Los siglos quince, dieciséis y diecisiete."},
        {"Del siglo XV al XVII.", "Del siglo quince al diecisiete."},
        {"Entre los siglos III-V.", "Entre los siglos tres a cinco."},
        {"Sala III del museo.", "Sala tres del museo."},
        {"La II República se proclamó en 1931.", "La segunda República se proclamó en mil novecientos treinta y uno."},
        {"El III Reich.", "El tercer Reich."},
        {"Durante la II Guerra Mundial.", "Durante la segunda Guerra Mundial."},
        {"Es el XX aniversario.", "Es el vigésimo aniversario."},
        {"La XXV edición del premio.", "La vigésima quinta edición del premio."},
        {"El XXI Festival de Cine.", "El vigésimo primer Festival de Cine."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A dash between two numbers is said "a".
TEST(SpanishGrammars, Ranges) {
    const grammar_cases::Cases cases = {
        {"10-20", "diez a veinte"},
        {"1990-2000", "mil novecientos noventa a dos mil"},
        {"1936–1939", "mil novecientos treinta y seis a mil novecientos treinta y nueve"},
        {"10-20 km", "diez a veinte kilómetros"},
        {"5–10 €", "cinco a diez euros"},
        {"20 - 30 %", "veinte a treinta por ciento"},
        {"3-4 días", "tres a cuatro días"},
        {"100-200 g", "cien a doscientos gramos"},
        {"páginas 12-15", "páginas doce a quince"},
        {"2010-2020", "dos mil diez a dos mil veinte"},
        {"1-2", "uno a dos"},
        {"5 – 7", "cinco a siete"},
        {"50-60 kg", "cincuenta a sesenta kilogramos"},
        {"10-15 min", "diez a quince minutos"},
        {"1.000-2.000 €", "mil a dos mil euros"},
        {"18-25 años", "dieciocho a veinticinco años"},
        {"2-3 l", "dos a tres litros"},
        {"1810-1821", "mil ochocientos diez a mil ochocientos veintiuno"},
        {"30-40 %", "treinta a cuarenta por ciento"},
        {"Entre 2015-2019 subió.", "Entre dos mil quince y dos mil diecinueve subió."},
        // Three numbers or more keep their hyphens.
        {"1-2-3", "uno-dos-tres"},
        {"10-20-30-40", "diez-veinte-treinta-cuarenta"},
    };
    grammar_cases::expectAll(cases, "es");
}

// a.m. and p.m. in every written form, "hrs", "hs" and "horas" after a time (not said again), times written
// with a point (before a clock word or a.m., or after "las"), "12:00 m." for noon, time zones spelled with their
// offsets, ranges of times and 24:00.
TEST(SpanishGrammars, TimesInEveryWrittenForm) {
    const grammar_cases::Cases cases = {
        {"2:30 P. M.", "dos y media de la tarde"},
        {"2:30 A. M.", "dos y media de la madrugada"},
        {"2:30 a.m", "dos y media de la madrugada"},
        {"2:30 p.m", "dos y media de la tarde"},
        {"7:15 a. m", "siete y cuarto de la mañana"},
        {"11 A.M", "once de la mañana"},
        {"14:30 hrs", "catorce y media"},
        {"14:30 hs", "catorce y media"},
        {"14:30 horas", "catorce y media"},
        {"a las 14:30 horas", "a las catorce y media"},
        {"14.30 h", "catorce y media"},
        {"a las 14.30", "a las catorce y media"},
        {"las 9.15", "las nueve y cuarto"},
        {"10.30 a.m.", "diez y media de la mañana"},
        {"8.00 p.m.", "ocho de la noche"},
        {"12:00 m.", "doce del mediodía"},
        {"14:30 UTC", "catorce y media U T C"},
        {"10:00 GMT", "diez en punto G M T"},
        {"9:00 a.m. EST", "nueve de la mañana E S T"},
        {"18:00 CET", "dieciocho en punto C E T"},
        {"14:30 UTC-3", "catorce y media U T C menos tres"},
        {"12:00 GMT+1", "doce en punto G M T más uno"},
        {"9:00 UTC−5", "nueve en punto U T C menos cinco"},
        {"9:00-14:00", "nueve en punto a catorce en punto"},
        {"24:00", "veinticuatro en punto"},
        {"La reunión empieza a las 9.30 horas.", "La reunión empieza a las nueve y media."},
    };
    grammar_cases::expectAll(cases, "es");
}

// The currencies of the Spanish-speaking countries and others, by code and sign, before or after the amount;
// the number agrees with a feminine currency (una libra, doscientas rupias); amounts grouped by commas as in
// Mexico ($1,500.50).
TEST(SpanishGrammars, MoneyOfManyCountries) {
    const grammar_cases::Cases cases = {
        {"1 £", "una libra"},
        {"£1", "una libra"},
        {"21 £", "veintiuna libras"},
        {"200 £", "doscientas libras"},
        {"1,01 £", "una libra con un penique"},
        {"1 GBP", "una libra"},
        {"INR 1", "una rupia"},
        {"₹500", "quinientas rupias"},
        {"SEK 200", "doscientas coronas suecas"},
        {"ARS 1.500", "mil quinientos pesos argentinos"},
        {"COP 50.000", "cincuenta mil pesos colombianos"},
        {"CLP 10.000", "diez mil pesos chilenos"},
        {"1.500 UYU", "mil quinientos pesos uruguayos"},
        {"PEN 50", "cincuenta soles"},
        {"S/ 50", "cincuenta soles"},
        {"S/. 20", "veinte soles"},
        {"BOB 100", "cien bolivianos"},
        {"VES 100", "cien bolívares"},
        {"GTQ 50", "cincuenta quetzales"},
        {"₡1.000", "mil colones"},
        {"₲5000", "cinco mil guaraníes"},
        {"RD$ 500", "quinientos pesos dominicanos"},
        {"HNL 100", "cien lempiras"},
        {"R$ 20", "veinte reales"},
        {"CAD 50", "cincuenta dólares canadienses"},
        {"JPY 1000", "mil yenes"},
        {"CHF 10", "diez francos suizos"},
        {"₽100", "cien rublos"},
        {"₩1000", "mil wones"},
        {"$1,500", "mil quinientos dólares"},
        {"$1,500.50", "mil quinientos dólares con cincuenta centavos"},
        {"U$S 100", "cien dólares"},
        {"1.000.000 ARS", "un millón de pesos argentinos"},
        {"USD 1,000.00", "mil dólares"},
        {"$1,000.00", "mil dólares"},
        {"$1.5 millones", "uno punto cinco millones de dólares"},
        {"US$ 2.3 mil millones", "dos punto tres mil millones de dólares"},
        {"$5 mil", "cinco mil dólares"},
        {"€1,5 millones", "uno coma cinco millones de euros"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Units in capitals and with the plural of their abbreviation (Kg, kms, hrs), powers written as digits (m2),
// "º" for the degree sign, units of electricity, pressure, data and engines, decimals with a point before a unit,
// feminine units agreeing (veintiuna revoluciones) and "por ciento" after the number as it is said alone
// (uno por ciento).
TEST(SpanishGrammars, MeasuresAsTheyAreAlsoWritten) {
    const grammar_cases::Cases cases = {
        {"5 Kg", "cinco kilogramos"},
        {"5 KM", "cinco kilómetros"},
        {"5 kms", "cinco kilómetros"},
        {"5 mts", "cinco metros"},
        {"5 grs", "cinco gramos"},
        {"5 lts", "cinco litros"},
        {"5 hrs", "cinco horas"},
        {"1 hr", "una hora"},
        {"5 mins", "cinco minutos"},
        {"5 segs", "cinco segundos"},
        {"5 cc", "cinco centímetros cúbicos"},
        {"5 m2", "cinco metros cuadrados"},
        {"5 m3", "cinco metros cúbicos"},
        {"5 km2", "cinco kilómetros cuadrados"},
        {"5 cm3", "cinco centímetros cúbicos"},
        {"5 mAh", "cinco miliamperios hora"},
        {"5 kV", "cinco kilovoltios"},
        {"5 hPa", "cinco hectopascales"},
        {"5 psi", "cinco libras por pulgada cuadrada"},
        {"33 rpm", "treinta y tres revoluciones por minuto"},
        {"21 rpm", "veintiuna revoluciones por minuto"},
        {"5 CV", "cinco caballos de vapor"},
        {"5 HP", "cinco caballos de fuerza"},
        {"5 µg", "cinco microgramos"},
        {"5 dl", "cinco decilitros"},
        {"5 mm²", "cinco milímetros cuadrados"},
        {"5 Mbps", "cinco megabits por segundo"},
        {"5 ppm", "cinco partes por millón"},
        {"5 yd", "cinco yardas"},
        {"2.5 kg", "dos punto cinco kilogramos"},
        {"0.5 l", "cero punto cinco litros"},
        {"25 ºC", "veinticinco grados Celsius"},
        {"25ºC", "veinticinco grados Celsius"},
        {"25 º C", "veinticinco grados Celsius"},
        {"25 ° C", "veinticinco grados Celsius"},
        {"100 kph", "cien kilómetros por hora"},
        {"100 Km/h", "cien kilómetros por hora"},
        {"2.240 m.s.n.m.", "dos mil doscientos cuarenta metros sobre el nivel del mar"},
        {"2240 msnm", "dos mil doscientos cuarenta metros sobre el nivel del mar"},
        {"5 mg/dl", "cinco miligramos por decilitro"},
        {"1 %", "uno por ciento"},
        {"21 %", "veintiuno por ciento"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Addresses with ñ and accents, endings beyond the country codes, a query, a fragment, a port, "~" and "%"
// in a path, ftp and mailto, and addresses of four numbers.
TEST(SpanishGrammars, AddressesWithQueriesPortsAndNumbers) {
    const grammar_cases::Cases cases = {
        {"muñoz@correo.es", "m u ñ o z arroba correo punto e s"},
        {"josé@ejemplo.com", "j o s é arroba e j e m p l o punto com"},
        {"www.españa.es", "w w w punto e s p a ñ a punto e s"},
        {"www.ejemplo.com/buscar?q=casa", "w w w punto e j e m p l o punto com barra b u s c a r interrogación q igual c a s a"},
        {"www.ejemplo.com/a?x=1&y=2", "w w w punto e j e m p l o punto com barra a interrogación x igual uno y y igual dos"},
        {"www.ejemplo.com/pagina#contacto", "w w w punto e j e m p l o punto com barra p a g i n a numeral c o n t a c t o"},
        {"https://www.youtube.com/watch?v=abc", "h t t p s dos puntos barra barra w w w punto youtube punto com barra w a t c h interrogación v igual a b c"},
        {"http://localhost:3000", "h t t p dos puntos barra barra l o c a l h o s t dos puntos tres cero cero cero"},
        {"https://ejemplo.com:8080/inicio", "h t t p s dos puntos barra barra e j e m p l o punto com dos puntos ocho cero ocho cero barra i n i c i o"},
        {"ftp://ftp.ejemplo.es", "f t p dos puntos barra barra f t p punto e j e m p l o punto e s"},
        {"192.168.1.1", "uno nueve dos punto uno seis ocho punto uno punto uno"},
        {"www.ejemplo.com/~juan", "w w w punto e j e m p l o punto com barra virgulilla j u a n"},
        {"info@empresa.eus", "info arroba e m p r e s a punto e u s"},
        {"www.turismo.gal", "w w w punto t u r i s m o punto g a l"},
        {"www.ejemplo.lat", "w w w punto e j e m p l o punto l a t"},
        {"tienda.online", "tienda punto online"},
        {"mailto:abc@gmail.com", "mailto dos puntos a b c arroba g mail punto com"},
        {"www.ejemplo.com/100%25", "w w w punto e j e m p l o punto com barra uno cero cero por ciento dos cinco"},
        {"contacto@empresa.ai", "c o n t a c t o arroba e m p r e s a punto a i"},
        {"Entra en http://localhost:8080 y prueba.", "Entra en h t t p dos puntos barra barra l o c a l h o s t dos puntos ocho cero ocho cero y prueba."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Telephone numbers in the groupings of Spain and Latin America, after a word that makes nine digits one
// ("Tel. 912 345 678"), with a country code in parentheses or written together, and extensions.
TEST(SpanishGrammars, TelephoneNumbersOfSpainAndLatinAmerica) {
    const grammar_cases::Cases cases = {
        {"91 234 56 78", "nueve uno dos tres cuatro cinco seis siete ocho"},
        {"912 34 56 78", "nueve uno dos tres cuatro cinco seis siete ocho"},
        {"600 12 34 56", "seis cero cero uno dos tres cuatro cinco seis"},
        {"(+34) 912 345 678", "más tres cuatro nueve uno dos tres cuatro cinco seis siete ocho"},
        {"+34912345678", "más tres cuatro nueve uno dos tres cuatro cinco seis siete ocho"},
        {"1-800-123-4567", "uno ocho cero cero uno dos tres cuatro cinco seis siete"},
        {"55 1234 5678", "cinco cinco uno dos tres cuatro cinco seis siete ocho"},
        {"123-4567", "uno dos tres cuatro cinco seis siete"},
        {"4321-8765", "cuatro tres dos uno ocho siete seis cinco"},
        {"ext. 123", "extensión uno dos tres"},
        {"Ext. 45", "extensión cuatro cinco"},
        {"Tel. 912 345 678", "teléfono nueve uno dos tres cuatro cinco seis siete ocho"},
        {"teléfono 912345678", "teléfono nueve uno dos tres cuatro cinco seis siete ocho"},
        {"móvil 600 123 456", "móvil seis cero cero uno dos tres cuatro cinco seis"},
        {"Tlf.: 612 345 678", "teléfono: seis uno dos tres cuatro cinco seis siete ocho"},
        {"(55) 12345678", "cinco cinco uno dos tres cuatro cinco seis siete ocho"},
        {"+52 55 1234 5678 ext. 12", "más cinco dos cinco cinco uno dos tres cuatro cinco seis siete ocho extensión uno dos"},
        {"91 234 56 78 ext 3", "nueve uno dos tres cuatro cinco seis siete ocho extensión tres"},
        {"Llámame al 600 12 34 56.", "Llámame al seis cero cero uno dos tres cuatro cinco seis."},
        {"Fax 913 456 789", "Fax nueve uno tres cuatro cinco seis siete ocho nueve"},
        {"Tel: 91 234 56 78", "teléfono: nueve uno dos tres cuatro cinco seis siete ocho"},
        {"tel. 600 12 34 56", "teléfono seis cero cero uno dos tres cuatro cinco seis"},
    };
    grammar_cases::expectAll(cases, "es");
}

// The month before the day (marzo 15, 2021), the year first with slashes or without padding, abbreviated
// months in capitals, without their point or between hyphens, month and year in digits, day and month with a
// slash, and "1ero".
TEST(SpanishGrammars, DatesInTheirOtherWrittenForms) {
    const grammar_cases::Cases cases = {
        {"marzo 15, 2021", "quince de marzo de dos mil veintiuno"},
        {"Marzo 15 de 2021", "quince de marzo de dos mil veintiuno"},
        {"2021/03/15", "quince de marzo de dos mil veintiuno"},
        {"2021-3-15", "quince de marzo de dos mil veintiuno"},
        {"15-mar-2021", "quince de marzo de dos mil veintiuno"},
        {"15-MAR-2021", "quince de marzo de dos mil veintiuno"},
        {"15 mar 2021", "quince de marzo de dos mil veintiuno"},
        {"15 Mar. 2021", "quince de marzo de dos mil veintiuno"},
        {"15 MAR 2021", "quince de marzo de dos mil veintiuno"},
        {"03/2021", "marzo de dos mil veintiuno"},
        {"12/2020", "diciembre de dos mil veinte"},
        {"1ero de mayo", "primero de mayo"},
        {"1ero de enero de 2020", "primero de enero de dos mil veinte"},
        {"2 de Feb. de 2020", "dos de febrero de dos mil veinte"},
        {"15/03", "quince de marzo"},
        {"el 25/12", "el veinticinco de diciembre"},
        {"31/12", "treinta y uno de diciembre"},
        {"Ene. 2020", "enero de dos mil veinte"},
        {"dic 2019", "diciembre de dos mil diecinueve"},
        {"Nos vemos el 05/10.", "Nos vemos el cinco de octubre."},
        {"temporada 2021/22", "temporada dos mil veintiuno veintidós"},
        {"2019/2020", "dos mil diecinueve dos mil veinte"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Decimals grouped by commas before a point (1,234.56), after the minus sign of typesetting and "±", in ranges,
// and written with an apostrophe as Spain writes them by hand (3'5).
TEST(SpanishGrammars, DecimalsInTheirOtherWrittenForms) {
    const grammar_cases::Cases cases = {
        {"1,234.56", "mil doscientos treinta y cuatro punto cincuenta y seis"},
        {"10,000.5", "diez mil punto cinco"},
        {"1,234,567.89", "un millón doscientos treinta y cuatro mil quinientos sesenta y siete punto ochenta y nueve"},
        {"−3,5", "menos tres coma cinco"},
        {"−0,5", "menos cero coma cinco"},
        {"−12,75", "menos doce coma setenta y cinco"},
        {"±0,5", "más menos cero coma cinco"},
        {"± 2,5", "más menos dos coma cinco"},
        {"3,5-4,5", "tres coma cinco a cuatro coma cinco"},
        {"3.5-4.5", "tres punto cinco a cuatro punto cinco"},
        {"1,5 – 2", "uno coma cinco a dos"},
        {"3'5", "tres coma cinco"},
        {"0'75", "cero coma setenta y cinco"},
        {"12'5 %", "doce coma cinco por ciento"},
        {"−2.5", "menos dos punto cinco"},
        {"± 0.5", "más menos cero punto cinco"},
        {"0,5–1 %", "cero coma cinco a uno por ciento"},
        {"El IPC subió un 3'2 %.", "El IPC subió un tres coma dos por ciento."},
        {"−0,25", "menos cero coma veinticinco"},
        {"−1,5 %", "menos uno coma cinco por ciento"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Titles and forms of address, abbreviations of running text and addresses, and those the word after them
// decides ("Cap. 5": capítulo, "Cap. Díaz": capitán; "No. 5": número).
TEST(SpanishGrammars, AbbreviationsOfTitlesAndRunningText) {
    const grammar_cases::Cases cases = {
        {"Licda. Pérez", "licenciada Pérez"},
        {"Lcdo. Gómez", "licenciado Gómez"},
        {"Mtro. Díaz", "maestro Díaz"},
        {"Mtra. Soto", "maestra Soto"},
        {"Pbro. Juan", "presbítero Juan"},
        {"Excmo. Sr. Alcalde", "excelentísimo señor Alcalde"},
        {"Ilma. Sra.", "ilustrísima señora"},
        {"Cnel. Ruiz", "coronel Ruiz"},
        {"Tte. Gómez", "teniente Gómez"},
        {"Sgto. Pérez", "sargento Pérez"},
        {"Cap. Díaz", "capitán Díaz"},
        {"Cap. 5", "capítulo cinco"},
        {"Vda. de Pérez", "viuda de Pérez"},
        {"Hno. Juan", "hermano Juan"},
        {"Sras. García", "señoras García"},
        {"Dras. López", "doctoras López"},
        {"Abg. Torres", "abogado Torres"},
        {"Atte. Juan", "atentamente Juan"},
        {"S.M. el Rey", "su majestad el Rey"},
        {"máx. 5 km", "máximo cinco kilómetros"},
        {"mín. 3", "mínimo tres"},
        {"Apdo. 123", "apartado ciento veintitrés"},
        {"Ltda.", "limitada"},
        {"S.A. de C.V.", "sociedad anónima de capital variable"},
        {"Blvd. Ávila", "bulevar Ávila"},
        {"esq. Juárez", "esquina Juárez"},
        {"Prov. de Buenos Aires", "provincia de Buenos Aires"},
        {"No. 5", "número cinco"},
        {"Nro. 5", "número cinco"},
        {"s. XX", "siglo veinte"},
        {"Ma. José", "María José"},
        {"q.e.p.d.", "que en paz descanse"},
    };
    grammar_cases::expectAll(cases, "es");
}


// Money with the currency written as a word after cents (2,50 euros, 2.50 euros): said as the grammar says money,
// "dos euros con cincuenta céntimos", in the currency's gender; after "las" such an amount is no time.
TEST(SpanishGrammars, MoneyWithCentsBeforeACurrencyWord) {
    const grammar_cases::Cases cases = {
        {"Cuesta 2,50 euros.", "Cuesta dos euros con cincuenta céntimos."},
        {"Cuesta 2.50 euros.", "Cuesta dos euros con cincuenta céntimos."},
        {"a las 2.50 euros", "a las dos euros con cincuenta céntimos"},
        {"La entrada vale 12,50 euros.", "La entrada vale doce euros con cincuenta céntimos."},
        {"Son 3,99 dólares.", "Son tres dólares con noventa y nueve centavos."},
        {"1,01 euros", "un euro con un céntimo"},
        {"0,50 euros", "cincuenta céntimos"},
        {"0,01 euros", "un céntimo"},
        {"2,50 libras", "dos libras con cincuenta peniques"},
        {"21,50 libras", "veintiuna libras con cincuenta peniques"},
        {"1,99 dólar", "un dólar con noventa y nueve centavos"},
        {"15,90 soles", "quince soles con noventa céntimos"},
        {"10,50 reales", "diez reales con cincuenta centavos"},
        {"25,50 pesos", "veinticinco pesos con cincuenta centavos"},
        // A sign before the amount and the currency's name after it: the name tells the currency, said once.
        {"Cuesta $25.000 pesos.", "Cuesta veinticinco mil pesos."},
        {"$1 peso", "un peso"},
        {"$10,50 pesos", "diez pesos con cincuenta centavos"},
        {"US$ 5 dólares", "cinco dólares"},
        // Unchanged: a whole amount before the word, a time after "las" without a currency.
        {"2 euros", "dos euros"},
        {"100 pesos", "cien pesos"},
        {"$100", "cien dólares"},
        {"a las 2.50", "a las dos y cincuenta"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Versions and sections are said with "punto" between the numbers; a day and a month with a two-digit year are a
// date; grouped numbers and addresses of four numbers stay as they were.
TEST(SpanishGrammars, NumbersJoinedByPointsAndShortYearDates) {
    const grammar_cases::Cases cases = {
        {"Versión 1.2.3", "Versión uno punto dos punto tres"},
        {"la versión 2.0.1", "la versión dos punto cero punto uno"},
        {"Artículo 4.2.1 del reglamento", "Artículo cuatro punto dos punto uno del reglamento"},
        {"sección 3.1.2", "sección tres punto uno punto dos"},
        {"v1.2.3", "v uno punto dos punto tres"},
        {"Android 4.4.2", "Android cuatro punto cuatro punto dos"},
        {"El 03/06/24", "El tres de junio de veinticuatro"},
        {"el 3.6.24", "el tres de junio de veinticuatro"},
        {"el 31/12/99", "el treinta y uno de diciembre de noventa y nueve"},
        {"el 05/06/08", "el cinco de junio de cero ocho"},
        {"el 3/6/2024", "el tres de junio de dos mil veinticuatro"},
        {"1.234.567", "un millón doscientos treinta y cuatro mil quinientos sesenta y siete"},
        {"192.168.0.1", "uno nueve dos punto uno seis ocho punto cero punto uno"},
        {"versión 2.1", "versión dos punto uno"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Ranges of times written with a point, the clock word after the second only: both ends are times.
TEST(SpanishGrammars, TimeRangesWrittenWithPoints) {
    const grammar_cases::Cases cases = {
        {"de 9.00 a 14.00 h", "de nueve en punto a catorce en punto"},
        {"9.30-13.30 h", "nueve y media a trece y media"},
        {"de 8.30 a 15.00 horas", "de ocho y media a quince en punto"},
        {"Abierto de 10.00 a 20.00 h.", "Abierto de diez en punto a veinte en punto."},
        {"de 9:00 a 14:00", "de nueve en punto a catorce en punto"},
        {"de 10 a 12 h", "de diez a doce horas"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Two numbers with a colon that are no time (scores, scales) are said with "a"; times stay times.
TEST(SpanishGrammars, ScoresAndRatiosWithAColon) {
    const grammar_cases::Cases cases = {
        {"ganó 3:1", "ganó tres a uno"},
        {"escala 1:100", "escala uno a cien"},
        {"16:9", "dieciséis a nueve"},
        {"1:30", "una y media"},
        {"a las 10:15", "a las diez y cuarto"},
    };
    grammar_cases::expectAll(cases, "es");
}

// After a word that names a version or a section, numbers joined by points are one, no date of a two-digit year.
TEST(SpanishGrammars, NumbersJoinedByPointsAfterAVersionOrSectionWord) {
    const grammar_cases::Cases cases = {
        {"Firmware 10.4.12", "Firmware diez punto cuatro punto doce"},
        {"Versión 10.4.12", "Versión diez punto cuatro punto doce"},
        {"versión 2.10.12", "versión dos punto diez punto doce"},
        {"Actualización 12.1.23", "Actualización doce punto uno punto veintitrés"},
        {"La versión 3.11.21 ya está disponible.", "La versión tres punto once punto veintiuno ya está disponible."},
        {"Instale la actualización 1.2.20 hoy.", "Instale la actualización uno punto dos punto veinte hoy."},
        {"Parche 5.12.24", "Parche cinco punto doce punto veinticuatro"},
        {"Kernel 6.1.12", "Kernel seis punto uno punto doce"},
        {"v10.4.12", "v diez punto cuatro punto doce"},
        {"Artículo 10.4.12", "Artículo diez punto cuatro punto doce"},
        {"Tabla 3.2.1.12", "Tabla tres punto dos punto uno punto doce"},
        {"Figura 1.2.3.10", "Figura uno punto dos punto tres punto diez"},
        {"Versión 1.3.14", "Versión uno punto tres punto catorce"},
        {"Build 11.10.19", "Build once punto diez punto diecinueve"},
        {"V2.1.19", "V dos punto uno punto diecinueve"},
        {"la versión 12.12.12", "la versión doce punto doce punto doce"},
        {"Actualización 4.2.11 disponible", "Actualización cuatro punto dos punto once disponible"},
        {"Firmware 5.6.22", "Firmware cinco punto seis punto veintidós"},
        {"Release 3.3.21", "Release tres punto tres punto veintiuno"},
        {"Artículo 1.2.20", "Artículo uno punto dos punto veinte"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Amounts below zero keep their minus, said before the amount.
TEST(SpanishGrammars, AmountsOfMoneyBelowZero) {
    const grammar_cases::Cases cases = {
        {"-20 €", "menos veinte euros"},
        {"-5 €", "menos cinco euros"},
        {"−20 €", "menos veinte euros"},
        {"-1 €", "menos un euro"},
        {"-5,50 €", "menos cinco euros con cincuenta céntimos"},
        {"-0,50 €", "menos cincuenta céntimos"},
        {"-150,00 €", "menos ciento cincuenta euros"},
        {"Saldo: -150,00 €", "Saldo: menos ciento cincuenta euros"},
        {"El saldo es de -1.250,75 €.", "El saldo es de menos mil doscientos cincuenta euros con setenta y cinco céntimos."},
        {"-3,99 €", "menos tres euros con noventa y nueve céntimos"},
        {"-100 $", "menos cien dólares"},
        {"-50 USD", "menos cincuenta dólares"},
        {"-10 MXN", "menos diez pesos"},
        {"−1.000 €", "menos mil euros"},
        {"Pérdida: -12,50 €", "Pérdida: menos doce euros con cincuenta céntimos"},
        {"-99,99 €", "menos noventa y nueve euros con noventa y nueve céntimos"},
        {"-€20", "menos veinte euros"},
        {"-2.500,00 €", "menos dos mil quinientos euros"},
        {"-7 £", "menos siete libras"},
        {"Debe -300 €.", "Debe menos trescientos euros."},
        {"Gastamos -45,30 € de más.", "Gastamos menos cuarenta y cinco euros con treinta céntimos de más."},
        {"-250 MXN", "menos doscientos cincuenta pesos"},
    };
    grammar_cases::expectAll(cases, "es");
}

// 612 345 678: a number of Spain in groups of three is a telephone number, no grouped number.
TEST(SpanishGrammars, MobileNumbersInGroupsOfThree) {
    const grammar_cases::Cases cases = {
        {"Mi móvil es 612 345 678.", "Mi móvil es seis uno dos tres cuatro cinco seis siete ocho."},
        {"612 345 678", "seis uno dos tres cuatro cinco seis siete ocho"},
        {"Llámame al 699 123 456.", "Llámame al seis nueve nueve uno dos tres cuatro cinco seis."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A half agreeing with its noun, after a whole number said after the noun; codes after their word digit by digit. 'hs' after a number is hours.
TEST(SpanishGrammars, HalvesHoursAndCodes) {
    const grammar_cases::Cases cases = {
        {"19 hs.", "diecinueve horas."},
        {"a las 19 hs", "a las diecinueve horas"},
        {"La reunión dura 2 hs.", "La reunión dura dos horas."},
        {"1/2 hora", "media hora"},
        {"1/2 kilo", "medio kilo"},
        {"Se tarda 1/2 hora.", "Se tarda media hora."},
        {"3 1/2 horas", "tres horas y media"},
        {"2 1/2 kilos", "dos kilos y medio"},
        {"Son 3 1/2 horas de viaje.", "Son tres horas y media de viaje."},
        {"½ litro", "medio litro"},
        {"4 ½ horas", "cuatro horas y media"},
        {"ISBN 978-84-376-0494-7", "ISBN nueve siete ocho ocho cuatro tres siete seis cero cuatro nueve cuatro siete"},
        {"ISBN: 978-84-376-0494-7", "ISBN: nueve siete ocho ocho cuatro tres siete seis cero cuatro nueve cuatro siete"},
        {"ISBN 84-376-0494-X", "ISBN ocho cuatro tres siete seis cero cuatro nueve cuatro X"},
        {"EAN 4006381333931", "EAN cuatro cero cero seis tres ocho uno tres tres tres nueve tres uno"},
        {"Son 2 1/2 horas.", "Son dos horas y media."},
        {"1/2 vaso de leche", "medio vaso de leche"},
        {"Añada 1/2 cucharada.", "Añada media cucharada."},
        {"Tardó 5 1/2 horas.", "Tardó cinco horas y media."},
        {"ISBN-13 978-84-376-0494-7", "ISBN-13 nueve siete ocho ocho cuatro tres siete seis cero cuatro nueve cuatro siete"},
        {"Duró 3 hs.", "Duró tres horas."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Handles and hashtags are read with their sign, "#" before a number is "número".
TEST(SpanishGrammars, HandlesHashtagsAndNumberSigns) {
    const grammar_cases::Cases cases = {
        {"@usuario", "arroba usuario"},
        {"Sígueme en @maria_lopez.", "Sígueme en arroba maria guion bajo lopez."},
        {"@juan23", "arroba juan dos tres"},
        {"#Elecciones2023", "hashtag Elecciones dos mil veintitrés"},
        {"#1", "número uno"},
        {"Es el #1 de ventas.", "Es el número uno de ventas."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Hours past midnight before a clock word.
TEST(SpanishGrammars, TimesPastMidnightBeforeAClockWord) {
    const grammar_cases::Cases cases = {
        {"24:30 h", "veinticuatro y media"},
        {"24:30 horas", "veinticuatro y media"},
        {"a las 24:15 h", "a las veinticuatro y cuarto"},
    };
    grammar_cases::expectAll(cases, "es");
}

// A day led by a zero and its month, with a point between them.
TEST(SpanishGrammars, DayAndMonthLedByAZero) {
    const grammar_cases::Cases cases = {
        {"05.06", "cinco de junio"},
        {"el 05.06", "el cinco de junio"},
        {"01.12", "primero de diciembre"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Currency codes in lower case, before or after the amount.
TEST(SpanishGrammars, CurrencyCodesInLowerCase) {
    const grammar_cases::Cases cases = {
        {"eur 15", "quince euros"},
        {"15 usd", "quince dólares"},
        {"15 eur", "quince euros"},
        {"usd 20", "veinte dólares"},
        {"Cuesta 15 usd.", "Cuesta quince dólares."},
        {"1 usd", "un dólar"},
        {"21 eur", "veintiún euros"},
        {"15,50 eur", "quince euros con cincuenta céntimos"},
        {"15.50 usd", "quince dólares con cincuenta centavos"},
        {"20 mxn", "veinte pesos"},
        {"100 ars", "cien pesos argentinos"},
        {"200 clp", "doscientos pesos chilenos"},
        {"50 gbp", "cincuenta libras"},
        {"10 jpy", "diez yenes"},
        {"12 brl", "doce reales"},
        {"15 pen", "quince soles"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Ordinal marks in superscript letters, with or without the point before them.
TEST(SpanishGrammars, OrdinalsWithSuperscriptMarks) {
    const grammar_cases::Cases cases = {
        {"2.ᵒ", "segundo"},
        {"3.ᵉʳ", "tercer"},
        {"1.ᵉʳ", "primer"},
        {"3.ᵉʳ piso", "tercer piso"},
        {"el 2.ᵒ puesto", "el segundo puesto"},
        {"1ᵒ", "primero"},
        {"2ᵃ", "segunda"},
        {"la 2.ᵃ vez", "la segunda vez"},
        {"4.ᵒˢ", "cuartos"},
        {"4.ᵃˢ", "cuartas"},
        {"1.ᵒ de mayo", "primero de mayo"},
        {"1ᵒ de mayo", "primero de mayo"},
    };
    grammar_cases::expectAll(cases, "es");
}

// The ordinal mark after numbers of two digits or more, up to 9999, and after numbers grouped by a point; an ordinal
// ending in "primero" or "tercero" loses its -o before a masculine noun.
TEST(SpanishGrammars, OrdinalsOfLargeAndGroupedNumbers) {
    const grammar_cases::Cases cases = {
        {"Es el 1.000º cliente de la tienda.", "Es el milésimo cliente de la tienda."},
        {"El 2.000º visitante.", "El dosmilésimo visitante."},
        {"Es el 1.500.º pedido.", "Es el milésimo quingentésimo pedido."},
        {"el 2024.º aniversario", "el dosmilésimo vigésimo cuarto aniversario"},
        {"Es el 5000º socio.", "Es el cincomilésimo socio."},
        {"Es el 21º aniversario.", "Es el vigésimo primer aniversario."},
        {"El 101.º piso.", "El centésimo primer piso."},
        {"El 33er congreso.", "El trigésimo tercer congreso."},
        {"el 21.er puesto", "el vigésimo primer puesto"},
        {"el 21° lugar", "el vigésimo primer lugar"},
    };
    grammar_cases::expectAll(cases, "es");
}

// A fraction whose denominator looks like a year is a fraction; a month without its zero is one only before a year of
// the last two centuries that is not round.
TEST(SpanishGrammars, FractionsWhoseDenominatorLooksLikeAYear) {
    const grammar_cases::Cases cases = {
        {"1/1500", "uno sobre mil quinientos"},
        {"1/2000", "uno sobre dos mil"},
        {"1/1200", "uno sobre mil doscientos"},
        {"2/1500", "dos sobre mil quinientos"},
        {"el 1/1500 de segundo", "el uno sobre mil quinientos de segundo"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Titles and other abbreviations written in lower case.
TEST(SpanishGrammars, AbbreviationsInLowerCase) {
    const grammar_cases::Cases cases = {
        {"sra.", "señora"},
        {"la sra. García", "la señora García"},
        {"sr.", "señor"},
        {"sr. lópez", "señor lópez"},
        {"srta.", "señorita"},
        {"sres.", "señores"},
        {"dra.", "doctora"},
        {"dr.", "doctor"},
        {"ud.", "usted"},
        {"uds.", "ustedes"},
        {"dña.", "doña"},
        {"av.", "avenida"},
        {"avda. de la Constitución", "avenida de la Constitución"},
        {"prof.", "profesor"},
        {"lic.", "licenciado"},
        {"ing.", "ingeniero"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Two days with a slash between them before one month.
TEST(SpanishGrammars, TwoDaysOfAMonthWithASlash) {
    const grammar_cases::Cases cases = {
        {"los 17/18 de junio", "los diecisiete y dieciocho de junio"},
        {"17/18 de junio", "diecisiete y dieciocho de junio"},
        {"17/18 junio de 2021", "diecisiete y dieciocho de junio de dos mil veintiuno"},
        {"los días 3/4 de mayo", "los días tres y cuatro de mayo"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Decades written with an English "s": with an apostrophe anywhere, without one after the article.
TEST(SpanishGrammars, DecadesWrittenWithAnS) {
    const grammar_cases::Cases cases = {
        {"los 90s", "los años noventa"},
        {"los 90's", "los años noventa"},
        {"Los 80s", "Los años ochenta"},
        {"90's", "años noventa"},
        {"en los 1990s", "en los años mil novecientos noventa"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Numbers grouped by commas in three groups or more.
TEST(SpanishGrammars, NumbersGroupedByCommas) {
    const grammar_cases::Cases cases = {
        {"7,215,000", "siete millones doscientos quince mil"},
        {"7,215,000 habitantes", "siete millones doscientos quince mil habitantes"},
        {"12,345,678", "doce millones trescientos cuarenta y cinco mil seiscientos setenta y ocho"},
        {"Cuesta 2,500,000 pesos.", "Cuesta dos millones quinientos mil pesos."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Four comma groups or more are one number, never a number of three groups and a decimal after the comma; past the
// eighteen digits that number words reach, the digits are said one by one.
TEST(SpanishGrammars, NumbersOfFourCommaGroupsOrMore) {
    const grammar_cases::Cases cases = {
        {"2,500,000,000", "dos mil quinientos millones"},
        {"Hubo 3,500,000,000 de visitas.", "Hubo tres mil quinientos millones de visitas."},
        {"1,000,000,000,000", "un billón"},
        {"-4,000,000,000", "menos cuatro mil millones"},
        {"12,345,678,901,234", "doce billones trescientos cuarenta y cinco mil seiscientos setenta y ocho millones novecientos un mil "
                               "doscientos treinta y cuatro"},
        {"1,000,000,000,000,000,000", "uno cero cero cero cero cero cero cero cero cero cero cero cero cero cero cero cero cero cero"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Signs between numbers and before one said as words.
TEST(SpanishGrammars, SignsBetweenAndBeforeNumbers) {
    const grammar_cases::Cases cases = {
        {"3 + 4", "tres más cuatro"},
        {"3 + 4 = 7", "tres más cuatro igual a siete"},
        {"5 x 5", "cinco por cinco"},
        {"5 × 5 m", "cinco por cinco metros"},
        {"20 x 30 x 40 cm", "veinte por treinta por cuarenta centímetros"},
        {"1920x1080", "mil novecientos veinte por mil ochenta"},
        {"10 ÷ 2", "diez entre dos"},
        {"3 < 4", "tres menor que cuatro"},
        {"~50", "aproximadamente cincuenta"},
        {"≈ 50 km", "aproximadamente cincuenta kilómetros"},
        {"≥ 18", "mayor o igual que dieciocho"},
    };
    grammar_cases::expectAll(cases, "es");
}

// In an equation the minus, the slash and the colon between numbers are operators, and letters and powers are its terms
// (without the "=", a dash between two numbers stays a range or a score).
TEST(SpanishGrammars, OperatorsInEquations) {
    const grammar_cases::Cases cases = {
        {"9 - 4 = 5", "nueve menos cuatro igual a cinco"},
        {"9-4=5", "nueve menos cuatro igual a cinco"},
        {"10 - 3 - 2 = 5", "diez menos tres menos dos igual a cinco"},
        {"9 − 4 = 5", "nueve menos cuatro igual a cinco"},
        {"12 / 4 = 3", "doce entre cuatro igual a tres"},
        {"8 : 2 = 4", "ocho entre dos igual a cuatro"},
        {"2 * 3 = 6", "dos por tres igual a seis"},
        {"x = 5", "x igual a cinco"},
        {"3² = 9", "tres al cuadrado igual a nueve"},
        {"La fórmula es a² + b² = c².", "La fórmula es a al cuadrado más b al cuadrado igual a c al cuadrado."},
    };
    grammar_cases::expectAll(cases, "es");
}

// An amount of money or a measure per a unit or a word after a slash.
TEST(SpanishGrammars, AmountsPerAUnitOrAWord) {
    const grammar_cases::Cases cases = {
        {"15 €/mes", "quince euros por mes"},
        {"2 €/kg", "dos euros por kilogramo"},
        {"3,99 €/unidad", "tres euros con noventa y nueve céntimos por unidad"},
        {"100 €/persona", "cien euros por persona"},
        {"5 l/100 km", "cinco litros por cien kilómetros"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Dollars as Mexico writes them, and a code after an amount with a sign telling which currency of the sign it is.
TEST(SpanishGrammars, DollarsAndPesosByTheirCodeAfterTheSign) {
    const grammar_cases::Cases cases = {
        {"15 dls", "quince dólares"},
        {"15 dlls", "quince dólares"},
        {"$15 MXN", "quince pesos"},
        {"$500 ARS", "quinientos pesos argentinos"},
        {"$20 mxn", "veinte pesos"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Every currency the grammar reads by its code or sign takes a scale, in either case, before the amount or after it
// and after "de"; the amount before the scale may have decimals.
TEST(SpanishGrammars, MoneyWithAScaleForEveryCurrency) {
    const grammar_cases::Cases cases = {
        {"usd 2,40 millones", "dos coma cuarenta millones de dólares"},
        {"Recibió una multa de GBP 2,5 millones.", "Recibió una multa de dos coma cinco millones de libras."},
        {"chf 3 millones", "tres millones de francos suizos"},
        {"jpy 500 millones", "quinientos millones de yenes"},
        {"ARS 1,2 millones", "uno coma dos millones de pesos argentinos"},
        {"C$ 2 millones", "dos millones de córdobas"},
        {"800.000 millones de USD", "ochocientos mil millones de dólares"},
        {"1,4 billones de USD", "uno coma cuatro billones de dólares"},
        {"10 millones de eur", "diez millones de euros"},
        {"3 millones de PEN", "tres millones de soles"},
    };
    grammar_cases::expectAll(cases, "es");
}

// The currencies of the world by their ISO code, in either case, and by the signs written for them, before or after the
// amount, with the number agreeing with a feminine name and the hundredths as céntimos (a dollar's as centavos).
TEST(SpanishGrammars, MoneyInTheOtherCurrenciesOfTheWorld) {
    const grammar_cases::Cases cases = {
        {"Pagó 1200 PLN por el curso.", "Pagó mil doscientos eslotis por el curso."},
        {"Cuesta 3.500 CZK.", "Cuesta tres mil quinientas coronas checas."},
        {"200 EGP", "doscientas libras egipcias"},
        {"Invirtió 200.000 ZAR en el proyecto.", "Invirtió doscientos mil rands en el proyecto."},
        {"El hotel cobra 900 AED por noche.", "El hotel cobra novecientos dírhams emiratíes por noche."},
        {"15 nzd", "quince dólares neozelandeses"},
        {"SGD 45", "cuarenta y cinco dólares de Singapur"},
        {"1.000.000 VND", "un millón de dongs"},
        {"150 RON", "ciento cincuenta lei rumanos"},
        {"2,50 PLN", "dos eslotis con cincuenta céntimos"},
        {"1,01 PLN", "un esloti con un céntimo"},
        {"0,50 zł", "cincuenta céntimos"},
        {"NZ$ 12,40", "doce dólares neozelandeses con cuarenta centavos"},
        {"El café cuesta 35 kr en Copenhague.", "El café cuesta treinta y cinco coronas en Copenhague."},
        {"1 kr", "una corona"},
        {"21 kr", "veintiuna coronas"},
        {"Una entrada cuesta 25 Fr. en Zúrich.", "Una entrada cuesta veinticinco francos en Zúrich."},
        {"El alquiler es de HK$8,500.", "El alquiler es de ocho mil quinientos dólares de Hong Kong."},
        {"Cuesta 50 zł.", "Cuesta cincuenta eslotis."},
        {"Cuesta 1 BTC.", "Cuesta un bitcoin."},
        {"PLN 3 millones", "tres millones de eslotis"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Units of other systems and as they are also written.
TEST(SpanishGrammars, UnitsOfOtherSystemsAndTheirOtherForms) {
    const grammar_cases::Cases cases = {
        {"Pesa 180 lbs.", "Pesa ciento ochenta libras."},
        {"5 µs", "cinco microsegundos"},
        {"5 ns", "cinco nanosegundos"},
        {"12″", "doce pulgadas"},
    };
    grammar_cases::expectAll(cases, "es");
}

// The section sign, doña, the page before a number, and the degree sign written for the ordinal mark before the nouns
// that ordinals count.
TEST(SpanishGrammars, SectionsPagesDonaAndDegreeSignsForOrdinals) {
    const grammar_cases::Cases cases = {
        {"§ 5", "sección cinco"},
        {"Dª María", "doña María"},
        {"p. 5", "página cinco"},
        {"ver p. 12", "ver página doce"},
        {"2° lugar", "segundo lugar"},
        {"la 2° vez", "la segunda vez"},
        {"el 10° aniversario", "el décimo aniversario"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Plurals abbreviated by doubling their letters, with points, with a space between them and without points.
TEST(SpanishGrammars, PluralAbbreviationsWithDoubledLetters) {
    const grammar_cases::Cases cases = {
        {"CC.OO. y UGT convocaron una huelga.", "Comisiones Obreras y UGT convocaron una huelga."},
        {"CCOO pidió una subida.", "Comisiones Obreras pidió una subida."},
        {"Las FF.AA. desfilaron el 12 de octubre.", "Las Fuerzas Armadas desfilaron el doce de octubre."},
        {"Las CC. AA. gestionan la sanidad.", "Las comunidades autónomas gestionan la sanidad."},
        {"Las CCAA gestionan la educación.", "Las comunidades autónomas gestionan la educación."},
        {"Departamento de RRHH.", "Departamento de recursos humanos."},
        {"Los JJ.OO. de París.", "Los Juegos Olímpicos de París."},
        {"Los DD.HH. son universales.", "Los derechos humanos son universales."},
        {"Las AA.PP. deben adaptarse.", "Las administraciones públicas deben adaptarse."},
        {"Los FF.CC. del Estado.", "Los ferrocarriles del Estado."},
        {"Obra de VV.AA.", "Obra de varios autores"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Abbreviations of references, lists and timetables.
TEST(SpanishGrammars, AbbreviationsOfReferencesListsAndTimetables) {
    const grammar_cases::Cases cases = {
        {"Véanse las págs. 12 y ss.", "Véanse las páginas doce y siguientes"},
        {"Ref. ABC", "referencia ABC"},
        {"Padres y/o tutores.", "Padres y o tutores."},
        {"Atención al cliente: L-V 8:00-20:00.", "Atención al cliente: de lunes a viernes ocho en punto a veinte en punto."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A slash between numbers that are no fraction and no date is said "barra": after the word of a law, a reference or an
// invoice, and between numbers of two digits or more the second from 20, or before 1; a measure may follow.
TEST(SpanishGrammars, NumbersWithASlash) {
    const grammar_cases::Cases cases = {
        {"Ley 39/2015, de 1 de octubre.", "Ley treinta y nueve barra dos mil quince, de primero de octubre."},
        {"La Ley 3/2018.", "La Ley tres barra dos mil dieciocho."},
        {"Real Decreto 463/2020.", "Real Decreto cuatrocientos sesenta y tres barra dos mil veinte."},
        {"Circular 5/2023.", "Circular cinco barra dos mil veintitrés."},
        {"Expediente nº 2024/123.", "Expediente número dos mil veinticuatro barra ciento veintitrés."},
        {"Ref. 2023/456.", "referencia dos mil veintitrés barra cuatrocientos cincuenta y seis."},
        {"Factura 001/2024.", "Factura cero cero uno barra dos mil veinticuatro."},
        {"El 50/50.", "El cincuenta barra cincuenta."},
        {"Ratio 70/30.", "Ratio setenta barra treinta."},
        {"La tensión arterial es 120/80 mmHg.", "La tensión arterial es ciento veinte barra ochenta milímetros de mercurio."},
        {"La talla 38/40.", "La talla treinta y ocho barra cuarenta."},
        {"Neumático 205/55 R16.", "Neumático doscientos cinco barra cincuenta y cinco R dieciséis."},
        {"Casa 2/1.", "Casa dos barra uno."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Two days of a month after "del", a range after "entre" said with "y", and ranges before a noun or a unit their numbers
// agree with.
TEST(SpanishGrammars, RangesOfDaysAfterEntreAndBeforeANoun) {
    const grammar_cases::Cases cases = {
        {"La feria se celebra del 20-25 de mayo.", "La feria se celebra del veinte al veinticinco de mayo."},
        {"Las inscripciones son del 1/9 al 30/9.", "Las inscripciones son del primero de septiembre al treinta de septiembre."},
        {"Tiene entre 20-30 años.", "Tiene entre veinte y treinta años."},
        {"Entre 1.000-2.000 euros.", "Entre mil y dos mil euros."},
        {"entre 10-20 km", "entre diez y veinte kilómetros"},
        {"1-2 cucharadas.", "una a dos cucharadas."},
        {"200-300 personas", "doscientas a trescientas personas"},
        {"21-31 años", "veintiuno a treinta y un años"},
        {"1-2 h", "una a dos horas"},
        {"de 1 a 2 horas", "de una a dos horas"},
        {"entre 1 y 2 horas", "entre una y dos horas"},
        {"entre 1-2 semanas", "entre una y dos semanas"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Units of recipes, shops, scores and energy, of light, force, pictures and medicine; a decimal comma before a unit
// whatever the digits after it.
TEST(SpanishGrammars, UnitsOfRecipesShopsEnergyAndMedicine) {
    const grammar_cases::Cases cases = {
        {"El equipo suma 45 pts en 20 partidos.", "El equipo suma cuarenta y cinco puntos en veinte partidos."},
        {"Añade 2 cdas. de aceite de oliva.", "Añade dos cucharadas de aceite de oliva."},
        {"Añade 1 cdta. de canela.", "Añade una cucharadita de canela."},
        {"Un paquete de 6 uds. por caja.", "Un paquete de seis unidades por caja."},
        {"Se venden 10 pzas. al día.", "Se venden diez piezas al día."},
        {"El camión carga 20 Tn.", "El camión carga veinte toneladas."},
        {"La cosecha fue de 3.000 Tm.", "La cosecha fue de tres mil toneladas métricas."},
        {"Consumió 3,5 GWh.", "Consumió tres coma cinco gigavatios hora."},
        {"La dosis es de 1.000 UI.", "La dosis es de mil unidades internacionales."},
        {"La cámara graba a 60 fps.", "La cámara graba a sesenta fotogramas por segundo."},
        {"La foto tiene 12 MP.", "La foto tiene doce megapíxeles."},
        {"La pantalla tiene 300 ppp.", "La pantalla tiene trescientos puntos por pulgada."},
        {"El corazón late a 70 lpm.", "El corazón late a setenta latidos por minuto."},
        {"La bombilla da 800 lm.", "La bombilla da ochocientos lúmenes."},
        {"Genera 500 kJ.", "Genera quinientos kilojulios."},
        {"Recorrió 42,195 km.", "Recorrió cuarenta y dos coma ciento noventa y cinco kilómetros."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Codes and letters around numbers: a kilometre point, an address's number with a hyphen, an IBAN, millions and thousands
// by a letter, a unit after an article, a word per a span of time, and a number before a verb, said as alone.
TEST(SpanishGrammars, CodesAndLettersAroundNumbers) {
    const grammar_cases::Cases cases = {
        {"Km 23 de la carretera N-340.", "kilómetro veintitrés de la carretera N-trescientos cuarenta."},
        {"en el km 0", "en el kilómetro cero"},
        {"Calle 72 # 10-34, Bogotá.", "Calle setenta y dos número diez guion treinta y cuatro, Bogotá."},
        {"Carrera 7 No. 32-16, Bogotá.", "Carrera siete número treinta y dos guion dieciséis, Bogotá."},
        {"IBAN ES91 2100 0418 4502 0005 1332.",
         "IBAN E S nueve uno, dos uno cero cero, cero cuatro uno ocho, cuatro cinco cero dos, cero cero cero cinco, uno tres tres dos."},
        {"La app tiene 10M de descargas.", "La app tiene diez millones de descargas."},
        {"El vídeo tiene 2,3M de visitas.", "El vídeo tiene dos coma tres millones de visitas."},
        {"Tiene 500K seguidores.", "Tiene quinientos mil seguidores."},
        {"Cuesta 3 € el kg.", "Cuesta tres euros el kilogramo."},
        {"Gana 45.000 € brutos/año.", "Gana cuarenta y cinco mil euros brutos por año."},
        {"El error 404 indica que no existe la página.", "El error cuatrocientos cuatro indica que no existe la página."},
        {"El vuelo IB6251 sale a las 23:55.", "El vuelo IB seis mil doscientos cincuenta y uno sale a las veintitrés y cincuenta y cinco."},
    };
    grammar_cases::expectAll(cases, "es");
}

// An amount with decimals other than cents before a currency's sign is said as a decimal and the currency's name, per a
// unit after a slash; one group after a comma before the sign is decimals, after it ("$1,500") a group of thousands.
TEST(SpanishGrammars, AmountsOfMoneyWithDecimalsOtherThanCents) {
    const grammar_cases::Cases cases = {
        {"El precio de la gasolina bajó a 1,589 €/l.", "El precio de la gasolina bajó a uno coma quinientos ochenta y nueve euros por litro."},
        {"1,589 €", "uno coma quinientos ochenta y nueve euros"},
        {"Precio: 1,589 EUR", "Precio: uno coma quinientos ochenta y nueve euros"},
        {"1,5 €", "uno coma cinco euros"},
        {"1,500 €", "uno coma quinientos euros"},
    };
    grammar_cases::expectAll(cases, "es");
}

// A sign before an amount of money is said as before a number.
TEST(SpanishGrammars, SignsBeforeAmountsOfMoney) {
    const grammar_cases::Cases cases = {
        {"Cuesta ~50 €.", "Cuesta aproximadamente cincuenta euros."},
        {"≈ 20 €", "aproximadamente veinte euros"},
        {"≤ 5,50 €", "menor o igual que cinco euros con cincuenta céntimos"},
    };
    grammar_cases::expectAll(cases, "es");
}

// After a word that makes them a span of time, hours, minutes and seconds are said so, not as a time of the day.
TEST(SpanishGrammars, SpansOfTimeAfterTheirWord) {
    const grammar_cases::Cases cases = {
        {"El maratón se corrió en 2:01:09.", "El maratón se corrió en dos horas, un minuto y nueve segundos."},
        {"Un tiempo de 1:05:30.", "Un tiempo de una hora, cinco minutos y treinta segundos."},
        {"con 3:00:15", "con tres horas y quince segundos"},
        {"marca 0:58:01", "marca cincuenta y ocho minutos y un segundo"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Abbreviations of addresses, kilometre points with decimals, units after a scale, the emergency number, kelvins and
// newtons, a date after "del", fractions of parts, and verbs in the past after a number.
TEST(SpanishGrammars, AddressesUnitsDatesAndPartsAroundNumbers) {
    const grammar_cases::Cases cases = {
        {"C/ Gran Vía, 28, 5º izda.", "calle Gran Vía, veintiocho, quinto izquierda"},
        {"Plaza de España, s/n.", "Plaza de España, sin número."},
        {"Ctra. de Valencia, km 7,5.", "carretera de Valencia, kilómetro siete coma cinco."},
        {"La Tierra está a 150 millones de km del Sol.", "La Tierra está a ciento cincuenta millones de kilómetros del Sol."},
        {"El 112 atendió 2.345 llamadas.", "El uno uno dos atendió dos mil trescientas cuarenta y cinco llamadas."},
        {"Llama al 112.", "Llama al uno uno dos."},
        {"La fuerza es de 10 N.", "La fuerza es de diez newtons."},
        {"La temperatura es de 300 K.", "La temperatura es de trescientos kelvin."},
        {"Partido del 3/4.", "Partido del tres de abril."},
        {"En 2/3 partes.", "En dos terceras partes."},
        {"Solo 1/3 parte.", "Solo una tercera parte."},
        {"El equipo 21 ganó.", "El equipo veintiuno ganó."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Millions written as a letter before a currency's sign.
TEST(SpanishGrammars, MillionsBeforeACurrencySign) {
    const grammar_cases::Cases cases = {
        {"El fichaje costó 100 M€.", "El fichaje costó cien millones de euros."},
        {"2,5 M€", "dos coma cinco millones de euros"},
        {"40 M$", "cuarenta millones de dólares"},
    };
    grammar_cases::expectAll(cases, "es");
}

// The double quote after a number is the inch.
TEST(SpanishGrammars, InchesWrittenWithADoubleQuote) {
    const grammar_cases::Cases cases = {
        {"El portátil tiene una pantalla de 14\".", "El portátil tiene una pantalla de catorce pulgadas."},
        {"Una tubería de 2,5\"", "Una tubería de dos coma cinco pulgadas"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Minutes and seconds before the word of a lead, a span of time, not a time of the day.
TEST(SpanishGrammars, MinutesAndSecondsOfALead) {
    const grammar_cases::Cases cases = {
        {"Ganó el Tour en 2019 con 1:11 de ventaja.", "Ganó el Tour en dos mil diecinueve con un minuto y once segundos de ventaja."},
        {"a 0:45 de diferencia", "a cuarenta y cinco segundos de diferencia"},
        {"llegó con 5:00 de retraso", "llegó con cinco minutos de retraso"},
    };
    grammar_cases::expectAll(cases, "es");
}

// "º" after a number of two digits, or below zero, after the words of a temperature is the degree; elsewhere it stays the
// ordinal mark.
TEST(SpanishGrammars, DegreesWrittenWithTheOrdinalMark) {
    const grammar_cases::Cases cases = {
        {"La temperatura máxima será de 38º.", "La temperatura máxima será de treinta y ocho grados."},
        {"Mínimas de -2º en el Pirineo.", "Mínimas de menos dos grados en el Pirineo."},
        {"El termómetro superó los 40º ayer.", "El termómetro superó los cuarenta grados ayer."},
        {"entre 25º y 30º", "entre veinticinco grados y treinta grados"},
    };
    grammar_cases::expectAll(cases, "es");
}

// A street named by a date, with its number, is no date of a year; a plus sign alone between words is "más".
TEST(SpanishGrammars, StreetsNamedByADateAndAPlusBetweenWords) {
    const grammar_cases::Cases cases = {
        {"Av. 9 de Julio 1100, Buenos Aires.", "avenida nueve de julio mil cien, Buenos Aires."},
        {"Calle 18 de Julio 1234, Montevideo.", "Calle dieciocho de julio mil doscientos treinta y cuatro, Montevideo."},
        {"Entradas desde 45 € + gastos.", "Entradas desde cuarenta y cinco euros más gastos."},
        {"IVA + transporte", "IVA más transporte"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Minutes and seconds written with their marks, hours before them with "h".
TEST(SpanishGrammars, MinutesAndSecondsWithTheirMarks) {
    const grammar_cases::Cases cases = {
        {"Corrió la media maratón en 1h 05' 30\".", "Corrió la media maratón en una hora, cinco minutos y treinta segundos."},
        {"Batió el récord con 3' 28\".", "Batió el récord con tres minutos y veintiocho segundos."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Both forms of a noun of people written with a slash; abbreviations and units of shops, flats and data; a unit after a
// decimal with a scale.
TEST(SpanishGrammars, BothFormsWithASlashAndMoreAbbreviations) {
    const grammar_cases::Cases cases = {
        {"Se busca camarero/a para fines de semana.", "Se busca camarero o camarera para fines de semana."},
        {"Queridos alumnos/as:", "Queridos alumnos y alumnas:"},
        {"La tienda está en el C.C. La Vaguada.", "La tienda está en el centro comercial La Vaguada."},
        {"Alquilo piso de 3 hab., 2 baños.", "Alquilo piso de tres habitaciones, dos baños."},
        {"La conexión de 600 Mb simétricos.", "La conexión de seiscientos megabits simétricos."},
        {"Un año luz son 9,46 billones de km.", "Un año luz son nueve coma cuarenta y seis billones de kilómetros."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A letter alone after a number is no noun: "x" between numbers is the sign before the noun they count.
TEST(SpanishGrammars, SignsBetweenNumbersBeforeANoun) {
    const grammar_cases::Cases cases = {
        {"La resolución es de 2.532 x 1.170 píxeles.", "La resolución es de dos mil quinientos treinta y dos por mil ciento setenta píxeles."},
        {"2 x 3 huevos", "dos por tres huevos"},
        {"Lote 12/B.", "Lote doce barra B."},
    };
    grammar_cases::expectAll(cases, "es");
}

// After "el" or a weekday a day and a month with a slash are a date; "el" and a fraction before "de" stay a fraction.
TEST(SpanishGrammars, DatesInDigitsAfterElOrAWeekday) {
    const grammar_cases::Cases cases = {
        {"La entrega es el 3/7 por la tarde.", "La entrega es el tres de julio por la tarde."},
        {"Nos vemos el sábado 12/10.", "Nos vemos el sábado doce de octubre."},
        {"Abre hasta el 30/4.", "Abre hasta el treinta de abril."},
        {"el 1/3 de los votos", "el un tercio de los votos"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Thousands of millions written "B" or "bn" and millions "M" or "MM" before "de" and a currency's name, or with a
// currency's sign or code; one "B" is mil millones and one "M" un millón. A flat's letter stays a letter.
TEST(SpanishGrammars, ThousandsOfMillionsAndMillionsByALetter) {
    const grammar_cases::Cases cases = {
        {"La compañía vale 2B de dólares.", "La compañía vale dos mil millones de dólares."},
        {"Ganó 1,2B de euros.", "Ganó uno coma dos mil millones de euros."},
        {"1B de dólares", "mil millones de dólares"},
        {"3M de dólares", "tres millones de dólares"},
        {"Recaudó $4B el año pasado.", "Recaudó cuatro mil millones de dólares el año pasado."},
        {"USD 1B", "mil millones de dólares"},
        {"Invirtió US$ 300 MM en la planta.", "Invirtió trescientos millones de dólares en la planta."},
        {"Costó 1 M€.", "Costó un millón de euros."},
        {"Vive en el 4B.", "Vive en el cuatro B."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A sign before a number and its noun is "más de" or "menos de", the number agreeing with the noun; a plus with a space
// after it stays a sum.
TEST(SpanishGrammars, MoreOrFewerThanANumberOfThings) {
    const grammar_cases::Cases cases = {
        {"Vinieron >300 personas.", "Vinieron más de trescientas personas."},
        {"Había < 20 coches.", "Había menos de veinte coches."},
        {"Se apuntaron +200 voluntarios.", "Se apuntaron más de doscientos voluntarios."},
        {"Cuesta 45 € + 3 € de envío.", "Cuesta cuarenta y cinco euros más tres euros de envío."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A fraction before the inch mark is a fraction of an inch; after a whole number it follows the inches.
TEST(SpanishGrammars, FractionsOfAnInch) {
    const grammar_cases::Cases cases = {
        {"Use una llave de 3/8\".", "Use una llave de tres octavos de pulgada."},
        {"una broca de 1/2\"", "una broca de media pulgada"},
        {"Un tubo de 1 1/2\" de diámetro.", "Un tubo de una pulgada y media de diámetro."},
        {"Una pantalla de 2 1/4\".", "Una pantalla de dos pulgadas y un cuarto."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A one whose noun is left out after "y" or a comma agrees with the feminine noun counted before it.
TEST(SpanishGrammars, OneOfAFeminineNounLeftOut) {
    const grammar_cases::Cases cases = {
        {"Añade 2 tazas de leche y 1 de agua.", "Añade dos tazas de leche y una de agua."},
        {"Añade 2 cucharadas de aceite, 1 de vinagre y sal.", "Añade dos cucharadas de aceite, una de vinagre y sal."},
        {"2 cdas. de aceite de oliva y 1 de vinagre", "dos cucharadas de aceite de oliva y una de vinagre"},
        {"Añade 2 vasos de leche y 1 de agua.", "Añade dos vasos de leche y uno de agua."},
    };
    grammar_cases::expectAll(cases, "es");
}

// "º" after a number of three digits after the words of a temperature is the degree too.
TEST(SpanishGrammars, DegreesOfThreeDigitsWithTheOrdinalMark) {
    const grammar_cases::Cases cases = {
        {"Pon el horno a 180º.", "Pon el horno a ciento ochenta grados."},
        {"Subió a 120º en el motor.", "Subió a ciento veinte grados en el motor."},
        {"Ocupa el 3º puesto.", "Ocupa el tercer puesto."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Runs of ten digits or more, numbers in hexadecimal and IBANs without their word are said digit by digit; a round
// run and an amount before its noun stay numbers.
TEST(SpanishGrammars, LongRunsOfDigitsHexadecimalNumbersAndIbans) {
    const grammar_cases::Cases cases = {
        {"El ticket es 4815162342.", "El ticket es cuatro ocho uno cinco uno seis dos tres cuatro dos."},
        {"Llama al 5512345678.", "Llama al cinco cinco uno dos tres cuatro cinco seis siete ocho."},
        {"Ganó 2000000000 de pesos.", "Ganó dos mil millones de pesos."},
        {"Se vendió por 1234567890 euros.",
         "Se vendió por mil doscientos treinta y cuatro millones quinientos sesenta y siete mil ochocientos noventa euros."},
        {"El error 0xC0000005 cerró el programa.", "El error cero equis C cero cero cero cero cero cero cinco cerró el programa."},
        {"La cuenta es ES76 2077 0024 0031 0257 5766.",
         "La cuenta es E S siete seis, dos cero siete siete, cero cero dos cuatro, cero cero tres uno, cero dos cinco siete, cinco siete seis seis."},
        {"Pague a ES7620770024003102575766.",
         "Pague a E S siete seis dos cero siete siete cero cero dos cuatro cero cero tres uno cero dos cinco siete cinco siete seis seis."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A slash with a space on either side divides two numbers.
TEST(SpanishGrammars, DivisionWithASpacedSlash) {
    const grammar_cases::Cases cases = {
        {"Calcula 100 / 4.", "Calcula cien entre cuatro."},
        {"La tensión es 120/80.", "La tensión es ciento veinte barra ochenta."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Abbreviations of references, addresses and timetables; the boliviano's sign and the bolívar's; units after a plural
// article.
TEST(SpanishGrammars, MoreAbbreviationsBolivianosAndUnitsAfterAPluralArticle) {
    const grammar_cases::Cases cases = {
        {"Ver párr. 3 y fig. 2.", "Ver párrafo tres y figura dos."},
        {"Son 2 kg c/u.", "Son dos kilogramos cada uno."},
        {"Esc. B, 2º", "escalera B, segundo"},
        {"Abierto sáb. y dom.", "Abierto sábado y domingo"},
        {"L-V 8:00-15:00, S 9:00-13:00", "de lunes a viernes ocho en punto a quince en punto, sábado nueve en punto a trece en punto"},
        {"Talla S", "Talla S"},
        {"Pague 50 Bs. al llegar.", "Pague cincuenta bolivianos al llegar."},
        {"Cuesta Bs 120.", "Cuesta ciento veinte bolivianos."},
        {"Cuesta Bs.S 35,50.", "Cuesta treinta y cinco bolívares con cincuenta céntimos."},
        {"Los km recorridos fueron 42.", "Los kilómetros recorridos fueron cuarenta y dos."},
        {"Entre los km 10 y 12 hay obras.", "Entre los kilómetros diez y doce hay obras."},
    };
    grammar_cases::expectAll(cases, "es");
}

// File paths and names are read with their signs by name, their words as words; a query's value may hold a plus and a
// comma.
TEST(SpanishGrammars, FilePathsFileNamesAndQueries) {
    const grammar_cases::Cases cases = {
        {"El fichero está en /var/log/syslog.", "El fichero está en barra var barra log barra syslog."},
        {"Abre ~/Descargas/factura.pdf ahora.", "Abre virgulilla barra Descargas barra factura punto p d f ahora."},
        {"Descarga datos_2023.csv del portal.", "Descarga datos guion bajo dos cero dos tres punto c s v del portal."},
        {"Iba a 100 km/h.", "Iba a cien kilómetros por hora."},
        {"https://www.ejemplo.es/buscar?q=pan+integral",
         "h t t p s dos puntos barra barra w w w punto e j e m p l o punto e s barra b u s c a r interrogación q igual p a n más i n t e g r a l"},
        {"https://maps.google.com/?q=19.43,-99.13",
         "h t t p s dos puntos barra barra m a p s punto google punto com barra interrogación q igual uno nueve punto cuatro tres coma guion nueve nueve punto uno tres"},
    };
    grammar_cases::expectAll(cases, "es");
}

// Quarters and halves of a year, after an article or with their year.
TEST(SpanishGrammars, QuartersAndHalvesOfAYear) {
    const grammar_cases::Cases cases = {
        {"Las ventas del 3T23 bajaron.", "Las ventas del tercer trimestre de dos mil veintitrés bajaron."},
        {"Mejoró en el Q2 de 2024.", "Mejoró en el segundo trimestre de dos mil veinticuatro."},
        {"El 4T fue bueno.", "El cuarto trimestre fue bueno."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Times of a race with fractions of a second, seconds marked with two apostrophes, and a length after a verb of lasting
// (its two numbers said, whether minutes and seconds or hours and minutes).
TEST(SpanishGrammars, TimesOfARaceAndLengths) {
    const grammar_cases::Cases cases = {
        {"Hizo la vuelta rápida en 1:31.402.", "Hizo la vuelta rápida en un minuto, treinta y un segundos y cuatrocientas dos milésimas."},
        {"Terminó en 0:59.8.", "Terminó en cincuenta y nueve segundos y ocho décimas."},
        {"Ganó la etapa con 3'05'' de ventaja.", "Ganó la etapa con tres minutos y cinco segundos de ventaja."},
        {"El vídeo dura 4:20.", "El vídeo dura cuatro veinte."},
        {"La reunión duró 1:05.", "La reunión duró uno cero cinco."},
    };
    grammar_cases::expectAll(cases, "es");
}

// A half after a noun or a measure and "y" agrees with it, and so does a half before a unit's abbreviation.
TEST(SpanishGrammars, HalvesAfterANounOrAMeasureAndBeforeAUnit) {
    const grammar_cases::Cases cases = {
        {"Añade 2 tazas y 1/2 de agua.", "Añade dos tazas y media de agua."},
        {"Tarda 2 h y ½.", "Tarda dos horas y media."},
        {"Compra ½ kg de tomates.", "Compra medio kilogramo de tomates."},
        {"Pon 1/2 cda. de sal.", "Pon media cucharada de sal."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Parts of an address before their number or letter, a district's letters after a name, roads numbered with Roman
// numerals; the words the abbreviations may also be stay.
TEST(SpanishGrammars, AddressesDistrictsAndRoads) {
    const grammar_cases::Cases cases = {
        {"Sede en Bogotá D.C., Colombia.", "Sede en Bogotá D C, Colombia."},
        {"Vivió en el año 79 d.C.", "Vivió en el año setenta y nueve después de Cristo"},
        {"Av. Insurgentes 300, Int. 3", "avenida Insurgentes trescientos, interior tres"},
        {"Apto. 101, Torre A.", "apartamento ciento uno, Torre A."},
        {"Cra. 10 # 20-30", "carrera diez número veinte guion treinta"},
        {"Esc. A, 2.º B", "escalera A, segundo B"},
        {"Es apto.", "Es apto."},
        {"Pulsa Esc.", "Pulsa Esc."},
        {"Tome la N-IV hasta Córdoba.", "Tome la N-cuatro hasta Córdoba."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Verbs in -a and in the future after a number are no nouns it agrees with.
TEST(SpanishGrammars, VerbsAfterANumber) {
    const grammar_cases::Cases cases = {
        {"El puerto 21 usa FTP.", "El puerto veintiuno usa FTP."},
        {"El equipo sub-21 jugará el lunes.", "El equipo sub-veintiuno jugará el lunes."},
    };
    grammar_cases::expectAll(cases, "es");
}

// Codes of capitals and digits said one by one, options of a command, and pi in a formula.
TEST(SpanishGrammars, CodesOptionsAndPi) {
    const grammar_cases::Cases cases = {
        {"El envío LX123456789ES llegó.", "El envío L X uno dos tres cuatro cinco seis siete ocho nueve E S llegó."},
        {"Código: VERANO24", "Código: VERANO veinticuatro"},
        {"Usa la opción --verbose.", "Usa la opción guion guion verbose."},
        {"La fórmula es A = πr².", "La fórmula es A igual a pi r al cuadrado."},
        {"Recuerda: πr².", "Recuerda: pi r al cuadrado."},
    };
    grammar_cases::expectAll(cases, "es");
}

}  // namespace spanish_grammar_tests
