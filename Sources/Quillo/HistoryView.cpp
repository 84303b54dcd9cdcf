#include "Quillo/HistoryView.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/AudioPlayback.hpp"
#include "Quillo/AudioStrip.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"
#include "QuilloCore/RecordingStore.hpp"

#include <QActionGroup>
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
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <system_error>

namespace quillo {
namespace {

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

}  // namespace

// MARK: the row

HistoryRow::HistoryRow(const HistoryItem& item, bool copied, AudioPlayback& player, std::function<void()> onCopy,
                       std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), item_(item), copied_(copied), onCopy_(std::move(onCopy)), onDelete_(std::move(onDelete)) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->setSpacing(14);
    auto* time = new QLabel(q(HistoryModel::rowTime(item.date, UILanguage::current())), this);
    time->setObjectName("rowTime");
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(11.5);
    time->setFont(mono);
    time->setFixedWidth(38 + 8);
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    time->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(time, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    text_ = new QLabel(q(item.text), this);
    text_->setObjectName("rowText");
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    QFont font = text_->font();
    font.setPointSizeF(13.5);
    text_->setFont(font);
    text_->setToolTip(q(L("Нажмите, чтобы скопировать", "Click to copy")));
    text_->setCursor(Qt::PointingHandCursor);
    text_->installEventFilter(this);
    column->addWidget(text_);
    if (auto url = HistoryView::audioURL(item)) {
        strip_ = new AudioStrip(item, *url, player, this);
        column->addWidget(strip_);
    }
    layout->addLayout(column, 1);

    mark_ = new QToolButton(this);
    mark_->setObjectName("copyMark");
    mark_->setAutoRaise(true);
    mark_->setFixedWidth(16 + 8);
    connect(mark_, &QToolButton::clicked, this, [this] { onCopy_(); });
    layout->addWidget(mark_, 0, Qt::AlignTop);
    refreshMark();
}

void HistoryRow::setCopied(bool copied) {
    copied_ = copied;
    refreshMark();
}

void HistoryRow::refreshMark() {
    if (copied_) {
        mark_->setIcon(markIcon(true, QColor(52, 199, 89)));
    } else if (hover_) {
        mark_->setIcon(markIcon(false, palette().color(QPalette::PlaceholderText)));
    } else {
        mark_->setIcon(QIcon());  // fully transparent while the pointer is elsewhere
    }
}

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
    if (menu.exec(event->globalPos()) != deleteAction) return;
    // Deleting rebuilds the list, this row included: run it once this event is handled.
    QMetaObject::invokeMethod(parentWidget() ? parentWidget() : this, onDelete_, Qt::QueuedConnection);
}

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
    search_->addAction(glyphIcon(QStringLiteral("⌕"), palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text.toStdString()); });
    header->addWidget(search_, 1);
    retention_ = new QToolButton(this);
    retention_->setObjectName("retention");
    retention_->setPopupMode(QToolButton::InstantPopup);
    retention_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    retention_->setAutoRaise(true);
    QFont small = retention_->font();
    small.setPointSizeF(12);
    retention_->setFont(small);
    retention_->setMenu(new QMenu(retention_));
    header->addWidget(retention_);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette faint = divider->palette();
    QColor line = faint.color(QPalette::WindowText);
    line.setAlphaF(0.6f * 0.2f);
    faint.setColor(QPalette::WindowText, line);
    divider->setPalette(faint);
    layout->addWidget(divider);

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

    scroll_ = new QScrollArea(content_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_->addWidget(scroll_);
    layout->addWidget(content_, 1);

    connect(&settings_, &SettingsStore::historyChanged, this, [this] { rebuild(); });
    connect(&settings_, &SettingsStore::historyRetentionChanged, this, [this] { retranslate(); });
    connect(&settings_, &SettingsStore::triggerKeyChanged, this, [this] { rebuild(); });
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] {
        retranslate();
        rebuild();
    });
    retranslate();
    rebuild();
}

HistoryView::~HistoryView() {
    // Rows observe the player: they go first.
    delete scroll_->takeWidget();
}

std::vector<HistoryRow*> HistoryView::rows() const {
    std::vector<HistoryRow*> result;
    if (!list_) return result;
    for (int i = 0; i < listLayout_->count(); ++i) {
        if (auto* row = qobject_cast<HistoryRow*>(listLayout_->itemAt(i)->widget())) result.push_back(row);
    }
    return result;
}

void HistoryView::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    if (search_->text().toStdString() != query) search_->setText(q(query));
    rebuild();
}

void HistoryView::retranslate() {
    search_->setPlaceholderText(q(L("Поиск", "Search")));
    retention_->setText(q(HistoryModel::retentionLabel(settings_.historyRetention())));
    retention_->setIcon(glyphIcon(QStringLiteral("⟲"), palette().color(QPalette::WindowText)));
    retention_->setToolTip(q(L("Записи старше этого срока удаляются автоматически", "Older entries are deleted automatically")));
    QMenu* menu = retention_->menu();
    menu->clear();
    menu->addSection(q(L("Хранить историю", "Keep history")));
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

void HistoryView::rebuild() {
    const auto& history = settings_.history();
    const auto filtered = HistoryModel::filtered(history, query_);
    if (history.empty() || filtered.empty()) {
        groups_.clear();
        if (history.empty()) {
            emptyTitle_->setText(q(L("Пока пусто", "Nothing here yet")));
            const std::string key = settings_.triggerKey().title();
            emptySubtitle_->setText(q(L("Зажмите " + key + " и скажите что-нибудь.", "Hold " + key + " and say something.")));
        } else {
            emptyTitle_->setText(q(L("Ничего не найдено", "Nothing found")));
            emptySubtitle_->setText(q(L("Попробуйте другое слово.", "Try another word.")));
        }
        content_->setCurrentIndex(0);
        delete scroll_->takeWidget();
        list_ = nullptr;
        listLayout_ = nullptr;
        return;
    }
    groups_ = HistoryModel::groups(filtered, scheduler_->now(), UILanguage::current());
    auto* list = new QWidget();
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(0);
    for (const auto& [title, items] : groups_) {
        auto* header = new QLabel(q(HistoryModel::headerText(title)), list);
        header->setObjectName("sectionHeader");
        QFont font = header->font();
        font.setPointSizeF(10.5);
        font.setWeight(QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        header->setFont(font);
        header->setForegroundRole(QPalette::PlaceholderText);
        header->setContentsMargins(18, 14, 18, 6);
        layout->addWidget(header);
        for (const HistoryItem& item : items) {
            auto* row = new HistoryRow(
                item, copiedID_ == item.id, *player_, [this, item] { copy(item); }, [this, item] { remove(item); }, list);
            layout->addWidget(row);
        }
    }
    layout->addStretch();
    delete scroll_->takeWidget();
    scroll_->setWidget(list);
    list_ = list;
    listLayout_ = layout;
    content_->setCurrentIndex(1);
}

void HistoryView::refreshMarks() {
    for (HistoryRow* row : rows()) row->setCopied(copiedID_ == row->item().id);
}

void HistoryView::copy(const HistoryItem& item) {
    QGuiApplication::clipboard()->setText(q(item.text), QClipboard::Clipboard);
    copiedID_ = item.id;
    refreshMarks();
    QPointer<HistoryView> self(this);
    scheduler_->after(copyMarkDuration, [self, id = item.id] {
        if (!self || self->copiedID_ != id) return;
        self->copiedID_.reset();
        self->refreshMarks();
    });
}

void HistoryView::remove(const HistoryItem& item) {
    if (player_->currentID() == item.id) player_->stop();
    settings_.removeHistory(item);
}

void HistoryView::clearAll() {
    player_->stop();
    settings_.clearHistory();
}

}  // namespace quillo
