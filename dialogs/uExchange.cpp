// The record exchange file and the export run.
#include "dialogs/uExchange.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "platform/IniFiles.h"
#include "platform/Streams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Record and rights bits used only by the export.
constexpr TRecFlags recHasFiles = 0x100;
constexpr TRecFlags recHasHistory = 0x400;
constexpr TRecFlags recOwnSecurity = 0x1000;
constexpr TSecFlags secInherited = 0x8;
constexpr TSecFlags secOwner = 0x40;
constexpr uint32_t subGet = 0x2000;     // history, file and access-list reads
constexpr uint32_t subRecGet = 0x20000; // a record with the user's rights
// The listing sub-code ExportFolder sends.
constexpr uint32_t subListAll = 0x78000;

// Doubles each double quote and wraps the whole text in quotes: a"b becomes "a""b".
QString Quoted(const QString& AText) {
    QString text = AText;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Returns a null QChar for empty text, which ExchangeSymbolUsable rejects.
QChar FirstChar(const QString& AText) {
    return AText.isEmpty() ? QChar() : AText.at(0);
}

QString SystemError(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

// Splits at CR LF, CR or LF; a break at the end opens no further line.
QStringList SplitLines(const QString& AText) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one break: "a\r\nb" gives two lines, not three.
            if (c == QLatin1Char('\r') && i + 1 < AText.size() && AText.at(i + 1) == QLatin1Char('\n')) ++i;
            lines << line;
            line.clear();
        } else {
            line += c;
        }
    }
    // "a\n" gives one line and an empty text none, while empty lines between breaks are kept.
    if (!line.isEmpty()) lines << line;
    return lines;
}

// A file made private (0600) beside its target and put in place only by Commit, so that what was there stays
// whole until the new file is complete.
class TPendingFile {
public:
    TPendingFile() = default;
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    ~TPendingFile() { Discard(); }

    // The temporary name is made in the target's folder so that the rename in Commit stays on one
    // file system. mkostemp fills in the X's and opens the file with close-on-exec.
    bool Create(const QString& ATarget, QString& AError) {
        FTarget = ATarget;
        FTemp = QFile::encodeName(QFileInfo(ATarget).absolutePath() + QStringLiteral("/.kvn-export-XXXXXX"));
        FFd = ::mkostemp(FTemp.data(), O_CLOEXEC);
        if (FFd < 0) {
            const int error = errno;
            FTemp.clear(); // no file of ours to remove
            return Fail(error, AError);
        }
        // On failure, Fail closes and removes the temporary file.
        if (::fchmod(FFd, 0600) != 0) return Fail(errno, AError);
        return true;
    }

    // Loops until every byte is written: a partial write continues where it stopped, EINTR is
    // retried, and a write of zero bytes is reported as ENOSPC.
    bool Write(const QByteArray& AData, QString& AError) {
        qsizetype done = 0;
        while (done < AData.size()) {
            const ssize_t n = ::write(FFd, AData.constData() + done, static_cast<size_t>(AData.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(n < 0 ? errno : ENOSPC, AError);
            done += n;
        }
        return true;
    }

    // Flushed and closed; the file still carries its temporary name.
    bool Finish(QString& AError) {
        // fsync comes before close so the data is on disk before Commit can rename it over the
        // target.
        if (::fsync(FFd) != 0) return Fail(errno, AError);
        const int fd = FFd;
        // FFd is cleared before close so that a failing close does not lead Discard to close the
        // descriptor again.
        FFd = -1;
        if (::close(fd) != 0) return Fail(errno, AError);
        return true;
    }

    // rename replaces any existing target in one step; clearing FTemp afterwards keeps Discard
    // from removing the committed file.
    bool Commit(QString& AError) {
        if (::rename(FTemp.constData(), QFile::encodeName(FTarget).constData()) != 0) return Fail(errno, AError);
        FTemp.clear();
        return true;
    }

    // Each step is skipped once its member is cleared, so this can run repeatedly; the destructor
    // calls it, so a file that was never committed is removed.
    void Discard() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
        if (!FTemp.isEmpty()) ::unlink(FTemp.constData());
        FTemp.clear();
    }

private:
    // The message is built from the target and errno's text before Discard, and false is always
    // returned so callers can return the result directly.
    bool Fail(int AErrno, QString& AError) {
        AError = QStringLiteral("\"%1\": %2").arg(FTarget, SystemError(AErrno));
        Discard();
        return false;
    }

    QString FTarget;
    QByteArray FTemp;
    int FFd = -1;
};

QString Text(const QString& ASection, const QString& AKey, const QString& ADefault) {
    return TLng::Get(ASection, AKey, ADefault);
}

// A problem's text from the language, with its subject.
QString Say(const QString& AKey, const QString& ADefault, const QString& AData) {
    return TLng::Get(IniImport, AKey, ADefault, AData);
}

// The administrator's export level: the user's own options when the user keeps options for all, else the
// all-users options; one byte.
int ReadExportLevel() {
    const QString key = QStringLiteral("ExportSecurityLevel");
    // The user's file decides only when its OptionsForAll is true; otherwise, or without a user
    // file, the install-wide file is read, and with neither the level is 0.
    if (!PrgUSetPath.isEmpty() && !PrgSetIni.isEmpty()) {
        TMemIniFile user(PrgUSetPath + PrgSetIni, TIniEncoding::UTF8);
        if (user.ReadBool(IniOptions, QStringLiteral("OptionsForAll"), false))
            return user.ReadInteger(IniOptions, key, 0) & 0xFF;
    }
    if (PrgInstPath.isEmpty() || PrgOptIni.isEmpty()) return 0;
    TMemIniFile all(PrgInstPath + PrgOptIni, TIniEncoding::UTF8);
    return all.ReadInteger(IniOptions, key, 0) & 0xFF;
}

// A child as its folder's listing gives it.
struct TChild {
    TRecId Id = 0;
    TRecFlags F = 0;
    TSecFlags Sec = 0;
    QString Name;
};

// One export from start to file. Checks comes first; Run then walks the tree depth-first, gathers
// lines in FLines, writes side files as it goes, and puts the main file in place only when nothing
// stopped the walk.
class TExportRun {
public:
    TExportRun(const TExchangeOptions& AOptions, TFormMain& AMain) : O(AOptions), Main(AMain) {}
    TExportReport Run();

private:
    bool Checks(TSecFlags& ASec);
    void ExportFolder(TRecId AId, TSecFlags ASec, QString APath, const QString& ALabel, const QString& AName);
    void AddPathRow(const QString& APath);
    bool ExportRow(TRecId AId, bool AIsFolder, QString& APath, const QString& ALabel, TSecFlags ASec);
    QString ExportHistory(const TRec& ARec, const QString& ALabel);
    QString ExportFiles(const TRec& ARec, const QString& ALabel);
    QString ExportSecurity(const TRec& ARec, const QString& ALabel);
    bool WriteSideFile(const QString& AName, const QByteArray& AData);
    void AddLine(const QString& ALine);
    void Problem(const QString& AText) { R.Problems << AText; }
    // Any of the three flags ends the walk; every loop and request checks this.
    bool Stopped() const { return FLost || FAborted || FUnlisted; }
    // With AName set, backslashes are escaped as well, as names need.
    QString Enc(const QString& AText, bool AName = false) const { return EncodeField(AText, FSep, FQ, AName); }

    const TExchangeOptions& O;
    TFormMain& Main;
    TExportReport R;
    QChar FSep, FQ;
    TFormatSettings FFS;
    QStringList FLines;
    // SIDs in the order first seen, for the trailer, with their case-folded forms so that each is
    // kept only once.
    QStringList FSids;
    QSet<QString> FSidKeys;
    // Prefix of the next side file's name; each written side file raises it, so no two share a
    // prefix.
    int FCounter = 0;
    QString FFilesPath;
    // Filled by InitAESKeys only when O.Encrypt is set.
    TAESExpandedKey256 FExKey{}, FDExKey{};
    QString FProgressPrefix, FProgressSuffix;
    // The main file stays pending until Run ends, and the side files stay in FSideFiles so they
    // are committed together with it.
    TPendingFile FMain;
    std::vector<std::unique_ptr<TPendingFile>> FSideFiles;
    // Folders already exported, in case the server lists one twice.
    QSet<TRecId> FVisited;
    bool FLost = false;     // the server stopped answering: nothing more is asked and nothing is written
    bool FAborted = false;  // a local file could not be written
    bool FUnlisted = false; // a folder's contents are unknown: the file would not be a copy of the tree
    QString FStartName;     // the start folder's name as the gate gave it
};

// Reads the start folder and the export level, refuses by level, symbols, columns or target, and
// ends by creating the pending main file. Every refusal returns false, and all but a failed read
// set R.Refused.
bool TExportRun::Checks(TSecFlags& ASec) {
    const int level = ReadExportLevel();
    QString reply;
    const uint32_t code = Main.Msg(msgRec, O.ParentId, subRecGet, QString(), reply);
    if (code != msgOk) {
        Problem(Say(QStringLiteral("sExportStartFailed"), QStringLiteral("The folder to export could not be read (%)."),
                    MsgToStr(code)));
        return false;
    }
    // ASec is reset so that a reply without Sc gives no rights.
    ASec = 0;
    try {
        const ISuperObjectExt start = SO(reply);
        start->IGetIfDef(QStringLiteral("Sc"), ASec);
        start->SGetIfDef(QStringLiteral("Na"), FStartName);
    } catch (const std::exception&) {
        Problem(Say(QStringLiteral("sExportStartFailed"), QStringLiteral("The folder to export could not be read (%)."),
                    MsgToStr(msgErrRead)));
        return false;
    }
    // Level 0 allows any user, 1 only an owner of the start folder, and 2 nobody; a higher value
    // refuses with a problem instead of a box.
    if (level == 1 && !(ASec & secOwner)) {
        ShowMsg(Text(IniImport, QStringLiteral("sExportOnlyForOwners"),
                     QStringLiteral("Export is available only for owners of the records!")),
                MB_ICONINFORMATION);
        R.Refused = true;
        return false;
    }
    if (level == 2) {
        ShowMsg(Text(IniImport, QStringLiteral("sExportNotAllowed"),
                     QStringLiteral("Data export is not allowed by administrator!")),
                MB_ICONINFORMATION);
        R.Refused = true;
        return false;
    }
    if (level > 2) {
        Problem(Say(QStringLiteral("sExportLevelUnknown"),
                    QStringLiteral("The export security level % is not known; nothing was exported."),
                    QString::number(level)));
        R.Refused = true;
        return false;
    }
    FSep = O.Separator();
    FQ = O.Qualifier();
    // Whatever set them (the dialog, the settings, a caller), the header must carry them for the file to be read.
    if (!ExchangeSymbolUsable(FSep) || !ExchangeSymbolUsable(FQ)) {
        ShowMsg(Text(IniImport, QStringLiteral("sSymbolNotUsable"),
                     QStringLiteral("The field separator and the text qualifier must each be one character other "
                                    "than a blank, a line break, a digit, $, %, ^, # or a backslash!")),
                MB_ICONINFORMATION);
        R.Refused = true;
        return false;
    }
    // Refused when both give the same character or both are the tab entry.
    if (ExchangeSymbolsSame(O)) {
        ShowMsg(Text(IniImport, QStringLiteral("sSameSymbol"),
                     QStringLiteral("You can't use the same symbol for the field separator and text qualifier!")),
                MB_ICONINFORMATION);
        R.Refused = true;
        return false;
    }
    // Example: with three columns in use, positions 1, 3 and 2 pass, while 1, 1 and 2 fail.
    if (!O.IndexesValid()) {
        Problem(Say(QStringLiteral("sExportColumns"),
                    QStringLiteral("The column positions are not 1 to %, each once; nothing was exported."),
                    QString::number(O.ColumnCount())));
        R.Refused = true;
        return false;
    }
    const QString notWritable =
        Text(IniRecord, QStringLiteral("sNotWritable"),
             QStringLiteral("Destination folder is not writable. Please select another folder!"));
    const QFileInfo target(O.File);
    // An empty name or a folder is refused before any file is made.
    if (O.File.isEmpty() || target.isDir()) {
        ShowMsg(notWritable, MB_ICONINFORMATION);
        R.Refused = true;
        return false;
    }
    // A batch run overwrites without asking; a symbolic link counts as existing even when it
    // points nowhere.
    if (!O.Batch && (target.exists() || target.isSymLink()) &&
        ShowMsg(Text(IniRecord, QStringLiteral("sFileExists"),
                     QStringLiteral("Destination file already exists. Are you sure you want to rewrite it?")),
                MB_YESNO | MB_ICONWARNING) != IDYES) {
        R.Refused = true;
        return false;
    }
    QString error;
    // mkpath creates missing folders. Only Create sets the error text, so a failed mkpath is shown
    // to the user but not logged.
    if (!QDir().mkpath(target.absolutePath()) || !FMain.Create(O.File, error)) {
        if (!error.isEmpty()) AddLog(QStringLiteral("Export: ") + error, {lgGeneral, lgError});
        ShowMsg(notWritable, MB_ICONINFORMATION);
        R.Refused = true;
        return false;
    }
    return true;
}

// Nothing reaches the target until the end: lines build up in FLines and side files stay pending.
// Only when no flag is set is the main file written, the side files renamed into place, and the
// main file renamed last.
TExportReport TExportRun::Run() {
    TSecFlags sec = 0;
    if (!Checks(sec)) return R;

    // The engine reports a lost server once per request; the run stops at the first.
    TMsgEngine& engine = Main.Engine();
    const TLostConnectionWatch watch(engine, FLost);

    FFS = O.FFS();
    FFilesPath = ExchangeFilesPath(O.File);
    FProgressPrefix = Text(IniImport, QStringLiteral("sExported"), QStringLiteral("Exported")) + QStringLiteral(": ");
    FProgressSuffix = QLatin1Char(' ') + Text(IniRecord, QStringLiteral("sRecords"), QStringLiteral("Records"));
    QString time;
    // O.Clock lets a caller fix the time. The time text written in the header is the same text the
    // encryption keys are made from.
    const QString header = ExchangeHeader(O, O.Clock ? O.Clock() : Now(), &time);
    if (O.Encrypt) InitAESKeys(time.toUtf8(), FExKey, FDExKey);

    AddLine(header);
    // Column titles from the language file, placed by O.Indexes as every row is.
    std::array<QString, ExchangeColumnCount> titles;
    const QStringList lngTitles = ExchangeColumnTitles();
    for (int j = 0; j < ExchangeColumnCount; ++j)
        titles[j] = lngTitles.value(j);
    AddLine(ExchangeJoinRow(titles, O.Indexes, FSep));

    const QString startLabel = O.ParentId == 0 || FStartName.isEmpty()
                                   ? QStringLiteral("\\")
                                   : QLatin1Char('\\') + FStartName + QLatin1Char('\\');
    ExportFolder(O.ParentId, sec, QStringLiteral("\\"), startLabel, FStartName);
    // The trailer is added only to a file that can still be written.
    if (O.Comments && !Stopped()) FLines += ExchangeTrailer(FSids);

    if (FLost) {
        Problem(Say(QStringLiteral("sExportLost"),
                    QStringLiteral("The connection to the server was lost; % was not written."), O.File));
        return R;
    }
    if (FAborted || FUnlisted) return R;

    // The file starts with the UTF-8 byte order mark, joins lines with LF and ends with a line
    // break.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += FLines.join(QLatin1Char('\n')).toUtf8();
    bytes += '\n';
    QString error;
    bool ok = FMain.Write(bytes, error) && FMain.Finish(error);
    // The side files are renamed before the main file, so the main file appears only after all its
    // side files; after any failure R.SideFiles is reported as 0.
    for (auto& side : FSideFiles)
        ok = ok && side->Commit(error);
    ok = ok && FMain.Commit(error);
    if (!ok) {
        Problem(Say(QStringLiteral("sExportWriteFailed"), QStringLiteral("The export could not be written: %"), error));
        R.SideFiles = 0;
        return R;
    }
    R.Written = true;
    return R;
}

// Progress is reported every 11 lines, counting only the lines after the first ExchangeFirstRow.
void TExportRun::AddLine(const QString& ALine) {
    FLines << ALine;
    if (FLines.size() % 11 == 0 && O.OnProgress)
        O.OnProgress(FProgressPrefix + QString::number(FLines.size() - ExchangeFirstRow) + FProgressSuffix);
}

// The folder's own row, then its record rows, then its subfolders: a record row belongs to the folder row above
// it, so a record must never follow a subfolder's rows. AName: the folder's name as its parent's listing gave it.
void TExportRun::ExportFolder(TRecId AId, TSecFlags ASec, QString APath, const QString& ALabel, const QString& AName) {
    if (Stopped()) return;
    // A folder reached a second time is reported and skipped, which also ends any loop in the
    // server's listings.
    if (FVisited.contains(AId)) {
        Problem(Say(QStringLiteral("sExportListedTwice"),
                    QStringLiteral("The folder % was listed twice by the server; it was exported once."), ALabel));
        return;
    }
    FVisited.insert(AId);
    if (!ExportRow(AId, true, APath, ALabel, ASec)) {
        if (Stopped()) return;
        // Its path still heads its contents, so that none of them lands under the folder row above.
        if (AId != 0 && !AName.isEmpty()) APath += Enc(AName, true) + QLatin1Char('\\');
        AddPathRow(APath);
        // For the root only a log line is written, not a problem.
        if (AId != 0)
            Problem(Say(QStringLiteral("sExportFolderFailed"),
                        QStringLiteral("The folder % could not be read; only its path was written."), ALabel));
        else // a server need not keep the root as a record
            AddLog(QStringLiteral("Export: the root folder is not a record of the server; only its path was written."),
                   {lgGeneral});
    }
    QString reply;
    // The listing request carries the user's rights on this folder as Sc.
    const QString params = SO()->IAdd(QStringLiteral("Sc"), ASec).ToJson();
    const uint32_t code = Main.Msg(msgRecsGet, AId, subListAll, params, reply);
    // Checked after the request, so a connection lost during it stops the walk here.
    if (Stopped()) return;
    std::vector<TChild> children;
    try {
        // A refused listing is handled like an unreadable reply and marks the whole run as
        // unlisted.
        if (code != msgOk) throw ESuperObjectError(MsgToStr(code).toStdString());
        const ISuperArrayExt items = SA(reply.isEmpty() ? QStringLiteral("[]") : reply);
        for (int i = 0; i < items->Count(); ++i) {
            const ISuperObjectExt item = items->OGet(i);
            if (!item) continue;
            TChild c;
            item->IGetIfDef(QStringLiteral("I"), c.Id);
            item->IGetIfDef(QStringLiteral("F"), c.F);
            item->IGetIfDef(QStringLiteral("Sc"), c.Sec);
            item->SGetIfDef(QStringLiteral("Na"), c.Name);
            children.push_back(c);
        }
    } catch (const std::exception&) {
        // A file without them would pass for a copy of the tree and replace the last good one.
        Problem(Say(QStringLiteral("sExportListFailed"),
                    QStringLiteral("The contents of the folder % could not be listed; nothing was written."), ALabel));
        FUnlisted = true;
        return;
    }
    const QString base = ALabel.endsWith(QLatin1Char('\\')) ? ALabel : ALabel + QLatin1Char('\\');
    for (const TChild& c : children) {
        if (Stopped()) return;
        // First pass, records: a child needs the Passwords right, no recFolder bit and a non-zero
        // Id. Each gets its own copy of APath, since ExportRow lengthens the path only for
        // folders.
        if (!(c.Sec & secPasswords) || (c.F & recFolder) || c.Id == 0) continue;
        QString path = APath;
        ExportRow(c.Id, false, path, base + c.Name, c.Sec);
    }
    for (const TChild& c : children) {
        if (Stopped()) return;
        // Second pass, folders: every child with the Passwords right and a folder bit recurses
        // with this folder's APath, so each level adds only its own name.
        if (!(c.Sec & secPasswords) || !(c.F & recAnyFolder)) continue;
        ExportFolder(c.Id, c.Sec, APath, base + c.Name + QLatin1Char('\\'), c.Name);
    }
}

// A folder row that holds only its path: the folder's record could not be read.
void TExportRun::AddPathRow(const QString& APath) {
    // Only the Name column is filled; R.Rows still counts the row.
    std::array<QString, ExchangeColumnCount> cells;
    cells[ecName] = APath;
    AddLine(ExchangeJoinRow(cells, O.Indexes, FSep));
    ++R.Rows;
}

// ASec: the user's rights on the item as its folder's listing gave them.
bool TExportRun::ExportRow(TRecId AId, bool AIsFolder, QString& APath, const QString& ALabel, TSecFlags ASec) {
    // Returns false only when the record cannot be loaded. A record without the Read right, or one
    // dropped by a stop, still returns true, which ExportFolder takes as a folder row handled.
    TRec rec;
    if (!Main.LoadRec(AId, rec)) {
        // Folders report their own failure in ExportFolder, and nothing is reported once the run
        // is stopped.
        if (!AIsFolder && !Stopped())
            Problem(Say(QStringLiteral("sExportLoadFailed"),
                        QStringLiteral("The record % could not be read; it was left out."), ALabel));
        return false;
    }
    if (!AIsFolder && !(ASec & secRead)) {
        Problem(Say(QStringLiteral("sExportNoRead"),
                    QStringLiteral("The record % may not be read (no Read right); it was left out."), ALabel));
        return true;
    }
    if (AIsFolder && AId != 0 && !rec.Name.isEmpty()) APath += Enc(rec.Name, true) + QLatin1Char('\\');

    const auto wanted = [this](TExchangeColumn AColumn) { return O.Indexes[AColumn] != 0; };
    const bool isRecord = !AIsFolder;
    std::array<QString, ExchangeColumnCount> cells;
    // Folder rows carry the whole path in the Name column, record rows only their own name.
    cells[ecName] = AIsFolder ? APath : Enc(rec.Name, true);
    // Id 0, the root, gets no login or password.
    if (AId != 0) {
        cells[ecLogin] = Enc(rec.Login);
        QString password = rec.Password;
        // The password is encrypted in place and then held as Latin-1, so each byte is one
        // character; an empty password stays empty.
        if (O.Encrypt && !password.isEmpty()) {
            QByteArray bytes = password.toUtf8();
            AESEncryptShortStr(FExKey, bytes);
            password = QString::fromLatin1(bytes);
        }
        cells[ecPassword] = Enc(password);
    }
    // The URL and the first two custom fields are written only for records.
    if (isRecord) {
        cells[ecUrl] = Enc(rec.Url);
        cells[ecCustom1] = Enc(rec.Custom1);
        cells[ecCustom2] = Enc(rec.Custom2);
    }
    cells[ecComment] = Enc(rec.Comment);
    cells[ecCustom3] = Enc(rec.Custom3);
    // SSH, program and folder each pack four parts into one cell, joined by CR LF, which Enc then
    // turns into its new-line code.
    cells[ecSSH] = Enc(JoinSubFields(rec.Ssh, rec.SshParams, rec.SshLogin, rec.SshPass));
    cells[ecProgram] = Enc(JoinSubFields(rec.Prg, rec.PrgParams, rec.PrgLogin, rec.PrgPass));
    cells[ecFolder] = Enc(JoinSubFields(rec.Fld, rec.FldParams, rec.FldLogin, rec.FldPass));
    cells[ecAdditional] = Enc(rec.Addit);
    cells[ecImage] = Enc(QString::number(rec.Icon));
    // History, security and files need requests and side files, so they are fetched only when
    // their column is exported.
    if (wanted(ecHistory)) cells[ecHistory] = Enc(ExportHistory(rec, ALabel));
    cells[ecCreated] = Enc(ExchangeDateText(rec.Created, FFS));
    cells[ecEdited] = Enc(ExchangeDateText(rec.Edited, FFS));
    // The expiry date is written only when recExpires is set.
    if (rec.F & recExpires) cells[ecExpires] = Enc(ExchangeDateText(rec.Expires, FFS));
    if (wanted(ecSecurity)) cells[ecSecurity] = Enc(ExportSecurity(rec, ALabel));
    if (wanted(ecFiles)) cells[ecFiles] = Enc(ExportFiles(rec, ALabel));
    // A stop during the requests above drops this row.
    if (Stopped()) return true;
    AddLine(ExchangeJoinRow(cells, O.Indexes, FSep));
    ++R.Rows;
    return true;
}

// The history goes to a side file named by the counter, e.g. 3_History, with its line breaks made
// LF, and the cell holds that name. No history bit, a stop, a refused request or a failed write
// each give an empty cell.
QString TExportRun::ExportHistory(const TRec& ARec, const QString& ALabel) {
    if (!(ARec.F & recHasHistory) || Stopped()) return {};
    QString text;
    const uint32_t code = Main.Msg(msgHistory, ARec.Id, subGet, QString(), text);
    if (Stopped()) return {};
    if (code != msgOk) {
        Problem(Say(QStringLiteral("sExportHistoryFailed"),
                    QStringLiteral("The history of % could not be read; it was left out."), ALabel));
        return {};
    }
    const QString name = QString::number(FCounter) + QStringLiteral("_History");
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += SplitLines(text).join(QLatin1Char('\n')).toUtf8();
    if (!WriteSideFile(name, bytes)) return {};
    return name;
}

// Each name in the record's Att list is downloaded and written as <counter>_<name>; the cell lists
// only the names that were written.
QString TExportRun::ExportFiles(const TRec& ARec, const QString& ALabel) {
    if (!(ARec.F & recHasFiles) || Stopped()) return {};
    QStringList names;
    ISuperArrayExt list;
    try {
        list = SA(ARec.Att.isEmpty() ? QStringLiteral("[]") : ARec.Att);
    } catch (const std::exception&) {
        Problem(Say(QStringLiteral("sExportFilesList"),
                    QStringLiteral("The list of files attached to % could not be read; they were left out."), ALabel));
        return {};
    }
    for (int i = 0; i < list->Count() && !Stopped(); ++i) {
        const ISuperObjectExt item = list->OGet(i);
        const QString name = item ? item->SGet(QStringLiteral("N")) : QString();
        const QString what = QStringLiteral("\"%1\" (%2)").arg(name, ALabel);
        // Only the last part of the server's name, and only one the file system takes whole.
        const QString local = TFormMain::LocalFileName(name);
        const QString side = QString::number(FCounter) + QLatin1Char('_') + local;
        // Left out when LocalFileName gives nothing, or when the side file's encoded name is
        // longer than NAME_MAX.
        if (local.isEmpty() ||
            QFile::encodeName(QFileInfo(ExchangeSideFile(FFilesPath, side)).fileName()).size() > NAME_MAX) {
            Problem(Say(QStringLiteral("sExportFileName"),
                        QStringLiteral("The attached file % has a name that cannot name a file; it was left out."),
                        what));
            continue;
        }
        TMemoryStream reply;
        const uint32_t code =
            Main.Msg(msgFile, ARec.Id, subGet, SO()->SAdd(QStringLiteral("Name"), name).ToJson(), &reply);
        // A stop ends the loop, while a refused download only skips this file.
        if (Stopped()) break;
        if (code != msgOk) {
            Problem(Say(QStringLiteral("sExportFileFailed"),
                        QStringLiteral("The attached file % could not be downloaded; it was left out."), what));
            continue;
        }
        const std::vector<uint8_t> data = reply.Bytes();
        // A failed write has already aborted the run, so the loop ends.
        if (!WriteSideFile(side,
                           QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()))))
            break;
        names << side;
    }
    return ExchangeFilesCell(names);
}

// The access list is requested whatever the column settings; a refused or unreadable reply still
// writes the O mark from the record's flags.
QString TExportRun::ExportSecurity(const TRec& ARec, const QString& ALabel) {
    QList<TSec> entries;
    QString text;
    const uint32_t code = Main.Msg(msgSec, ARec.Id, subGet, QString(), text);
    if (Stopped()) return {};
    try {
        if (code != msgOk) throw ESuperObjectError(MsgToStr(code).toStdString());
        // In the server's order, read directly: a merged list would let an inherited entry hide an explicit one.
        const ISuperArrayExt items = SA(text.isEmpty() ? QStringLiteral("[]") : text);
        for (int i = 0; i < items->Count(); ++i)
            if (const ISuperObjectExt item = items->OGet(i)) entries << TSec(item);
    } catch (const std::exception&) {
        Problem(Say(QStringLiteral("sExportSecFailed"),
                    QStringLiteral("The access list of % could not be read; only its own-security mark was written."),
                    ALabel));
        entries.clear();
    }
    QStringList sids;
    // ASids receives the SID of each explicit entry in the cell.
    const QString cell = ExchangeSecurityCell(ARec.F, entries, O.Comments, &sids);
    // Kept once each here, so that the trailer's list stays as short as the set of SIDs.
    for (const QString& sid : sids)
        if (!FSidKeys.contains(sid.toCaseFolded())) {
            FSidKeys.insert(sid.toCaseFolded());
            FSids << sid;
        }
    return cell;
}

// A side file is finished on disk at once but renamed only in Run. A failure aborts the whole run,
// and the counter and R.SideFiles move only on success.
bool TExportRun::WriteSideFile(const QString& AName, const QByteArray& AData) {
    auto file = std::make_unique<TPendingFile>();
    QString error;
    if (!file->Create(ExchangeSideFile(FFilesPath, AName), error) || !file->Write(AData, error) ||
        !file->Finish(error)) {
        Problem(Say(QStringLiteral("sExportWriteFailed"), QStringLiteral("The export could not be written: %"), error));
        FAborted = true;
        return false;
    }
    FSideFiles.push_back(std::move(file));
    ++FCounter;
    ++R.SideFiles;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Options

TExchangeOptions TExchangeOptions::Defaults(const TFormatSettings& ALocale) {
    // Dates and times follow the locale, and every column is in use in its natural order: column j
    // at position j+1.
    TExchangeOptions o;
    o.Locale = ALocale;
    // A null locale separator becomes empty text, which FFS and the header then fill from the
    // locale.
    o.DateSep = ALocale.DateSeparator.isNull() ? QString() : QString(ALocale.DateSeparator);
    o.DateFormat = ALocale.ShortDateFormat;
    o.TimeSep = ALocale.TimeSeparator.isNull() ? QString() : QString(ALocale.TimeSeparator);
    o.TimeFormat = ALocale.ShortTimeFormat;
    for (int j = 0; j < ExchangeColumnCount; ++j)
        o.Indexes[j] = static_cast<uint8_t>(j + 1);
    return o;
}

// A list index in range wins over typed text. The tab entry gives a tab; otherwise the first
// character of the entry or of SepText is used, null when it is empty.
QChar TExchangeOptions::Separator() const {
    const int entry = ExchangeSymbolEntry(SepIndex, SepText);
    if (entry == ExchangeTabEntry) return QLatin1Char('\t');
    return FirstChar(entry >= 0 ? ExchangeSymbols[entry] : SepText);
}

// As Separator, without the tab case.
QChar TExchangeOptions::Qualifier() const {
    const int entry = ExchangeSymbolEntry(QualIndex, QualText);
    return FirstChar(entry >= 0 ? ExchangeSymbols[entry] : QualText);
}

TFormatSettings TExchangeOptions::FFS() const {
    TFormatSettings fs = Locale;
    // An emptied box keeps the locale's value, so that the file always records what it was written with.
    if (!DateSep.isEmpty()) fs.DateSeparator = DateSep.at(0);
    if (!TimeSep.isEmpty()) fs.TimeSeparator = TimeSep.at(0);
    // So does a date format that writes nothing (only quotes, or itself by "ddddd"): the header's date would be
    // empty and the file unreadable.
    if (!DateFormat.isEmpty()) {
        // The format is tried on a copy with date 0; only a format that writes something replaces
        // the locale's.
        TFormatSettings own = fs;
        own.ShortDateFormat = DateFormat;
        if (!FormatDateTime(DateFormat, 0, own).isEmpty()) fs.ShortDateFormat = DateFormat;
    }
    // The time format is taken as given.
    if (!TimeFormat.isEmpty()) fs.ShortTimeFormat = TimeFormat;
    return fs;
}

int TExchangeOptions::ColumnCount() const {
    return static_cast<int>(std::count_if(Indexes.begin(), Indexes.end(), [](uint8_t v) { return v != 0; }));
}

// Valid when the used positions are exactly 1 to n once each, with n at least 1. E.g. 1,0,2
// passes; 1,0,3 fails since 3 is above n = 2, and 1,1 fails as a duplicate.
bool TExchangeOptions::IndexesValid() const {
    const int n = ColumnCount();
    // One slot more than the column count, so that every position up to n can index it directly.
    std::array<bool, ExchangeColumnCount + 1> seen{};
    for (uint8_t v : Indexes) {
        if (v == 0) continue;
        if (v > n || seen[v]) return false;
        seen[v] = true;
    }
    return n > 0;
}

// ---------------------------------------------------------------------------------------------------------------------
// Format

int ExchangeSymbolEntry(int AIndex, const QString& AText) {
    // An index in range wins; otherwise the typed text is looked up in the list, giving -1 when it
    // is not there.
    if (AIndex >= 0 && AIndex < ExchangeSymbols.size()) return AIndex;
    // Typed as "#" and the character, a double quote would open a quoted part of the header.
    return static_cast<int>(ExchangeSymbols.indexOf(AText));
}

bool ExchangeSymbolUsable(QChar ASymbol) {
    if (ASymbol.isNull() || ASymbol == QLatin1Char('\r') || ASymbol == QLatin1Char('\n')) return false;
    // A blank splits the header's codes; half of a surrogate pair is no character (and a whole one would move the
    // codes after it).
    if (ASymbol == QLatin1Char(' ') || ASymbol.isSurrogate()) return false;
    // These would split "$%^#13" and "$%^#92"; a backslash opens and closes the path of every folder row.
    return !QStringLiteral("$%^#0123456789\\").contains(ASymbol);
}

// Both being the tab entry also counts as the same, since Qualifier does not turn that entry into
// a tab.
bool ExchangeSymbolsSame(const TExchangeOptions& AOptions) {
    if (AOptions.Separator() == AOptions.Qualifier()) return true;
    return ExchangeSymbolEntry(AOptions.SepIndex, AOptions.SepText) == ExchangeTabEntry &&
           ExchangeSymbolEntry(AOptions.QualIndex, AOptions.QualText) == ExchangeTabEntry;
}

// True when Checks would pass both symbol tests.
bool ExchangeSymbolsWritable(const TExchangeOptions& AOptions) {
    return ExchangeSymbolUsable(AOptions.Separator()) && ExchangeSymbolUsable(AOptions.Qualifier()) &&
           !ExchangeSymbolsSame(AOptions);
}

// A list entry is written as its two-digit index, e.g. 3 as 03; typed text as # and its first
// character.
QString ExchangeSymbolCode(int AIndex, const QString& AText) {
    const int entry = ExchangeSymbolEntry(AIndex, AText);
    if (entry >= 0) return QStringLiteral("%1").arg(entry, 2, 10, QLatin1Char('0'));
    return QLatin1Char('#') + AText.left(1);
}

uint32_t ExchangeFlags(const TExchangeOptions& AOptions) {
    // Tree, the second encoding and history files are always set; Align and Encrypt add their
    // flags.
    uint32_t flags = xfTree | xfEncodingV2 | xfHistoryFiles;
    if (AOptions.Align) flags |= xfAlign;
    if (AOptions.Encrypt) flags |= xfEncrypted;
    return flags;
}

// The header line is the marker, six quoted date and time settings, the separator and qualifier
// codes with 00 between them, ExchangeFirstRow as two digits, the flags as eight digits, and each
// column's position as two digits. ATime, when given, receives the time text.
QString ExchangeHeader(const TExchangeOptions& AOptions, TDateTime ANow, QString* ATime) {
    const TFormatSettings fs = AOptions.FFS();
    const QString date = FormatDateTime(fs.ShortDateFormat, ANow, fs);
    const QString time = FormatDateTime(fs.LongTimeFormat, ANow, fs);
    if (ATime) *ATime = time;
    // Typed separators go into the header whole, the locale's otherwise.
    const QString dateSep = AOptions.DateSep.isEmpty() ? QString(fs.DateSeparator) : AOptions.DateSep;
    const QString timeSep = AOptions.TimeSep.isEmpty() ? QString(fs.TimeSeparator) : AOptions.TimeSep;
    QString columns;
    for (uint8_t v : AOptions.Indexes)
        columns += QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    const QChar blank = QLatin1Char(' ');
    return ExchangeMarker + Quoted(date) + blank + Quoted(time) + blank + Quoted(dateSep) + blank +
           Quoted(fs.ShortDateFormat) + blank + Quoted(timeSep) + blank + Quoted(fs.ShortTimeFormat) + blank +
           ExchangeSymbolCode(AOptions.SepIndex, AOptions.SepText) + QStringLiteral("00") +
           ExchangeSymbolCode(AOptions.QualIndex, AOptions.QualText) +
           QStringLiteral("%1").arg(ExchangeFirstRow, 2, 10, QLatin1Char('0')) + blank +
           QStringLiteral("%1").arg(ExchangeFlags(AOptions), 8, 10, QLatin1Char('0')) + blank + columns;
}

// Every line break becomes ExchangeNewLine, backslashes in names become ExchangeBackslash, and
// qualifiers are doubled. The cell is wrapped only when it held a qualifier or a separator: with ;
// and ", a;b gives "a;b" and say "x" gives "say ""x""".
QString EncodeField(const QString& AText, QChar ASep, QChar AQ, bool AName) {
    QString out;
    out.reserve(AText.size() + 2);
    bool quote = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // Every kind of line break, so that no cell ever ends its row early.
            if (c == QLatin1Char('\r') && i + 1 < AText.size() && AText.at(i + 1) == QLatin1Char('\n')) ++i;
            out += ExchangeNewLine;
        } else if (AName && c == QLatin1Char('\\')) {
            out += ExchangeBackslash;
        } else if (!AQ.isNull() && c == AQ) {
            out += c;
            out += c;
            quote = true;
        } else {
            out += c;
            if (c == ASep) quote = true;
        }
    }
    // With a null qualifier nothing is wrapped.
    return quote && !AQ.isNull() ? AQ + out + AQ : out;
}

// Trailing empty parts are dropped and inner ones kept: A, empty, C, empty gives A, CR LF, CR LF,
// C.
QString JoinSubFields(const QString& A, const QString& B, const QString& C, const QString& D) {
    const QStringList parts{A, B, C, D};
    qsizetype last = parts.size() - 1;
    while (last >= 0 && parts[last].isEmpty())
        --last;
    return parts.mid(0, last + 1).join(QStringLiteral("\r\n"));
}

// The time is added only when the value has a time part, to the millisecond.
QString ExchangeDateText(TDateTime AValue, const TFormatSettings& AFFS) {
    QString text = FormatDateTime(AFFS.ShortDateFormat, AValue, AFFS);
    if (MilliSecondsBetween(AValue, DateOf(AValue)) != 0)
        text += QLatin1Char(' ') + FormatDateTime(AFFS.LongTimeFormat, AValue, AFFS);
    return text;
}

// The letters come in a fixed order, one per bit: 0x30 gives RW.
QString RightsToLetters(TSecFlags AFlags) {
    static const struct {
        char Letter;
        TSecFlags Bit;
    } letters[] = {{'N', 0x200}, {'R', 0x10},     {'p', 0x800}, {'W', 0x20}, {'D', 0x400},
                   {'C', 0x80},  {'S', 0x100000}, {'O', 0x40},  {'P', 0x100}};
    QString text;
    for (const auto& l : letters)
        if (AFlags & l.Bit) text += QLatin1Char(l.Letter);
    return text;
}

// The cell starts with O when the record has its own security, then ;SID:letters for each entry
// that is not inherited, plus :SID again when comments are on. E.g. own security and one explicit
// read and write entry for S1 gives O;S1:RW.
QString ExchangeSecurityCell(TRecFlags AFlags, const QList<TSec>& AList, bool AComments, QStringList* ASids) {
    QString cell = (AFlags & recOwnSecurity) ? QStringLiteral("O") : QString();
    for (const TSec& e : AList) {
        if (e.F & secInherited) continue;
        cell += QLatin1Char(';') + e.Sid + QLatin1Char(':') + RightsToLetters(e.F);
        if (AComments) cell += QLatin1Char(':') + e.Sid;
        if (ASids) ASids->append(e.Sid);
    }
    return cell;
}

// The names are joined by colons, and a name holding a colon or a double quote is quoted.
QString ExchangeFilesCell(const QStringList& ANames) {
    QStringList parts;
    for (const QString& name : ANames)
        parts << (name.contains(QLatin1Char(':')) || name.contains(QLatin1Char('"')) ? Quoted(name) : name);
    return parts.join(QLatin1Char(':'));
}

// The extension is dropped only if the last dot lies in the file's own name: /a.b/c gives
// /a.b/c.files and /a/c.txt gives /a/c.files.
QString ExchangeFilesPath(const QString& AFile) {
    const qsizetype nameStart = AFile.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = AFile.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= nameStart ? AFile.left(dot) : AFile;
    return base + QStringLiteral(".files");
}

// Joins with a backslash.
QString ExchangeSideFile(const QString& AFilesPath, const QString& AName) {
    return AFilesPath + QLatin1Char('\\') + AName;
}

// Each SID is kept once regardless of case, the first spelling winning, and the SIDs are sorted
// without regard to case. Each is written as SID:SID after ExchangeComments, followed by the fixed
// legend.
QStringList ExchangeTrailer(const QStringList& ASids) {
    QStringList sids;
    for (const QString& sid : ASids)
        if (!std::any_of(sids.begin(), sids.end(),
                         [&](const QString& s) { return s.compare(sid, Qt::CaseInsensitive) == 0; }))
            sids << sid;
    std::sort(sids.begin(), sids.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QStringList lines{ExchangeComments};
    for (const QString& sid : sids)
        lines << sid + QLatin1Char(':') + sid;
    lines << QStringLiteral("Symbols before SID:")
          << QStringLiteral("O: Security settings are not inherited from the parent (Own security)")
          << QStringLiteral("Symbols after SID:")
          << QStringLiteral("N: Navigation; R: Read; p: Passwords; W: Write; D: Delete; C: Create; S: Security; "
                            "O: Owner; P: Private")
          << QStringLiteral("Special symbols encoding:")
          << QStringLiteral("$%^#13 - New line symbol, used for multiline fields: Comment, Custom3, History")
          << QStringLiteral("$%^#92 - Slash(\\) symbol, used for name fields (slash can be used in record and folder "
                            "name");
    return lines;
}

QStringList ExchangeColumnTitles() {
    const QString custom = TLng::Get(IniRecord, QStringLiteral("sCustom"), QStringLiteral("Custom"));
    const auto rec = [](const char* AKey, const char* ADefault) {
        return TLng::Get(IniRecord, QString::fromLatin1(AKey), QString::fromLatin1(ADefault));
    };
    return {rec("sName", "Name"),
            rec("sLogin", "Login"),
            TLng::Get(IniPassword, QStringLiteral("sPassword"), QStringLiteral("Password")),
            rec("sUrl", "Url"),
            rec("sComment", "Comment"),
            custom + QStringLiteral(" 1"),
            custom + QStringLiteral(" 2"),
            custom + QStringLiteral(" 3"),
            rec("sSSH", "SSH"),
            rec("sProgram", "Program"),
            rec("sFolder", "Folder"),
            rec("sAdditional", "Additional"),
            TLng::Get(IniGlobal, QStringLiteral("sImage"), QStringLiteral("Image")),
            rec("sHistory", "History"),
            rec("sCreated", "Created"),
            rec("sEdited", "Edited"),
            rec("sExpires", "Expires"),
            TLng::Get(IniSecurity, QStringLiteral("sSecurity"), QStringLiteral("Security")),
            rec("sFiles", "Files")};
}

// The row has n cells, n being the number of used columns. Each used column's cell goes to its
// position and unused positions stay empty: Indexes 2,0,1 put cell 2 first and cell 0 second.
QString ExchangeJoinRow(const std::array<QString, ExchangeColumnCount>& ACells, const TExchangeIndexes& AIndexes,
                        QChar ASep) {
    const int n = static_cast<int>(std::count_if(AIndexes.begin(), AIndexes.end(), [](uint8_t v) { return v != 0; }));
    QStringList row;
    for (int i = 0; i < n; ++i)
        row << QString();
    for (int j = 0; j < ExchangeColumnCount; ++j)
        if (AIndexes[j] > 0 && AIndexes[j] <= n) row[AIndexes[j] - 1] = ACells[j];
    return row.join(ASep);
}

// ---------------------------------------------------------------------------------------------------------------------
// Export

TExportReport ExportRecords(const TExchangeOptions& AOptions, TFormMain& AMain) {
    try {
        TExportRun run(AOptions, AMain);
        return run.Run();
    } catch (const std::exception& e) {
        // Whatever was prepared is discarded with the run; the previous file stays.
        TExportReport report;
        // A failed run reports only this problem, with Written and Refused unset.
        report.Problems << Say(QStringLiteral("sExportFailed"), QStringLiteral("The export failed: %"),
                               QString::fromLocal8Bit(e.what()));
        return report;
    }
}

void ShowExportProblems(const TExportReport& AReport) {
    if (AReport.Problems.isEmpty()) return;
    // At most 20 problems are listed, then one line with the count of the rest.
    constexpr int shown = 20;
    QStringList lines{
        TLng::Get(IniImport, QStringLiteral("sExportProblems"), QStringLiteral("The export met these problems:"))};
    lines += AReport.Problems.mid(0, shown);
    if (AReport.Problems.size() > shown)
        lines << TLng::Get(IniImport, QStringLiteral("sExportMoreProblems"), QStringLiteral("... and % more."),
                           QString::number(AReport.Problems.size() - shown));
    ShowMsg(lines.join(QLatin1Char('\n')), MB_ICONWARNING);
}

// A batch export starts from the defaults plus the stored settings, exports the whole tree from
// the root and overwrites without asking.
int ExportBatch(const QString& AFile, TFormMain& AMain) {
    TExchangeOptions o = TExchangeOptions::Defaults();
    if (!PrgUSetPath.isEmpty() && !PrgSetIni.isEmpty()) {
        // The export settings the dialog keeps.
        TMemIniFile ini(PrgUSetPath + PrgSetIni, TIniEncoding::UTF8);
        o.Encrypt = ini.ReadBool(IniImport, QStringLiteral("EncryptRecords"), false);
        o.Comments = ini.ReadBool(IniImport, QStringLiteral("AddComments"), false);
        o.Align = ini.ReadBool(IniImport, QStringLiteral("AlignColumns"), false);
        // The stored date and time settings apply only when the system's are switched off.
        if (!ini.ReadBool(IniImport, QStringLiteral("UseSystemDateTime"), true)) {
            o.TimeFormat = ini.ReadString(IniImport, QStringLiteral("TimeFormat"), o.TimeFormat);
            o.DateFormat = ini.ReadString(IniImport, QStringLiteral("DateFormat"), o.DateFormat);
            o.TimeSep = ini.ReadString(IniImport, QStringLiteral("TimeSeparator"), o.TimeSep);
            o.DateSep = ini.ReadString(IniImport, QStringLiteral("DateSeparator"), o.DateSep);
        }
    }
    o.File = AFile;
    o.ParentId = 0;
    o.Batch = true;
    return BatchExitCode(ExportRecords(o, AMain));
}

// Each problem goes to stderr and to the log. The exit code is 2 when nothing was written, 1 when
// the file was written with problems, and 0 when it was written without any.
int BatchExitCode(const TExportReport& AReport) {
    for (const QString& problem : AReport.Problems) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(PrgName), problem.toLocal8Bit().constData());
        AddLog(QStringLiteral("Export: ") + problem, {lgGeneral, lgError});
    }
    if (!AReport.Written) return 2;
    return AReport.Problems.isEmpty() ? 0 : 1;
}
