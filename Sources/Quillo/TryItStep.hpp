#pragma once
// The onboarding's last step: a text field of Quillo's own, focused when the step shows, into which the
// ordinary dictation types (our own focused field is the inserter's first choice). Typing counts too:
// any text other than white space turns the title into "It works" and the border green.
#include <QWidget>

#include <string>

class QLabel;
class QTextEdit;

namespace quillo {

class AppController;
class SettingsStore;

class TryItStep : public QWidget {
    Q_OBJECT

public:
    TryItStep(AppController& controller, SettingsStore& settings, QWidget* parent = nullptr);

    // The field's text, without white space and line breaks at its ends, is not empty.
    bool succeeded() const;
    static bool succeeded(const std::string& text);
    QTextEdit* field() const { return field_; }
    // Re-reads the texts (language, trigger key) and the success state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsStore& settings_;
    QLabel* title_;
    QLabel* hold_;
    QLabel* keyCap_;
    QLabel* rest_;
    QTextEdit* field_;
    QWidget* frame_;
    QLabel* hint_;
};

}  // namespace quillo
