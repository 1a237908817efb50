#pragma once

class QString;
class QWidget;

namespace quorvel {

// Tells the user, the first time in a run, that settings could not be written
// and that the work goes on without them; a box that does not wait for an
// answer. Later calls show nothing: each window says what it could not keep.
void ReportUnsavedSettings(QWidget* parent, const QString& why);

}  // namespace quorvel
