#pragma once
// Program identity, log switches at start, the server's shared options and the hot-key names.

#include "platform/IniFiles.h"

#include <QString>

#include <cstdint>

// Fills PrgName, PrgVersion, PrgDate and PrgWebLink; runs before the program's paths are built.
void InitPrgInfo();

// Switches the log categories from section "Logs" of the install folder's "Options.ini" (false removes a
// category) and the user's "Settings.ini" (true adds one). AIni, the options file open at start-up, is not read:
// both files are opened here.
void LoadLogOptions(TCustomIniFile& AIni);

// Copies the shared options of section "Options" of AIni (the options text the server sends at logon) into the
// user's "Settings.ini"; a key AIni lacks is written with its default. False, with the failure logged, when the
// file cannot be written.
bool SaveCommonOptions(TCustomIniFile& AIni);

// Name of a hot-key code; empty for a code without one.
QString KeyToName(uint16_t AKey);
// Code of a hot-key name (ASCII case ignored); a single character from "!" to "~" gives its own key code, a
// lower-case letter that of its upper-case key; anything else gives 0.
uint16_t NameToKey(const QString& AName);

// ---------------------------------------------------------------------------------------------------------------------
// Desktop installation: the desktop entry and the icons in the hicolor theme, for the current user or for all users.
// Each step prints a line on standard output for a user who started the program from a terminal. The program name
// is the executable's file name without its extension; the program folder is the executable's folder.

// Writes "<program name>.desktop" into ADir (the program folder when empty), replacing an existing one; its Path and
// Exec lines point at ADir. True when the file exists afterwards; false at once when an old one cannot be deleted.
// The file is opened to all users and, under sudo, given to the invoking user.
bool CreateDesktopFile(const QString& ADir = QString());
// The share folder, trailing "/": the user's home folder + "/.local/share/" (true) or "/usr/share/" (false).
QString GetShareDir(bool AUser);
// Copies the icons of the program folder's "images" (one "<size>.png" per theme size) into the icon theme, writes
// the entry into the program folder and copies it into the applications folder. True when the entry is there.
bool InstallDesktop(bool AUser);
// Removes the entry from the applications folder and the program's icons from the icon theme; the program folder
// is left alone. True when no entry is left there.
bool UninstallDesktop(bool AUser);

// Tests only: stand-ins for the program folder (trailing "/"), the program name and the all-users share folder
// (trailing "/"); an empty text restores the real one.
void SetDesktopTestPaths(const QString& AProgramPath, const QString& AProgramName, const QString& ASystemShareDir);
