#pragma once

// A window's place in its section of the settings file: the keys Top and
// Left, then InitMax for a window that keeps its maximised state. A window
// reads it when it is built and writes it when it closes; keys of its own
// may stand between them (the main window's Caption does).

#include "app/inifile/IniFile.h"

#include <string_view>

class TForm;

struct WindowPlace
{
    // Where the window opens when nothing is stored.
    struct Position
    {
        int top;
        int left;
    };

    std::string_view section;
    bool keepsMaximized; // InitMax

    // Top, then Left (each its default where absent or not an integer),
    // kept on the screens; then InitMax, not maximised where absent.
    void read(TForm &form, const TIniFile &settings, Position defaults) const;
    // Top and Left, where the platform reports them (TForm::PositionsKnown):
    // elsewhere the stored place stays.
    void writePosition(const TForm &form, TIniFile &settings) const;
    // InitMax; nothing for a window that does not keep it.
    void writeMaximized(const TForm &form, TIniFile &settings) const;
    // writePosition, then writeMaximized.
    void write(const TForm &form, TIniFile &settings) const;
};
