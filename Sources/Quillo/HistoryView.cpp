/*
 * Builds the history window: a search field and a retention drop-down above a stacked widget that
 * shows either an empty-state page or a HistoryList of HistoryRow widgets. The list makes rows
 * through a factory given here and sizes unmade rows with HistoryRow::estimatedHeight, which uses
 * the same layout constants as the row itself. Settings signals and the search call rebuild. While
 * the window is hidden, rebuild only records the strongest pending kind, and showEvent carries it
 * out. A row reports copy and delete through callbacks. A copy sets copiedID_, which the rows show
 * as a check mark until a scheduled reset.
 */
#include "Quillo/HistoryView.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/AudioPlayback.hpp"
#include "Quillo/AudioStrip.hpp"
#include "Quillo/HistoryList.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"
#include "QuilloCore/RecordingStore.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace quillo {
namespace {

// Draws into a transparent 24 px pixmap either a check (copied) or two overlapping rounded
// rectangles (copy), stroked in `colour` with round caps and joins.
QIcon markIcon(bool check, const QColor& colour) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (check) {
        p.drawLine(QPointF(5, 12.5), QPointF(10, 17.5));
        p.drawLine(QPointF(10, 17.5), QPointF(19, 6.5));
    } else {
        p.drawRoundedRect(QRectF(8, 4, 11, 13), 2, 2);
        p.drawRoundedRect(QRectF(5, 8, 11, 13), 2, 2);
    }
    return QIcon(pixmap);
}

// The row's parts whose size the list works out without making the row.
constexpr int historyRowPaddingX = 18, historyRowPaddingY = 10, historyRowSpacing = 14, historyRowTimeWidth = 38 + 8;
// The row's constructor lays itself out with these same numbers, so the estimate and a made row
// differ only in how the text really wraps.
constexpr int historyRowMarkWidth = 16 + 8, historyRowMarkHeight = 22, historyRowColumnSpacing = 6;

// estimatedHeight measures with this same font, so a change here changes the real rows and the
// estimate together.
QFont historyRowTextFont() {
    QFont font = QApplication::font("QLabel");
    font.setPointSizeF(13.5);
    return font;
}

// Asks for a monospace face both by family name and by style hint, so the digits of the times line
// up from row to row.
QFont historyRowTimeFont() {
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(11.5);
    return mono;
}

// Centres `glyph` in a 24 px pixmap at a 16 px font size, in `colour`.
QIcon glyphIcon(const QString& glyph, const QColor& colour) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(colour);
    QFont font;
    font.setPixelSize(16);
    p.setFont(font);
    p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

// A magnifying glass, drawn rather than taken from a font: the "⌕" glyph came out some 5 px tall at the
// size of a field's icon. Drawn at twice that size, for screens that scale.
QIcon searchIcon(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 3.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 17, 17));
    p.drawLine(QPointF(19, 19), QPointF(27.5, 27.5));
    return QIcon(pixmap);
}

}  // namespace

// MARK: the row

HistoryRow::HistoryRow(const HistoryItem& item, bool copied, AudioPlayback& player, std::function<void()> onCopy,
                       std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), item_(item), copied_(copied), onCopy_(std::move(onCopy)), onDelete_(std::move(onDelete)) {
    // Makes Qt repaint the row as the pointer enters and leaves, which the hover background in
    // paintEvent needs.
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(historyRowPaddingX, historyRowPaddingY, historyRowPaddingX, historyRowPaddingY);
    layout->setSpacing(historyRowSpacing);
    // The time takes the interface language current when the row is made; this is why a language
    // change remakes the rows.
    auto* time = new QLabel(q(HistoryModel::rowTime(item.date, UILanguage::current())), this);
    time->setObjectName("rowTime");
    time->setFont(historyRowTimeFont());
    time->setFixedWidth(historyRowTimeWidth);
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    time->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(time, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(historyRowColumnSpacing);
    // Plain text format, so history text that looks like markup shows as it was typed.
    text_ = new QLabel(q(item.text), this);
    text_->setObjectName("rowText");
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(historyRowTextFont());
    text_->setToolTip(q(L("Нажмите, чтобы скопировать", "Click to copy")));
    text_->setCursor(Qt::PointingHandCursor);
    // Clicks on the text reach eventFilter, which copies on a left-button release.
    text_->installEventFilter(this);
    column->addWidget(text_);
    // The strip exists only when audioURL finds the recording on disk, while the estimate only
    // checks that an audio file is named. For a missing file, the estimate can be taller than the
    // made row.
    if (auto url = HistoryView::audioURL(item)) {
        strip_ = new AudioStrip(item, *url, player, this);
        column->addWidget(strip_);
    }
    layout->addLayout(column, 1);

    mark_ = new QToolButton(this);
    mark_->setObjectName("copyMark");
    mark_->setAutoRaise(true);
    mark_->setFixedSize(historyRowMarkWidth, historyRowMarkHeight);
    connect(mark_, &QToolButton::clicked, this, [this] { onCopy_(); });
    layout->addWidget(mark_, 0, Qt::AlignTop);
    // Gives the mark its first icon: the check if this item is the copied one, otherwise none
    // until the pointer hovers.
    refreshMark();
}

// Counts UTF-8 code points and line breaks, then adds wrapped lines as total characters times
// average width over the text column's width. At width 560 the column is 560 − 36 − 46 − 24 − 28 =
// 426 px. A 100-character line with an average width of, say, 7 gives 1 + 700/426 = 2 lines.
int HistoryRow::estimatedHeight(const std::string& text, bool strip, int width) {
    // Laying the text out takes some 0.1 ms a row: for thousands of rows the list takes this estimate,
    // from the text's length in characters of average width, until a row is made.
    struct Metrics {
        int averageCharWidth, lineSpacing, time;
    };
    // Measured on the first call and reused for every later one.
    static const Metrics metrics = [] {
        const QFontMetrics text(historyRowTextFont());
        return Metrics{std::max(1, text.averageCharWidth()), text.lineSpacing(), QFontMetrics(historyRowTimeFont()).height()};
    }();
    // Kept at least 1, so a very narrow width cannot divide by zero below.
    const int textWidth = std::max(1, width - 2 * historyRowPaddingX - historyRowTimeWidth - historyRowMarkWidth - 2 * historyRowSpacing);
    long characters = 0, lines = 1;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;  // not a UTF-8 continuation byte
        if (byte == '\n') ++lines;
    }
    lines += characters * metrics.averageCharWidth / textWidth;
    // Capped at 10000 lines, so the product with the line spacing stays within int.
    int column = static_cast<int>(std::min<long>(lines, 10000)) * metrics.lineSpacing;
    if (strip) column += historyRowColumnSpacing + AudioStrip::stripHeight;
    // The tallest of the text column, the time label and the mark, plus the top and bottom
    // padding.
    return 2 * historyRowPaddingY + std::max({column, metrics.time, historyRowMarkHeight});
}

void HistoryRow::setCopied(bool copied) {
    copied_ = copied;
    refreshMark();
}

// Three states in order of priority: copied shows a green check even without hover; hover shows
// the copy glyph in the placeholder colour; otherwise there is no icon.
void HistoryRow::refreshMark() {
    if (copied_) {
        mark_->setIcon(markIcon(true, QColor(52, 199, 89)));
    } else if (hover_) {
        mark_->setIcon(markIcon(false, palette().color(QPalette::PlaceholderText)));
    } else {
        mark_->setIcon(QIcon());  // fully transparent while the pointer is elsewhere
    }
}

// The same entries that contextMenuEvent builds, in the same order, with an empty string for the
// separator; the two must change together.
std::vector<std::string> HistoryRow::contextMenuTitles() const {
    std::vector<std::string> titles{L("Скопировать текст", "Copy text")};
    if (HistoryView::audioURL(item_)) titles.push_back(L("Показать аудио в файловом менеджере", "Show audio in the file manager"));
    titles.push_back("");
    titles.push_back(L("Удалить", "Delete"));
    return titles;
}

void HistoryRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(q(L("Скопировать текст", "Copy text")), this, [this] { onCopy_(); });
    if (auto url = HistoryView::audioURL(item_)) {
        menu.addAction(q(L("Показать аудио в файловом менеджере", "Show audio in the file manager")), this, [url] { AudioStrip::reveal(*url); });
    }
    menu.addSeparator();
    QAction* deleteAction = menu.addAction(q(L("Удалить", "Delete")));
    // Only Delete is handled here; the copy and reveal actions run through their own slots when
    // chosen.
    if (menu.exec(event->globalPos()) != deleteAction) return;
    // Deleting rebuilds the list, this row included: run it once this event is handled.
    QMetaObject::invokeMethod(parentWidget() ? parentWidget() : this, onDelete_, Qt::QueuedConnection);
}

// The hover flag drives both the mark and the painted background, hence the refresh and the
// repaint.
void HistoryRow::enterEvent(QEnterEvent* event) {
    hover_ = true;
    refreshMark();
    update();
    QWidget::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent* event) {
    hover_ = false;
    refreshMark();
    update();
    QWidget::leaveEvent(event);
}

// Without hover nothing is painted, so the row stays transparent. With hover it fills a rounded
// rectangle, inset 8 px at each side, in the text colour at 4.5% opacity.
void HistoryRow::paintEvent(QPaintEvent*) {
    if (!hover_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.045f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(8, 0, -8, 0), 8, 8);
}

// Consumes the left-button release on the text after copying; every other event goes on to
// QWidget.
bool HistoryRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        onCopy_();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: the view

std::optional<std::filesystem::path> HistoryView::audioURL(const HistoryItem& item) {
    // The stored name is joined to the folder only when it stays inside it, as for deleting.
    if (!item.audioFile || !RecordingStore::isPlainFileName(*item.audioFile)) return std::nullopt;
    const auto url = RecordingStore::directory() / *item.audioFile;
    // The error_code overload does not throw; an error counts as the file being absent.
    std::error_code error;
    if (!std::filesystem::exists(url, error)) return std::nullopt;
    return url;
}

HistoryView::HistoryView(SettingsStore& settings, std::string query, std::optional<Uuid> copiedID,
                         std::unique_ptr<AudioPlayback> player, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      query_(std::move(query)),
      copiedID_(std::move(copiedID)),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()),
      player_(player ? std::move(player) : std::make_unique<AudioPlayback>(scheduler_)) {
    setMinimumSize(520, 420);
    resize(560, 620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(18, 12, 18, 12);
    header->setSpacing(12);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setClearButtonEnabled(true);
    search_->setText(q(query_));
    search_->addAction(searchIcon(palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    // Every edit of the field goes through setQuery, which rebuilds from the top.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text.toStdString()); });
    header->addWidget(search_, 1);
    // A flat push button with a menu: it makes room for its arrow beside the text (a tool button drew the
    // arrow in its corner, over the text).
    retention_ = new QPushButton(this);
    retention_->setObjectName("retention");
    retention_->setFlat(true);
    retention_->setAutoDefault(false);
    QFont small = retention_->font();
    small.setPointSizeF(12);
    retention_->setFont(small);
    // Left empty here; retranslate clears and refills it.
    retention_->setMenu(new QMenu(retention_));
    header->addWidget(retention_);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette faint = divider->palette();
    QColor line = faint.color(QPalette::WindowText);
    // The divider is the text colour at 0.6 × 0.2 = 12% opacity.
    line.setAlphaF(0.6f * 0.2f);
    faint.setColor(QPalette::WindowText, line);
    divider->setPalette(faint);
    layout->addWidget(divider);

    // Page 0 is the empty state and page 1 the list; rebuildNow switches between them by these
    // indexes, so the order of addWidget matters.
    content_ = new QStackedWidget(this);
    auto* empty = new QWidget(content_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(6);
    emptyTitle_ = new QLabel(empty);
    emptyTitle_->setObjectName("emptyTitle");
    QFont titleFont = emptyTitle_->font();
    titleFont.setPointSizeF(15);
    titleFont.setWeight(QFont::DemiBold);
    emptyTitle_->setFont(titleFont);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptySubtitle_ = new QLabel(empty);
    emptySubtitle_->setObjectName("emptySubtitle");
    emptySubtitle_->setAlignment(Qt::AlignCenter);
    emptySubtitle_->setForegroundRole(QPalette::PlaceholderText);
    emptySubtitle_->setWordWrap(true);
    emptyLayout->addStretch();
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptySubtitle_);
    emptyLayout->addStretch();
    content_->addWidget(empty);

    // Each row is told whether it is the copied item. Its callbacks capture a copy of the item, so
    // copy and remove get the item's data even though the row itself is destroyed by the rebuild.
    list_ = new HistoryList(
        [this](const HistoryItem& item, QWidget* parent) -> QWidget* {
            return new HistoryRow(
                item, copiedID_ == item.id, *player_, [this, item] { copy(item); }, [this, item] { remove(item); }, parent);
        },
        [this](const HistoryItem& item, int width) { return rowHeight(item, width); }, content_);
    list_->setObjectName("list");
    content_->addWidget(list_);
    layout->addWidget(content_, 1);

    // History and trigger-key changes keep the position; the key appears in the empty-state hint.
    // A retention change only relabels, and a language change relabels and remakes the rows.
    connect(&settings_, &SettingsStore::historyChanged, this, [this] { rebuild(Pending::keepPosition); });
    connect(&settings_, &SettingsStore::historyRetentionChanged, this, [this] { retranslate(); });
    connect(&settings_, &SettingsStore::triggerKeyChanged, this, [this] { rebuild(Pending::keepPosition); });
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] {
        retranslate();
        rebuild(Pending::remake);
    });
    retranslate();
    // Built when first shown, at the width it shows at.
    rebuild(Pending::fromTop);
}

HistoryView::~HistoryView() {
    // Rows observe the player: they go first.
    list_->clear();
}

const std::vector<HistoryModel::Group>& HistoryView::shownGroups() const { return list_->groups(); }

// The cast holds because every row the list makes comes from the factory above, which creates a
// HistoryRow.
std::vector<HistoryRow*> HistoryView::rows() const {
    std::vector<HistoryRow*> result;
    for (QWidget* row : list_->rowWidgets()) result.push_back(static_cast<HistoryRow*>(row));
    return result;
}

int HistoryView::rowHeight(const HistoryItem& item, int width) {
    // An estimate: whether the recording is on disk is seen when the row is made.
    return HistoryRow::estimatedHeight(item.text, item.audioFile.has_value(), width);
}

// The equality check ends the loop: setText below fires textChanged, which calls setQuery again
// with the same text and returns here.
void HistoryView::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    if (search_->text().toStdString() != query) search_->setText(q(query));
    rebuild(Pending::fromTop);
}

// A rebuild asked for while hidden runs now, at the width the window shows at.
void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The player is marked as watched only between show and hide.
    player_->setWatched(true);
    if (pending_ != Pending::nothing) rebuildNow(pending_);
}

void HistoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    player_->setWatched(false);
}

// Relabels every text outside the rows and refills the retention menu from scratch; the rows
// follow the language through the remake in rebuild.
void HistoryView::retranslate() {
    search_->setPlaceholderText(q(L("Поиск", "Search")));
    retention_->setText(q(HistoryModel::retentionLabel(settings_.historyRetention())));
    retention_->setIcon(glyphIcon(QStringLiteral("⟲"), palette().color(QPalette::WindowText)));
    // A little room between the text and the arrow, as a drop-down list has.
    retention_->setMinimumWidth(retention_->sizeHint().width() + 8);
    retention_->setToolTip(q(L("Записи старше этого срока удаляются автоматически", "Older entries are deleted automatically")));
    QMenu* menu = retention_->menu();
    menu->clear();
    menu->addSection(q(L("Хранить историю", "Keep history")));
    // Exclusive, so only one choice shows as checked; the setting itself is written only through
    // the queued triggered connection.
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (HistoryRetention choice : HistoryRetention::allCases()) {
        QAction* action = menu->addAction(q(choice.title()));
        action->setCheckable(true);
        action->setChecked(choice == settings_.historyRetention());
        action->setActionGroup(group);
        // Queued: the change rebuilds this menu, the triggered action included.
        connect(action, &QAction::triggered, this, [this, choice] { settings_.setHistoryRetention(choice); }, Qt::QueuedConnection);
    }
    menu->addSeparator();
    QAction* clear = menu->addAction(q(L("Очистить всё", "Clear all")));
    clear->setObjectName("clearAll");
    connect(clear, &QAction::triggered, this, [this] { clearAll(); });
}

void HistoryView::rebuild(Pending how) {
    // The strongest of what is pending wins: remaking the rows, then going to the top, then keeping.
    pending_ = std::max(pending_, how);
    // While the window is hidden, only the flag is kept, and showEvent does the work.
    if (isVisible()) rebuildNow(pending_);
}

void HistoryView::rebuildNow(Pending how) {
    pending_ = Pending::nothing;
    if (how == Pending::remake) list_->remeasure();  // times, tooltips and heights follow the language
    const auto& history = settings_.history();
    auto filtered = HistoryModel::filtered(history, query_);
    // An empty history also gives an empty filter result; it is tested on its own only to choose
    // which message to show.
    if (history.empty() || filtered.empty()) {
        // The list is emptied even behind page 0, so no rows of the earlier history stay as
        // widgets.
        list_->setGroups({}, HistoryList::Position::top);
        if (history.empty()) {
            emptyTitle_->setText(q(L("Пока пусто", "Nothing here yet")));
            const std::string key = settings_.triggerKey().title();
            emptySubtitle_->setText(q(L("Зажмите " + key + " и скажите что-нибудь.", "Hold " + key + " and say something.")));
        } else {
            emptyTitle_->setText(q(L("Ничего не найдено", "Nothing found")));
            emptySubtitle_->setText(q(L("Попробуйте другое слово.", "Try another word.")));
        }
        content_->setCurrentIndex(0);
        return;
    }
    content_->setCurrentIndex(1);
    // Today and Yesterday are reckoned from the scheduler's clock. Only fromTop goes to the top,
    // so both remake and keepPosition keep what was on screen.
    list_->setGroups(HistoryModel::groups(filtered, scheduler_->now(), UILanguage::current()),
                     how == Pending::fromTop ? HistoryList::Position::top : HistoryList::Position::keep);
}

void HistoryView::refreshMarks() {
    // Each row's mark follows copiedID_, so at most the row of that one id shows the check.
    for (HistoryRow* row : rows()) row->setCopied(copiedID_ == row->item().id);
}

void HistoryView::copy(const HistoryItem& item) {
    QGuiApplication::clipboard()->setText(q(item.text), QClipboard::Clipboard);
    copiedID_ = item.id;
    refreshMarks();
    QPointer<HistoryView> self(this);
    // The reset happens only if the view still exists (the QPointer is null after destruction) and
    // no later copy replaced the id. For example, copying A and then B before A's delay ends makes
    // A's callback return, and B's callback clears the mark.
    scheduler_->after(copyMarkDuration, [self, id = item.id] {
        if (!self || self->copiedID_ != id) return;
        self->copiedID_.reset();
        self->refreshMarks();
    });
}

void HistoryView::remove(const HistoryItem& item) {
    // Stops playback when the item being removed is the one playing, before its entry goes.
    if (player_->currentID() == item.id) player_->stop();
    settings_.removeHistory(item);
}

void HistoryView::clearAll() {
    // Stops whatever is playing, since every item goes.
    player_->stop();
    settings_.clearHistory();
}

}  // namespace quillo
