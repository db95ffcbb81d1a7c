#pragma once
// Globals of the records model shared by the main window, the request engine and the dialogs.

#include <QString>

#include <atomic>
#include <cstdint>

// Server version announced at logon.
inline const QString PrgSvr = QStringLiteral("7.0");
// Default server port offered by the options dialog.
inline constexpr int32_t PrgDefPort = 9906;

// Server port of every request; set from the options.
extern int32_t PrgPort;
// Age in milliseconds after which a tree node's records or child folders are loaded again.
extern int32_t TicksToUpdate;
// Deleted records may be erased, and after how many days; set from the options.
extern bool EraseAllow;
extern int32_t EraseDays;

// The main window is closing: its background thread stops.
extern std::atomic<bool> FAppTerminated;
// The main window's background thread has ended.
extern std::atomic<bool> FAppThreadDone;

// Section names in the settings and language files.
inline const QString IniClient = QStringLiteral("Client");
inline const QString IniConnect = QStringLiteral("Connect");
inline const QString IniImport = QStringLiteral("Import");
inline const QString IniMenu = QStringLiteral("Menu");
inline const QString IniPassword = QStringLiteral("Password");
inline const QString IniRecord = QStringLiteral("Record");
inline const QString IniField = QStringLiteral("Field");
inline const QString IniSearch = QStringLiteral("Search");
inline const QString IniCopy = QStringLiteral("Copy");
inline const QString IniSecurity = QStringLiteral("Security");
