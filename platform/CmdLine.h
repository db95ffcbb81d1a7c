#pragma once
// The command line kept from main(): ParamStr(0) is the program, 1..ParamCount() its arguments.

#include <QString>
#include <QStringList>

void SetCommandLine(int argc, char** argv);
void SetCommandLine(const QStringList& args); // args[0] is the program
int ParamCount();
QString ParamStr(int index); // empty when out of range
