/*
 * Carries a form's position and maximized state between the form and its section of the settings
 * file.
 */
#include "app/WindowPlace.h"

#include "app/Form.h"

void WindowPlace::read(TForm &form, const TIniFile &settings, Position defaults) const
{
    form.SetTop(settings.ReadInteger(section, "Top", defaults.top));
    form.SetLeft(settings.ReadInteger(section, "Left", defaults.left));
    // After both coordinates, so the whole place is judged, and before maximizing, so it is the
    // normal frame that is checked.
    form.KeepOnScreen();
    if (keepsMaximized)
        form.SetMaximized(settings.ReadBool(section, "InitMax", false));
}

void WindowPlace::writePosition(const TForm &form, TIniFile &settings) const
{
    // Leaves the stored numbers untouched, while write still stores the maximized state.
    if (!TForm::PositionsKnown())
        return;
    settings.WriteInteger(section, "Top", form.Top());
    settings.WriteInteger(section, "Left", form.Left());
}

void WindowPlace::writeMaximized(const TForm &form, TIniFile &settings) const
{
    if (keepsMaximized)
        settings.WriteBool(section, "InitMax", form.Maximized());
}

void WindowPlace::write(const TForm &form, TIniFile &settings) const
{
    writePosition(form, settings);
    writeMaximized(form, settings);
}
