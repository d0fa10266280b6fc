#pragma once

// The program's windows, made in the order they depend on each other: the
// main window, the communication log, the port dialog (which edits the main
// window's port name), the closing window, then the trend window; and what
// the command line asked for. For WinMain.
void createWindowSet();
