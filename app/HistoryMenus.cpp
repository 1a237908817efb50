#include "HistoryMenus.h"

#include <QAction>
#include <QMenu>
#include <QRect>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <string>

#include "ErrorBox.h"
#include "IOUnit.h"
#include "RecentList.h"
#include "Utils.h"

namespace quorvel {

namespace {

// Brings the items at positions 0..count-1 to n: surplus ones are removed and
// freed from the last backwards, new ones inserted at count..n-1.
void ResizeItems(QMenu& menu, int count, int n, const MenuItemClick& onClick) {
    for (int position = count - 1; position >= n; --position) {
        QAction* item = menu.actions().at(position);
        menu.removeAction(item);
        delete item;
    }
    QMenu* owner = &menu;
    for (int position = count; position < n; ++position) {
        auto* item = new QAction(owner);
        item->setData(position);
        QObject::connect(item, &QAction::triggered, owner, [owner, item, onClick] {
            RunGuarded(owner->parentWidget(), [item, &onClick] { onClick(item); });
        });
        const QList<QAction*> items = menu.actions();
        menu.insertAction(position < items.size() ? items.at(position) : nullptr, item);
    }
}

}  // namespace

QString NumberedCaption(int position, const QString& text) {
    return QStringLiteral("[&") + QString::fromStdString(ToBase36(position, 1)) +
           QStringLiteral("] ") + text;
}

QString PathFromCaption(const QString& caption) {
    return caption.mid(caption.indexOf(QLatin1Char(' ')) + 1);
}

std::vector<QString> RecentFilesForMenu(const QString& chosenFile) {
    std::vector<QString> paths;
    for (const std::string& path : ReadRecentListLocked()) {
        paths.push_back(QString::fromStdString(path));
    }
    if (paths.empty() && !chosenFile.isEmpty()) {
        paths.push_back(chosenFile);
    }
    return paths;
}

void ShowRecentFiles(QMenu& menu, const std::vector<QString>& paths, const MenuItemClick& onClick) {
    const int n = static_cast<int>(paths.size());
    ResizeItems(menu, static_cast<int>(menu.actions().size()), n, onClick);
    const QList<QAction*> items = menu.actions();
    for (int k = 0; k < n; ++k) {
        items.at(k)->setText(NumberedCaption(k, paths[static_cast<size_t>(k)]));
    }
}

void ShowHistoryEntries(QMenu& menu, int& historyMenuCount, const TVendorRequestDatas& entries,
                        const MenuItemClick& onClick) {
    const int n = static_cast<int>(entries.size());
    ResizeItems(menu, historyMenuCount, n, onClick);
    historyMenuCount = n;
    const QList<QAction*> items = menu.actions();
    for (int k = 0; k < n; ++k) {
        items.at(k)->setText(NumberedCaption(
            k, QString::fromStdString(DescribeVendorRequest(entries[static_cast<size_t>(k)]))));
    }
}

const TVendorRequestData* HistoryEntryOf(const QAction& item, const TVendorRequestDatas& entries) {
    bool ok = false;
    const int tag = item.data().toInt(&ok);
    if (!ok || tag < 0 || static_cast<size_t>(tag) >= entries.size()) {
        return nullptr;
    }
    return &entries[static_cast<size_t>(tag)];
}

TIOForm* OpenRequestWindow(const IOFormFactory& create, const TVendorRequestData& request) {
    TIOForm* form = create();
    form->ShowRequest(request);
    form->show();
    return form;
}

void OpenEachRequestWindow(const IOFormFactory& create, const TVendorRequestDatas& entries) {
    for (const TVendorRequestData& entry : entries) {
        OpenRequestWindow(create, entry);
    }
}

QPoint MenuPosition(const QRect& buttonRect, const QSize& menuSize, const QRect& screenRect) {
    const int below = buttonRect.bottom() + 1;
    if (below + menuSize.height() <= screenRect.bottom() + 1) {
        return {buttonRect.left(), below};
    }
    const int above = buttonRect.top() - menuSize.height();
    if (above >= screenRect.top()) {
        return {buttonRect.left(), above};
    }
    const int top = std::max(
        screenRect.top(), std::min(buttonRect.top(), screenRect.bottom() + 1 - menuSize.height()));
    const int right = buttonRect.right() + 1;
    if (right + menuSize.width() <= screenRect.right() + 1) {
        return {right, top};
    }
    return {buttonRect.left() - menuSize.width(), top};
}

void PopUpBelow(QMenu& menu, const QWidget& button) {
    if (menu.isEmpty()) {
        return;
    }
    const QRect buttonRect(button.mapToGlobal(QPoint(0, 0)), button.size());
    const QScreen* screen = button.screen();
    const QRect screenRect = screen != nullptr ? screen->availableGeometry() : QRect();
    menu.popup(screenRect.isEmpty() ? buttonRect.bottomLeft() + QPoint(0, 1)
                                    : MenuPosition(buttonRect, menu.sizeHint(), screenRect));
}

}  // namespace quorvel
