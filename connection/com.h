#pragma once

// The port selection dialog. Created hidden after the main window, whose
// port name it shows; modeless.

#include "app/Form.h"

class QComboBox;

class TSetCom : public TForm
{
    Q_OBJECT

public:
    TSetCom();

    // The port field; every change of its text goes to Form1->PortName.
    QComboBox *ComboBox1;

private:
    void ComboBox1Change();
};

extern TSetCom *SetCom;
