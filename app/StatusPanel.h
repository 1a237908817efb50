#pragma once

#include <QLabel>
#include <QString>

class QMouseEvent;
class QPaintEvent;

namespace quorvel {

// A status bar panel that keeps its designed width: a text too long for it
// ends in "…", and a click on it asks for the whole text.
class TStatusPanel : public QLabel {
    Q_OBJECT

public:
    explicit TStatusPanel(QWidget* parent = nullptr);

    // The text as the panel shows it.
    QString ShownText() const;

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the label draws its text, inside the frame, margin and indent.
    QRect TextRect() const;
};

}  // namespace quorvel
