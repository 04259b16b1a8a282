// The links of the chain as record_chain keeps them: a new link after the last one, in the
// transaction of the record it is made for; the link of an analysis or a written file from its
// stored fields; the chain's first link over the records a history held before it; and the links
// read back in order.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace tamvero::history::chain {

// Adds the link of one record after the chain's last: its position, the previous link's hash and
// its own. The caller holds the write lock (Connection::begin_write).
bool append_link(const QSqlDatabase& db, const QString& kind, qint64 record_id, const QString& recorded_at,
                 const QString& note, const QStringList& digests, QString& error);
// The moment to record a new record at, under the write lock: the one it was made at, or the last
// link's when that is later (another program's record came first), so that every record's moment
// lies between the link before its own and its own.
std::optional<QString> moment_for_record(const QSqlDatabase& db, const QString& made_at, QString& error);
// The link of the stored analysis id (read with the columns of schema version), or of the written
// file id. An analysis just written gives its raw bytes as its INSERT bound them (bytes, or NULL):
// they are hashed as they are, not read back whole from the database.
bool link_analysis(const QSqlDatabase& db, int version, qint64 id, QString& error,
                   const QVariant* bound_raw = nullptr);
bool link_written_file(const QSqlDatabase& db, int version, qint64 id, QString& error);
// The link of the kit lot id given to an analysis after its load.
bool link_kit_lot(const QSqlDatabase& db, int version, qint64 id, QString& error);
// The link of a change of the lab's policy (kind `policy`) and of a state of an analysis (`state`).
bool link_policy(const QSqlDatabase& db, qint64 id, QString& error);
bool link_state(const QSqlDatabase& db, qint64 id, QString& error);
// Starts the chain of a history that had none: its first link, whose note says how many records
// were there already, then a link for each of them as they are now (analyses, then written files).
bool start_chain(const QSqlDatabase& db, const QString& applied_at, QString& error);
// The note of the chain's first link, which the records made before it follow.
QString chain_start_note(qint64 analyses, qint64 files);

// One link as record_chain keeps it.
struct Link {
    qint64 position = 0;
    QString kind;
    qint64 record_id = 0;
    QString recorded_at;
    QString note;
    QStringList digests;
    QString content;
    QString previous;
    QString hash;
    bool seen = false; // its record was found (verify)
};

// The chain's links in the order of their positions; nothing when they cannot be read.
std::optional<std::vector<Link>> read_links(const QSqlDatabase& db, QString& error);
// The last link's position and hash; 0 and an empty text for an empty chain.
std::optional<std::pair<qint64, QString>> last_link(const QSqlDatabase& db, QString& error);

} // namespace tamvero::history::chain
