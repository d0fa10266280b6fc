#include "app/Fonts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

void installFontSubstitutions()
{
    // Liberation Sans has Arial's metrics, the closest free match for the
    // bitmap sans serif; DejaVu Sans is on every Debian desktop.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("FreeSans")});
    // No free face is as heavy and wide as Arial Black; the black or bold
    // cut of a wide sans comes closest.
    QFont::insertSubstitutions(
        QStringLiteral("Arial Black"),
        {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("FreeSans")});
}

QFont sansSerifFont(int pixelSize)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixelSize);
    return font;
}

QFont heavyFont(int pixelSize)
{
    QFont font(QStringLiteral("Arial Black"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Black);
    return font;
}

void growToText(QLabel *label)
{
    const QMargins margins = label->contentsMargins();
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + margins.left() + margins.right();
    if (needed > label->width())
        label->resize(needed, label->height());
}
