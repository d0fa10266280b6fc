/*
 * Ties an editable combo box to the main window's port name: the box opens with Form1's value, and
 * each edit goes straight back to it, with no OK step.
 */
#include "connection/com.h"

#include "app/Application.h"
#include "app/Fonts.h"
#include "ui/Unit1.h"

#include <QComboBox>

TSetCom *SetCom = nullptr;

TSetCom::TSetCom()
{
    setWindowTitle(QStringLiteral("Com-Port"));
    setFont(SansSerifFont(11));
    SetClientSize(321, 466);
    move(448, 161);

    ComboBox1 = new QComboBox(Client());
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    ComboBox1->setGeometry(32, 24, 145, 21);
    ComboBox1->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                         QStringLiteral("COM4")});
    ComboBox1->setCurrentIndex(1);

    // The saved port replaces the design text.
    if (Form1)
        ComboBox1->setEditText(Form1->PortName);
    // Connected last: filling the box above would otherwise write COM2 over the saved port.
    Connect(ComboBox1, &QComboBox::editTextChanged, this, &TSetCom::ComboBox1Change);
}

void TSetCom::ComboBox1Change()
{
    if (Form1)
        Form1->PortName = ComboBox1->currentText();
}
