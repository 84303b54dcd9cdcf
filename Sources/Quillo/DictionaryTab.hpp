#pragma once
// The settings window's Dictionary tab: the editor of the user's replacement rules. Rules are added at
// the end of the list and deleted; none is edited in place. Children carry object names ("from", "to",
// "add", "rules") for tests. The fields are never narrower than their placeholders.
#include <QWidget>

#include "QuilloCore/Uuid.hpp"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quillo {

class SettingsStore;

class DictionaryTab : public QWidget {
    Q_OBJECT

public:
    explicit DictionaryTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~DictionaryTab() override;

    // `text` without the spaces and tabs (Unicode space separators and U+0009) at both ends; line
    // breaks stay.
    static std::string trimmed(const std::string& text);
    // A rule can be added while the spoken phrase, trimmed, is not empty.
    static bool canAdd(const std::string& from);

    // Appends a rule from the two fields (trimmed, with a fresh id) and empties both fields.
    void add();
    // Removes every rule with this id.
    void remove(const Uuid& id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void reload();
    // Makes each field at least as wide as its placeholder, so that the hint reads whole at any font.
    void fitFields();

    SettingsStore& settings_;
    QLabel* explanation_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QPushButton* add_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace quillo
