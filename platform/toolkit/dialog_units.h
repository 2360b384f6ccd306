// dialog_units.h: dialog units, the font-relative measure of dialog templates. A horizontal
// unit is a quarter of the font's average character width, a vertical one an eighth of its height.
#pragma once
#include <QRect>

class QFont;

struct DialogBaseUnits {
  int x;  // average character width in pixels
  int y;  // character height in pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

// number * numerator / denominator rounded half away from zero, as the window system does it.
int MulDiv(int number, int numerator, int denominator);

// A rectangle given in dialog units, in pixels.
QRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);
