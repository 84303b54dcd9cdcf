// The snapshot command on the real program, without a display: the 60 images with their names and
// sizes, not blank; and the user's stored settings, history and recordings untouched, also when the run
// is killed midway.
#include "Platform/UserDefaults.hpp"
#include "Quillo/DictionaryTab.hpp"
#include "Quillo/HistoryView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/Snapshot.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A user's home with settings, a history naming one recording, and one more file in the recordings folder
// that no item names (a start of the application would sweep it; the snapshot must not).
struct UserHome {
    testsupport::TemporaryDirectory home;
    fs::path config = home / "config", data = home / "data";
    fs::path defaultsFile = config / "Quillo" / "defaults.json";
    fs::path recordings = data / "Quillo" / "Recordings";
    // The program's temporary folder: a killed run's scratch store stays inside the test's folder.
    fs::path temporary = home / "tmp";
    std::string before;

    UserHome() {
        fs::create_directories(recordings);
        fs::create_directories(temporary);
        platform::UserDefaults defaults(defaultsFile);
        const std::string history =
            R"([{"id":"0B5A6F52-3C1E-4D2A-9F00-6A1B2C3D4E5F","date":700000000,"text":"настоящая запись","audioFile":"0B5A6F52-3C1E-4D2A-9F00-6A1B2C3D4E5F.m4a","duration":1.5}])";
        defaults.set("history", platform::Data(history.begin(), history.end()));
        defaults.set("uiLanguage", "ru");
        defaults.set("onboardingDone", true);
        testsupport::writeFile(recordings / "0B5A6F52-3C1E-4D2A-9F00-6A1B2C3D4E5F.m4a", "aac");
        testsupport::writeFile(recordings / "kept-by-the-user.m4a", "other");
        before = testsupport::readFile(defaultsFile);
    }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_HOME", data.string()},
                {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TMPDIR", temporary.string()}};
    }
    void expectUntouched() const {
        EXPECT_EQ(testsupport::readFile(defaultsFile), before);
        EXPECT_TRUE(fs::exists(recordings / "0B5A6F52-3C1E-4D2A-9F00-6A1B2C3D4E5F.m4a"));
        EXPECT_TRUE(fs::exists(recordings / "kept-by-the-user.m4a"));
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(config / "Quillo")) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>{"defaults.json"});
    }
};

// The size of an image; the settings window at twice the font's size grows, up to the offscreen screen (800 × 800).
QSize expectedSize(const std::string& name) {
    if (name.starts_with("onboarding-")) return {560, 520};
    if (name.find("-2x-") != std::string::npos) return {-1, -1};
    if (name.starts_with("settings-")) return {560, 440};
    if (name.starts_with("history-")) return {560, 460};
    return {640, 190};
}

TEST(SnapshotCommand, WritesSixtyImagesOfTheWindowsWithoutADisplayAndLeavesTheUserAlone) {
    quillotest::testApplication();
    UserHome user;
    const fs::path out = user.home / "shots" / "nested";  // made with its parents

    testsupport::ChildProcess run({QUILLO_EXECUTABLE, "--snapshot", out.string()}, user.environment());
    ASSERT_TRUE(run.started());
    const auto status = run.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status.has_value()) << "the snapshot run did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(run.output(), "snapshots written to " + out.string() + "\n");

    const auto names = quillo::Snapshot::fileNames();
    ASSERT_EQ(names.size(), 60u);
    EXPECT_EQ(names.front(), "onboarding-0-en-light");
    EXPECT_EQ(names[5], "onboarding-3-preparing-en-light");
    EXPECT_EQ(names[9], "settings-general-preparing-en-light");
    EXPECT_EQ(names[10], "settings-general-2x-en-light");
    EXPECT_EQ(names[13], "history-en-light");
    EXPECT_EQ(names[33], "onboarding-3-preparing-ru-light");
    EXPECT_EQ(names[55], "history-ru-dark");
    EXPECT_EQ(names.back(), "overlay-error");
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(out)) written.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const auto& name : names) expected.insert(name + ".png");
    EXPECT_EQ(written, expected);

    for (const auto& name : names) {
        const QImage image(QString::fromStdString((out / (name + ".png")).string()));
        ASSERT_FALSE(image.isNull()) << name;
        if (expectedSize(name).isValid()) {
            EXPECT_EQ(image.size(), expectedSize(name)) << name;
        } else {
            // Larger than the usual window where the texts need it, and no larger than the screen.
            EXPECT_GE(image.width(), 560) << name;
            EXPECT_GE(image.height(), 440) << name;
            EXPECT_GT(image.width() * image.height(), 560 * 440) << name << " did not grow for its larger texts";
            EXPECT_LE(image.width(), 800) << name;
            EXPECT_LE(image.height(), 800) << name;
        }
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8u) << name << " looks blank";
    }
    // The dark pass really is darker than the light one.
    const QImage light(QString::fromStdString((out / "settings-general-en-light.png").string()));
    const QImage dark(QString::fromStdString((out / "settings-general-en-dark.png").string()));
    EXPECT_GT(qGray(light.pixel(5, 5)), qGray(dark.pixel(5, 5)) + 60);
    user.expectUntouched();
    // (Qt and the sound library keep runtime folders there too; the scratch store must be gone.)
    for (const auto& entry : fs::recursive_directory_iterator(user.temporary)) {
        EXPECT_NE(entry.path().filename(), "defaults.json") << "the run left its scratch store behind: " << entry.path();
    }
}

TEST(SnapshotCommand, AKilledRunLeavesTheUsersHistoryAndLanguageAsTheyWere) {
    UserHome user;
    const fs::path out = user.home / "shots";
    testsupport::ChildProcess run({QUILLO_EXECUTABLE, "--snapshot", out.string()}, user.environment());
    ASSERT_TRUE(run.started());
    // Kill it as soon as the first image is there (or wherever it got to).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && run.running()) {
        std::error_code error;
        if (fs::exists(out / "onboarding-0-en-light.png", error)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.kill(SIGKILL);
    user.expectUntouched();
}

TEST(SnapshotCommand, WithoutAPathTheApplicationStartsNormally) {
    // "--snapshot" as the last argument is no snapshot request; the application starts (and, without a
    // display here, Qt cannot open one and the process fails rather than writing anything).
    UserHome user;
    testsupport::ChildProcess run({QUILLO_EXECUTABLE, "--snapshot"}, user.environment());
    const auto status = run.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(run.output().find("snapshots written"), std::string::npos);
}

}  // namespace

namespace {

// The brightest grey level of a widget as drawn.
int brightest(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) most = std::max(most, qGray(image.pixel(x, y)));
    }
    return most;
}

// The windows in the dark appearance, with the style and palette the snapshots use.
struct DarkAppearance : quillotest::ControllerFixture, ::testing::Test {
    DarkAppearance() {
        quillotest::testApplication();
        previousPalette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(quillo::Snapshot::appearance(true));
    }
    ~DarkAppearance() override { QApplication::setPalette(previousPalette); }
    QPalette previousPalette;
};

// The dictionary tab's "Add", disabled while its fields are empty, draws dimmed (it drew like an enabled
// button, white on grey).
TEST_F(DarkAppearance, ADisabledButtonLooksDisabled) {
    quillo::DictionaryTab tab(*settings);
    tab.resize(560, 400);
    tab.show();
    QCoreApplication::processEvents();
    auto* add = tab.findChild<QPushButton*>("add");
    ASSERT_NE(add, nullptr);
    ASSERT_FALSE(add->isEnabled());
    const int disabled = brightest(add);
    tab.findChild<QLineEdit*>("from")->setText(QStringLiteral("гитхаб"));
    ASSERT_TRUE(add->isEnabled());
    const int enabled = brightest(add);
    EXPECT_GT(enabled, 200);
    EXPECT_LT(disabled, enabled - 70) << "the disabled button draws as brightly as the enabled one";
}

// The history's search field leads with a magnifying glass of a readable size (the "⌕" glyph was some
// 5 px tall).
TEST_F(DarkAppearance, TheSearchFieldsGlassIsLegible) {
    quillo::HistoryView view(*settings, {}, std::nullopt, nullptr, scheduler);
    view.resize(560, 460);
    view.show();
    QCoreApplication::processEvents();
    auto* search = view.findChild<QLineEdit*>("search");
    ASSERT_NE(search, nullptr);
    QToolButton* glass = nullptr;
    for (auto* button : search->findChildren<QToolButton*>()) {
        if (button->isVisible() && button->x() < search->width() / 2) glass = button;
    }
    ASSERT_NE(glass, nullptr) << "no leading icon in the search field";
    const QImage image = search->grab(glass->geometry()).toImage();
    const int background = qGray(search->grab().toImage().pixel(search->width() / 2, search->height() / 2));
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(qGray(image.pixel(x, y)) - background) < 50) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    ASSERT_GE(bottom, 0) << "nothing drawn where the icon stands";
    EXPECT_GE(bottom - top + 1, 9) << "the glass is " << bottom - top + 1 << " px tall";
    EXPECT_GE(right - left + 1, 9);
}

}  // namespace
