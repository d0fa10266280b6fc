#pragma once

// Start-up of the program.

#include <functional>

// Runs the start-up steps inside the top-level error handling: an Exception
// is shown as it is, anything else as an Exception without text. Answers 0
// on every road.
int runGuarded(const std::function<void()> &steps);

// The program: the application object, its windows made by createWindows
// (the first one made is the main window), the message loop. The windows
// are destroyed before it returns. Answers 0 on every road.
int WinMain(void (*createWindows)());
