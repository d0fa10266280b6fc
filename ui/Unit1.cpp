#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Screen.h"
#include "app/end.h"

#include <QFont>

SerialEngine SerialLink;
TForm1 *Form1 = nullptr;

void PostLinkEvent(const LinkMessage &message)
{
    TApplication *application = Application;
    if (!application)
        return;
    application->PostMessage([message] {
        if (Form1)
            Form1->ApplyLinkEvent(message);
        else if (message.code == LINK_RECEIVED)
            SerialLink.rxRelease(); // nobody to apply it; keep the engine reading
    });
}

TForm1::TForm1()
{
    CreateLayout();
    ReadSettings();
    // Last step: from here on every link event reaches ApplyLinkEvent.
    setLinkPoster(PostLinkEvent);
    SerialLink.setEventCallback(LinkEventHandler);
}

TForm1::~TForm1()
{
    // No link event may reach this window once it is gone.
    setLinkPoster(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateLayout()
{
    setWindowTitle(QStringLiteral("Wavelength tuner"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // Outer 534 x 356 on the design platform: a client area of 526 x 302
    // below the menu bar.
    SetClientSize(526, 302);
    move(262, 131);
}

// Start values of the window; each falls back to its default.
void TForm1::ReadSettings()
{
    move(MainWindowLeft(ScreenWidth()), MainWindowTop(ScreenHeight()));
    setWindowTitle(QStringLiteral("Tamor v.3.10"));
    PortName = QStringLiteral("COM1");
    setWindowState(windowState() & ~Qt::WindowMaximized);
}

void TForm1::ApplyLinkEvent(const LinkMessage &message)
{
    switch (message.code) {
    case LINK_OPENED:
    case LINK_CLOSED:
    case LINK_SENT:
        break;
    case LINK_RECEIVED: {
        // The engine reads on only after this release, which follows the
        // whole handling of the byte, also when that handling fails.
        struct Release
        {
            ~Release() { SerialLink.rxRelease(); }
        } release;
        break;
    }
    default:
        break;
    }
}

void TForm1::FormCloseQuery(bool &)
{
    if (Form2)
        Form2->ShowModal();
}
