// The two PDF protocols of a finished, successful analysis.
#pragma once

#include "core/run_state.h"

#include <QString>

namespace tamvero {

// Registers the report faces from memory under the family the protocols ask for. Once per
// program run, after the QGuiApplication exists and before any protocol is written.
void register_report_fonts();

struct WriteOutcome {
    bool ok = false;
    QString error; // why the file could not be written, in the user's language; empty when ok
};

// Summary report: every test sample in one table, 22 / 17 / 12 rows per page.
// The file at f is written whole or not at all (a temporary file beside it, then a rename).
WriteOutcome write_result_to_pdf(RunState& rs, const QString& f, const QString& o, const QString& d);

// Per-sample report: one page per test sample.
WriteOutcome write_result_by_sample_to_pdf(RunState& rs, const QString& f, const QString& o, const QString& d);

} // namespace tamvero
