#pragma once

// Where the settings file lies, how a window opens it, and the text
// conversions between the window's Qt strings and the file's 8-bit values.

#include "app/inifile/IniFile.h"

#include <QString>

#include <string>
#include <string_view>

// The file name with its last extension replaced by `extension` (which
// brings its own dot), or with `extension` appended when the name has none.
// Only the part after the last "/" is looked at, so a dot in a folder name
// is not an extension; neither is a dot that starts the name (".tamor" is a
// hidden file without extension).
QString ChangeFileExt(const QString &fileName, const QString &extension);

// Whether `exeName` runs from an install prefix: `cmake --install` (and so
// the package) leaves a marker there, found from the executable's folder as
// ../share/tamor/installed. A build tree has none, nor has a copy of the
// program in a folder of its own; a whole prefix moved elsewhere keeps it.
bool isInstalledProgram(const QString &exeName);

// Where the settings file of the executable `exeName` lies when it is not
// installed. Beside it (ChangeFileExt(exeName, ".INI")) when that file exists
// or the folder is writable: a build tree or a copied folder stays portable.
// Otherwise $XDG_CONFIG_HOME/tamor/tamor.INI, or
// $HOME/.config/tamor/tamor.INI when XDG_CONFIG_HOME is unset or not
// absolute; beside the executable again when HOME is unset too.
QString settingsPlace(const QString &exeName, bool besideExists, bool folderWritable, const QString &xdgConfigHome,
                      const QString &home);

// Where an installed program's settings file lies: per user only, whoever
// runs it (root too), and never beside the program, whatever lies there. The
// same per-user place as above; with HOME unset too, under the account's home
// from the user database (`accountHome`), else under "/".
QString installedSettingsPlace(const QString &xdgConfigHome, const QString &home, const QString &accountHome);

// The settings file's path: installedSettingsPlace or settingsPlace for
// ExeName and the environment, unless overridden.
QString settingsFileName();

// Points settingsFileName at another file; an empty path restores the
// default. Used by the tests and the render tool, which must not read or
// write the file beside their own executable.
void setSettingsFileName(const QString &fileName);

// A settings-file object on settingsFileName(). Each constructor or close
// handler makes its own and lets it go before returning. A missing folder of
// the per-user place is made here (0700), so the first write finds it.
TIniFile openSettings();

// Values are stored as UTF-8.
std::string settingsText(const QString &text);
QString fromSettingsText(std::string_view text);
