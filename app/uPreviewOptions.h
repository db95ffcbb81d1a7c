#pragma once
// Settings of the attached-file preview: [Options] ExcludeExts and SizeToPreview of the per-user "Settings.ini",
// read once per run before the main window exists (TFormMain::LoadPreviewOptions; the options dialog writes them,
// and a change counts from the next start).

#include <QString>

#include <cstdint>

// Extensions whose files are never previewed, separated by ";".
extern QString ExcludeExts;
// The largest part of a file loaded for the preview, in KB; 0 = the whole file.
extern int32_t SizeToPreview;
