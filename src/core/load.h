// The one road of an export file: everything the load command does after the user has chosen
// the file. The window and the command line both call it; neither repeats it. What they get
// back is the load's outcome (core/outcome.h); the run state stays inside the pipeline.
#pragma once

#include "core/outcome.h"
#include "core/panes.h"
#include "core/qc_table.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamvero {

// What to load: a file, or bytes already in memory that came from it (a stored export being
// re-run; path then names the file they came from, for the file-name message and for the rules
// that go by the name).
struct LoadRequest {
    QString path;
    std::optional<QByteArray> bytes;
    bool keep_raw = false; // keep the analysed bytes in the outcome (the history stores them)
};

// Loads and analyses, showing the messages in panes and the QC drawings in table as they come,
// and returns everything the load learnt as one value.
Outcome load(const LoadRequest& request, Panes& panes, QcTable& table);
// The same with panes and table held as text only.
Outcome load(const LoadRequest& request);

// The folder that holds a file, as the path writes it ("/" for a file at the root); "./" when
// the path has no folder part. The load and save folders are remembered this way.
QString folder_of(const QString& path);

} // namespace tamvero
