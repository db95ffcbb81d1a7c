/*
 * Gives the records model's globals their start values and implements the helpers the header
 * declares. FitShortAnsi encodes text one character at a time so the fixed short-string records
 * never pass their byte limit. PTestClass carries its two fields through the JSON object type. The
 * static ToJSON builders fill a fresh record from their arguments and return that record's own
 * ToJSON. TClient::GetField turns a client into the text of one list column.
 */
#include "model/uPrgTypes.h"

int32_t PrgPort = PrgDefPort;
int32_t TicksToUpdate = 360000; // 6 minutes
bool EraseAllow = true;
int32_t EraseDays = 60;

std::atomic<bool> FAppTerminated{false};
std::atomic<bool> FAppThreadDone{false};

// ---------------------------------------------------------------------------------------------------------------------
// Declared-only types

QByteArray FitShortAnsi(const QString& AValue, int AMaxBytes) {
    QByteArray result;
    // Character by character, so that a cut never splits a multi-byte character of the code page.
    for (qsizetype i = 0; i < AValue.size();) {
        // A surrogate pair is encoded as one unit; a lone high surrogate at the end of the text is
        // taken alone.
        const qsizetype width = AValue.at(i).isHighSurrogate() && i + 1 < AValue.size() ? 2 : 1;
        const QByteArray bytes = AValue.mid(i, width).toLocal8Bit();
        // Stops at the first character that does not fit, so the result never exceeds AMaxBytes;
        // "abcde" with AMaxBytes 4 gives "abcd", and AMaxBytes 0 gives an empty result.
        if (result.size() + bytes.size() > AMaxBytes) break;
        result += bytes;
        i += width;
    }
    return result;
}

QString PTestClass::AsJSON() const {
    return AsJSONObject()->ToJson();
}

ISuperObjectExt PTestClass::AsJSONObject() const {
    ISuperObjectExt x = TSuperObjectExt::Create();
    x->SSet(QStringLiteral("C"), C);
    x->ISet(QStringLiteral("V"), V);
    return x;
}

void PTestClass::AssignFromJSON(const QString& AJson) {
    const TSuperObjectExt x(AJson);
    x.SGetIfDef(QStringLiteral("C"), C);
    x.IGetIfDef(QStringLiteral("V"), V);
}

QString TConnectRec::ToJSON(const QString& AComputer, const QString& ALogin, const QString& ADomain, uint32_t AId,
                            const TPrgVer& APrgVer) {
    TConnectRec r;
    r.C = AComputer;
    r.L = ALogin;
    r.D = ADomain;
    r.I = AId;
    r.V = APrgVer;
    return r.ToJSON();
}

QString TConnectRes::ToJSON(uint32_t AId, uint32_t AResult) {
    TConnectRes r;
    r.I = AId;
    r.R = AResult;
    r.V.FromStr(PrgVersion);
    return r.ToJSON();
}

QString TPasswordRec::ToJSON(const QString& ALogin, const QString& ADomain, const QString& APassword) {
    TPasswordRec r;
    r.L = ALogin;
    r.D = ADomain;
    r.P = APassword;
    return r.ToJSON();
}

QString TDateRec::ToJSON(TDateTime ADateTime) {
    TDateRec r;
    r.DT = ADateTime;
    return r.ToJSON();
}

QString TClient::GetField(int32_t AIndex) const {
    switch (AIndex) {
    case 0: {
        // Domain and login are joined by a backslash: D "CORP" and L "ann" give "CORP\ann".
        const QString name = D + QLatin1Char('\\') + L;
        return F.Contains(cfAdmin) ? AdminPrefix + QStringLiteral(": ") + name : name;
    }
    case 1:
        return C;
    case 2:
        return V;
    case 3:
        return DateTimeToStr(FT);
    case 4:
        return DateTimeToStr(LT);
    case 5:
        return QString::number(I);
    default:
        return QString();
    }
}
