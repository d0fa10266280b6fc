#pragma once

// The windows are laid out for "MS Sans Serif" 11 px and "Arial Black",
// which Linux does not have. Qt's font matching is told which free faces
// stand in for them, so the nearest installed one is taken and no font files
// are shipped.

#include <QFont>

class QLabel;

// Registers the stand-ins with QFont; done once by the application object.
void installFontSubstitutions();

// "MS Sans Serif" at a height in pixels: the forms' font.
QFont sansSerifFont(int pixelSize = 11);

// "Arial Black" at a height in pixels.
QFont heavyFont(int pixelSize);

// Labels size themselves to their text on the design platform. The stand-in
// faces run a few pixels wider, so a label is widened to its text where the
// layout's width would cut it off; it never shrinks.
void growToText(QLabel *label);
