#pragma once

// A widget's picture as a PNG file at a path the operator names: the trend's
// and the scan's "Save picture...".

#include <QString>

class QWidget;

// The file is opened as a regular file or refused (a FIFO nobody reads would
// hold the window for good); the reason when it cannot be written.
bool saveWidgetPicture(QWidget &widget, const QString &fileName, QString *reason = nullptr);

// The "Save picture" dialog from parent, suggesting suggested, then the
// picture; a failure is a box captioned caption.
void askAndSaveWidgetPicture(QWidget *parent, QWidget &widget, const QString &suggested, const QString &caption);
