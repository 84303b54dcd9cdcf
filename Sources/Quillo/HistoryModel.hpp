#pragma once
// What the history window derives from the stored history on every render: the items the search lets
// through, their day groups with titles, each row's time and the retention menu's label.
#include "Quillo/Date.hpp"
#include "Quillo/HistoryItem.hpp"
#include "Quillo/HistoryRetention.hpp"
#include "QuilloCore/Localization.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quillo {

class HistoryModel {
public:
    using Group = std::pair<std::string, std::vector<HistoryItem>>;

    // `query` without the horizontal white space at its ends (line breaks stay).
    static std::string trimmedQuery(const std::string& query);
    // The items whose text contains the trimmed query, compared case-insensitively but with diacritics
    // counting (е is not ё, e is not é; canonically equal spellings match); all items for an empty query.
    static std::vector<HistoryItem> filtered(const std::vector<HistoryItem>& history, const std::string& query);
    // Day groups in order of first appearance: "Today", "Yesterday" or the day and month in the
    // interface language's locale ("5 марта", "March 5"), in the local time zone as of `now`.
    static std::vector<Group> groups(const std::vector<HistoryItem>& items, Date now, UILanguage language);
    // The group title of one date.
    static std::string groupTitle(Date date, Date now, UILanguage language);
    // The section header: the title upper-cased (locale-independent).
    static std::string headerText(const std::string& title);
    // The row's time: two-digit hour in the locale's hour cycle without a day period, and the minute
    // ("21:05" in Russian, "09:05" in English).
    static std::string rowTime(Date date, UILanguage language);
    // "Keep forever" / "Хранить всегда", otherwise "Keep " / "Хранить " and the choice's title.
    static std::string retentionLabel(HistoryRetention retention);
};

}  // namespace quillo
