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
    bool writing = false;
    std::shared_ptr<std::atomic<bool>> taken = std::make_shared<std::atomic<bool>>(false);
};

QtClipboard::QtClipboard() : impl_(std::make_shared<Impl>()) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        Impl* impl = impl_.get();
        QObject::connect(clipboard, &QClipboard::changed, &impl->context, [impl](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !impl->writing) ++impl->changes;
        });
    }
}

QtClipboard::~QtClipboard() = default;

std::vector<ClipboardItem> QtClipboard::items() const {
    auto* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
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

void QtClipboard::setItems(const std::vector<ClipboardItem>& items) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    impl_->writing = true;
    impl_->taken = std::make_shared<std::atomic<bool>>(false);
    if (items.empty()) {
        clipboard->clear(QClipboard::Clipboard);
    } else {
        auto* data = new WatchedMimeData(impl_->taken);
        for (const auto& [type, bytes] : items.front().representations) {
            const QString qtype = QString::fromStdString(type);
            const QByteArray qbytes(bytes.data(), static_cast<qsizetype>(bytes.size()));
            if (qtype == QLatin1String(ClipboardItem::plainTextType)) {
                data->setText(QString::fromUtf8(qbytes));
            } else {
                data->setData(qtype, qbytes);
            }
        }
        clipboard->setMimeData(data, QClipboard::Clipboard);
    }
    impl_->writing = false;
    ++impl_->changes;
}

std::int64_t QtClipboard::changeCount() const { return impl_->changes; }

bool QtClipboard::contentsTaken() const { return impl_->taken->load(); }

}  // namespace quillo
