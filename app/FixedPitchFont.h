#pragma once

#include <QFont>
#include <QString>

namespace quorvel {

// The preferred family when it is installed and fixed-pitch, else the system's
// fixed font, else any installed fixed-pitch family; at pixelSize pixels. Asked
// for by pitch, since fontconfig answers any family name with some face.
QFont FixedPitchFont(const QString& preferred, int pixelSize);

}  // namespace quorvel
