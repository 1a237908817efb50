#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>

// The named control of window; ends the test program when it is missing.
template <typename T>
T* FindControl(const QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("no control %s", name);
    }
    return child;
}

// Runs action while a poller hands every modal widget that it opens to handle,
// which must close it; action waits in that widget's loop meanwhile. Returns how
// many modal widgets were handled.
inline int WhileModals(const std::function<void()>& action,
                       const std::function<void(QWidget*)>& handle) {
    int handled = 0;
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++handled;
            handle(modal);
        }
    });
    poller.start();
    action();
    return handled;
}

// As WhileModals, for a single modal widget of type Modal; true when it appeared.
// Any other modal widget is closed.
template <typename Modal>
bool WhileModal(const std::function<void()>& action, const std::function<void(Modal*)>& handle) {
    bool appeared = false;
    WhileModals(action, [&](QWidget* modal) {
        if (auto* wanted = qobject_cast<Modal*>(modal)) {
            appeared = true;
            handle(wanted);
        } else {
            modal->close();
        }
    });
    return appeared;
}

// What a message box showed before the test closed it.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

inline std::function<void(QMessageBox*)> RecordAndClose(ShownBox& shown) {
    return [&shown](QMessageBox* box) {
        shown = ShownBox{box->windowTitle(), box->text(), box->icon()};
        box->accept();
    };
}

// Types path into an open-file dialog's name field, as the user would, and accepts.
// (selectFile leaves a focused name field alone.)
inline void ChooseFile(QFileDialog* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
        qFatal("the file dialog has no name field");
    }
    name->setText(path);
    static_cast<QDialog*>(dialog)->accept();
}

inline QStringList Lines(const QListWidget& list) {
    QStringList lines;
    for (int row = 0; row < list.count(); ++row) {
        lines << list.item(row)->text();
    }
    return lines;
}
