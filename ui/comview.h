#pragma once

// The communication log window. Created hidden; it lives for the whole run.
// It places itself from the settings file when it is created and saves its
// place every time it is closed; closing only hides it.

#include "app/Form.h"

class CommLog;
class CommLogView;

class TViewCom : public TForm
{
    Q_OBJECT

public:
    // Shows log, which the unit session owns and which outlives the window.
    explicit TViewCom(CommLog &log);

    // The view of the communication log; Memo1->log() is the log itself.
    CommLogView *Memo1;

protected:
    void FormClose(TCloseAction &Action) override;
};

extern TViewCom *ViewCom;

// The communication log: the lines of ViewCom's Memo1. ViewCom must exist.
CommLog &commLog();
