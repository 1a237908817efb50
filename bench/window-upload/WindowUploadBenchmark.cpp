// The main window uploads a full 16 KB image of 16-byte records (1 026 transfers
// with the reset and its release) to a simulated board, while a 10 ms GUI timer
// records the longest gap between two of its ticks.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "KELVOR.h"
#include "MainUnit.h"
#include "MemoryHive.h"
#include "OpenDialog.h"
#include "SettingsHive.h"

namespace {

constexpr int kRecordBytes = 16;
constexpr int kRamBytes = 16 * 1024;

QByteArray Record(int address, int type, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(static_cast<char>(data.size()));
    bytes.append(static_cast<char>(address >> 8));
    bytes.append(static_cast<char>(address & 0xFF));
    bytes.append(static_cast<char>(type));
    bytes.append(data);
    int sum = 0;
    for (char byte : bytes) {
        sum += static_cast<unsigned char>(byte);
    }
    bytes.append(static_cast<char>(-sum & 0xFF));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

QByteArray FullImage() {
    QByteArray text;
    for (int address = 0; address < kRamBytes; address += kRecordBytes) {
        QByteArray data(kRecordBytes, '\0');
        for (int i = 0; i < kRecordBytes; ++i) {
            data[i] = static_cast<char>(address + i);
        }
        text += Record(address, 0, data);
    }
    return text + Record(0, 1, {});
}

// Runs the loop until the window has shown what it was waiting for.
template <typename Signal>
void WaitFor(quorvel::TMainForm& window, Signal signal) {
    QEventLoop loop;
    QObject::connect(&window, signal, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir dir;
    qputenv("QUORVEL_SIM_BUS", (dir.path() + "/bus").toLocal8Bit());
    QApplication app(argc, argv);
    quorvel::SetCurrentUserHive(std::make_unique<quorvel::MemoryHive>());

    const QString image = dir.filePath("full.hex");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(FullImage()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(image));
        return EXIT_FAILURE;
    }
    file.close();

    const quorvel::TKelvorLibrary sim(QUORVEL_BIN_DIR "/libkelvor-sim.so");
    if (!sim.MissingText().empty()) {
        std::fprintf(stderr, "%s\n", sim.MissingText().c_str());
        return EXIT_FAILURE;
    }
    quorvel::TMainForm window(sim);
    window.show();
    WaitFor(window, &quorvel::TMainForm::DevicesListed);
    if (window.SelectedDevice() < 0) {
        std::fprintf(stderr, "no simulated board\n");
        return EXIT_FAILURE;
    }
    window.findChild<quorvel::TOpenDialog*>("OpenEm")->FileName = image;

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    bool success = false;
    QObject::connect(&window, &quorvel::TMainForm::UploadReported,
                     [&success](bool ok) { success = ok; });
    clock.start();
    ticks.start();
    window.findChild<QPushButton*>("ReloadButton")->click();
    WaitFor(window, &quorvel::TMainForm::UploadReported);
    const qint64 upload = clock.elapsed();
    ticks.stop();
    longestGap = std::max(longestGap, upload - lastTick);

    std::printf("upload %s: %lld ms for %d transfers; longest gap between 10 ms ticks: %lld ms\n",
                success ? "succeeded" : "FAILED", static_cast<long long>(upload),
                kRamBytes / kRecordBytes + 2, static_cast<long long>(longestGap));
    return success ? EXIT_SUCCESS : EXIT_FAILURE;
}
