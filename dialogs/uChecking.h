#pragma once
// Wait notice shown while expired passwords are looked for: one line of text, sized to it and centred on the
// main window. Nothing in the program shows it yet.

#include "ui_uChecking.h"

#include <QDialog>

class TFormChecking : public QDialog, public Ui::TFormChecking {
    Q_OBJECT

public:
    explicit TFormChecking(QWidget* AOwner = nullptr);
};
