#pragma once
// The onboarding window's content: five steps (welcome, microphone, Accessibility, speech model, a first
// dictation), a step indicator above and a footer with Back and the primary button below. The flow moves
// on by button, and by itself when a permission is granted or the model becomes ready while its step
// shows. 560 × 520 points. Buttons carry object names ("back", "primary") for tests.
#include <QWidget>

#include "Quillo/AppController.hpp"

#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillo {

class SettingsStore;
class TryItStep;

class OnboardingView : public QWidget {
    Q_OBJECT

public:
    enum class Step : int { welcome = 0, microphone = 1, accessibility = 2, model = 3, tryIt = 4 };
    static constexpr int stepCount = 5;
    static constexpr int width = 560;
    static constexpr int height = 520;
    // The step of a raw value; nothing outside 0 to 4.
    static std::optional<Step> step(int rawValue);

    // The first step after `current` whose requirement is not met yet (tryIt at the latest).
    static Step next(Step current, bool micAuthorized, bool accessibilityTrusted, const AppController::ModelState& model);

    // What the footer shows on a step.
    struct Footer {
        bool back = false;
        std::optional<std::string> primary;  // the primary button's title, when shown
        friend bool operator==(const Footer&, const Footer&) = default;
    };
    static Footer footer(Step step, bool micAuthorized, bool accessibilityTrusted, const AppController::ModelState& model);
    // The model step's progress line: the message, " · ", the whole percentage and "%".
    static std::string progressLine(double fraction, const std::string& message);

    // How the steps reach the desktop; replaced in tests.
    struct Desktop {
        std::function<bool()> openSoundSettings;          // false when the desktop has no such page
        std::function<void()> bringToFront;               // brings the "onboarding" window in front
    };
    static Desktop systemDesktop();

    OnboardingView(AppController& controller, SettingsStore& settings, std::function<void()> onDone, Step step,
                   Desktop desktop = systemDesktop(), QWidget* parent = nullptr);
    ~OnboardingView() override;

    Step currentStep() const { return step_; }
    // Moves to the next step as `next` chooses.
    void advance();
    // The try-it step's view (made with the view, kept with its text).
    TryItStep* tryIt() const { return tryIt_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* backButton() const { return back_; }
    // Whether the microphone step offers the way to the settings (access refused) rather than the request.
    bool microphoneRefused() const { return micRefused_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setStep(Step step);
    void render();
    void renderFooter();
    QWidget* buildStep();
    QWidget* welcome();
    QWidget* microphone();
    QWidget* accessibility();
    QWidget* model();
    void primaryPressed();

    AppController& controller_;
    SettingsStore& settings_;
    std::function<void()> onDone_;
    Desktop desktop_;
    Step step_;
    bool micRequested_ = false;
    bool micRefused_ = false;
    bool noSoundSettings_ = false;
    bool lastMic_, lastAx_;
    bool lastModelReady_;
    // Held while the view shows: its steps follow the permissions.
    std::unique_ptr<AppController::PermissionWatch> permissionWatch_;

    QWidget* indicator_ = nullptr;
    QScrollArea* contentArea_ = nullptr;
    QWidget* buttonBar_ = nullptr;
    QWidget* content_ = nullptr;
    TryItStep* tryIt_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
};

}  // namespace quillo
