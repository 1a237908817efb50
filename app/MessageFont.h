#pragma once

#include <QFont>

#include <optional>

namespace quorvel {

// The platform theme's font for message boxes; nothing without a widget application.
std::optional<QFont> SystemMessageFont();

// Gives font the face and point size of the message font. Without one the face
// becomes "Tahoma" and the font keeps its size, in points.
void ApplyMessageFont(QFont& font, const std::optional<QFont>& messageFont = SystemMessageFont());

}  // namespace quorvel
