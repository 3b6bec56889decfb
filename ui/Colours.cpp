/*
 * Chooses text colours by contrast: each colour is reduced to a luminance from 0 to 1, and the
 * ratio of two luminances decides whether the preferred colour stays or black or white replaces
 * it.
 */
#include "ui/Colours.h"

#include <algorithm>
#include <cmath>

namespace sulmarix {

namespace {

double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(static_cast<double>(rgb.redF()))
           + 0.7152 * Linear(static_cast<double>(rgb.greenF()))
           + 0.0722 * Linear(static_cast<double>(rgb.blueF()));
}

} // namespace

double ContrastRatio(const QColor &first, const QColor &second)
{
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    // The lighter colour goes on top, so argument order does not matter; 0.05 keeps the divisor
    // above zero for black.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableTextColour(const QColor &background, const QColor &preferred)
{
    if (ContrastRatio(background, preferred) >= ReadableContrast)
        return preferred;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return ContrastRatio(background, black) >= ContrastRatio(background, white) ? black : white;
}

} // namespace sulmarix
