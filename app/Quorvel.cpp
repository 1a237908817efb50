// The quorvel program: options, the device library, then the main window.
#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "ApplicationName.h"
#include "Errors.h"
#include "KELVOR.h"
#include "MainUnit.h"
#include "QuitSignals.h"
#include "SettingsHive.h"
#include "UnusableSettings.h"

namespace quorvel {

namespace {

struct Options {
    std::string deviceLibrary;
};

// Parses the options before any display is needed, so that --help and --version
// work anywhere. Nothing when the program should end with *status.
std::optional<Options> ParseOptions(int argc, char** argv, int* status) {
    const QCoreApplication parsing(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists FX2-based USB I/O boards and uploads Intel HEX firmware into them."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Use the simulated boards of quorvel-sim."));
    const QCommandLineOption deviceLibrary(QStringLiteral("device-library"),
                                           QStringLiteral("Load the device library FILE."),
                                           QStringLiteral("FILE"));
    parser.addOption(simulate);
    parser.addOption(deviceLibrary);

    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(parser.errorText()));
        *status = EXIT_FAILURE;
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *status = EXIT_SUCCESS;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("quorvel %s\n", qPrintable(QCoreApplication::applicationVersion()));
        *status = EXIT_SUCCESS;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "quorvel: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        *status = EXIT_FAILURE;
        return std::nullopt;
    }
    try {
        return Options{
            ChooseDeviceLibrary(parser.value(deviceLibrary).toStdString(), parser.isSet(simulate))};
    } catch (const Error& error) {
        std::fprintf(stderr, "quorvel: %s\n", error.what());
        *status = EXIT_FAILURE;
        return std::nullopt;
    }
}

bool HasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts when its platform finds no display; say so plainly instead.
bool DisplayAvailable() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = chosen != nullptr ? chosen : "";
    const std::string name = platform.substr(0, platform.find(':'));
    if (name.empty()) {
        return HasEnvironment("DISPLAY") || HasEnvironment("WAYLAND_DISPLAY");
    }
    if (name == "xcb") {
        return HasEnvironment("DISPLAY");
    }
    if (name.rfind("wayland", 0) == 0) {
        return HasEnvironment("WAYLAND_DISPLAY");
    }
    return true;
}

}  // namespace

int Quorvel(int argc, char** argv) {
    NameApplication();
    int status = EXIT_SUCCESS;
    const std::optional<Options> options = ParseOptions(argc, argv, &status);
    if (!options) {
        return status;
    }
    if (!DisplayAvailable()) {
        std::fputs(
            "quorvel: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
            "start it in a desktop session, or use quorvel-cli\n",
            stderr);
        return EXIT_FAILURE;
    }

    // The library stays loaded until the window and the application are gone.
    const TKelvorLibrary library(options->deviceLibrary);
    // The window still opens and names it in its status bar.
    if (!library.MissingText().empty()) {
        std::fprintf(stderr, "quorvel: %s\n", library.MissingText().c_str());
    }

    QApplication app(argc, argv);
    try {
        CurrentUserHive();
    } catch (const SettingsError& error) {
        std::fprintf(stderr, "quorvel: %s\n", error.what());
        if (!OfferFreshSettings(error.what())) {
            return EXIT_FAILURE;
        }
    }

    // Asked to end, by a signal or by a logout, the program closes its window
    // as its user would: running EEPROM jobs are waited for or stopped, and the
    // vendor request windows keep their defaults. A signal is taken from now
    // on and acted on once the window is up.
    const TQuitSignals quitSignals;
    TMainForm form(library);
    QObject::connect(&quitSignals, &TQuitSignals::Caught, &form, &QWidget::close);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form] { form.close(); });
    form.show();
    const int loopStatus = app.exec();
    return loopStatus != 0 ? loopStatus : form.ExitStatus();
}

}  // namespace quorvel

int main(int argc, char** argv) {
    return quorvel::Quorvel(argc, argv);
}
