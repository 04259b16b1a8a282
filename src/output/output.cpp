#include "output/output.h"

#include "lis/lis_export.h"
#include "report/fonts.h"
#include "report/protocols.h"
#include "report/trend_report.h"
#include "sign/pades.h"

#include "core/file_name.h"
#include "core/source.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <QSysInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvero::output {

const std::vector<KindInfo>& kinds() {
    static const std::vector<KindInfo> all = {
        {Kind::SummaryPdf, QStringLiteral("summary_pdf"), ReportKind::Summary, true},
        {Kind::PerSamplePdf, QStringLiteral("per_sample_pdf"), ReportKind::PerSample, true},
        {Kind::Fhir, QStringLiteral("fhir"), ReportKind::Summary, false},
        {Kind::Csv, QStringLiteral("csv"), ReportKind::Summary, false},
        {Kind::Hl7, QStringLiteral("hl7"), ReportKind::Summary, false},
    };
    return all;
}

const KindInfo& info(Kind kind) {
    for (const KindInfo& k : kinds()) {
        if (k.kind == kind) {
            return k;
        }
    }
    return kinds().front();
}

SaveCheck check(const Outcome& outcome, Kind kind, const QString& operator_name, const QString& date_field) {
    return check_save_request(outcome, operator_name, date_field, info(kind).refusals);
}

namespace {

// The document's name in a refusal (accusative, genitive).
std::pair<QString, QString> document_names(Kind kind) {
    if (info(kind).painted) {
        return {QStringLiteral("протокол"), QStringLiteral("протокола")};
    }
    return {LIS_DOCUMENT_NAME, QStringLiteral("экспорта для ЛИС")};
}

// The stamp of a protocol made now for the request: its issue, the kit lot, the history's chain.
ProtocolStamp stamp_of(const Outcome& outcome, const Request& request) {
    ProtocolStamp stamp = stamp_now(outcome.source);
    stamp.reissue_of = request.reissue_of;
    stamp.kit_lot = request.kit_lot.trimmed();
    stamp.chain = request.chain;
    stamp.release = request.release;
    return stamp;
}

bool signs(const Request& request) {
    return request.signer != nullptr && info(request.kind).painted;
}

// A protocol signed before it is written: the line of the signature on its last page, then the
// signature's update appended to the rendered file.
BuiltBytes build_signed_protocol(const Outcome& outcome, const Request& request, const SaveRequest& req,
                                 QString* notice) {
    ProtocolStamp stamp = stamp_of(outcome, request);
    sign::SignOptions options;
    options.moment = stamp.made_at;
    options.tsa_url = request.tsa_url;
    options.tsa_optional = request.tsa_optional;
    stamp.signature_line = sign::visible_line(request.signer->certificate(), options.moment);
    register_report_fonts();
    const BuiltBytes rendered = request.kind == Kind::SummaryPdf
                                    ? result_pdf(outcome, req.name_oper, req.date_exp, stamp)
                                    : result_by_sample_pdf(outcome, req.name_oper, req.date_exp, stamp);
    if (!rendered.bytes) {
        return rendered;
    }
    const sign::Signed signed_pdf = sign::sign_pdf(*rendered.bytes, *request.signer, options);
    if (!signed_pdf.ok) {
        return {std::nullopt, QStringLiteral("Протокол не подписан и не записан: %1").arg(signed_pdf.error)};
    }
    *notice = signed_pdf.notice;
    return {signed_pdf.pdf, {}};
}

BuiltBytes build_file(const Outcome& outcome, const Request& request, const SaveRequest& req,
                      QString* notice) {
    if (signs(request)) {
        return build_signed_protocol(outcome, request, req, notice);
    }
    const ProtocolStamp stamp = stamp_of(outcome, request);
    switch (request.kind) {
    case Kind::SummaryPdf:
        register_report_fonts(); // once per run; a second call does nothing
        return result_pdf(outcome, req.name_oper, req.date_exp, stamp);
    case Kind::PerSamplePdf:
        register_report_fonts();
        return result_by_sample_pdf(outcome, req.name_oper, req.date_exp, stamp);
    case Kind::Fhir:
    case Kind::Csv:
    case Kind::Hl7:
        break;
    }
    LisExport e;
    e.operator_name = req.name_oper;
    e.date_exp = req.date_exp;
    e.source = outcome.source;
    e.exported_at = QDateTime::currentDateTime();
    e.kit_lot = request.kit_lot.trimmed();
    e.chain = request.chain;
    e.release = request.release;
    e.analysis_id = analysis_identity(outcome, request.recorded_at);
    e.identifier_system = request.identifier_system;
    e.account = os_account();
    e.hl7 = request.hl7;
    e.control_id = request.control_id;
    const LisFormat format = request.kind == Kind::Fhir  ? LisFormat::Fhir
                             : request.kind == Kind::Csv ? LisFormat::Csv
                                                         : LisFormat::Hl7;
    return lis_export_bytes(outcome, e, format);
}

// What a path names: the file (device and inode, after links) when there is one, else where it
// would be made (the real path of its folder and its name; after links, as a write through a
// link to a file not there yet makes the file the link names).
struct FileKey {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    QString where;
    mode_t mode = 0;

    bool same_as(const FileKey& o) const {
        return exists ? o.exists && device == o.device && inode == o.inode : !o.exists && where == o.where;
    }
};

FileKey key_of(const QString& path) {
    FileKey key;
    struct stat status {};
    if (!path.isEmpty() && ::stat(encode_file_name(path).constData(), &status) == 0) {
        key.exists = true;
        key.device = status.st_dev;
        key.inode = status.st_ino;
        key.mode = status.st_mode;
        return key;
    }
    QFileInfo info(path);
    // A chain of links longer than the system follows names no file that could be written.
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops) {
        info = QFileInfo(info.symLinkTarget());
    }
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    key.where = (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
    return key;
}

QString shown(const QString& path) {
    return visible_controls(QDir::toNativeSeparators(path));
}

} // namespace

Printed print(const Outcome& outcome, const Request& request, QPagedPaintDevice& device) {
    Printed out;
    const Kind kind = request.kind;
    const SaveCheck checked = check(outcome, kind, request.operator_name, request.date_field);
    if (checked.refusal) {
        out.refusal = *checked.refusal;
        return out;
    }
    const bool per_sample = kind == Kind::PerSamplePdf;
    out.kind = per_sample ? QStringLiteral("per_sample_print") : QStringLiteral("summary_print");
    register_report_fonts();
    QString error;
    std::optional<Protocol> p =
        per_sample
            ? build_per_sample_protocol(outcome, checked.request.name_oper, checked.request.date_exp, &error)
            : build_summary_protocol(outcome, checked.request.name_oper, checked.request.date_exp, &error);
    if (!p) {
        out.error = error;
        return out;
    }
    stamp_protocol(p->doc, stamp_of(outcome, request), checked.request.name_oper.trimmed());
    const RenderResult pdf = render_pdf(p->doc);
    const RenderResult printed = pdf.ok ? render_pages(p->doc, device) : pdf;
    if (!printed.ok) {
        out.error = printed.error;
        return out;
    }
    out.ok = true;
    out.pages = printed.layout.page_count();
    out.sha256 = sha256_hex(pdf.pdf);
    return out;
}

QString os_account() {
    const struct passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr || user->pw_name == nullptr || *user->pw_name == '\0') {
        return {};
    }
    const QString host = QSysInfo::machineHostName();
    const QString name = QString::fromLocal8Bit(user->pw_name);
    return host.isEmpty() ? name : name + u'@' + host;
}

std::vector<Kept> history_files(const QString& sqlite_path) {
    const QString what = QStringLiteral("файл истории анализов");
    std::vector<Kept> out;
    // SQLite opens the database the links lead to and keeps its journals beside that file: a
    // history given through a link has its journals where the link does not stand.
    QStringList databases = {sqlite_path};
    const FileKey opened = key_of(sqlite_path);
    const QString resolved = opened.exists ? QFileInfo(sqlite_path).canonicalFilePath() : opened.where;
    if (!resolved.isEmpty() && resolved != sqlite_path) {
        databases.push_back(resolved);
    }
    for (const QString& database : databases) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            out.push_back({database + QLatin1String(suffix), what});
        }
    }
    return out;
}

std::optional<QString> target_refusal(const QString& path, const std::vector<Kept>& keep) {
    const FileKey target = key_of(path);
    if (target.exists && S_ISDIR(target.mode)) {
        return QStringLiteral("Файл %1 не записан: это папка, а не файл.").arg(shown(path));
    }
    if (target.exists && !S_ISREG(target.mode)) {
        return QStringLiteral("Файл %1 не записан: по этому пути находится не обычный файл, а устройство, "
                              "канал или сокет.")
            .arg(shown(path));
    }
    for (const Kept& k : keep) {
        if (!k.path.isEmpty() && target.same_as(key_of(k.path))) {
            return QStringLiteral("Файл %1 не записан: это %2 (%3).").arg(shown(path), k.what, shown(k.path));
        }
    }
    return std::nullopt;
}

Prepared prepare(const Outcome& outcome, const Request& request) {
    Prepared prepared{request, {}, {}};
    Written& out = prepared.checked;
    const SaveCheck checked = check(outcome, request.kind, request.operator_name, request.date_field);
    out.request = checked.request;
    if (checked.refusal) {
        out.refusal = checked.refusal;
        return prepared;
    }
    std::vector<Kept> keep = request.keep;
    keep.push_back({outcome.source.path, QStringLiteral("исходный файл анализа")});
    if (const std::optional<QString> refusal = target_refusal(request.path, keep)) {
        out.refusal = refusal;
        return prepared;
    }
    BuiltBytes built = build_file(outcome, request, checked.request, &out.notice);
    if (!built.bytes) {
        out.error = built.error;
        return prepared;
    }
    const auto [what, whose] = document_names(request.kind);
    if (const std::optional<WriteOutcome> refused = path_refusal(request.path, what, whose)) {
        out.error = refused->error;
        return prepared;
    }
    prepared.bytes = std::move(*built.bytes);
    out.ok = true;
    return prepared;
}

Written commit(const Prepared& prepared, const Recorder& record) {
    Written out = prepared.checked;
    if (!out.ok) {
        return out;
    }
    const WriteOutcome written =
        save_atomically(prepared.request.path, prepared.bytes, document_names(prepared.request.kind).first);
    if (!written.ok) {
        out.ok = false;
        out.error = written.error;
        return out;
    }
    if (record) {
        record(info(prepared.request.kind).history_name, prepared.request.path, out.request,
               signs(prepared.request) ? std::optional(prepared.request.signer->certificate())
                                       : std::nullopt);
    }
    return out;
}

Written write(const Outcome& outcome, const Request& request, const Recorder& record) {
    return commit(prepare(outcome, request), record);
}

std::vector<Written> write_all(const Outcome& outcome, const std::vector<Request>& requests,
                               const Recorder& record) {
    std::vector<Prepared> prepared;
    bool all_ready = true;
    std::vector<Kept> earlier;
    for (const Request& given : requests) {
        Request request = given;
        request.keep.insert(request.keep.end(), earlier.begin(), earlier.end());
        earlier.push_back(
            {given.path, QStringLiteral("файл, в который записывается и другой файл этой команды")});
        prepared.push_back(prepare(outcome, request));
        all_ready = all_ready && prepared.back().checked.ok;
    }
    std::vector<Written> out;
    for (const Prepared& p : prepared) {
        if (all_ready) {
            out.push_back(commit(p, record));
        } else {
            Written held = p.checked;
            held.ok = false;
            out.push_back(held);
        }
    }
    return out;
}

Written write_trend_report(const std::vector<trend::Series>& trend, const TrendReportRequest& request) {
    Written out;
    if (const std::optional<QString> refusal = target_refusal(request.path, request.keep)) {
        out.refusal = refusal;
        return out;
    }
    register_report_fonts();
    const WriteOutcome written = write_document(
        build_trend_report(trend, request.history, request.selection, QDateTime::currentDateTime()),
        request.path, QStringLiteral("отчёт"), QStringLiteral("отчёта"));
    if (!written.ok) {
        out.error = written.error;
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace tamvero::output
