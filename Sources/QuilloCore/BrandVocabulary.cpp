/*
 * Builds two lookup tables from spoken Russian to written forms. The brand table pairs each
 * canonical name with its spoken forms, generated by adding declension endings to stems.
 * replacements() flattens that table into one rule per form, in table order. corrections() is a
 * separate hand-written list. Each table is a function-local static, built once on first call and
 * returned by reference after that.
 */
#include "QuilloCore/BrandVocabulary.hpp"

#include <algorithm>
#include <initializer_list>

namespace quillo {
namespace {

using Forms = std::vector<std::string>;

// Forms come out grouped by stem, then ending: stems {"a","b"} with endings {"","x"} give a, ax,
// b, bx. A stem with a space keeps it, so "гит хаб" yields "гит хабом".
Forms expand(std::initializer_list<const char*> stems, std::initializer_list<const char*> endings) {
    Forms forms;
    for (const char* stem : stems) {
        for (const char* ending : endings) forms.push_back(std::string(stem) + ending);
    }
    return forms;
}

// Masculine declension: the bare stem and six case endings.
Forms m(std::initializer_list<const char*> stems) {
    // Seven forms per stem: "гугл" gives гугл, гугла, гугле, гуглу, гуглом, гуглы, гуглов.
    return expand(stems, {"", "а", "е", "у", "ом", "ы", "ов"});
}

// Feminine declension: five case endings; the bare stem is not a word of its own.
Forms f(std::initializer_list<const char*> stems) { return expand(stems, {"а", "ы", "е", "у", "ой"}); }

// Copies the forms exactly as written, with no endings added; each declined form the entry accepts
// must be spelled out.
Forms listed(std::initializer_list<const char*> forms) { return Forms(forms.begin(), forms.end()); }

}  // namespace

const std::vector<BrandVocabulary::Entry>& BrandVocabulary::entries() {
    // The order of entries here is the order of the rules replacements() returns.
    static const std::vector<Entry> table = {
        {"GitHub", m({"гитхаб", "гетхаб", "гитхап", "гит хаб"})},
        {"GitLab", m({"гитлаб", "гит лаб"})},
        {"Git", listed({"гит"})},
        {"Telegram", m({"телеграм", "телеграмм"})},
        {"WhatsApp", m({"ватсап", "вотсап", "вацап", "ватсапп", "вотсапп"})},
        {"YouTube", m({"ютуб", "ютюб"})},
        {"Instagram", m({"инстаграм", "инстаграмм"})},
        {"TikTok", m({"тикток", "тик ток"})},
        {"Slack", m({"слак", "слэк"})},
        {"Notion", m({"ноушн", "ношен", "ноушен"})},
        {"Figma", f({"фигм"})},
        {"Trello", listed({"трелло", "трело"})},
        {"Jira", f({"джир"})},
        {"Google", m({"гугл"})},
        {"Gmail", m({"джимейл", "гмейл", "джимэйл"})},
        {"Stripe", m({"страйп"})},
        {"PayPal", m({"пейпал", "пэйпал"})},
        {"Apple", listed({"эппл", "эпл", "эппла", "эпла", "эпплом"})},
        {"iPhone", m({"айфон"})},
        {"iPad", m({"айпад"})},
        {"MacBook", m({"макбук"})},
        {"iOS", listed({"айос", "айоэс"})},
        {"Android", m({"андроид"})},
        {"App Store", listed({"апстор", "апсторе", "апстора", "эпстор", "эп стор", "ап стор", "апп стор"})},
        {"Google Play", listed({"гугл плей", "гугл плэй"})},
        {"ChatGPT", listed({"чатгпт", "чат гпт", "чат джипити", "чатджипити"})},
        {"OpenAI", listed({"опенай", "опен эйай", "опенэйай"})},
        {"React", m({"реакт"})},
        {"TypeScript", m({"тайпскрипт"})},
        {"JavaScript", m({"джаваскрипт", "яваскрипт"})},
        {"Python", listed({"пайтон", "пайтона", "пайтоне", "пайтоном"})},
        {"Docker", m({"докер"})},
        {"Kubernetes", listed({"кубернетес", "кубернетиса", "кубернетисе"})},
        {"API", listed({"апиай", "апи ай", "эйпиай", "эй пи ай"})},
        {"URL", listed({"юрл", "урл", "юарэл"})},
        {"PDF", listed({"пдф", "пидиэф"})},
        {"SQL", listed({"эскьюэль", "эс кью эль"})},
        {"PostgreSQL", listed({"постгрес", "постгреса", "постгресе", "постгресом"})},
        {"Excel", m({"эксель", "ексель"})},
        {"Word", listed({"ворд", "ворде", "ворда"})},
        {"PowerPoint", m({"пауэрпоинт", "пауэр поинт"})},
        {"Wi-Fi", listed({"вайфай", "вай фай"})},
        {"Bluetooth", m({"блютус", "блютуз"})},
    };
    return table;
}

const std::vector<Replacement>& BrandVocabulary::replacements() {
    // Built by an immediately invoked lambda, so the static is initialised once and remains const.
    static const std::vector<Replacement> rules = [] {
        std::vector<Replacement> out;
        for (const Entry& entry : entries()) {
            // Duplicates are tracked per entry only. A form repeated within one entry gives one
            // rule. The same form under two different entries would give two rules.
            std::vector<std::string> seen;
            for (const std::string& form : entry.forms) {
                // Linear search over the forms already kept for this entry. An entry has only a
                // few dozen forms at most.
                if (std::find(seen.begin(), seen.end(), form) != seen.end()) continue;
                seen.push_back(form);
                // Each rule maps a spoken form to its entry's canonical name unchanged, e.g.
                // "гитхабом" → "GitHub".
                out.push_back(Replacement{.from = form, .to = entry.canonical});
            }
        }
        return out;
    }();
    return rules;
}

// Written out in full with no stem expansion. Only the forms listed here are corrected.
const std::vector<Replacement>& BrandVocabulary::corrections() {
    static const std::vector<Replacement> rules = {
        Replacement{.from = "диплой", .to = "деплой"},
        Replacement{.from = "диплоя", .to = "деплоя"},
        Replacement{.from = "диплоить", .to = "деплоить"},
        Replacement{.from = "лати", .to = "латте"},
    };
    return rules;
}

}  // namespace quillo
