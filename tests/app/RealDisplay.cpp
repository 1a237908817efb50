#include "RealDisplay.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

void RunXdotool(const QStringList& args) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    if (!xdotool.waitForFinished(30000) || xdotool.exitStatus() != QProcess::NormalExit ||
        xdotool.exitCode() != 0) {
        qFatal("xdotool %s failed: %s%s", qPrintable(args.join(' ')),
               qPrintable(xdotool.errorString()), xdotool.readAllStandardError().constData());
    }
}

}  // namespace

RealDisplay::RealDisplay(const QString& screen) {
    int ready[2];
    if (pipe(ready) != 0) {
        qFatal("no pipe for Xvfb");
    }
    const QByteArray geometry = screen.toLatin1();
    server_ = fork();
    if (server_ == 0) {
        close(ready[0]);
        // The server ends with the test, even one that aborts, and keeps none of
        // its output channels, which the test runner waits on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // Xvfb picks a free display and writes its number to the descriptor.
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.constData(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string display;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        display += c;
    }
    close(ready[0]);
    if (server_ < 0 || display.empty()) {
        qFatal("Xvfb did not start (it comes with the xvfb package)");
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
}

RealDisplay::~RealDisplay() {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
}

namespace realinput {

void Click(const QPoint& globalPos) {
    // The server takes the move before the click; --sync would wait for a move
    // that does not happen when the pointer is there already.
    RunXdotool({QStringLiteral("mousemove"), QString::number(globalPos.x()),
                QString::number(globalPos.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void Key(const QString& key) {
    RunXdotool({QStringLiteral("key"), key});
}

void Type(const QString& text) {
    RunXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

}  // namespace realinput
