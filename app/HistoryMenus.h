#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "VendorRequest.h"

class QAction;
class QMenu;
class QPoint;
class QRect;
class QSize;
class QWidget;

// The main window's two history pop-up menus: the recent firmware files and the
// saved vendor requests, built afresh from the settings on every click.
namespace quorvel {

class TIOForm;

// Runs when an item of a history menu is clicked; an error it raises goes to the
// error box of the menu's window.
using MenuItemClick = std::function<void(QAction* item)>;

// "[&k] text" with k the position in base 36, so that it is the item's accelerator.
QString NumberedCaption(int position, const QString& text);
// What follows the first blank of a caption: the path of a recent-files item.
QString PathFromCaption(const QString& caption);

// The recent firmware files, read under the list's mutex; when none is stored, the
// file already chosen in the dialog (if any), which is not stored.
std::vector<QString> RecentFilesForMenu(const QString& chosenFile);
// Gives the menu one item per path, each tagged with its position: surplus items
// are freed from the last backwards, new ones run onClick.
void ShowRecentFiles(QMenu& menu, const std::vector<QString>& paths, const MenuItemClick& onClick);
// Brings the history items, which come ahead of the menu's fixed items, to one
// per entry, tagged and captioned with its description; historyMenuCount follows.
// A write entry whose data does not parse raises once the count is set.
void ShowHistoryEntries(QMenu& menu, int& historyMenuCount, const TVendorRequestDatas& entries,
                        const MenuItemClick& onClick);
// The entry an item's tag names; nullptr when there is none.
const TVendorRequestData* HistoryEntryOf(const QAction& item, const TVendorRequestDatas& entries);

// Makes a new vendor request window, not yet shown.
using IOFormFactory = std::function<TIOForm*()>;
// A new window showing the request.
TIOForm* OpenRequestWindow(const IOFormFactory& create, const TVendorRequestData& request);
// One new window per entry, in order.
void OpenEachRequestWindow(const IOFormFactory& create, const TVendorRequestDatas& entries);

// Where a menu of menuSize pops up for a button at buttonRect (both in screen
// coordinates) on a screen offering screenRect: at the button's bottom-left
// corner, above the button when there is no room below, else beside it; never
// over the button, where a second click would pick an item.
QPoint MenuPosition(const QRect& buttonRect, const QSize& menuSize, const QRect& screenRect);
// Pops the menu up for the button as MenuPosition says. A menu without items
// stays closed: shown, it would be an invisible pop-up that takes the next click.
void PopUpBelow(QMenu& menu, const QWidget& button);

}  // namespace quorvel
