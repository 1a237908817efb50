#pragma once

#include <QPoint>
#include <QString>

#include <sys/types.h>

// A private X server (Xvfb) for tests that need real input: the pointer and the
// keyboard go through the server, its grabs and its mapping of windows, as a
// user's do, which the offscreen platform does not show.
class RealDisplay {
public:
    // Starts Xvfb on a free display and points DISPLAY and QT_QPA_PLATFORM at it;
    // ends the test program when that fails. Create it before the application.
    explicit RealDisplay(const QString& screen = QStringLiteral("1024x768x24"));
    ~RealDisplay();
    RealDisplay(const RealDisplay&) = delete;
    RealDisplay& operator=(const RealDisplay&) = delete;

private:
    pid_t server_ = -1;
};

// Input through the server, as from a mouse and a keyboard (xdotool's XTEST).
namespace realinput {
void Click(const QPoint& globalPos);
// A key as xdotool names it ("0", "Escape").
void Key(const QString& key);
// Text typed key by key.
void Type(const QString& text);
}  // namespace realinput
