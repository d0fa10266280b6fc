/*
 * Shows a frameless progress window while the program shuts down. Showing it starts the timer and
 * hides the main window; from then on each tick draws the shared counter, advances it and, at the
 * limit, asks the application to terminate.
 */
#include "ui/end.h"

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/Screen.h"
#include "ui/WindowPlaces.h"

#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

TForm2 *Form2 = nullptr;
std::int32_t ClosingCounter = 0;

TForm2::TForm2()
{
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Closing"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    SetClientSize(292, 89);

    Label1 = new QLabel(QStringLiteral("Terminating application..."), Client());
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(56, 24, 184, 18);
    Label1->setFont(heavyFont(13));
    growToText(Label1);

    ProgressBar1 = new QProgressBar(Client());
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(24, 64, 249, 17);
    ProgressBar1->setRange(0, 70);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    connectGuarded(Timer1, &QTimer::timeout, this, &TForm2::Timer1Timer);

    move(closingWindowLeft(screenWidth()), closingWindowTop(screenHeight()));
}

void TForm2::FormShow()
{
    Timer1->start();
    // It stands in for the main window, which leaves the screen.
    TForm *main = Application->MainForm();
    if (main && main != this)
        main->Hide();
}

void TForm2::Timer1Timer()
{
    // A position beyond the maximum shows a full bar.
    ProgressBar1->setValue(qBound(ProgressBar1->minimum(), ClosingCounter, ProgressBar1->maximum()));
    // Drawn first, advanced after: the first tick shows 0, the eighth 70. The ninth draws 80 cut
    // to 70, raises the counter to 90 and terminates, about 1.8 s after the start.
    ClosingCounter += 10;
    if (ClosingCounter >= 90)
        Application->Terminate();
}
