#pragma once

#include <QColor>

// Text colours chosen by contrast, for text drawn on a background the window fixes whatever the
// desktop's palette (its panel and help colour, the button face of read-only edits).

namespace sulmarix {

// The contrast ratio of two colours as accessibility guidelines define it: from 1 (the same
// luminance) to 21 (black on white). Alpha is ignored.
double ContrastRatio(const QColor &first, const QColor &second);

// The least contrast for normal text to stay readable.
inline constexpr double ReadableContrast = 4.5;

// `preferred` (the palette's own text colour) when it is readable on `background`, else black
// or white, whichever contrasts more; one of them always reaches ReadableContrast.
QColor ReadableTextColour(const QColor &background, const QColor &preferred);

} // namespace sulmarix
