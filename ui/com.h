#pragma once

// The port selection dialog. Created hidden after the main window, whose
// port name it shows; modeless. Beside the four design items it lists the
// serial ports present on the machine, found anew each time it is shown,
// and says when this account may not open the port in its field. OK keeps
// the field; Escape and the close box put back the port it showed when it
// was shown. The field holds a port's readable text (PortBytes), escapes
// and all.

#include "app/Form.h"
#include "ports/PortScan.h"
#include "ui/PortBytes.h"

#include <QString>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

class TSetCom : public TForm
{
    Q_OBJECT

public:
    // portName: the port to open at the next connect (the main window's
    // PortName), shown in the field when the dialog is made and set by every
    // change of the field; may be null.
    explicit TSetCom(PortBytes *portName = nullptr);

    // The port field; every change of its text goes to the port name.
    QComboBox *ComboBox1;
    // The fixed line settings, shown disabled and never read.
    QComboBox *ComboBox2;
    QComboBox *ComboBox3;
    QComboBox *ComboBox4;
    QPushButton *Button1;
    // The access verdict for the port in the field, empty when it may be
    // opened or is not a listed port; and why the settings file cannot keep
    // it, where it cannot.
    QLabel *Label1;

    // Finds the machine's ports; tests point it at a fake tree.
    std::function<std::vector<PortEntry>()> PortScanner = [] { return scanPorts(); };

    // Lists the ports found now after the four design items; the field's
    // text stays as it is.
    void refreshPorts();

    // Whether the field was changed since the dialog was made (typed in,
    // an item picked): the operator's choice, which the settings file keeps.
    bool portChosen() const { return chosen_; }
    PortBytes chosenPort() const;

protected:
    void FormShow() override;
    void FormClose(TCloseAction &Action) override;

private:
    void ComboBox1Change();
    void Button1Click();
    void showAccessNote();

    PortBytes *portName_;
    bool chosen_ = false;
    std::vector<PortEntry> ports_;
    // The field's text when last shown or confirmed with OK.
    QString shownPort_;
    bool shownChosen_ = false;
};

extern TSetCom *SetCom;
