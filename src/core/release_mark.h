// What an output says of its results' release: preliminary before a second person released them,
// final after, corrected when they replace an analysis corrected by them, entered in error after a
// withdrawal. Only where the lab's policy requires a release; otherwise every output is as it
// always was (AsAlways). The history works the mark out (history/release.h); the protocols and
// the LIS exports print it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamvero {

enum class OutputStatus {
    AsAlways,       // release not required: every output as it always was
    Preliminary,    // not released yet
    Final,          // released
    Corrected,      // released, and replacing an analysis of the same samples
    EnteredInError, // withdrawn
    Replaced,       // corrected: replaced by a later analysis
};

struct ReleaseMark {
    OutputStatus status = OutputStatus::AsAlways;
    qint64 analysis_id = 0;
    QString author; // the account that recorded the analysis
    // The release: who reviewed and released, when, and whether it was the author (the lab's
    // policy allowing it).
    QString releaser;
    QDateTime released_at; // UTC
    bool self_release = false;
    // Corrected: the analysis replaced, when it was recorded, and why.
    std::optional<qint64> replaces;
    QDateTime replaced_recorded_at; // UTC
    QString correction_reason;
    // Withdrawn or replaced: why, and (replaced) by which analysis.
    QString ending_reason;
    std::optional<qint64> replaced_by;
};

// FHIR's DiagnosticReport and Observation status: "final" (also AsAlways), "preliminary",
// "corrected", "entered-in-error"; "cancelled" for results a later analysis replaced.
QString fhir_status(OutputStatus status);
// The CSV's status cell: "предварительные", "выпущены", "исправлены", "отозваны", "заменены";
// empty for AsAlways.
QString status_word(OutputStatus status);
// The protocols' lines that say it, above the footer's other lines; none for AsAlways.
// "Предварительные результаты: не выпущены" before the release; after it who performed the
// analysis (operator and account) and who reviewed and released it, when; a correction's
// "ИСПРАВЛЕННЫЙ ПРОТОКОЛ" with the protocol it replaces and why.
QStringList release_lines(const ReleaseMark& mark, const QString& operator_name);

} // namespace tamvero
