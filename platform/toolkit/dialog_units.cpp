// dialog_units.cpp: base units of a font and the conversion of template rectangles to pixels.
#include "platform/toolkit/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
#include <cstdint>

// Measures a font and scales template rectangles by the result. BaseUnitsOf gives the two pixel
// sizes, and DialogUnitsToPixels passes each edge through MulDiv, over 4 across and over 8 down.
DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // A sum of 390 gives 390 / 26 = 15, then (15 + 1) / 2 = 8 for a true average of 7.5.
  const int alphabetWidth =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The average over the 52 letters, rounded to the nearest pixel.
  return DialogBaseUnits{(alphabetWidth / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t product = int64_t{number} * numerator;
  // Adding half the divisor to the magnitude rounds it: 42 / 4 becomes (42 + 2) / 4 = 11, and -42
  // / 4 gives -11.
  const int64_t half = (denominator > 0 ? denominator : -denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const int64_t magnitude =
      ((product < 0 ? -product : product) + half) / (denominator > 0 ? denominator : -denominator);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

QRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
  const int left = MulDiv(x, units.x, 4);
  const int top = MulDiv(y, units.y, 8);
  // Edges are converted rather than sizes, so rectangles that touch in dialog units still touch in
  // pixels.
  const int right = MulDiv(x + width, units.x, 4);
  const int bottom = MulDiv(y + height, units.y, 8);
  return QRect(left, top, right - left, bottom - top);
}
