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
