#include "ui/WindowSet.h"

#include "app/Application.h"
#include "ui/CommandLine.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"
#include "ui/scan/ScanWindow.h"
#include "ui/trend/Trend.h"

void createWindowSet()
{
    Application->CreateForm(Form1);
    // Before the port dialog copies it. For this run only: the close saves
    // the settings file's own.
    if (startedWith.port)
        Form1->PortName = *startedWith.port;
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    Application->CreateForm(Form2);
    // Ours, after the windows of the layout: it keeps the trend while closed.
    Application->CreateForm(Trend);
    control::Listener *trend = Trend;
    Form1->Session.addListener(*trend);
    QObject::connect(Trend, &QObject::destroyed, [trend] {
        if (Form1)
            Form1->Session.removeListener(*trend);
    });
    // The scan window hears the main window's one scanner.
    Application->CreateForm(Scan, Form1->Scanner, [] { return Form1->PortName.text().toStdString(); });
    scan::Observer *scanObserver = Scan;
    Form1->Scanner.addObserver(*scanObserver);
    QObject::connect(Scan, &QObject::destroyed, [scanObserver] {
        if (Form1)
            Form1->Scanner.removeObserver(*scanObserver);
    });
    // Last: it may start the remote interface and a scan.
    Form1->applyStartOptions(startedWith);
}
