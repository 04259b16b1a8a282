#include "history/verify.h"

#include "history/chain.h"
#include "history/chain_fields.h"
#include "history/chain_links.h"
#include "history/columns.h"
#include "history/connection.h"
#include "history/guards.h"
#include "history/outbox.h"
#include "history/schema.h"
#include "history/trend_store.h"

#include "core/chain_head.h"
#include "core/source.h"
#include "core/text.h"

#include <QRegularExpression>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tamvero::history {

namespace {

using chain::Link;

QString link_kind_text(const QString& kind) {
    if (kind == QLatin1String("kit_lot")) {
        return QStringLiteral("о серии набора");
    }
    if (kind == QLatin1String("policy")) {
        return QStringLiteral("о политике выпуска");
    }
    if (kind == outbox::MESSAGE_LINK) {
        return QStringLiteral("сообщения для ЛИС");
    }
    if (kind == outbox::EVENT_LINK) {
        return QStringLiteral("об отправке сообщения для ЛИС");
    }
    if (kind == QLatin1String("state")) {
        return QStringLiteral("о состоянии анализа");
    }
    return kind == QLatin1String("analysis") ? QStringLiteral("анализа")
                                             : QStringLiteral("записанного файла");
}

// The kinds of link that stand for a record of the history's tables.
bool record_link(const QString& kind) {
    return kind == QLatin1String("analysis") || kind == QLatin1String("written_file") ||
           kind == QLatin1String("kit_lot") || kind == QLatin1String("policy") ||
           kind == QLatin1String("state") || kind == outbox::MESSAGE_LINK || kind == outbox::EVENT_LINK;
}

// The names of the fields whose digests differ (all of them when the counts differ).
QStringList differing_fields(const std::vector<chain::Field>& fields, const QStringList& actual,
                             const QStringList& stored) {
    QStringList out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto at = static_cast<qsizetype>(i);
        if (at >= stored.size() || stored[at] != actual[at]) {
            out.push_back(QString::fromLatin1(fields[i].name));
        }
    }
    return out;
}

void add_problem(ChainReport& report, qint64 analysis_id, const QString& text) {
    report.problems.push_back(Discrepancy{analysis_id, text});
}

qint64 count_of(const QSqlDatabase& db, const QString& sql, QString& error, bool* ok) {
    Statement q(db, sql, error);
    *ok = q.exec() && q.query().next();
    return *ok ? q.query().value(0).toLongLong() : 0;
}

// The schema version from which on the writers record each record at a moment no earlier than
// the chain's last link.
constexpr int FIRST_VERSION_WITH_ORDERED_MOMENTS = 6;

// How many records the chain's first link says were there before the chain began: they were
// linked after it, with moments of their own from before it.
qint64 records_before_chain(const QString& first_note) {
    static const QRegularExpression counts(QStringLiteral("анализов: (\\d+), записанных файлов: (\\d+)"));
    const QRegularExpressionMatch m = counts.match(first_note);
    return m.hasMatch() ? m.captured(1).toLongLong() + m.captured(2).toLongLong() : 0;
}

// Runs job(i) for every i below count on every core the process may run on; returns when all
// have run.
void on_all_cores(std::size_t count, const std::function<void(std::size_t)>& job) {
    const std::size_t threads =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, QThread::idealThreadCount())));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            job(i);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
}

// The links in order, each against the one before it and against its own content; the head
// asked for among them. Returns where the link of each record (kind, id) lies in links.
std::map<std::pair<QString, qint64>, std::size_t>
check_links(const std::vector<Link>& links, const QString& expected_head, bool chained, ChainReport& report) {
    std::map<std::pair<QString, qint64>, std::size_t> link_of;
    qint64 expected_position = 1;
    QString previous = chain::GENESIS;
    bool head_found = false;
    // The full hash, or the "N:HEX" a protocol or an export carries (see core/chain_head.h).
    const std::optional<HeadReference> wanted = parse_chain_head(expected_head);
    for (std::size_t i = 0; i < links.size(); ++i) {
        const Link& l = links[i];
        const QString at = QStringLiteral("звено № %1").arg(l.position);
        if (l.position != expected_position) {
            add_problem(report, 0,
                        l.position == expected_position + 1
                            ? QStringLiteral("в цепочке нет звена № %1").arg(expected_position)
                            : QStringLiteral("в цепочке нет звеньев № %1–%2")
                                  .arg(expected_position)
                                  .arg(l.position - 1));
        }
        if (l.previous != previous) {
            add_problem(report, 0,
                        QStringLiteral("%1 не продолжает звено перед ним: цепочка разорвана").arg(at));
        }
        if (chain::content_hash(l.digests) != l.content) {
            add_problem(report, 0,
                        QStringLiteral("%1: SHA-256 содержимого не сходится с SHA-256 полей").arg(at));
        }
        if (chain::link_hash(l.position, l.kind, l.record_id, l.recorded_at, l.note, l.content, l.previous) !=
            l.hash) {
            add_problem(report, 0, QStringLiteral("%1: SHA-256 звена не сходится с его содержимым").arg(at));
        }
        head_found = head_found || (wanted && wanted->matches(l.position, l.hash));
        if (l.kind == QLatin1String("schema") || l.kind == QLatin1String("repair")) {
            if (chain::field_digests(chain::note_fields(l.note)) != l.digests) {
                add_problem(report, 0, QStringLiteral("%1: поле note изменено").arg(at));
            }
            report.notes.push_back(QStringLiteral("%1, %2: %3").arg(at, l.recorded_at, l.note));
        } else if (record_link(l.kind)) {
            if (!link_of.emplace(std::pair{l.kind, l.record_id}, i).second) {
                add_problem(report, l.kind == QLatin1String("analysis") ? l.record_id : 0,
                            QStringLiteral("%1: запись %2 № %3 уже есть в цепочке раньше")
                                .arg(at, link_kind_text(l.kind))
                                .arg(l.record_id));
            }
        } else {
            add_problem(report, 0, QStringLiteral("%1: неизвестный вид звена «%2»").arg(at, l.kind));
        }
        if (i == 0 && l.kind != QLatin1String("schema")) {
            add_problem(report, 0, QStringLiteral("цепочка начинается не со своего первого звена"));
        }
        previous = l.hash;
        expected_position = l.position + 1;
    }
    report.links = static_cast<qint64>(links.size());
    if (!links.empty()) {
        report.head = links.back().hash;
        report.head_position = links.back().position;
    } else if (chained) {
        add_problem(report, 0, QStringLiteral("цепочка пуста: в ней нет даже первого звена"));
    }
    if (!expected_head.trimmed().isEmpty() && !head_found) {
        add_problem(report, 0,
                    (wanted && wanted->position
                         ? QStringLiteral("звена %1 в цепочке нет: записи до него переписаны "
                                          "или удалены")
                         : QStringLiteral("звена с SHA-256 %1 в цепочке нет: записи до него "
                                          "переписаны или удалены"))
                        .arg(expected_head.trimmed()));
    }
    return link_of;
}

// A result row and the control values of one target as read (their conversions are made with
// the rest of their analysis, off the connection's thread).
struct StoredResultRow {
    QVariant position, sample, marks;
};
struct StoredControl {
    QVariant target, accepted, ntc_amplified, pko_cqs;
};

// One analysis of a page: what its tables hold of it, as read on the connection's thread, then
// what it comes to, worked out on any core: its fields' digests (the fields keep only their
// names after), its re-run, its trend rows. Nothing of its bytes or its record is kept after.
struct PageRow {
    std::vector<QVariant> columns; // hashed_analysis_select's, the raw bytes last
    QStringList names;
    std::vector<StoredResultRow> result_rows;
    std::vector<StoredControl> controls;

    qint64 id = 0;
    QString path;
    QString moment;
    QString sha256; // empty for none
    int last_error = 0;
    QString author;
    qint64 samples = 0;
    qint64 rows = 0;
    qint64 targets = 0; // control values, by target
    std::vector<chain::Field> fields;
    QStringList digests;
    Verification verified;
    std::vector<trend_store::TrendRow> trend_rows; // without the first load of the same export
};

// An analysis's record, fields and re-run from what was read of it; what is left of the row is
// what the walk compares and tells.
void work_out(PageRow& row, bool rerun) {
    AnalysisRecord r = analysis_of_row(row.columns);
    if (!row.columns[RAW_COLUMN].isNull()) {
        r.raw = row.columns[RAW_COLUMN].toByteArray();
    }
    std::vector<QByteArray> encoded_rows;
    encoded_rows.reserve(row.result_rows.size());
    for (const StoredResultRow& stored : row.result_rows) {
        const QString sample = stored.sample.toString();
        const QString marks = stored.marks.toString();
        encoded_rows.push_back(chain::encoded_row(stored.position.toLongLong(), sample, marks));
        r.result_rows.push_back(ResultRow{sample, list_of_json(marks)});
    }
    chain::EncodedControls encoded_controls;
    trend::RunControls controls;
    for (const StoredControl& c : row.controls) {
        encoded_controls[c.target.toString()] =
            chain::encoded_control(c.target, c.accepted, c.ntc_amplified, c.pko_cqs);
        add_control_row(controls, ControlRow{c.target.toString(), c.accepted.toInt() != 0,
                                             c.ntc_amplified.toInt() != 0, c.pko_cqs.toString()});
    }
    row.id = r.id;
    row.path = r.path;
    row.moment = row.columns[1].toString();
    row.sha256 = r.sha256.value_or(QString());
    row.last_error = r.last_error;
    row.author = r.author;
    row.samples = row.names.size();
    row.rows = static_cast<qint64>(encoded_rows.size());
    row.targets = static_cast<qint64>(encoded_controls.size());
    row.fields =
        chain::analysis_fields(chain::hashed_values(row.columns), row.names, encoded_rows, encoded_controls);
    row.digests = chain::field_digests(row.fields);
    for (chain::Field& f : row.fields) {
        f.encoded = {};
        f.value = {};
    }
    if (!row.controls.empty()) {
        row.trend_rows = trend_store::rows_of(r.id, r.moment, r.file_name, r.kit_lot, std::nullopt, controls);
    }
    r.sample_names = row.names;
    std::sort(r.sample_names.begin(), r.sample_names.end(), CodePointLess{});
    if (rerun) {
        // Control values are kept since schema version 3, with the notices since 4: a record
        // without either was made before them (or never reached the control check).
        std::optional<trend::RunControls> kept;
        if (r.notices || controls.reached_pko_check() || !controls.ntc_amplified.empty()) {
            kept = std::move(controls);
        }
        row.verified = verify_record(r, kept);
    }
}

// The analyses from the id first to the id last.
struct Page {
    qint64 first = 0;
    qint64 last = 0;
};

// Pages of analyses, so that the stored exports are never all held at once.
constexpr std::size_t PAGE = 100;

// The analyses of the page into *rows, each with its samples, result rows and control values:
// the values as read, nothing converted yet.
bool read_page(const QSqlDatabase& db, int version, const Page& which, std::vector<PageRow>* rows,
               QString& error) {
    Statement page(
        db, chain::hashed_analysis_select(version) + QStringLiteral(" WHERE id >= ? AND id <= ? ORDER BY id"),
        error);
    page.query().setForwardOnly(true);
    page.bind(which.first).bind(which.last);
    if (!page.exec()) {
        return false;
    }
    std::vector<qint64> ids;
    while (page.query().next()) {
        PageRow row;
        row.columns.reserve(RAW_COLUMN + 1);
        for (int i = 0; i <= RAW_COLUMN; ++i) {
            row.columns.push_back(page.query().value(i));
        }
        ids.push_back(row.columns[0].toLongLong());
        rows->push_back(std::move(row));
    }
    page.query().finish();
    if (rows->empty()) {
        return true;
    }
    // The parts of the page's analyses, each row of sql (the page's first and last id bound)
    // handed to take with its analysis; those of an analysis not there are left (their count
    // tells them).
    auto read_part = [&](const QString& sql, const std::function<void(PageRow&, const QSqlQuery&)>& take) {
        Statement part(db, sql, error);
        part.query().setForwardOnly(true);
        part.bind(ids.front()).bind(ids.back());
        if (!part.exec()) {
            return false;
        }
        while (part.query().next()) {
            const auto it = std::lower_bound(ids.begin(), ids.end(), part.query().value(0).toLongLong());
            if (it != ids.end() && *it == part.query().value(0).toLongLong()) {
                take((*rows)[static_cast<std::size_t>(it - ids.begin())], part.query());
            }
        }
        return true;
    };
    return read_part(QStringLiteral("SELECT analysis_id, sample_name FROM analysis_samples"
                                    " WHERE analysis_id >= ? AND analysis_id <= ?"),
                     [](PageRow& row, const QSqlQuery& q) { row.names.push_back(q.value(1).toString()); }) &&
           read_part(
               QStringLiteral("SELECT analysis_id, position, sample_name, marks FROM result_rows"
                              " WHERE analysis_id >= ? AND analysis_id <= ? ORDER BY analysis_id, position"),
               [](PageRow& row, const QSqlQuery& q) {
                   row.result_rows.push_back(StoredResultRow{q.value(1), q.value(2), q.value(3)});
               }) &&
           (version < 3 ||
            read_part(
                chain::HASHED_CONTROL_SELECT + QStringLiteral(" WHERE analysis_id >= ? AND analysis_id <= ?"),
                [](PageRow& row, const QSqlQuery& q) {
                    row.controls.push_back(StoredControl{q.value(1), q.value(2), q.value(3), q.value(4)});
                }));
}

// The pages of analyses read on connections of their own, each on a thread of its own that works
// out the analyses of the pages it reads there too: a few pages ahead of the walk, which takes
// them in their order.
class PageReaders {
  public:
    PageReaders(const Location& location, int version, const std::vector<Page>& pages, bool rerun)
        : location_(location), version_(version), pages_(pages), rerun_(rerun), done_(pages.size()) {}
    ~PageReaders() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    PageReaders(const PageReaders&) = delete;
    PageReaders& operator=(const PageReaders&) = delete;

    // Starts the readers, one for each core, but no more than there are pages nor than a
    // database server should be asked for at once; false when no connection of their own opens.
    bool start() {
        // Known before any reader runs: the readers read ahead by it.
        readers_ = std::min({static_cast<std::size_t>(std::max(1, QThread::idealThreadCount())),
                             pages_.size(), MOST_READERS});
        for (std::size_t i = 0; i < readers_; ++i) {
            threads_.emplace_back([this] { read(); });
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return tried_ == readers_; });
        return opened_ > 0;
    }

    // The page at index at, read and worked out; false, why in error, when it could not be read.
    bool take(std::size_t at, std::vector<PageRow>* rows, QString& error) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this, at] { return done_[at].has_value(); });
        Done& done = *done_[at];
        taken_ = at + 1;
        const bool read = done.read;
        *rows = std::move(done.rows);
        error = done.error;
        done_[at].reset();
        lock.unlock();
        changed_.notify_all();
        return read;
    }

  private:
    static constexpr std::size_t MOST_READERS = 8;
    // Pages read ahead of the one the walk takes, by each reader.
    static constexpr std::size_t AHEAD = 8;

    struct Done {
        bool read = false;
        std::vector<PageRow> rows;
        QString error;
    };

    void read() {
        const QString name = unique_connection_name(QStringLiteral("verify"));
        QString error;
        const bool opened = open_database(name, location_, OpenMode::Read, error);
        {
            std::lock_guard lock(mutex_);
            ++tried_;
            opened_ += opened ? 1 : 0;
        }
        changed_.notify_all();
        if (opened) {
            read_pages(QSqlDatabase::database(name, false));
        }
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }

    void read_pages(const QSqlDatabase& db) {
        for (;;) {
            std::size_t at = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] {
                    return stopping_ || next_ >= pages_.size() || next_ < taken_ + AHEAD * readers_;
                });
                if (stopping_ || next_ >= pages_.size()) {
                    return;
                }
                at = next_++;
            }
            Done done;
            done.read = read_page(db, version_, pages_[at], &done.rows, done.error);
            for (PageRow& row : done.rows) {
                if (done.read) {
                    work_out(row, rerun_);
                }
                // What was read goes where it was made: a thread freeing another's memory waits on
                // that thread's allocations.
                row.columns = {};
                row.names = {};
                row.result_rows = {};
                row.controls = {};
            }
            {
                std::lock_guard lock(mutex_);
                done_[at] = std::move(done);
            }
            changed_.notify_all();
        }
    }

    const Location location_;
    const int version_;
    const std::vector<Page> pages_;
    const bool rerun_;
    std::size_t readers_ = 0;
    std::vector<std::thread> threads_; // the walk's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t tried_ = 0;  // readers that tried to open their connection
    std::size_t opened_ = 0; // and those that did
    std::size_t next_ = 0;   // the next page to read
    std::size_t taken_ = 0;  // the pages the walk took
    std::vector<std::optional<Done>> done_;
    bool stopping_ = false;
};

// What the written files are checked against: each analysis's verdict and its link.
struct AnalysisSeen {
    int last_error = 0;
    QString author;
    std::optional<std::size_t> link;
};

// Walks the whole history once, gathering what it finds in a report.
class HistoryCheck {
  public:
    HistoryCheck(const QSqlDatabase& db, const Location* location, bool pg, int version, QString& error)
        : db_(db), location_(location), pg_(pg), version_(version), chained_(version >= 2), error_(error) {}

    std::optional<ChainReport> run(const std::function<void(const Verification&)>& each_verified,
                                   const QString& expected_head) {
        if (!check_tables()) {
            // What is left of the history cannot be walked: what is missing is named.
            error_.clear();
            return report_;
        }
        if (!check_guards() || !page_analyses()) {
            return std::nullopt;
        }
        // The readers of the analyses start at once: the chain and the trend's rows are read here
        // meanwhile.
        std::optional<PageReaders> readers;
        if (location_ != nullptr && !pages_.empty()) {
            readers.emplace(*location_, version_, pages_, static_cast<bool>(each_verified));
            if (!readers->start()) {
                readers.reset();
            }
        }
        if (!read_chain(expected_head) || !read_trend_rows() ||
            !check_analyses(each_verified, readers ? &*readers : nullptr) || !check_written_files() ||
            !check_kit_lots() || !check_policies() || !check_states() || !check_outbox()) {
            return std::nullopt;
        }
        check_unlinked();
        if (!check_orphans()) {
            return std::nullopt;
        }
        error_.clear();
        return report_;
    }

  private:
    void problem(qint64 analysis_id, const QString& text) { add_problem(report_, analysis_id, text); }

    // Every table and column of the history's version is there; false, each missing one named,
    // when any is not.
    bool check_tables() {
        const QStringList present = db_.tables();
        bool whole = true;
        for (const schema::Table& t : schema::tables_of(version_)) {
            if (!present.contains(t.name)) {
                problem(0, QStringLiteral("в истории нет таблицы %1").arg(t.name));
                whole = false;
                continue;
            }
            const QSqlRecord columns = db_.record(t.name);
            for (const QString& column : t.columns) {
                if (columns.indexOf(column) < 0) {
                    problem(0, QStringLiteral("в таблице %1 истории нет столбца %2").arg(t.name, column));
                    whole = false;
                }
            }
        }
        return whole;
    }

    // A record's moment lies between the link before its own and its own link (the records the
    // chain took in when it began are older than its first link).
    void check_moment(const QString& who, qint64 analysis_id, const QString& moment, std::size_t link) {
        const Link& own = links_[link];
        if (!moment_as_written(moment)) {
            problem(analysis_id,
                    QStringLiteral("%1: момент записи «%2» записан не так, как его пишет программа")
                        .arg(who, moment));
            return;
        }
        const bool taken_in = own.position <= 1 + taken_in_;
        // Programs before the step that orders the moments took a record's moment before they
        // waited for the write lock: a record of theirs may be a little older than the link
        // before its own without anyone having touched it.
        const bool ordered = ordered_from_ >= 0 && own.position > ordered_from_;
        if (link > 0 && !taken_in && ordered && moment < links_[link - 1].recorded_at) {
            problem(analysis_id,
                    QStringLiteral("%1: момент записи %2 раньше звена перед его звеном (звено № %3, %4)")
                        .arg(who, moment, QString::number(links_[link - 1].position),
                             links_[link - 1].recorded_at));
        }
        if (moment > own.recorded_at) {
            problem(analysis_id, QStringLiteral("%1: момент записи %2 позже его звена (звено № %3, %4)")
                                     .arg(who, moment, QString::number(own.position), own.recorded_at));
        }
    }

    bool check_guards() {
        if (!chained_) {
            problem(
                0, QStringLiteral("в истории нет цепочки SHA-256: она записана версией программы без цепочки "
                                  "и с тех пор не пополнялась; подлинность записей не доказана"));
            return true;
        }
        const auto broken = guards::broken_guards(db_, pg_, error_, version_);
        if (!broken) {
            return false;
        }
        for (const guards::BrokenGuard& b : *broken) {
            problem(0, b.why);
        }
        return true;
    }

    // The links, in order: each must follow the one before it.
    bool read_chain(const QString& expected_head) {
        if (chained_) {
            std::optional<std::vector<Link>> read = chain::read_links(db_, error_);
            if (!read) {
                return false;
            }
            links_ = std::move(*read);
        }
        link_of_ = check_links(links_, expected_head, chained_, report_);
        if (!links_.empty()) {
            taken_in_ = records_before_chain(links_.front().note);
        }
        ordered_from_ = -1;
        for (const Link& l : links_) {
            if (l.kind == QStringLiteral("schema") && l.record_id >= FIRST_VERSION_WITH_ORDERED_MOMENTS) {
                ordered_from_ = l.position;
                break;
            }
        }
        return true;
    }

    // A record against the digests its link holds, and its moment against the links; where its
    // link lies.
    std::optional<std::size_t> check_record(const QString& kind, qint64 id, qint64 analysis_id,
                                            const QString& who, const QString& moment,
                                            const std::vector<chain::Field>& fields,
                                            const QStringList& digests) {
        if (!chained_) {
            return std::nullopt;
        }
        const auto it = link_of_.find({kind, id});
        if (it == link_of_.end()) {
            problem(analysis_id, QStringLiteral("%1: записи нет в цепочке").arg(who));
            return std::nullopt;
        }
        Link& l = links_[it->second];
        l.seen = true;
        const QStringList stored = chain::completed_digests(kind, l.digests);
        for (const QString& field : differing_fields(fields, digests, stored)) {
            problem(analysis_id,
                    QStringLiteral("%1: поле %2 не совпадает с записанным в цепочке (звено № %3)")
                        .arg(who, field, QString::number(l.position)));
        }
        check_moment(who, analysis_id, moment, it->second);
        return it->second;
    }

    // Each analysis of a page worked out against its link, in order, its re-run handed to
    // each_verified; its trend rows kept for the end.
    void check_page(std::vector<PageRow>& rows,
                    const std::function<void(const Verification&)>& each_verified) {
        for (PageRow& row : rows) {
            samples_seen_ += row.samples;
            rows_seen_ += row.rows;
            controls_seen_ += row.targets;
            const auto link = check_record(QStringLiteral("analysis"), row.id, row.id,
                                           QStringLiteral("№ %1 (%2)").arg(row.id).arg(row.path), row.moment,
                                           row.fields, row.digests);
            analyses_[row.id] = AnalysisSeen{row.last_error, row.author, link};
            ++report_.analyses;
            if (each_verified) {
                each_verified(row.verified);
            }
            // A later load of an export is marked in its trend rows with the first one's id.
            std::optional<qint64> repeat_of;
            if (!row.sha256.isEmpty()) {
                const auto [first, fresh] = first_load_.emplace(row.sha256, row.id);
                if (!fresh && first->second < row.id) {
                    repeat_of = first->second;
                }
            }
            for (trend_store::TrendRow& t : row.trend_rows) {
                t.repeat_of = repeat_of;
                derived_trend_.push_back(std::move(t));
            }
        }
    }

    // The analyses by pages of ids.
    bool page_analyses() {
        Statement ids(db_, QStringLiteral("SELECT id FROM analyses ORDER BY id"), error_);
        ids.query().setForwardOnly(true);
        if (!ids.exec()) {
            return false;
        }
        for (std::size_t n = 0; ids.query().next(); ++n) {
            const qint64 id = ids.query().value(0).toLongLong();
            if (n % PAGE == 0) {
                pages_.push_back(Page{id, id});
            }
            pages_.back().last = id;
        }
        return true;
    }

    // The analyses page by page, checked against the chain in their order: read and worked out by
    // the readers, or, where they have no connection, read here while the page before is worked
    // out on every core.
    bool check_analyses(const std::function<void(const Verification&)>& each_verified, PageReaders* readers) {
        const std::vector<Page>& pages = pages_;
        if (readers != nullptr) {
            for (std::size_t i = 0; i < pages.size(); ++i) {
                std::vector<PageRow> rows;
                if (!readers->take(i, &rows, error_)) {
                    return false;
                }
                check_page(rows, each_verified);
            }
            return true;
        }
        const bool rerun = static_cast<bool>(each_verified);
        std::vector<PageRow> current;
        std::future<void> worked_out; // waited for before current goes
        for (std::size_t i = 0;; ++i) {
            std::vector<PageRow> next;
            const bool read = i == pages.size() || read_page(db_, version_, pages[i], &next, error_);
            if (worked_out.valid()) {
                worked_out.get();
                check_page(current, each_verified);
            }
            if (!read) {
                return false;
            }
            if (i == pages.size()) {
                return true;
            }
            current = std::move(next);
            worked_out = std::async(std::launch::async, [&current, rerun] {
                on_all_cores(current.size(),
                             [&current, rerun](std::size_t i) { work_out(current[i], rerun); });
            });
        }
    }

    // A written file belongs to an analysis that passed and was recorded before it; a reissue is
    // one of that analysis.
    void check_file_origin(const WrittenFile& f, const QString& who, std::optional<std::size_t> link) {
        const auto analysis = analyses_.find(f.analysis_id);
        if (analysis == analyses_.end()) {
            problem(
                0, QStringLiteral("%1: анализа № %2 в истории нет").arg(who, QString::number(f.analysis_id)));
        } else {
            if (analysis->second.last_error != SUCCESS) {
                problem(
                    f.analysis_id,
                    QStringLiteral("%1: анализ не прошёл (LAST_ERROR = %2), файлы по нему не записываются")
                        .arg(who, QString::number(analysis->second.last_error)));
            }
            if (link && analysis->second.link && *analysis->second.link > *link) {
                problem(f.analysis_id,
                        QStringLiteral("%1: записан в цепочку раньше своего анализа").arg(who));
            }
        }
        if (f.reissue_of && *f.reissue_of != f.analysis_id) {
            problem(
                f.analysis_id,
                analyses_.count(*f.reissue_of) == 0
                    ? QStringLiteral("%1: отмечен повторной выдачей по анализу № %2, которого в истории нет")
                          .arg(who, QString::number(*f.reissue_of))
                    : QStringLiteral(
                          "%1: отмечен повторной выдачей по анализу № %2, а записан по анализу № %3")
                          .arg(who, QString::number(*f.reissue_of), QString::number(f.analysis_id)));
        }
    }

    bool check_written_files() {
        Statement files(db_, written_file_select(version_) + QStringLiteral(" ORDER BY id"), error_);
        if (!files.exec()) {
            return false;
        }
        while (files.query().next()) {
            const QSqlQuery& r = files.query();
            const WrittenFile f = written_file_of_row(r);
            const QString who = QStringLiteral("записанный файл № %1 анализа № %2 (%3)")
                                    .arg(f.id)
                                    .arg(f.analysis_id)
                                    .arg(r.value(3).toString());
            const std::vector<chain::Field> fields = chain::written_file_fields(r);
            const auto link = check_record(QStringLiteral("written_file"), f.id, f.analysis_id, who,
                                           r.value(7).toString(), fields, chain::field_digests(fields));
            check_file_origin(f, who, link);
            ++report_.written_files;
        }
        return true;
    }

    // The kit lots given after a load, each against its link.
    bool check_kit_lots() {
        if (version_ < 5) {
            return true;
        }
        Statement lots(db_, chain::hashed_lot_select(version_) + QStringLiteral(" ORDER BY id"), error_);
        if (!lots.exec()) {
            return false;
        }
        while (lots.query().next()) {
            const QSqlQuery& r = lots.query();
            const qint64 id = r.value(0).toLongLong();
            const qint64 analysis_id = r.value(1).toLongLong();
            const std::vector<chain::Field> fields = chain::kit_lot_fields(r);
            check_record(QStringLiteral("kit_lot"), id, analysis_id,
                         QStringLiteral("серия набора № %1 анализа № %2").arg(id).arg(analysis_id),
                         r.value(3).toString(), fields, chain::field_digests(fields));
        }
        return true;
    }

    // The policy's changes, each against its link; the policy in force at each link kept for the
    // states (a change applies to what was recorded after it).
    bool check_policies() {
        if (version_ < 7) {
            return true;
        }
        Statement q(db_, chain::HASHED_POLICY_SELECT + QStringLiteral(" ORDER BY id"), error_);
        if (!q.exec()) {
            return false;
        }
        while (q.query().next()) {
            const QSqlQuery& r = q.query();
            const qint64 id = r.value(0).toLongLong();
            const std::vector<chain::Field> fields = chain::policy_fields(r);
            const auto link =
                check_record(QStringLiteral("policy"), id, 0, QStringLiteral("политика выпуска № %1").arg(id),
                             r.value(5).toString(), fields, chain::field_digests(fields));
            if (link) {
                self_release_allowed_at_[links_[*link].position] = r.value(2).toInt() != 0;
            }
        }
        return true;
    }

    // Whether the policy allowed a self-release when the link at position was made.
    bool self_release_allowed_before(qint64 position) const {
        auto it = self_release_allowed_at_.lower_bound(position);
        if (it == self_release_allowed_at_.begin()) {
            return false;
        }
        return std::prev(it)->second;
    }

    // Every state against its link and against the rules of release: of an analysis that is there
    // and succeeded, by someone other than its author unless the policy then allowed it, each in
    // its turn (released once, then at most withdrawn or corrected once).
    bool check_states() {
        if (version_ < 7) {
            return true;
        }
        Statement q(db_, chain::HASHED_STATE_SELECT + QStringLiteral(" ORDER BY id"), error_);
        if (!q.exec()) {
            return false;
        }
        std::map<qint64, QString> state_of;
        while (q.query().next()) {
            const QSqlQuery& r = q.query();
            const qint64 id = r.value(0).toLongLong();
            const qint64 analysis_id = r.value(1).toLongLong();
            const QString state = r.value(2).toString();
            const QString author = r.value(8).toString();
            const QString who = QStringLiteral("состояние № %1 анализа № %2").arg(id).arg(analysis_id);
            const std::vector<chain::Field> fields = chain::state_fields(r);
            const auto link = check_record(QStringLiteral("state"), id, analysis_id, who,
                                           r.value(9).toString(), fields, chain::field_digests(fields));
            const qint64 position = link ? links_[*link].position : 0;
            const auto done = analyses_.find(analysis_id);
            if (done == analyses_.end()) {
                problem(analysis_id, QStringLiteral("%1: такого анализа в истории нет").arg(who));
                continue;
            }
            const QString before = state_of[analysis_id];
            if (state == QLatin1String("released")) {
                if (!before.isEmpty()) {
                    problem(analysis_id, QStringLiteral("%1: выпуск после состояния «%2»").arg(who, before));
                }
                if (done->second.last_error != SUCCESS) {
                    problem(analysis_id,
                            QStringLiteral("%1: выпущен анализ, завершившийся ошибкой (LAST_ERROR = %2)")
                                .arg(who, QString::number(done->second.last_error)));
                }
                if (!author.isEmpty() && author == done->second.author &&
                    !self_release_allowed_before(position)) {
                    problem(analysis_id,
                            QStringLiteral("%1: выпущен автором анализа (%2), а политика этого не позволяла")
                                .arg(who, author));
                }
            } else if (state == QLatin1String("withdrawn") || state == QLatin1String("corrected")) {
                if (before != QLatin1String("released")) {
                    problem(analysis_id, QStringLiteral("%1: «%2» без выпуска").arg(who, state));
                }
            } else {
                problem(analysis_id, QStringLiteral("%1: неизвестное состояние «%2»").arg(who, state));
            }
            state_of[analysis_id] = state;
        }
        return true;
    }

    // The outbox: each message against its link, of a written HL7 file of its analysis, and each
    // outcome of sending it against its link, after its message's.
    bool check_outbox() {
        if (version_ < 9) {
            return true;
        }
        Statement files(db_, QStringLiteral("SELECT id, analysis_id, kind FROM written_files"), error_);
        if (!files.exec()) {
            return false;
        }
        std::map<qint64, std::pair<qint64, QString>> file_of;
        while (files.query().next()) {
            file_of[files.query().value(0).toLongLong()] = {files.query().value(1).toLongLong(),
                                                            files.query().value(2).toString()};
        }
        Statement messages(db_, outbox::HASHED_MESSAGE_SELECT + QStringLiteral(" ORDER BY id"), error_);
        if (!messages.exec()) {
            return false;
        }
        std::map<qint64, std::pair<qint64, std::optional<std::size_t>>> message_of;
        while (messages.query().next()) {
            const QSqlQuery& r = messages.query();
            const qint64 id = r.value(0).toLongLong();
            const qint64 analysis_id = r.value(1).toLongLong();
            const QString who =
                QStringLiteral("сообщение для ЛИС № %1 анализа № %2").arg(id).arg(analysis_id);
            const std::vector<chain::Field> fields = outbox::message_fields(r);
            const auto link = check_record(outbox::MESSAGE_LINK, id, analysis_id, who, r.value(6).toString(),
                                           fields, chain::field_digests(fields));
            const auto file = file_of.find(r.value(2).toLongLong());
            if (file == file_of.end() || file->second.first != analysis_id ||
                file->second.second != QLatin1String("hl7")) {
                problem(analysis_id,
                        QStringLiteral("%1: не записанное сообщение HL7 этого анализа").arg(who));
            }
            message_of[id] = {analysis_id, link};
        }
        Statement events(db_, outbox::HASHED_EVENT_SELECT + QStringLiteral(" ORDER BY id"), error_);
        if (!events.exec()) {
            return false;
        }
        while (events.query().next()) {
            const QSqlQuery& r = events.query();
            const qint64 id = r.value(0).toLongLong();
            const qint64 message_id = r.value(1).toLongLong();
            const auto message = message_of.find(message_id);
            const qint64 analysis_id = message == message_of.end() ? 0 : message->second.first;
            const QString who =
                QStringLiteral("запись об отправке № %1 сообщения для ЛИС № %2").arg(id).arg(message_id);
            const std::vector<chain::Field> fields = outbox::event_fields(r);
            const auto link = check_record(outbox::EVENT_LINK, id, analysis_id, who, r.value(4).toString(),
                                           fields, chain::field_digests(fields));
            if (message == message_of.end()) {
                problem(0, QStringLiteral("%1: сообщения в истории нет").arg(who));
            } else if (link && message->second.second && *message->second.second > *link) {
                problem(analysis_id,
                        QStringLiteral("%1: записана в цепочку раньше своего сообщения").arg(who));
            }
            if (!OUTBOX_OUTCOMES.contains(r.value(2).toString())) {
                problem(analysis_id,
                        QStringLiteral("%1: неизвестный исход «%2»").arg(who, r.value(2).toString()));
            }
        }
        return true;
    }

    // The trend's rows as stored (since schema version 6).
    bool read_trend_rows() {
        if (version_ < 6) {
            return true;
        }
        auto stored = trend_store::stored_rows(db_, error_);
        if (stored) {
            stored_trend_ = std::move(*stored);
        }
        return stored.has_value();
    }

    // Links whose record is gone.
    void check_unlinked() {
        for (const Link& l : links_) {
            if (!l.seen && record_link(l.kind)) {
                problem(l.kind == QLatin1String("analysis") ? l.record_id : 0,
                        QStringLiteral("звено № %1: записи %2 № %3 в истории нет (удалена)")
                            .arg(l.position)
                            .arg(link_kind_text(l.kind))
                            .arg(l.record_id));
            }
        }
    }

    // Samples and result rows that belong to no analysis left (their analysis was deleted).
    bool check_orphans() {
        bool ok = true;
        const qint64 samples_total =
            count_of(db_, QStringLiteral("SELECT COUNT(*) FROM analysis_samples"), error_, &ok);
        const qint64 rows_total =
            ok ? count_of(db_, QStringLiteral("SELECT COUNT(*) FROM result_rows"), error_, &ok) : 0;
        const qint64 controls_total =
            ok && version_ >= 3
                ? count_of(db_, QStringLiteral("SELECT COUNT(*) FROM control_values"), error_, &ok)
                : 0;
        if (!ok) {
            return false;
        }
        if (samples_total != samples_seen_) {
            problem(
                0,
                QStringLiteral("образцов без своей записи анализа: %1").arg(samples_total - samples_seen_));
        }
        if (rows_total != rows_seen_) {
            problem(0, QStringLiteral("строк результатов без своей записи анализа: %1")
                           .arg(rows_total - rows_seen_));
        }
        if (controls_total != controls_seen_) {
            problem(0, QStringLiteral("значений контролей без своей записи анализа: %1")
                           .arg(controls_total - controls_seen_));
        }
        return version_ < 6 || check_trend_rows();
    }

    // The trend's rows are worked out from the analyses and their control values (which the chain
    // covers): every one as stored must be the one worked out again (as the analyses were read),
    // and none missing or extra.
    bool check_trend_rows() {
        // The rows worked out, by analysis and target, each marked once a stored row is its own.
        using Row = const trend_store::TrendRow*;
        auto before = [](Row a, Row b) {
            return a->analysis_id != b->analysis_id ? a->analysis_id < b->analysis_id : a->target < b->target;
        };
        std::vector<Row> derived;
        derived.reserve(derived_trend_.size());
        for (const trend_store::TrendRow& r : derived_trend_) {
            derived.push_back(&r);
        }
        std::sort(derived.begin(), derived.end(), before);
        std::vector<bool> seen(derived.size(), false);
        for (const trend_store::TrendRow& r : stored_trend_) {
            const auto it = std::lower_bound(derived.begin(), derived.end(), &r, before);
            const bool found = it != derived.end() && !before(&r, *it);
            const auto at = static_cast<std::size_t>(it - derived.begin());
            if (!found || seen[at]) {
                problem(
                    r.analysis_id,
                    QStringLiteral("точка контроля качества во времени анализа № %1 (мишень %2) без своих "
                                   "значений контролей")
                        .arg(r.analysis_id)
                        .arg(r.target));
            } else if (!(**it == r)) {
                problem(r.analysis_id,
                        QStringLiteral("точка контроля качества во времени анализа № %1 (мишень %2) не "
                                       "совпадает со значениями контролей записи")
                            .arg(r.analysis_id)
                            .arg(r.target));
            }
            if (found) {
                seen[at] = true;
            }
        }
        for (std::size_t i = 0; i < derived.size(); ++i) {
            if (!seen[i]) {
                problem(derived[i]->analysis_id,
                        QStringLiteral("нет точки контроля качества во времени анализа № %1 (мишень %2)")
                            .arg(derived[i]->analysis_id)
                            .arg(derived[i]->target));
            }
        }
        return true;
    }

    const QSqlDatabase db_;
    const Location* location_; // where other connections to it are opened (none: only db_)
    const bool pg_;
    const int version_;
    const bool chained_;
    QString& error_;
    ChainReport report_;
    std::vector<Link> links_;
    std::map<std::pair<QString, qint64>, std::size_t> link_of_;
    qint64 taken_in_ = 0; // records linked when the chain began
    // The position of the link from which on every record's moment is no older than the link
    // before its own (the step to the version whose writers record it so); -1: none yet.
    qint64 ordered_from_ = -1;
    std::map<qint64, AnalysisSeen> analyses_;
    std::map<QString, qint64> first_load_; // the first analysis of each export, by its SHA-256
    std::vector<Page> pages_;
    std::vector<trend_store::TrendRow> stored_trend_;
    std::vector<trend_store::TrendRow> derived_trend_; // the trend's rows, worked out again
    qint64 samples_seen_ = 0;
    qint64 rows_seen_ = 0;
    qint64 controls_seen_ = 0;
    std::map<qint64, bool> self_release_allowed_at_; // by the position of each policy's link
};

} // namespace

std::optional<ChainReport> verify_history(const QSqlDatabase& db, const Location* location, bool pg,
                                          int version,
                                          const std::function<void(const Verification&)>& each_verified,
                                          const QString& expected_head, QString& error) {
    return HistoryCheck(db, location, pg, version, error).run(each_verified, expected_head);
}

Verification verify_record(const AnalysisRecord& stored,
                           const std::optional<trend::RunControls>& stored_controls) {
    Verification v;
    v.id = stored.id;
    v.path = stored.path;
    // Earlier versions kept an empty file's zero bytes as NULL: its size and hash say what it was.
    const bool empty_as_null = !stored.raw && stored.size == 0 && stored.sha256 == sha256_hex(QByteArray());
    if (empty_as_null) {
        AnalysisRecord with_bytes = stored;
        with_bytes.raw = QByteArray("", 0);
        return verify_record(with_bytes, stored_controls);
    }
    if (!stored.raw) {
        // A file that could not be read left no bytes: the record holds when it says so.
        if (stored.sha256 || stored.size) {
            v.problems.push_back(QStringLiteral("у записи есть SHA-256 или размер, но нет самих данных"));
        }
        if (stored.last_error != NOT_YET_ANALYZED) {
            v.problems.push_back(
                QStringLiteral("файл не был прочитан, но LAST_ERROR = %1").arg(stored.last_error));
        }
        return v;
    }
    const QString actual = sha256_hex(*stored.raw);
    if (!stored.sha256 || *stored.sha256 != actual) {
        v.problems.push_back(QStringLiteral("SHA-256 данных %1, в записи %2")
                                 .arg(actual, stored.sha256 ? *stored.sha256 : QStringLiteral("нет")));
    }
    if (!stored.size || *stored.size != stored.raw->size()) {
        v.problems.push_back(QStringLiteral("размер данных %1 байт, в записи %2")
                                 .arg(stored.raw->size())
                                 .arg(stored.size ? QString::number(*stored.size) : QStringLiteral("нет")));
    }
    const std::optional<Rerun> rerun = rerun_record(stored);
    QStringList differences = rerun->differences;
    if (rerun->outcome.source.file_name != stored.file_name) {
        differences.push_back(QStringLiteral("имя файла"));
    }
    if (stored_controls) {
        // The control values of the trend, target by target, as the load leaves them.
        const std::vector<ControlRow> kept = control_rows(*stored_controls);
        const std::vector<ControlRow> derived = control_rows(rerun->outcome.controls);
        NameSet targets;
        for (const auto* rows : {&kept, &derived}) {
            for (const ControlRow& c : *rows) {
                targets.insert(c.target);
            }
        }
        QStringList differing;
        for (const QString& target : targets) {
            auto of = [&target](const std::vector<ControlRow>& rows) {
                const auto it = std::find_if(rows.begin(), rows.end(),
                                             [&target](const ControlRow& c) { return c.target == target; });
                return it == rows.end() ? std::optional<ControlRow>() : std::optional<ControlRow>(*it);
            };
            const auto a = of(kept);
            const auto b = of(derived);
            if (!a || !b || a->accepted != b->accepted || a->ntc_amplified != b->ntc_amplified ||
                a->pko_cqs != b->pko_cqs) {
                differing.push_back(target);
            }
        }
        if (!differing.isEmpty()) {
            differences.push_back(
                QStringLiteral("значения контролей (мишени %1)").arg(differing.join(QStringLiteral(", "))));
        }
    }
    for (const QString& part : differences) {
        v.problems.push_back(QStringLiteral("повторный анализ расходится с записью: %1").arg(part));
    }
    if (!rerun->other_wording.isEmpty()) {
        const QString by = QStringLiteral("записана версией программы %1, эта (%2)")
                               .arg(stored.program_revision, rerun->outcome.program.revision);
        v.notes.push_back(
            differences.isEmpty()
                ? QStringLiteral("%1 повторным анализом получает те же результаты, отметки и значения "
                                 "контролей, но иначе описывает: %2")
                      .arg(by, rerun->other_wording.join(QStringLiteral(", ")))
                : QStringLiteral("%1 иначе описывает также: %2")
                      .arg(by, rerun->other_wording.join(QStringLiteral(", "))));
    }
    return v;
}

} // namespace tamvero::history
