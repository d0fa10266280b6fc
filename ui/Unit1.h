#pragma once

// The main window. Its layout, controls and handlers are filled in by the
// parts of the program that own them; this class holds its text fields,
// reads its start values and applies the link events on the UI thread.

#include "app/Form.h"
#include "serial/SerialEngine.h"
#include "serial/link/LinkBridge.h"

#include <QString>

class TForm1 : public TForm
{
    Q_OBJECT

public:
    TForm1();
    ~TForm1() override;

    // Port to open at the next connect.
    QString PortName;
    // Received characters of the reply being assembled.
    QString RxText;
    // The reply last examined by the reply check.
    QString LastReply;
    // A built command between building and sending.
    QString TxCommand;
    // First four characters of the last reading.
    QString ReadingText;
    // Prefix text of the channel chosen for a manual read.
    QString ChannelLabel;

    // Applies one link event, on the UI thread, in the order the worker
    // reported it.
    void ApplyLinkEvent(const LinkMessage &message);

protected:
    void FormCloseQuery(bool &CanClose) override;

private:
    void CreateLayout();
    void ReadSettings();
};

// The one serial engine; static lifetime, constructed before any window.
extern SerialEngine SerialLink;
extern TForm1 *Form1;

// The poster the main window installs: carries a link message to the UI
// thread through the application's message queue. A message that arrives
// after the main window is gone is dropped.
void PostLinkEvent(const LinkMessage &message);
