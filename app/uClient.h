#pragma once
// The main window: the session, the folder tree, the record list and the details panel, and the gateway
// through which every request of the program goes.

#include "app/uClientMsg.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>

class QAction;
class TStream;

class TFormMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // --- session ---
    uint32_t ClientId = 0; // 0 before the first logon; a logoff keeps it

    // --- request engine: every request of the program ---
    uint32_t Msg(uint32_t AMsg, TStream& AStream, TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, const QString& AString,
                 TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                 TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                 QString& AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, QString& AResult);
    bool Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, uint32_t& AResult);

    TMsgEngine& Engine() { return FEngine; }

    // --- actions ---
    QAction* actFileDisconnect = nullptr;

private:
    void CreateActions();
    void ShowConnectionError(const QString& AHost);

    TMsgEngine FEngine;
};

// The one main window; dialogs reach the request engine and the tree through it.
extern TFormMain* FormMain;
