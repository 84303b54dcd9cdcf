#include "Quillo/HistoryModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <algorithm>

namespace quillo {
namespace {

// A date beyond the 64-bit millisecond range gives an invalid date-time instead of an overflowing
// conversion (the store passes such stored dates over as unreadable).
QDateTime local(Date date) {
    if (!date.isRepresentable()) return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((date.secondsSinceReferenceDate + Date::referenceDateUnixTime) * 1000.0),
                                          QTimeZone::systemTimeZone());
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

std::string HistoryModel::groupTitle(Date date, Date now, UILanguage language) {
    const QDate day = local(date).date();
    const QDate today = local(now).date();
    if (day == today) return L("Сегодня", "Today");
    if (day == today.addDays(-1)) return L("Вчера", "Yesterday");
    const QLocale locale = localeOf(language);
    const QString format = language == UILanguage::ru ? QStringLiteral("d MMMM") : QStringLiteral("MMMM d");
    return locale.toString(day, format).toStdString();
}

std::vector<HistoryModel::Group> HistoryModel::groups(const std::vector<HistoryItem>& items, Date now, UILanguage language) {
    std::vector<Group> result;
    for (const HistoryItem& item : items) {
        const std::string title = groupTitle(item.date, now, language);
        auto it = std::find_if(result.begin(), result.end(), [&](const Group& g) { return g.first == title; });
        if (it == result.end()) {
            result.push_back({title, {}});
            it = result.end() - 1;
        }
        it->second.push_back(item);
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
