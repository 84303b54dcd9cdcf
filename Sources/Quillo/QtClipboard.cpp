#include "Quillo/QtClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <atomic>

namespace quillo {
namespace {

// Mime data that notes when another application asks for its contents (a paste being taken): Qt asks
// the data for one of its types exactly when a request for it arrives.
class WatchedMimeData : public QMimeData {
public:
    explicit WatchedMimeData(std::shared_ptr<std::atomic<bool>> taken) : taken_(std::move(taken)) {}

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        taken_->store(true);
        return QMimeData::retrieveData(type, metaType);
    }

private:
    std::shared_ptr<std::atomic<bool>> taken_;
};

}  // namespace

struct QtClipboard::Impl {
    QObject context;
    std::int64_t changes = 0;
    std::int64_t selectionChanges = 0;
    bool writing = false;
    // Shared by what we last wrote to either selection: a paste takes one or the other.
    std::shared_ptr<std::atomic<bool>> taken = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// Exactly the MIME types of `data` that hold data, as one item (none when nothing does).
std::vector<ClipboardItem> clipboardItemsOf(const QMimeData* data) {
    if (!data) return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty()) return {};
    ClipboardItem item;
    for (const QString& format : formats) {
        // Keep exactly the MIME types that hold data. Qt's own types ("application/x-qt-image") are
        // derived from the real ones and hold no bytes a write could restore: written back, Qt would
        // advertise every image format for them and serve them empty. Names without a slash are the
        // display's selection protocol (TARGETS, TIMESTAMP, MULTIPLE), which the owner answers itself.
        if (format.startsWith(QLatin1String("application/x-qt-")) || !format.contains(QLatin1Char('/'))) continue;
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;  // a type whose data could not be had, or that holds none
        item.representations.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    if (item.representations.empty()) return {};
    return {item};
}

QMimeData* clipboardMimeDataOf(const ClipboardItem& item, std::shared_ptr<std::atomic<bool>> taken) {
    auto* data = new WatchedMimeData(std::move(taken));
    for (const auto& [type, bytes] : item.representations) {
        const QString qtype = QString::fromStdString(type);
        const QByteArray qbytes(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (qtype == QLatin1String(ClipboardItem::plainTextType)) {
            data->setText(QString::fromUtf8(qbytes));
        } else {
            data->setData(qtype, qbytes);
        }
    }
    return data;
}

}  // namespace

QtClipboard::QtClipboard() : impl_(std::make_shared<Impl>()) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        Impl* impl = impl_.get();
        QObject::connect(clipboard, &QClipboard::changed, &impl->context, [impl](QClipboard::Mode mode) {
            if (impl->writing) return;
            if (mode == QClipboard::Clipboard) ++impl->changes;
            if (mode == QClipboard::Selection) ++impl->selectionChanges;
        });
    }
}

QtClipboard::~QtClipboard() = default;

std::vector<ClipboardItem> QtClipboard::items() const {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboardItemsOf(clipboard->mimeData(QClipboard::Clipboard)) : std::vector<ClipboardItem>{};
}

void QtClipboard::setItems(const std::vector<ClipboardItem>& items) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    impl_->writing = true;
    impl_->taken = std::make_shared<std::atomic<bool>>(false);
    if (items.empty()) {
        clipboard->clear(QClipboard::Clipboard);
    } else {
        clipboard->setMimeData(clipboardMimeDataOf(items.front(), impl_->taken), QClipboard::Clipboard);
    }
    impl_->writing = false;
    ++impl_->changes;
}

std::vector<ClipboardItem> QtClipboard::selectionItems() const {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection()) return {};
    return clipboardItemsOf(clipboard->mimeData(QClipboard::Selection));
}

void QtClipboard::setSelectionItems(const std::vector<ClipboardItem>& items) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection()) return;
    impl_->writing = true;
    // One paste reads either selection: a request for this one counts as taken too.
    if (items.empty()) {
        clipboard->clear(QClipboard::Selection);
    } else {
        clipboard->setMimeData(clipboardMimeDataOf(items.front(), impl_->taken), QClipboard::Selection);
    }
    impl_->writing = false;
    ++impl_->selectionChanges;
}

std::int64_t QtClipboard::selectionChangeCount() const { return impl_->selectionChanges; }

std::int64_t QtClipboard::changeCount() const { return impl_->changes; }

bool QtClipboard::contentsTaken() const { return impl_->taken->load(); }

}  // namespace quillo
