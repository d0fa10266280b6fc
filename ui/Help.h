#pragma once

// Help: the About box's text (the version, the build, the licence and the
// settings file) and the manual's window, README.md rendered from Markdown,
// found from where the program runs. Nothing goes to the network.

#include "app/Form.h"

#include <QString>
#include <QStringList>

class QTextBrowser;

QString aboutText();

// Where the manual is looked for, in order: the source tree's README.md
// for a program run from its build tree, else the copy installed beside the
// program (share/doc/tamor).
QStringList manualPlaces();

// Modeless; shows one Markdown file, its pictures and local links.
class TManual : public TForm
{
    Q_OBJECT

public:
    TManual();

    // Shows the file; false, and nothing changed, when it cannot be read.
    bool open(const QString &path);

    QTextBrowser *browser;
};
