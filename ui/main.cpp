#include "app/Application.h"
#include "app/WinMain.h"
#include "ui/WindowSet.h"

int main(int argc, char *argv[])
{
    TQtApplication qt(argc, argv);
    return WinMain(CreateWindowSet);
}
