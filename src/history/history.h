// The analysis history: an append-only record of every load and of every file written from it,
// in an SQLite file or a PostgreSQL database. The analysis never waits on it and never fails
// because of it: every operation reports failure in its result and error(), never by throwing.
#pragma once

#include "core/qc_trend.h"
#include "history/location.h"
#include "history/record.h"
#include "history/release.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamvero::history {

class Connection;
struct OutboxMessage;

// The schema this program writes. A database whose schema_version is higher is refused untouched.
// Version 2 added the hash chain (record_chain) and the guards against REPLACE; version 3 the
// kit lot and the control values of the trend; version 4 the data notices and the failed controls
// of each analysis and the reissue mark of each written file; version 5 the kit lots given to an
// analysis after its load (kit_lots); version 6 the trend's own rows (trend_points); version 7 the
// author of every record, the lab's policy (lab_policy) and the states of each analysis
// (analysis_states); version 8 the signer of each signed protocol; version 9 the outbox of the
// messages to the LIS (lis_messages, lis_events).
inline constexpr int SCHEMA_VERSION = 9;

// Writing opens the history as the analysis does: creating and migrating it, mending its guards.
// Reading (history list, show, verify) opens it read-only and changes nothing: not even a missing
// file is created.
enum class Access { Write, Read };

// One thing `verify` found. analysis_id names the analysis it belongs to (0: none, a link of the
// chain or a guard of the database).
struct Discrepancy {
    qint64 analysis_id = 0;
    QString text;
};

// What walking the whole chain found.
struct ChainReport {
    qint64 links = 0;
    qint64 analyses = 0;
    qint64 written_files = 0;
    QString head; // the last link's SHA-256; empty for an empty chain
    qint64 head_position = 0;
    std::vector<Discrepancy> problems;
    QStringList notes; // how the chain began, guards mended on the way
};

// What the list of past analyses is narrowed to. Texts match as parts of the name in any letter
// case (Cyrillic too); the moments bound the recording time (from inclusive, until exclusive).
struct Filter {
    QString sample;
    QString file_name;
    std::optional<QDateTime> from;
    std::optional<QDateTime> until;
    int limit = 0; // the newest this many; 0: all
};

// The outcome of checking one stored analysis against its bytes.
struct Verification {
    qint64 id = 0;
    QString path;
    QStringList problems; // empty when the record holds
    // What is worth knowing without being a discrepancy: a record of another revision of the
    // program that this one words otherwise.
    QStringList notes;
};

class History {
  public:
    // Opens the history at location, creating it and applying the migrations it lacks. Nothing
    // (and the reason in *error, in the user's language) when it cannot be opened or is newer
    // than this program.
    static std::unique_ptr<History> open(const Location& location, QString* error,
                                         Access access = Access::Write);
    // The same from the text of a location (a path or a postgresql:// URI).
    static std::unique_ptr<History> open(const QString& location, QString* error,
                                         Access access = Access::Write);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    const Location& location() const { return location_; }
    // Why the last operation failed, in the user's language.
    const QString& error() const { return error_; }
    // The schema version as stored; 0 for a database that holds none of the history's tables
    // (opened for reading: opened for writing, such a database is given them).
    int schema_version() const { return version_; }
    // What opening found wrong and mended (guards of the database re-created), in the user's
    // language; the chain records it as well.
    const QStringList& notices() const { return notices_; }

    // Writes one load in one transaction: the analysis, its samples and its result rows, all or
    // nothing. The new record's id, or nothing; *recorded_at, when given, the moment the record
    // keeps: the load's own, or later when the chain's last link was (what the analysis's
    // identity is taken from, analysis_identity).
    std::optional<qint64> record_load(const AnalysisRecord& record, QDateTime* recorded_at = nullptr);
    // Writes the record of a file written from the analysis record.analysis_id.
    std::optional<qint64> record_written_file(const WrittenFile& file);
    // Appends the kit lot given to the analysis analysis_id after its load (a record of its own in
    // the chain; the analysis's own record stays as it was). The new record's id, or nothing.
    std::optional<qint64> record_kit_lot(qint64 analysis_id, const QString& kit_lot);

    // The outbox of the messages to the LIS (outbox.h): a message of the written HL7 file
    // written_file_id queued for destination (a control ID already there gives its message,
    // *queued false); an outcome of sending it appended; the messages, the unsettled ones only
    // when pending_only; the written HL7 file with these bytes' SHA-256 and its analysis.
    std::optional<qint64> queue_message(qint64 analysis_id, qint64 written_file_id, const QString& control_id,
                                        const QString& destination, const QByteArray& message, bool* queued);
    std::optional<qint64> record_sending(qint64 message_id, const QString& outcome, const QString& detail);
    std::optional<std::vector<OutboxMessage>> outbox_messages(bool pending_only);
    // Each analysis's sending state: the last outcome of its newest message ("queued" when none
    // was appended yet), by analysis id; an analysis with no message has none. One query.
    std::optional<std::map<qint64, QString>> sending_states();
    std::optional<std::pair<qint64, qint64>> written_message_file(const QString& sha256);
    // The analyses that pass the filter, newest first, without their raw bytes.
    std::optional<std::vector<AnalysisRecord>> list(const Filter& filter = {});
    // Every analysis id, oldest first.
    std::optional<std::vector<qint64>> analysis_ids();
    // One analysis with its raw bytes; nothing when there is none with that id (error() empty)
    // or it cannot be read.
    std::optional<AnalysisRecord> analysis(qint64 id);
    // The files written from one analysis, oldest first.
    std::optional<std::vector<WrittenFile>> written_files(qint64 analysis_id);

    // Checks the whole history: its tables and columns, every record's fields against the
    // digests of its link, every link's hash and its place after the one before, that no link is
    // missing and every record has one, each record's moment between the link before its own and
    // its own, a written file only of an analysis that passed (a reissue only of that analysis),
    // that the database's guards are there as created. With each_verified, every analysis is also
    // re-run over its stored bytes (verify_record, on all cores) and each outcome handed to it,
    // oldest first, on the calling thread. With expected_head, also that a link with that hash is
    // part of the chain: nothing up to it was rewritten. Nothing when the history cannot be read.
    std::optional<ChainReport> verify(const std::function<void(const Verification&)>& each_verified,
                                      const QString& expected_head = {});

    // ---- Review and release (README, "Review and release") ----
    // Who this history's records are made by now: the OS account and host (SQLite), or the role
    // the server says is logged in (session_user).
    std::optional<QString> identity();
    // The lab's policy in force, and a change of it appended (on PostgreSQL only the owner of the
    // tables may add one).
    std::optional<Policy> policy();
    std::optional<qint64> record_policy(const Policy& policy);
    // The states of one analysis, oldest first.
    std::optional<std::vector<StateRecord>> states(qint64 analysis_id);
    // What a release of the analysis asks to be acknowledged (its notices, the run's Westgard
    // rejections under the policy, its failed controls).
    std::optional<ReleaseDemands> release_demands(qint64 analysis_id);
    // A release, a withdrawal and a correction, each refused (error()) when its rules say no,
    // looked at again under the write lock; on PostgreSQL the server holds them to the same rules.
    std::optional<qint64> release(const ReleaseRequest& request);
    std::optional<qint64> withdraw(qint64 analysis_id, const QString& reason);
    std::optional<qint64> correct(qint64 analysis_id, qint64 replacement_id, const QString& reason);
    // The state every output of the analysis reads (the policy's release_required with it).
    std::optional<ReleaseStatus> release_status(qint64 analysis_id);
    // The successful analyses without a state yet, newest first.
    std::optional<std::vector<AnalysisRecord>> pending();

    // The chain's last link: its position and hash (0 and an empty text for an empty chain).
    std::optional<std::pair<qint64, QString>> head();

    // The analyses with control values that the trend of options needs (of its targets, of all
    // when none; the runs of its shown period with the few before it the rules look back on and the
    // runs of the baselines; every run when no period is shown), in recording order. Read from the
    // trend's own rows by target and moment: the stored exports are never read.
    std::optional<std::vector<trend::RecordedRun>> trend_runs(const trend::Options& options = {});
    // The targets the trend has runs of, in catalogue order: a step of the key each.
    std::optional<QStringList> trend_targets();
    // Whether the target has a run in the trend recorded before moment (one step of the key).
    std::optional<bool> trend_runs_before(const QString& target, const QDateTime& moment);
    // The first earlier analysis of the export with this SHA-256 than the analysis `id`: its number
    // and moment; nothing when there is none (or it cannot be read: error()).
    std::optional<std::pair<qint64, QDateTime>> earlier_load(const QString& sha256, qint64 id);

  private:
    History(const Location& location, Access access);

    Location location_;
    std::unique_ptr<Connection> connection_; // the parts of the history work on it
    QString error_;
    int version_ = 0;
    QStringList notices_;
};

// The SQL that sets a PostgreSQL database up for a lab: an owner role that owns the history's
// tables and a writer role (the one the program logs in as) that may only read and add to them;
// then the tables, their guards and the chain's first link. For an administrator to run (psql,
// or `history init-postgres --run`).
// The group roles of a lab's staff: analysts record analyses and files (the writer's rights),
// reviewers may also record releases, withdrawals and corrections.
struct StaffGroups {
    QString analysts = QStringLiteral("tamvero_analysts");
    QString reviewers = QStringLiteral("tamvero_reviewers");
};
QStringList postgres_setup_statements(const QString& owner, const QString& writer,
                                      const StaffGroups& groups = {});
// The GRANTs that make staff roles that exist already members of a group.
QStringList postgres_grant_statements(const StaffGroups& groups, const QStringList& analysts,
                                      const QStringList& reviewers);
// Runs statements on the database at location, in one transaction; why not in *error.
bool run_postgres_statements(const QString& location, const QStringList& statements, QString* error);
// Runs those statements on the database at location, as the user the location names (who must
// be allowed to create roles). False, and why in *error, when any of them fails: nothing is left
// half done but the roles. A database that holds a history already is opened for writing
// instead: one of an older schema is taken forward as the owner of its tables, and the grants
// its writers had from an earlier set-up are brought to this one's (the statements run into
// *changed_grants).
bool set_up_postgres(const QString& location, const QString& owner, const QString& writer, QString* error,
                     QStringList* changed_grants = nullptr);

// What the program says when a file loaded now was analysed before: "Файл run1.txt уже
// анализировался: № 3, 2026-12-16 10:31" (the first analysis of the same bytes, local time).
QString earlier_load_text(const QString& file_name, qint64 id, const QDateTime& recorded_at);

// The query of History::trend_runs for the runs of one target in a period (for its plan to be
// looked at).
QString trend_query(bool pg);

// Recomputes the SHA-256 of the stored bytes and re-runs the analysis over them; a problem for
// every difference from what was stored: everything the load derives, and the control values
// when the record keeps them (stored_controls; nothing for a record made before they were kept).
Verification verify_record(const AnalysisRecord& stored,
                           const std::optional<trend::RunControls>& stored_controls = std::nullopt);

} // namespace tamvero::history
