#include "app/WinMain.h"

#include "app/Application.h"
#include "app/end.h"
#include "connection/com.h"
#include "connection/comview.h"
#include "ui/Unit1.h"

int RunGuarded(const std::function<void()> &steps)
{
    try {
        try {
            steps();
        } catch (const Exception &error) {
            TApplication::ShowException(error);
        } catch (...) {
            try {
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

int WinMain()
{
    TApplication application;
    return RunGuarded([] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom);
        Application->CreateForm(SetCom);
        Application->CreateForm(Form2);
        Application->Run();
    });
}
