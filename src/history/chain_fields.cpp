#include "history/chain_fields.h"

#include "history/columns.h"

#include <algorithm>

namespace tamvero::history::chain {

namespace {

// The columns of an analysis as the chain hashes them, in this order, each with its encoding:
// I an integer, T a text, B bytes. The query that reads them lists them the same way, but for the
// bytes, which follow the kit lot there (analysis_columns).
struct Column {
    const char* name;
    char type;
};

constexpr Column ANALYSIS_HASHED[] = {
    {"id", 'I'},           {"recorded_at", 'T'},     {"source_path", 'T'},
    {"file_name", 'T'},    {"file_size", 'I'},       {"sha256", 'T'},
    {"program_name", 'T'}, {"program_version", 'T'}, {"program_revision", 'T'},
    {"last_error", 'I'},   {"samples_pane", 'T'},    {"qc_pane", 'T'},
    {"qc_marks", 'T'},     {"no_ntc", 'I'},          {"no_repetitions_pko", 'I'},
    {"good_targets", 'T'}, {"poor_targets", 'T'},    {"result_targets", 'T'},
    {"raw", 'B'},
};

constexpr Column WRITTEN_FILE_HASHED[] = {
    {"id", 'I'},        {"analysis_id", 'I'}, {"kind", 'T'},
    {"path", 'T'},      {"sha256", 'T'},      {"operator_name", 'T'},
    {"test_date", 'T'}, {"recorded_at", 'T'}, {"reissue_of", 'I'},
};
// A written file chained before version 4 has no reissue mark, before version 7 no author, before
// version 8 no signer.
constexpr std::size_t FILE_FIELDS_BEFORE_AUTHOR = std::size(WRITTEN_FILE_HASHED);
constexpr std::size_t FILE_FIELDS_BEFORE_REISSUE = FILE_FIELDS_BEFORE_AUTHOR - 1;
constexpr std::size_t FILE_FIELDS_BEFORE_SIGNER = FILE_FIELDS_BEFORE_AUTHOR + 1;

// The fields of an analysis chained before version 3: the columns, samples and result rows. A
// record of such a link has no kit lot and no control values.
constexpr std::size_t FIELDS_BEFORE_LOT = std::size(ANALYSIS_HASHED) + 2;
// The fields of an analysis chained before version 4: no notices, no control failures.
constexpr std::size_t FIELDS_BEFORE_NOTICES = FIELDS_BEFORE_LOT + 2;
// The fields of an analysis chained before version 7: no author.
constexpr std::size_t FIELDS_BEFORE_AUTHOR = FIELDS_BEFORE_NOTICES + 2;
// A kit lot chained before version 7: no author.
constexpr std::size_t LOT_FIELDS_BEFORE_AUTHOR = 4;

// A column's field: texts and bytes, which may be large, hashed where they lie.
Field field_of(const char* name, const QVariant& v, char type) {
    if (v.isNull()) {
        return {name, null_value()};
    }
    switch (type) {
    case 'I':
        return {name, integer(v.toLongLong())};
    case 'T':
        return text_field(name, v.toString());
    default:
        return bytes_field(name, v.toByteArray());
    }
}

} // namespace

QString hashed_analysis_select(int version) {
    return QStringLiteral("SELECT %1, raw FROM analyses").arg(analysis_columns(version));
}

const QString HASHED_CONTROL_SELECT =
    QStringLiteral("SELECT analysis_id, target, accepted, ntc_amplified, pko_cqs FROM control_values");

QByteArray encoded_row(qint64 position, const QString& sample, const QString& marks) {
    return list({integer(position), text(sample), text(marks)});
}

QByteArray encoded_control(const QSqlQuery& q) {
    return encoded_control(q.value(1), q.value(2), q.value(3), q.value(4));
}

QByteArray encoded_control(const QVariant& target, const QVariant& accepted, const QVariant& ntc_amplified,
                           const QVariant& pko_cqs) {
    return list({text(target.toString()), integer(accepted.toLongLong()), integer(ntc_amplified.toLongLong()),
                 text(pko_cqs.toString())});
}

namespace {

template <typename Row> std::vector<QVariant> hashed_values_of(const Row& value) {
    std::vector<QVariant> out;
    out.reserve(RAW_COLUMN + 1);
    for (int i = 0; i < KIT_LOT_COLUMN; ++i) {
        out.push_back(value(i));
    }
    out.push_back(value(RAW_COLUMN));
    out.push_back(value(KIT_LOT_COLUMN));
    out.push_back(value(NOTICES_COLUMN));
    out.push_back(value(QC_FAILURES_COLUMN));
    out.push_back(value(AUTHOR_COLUMN));
    return out;
}

} // namespace

std::vector<QVariant> hashed_values(const QSqlQuery& q) {
    return hashed_values_of([&q](int i) { return q.value(i); });
}

std::vector<QVariant> hashed_values(const std::vector<QVariant>& row) {
    return hashed_values_of([&row](int i) { return row[static_cast<std::size_t>(i)]; });
}

std::vector<Field> analysis_fields(const std::vector<QVariant>& values, QStringList samples,
                                   const std::vector<QByteArray>& rows, const EncodedControls& controls) {
    std::vector<Field> fields;
    std::size_t i = 0;
    for (const Column& c : ANALYSIS_HASHED) {
        fields.push_back(field_of(c.name, values[i++], c.type));
    }
    std::sort(samples.begin(), samples.end(), CodePointLess{});
    std::vector<QByteArray> names;
    for (const QString& s : samples) {
        names.push_back(text(s));
    }
    fields.push_back({"samples", list(names)});
    fields.push_back({"result_rows", list(rows)});
    fields.push_back(field_of("kit_lot", values[i], 'T'));
    std::vector<QByteArray> targets;
    for (const auto& entry : controls) {
        targets.push_back(entry.second);
    }
    fields.push_back({"control_values", list(targets)});
    fields.push_back(field_of("notices", values[i + 1], 'T'));
    fields.push_back(field_of("qc_failures", values[i + 2], 'T'));
    fields.push_back(field_of("author", values[i + 3], 'T'));
    return fields;
}

std::vector<Field> written_file_fields(const QSqlQuery& q) {
    std::vector<Field> fields;
    int i = 0;
    for (const Column& c : WRITTEN_FILE_HASHED) {
        fields.push_back(field_of(c.name, q.value(i++), c.type));
    }
    fields.push_back(field_of("author", q.value(i), 'T'));
    fields.push_back(field_of("signer_sha256", q.value(i + 1), 'T'));
    fields.push_back(field_of("signer_subject", q.value(i + 2), 'T'));
    return fields;
}

QString hashed_lot_select(int version) {
    return QStringLiteral("SELECT id, analysis_id, kit_lot, recorded_at, %1 FROM kit_lots")
        .arg(version >= 7 ? QStringLiteral("author") : QStringLiteral("NULL AS author"));
}

std::vector<Field> kit_lot_fields(const QSqlQuery& q) {
    return {{"id", integer(q.value(0).toLongLong())},
            {"analysis_id", integer(q.value(1).toLongLong())},
            {"kit_lot", text(q.value(2).toString())},
            {"recorded_at", text(q.value(3).toString())},
            field_of("author", q.value(4), 'T')};
}

const QString HASHED_POLICY_SELECT =
    QStringLiteral("SELECT id, release_required, self_release_allowed, westgard_holds_release, author, "
                   "recorded_at FROM lab_policy");

std::vector<Field> policy_fields(const QSqlQuery& q) {
    return {{"id", integer(q.value(0).toLongLong())},
            {"release_required", integer(q.value(1).toLongLong())},
            {"self_release_allowed", integer(q.value(2).toLongLong())},
            {"westgard_holds_release", integer(q.value(3).toLongLong())},
            field_of("author", q.value(4), 'T'),
            {"recorded_at", text(q.value(5).toString())}};
}

const QString HASHED_STATE_SELECT = QStringLiteral(
    "SELECT id, analysis_id, state, replaced_by, reason, comment, acknowledgements, self_release,"
    " author, recorded_at FROM analysis_states");

std::vector<Field> state_fields(const QSqlQuery& q) {
    return {{"id", integer(q.value(0).toLongLong())},
            {"analysis_id", integer(q.value(1).toLongLong())},
            {"state", text(q.value(2).toString())},
            field_of("replaced_by", q.value(3), 'I'),
            {"reason", text(q.value(4).toString())},
            {"comment", text(q.value(5).toString())},
            {"acknowledgements", text(q.value(6).toString())},
            {"self_release", integer(q.value(7).toLongLong())},
            field_of("author", q.value(8), 'T'),
            {"recorded_at", text(q.value(9).toString())}};
}

std::vector<Field> note_fields(const QString& note) {
    return {{"note", text(note)}};
}

QStringList completed_digests(const QString& kind, QStringList stored) {
    const auto count = static_cast<std::size_t>(stored.size());
    if (kind == QLatin1String("analysis") && count == FIELDS_BEFORE_LOT) {
        // Chained before the kit lot and the control values were kept: the record has neither.
        stored.push_back(sha256_hex(null_value()));
        stored.push_back(sha256_hex(list({})));
    }
    if (kind == QLatin1String("analysis") && (count == FIELDS_BEFORE_LOT || count == FIELDS_BEFORE_NOTICES)) {
        // Chained before the notices and the control failures were kept: the record has none.
        stored.push_back(sha256_hex(null_value()));
        stored.push_back(sha256_hex(null_value()));
    }
    if (kind == QLatin1String("analysis") &&
        (count == FIELDS_BEFORE_LOT || count == FIELDS_BEFORE_NOTICES || count == FIELDS_BEFORE_AUTHOR)) {
        // Chained before authors were kept: nobody is named.
        stored.push_back(sha256_hex(null_value()));
    }
    if (kind == QLatin1String("written_file") && count == FILE_FIELDS_BEFORE_REISSUE) {
        // Chained before reissues were marked: the file is a first issue.
        stored.push_back(sha256_hex(null_value()));
    }
    if (kind == QLatin1String("written_file") &&
        (count == FILE_FIELDS_BEFORE_REISSUE || count == FILE_FIELDS_BEFORE_AUTHOR)) {
        stored.push_back(sha256_hex(null_value()));
    }
    if (kind == QLatin1String("written_file") &&
        (count == FILE_FIELDS_BEFORE_REISSUE || count == FILE_FIELDS_BEFORE_AUTHOR ||
         count == FILE_FIELDS_BEFORE_SIGNER)) {
        // Chained before signers were kept: the file is not signed.
        stored.push_back(sha256_hex(null_value()));
        stored.push_back(sha256_hex(null_value()));
    }
    if (kind == QLatin1String("kit_lot") && count == LOT_FIELDS_BEFORE_AUTHOR) {
        stored.push_back(sha256_hex(null_value()));
    }
    return stored;
}

} // namespace tamvero::history::chain
