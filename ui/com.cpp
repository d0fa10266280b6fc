#include "ui/com.h"

#include "app/Application.h"
#include "app/Fonts.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>

TSetCom *SetCom = nullptr;

namespace {

// The design items of the port field; the machine's ports follow them.
constexpr int DesignItems = 4;

QComboBox *makeFixedField(QWidget *parent, const char *name, const char *text, int top)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(32, top, 145, 21);
    box->addItem(QLatin1String(text));
    box->setEnabled(false);
    return box;
}

QString fromPath(const std::string &path)
{
    return PortBytes(path).text();
}

QString toolTip(const PortEntry &port)
{
    QStringList lines;
    if (!port.description.empty())
        lines << QString::fromStdString(port.description);
    for (const std::string &alias : port.aliases)
        lines << fromPath(alias);
    if (port.access.access != PortAccess::Ok)
        lines << QString::fromStdString(port.access.note);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TSetCom::TSetCom(PortBytes *portName)
    : portName_(portName)
{
    setObjectName(QStringLiteral("SetCom"));
    setWindowTitle(QStringLiteral("Com-Port"));
    setFont(sansSerifFont(11));
    // Design size 329 x 500 with the frame of the design platform.
    SetClientSize(321, 466);
    move(448, 161);

    ComboBox1 = new QComboBox(Client());
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(32, 24, 145, 21);
    ComboBox1->addItems(
        {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4")});
    ComboBox1->setCurrentIndex(1);

    ComboBox2 = makeFixedField(Client(), "ComboBox2", "19200", 56);
    ComboBox3 = makeFixedField(Client(), "ComboBox3", "PARITY NONE", 88);
    ComboBox4 = makeFixedField(Client(), "ComboBox4", "8bit DATA", 120);

    Button1 = new QPushButton(QStringLiteral("OK"), Client());
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(224, 424, 75, 25);

    Label1 = new QLabel(Client());
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(32, 152, 265, 120);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setTextFormat(Qt::PlainText);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, Button1);
    setTabOrder(Button1, ComboBox4);

    // The saved port replaces the design text.
    if (portName_)
        ComboBox1->setEditText(portName_->text());
    // Typing and picking from the list both change the edit text.
    connectGuarded(ComboBox1, &QComboBox::editTextChanged, this, &TSetCom::ComboBox1Change);
    connectGuarded(Button1, &QPushButton::clicked, this, &TSetCom::Button1Click);
    shownPort_ = ComboBox1->currentText();
    // Escape is the close box.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connectGuarded(escape, &QShortcut::activated, this, [this] { Close(); });
}

void TSetCom::ComboBox1Change()
{
    chosen_ = true;
    if (portName_)
        *portName_ = chosenPort();
    showAccessNote();
}

PortBytes TSetCom::chosenPort() const
{
    return ComboBox1->currentText();
}

void TSetCom::Button1Click()
{
    shownPort_ = ComboBox1->currentText();
    shownChosen_ = chosen_;
    Hide();
}

void TSetCom::FormShow()
{
    refreshPorts();
    shownPort_ = ComboBox1->currentText();
    shownChosen_ = chosen_;
}

// Closed without OK: the port goes back to the one shown, and the field
// with it, and whether the operator had chosen it: a port given for the
// run and put back stays unsaved.
void TSetCom::FormClose(TCloseAction &)
{
    if (isVisible() && ComboBox1->currentText() != shownPort_) {
        ComboBox1->setEditText(shownPort_);
        chosen_ = shownChosen_;
    }
}

void TSetCom::refreshPorts()
{
    std::vector<PortEntry> found = PortScanner ? PortScanner() : std::vector<PortEntry>{};
    {
        // Removing the items must not touch the field or PortName.
        const QSignalBlocker blocker(ComboBox1);
        const QString text = ComboBox1->currentText();
        while (ComboBox1->count() > DesignItems)
            ComboBox1->removeItem(ComboBox1->count() - 1);
        for (const PortEntry &port : found) {
            ComboBox1->addItem(fromPath(port.path));
            ComboBox1->setItemData(ComboBox1->count() - 1, ::toolTip(port), Qt::ToolTipRole);
        }
        if (ComboBox1->currentText() != text)
            ComboBox1->setEditText(text);
    }
    ports_ = std::move(found);
    showAccessNote();
}

void TSetCom::showAccessNote()
{
    const PortBytes chosen = chosenPort();
    QString note;
    for (const PortEntry &port : ports_) {
        bool named = chosen.bytes() == port.path;
        for (const std::string &alias : port.aliases)
            named = named || chosen.bytes() == alias;
        if (named) {
            if (port.access.access != PortAccess::Ok)
                note = fromPath(port.path) + QStringLiteral(": ") + QString::fromStdString(port.access.note);
            break;
        }
    }
    // Said as it is chosen, not only at the close that keeps the old one.
    if (const QString why = unsavedPortReason(chosen); !why.isEmpty()) {
        if (!note.isEmpty())
            note += QLatin1Char('\n');
        note += QStringLiteral("Not kept in the settings file: %1.").arg(why);
    }
    Label1->setText(note);
}
