/*
 * Starts the program and turns exceptions that escape its start-up or message loop into an error
 * display.
 */
#include "app/WinMain.h"

#include "app/Application.h"

int runGuarded(const std::function<void()> &steps)
{
    try {
        try {
            steps();
        } catch (const Exception &error) {
            TApplication::ShowException(error);
        } catch (...) {
            try {
                // ShowException takes an Exception, so an empty one stands in for the unknown
                // type.
                throw Exception();
            } catch (const Exception &error) {
                TApplication::ShowException(error);
            }
        }
    } catch (...) {
        // Even a failing error display ends with exit code 0.
    }
    return 0;
}

int WinMain(void (*createWindows)())
{
    // Outside the guarded steps, so its exit code can still be read after they fail.
    TApplication application;
    runGuarded([createWindows] {
        Application->Initialize();
        createWindows();
        Application->Run();
    });
    return application.exitCode();
}
