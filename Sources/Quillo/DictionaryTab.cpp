/*
 * The settings tab where replacement rules are kept. Each rule maps a recognized word to the word
 * written instead. The two fields and the Add button append a rule, and each table row has a
 * delete button. Every change is written to SettingsStore, and the table is rebuilt only from its
 * replacementsChanged signal, so the store's list is what the table shows. Texts are set again on
 * a language change, and the fields are widened so that their placeholders fit.
 */
#include "Quillo/DictionaryTab.hpp"
#include "Quillo/QtText.hpp"
#include "Quillo/ScrollBarLook.hpp"

#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillo {
namespace {

// Tabs and Unicode space separators (including no-break spaces) count as trimmable; line breaks do
// not.
bool isTrimmable(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QIcon trashIcon(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(7, 9), QPointF(25, 9));
    p.drawLine(QPointF(13, 9), QPointF(13, 6));
    p.drawLine(QPointF(13, 6), QPointF(19, 6));
    p.drawLine(QPointF(19, 6), QPointF(19, 9));
    QPainterPath can;
    can.moveTo(9, 9);
    can.lineTo(10.5, 27);
    can.lineTo(21.5, 27);
    can.lineTo(23, 9);
    p.drawPath(can);
    p.drawLine(QPointF(14, 13), QPointF(14, 23));
    p.drawLine(QPointF(18, 13), QPointF(18, 23));
    return QIcon(pixmap);
}

}  // namespace

std::string DictionaryTab::trimmed(const std::string& text) {
    const QString value = QString::fromStdString(text);
    qsizetype begin = 0, end = value.size();
    while (begin < end && isTrimmable(value[begin])) ++begin;
    while (end > begin && isTrimmable(value[end - 1])) --end;
    return value.mid(begin, end - begin).toStdString();
}

// A rule needs a non-blank "from"; an empty "to" is allowed.
bool DictionaryTab::canAdd(const std::string& from) { return !trimmed(from).empty(); }

DictionaryTab::DictionaryTab(SettingsStore& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    explanation_ = new QLabel(this);
    explanation_->setWordWrap(true);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation_);

    auto* entry = new QHBoxLayout();
    from_ = new QLineEdit(this);
    from_->setObjectName("from");
    to_ = new QLineEdit(this);
    to_->setObjectName("to");
    auto* arrow = new QLabel(QStringLiteral("→"), this);
    arrow->setForegroundRole(QPalette::PlaceholderText);
    add_ = new QPushButton(this);
    add_->setObjectName("add");
    add_->setAutoDefault(false);
    entry->addWidget(from_, 1);
    entry->addWidget(arrow);
    entry->addWidget(to_, 1);
    entry->addWidget(add_);
    layout->addLayout(entry);

    // Three columns: the two words stretch, and the third is a fixed 30 px for the delete button.
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName("rules");
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    table_->setColumnWidth(2, 30);
    ScrollBarLook::apply(table_);
    layout->addWidget(table_, 1);

    // Add follows the "from" text: enabled only while it has something left after trimming. It
    // starts disabled below, since the field starts empty.
    connect(from_, &QLineEdit::textChanged, this, [this] { add_->setEnabled(canAdd(from_->text().toStdString())); });
    connect(add_, &QPushButton::clicked, this, [this] { add(); });
    // add() and remove() do not touch the table; it is rebuilt here once the store reports the new
    // list.
    connect(&settings_, &SettingsStore::replacementsChanged, this, [this] { reload(); });
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] { retranslate(); });
    add_->setEnabled(false);
    retranslate();
    reload();
}

DictionaryTab::~DictionaryTab() = default;

// Both texts are trimmed, and the fields are cleared only after the rule has been stored.
void DictionaryTab::add() {
    const std::string from = trimmed(from_->text().toStdString());
    if (from.empty()) return;
    auto rules = settings_.replacements();
    rules.push_back(Replacement{Uuid(), from, trimmed(to_->text().toStdString())});
    settings_.setReplacements(std::move(rules));
    from_->clear();
    to_->clear();
}

void DictionaryTab::remove(const Uuid& id) {
    auto rules = settings_.replacements();
    // Every rule with this id is removed; if none matches, the list is written back unchanged.
    std::erase_if(rules, [&](const Replacement& rule) { return rule.id == id; });
    settings_.setReplacements(std::move(rules));
}

void DictionaryTab::retranslate() {
    explanation_->setText(q(L("Если Quillo пишет слово не так, как вам нужно, добавьте замену. Регистр и ё/е не важны.",
                              "If Quillo spells a word differently from how you want it, add a replacement. Case doesn't matter.")));
    from_->setPlaceholderText(q(L("Распознаётся как", "Recognized as")));
    to_->setPlaceholderText(q(L("Заменить на", "Replace with")));
    add_->setText(q(L("Добавить", "Add")));
    table_->setHorizontalHeaderLabels({q(L("Распознаётся как", "Recognized as")), q(L("Заменить на", "Replace with")), QString()});
    // Placeholder widths depend on the language, so the minimum widths are recomputed after the
    // texts change.
    fitFields();
}

void DictionaryTab::changeEvent(QEvent* event) {
    // Font and style changes alter the text width and the frame, so the fields are measured again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitFields();
    QWidget::changeEvent(event);
}

void DictionaryTab::fitFields() {
    // Each field's minimum width is the width its style gives for the placeholder text plus
    // margins and frame.
    for (QLineEdit* field : {from_, to_}) {
        // As the field measures itself: its text margins, 2 px on either side of the text, and the style's frame.
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        const QMargins margins = field->textMargins();
        const QFontMetrics metrics = field->fontMetrics();
        // The 4 and 2 are the 2 px on each side of the text, horizontally and vertically.
        const QSize text(metrics.horizontalAdvance(field->placeholderText()) + 4 + margins.left() + margins.right(),
                         metrics.height() + 2 + margins.top() + margins.bottom());
        field->setMinimumWidth(field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width());
    }
}

void DictionaryTab::reload() {
    const auto& rules = settings_.replacements();
    // The row count follows the store's list; every row, kept or new, is refilled below.
    table_->setRowCount(static_cast<int>(rules.size()));
    const QIcon trash = trashIcon(palette().color(QPalette::Text));
    for (int row = 0; row < static_cast<int>(rules.size()); ++row) {
        const Replacement& rule = rules[static_cast<std::size_t>(row)];
        table_->setItem(row, 0, new QTableWidgetItem(q(rule.from)));
        table_->setItem(row, 1, new QTableWidgetItem(q(rule.to)));
        // A fresh delete button per row, carrying that rule's id; setCellWidget hands it to the
        // table, which deletes the button it replaces on the next rebuild.
        auto* remove = new QToolButton(table_);
        remove->setObjectName("delete");
        remove->setAutoRaise(true);
        remove->setIcon(trash);
        // The list is rebuilt by the deletion, this button included: delete once its click is handled.
        connect(remove, &QToolButton::clicked, this, [this, id = rule.id] { this->remove(id); }, Qt::QueuedConnection);
        table_->setCellWidget(row, 2, remove);
    }
}

}  // namespace quillo
