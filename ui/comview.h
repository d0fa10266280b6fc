#pragma once

// The communication log window. Created hidden; it lives for the whole run.
// It places itself from the settings file when it is created and saves its
// place every time it is closed; closing only hides it.
//
// Its commands are in the view's context menu and on their keys: the time
// column (kept at once as [ViewCom] Times), Find (Ctrl+F, a bar below the
// view; F3 and Shift+F3 for the next and previous hit, Escape closes it) and
// Save log as (Ctrl+S).

#include "app/Form.h"

class CommLog;
class CommLogView;
class QAction;
class QLabel;
class QLineEdit;
class QShortcut;

class TViewCom : public TForm
{
    Q_OBJECT

public:
    // Shows log, which the unit session owns and which outlives the window.
    explicit TViewCom(CommLog &log);

    // The view of the communication log; Memo1->log() is the log itself.
    CommLogView *Memo1;

    QAction *ShowTimes1; // checkable
    QAction *Find1;
    QAction *FindNext1;
    QAction *FindPrevious1;
    QAction *SaveLog1;
    // The find bar, below the view while it is open.
    QWidget *FindBar1;
    QLineEdit *FindEdit1;
    QLabel *FindStatus1; // "Not found"

    void ShowTimes1Click();
    void Find1Click();
    void FindNext1Click();
    void FindPrevious1Click();
    void SaveLog1Click();
    void closeFind();

    // The log as a saved text (widgets::LogText) into `path`: written to a
    // file beside it and renamed over it, so a failure leaves what was there.
    // False, with the reason, when it could not be written.
    bool saveLog(const QString &path, QString *reason = nullptr);

protected:
    void FormClose(TCloseAction &Action) override;

private:
    void openFind();
    void findFromBar(bool forward);

    QShortcut *escape_;
};

extern TViewCom *ViewCom;

// The communication log: the lines of ViewCom's Memo1. ViewCom must exist.
CommLog &commLog();
