// What the history's chain suites share: the fixtures they record, the real command line run in a
// process of its own (`history verify` above all), a history on either backend for each case,
// and a chained history taken back to an older schema version as that version's program left it.
#pragma once

#include "history/history.h"
#include "support/history_backend.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tamvero::testing {

inline const QString kData = QStringLiteral(TAMVERO_TEST_DATA "/analysis/");
inline const QString kPassing = kData + QStringLiteral("passing_run.txt");
inline const QString kFailing = kData + QStringLiteral("no_header.txt");

// The record of a load of path, with its bytes.
history::AnalysisRecord load_record(const QString& path);
QByteArray file_bytes(const QString& path);
// A file standing for a protocol just written (the history reads back only its bytes); false when
// it cannot be written.
bool write_protocol_stub(const QString& path);

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// The real command line, in a process of its own, with an environment of the test's choosing.
CliRun run_cli(const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// `history verify` of the history at location, with the head kept earlier when one is given.
CliRun verify(const QString& location, const QString& head = {});

// Every table of the history dropped, as someone with the database's password would.
extern const std::vector<const char*> kDropEverySqlite;
extern const char* const kDropEveryPostgres;

// A history of its own for each case, on the backend of the parameter.
class ChainHistory : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override;
    bool pg() const { return GetParam() == Backend::Postgres; }

    std::unique_ptr<history::History> open_history(history::Access access = history::Access::Write);
    // A clean history: analyses 1 (kit lot A-17) and 2 passed, 3 failed; a protocol written from
    // analysis 1. Its chain's head.
    QString record_clean_history();
    // A message to the LIS from an HL7 file written from analysis 1, queued in h and each outcome
    // of sending it appended; nothing (and the test failed) when any of it is refused.
    std::optional<qint64> queue_sent_message(history::History& h, const std::vector<const char*>& outcomes);
    // Statements run past the program, on a connection of their own.
    void exec_all(const std::vector<const char*>& statements);
    qint64 count(const QString& sql);

    std::unique_ptr<ScratchHistory> scratch = std::make_unique<ScratchHistory>(GetParam());
    QTemporaryDir dir;
};

// The history as the program of schema version 2 or 3 left it: no notices, no control failures,
// no reissue marks (and at 2 no kit lots, no control values), every analysis's link over the fields
// of that version only (the first 21 or 23) and every written file's over its first 8, its chain
// hashed anew from there on as that program hashed it; its guards as they were. meanwhile: what
// that program may have left otherwise, run while the guards are down, before the chain is hashed.
void take_history_back(ScratchHistory& s, int version, const QStringList& meanwhile = {});

} // namespace tamvero::testing
