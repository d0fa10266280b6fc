/*
 * Keeps the TQtApplication alive around WinMain, whose result becomes the exit status.
 */
#include "app/Application.h"
#include "app/WinMain.h"

int main(int argc, char *argv[])
{
    TQtApplication qt(argc, argv);
    return WinMain();
}
