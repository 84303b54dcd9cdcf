#include "Quillo/HistoryModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <unordered_map>

namespace quillo {
namespace {

// A date beyond the 64-bit millisecond range gives an invalid date-time instead of an overflowing
// conversion (the store passes such stored dates over as unreadable).
QDateTime local(Date date, const QTimeZone& zone = QTimeZone::systemTimeZone()) {
    if (!date.isRepresentable()) return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((date.secondsSinceReferenceDate + Date::referenceDateUnixTime) * 1000.0), zone);
}

QLocale localeOf(UILanguage language) {
    return QLocale(language == UILanguage::ru ? QStringLiteral("ru_RU") : QStringLiteral("en_US"));
}

bool isHorizontalSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

}  // namespace

std::string HistoryModel::trimmedQuery(const std::string& query) {
    const QString value = QString::fromStdString(query);
    qsizetype begin = 0, end = value.size();
    while (begin < end && isHorizontalSpace(value[begin])) ++begin;
    while (end > begin && isHorizontalSpace(value[end - 1])) --end;
    return value.mid(begin, end - begin).toStdString();
}

std::vector<HistoryItem> HistoryModel::filtered(const std::vector<HistoryItem>& history, const std::string& query) {
    const std::string trimmed = trimmedQuery(query);
    if (trimmed.empty()) return history;
    // Both sides in composed form, so that a decomposed "é" in one is the same letter as a composed one
    // in the other; case folding then ignores letter case only.
    const QString needle = QString::fromStdString(trimmed).normalized(QString::NormalizationForm_C);
    std::vector<HistoryItem> result;
    for (const HistoryItem& item : history) {
        const QString text = QString::fromStdString(item.text).normalized(QString::NormalizationForm_C);
        if (text.contains(needle, Qt::CaseInsensitive)) result.push_back(item);
    }
    return result;
}

namespace {

std::string historyDayTitle(const QDate& day, const QDate& today, UILanguage language) {
    if (day == today) return L("Сегодня", "Today");
    if (day == today.addDays(-1)) return L("Вчера", "Yesterday");
    const QLocale locale = localeOf(language);
    const QString format = language == UILanguage::ru ? QStringLiteral("d MMMM") : QStringLiteral("MMMM d");
    return locale.toString(day, format).toStdString();
}

}  // namespace

std::string HistoryModel::groupTitle(Date date, Date now, UILanguage language) {
    return historyDayTitle(local(date).date(), local(now).date(), language);
}

std::vector<HistoryModel::Group> HistoryModel::groups(const std::vector<HistoryItem>& items, Date now, UILanguage language) {
    // One time zone for the whole list, and each day's title made once: a history of thousands spans a
    // few hundred days at most. Days of different years can share a title ("March 5"): groups go by title.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate today = local(now, zone).date();
    std::unordered_map<qint64, std::string> titleOfDay;
    std::unordered_map<std::string, std::size_t> groupOfTitle;
    std::vector<Group> result;
    for (const HistoryItem& item : items) {
        const QDate day = local(item.date, zone).date();
        auto title = titleOfDay.find(day.toJulianDay());
        if (title == titleOfDay.end()) title = titleOfDay.emplace(day.toJulianDay(), historyDayTitle(day, today, language)).first;
        auto group = groupOfTitle.find(title->second);
        if (group == groupOfTitle.end()) {
            group = groupOfTitle.emplace(title->second, result.size()).first;
            result.push_back({title->second, {}});
        }
        result[group->second].second.push_back(item);
    }
    return result;
}

std::string HistoryModel::headerText(const std::string& title) {
    return QString::fromStdString(title).toUpper().toStdString();
}

std::string HistoryModel::rowTime(Date date, UILanguage language) {
    const QTime time = local(date).time();
    if (language == UILanguage::ru) return localeOf(language).toString(time, QStringLiteral("HH:mm")).toStdString();
    // English takes the 12-hour cycle, shown without its day period.
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0')).toStdString();
}

std::string HistoryModel::retentionLabel(HistoryRetention retention) {
    if (retention == HistoryRetention::forever) return L("Хранить всегда", "Keep forever");
    const std::string title = retention.title();
    return L("Хранить " + title, "Keep " + title);
}

}  // namespace quillo
