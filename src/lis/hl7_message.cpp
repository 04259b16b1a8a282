// The HL7 v2.5.1 ORU^R01 of one analysis: the message most laboratory information systems take
// from analysers and analysis software.
//
// Layout (one message per analysis; per test sample one PATIENT_RESULT group):
//   MSH  ORU^R01^ORU_R01, control ID, processing P, version 2.5.1, character set in MSH-18
//   PID  PID-3 the specimen identifier under the lab's system; nothing else is known of a patient
//   ORC  RE, placer order number the specimen identifier, filler order number it under the
//        program's namespace, order status CM
//   OBR  the same order numbers, OBR-4 LOINC 51969-4 "Genetic analysis report", OBR-7 the test
//        date, OBR-22 the moment of the message, OBR-25 the result status (table 0123)
//   NTE  the export file, the kit lot, the history's chain head, the data notices, the targets
//        that failed the run's controls
//   OBX  per analysed target one group, OBX-4 the group's number: 69548-6 "Genetic variant
//        assessment" as CWE with the LOINC answer (LA9633-4 Present, LA9634-2 Absent, LA11884-6
//        Indeterminate, LA18198-4 No call) and the mark as its original text, followed by NTEs
//        for the reason of an "Н/О" and the notices that may change the result; then 48018-6 the
//        gene (HGNC:3236), 81252-9 the target as the protocol names it, 48005-3 the protein change
//        (HGVS) where the kit names one; OBX-11 the result status (table 0085), OBX-14 the test
//        date, OBX-16 the operator
//   SPM  the specimen identifier (placer and filler)
// The variant's gene, name and protein change go in OBXs of the assessment's group, as the HL7 v2
// genetic test result messages group them by sub-ID.
//
// The result status follows the release state, as the FHIR bundle's status does (OBX-11 / OBR-25):
//   no release required  F / F   (the message as it always was)
//   not released yet     P / P
//   released             F / F
//   a correction's       C / C   the replacement's results, for the same orders: the order numbers
//                                come from the specimen identifiers, so the same samples are the
//                                same orders and the LIS replaces what it holds
//   withdrawn            W / C   "post original as wrong"; table 0123 has no such status, and C
//                                ("correction to results") keeps the order, where X would cancel it
//   replaced             W / C   the corrected analysis's own results are wrong: the replacement's
//                                message carries the ones that stand
#include "lis/lis_export.h"

#include "core/call.h"
#include "core/catalogue.h"
#include "core/notices.h"
#include "core/text.h"

#include <array>

namespace tamvero {

namespace {

const QString FILLER_NAMESPACE = QStringLiteral("TAMVERO-EGFR");

// OBX-11 (table 0085) and OBR-25 (table 0123) of results in this release state.
struct ResultStatus {
    QString observation;
    QString order;
};

ResultStatus result_status(OutputStatus status) {
    switch (status) {
    case OutputStatus::Preliminary:
        return {QStringLiteral("P"), QStringLiteral("P")};
    case OutputStatus::Corrected:
        return {QStringLiteral("C"), QStringLiteral("C")};
    case OutputStatus::EnteredInError:
    case OutputStatus::Replaced:
        return {QStringLiteral("W"), QStringLiteral("C")};
    case OutputStatus::AsAlways:
    case OutputStatus::Final:
        break;
    }
    return {QStringLiteral("F"), QStringLiteral("F")};
}

QString hex_escape(char16_t c) {
    return QStringLiteral("\\X%1\\").arg(QString::number(c, 16).toUpper().rightJustified(2, u'0'));
}

// What a Unicode character is written as in Windows-1251: its byte, or 0 when it has none.
char cp1251_byte(char16_t c) {
    static const std::array<char16_t, 128> high = [] {
        std::array<char16_t, 128> table{};
        QString decoded;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = char(b);
            decode_as(QByteArrayView(&byte, 1), ExportEncoding::Windows1251, decoded);
            table[b - 0x80] = decoded.isEmpty() ? 0 : decoded.front().unicode();
        }
        return table;
    }();
    if (c < 0x80) {
        return char(c);
    }
    for (int i = 0; i < 128; ++i) {
        if (high[i] == c && c != 0) {
            return char(0x80 + i);
        }
    }
    return 0;
}

// The message in Windows-1251: a character the code page lacks becomes its nearest ASCII text
// (the minus sign a hyphen) or "?".
QByteArray to_cp1251(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (const char b = cp1251_byte(c); b != 0 || c == 0) {
            out += b;
        } else if (c == u'\u2212') {
            out += '-';
        } else if (c == u'\u2264') {
            out += "<=";
        } else if (c == u'\u2265') {
            out += ">=";
        } else {
            out += '?';
        }
    }
    return out;
}

QString hl7_date(const QDate& date) {
    return date.toString(QStringLiteral("yyyyMMdd"));
}

// "20240514165000+0300": to the second with the offset it was taken at.
QString hl7_moment(const QDateTime& moment) {
    const QDateTime t = moment.toOffsetFromUtc(moment.offsetFromUtc());
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyyMMddHHmmss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// A segment of escaped fields; each field's components already escaped and joined.
QString segment(const QString& name, const QStringList& fields) {
    return name + u'|' + fields.join(u'|');
}

QString components(const QStringList& escaped) {
    QStringList parts = escaped;
    while (!parts.isEmpty() && parts.back().isEmpty()) {
        parts.pop_back();
    }
    return parts.join(u'^');
}

// A CWE of plain texts: identifier, text, coding system; original text (CWE-9) when given.
QString cwe(const QString& code, const QString& text, const QString& system, const QString& original = {}) {
    return components(
        {hl7_escape(code), hl7_escape(text), hl7_escape(system), {}, {}, {}, {}, {}, hl7_escape(original)});
}

// The fields of a segment up to the last one given: fields[n - 1] is field n.
QStringList fields_of(std::initializer_list<std::pair<int, QString>> given) {
    QStringList out;
    for (const auto& [number, value] : given) {
        while (out.size() < number) {
            out.push_back(QString());
        }
        out[number - 1] = value;
    }
    return out;
}

QString nte(int set_id, const QString& text) {
    return segment(QStringLiteral("NTE"), {QString::number(set_id), QStringLiteral("L"), hl7_escape(text)});
}

} // namespace

QString hl7_escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'|':
            out += QStringLiteral("\\F\\");
            break;
        case u'^':
            out += QStringLiteral("\\S\\");
            break;
        case u'&':
            out += QStringLiteral("\\T\\");
            break;
        case u'~':
            out += QStringLiteral("\\R\\");
            break;
        case u'\\':
            out += QStringLiteral("\\E\\");
            break;
        default:
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
                out += c < 0x100 ? hex_escape(c) : QStringLiteral(" ");
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::optional<QByteArray> oru_r01(const Outcome& outcome, const LisExport& e, QString* error) {
    if (const std::optional<QString> refusal = lis_refusal(outcome, e)) {
        if (error) {
            *error = *refusal;
        }
        return std::nullopt;
    }
    const Hl7Settings& s = e.hl7;
    const QDateTime moment = e.exported_at.isValid() ? e.exported_at : QDateTime::currentDateTime();
    const QString date = hl7_date(*lis_test_date(e.date_exp));
    const QString system = e.identifier_system.isEmpty() ? DEFAULT_IDENTIFIER_SYSTEM : e.identifier_system;
    const QString control_id = e.control_id.isEmpty() ? new_control_id() : e.control_id;
    const bool utf8 = s.charset == Hl7Charset::Utf8;
    const ResultStatus status = result_status(e.release.status);

    QStringList segments;
    // MSH-1 is the field separator itself, MSH-2 the encoding characters: written as they are.
    segments.push_back(QStringLiteral("MSH|^~\\&|") + fields_of({{1, hl7_escape(s.sending_application)},
                                                                 {2, hl7_escape(s.sending_facility)},
                                                                 {3, hl7_escape(s.receiving_application)},
                                                                 {4, hl7_escape(s.receiving_facility)},
                                                                 {5, hl7_moment(moment)},
                                                                 {7, QStringLiteral("ORU^R01^ORU_R01")},
                                                                 {8, hl7_escape(control_id)},
                                                                 {9, QStringLiteral("P")},
                                                                 {10, QStringLiteral("2.5.1")},
                                                                 {16, utf8 ? QStringLiteral("UNICODE UTF-8")
                                                                           : QStringLiteral("WINDOWS-1251")}})
                                                          .join(u'|'));

    // What every order of the message carries: the file, the kit lot, the chain, the notices and
    // the failed controls.
    QStringList order_notes;
    {
        QString source = QStringLiteral("Файл экспорта прибора: %1").arg(e.source.file_name);
        if (e.source.sha256) {
            source += QStringLiteral("; SHA-256: %1").arg(*e.source.sha256);
        }
        if (e.source.bytes >= 0) {
            source += QStringLiteral("; размер: %1 байт").arg(e.source.bytes);
        }
        order_notes.push_back(source);
    }
    if (!e.kit_lot.trimmed().isEmpty()) {
        order_notes.push_back(QStringLiteral("Серия набора: %1").arg(e.kit_lot.trimmed()));
    }
    order_notes.push_back(
        e.chain.state == ChainAnchor::State::Head
            ? QStringLiteral("Голова цепочки истории: %1").arg(chain_head_text(e.chain.head, true))
            : chain_anchor_text(e.chain));
    for (const DataNotice& n : outcome.notices) {
        order_notes.push_back(notice_lead(n) + QStringLiteral(": ") + n.text);
    }
    for (const QcFailure& f : outcome.qc_failures) {
        order_notes.push_back(QStringLiteral("Контроль качества ПЦР не пройден по Мишени %1: %2.")
                                  .arg(targets_names_for_report(f.target), qc_failure_text(f)));
    }

    const QString operator_xcn = components({{}, hl7_escape(e.operator_name)});
    const QStringList& targets = outcome.result_targets;
    int set_id = 0;
    for (const ResultRow& row : outcome.result_rows) {
        std::vector<qsizetype> analysed;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const std::optional<Mark> mark = mark_of(row.marks[i]);
            if (mark && variant_answer(*mark)) {
                analysed.push_back(i);
            }
        }
        if (analysed.empty()) {
            continue; // not tested for any target
        }
        ++set_id;
        const QString id = hl7_escape(row.name);
        const QString placer = components({id, {}, hl7_escape(system), QStringLiteral("URI")});
        const QString filler = components({id, FILLER_NAMESPACE});
        segments.push_back(segment(
            QStringLiteral("PID"),
            fields_of(
                {{1, QString::number(set_id)},
                 {3,
                  components(
                      {id, {}, {}, QStringLiteral("&") + hl7_escape(system) + QStringLiteral("&URI")})}})));
        segments.push_back(segment(
            QStringLiteral("ORC"),
            fields_of({{1, QStringLiteral("RE")}, {2, placer}, {3, filler}, {5, QStringLiteral("CM")}})));
        segments.push_back(
            segment(QStringLiteral("OBR"),
                    fields_of({{1, QStringLiteral("1")},
                               {2, placer},
                               {3, filler},
                               {4, cwe(QStringLiteral("51969-4"), QStringLiteral("Genetic analysis report"),
                                       QStringLiteral("LN"))},
                               {7, date},
                               {22, hl7_moment(moment)},
                               {25, status.order}})));
        int note_id = 0;
        for (const QString& text : order_notes) {
            segments.push_back(nte(++note_id, text));
        }
        int obx = 0;
        int group = 0;
        for (const qsizetype i : analysed) {
            const QString& target = targets[i];
            const QString& mark = row.marks[i];
            const Mark called = *mark_of(mark);
            LoincAnswer answer = *variant_answer(called);
            const bool no_call = called == Mark::Failure &&
                                 std::any_of(outcome.qc_failures.begin(), outcome.qc_failures.end(),
                                             [&](const QcFailure& f) { return f.target == target; });
            if (no_call) {
                answer = no_call_answer();
            }
            const QString sub_id = QString::number(++group);
            auto add_obx = [&](const QString& code, const QString& name, const QString& value) {
                segments.push_back(
                    segment(QStringLiteral("OBX"), fields_of({{1, QString::number(++obx)},
                                                              {2, QStringLiteral("CWE")},
                                                              {3, cwe(code, name, QStringLiteral("LN"))},
                                                              {4, sub_id},
                                                              {5, value},
                                                              {11, status.observation},
                                                              {14, date},
                                                              {16, operator_xcn}})));
            };
            add_obx(QStringLiteral("69548-6"), QStringLiteral("Genetic variant assessment"),
                    cwe(answer.code, answer.display, QStringLiteral("LN"), mark));
            int obx_note = 0;
            if (const QString reason = failure_reason(outcome, row.name, target, mark); !reason.isEmpty()) {
                segments.push_back(nte(++obx_note, reason));
            }
            if (const QString concern = cell_concern_text(outcome.notices, row.name, target);
                !concern.isEmpty()) {
                segments.push_back(nte(++obx_note, concern));
            }
            add_obx(QStringLiteral("48018-6"), QStringLiteral("Gene studied [ID]"),
                    cwe(QStringLiteral("HGNC:3236"), QStringLiteral("EGFR"), QStringLiteral("HGNC")));
            add_obx(QStringLiteral("81252-9"), QStringLiteral("Discrete genetic variant"),
                    cwe({}, {}, {}, targets_names_for_report(target)));
            if (const QString hgvs = protein_hgvs(target); !hgvs.isEmpty()) {
                add_obx(QStringLiteral("48005-3"), QStringLiteral("Amino acid change (pHGVS)"),
                        cwe(hgvs, {}, QStringLiteral("HGVS")));
            }
        }
        segments.push_back(segment(QStringLiteral("SPM"),
                                   fields_of({{1, QStringLiteral("1")},
                                              {2, components({id + QStringLiteral("&&") + hl7_escape(system) +
                                                                  QStringLiteral("&URI"),
                                                              id + u'&' + FILLER_NAMESPACE})}})));
    }
    const QString message = segments.join(u'\r') + u'\r';
    return utf8 ? message.toUtf8() : to_cp1251(message);
}

} // namespace tamvero
