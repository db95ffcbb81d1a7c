// The import side of the import and export dialog: the import unit's reading, detection, cell rules and run.
#include "dialogs/uImport.h"

#include "app/uClient.h"

#include "dialogs/uImportRun.h"

TImportSide DefaultImportSide() {
    TImportSide s;
    s.OpenFile = [](const QString& AFile, QStringList& ALines, QString* AError) {
        return OpenImportFile(AFile, ALines, AError);
    };
    s.Detect = [](const QStringList& ALines, TExchangeOptions& AOptions, TImportDetected& ADetected) {
        AOptions.FileType = ADetected.FileType; // 2 when the user picked the Password Safe filter
        if (!ReadCSVOptions(ALines, AOptions)) return false;
        ADetected.FileType = AOptions.FileType;
        ADetected.StartLine = AOptions.StartLine;
        ADetected.Decrypt = AOptions.Decrypt;
        ADetected.SpecialDelimiter = AOptions.SpecialDelimiter;
        ADetected.SystemDateTime = AOptions.FileType == 0;
        ADetected.RestoreTree = AOptions.FileType == 2;
        if (AOptions.FileType == 1 && !ALines.isEmpty()) {
            // The header's time text keys enciphered passwords; its flags give the cell notation and the tree.
            const QStringList parts = SplitCSVLine(ALines.first(), QLatin1Char(' '), QLatin1Char('"'));
            const uint32_t flags = parts.value(8).toUInt();
            ADetected.TimeKey = parts.value(2);
            ADetected.Version = (flags & xfEncodingV2) ? 2 : 1;
            ADetected.RestoreTree = (flags & xfTree) != 0;
        }
        return true;
    };
    s.Split = [](const QString& ALine, QChar ASep, QChar AQual) { return SplitCSVLine(ALine, ASep, AQual); };
    s.Decode = [](const QString& ACell, const TImportDetected& AFile, bool AName) {
        return DecodeField(ACell, AFile.Version, AName);
    };
    s.ConvertDate = [](const QString& AText, const TFormatSettings& AFFS, TDateTime& AValue) {
        return ConvertDateTime(AText, AFFS, AValue);
    };
    s.Decipher = [](const QString& ACell, const TImportDetected& AFile, QString& APlain) {
        bool ok = false;
        APlain = DecipherPassword(ACell, AFile.TimeKey, &ok);
        return ok;
    };
    s.Run = [](const TExchangeOptions& AOptions, const TImportChoice& AChoice) {
        TImportOutcome outcome;
        if (!FormMain) return outcome;
        TExchangeOptions o = AOptions;
        o.FileType = AChoice.FileType;
        // What only the file says: the key of enciphered passwords and the cell notation of an exchange file.
        QStringList lines;
        TExchangeOptions file = AOptions;
        file.FileType = AChoice.FileType;
        if (OpenImportFile(AOptions.File, lines) && ReadCSVOptions(lines, file) && file.FileType == 1) {
            o.TimeKey = file.TimeKey;
            o.EncodingV2 = file.EncodingV2;
            o.HistInFile = file.HistInFile;
        }
        o.FileType = AChoice.FileType;
        o.StartLine = AChoice.StartLine;
        o.Decrypt = AChoice.Decrypt;
        o.Trim = AChoice.Trim;
        o.RestoreTree = AChoice.RestoreTree;
        o.SpecialDelimiter = AChoice.SpecialDelimiter;
        const TImportReport report = ImportRecords(o, *FormMain);
        outcome.Success = report.Success();
        outcome.Refused = report.Refused;
        outcome.Created = report.Created;
        outcome.Problems = report.Problems;
        return outcome;
    };
    return s;
}
