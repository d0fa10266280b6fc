#include "ui/WindowSet.h"

#include "app/Application.h"
#include "app/end.h"
#include "connection/com.h"
#include "connection/comview.h"
#include "ui/Unit1.h"

void CreateWindowSet()
{
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom);
    Application->CreateForm(SetCom, &Form1->PortName);
    Application->CreateForm(Form2);
}
