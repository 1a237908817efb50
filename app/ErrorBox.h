#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

namespace quorvel {

// The box that tells the user why a command stopped: critical icon, the message
// as its text, an OK button.
void ShowErrorBox(QWidget* parent, const QString& message);
// The same box, window-modal over parent, without waiting for it to close.
void OpenErrorBox(QWidget* parent, const QString& message);

// Runs an event handler; an error it raises ends the handler and is shown in the
// error box instead of passing into Qt's event loop.
template <typename Handler>
void RunGuarded(QWidget* parent, Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        ShowErrorBox(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("An unexpected error stopped the command."));
    }
}

// A guarded member handler, for connect().
template <typename Form>
auto Guarded(Form* form, void (Form::*handler)()) {
    return [form, handler] { RunGuarded(form, [form, handler] { (form->*handler)(); }); };
}

// A guarded member handler of an object that is not a window; its errors go to
// parent's error box.
template <typename Object>
auto Guarded(QWidget* parent, Object* object, void (Object::*handler)()) {
    return [parent, object, handler] {
        RunGuarded(parent, [object, handler] { (object->*handler)(); });
    };
}

}  // namespace quorvel
