// The record exchange file's notation: a cell never breaks its row and reads back to its text; a row of cells
// splits back into them, by a reference reader and by the import's own readers; the import's header parser takes any
// line.
#include "fuzz/FuzzTargets.h"

#include "dialogs/uExchange.h"
#include "dialogs/uImportRun.h"

namespace {

constexpr const char* T = "exchange";

// A plain reader of one encoded cell: the qualifiers dropped, doubled qualifiers single, the escapes undone.
QString ReferenceDecode(QString ACell, QChar AQ) {
    if (!AQ.isNull() && ACell.size() >= 2 && ACell.startsWith(AQ) && ACell.endsWith(AQ)) {
        ACell = ACell.mid(1, ACell.size() - 2);
        ACell.replace(QString(2, AQ), QString(AQ));
    } else if (!AQ.isNull()) {
        ACell.replace(QString(2, AQ), QString(AQ));
    }
    ACell.replace(ExchangeNewLine, QStringLiteral("\r\n"));
    ACell.replace(ExchangeBackslash, QStringLiteral("\\"));
    return ACell;
}

// Splits a row at separators outside qualifiers.
QStringList ReferenceSplit(const QString& ARow, QChar ASep, QChar AQ) {
    QStringList cells;
    QString cell;
    bool inside = false;
    for (QChar c : ARow) {
        if (!AQ.isNull() && c == AQ) inside = !inside;
        if (c == ASep && !inside) {
            cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells << cell;
    return cells;
}

// The line breaks of a text as the file gives them back.
QString Normalized(QString AText) {
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    AText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    AText.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return AText;
}

// Place of the import's own readers: SplitCSVLine(ARow, ...) must give back ACells encoded, DecodeField each of
// them the texts, and the header parser the options ExchangeHeader wrote.
// The import reads the row back into the texts the export encoded.
void CheckImportReaders(const QString& ARow, const QStringList& ATexts, QChar ASep, QChar AQ) {
    if (ARow.isEmpty()) return; // an empty line holds no cell
    const QStringList cells = SplitCSVLine(ARow, ASep, AQ);
    FUZZ_CHECK(T, cells.size() == ATexts.size());
    for (qsizetype i = 0; i < cells.size() && i < ATexts.size(); ++i)
        FUZZ_CHECK(T, DecodeField(cells[i], 2, false) == Normalized(ATexts[i]));
}

} // namespace

int FuzzExchange(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    if (ASize < 2) return 0;
    const QStringList symbols{QStringLiteral(","), QStringLiteral(";"), QStringLiteral("\t"), QStringLiteral(":"),
                              QStringLiteral("|")};
    const QStringList qualifiers{QStringLiteral("\""), QStringLiteral("'"), QString()};
    const QChar sep = symbols[AData[0] % symbols.size()].at(0);
    const QString q = qualifiers[AData[1] % qualifiers.size()];
    const QChar qual = q.isEmpty() ? QChar() : q.at(0);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData + 2), static_cast<qsizetype>(ASize - 2));
    // The escapes themselves cannot be told from what they stand for.
    if (text.contains(QStringLiteral("$%^#"))) return 0;

    // The input as up to four cells split at a control character.
    const QStringList texts = text.split(QChar(0x1F)).mid(0, 4);
    QStringList encoded;
    for (const QString& t : texts) {
        for (bool name : {false, true}) {
            const QString cell = EncodeField(t, sep, qual, name);
            FUZZ_CHECK(T, !cell.contains(QLatin1Char('\r')) && !cell.contains(QLatin1Char('\n')));
            if (qual.isNull()) continue;
            FUZZ_CHECK(T, ReferenceDecode(cell, qual) == Normalized(t));
        }
        encoded << EncodeField(t, sep, qual, false);
    }
    if (!qual.isNull()) {
        const QString row = encoded.join(sep);
        const QStringList split = ReferenceSplit(row, sep, qual);
        FUZZ_CHECK(T, split == encoded);
        CheckImportReaders(row, texts, sep, qual);
    }

    // Any line: the header parser and the splitter take it without harm.
    TExchangeOptions read = TExchangeOptions::Defaults(TFormatSettings::Invariant());
    ReadCSVOptions(QStringList{text}, read);
    IsKVNCSVHeader(text);
    FUZZ_CHECK(T, SplitCSVLine(text, sep, qual).size() <= 501);

    // The header is one line however the boxes are filled; whatever separator and qualifier the export accepts, the
    // import reads the header back as an exchange file with those symbols.
    TExchangeOptions options = TExchangeOptions::Defaults(TFormatSettings::Invariant());
    // The boxes hold one line each.
    QString box = text;
    box.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    options.SepIndex = -1;
    options.SepText = box.left(1);
    // Second byte: bit 7 a typed qualifier, else bits 4-6 its entry (7: the default).
    if (AData[1] & 0x80) {
        options.QualIndex = -1;
        options.QualText = box.mid(1, 1);
    } else if (((AData[1] >> 4) & 7) < ExchangeSymbols.size()) {
        options.QualIndex = (AData[1] >> 4) & 7;
    }
    options.DateFormat = box.mid(2, 12);
    const QString header = ExchangeHeader(options, 45000.5);
    FUZZ_CHECK(T, header.startsWith(ExchangeMarker));
    FUZZ_CHECK(T, !header.contains(QLatin1Char('\n')));
    if (ExchangeSymbolsWritable(options)) {
        FUZZ_CHECK(T, IsKVNCSVHeader(header));
        TExchangeOptions back = TExchangeOptions::Defaults(TFormatSettings::Invariant());
        FUZZ_CHECK(T, ReadCSVOptions(QStringList{header}, back));
        FUZZ_CHECK(T, back.Separator() == options.Separator() && back.Qualifier() == options.Qualifier());
        FUZZ_CHECK(T, back.StartLine == ExchangeFirstRow);
    }
    return 0;
}
