/*
 * Builds and keeps current the General settings tab. The constructor calls build() once to create
 * every control in a wrapping form, then refresh() to fill them. refresh() runs again on each
 * settings change it listens to: it rewrites the labels and texts, refills the pickers under
 * signal blockers, and sets the switches while `updating_` is true. Pickers write back to the
 * store only on a user's choice (`activated`), and switches only when `updating_` is false. While
 * the tab is shown it holds a permission watch and rereads the microphones; model state changes
 * redraw only the model row.
 */
#include "Quillo/GeneralTab.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/LoginItem.hpp"
#include "Quillo/ModelProgress.hpp"
#include "Quillo/ModelSourceNote.hpp"
#include "Quillo/SettingsStore.hpp"
#include "Quillo/WrappingCheckBox.hpp"
#include "Quillo/WrappingFormLayout.hpp"
#include "QuilloCore/AudioDevices.hpp"
#include "QuilloCore/Localization.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace quillo {
namespace {

// Makes a word-wrapped note label in the placeholder colour at 85% of its inherited point size, so
// a 12 pt font becomes 10.2 pt.
QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// Only the failed state carries a note, and only `notDownloaded` and `failed` give buttons. The
// loading text is the state's message, a space, percentOf's value for the fraction, and "%".
GeneralTab::ModelRow GeneralTab::modelRow(const AppController::ModelState& state) {
    using Kind = AppController::ModelState::Kind;
    switch (state.kind) {
        case Kind::ready: return {ModelRow::Kind::text, L("Parakeet Ultra · готова", "Parakeet Ultra · ready"), {}};
        case Kind::loading:
            return {ModelRow::Kind::text, state.message + " " + std::to_string(percentOf(state.fraction)) + "%", {}};
        case Kind::notDownloaded: return {ModelRow::Kind::downloadButton, L("Скачать", "Download"), {}};
        case Kind::failed: return {ModelRow::Kind::retryButton, L("Повторить загрузку", "Retry download"), ModelSourceNote::shortText(state.message)};
    }
    // Reached only for a kind the switch does not list: a text row with empty text and no note.
    return {ModelRow::Kind::text, {}, {}};
}

// Enabling registers the running executable's own path. Any exception from LoginItem passes
// through to changeLaunchAtLogin, which catches it.
GeneralTab::LoginItemAccess GeneralTab::systemLoginItem() {
    return {[] { return LoginItem::isEnabled(); },
            [](bool value) {
                if (value) {
                    LoginItem::enable(QCoreApplication::applicationFilePath().toStdString());
                } else {
                    LoginItem::disable();
                }
            }};
}

// build() must run before refresh(), which fills the widgets build() made and finds each label
// through its field.
GeneralTab::GeneralTab(AppController& controller, SettingsStore& settings, LoginItemAccess login, QWidget* parent)
    : QWidget(parent), controller_(controller), settings_(settings), login_(std::move(login)) {
    build();
    refresh();
    // Any published change redraws the tab (the permission poll also refreshes the device list).
    for (auto signal : {&SettingsStore::uiLanguageChanged}) connect(&settings_, signal, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::triggerKeyChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::languageChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::micDeviceUIDChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::brandVocabularyChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::keepAudioChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::playSoundsChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::restoreClipboardChanged, this, [this] { refresh(); });
    connect(&controller_, &AppController::modelStateChanged, this, [this] { refreshModelRow(); });
    // A hidden tab skips this, because showEvent rereads the microphones anyway.
    connect(&controller_, &AppController::micAuthorizedChanged, this, [this] {
        if (isVisible()) refreshMicrophones();
    });
}

GeneralTab::~GeneralTab() = default;

void GeneralTab::build() {
    // Every picker is as wide as its longest entry now (AdjustToContents): their entries change with the
    // interface language, and a width taken from the first language cut the longer names of the second.
    // Where labels and pickers do not fit side by side (a large font, a long language), the pickers go below
    // their labels rather than squeeze either.
    form_ = new WrappingFormLayout(this);

    uiLanguage_ = new QComboBox(this);
    uiLanguage_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    uiLanguage_->setObjectName("uiLanguage");
    // The label starts empty; refresh() sets its text through labelForField, so each label must be
    // added here together with its field.
    form_->addRow(new QLabel(this), uiLanguage_);
    // `activated` fires only on a user's choice, so refresh() refilling the list never writes
    // back. An item whose raw value does not parse is ignored.
    connect(uiLanguage_, &QComboBox::activated, this, [this](int index) {
        if (auto value = UILanguage::fromRawValue(uiLanguage_->itemData(index).toString().toStdString())) {
            settings_.setUiLanguage(*value);
        }
    });

    triggerKey_ = new QComboBox(this);
    triggerKey_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    triggerKey_->setObjectName("triggerKey");
    form_->addRow(new QLabel(this), triggerKey_);
    connect(triggerKey_, &QComboBox::activated, this, [this](int index) {
        if (auto key = TriggerKey::fromRawValue(triggerKey_->itemData(index).toString().toStdString())) chooseTriggerKey(*key);
    });
    triggerNote_ = caption(this);
    triggerNote_->setObjectName("triggerKeyNote");
    form_->addRow(triggerNote_);
    keyHelp_ = caption(this);
    form_->addRow(keyHelp_);

    microphone_ = new QComboBox(this);
    microphone_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    microphone_->setObjectName("microphone");
    form_->addRow(new QLabel(this), microphone_);
    // The "System default" entry carries an empty QString as its data, so choosing it stores an
    // empty device id.
    connect(microphone_, &QComboBox::activated, this,
            [this](int index) { settings_.setMicDeviceUID(microphone_->itemData(index).toString().toStdString()); });

    language_ = new QComboBox(this);
    language_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    language_->setObjectName("language");
    form_->addRow(new QLabel(this), language_);
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (auto value = DictationLanguage::fromRawValue(language_->itemData(index).toString().toStdString())) {
            settings_.setLanguage(*value);
        }
    });
    languageHelp_ = caption(this);
    form_->addRow(languageHelp_);

    // Each switch gets its store setter as a member pointer. The `updating_` guard matters because
    // refresh() calls setChecked without a blocker, and that emits `toggled`.
    const auto addSwitch = [this](const char* name, void (SettingsStore::*set)(bool)) {
        auto* row = new WrappingCheckBox(QString::fromLatin1(name), this);
        form_->addRow(row);
        connect(row->box(), &QCheckBox::toggled, this, [this, set](bool on) {
            if (!updating_) (settings_.*set)(on);
        });
        return row;
    };
    brandVocabulary_ = addSwitch("brandVocabulary", &SettingsStore::setBrandVocabulary);
    keepAudio_ = addSwitch("keepAudio", &SettingsStore::setKeepAudio);
    playSounds_ = addSwitch("playSounds", &SettingsStore::setPlaySounds);
    restoreClipboard_ = addSwitch("restoreClipboard", &SettingsStore::setRestoreClipboard);

    launchAtLogin_ = new WrappingCheckBox(QStringLiteral("launchAtLogin"), this);
    form_->addRow(launchAtLogin_);
    {
        // The switch starts from the system's state, read once when the tab is made.
        const QSignalBlocker block(launchAtLogin_->box());
        // An empty `isEnabled` reads as off. The blocker keeps this first check from running
        // `change`.
        launchAtLogin_->box()->setChecked(login_.isEnabled && login_.isEnabled());
    }
    connect(launchAtLogin_->box(), &QCheckBox::toggled, this, [this](bool on) { changeLaunchAtLogin(on); });

    // The model's state, or its button, beside the label; the note on where models come from below, across.
    auto* modelRow = new QWidget(this);
    auto* modelLayout = new QHBoxLayout(modelRow);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelText_ = new QLabel(modelRow);
    modelText_->setObjectName("modelText");
    modelText_->setWordWrap(true);  // "Preparing the model for this computer… 42%" is long at a large font
    modelText_->setForegroundRole(QPalette::PlaceholderText);
    modelButton_ = new QPushButton(modelRow);
    modelButton_->setObjectName("modelButton");
    modelLayout->addWidget(modelText_, 1);  // the text takes the row's width, and wraps only beyond it
    modelLayout->addWidget(modelButton_);
    modelLayout->addStretch(0);
    // The field for the "Model" label is this row widget; refresh() finds the label through
    // `modelText_->parentWidget()`.
    form_->addRow(new QLabel(this), modelRow);
    modelNote_ = caption(this);
    modelNote_->setObjectName("modelSourceNote");
    modelNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form_->addRow(modelNote_);
    // One button serves both download and retry; refreshModelRow sets only its title.
    connect(modelButton_, &QPushButton::clicked, this, [this] { controller_.loadModel(); });
}

// The key goes through the controller's settings and hotkey monitor, not `settings_` directly. The
// hands-free and recording flags are cleared so that a state started under the old key does not
// carry over.
void GeneralTab::chooseTriggerKey(TriggerKey key) {
    controller_.settings().setTriggerKey(key);
    controller_.hotkey().setTriggerKey(key);
    controller_.hotkey().setRecording(false);
    controller_.hotkey().setHandsFree(false);
}

// An empty `change` does nothing. On success the switch keeps the user's value; on a throw it is
// set back to what the system reports.
void GeneralTab::changeLaunchAtLogin(bool value) {
    try {
        if (login_.change) login_.change(value);
    } catch (...) {
        // No message: the switch shows what the system now reports.
        const QSignalBlocker block(launchAtLogin_->box());
        launchAtLogin_->box()->setChecked(login_.isEnabled && login_.isEnabled());
    }
}

void GeneralTab::showEvent(QShowEvent* event) {
    // The microphone list is reread on each showing, since device changes while hidden were not
    // followed.
    refreshMicrophones();
    // The watch is created once per showing and dropped in hideEvent, so permission polling runs
    // only while the tab is visible.
    if (!permissionWatch_) permissionWatch_ = controller_.watchPermissions();
    QWidget::showEvent(event);
}

void GeneralTab::hideEvent(QHideEvent* event) {
    permissionWatch_.reset();
    QWidget::hideEvent(event);
}

void GeneralTab::refresh() {
    // Set while the switches are checked from the store, so their `toggled` handlers do not write
    // the same value back and set off more change signals.
    updating_ = true;
    const auto setLabel = [this](QWidget* field, const std::string& text) {
        if (auto* label = qobject_cast<QLabel*>(form_->labelForField(field))) label->setText(q(text));
    };
    setLabel(uiLanguage_, L("Язык интерфейса", "Interface language"));
    setLabel(triggerKey_, L("Клавиша диктовки", "Dictation key"));
    setLabel(microphone_, L("Микрофон", "Microphone"));
    setLabel(language_, L("Язык", "Speech language"));
    // The model label's field is the row widget, not `modelText_` itself.
    setLabel(modelText_->parentWidget(), L("Модель", "Model"));

    {
        const QSignalBlocker block(uiLanguage_);
        uiLanguage_->clear();
        uiLanguage_->addItem(q(L("Как в системе", "System")), "system");
        uiLanguage_->addItem("English", "en");
        uiLanguage_->addItem("Русский", "ru");
        // findData gives -1 for a stored value not in the list, which leaves the picker showing no
        // choice.
        uiLanguage_->setCurrentIndex(uiLanguage_->findData(QString::fromUtf8(settings_.uiLanguage().rawValue().data())));
    }
    {
        const QSignalBlocker block(triggerKey_);
        triggerKey_->clear();
        // Each item carries its raw value, which the `activated` handler parses back into a key.
        for (TriggerKey key : TriggerKey::allCases()) triggerKey_->addItem(q(key.title()), QString::fromUtf8(key.rawValue().data()));
        triggerKey_->setCurrentIndex(triggerKey_->findData(QString::fromUtf8(settings_.triggerKey().rawValue().data())));
    }
    const std::string note = HotkeyMonitor::availabilityNote(settings_.triggerKey());
    triggerNote_->setText(q(note));
    // The availability note takes space only when there is something to say.
    triggerNote_->setVisible(!note.empty());
    keyHelp_->setText(q(L("Зажать — диктовать, отпустить — вставить. Короткое нажатие — без рук до следующего нажатия. Esc — отмена.",
                          "Hold to dictate, release to paste. Quick tap — hands-free until the next tap. Esc cancels.")));
    {
        const QSignalBlocker block(language_);
        language_->clear();
        for (DictationLanguage language : DictationLanguage::pickerOrder()) {
            language_->addItem(q(language.title()), QString::fromUtf8(language.rawValue().data()));
        }
        language_->setCurrentIndex(language_->findData(QString::fromUtf8(settings_.language().rawValue().data())));
    }
    languageHelp_->setText(q(L("«Авто» понимает 25 языков и сам их различает — можно мешать языки в одной фразе.",
                               "“Auto” understands 25 languages and tells them apart — you can even mix them in one sentence.")));
    brandVocabulary_->setText(q(L("Писать названия латиницей (GitHub, Telegram, Figma…)", "Write brand names in Latin (GitHub, Telegram, Figma…)")));
    brandVocabulary_->box()->setChecked(settings_.brandVocabulary());
    keepAudio_->setText(q(L("Сохранять аудиозаписи в истории", "Keep audio recordings in history")));
    keepAudio_->box()->setChecked(settings_.keepAudio());
    playSounds_->setText(q(L("Звук начала и конца записи", "Start and stop sounds")));
    playSounds_->box()->setChecked(settings_.playSounds());
    restoreClipboard_->setText(q(L("Возвращать прежнее содержимое буфера обмена", "Restore the previous clipboard")));
    restoreClipboard_->box()->setChecked(settings_.restoreClipboard());
    launchAtLogin_->setText(q(L("Запускать при входе в систему", "Launch at login")));
    // Cleared before the two calls below, which do not touch the switches.
    updating_ = false;
    refreshMicrophones();
    refreshModelRow();
}

// A stored device that has been unplugged and plugged back in lines up again without a rebuild.
void GeneralTab::refreshMicrophones() {
    // The list is read afresh on every redraw, but the picker is rebuilt only when something changed,
    // so that an open list is not reset under the user.
    std::vector<std::pair<QString, QString>> entries{{q(L("Системный по умолчанию", "System default")), QString()}};
    for (const AudioInputDevice& device : AudioDevices::inputDevices()) entries.emplace_back(q(device.name), q(device.uid));
    // Entries count as the same only if count, names and ids all match in order; a renamed device
    // or a new order rebuilds the list.
    bool same = microphone_->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < microphone_->count(); ++i) {
        same = microphone_->itemText(i) == entries[static_cast<std::size_t>(i)].first &&
               microphone_->itemData(i).toString() == entries[static_cast<std::size_t>(i)].second;
    }
    // Keeps both the rebuild and the reselection below from emitting the picker's change signals.
    const QSignalBlocker block(microphone_);
    if (!same) {
        microphone_->clear();
        for (const auto& [name, uid] : entries) microphone_->addItem(name, uid);
    }
    // A stored device that is not listed selects nothing; the stored value stays until the user picks one.
    microphone_->setCurrentIndex(microphone_->findData(q(settings_.micDeviceUID())));
}

// Exactly one of the text and the button shows. The note label hides whenever the row's note is
// empty, which is always the case outside the failed state.
void GeneralTab::refreshModelRow() {
    const ModelRow row = modelRow(controller_.modelState());
    const bool isText = row.kind == ModelRow::Kind::text;
    modelText_->setVisible(isText);
    modelButton_->setVisible(!isText);
    if (isText) {
        modelText_->setText(q(row.text));
    } else {
        modelButton_->setText(q(row.text));
    }
    modelNote_->setText(q(row.note));
    modelNote_->setVisible(!row.note.empty());
}

}  // namespace quillo
