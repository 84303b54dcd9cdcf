/*
 * Maps each retention case to its stored raw string, its age limit in seconds and its label in the
 * interface language. allCases is the single ordered list that fromRawValue searches and that the
 * retention menu walks.
 */
#include "Quillo/HistoryRetention.hpp"

#include "QuilloCore/Localization.hpp"

namespace quillo {

const std::array<HistoryRetention, 5>& HistoryRetention::allCases() {
    // Built once, on the first call; this order is the order in which the retention menu lists the
    // choices.
    static const std::array<HistoryRetention, 5> cases{hour, day, week, month, forever};
    return cases;
}

std::string_view HistoryRetention::rawValue() const {
    switch (value_) {
        case hour: return "hour";
        case day: return "day";
        case week: return "week";
        case month: return "month";
        case forever: return "forever";
    }
    // Reached only for a value outside the five cases, which then reads as the default, week.
    return "week";
}

std::optional<HistoryRetention> HistoryRetention::fromRawValue(std::string_view raw) {
    for (HistoryRetention retention : allCases()) {
        if (retention.rawValue() == raw) return retention;
    }
    return std::nullopt;
}

std::optional<double> HistoryRetention::maximumAge() const {
    switch (value_) {
        case hour: return 3600;
        case day: return 86400;
        case week: return 604800;
        case month: return 2592000;
        case forever: return std::nullopt;
    }
    // Outside the five cases there is no limit, as for forever.
    return std::nullopt;
}

std::string HistoryRetention::title() const {
    switch (value_) {
        case hour: return L("1 час", "1 hour");
        case day: return L("1 день", "1 day");
        case week: return L("1 неделю", "1 week");
        case month: return L("1 месяц", "1 month");
        case forever: return L("Всегда", "forever");
    }
    return {};
}

}  // namespace quillo
