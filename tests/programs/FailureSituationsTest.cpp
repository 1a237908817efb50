// The programs as users start them, in the situations they meet first: no display, no
// device library, a damaged settings database, a file or directory they cannot
// use. Each must say what is wrong in one line on stderr, and either stop with a
// failure status or, where a window stays open for the user, keep running;
// never crash, never hang.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

constexpr int kDeadlineMs = 10000;
// How long a program that waits for its user is watched for a late crash.
constexpr int kStaysUpMs = 1000;

enum class Platform { Unset, Xcb, Offscreen };
enum class Damage { None, GarbageSettings, ConfigHomeIsAFile, BusIsAFile };
// Exits: a non-zero status and one line. Waits: the line, then a window or
// message box left open for the user.
enum class Outcome { Exits, Waits };

struct Situation {
    const char* name;
    const char* program;
    QStringList args;  // %DIR% stands for the case's private directory, here and in says
    Platform platform;
    Damage damage;
    Outcome outcome;
    const char* says;  // the stderr line must contain this
};

void PrintTo(const Situation& s, std::ostream* os) {
    *os << s.name;
}

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

class FailureSituation : public testing::TestWithParam<Situation> {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "failure_situations_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("runtime")));
        ASSERT_TRUE(QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The environment of the test with a private runtime, configuration and bus,
    // and no display unless the offscreen platform stands in for one.
    QProcessEnvironment Environment(const Situation& s) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (s.platform == Platform::Xcb) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else if (s.platform == Platform::Offscreen) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QUORVEL_SIM_BUS"), dir_.filePath(QStringLiteral("runtime/bus")));
        return env;
    }

    void Prepare(const Situation& s) {
        const QByteArray garbage = QByteArray("this is not a settings database\n").repeated(128);
        switch (s.damage) {
            case Damage::None:
                break;
            case Damage::GarbageSettings:
                ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("config/quorvel")));
                WriteFile(dir_.filePath(QStringLiteral("config/quorvel/settings.db")), garbage);
                break;
            case Damage::ConfigHomeIsAFile:
                WriteFile(dir_.filePath(QStringLiteral("config")), garbage);
                break;
            case Damage::BusIsAFile:
                WriteFile(dir_.filePath(QStringLiteral("runtime/bus")), garbage);
                break;
        }
    }

    QString InDir(const QString& text) const {
        return QString(text).replace(QStringLiteral("%DIR%"), dir_.path());
    }

    QTemporaryDir dir_;
    static std::unique_ptr<QCoreApplication> app_;
};

std::unique_ptr<QCoreApplication> FailureSituation::app_;

bool HasLineWith(const QByteArray& err, const QString& says) {
    for (const QByteArray& line : err.split('\n')) {
        if (QString::fromLocal8Bit(line).contains(says, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// Collects stderr until a line says what is expected, the process ends or the
// deadline passes.
bool WaitForLine(QProcess* process, const QString& says, QByteArray* err) {
    const QDeadlineTimer deadline(kDeadlineMs);
    process->setReadChannel(QProcess::StandardError);
    while (!HasLineWith(*err, says) && !deadline.hasExpired() &&
           process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
        err->append(process->readAllStandardError());
    }
    err->append(process->readAllStandardError());
    return HasLineWith(*err, says);
}

TEST_P(FailureSituation, SaysWhatIsWrongInOneLine) {
    const Situation& s = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    QStringList args;
    for (const QString& arg : s.args) {
        args << InDir(arg);
    }

    QProcess process;
    process.setProcessEnvironment(Environment(s));
    process.setWorkingDirectory(dir_.path());
    process.start(QStringLiteral(QUORVEL_BIN_DIR "/") + QString::fromUtf8(s.program), args);
    ASSERT_TRUE(process.waitForStarted(kDeadlineMs)) << process.errorString().toStdString();

    QByteArray err;
    const QString says = InDir(QString::fromUtf8(s.says));
    EXPECT_TRUE(WaitForLine(&process, says, &err))
        << "no line with \"" << says.toStdString() << "\" on stderr: " << err.toStdString();

    if (s.outcome == Outcome::Exits) {
        const bool finished =
            process.state() == QProcess::NotRunning || process.waitForFinished(kDeadlineMs);
        EXPECT_TRUE(finished) << "still running after " << kDeadlineMs << " ms";
        if (finished) {
            err.append(process.readAllStandardError());
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit)
                << "killed by signal " << process.exitCode();
            EXPECT_NE(process.exitCode(), 0);
            EXPECT_EQ(err.trimmed().count('\n'), 0) << "stderr: " << err.toStdString();
        }
    } else {
        // Nothing to poll for while a window waits for its user: watch it a moment.
        const bool staysUp =
            process.state() != QProcess::NotRunning && !process.waitForFinished(kStaysUpMs);
        EXPECT_TRUE(staysUp) << "ended with status " << process.exitCode()
                             << (process.exitStatus() == QProcess::CrashExit ? " (signal)" : "")
                             << ", stderr: "
                             << err.append(process.readAllStandardError()).toStdString();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kDeadlineMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FailureSituation,
    testing::Values(Situation{"quorvel_without_display",
                              "quorvel",
                              {"--simulate"},
                              Platform::Unset,
                              Damage::None,
                              Outcome::Exits,
                              "no display"},
                    // Qt's xcb platform aborts the process when it finds no X server.
                    Situation{"quorvel_xcb_without_display",
                              "quorvel",
                              {"--simulate"},
                              Platform::Xcb,
                              Damage::None,
                              Outcome::Exits,
                              "no display"},
                    Situation{"quorvel_missing_library",
                              "quorvel",
                              {"--device-library", "/nonexistent/libkelvor.so"},
                              Platform::Offscreen,
                              Damage::None,
                              Outcome::Waits,
                              "/nonexistent/libkelvor.so"},
                    Situation{"quorvel_damaged_settings",
                              "quorvel",
                              {"--simulate"},
                              Platform::Offscreen,
                              Damage::GarbageSettings,
                              Outcome::Waits,
                              "settings.db"},
                    Situation{"quorvel_settings_directory_blocked",
                              "quorvel",
                              {"--simulate"},
                              Platform::Offscreen,
                              Damage::ConfigHomeIsAFile,
                              Outcome::Waits,
                              "settings"},
                    Situation{"cli_missing_library",
                              "quorvel-cli",
                              {"--device-library", "/nonexistent/libkelvor.so", "list"},
                              Platform::Unset,
                              Damage::None,
                              Outcome::Exits,
                              "/nonexistent/libkelvor.so"},
                    Situation{"cli_library_that_is_not_one",
                              "quorvel-cli",
                              {"--device-library", QStringLiteral(QUORVEL_DEMO_HEX), "list"},
                              Platform::Unset,
                              Damage::None,
                              Outcome::Exits,
                              "demo.hex"},
                    Situation{"cli_upload_missing_file",
                              "quorvel-cli",
                              {"--simulate", "upload", "%DIR%/absent.hex"},
                              Platform::Unset,
                              Damage::None,
                              Outcome::Exits,
                              "absent.hex"},
                    Situation{"cli_upload_directory",
                              "quorvel-cli",
                              {"--simulate", "upload", "%DIR%"},
                              Platform::Unset,
                              Damage::None,
                              Outcome::Exits,
                              "%DIR%"},
                    Situation{"cli_unusable_bus",
                              "quorvel-cli",
                              {"--simulate", "list"},
                              Platform::Unset,
                              Damage::BusIsAFile,
                              Outcome::Exits,
                              "bus"},
                    Situation{"sim_unusable_bus",
                              "quorvel-sim",
                              {"list"},
                              Platform::Unset,
                              Damage::BusIsAFile,
                              Outcome::Exits,
                              "bus directory"}),
    [](const testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

}  // namespace
