// The fields of each kind of record as the chain hashes them, in their fixed order, encoded from
// the values as stored (README, "The hash chain"): an analysis's columns, samples, result rows, kit
// lot, control values, notices and control failures; a written file's columns; the note of a
// `schema` or `repair` link. What a link made by an earlier schema version holds is completed here
// too, so that its record can be compared field by field.
#pragma once

#include "history/chain.h"

#include "core/text.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <vector>

namespace tamvero::history::chain {

// The analyses with every column the chain hashes, the raw bytes last (after analysis_columns).
QString hashed_analysis_select(int version);
// control_values with every column the chain hashes.
extern const QString HASHED_CONTROL_SELECT;

// One result row as the chain encodes it: position, sample, marks (as stored).
QByteArray encoded_row(qint64 position, const QString& sample, const QString& marks);
// The control values of one target (a row of HASHED_CONTROL_SELECT) as the chain encodes them:
// target, accepted, NTC amplified (integers as stored) and PKO's Cq values (the JSON text as stored);
// from the query, or from that row's values but the analysis's id.
QByteArray encoded_control(const QSqlQuery& q);
QByteArray encoded_control(const QVariant& target, const QVariant& accepted, const QVariant& ntc_amplified,
                           const QVariant& pko_cqs);
// An analysis's control values by target, in code-point order.
using EncodedControls = std::map<QString, QByteArray, CodePointLess>;

// The values of one row of hashed_analysis_select in the order the chain hashes them: its
// columns up to the result targets, the raw bytes, then the kit lot, the notices and the control
// failures. The row as the query holds it, or its values as read, column by column.
std::vector<QVariant> hashed_values(const QSqlQuery& q);
std::vector<QVariant> hashed_values(const std::vector<QVariant>& row);

// An analysis's fields: its columns (hashed_values), then its samples (code-point order), its
// result rows, its kit lot, its control values (by target, code-point order), its notices and its
// control failures (the JSON texts as stored).
std::vector<Field> analysis_fields(const std::vector<QVariant>& values, QStringList samples,
                                   const std::vector<QByteArray>& rows, const EncodedControls& controls);
// A written file's fields, from a row of written_file_select.
std::vector<Field> written_file_fields(const QSqlQuery& q);
// The columns of kit_lots as the chain hashes them (of that schema version), and a row of it as its
// fields: id, analysis_id, kit_lot, recorded_at, author.
QString hashed_lot_select(int version);
std::vector<Field> kit_lot_fields(const QSqlQuery& q);
// A change of the lab's policy (lab_policy) and a state of an analysis (analysis_states), each with
// every column in the order of its table.
extern const QString HASHED_POLICY_SELECT;
std::vector<Field> policy_fields(const QSqlQuery& q);
extern const QString HASHED_STATE_SELECT;
std::vector<Field> state_fields(const QSqlQuery& q);
// The one field of a `schema` or `repair` link.
std::vector<Field> note_fields(const QString& note);

// The field digests a link of that kind holds, completed with the digests of what its record had
// not when the link was made by an earlier schema version: no kit lot (NULL) and no control values
// (an empty list) before version 3, no notices and no control failures (NULL) before version 4, no
// reissue mark (NULL) of a written file before version 4, no author (NULL) before version 6, no
// signer (NULL) of a written file before version 8.
QStringList completed_digests(const QString& kind, QStringList stored);

} // namespace tamvero::history::chain
