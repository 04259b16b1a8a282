#include "report/protocols.h"

#include "core/atomic_save.h"
#include "core/catalogue.h"
#include "core/file_name.h"
#include "core/program_info.h"
#include "core/text.h"
#include "report/fonts.h"
#include "report/page_layout.h"

#include <algorithm>
#include <cmath>

namespace tamvero {

const QString SUMMARY_PROTOCOL_TITLE =
    QStringLiteral("Протокол анализа мутаций гена EGFR: результаты по всем образцам");
const QString PER_SAMPLE_PROTOCOL_TITLE =
    QStringLiteral("Протокол анализа мутаций гена EGFR: результаты по каждому образцу");
const QString PROTOCOL_CREATOR = QStringLiteral("ПО Тамверо EGFR");

namespace {

// Both reports: A4 portrait, left 20 mm, right 10 mm, top 10 mm; the summary's bottom margin is
// 15 mm, the per-sample report keeps the default inch.
PageSetup page_setup(bool summary) {
    PageSetup p;
    p.left = mm(20);
    p.right = mm(10);
    p.top = mm(10);
    p.bottom = summary ? mm(15) : DEFAULT_MARGIN;
    return p;
}

// Rows of a result table repeated at the top of a page it continues on (when long sample names
// or a long operator name make a page's rows too tall): the nine header rows. The tenth row would
// be a sample row, and a sample's result printed twice reads like a second result.
constexpr int REPEATED_ROWS = 9;

Table result_table(std::vector<TableRow> rows, const std::vector<double>& widths, int n) {
    Table t;
    t.rows = std::move(rows);
    t.col_widths = widths;
    t.style = get_data_table_style(n, PDFFONTNAME);
    t.repeat_rows = REPEATED_ROWS;
    t.tag = QStringLiteral("result");
    return t;
}

QString no_targets_message() {
    return QStringLiteral("В данных нет ни одной исследованной мишени EGFR: протокол построить нельзя.");
}

} // namespace

int _custom_break(const Outcome& outcome) {
    int rows = 22;
    if (outcome.no_ntc) {
        rows -= 5;
    }
    if (outcome.no_repetitions_pko) {
        rows -= 5;
    }
    return rows;
}

TableRow sample_row(const ResultRow& result, const ParagraphStyle& style, const QStringList& targets,
                    const DataNotices& notices) {
    // The sample name is the file's text: a plain run, never markup.
    TableRow row{Paragraph{plain(result.name), style}};
    for (qsizetype i = 0; i < result.marks.size(); ++i) {
        Paragraph cell{plain(result.marks[i]), style};
        if (i < targets.size() && !cell_concern_text(notices, result.name, targets[i]).isEmpty()) {
            cell.text.push_back(Run{QString(NOTICE_CELL_MARK), true});
        }
        row.push_back(std::move(cell));
    }
    return row;
}

namespace {

// What both protocols start from: the page, the document's title, the target columns and the
// result table's widths. Nothing when the run has no EGFR target to print.
std::optional<Protocol> start_protocol(const Outcome& outcome, bool summary, QString* error) {
    Protocol p;
    p.doc.page = page_setup(summary);
    p.doc.title = summary ? SUMMARY_PROTOCOL_TITLE : PER_SAMPLE_PROTOCOL_TITLE;
    p.doc.creator = PROTOCOL_CREATOR;
    p.targets = outcome.result_targets;
    if (p.targets.isEmpty()) {
        if (error) {
            *error = no_targets_message();
        }
        return std::nullopt;
    }
    p.result_widths = result_column_widths(p.doc.page.frame_width(), static_cast<int>(p.targets.size()));
    return p;
}

// ---- What a protocol says beside its tables ------------------------------------------------
//
// Each target that failed the run's controls is stated below the legend of every page (which
// control, which rule, the values), and so are the data notices of the file. A statement goes only where the
// page has room left for it, so that no row moves to another page: the document is laid out once without them
// to see that room. A run without failures and notices gets a protocol exactly as before.

// The statements start where the legend's texts do, at its cells' padding.
ParagraphStyle findings_style() {
    return ParagraphStyle{PDFFONTNAME, 8, 10, Align::left, DEFAULT_SIDE_PADDING};
}

constexpr double FINDINGS_GAP = mm(2);

// A mark as the statements quote it, never split at its slash over two lines: a word joiner after
// the slash holds the two letters together (it is not drawn, and the PDF's text keeps the mark as
// it is).
QString unbroken(const QString& mark) {
    return QString(mark).replace(u'/', QStringLiteral("/\u2060"));
}

// The failures grouped by target, in the order the analysis found them (catalogue order).
std::vector<std::pair<QString, std::vector<const QcFailure*>>>
failures_by_target(const QcFailures& failures) {
    std::vector<std::pair<QString, std::vector<const QcFailure*>>> out;
    for (const QcFailure& f : failures) {
        if (out.empty() || out.back().first != f.target) {
            out.emplace_back(f.target, std::vector<const QcFailure*>{});
        }
        out.back().second.push_back(&f);
    }
    return out;
}

// "Контроль качества ПЦР не пройден по Мишени EGFR ex21 L858R: контроль NTC: Cq NTC не больше
// 45 (33,10). Результаты по этой мишени — «Н/О», исследование по ней нужно повторить."; the
// lead of each sentence in bold.
Paragraph failures_statement(const QcFailures& failures) {
    RichText text;
    bool first = true;
    for (const auto& [target, list] : failures_by_target(failures)) {
        if (!first) {
            text.push_back(Run{{}, false, false, true});
        }
        first = false;
        text.push_back(Run{QStringLiteral("Контроль качества ПЦР не пройден по Мишени %1")
                               .arg(targets_names_for_report(target)),
                           true});
        QStringList reasons;
        for (const QcFailure* f : list) {
            reasons.push_back(qc_failure_text(*f));
        }
        text.push_back(Run{QStringLiteral(": %1. Результаты по этой мишени — «%2», исследование по ней нужно "
                                          "повторить.")
                               .arg(reasons.join(QStringLiteral("; ")), unbroken(QC_FAILURE))});
    }
    return Paragraph{text, findings_style()};
}

// The same in one line per protocol when the whole statement has no room: the targets and their
// controls.
Paragraph short_failures_statement(const QcFailures& failures) {
    QStringList parts;
    for (const auto& [target, list] : failures_by_target(failures)) {
        QStringList controls;
        for (const QcFailure* f : list) {
            if (!controls.contains(f->control)) {
                controls.push_back(f->control);
            }
        }
        parts.push_back(QStringLiteral("%1 (контроль %2)")
                            .arg(targets_names_for_report(target), controls.join(QStringLiteral(", "))));
    }
    RichText text{
        Run{QStringLiteral("Контроль качества ПЦР не пройден по Мишени: ") + parts.join(QStringLiteral(", ")),
            true},
        Run{QStringLiteral("; результаты по ним — «%1».").arg(unbroken(QC_FAILURE))}};
    return Paragraph{text, findings_style()};
}

bool any_cell_marked(const DataNotices& notices) {
    return std::any_of(notices.begin(), notices.end(),
                       [](const DataNotice& n) { return n.may_change_results && !n.cells.empty(); });
}

QString cell_mark_legend() {
    return QStringLiteral(" Знаком «%1» в таблице отмечены результаты, которые могут изменить замечания.")
        .arg(QChar(NOTICE_CELL_MARK));
}

// The notices' texts come from the reader and may quote the file: plain runs. A notice that may
// change results says so in bold. The type is the findings' or, where the page has less room,
// smaller.
Paragraph notices_statement(const DataNotices& notices, double size) {
    RichText text{Run{QStringLiteral("Замечания к данным файла:"), true}};
    int i = 0;
    for (const DataNotice& n : notices) {
        text.push_back(Run{QStringLiteral(" %1) ").arg(++i)});
        if (n.may_change_results) {
            text.push_back(Run{QStringLiteral("(может изменить результаты) "), true});
        }
        text.push_back(Run{n.text});
    }
    if (any_cell_marked(notices)) {
        text.push_back(Run{cell_mark_legend()});
    }
    ParagraphStyle style = findings_style();
    style.leading = style.leading * size / style.size;
    style.size = size;
    return Paragraph{text, style};
}

// Their number alone on a page where even the smallest type has no room: how many may change
// results and where their text stands (page 0: on no page; the window and the history show it).
Paragraph short_notices_statement(const DataNotices& notices, int page) {
    const QString where = page > 0 ? QStringLiteral("их текст — на странице %1").arg(page)
                                   : QStringLiteral("их текст показывают окно программы и история анализов");
    const auto changing = std::count_if(notices.begin(), notices.end(),
                                        [](const DataNotice& n) { return n.may_change_results; });
    const QString count =
        changing > 0
            ? QStringLiteral("%1, из них могут изменить результаты: %2").arg(notices.size()).arg(changing)
            : QString::number(notices.size());
    RichText text{Run{QStringLiteral("Замечания к данным файла: %1; %2.").arg(count, where), true}};
    if (any_cell_marked(notices)) {
        text.push_back(Run{cell_mark_legend()});
    }
    return Paragraph{text, findings_style()};
}

// The notices' type, largest first: the findings' own, then smaller where a page has less room.
constexpr double NOTICE_SIZES[] = {8.0, 7.0, 6.0};

void add_findings(Document& doc, const Outcome& outcome) {
    const QcFailures& failures = outcome.qc_failures;
    const DataNotices& notices = outcome.notices;
    if (failures.empty() && notices.empty()) {
        return;
    }
    const double width = doc.page.frame_width();
    const RenderResult plain_layout = lay_out_pages(doc);
    // Each legend's element, the page (from 1) where it ends and the room left below it there.
    struct Legend {
        int element = 0;
        int page = 0;
        double room = 0.0;
    };
    std::vector<Legend> legends;
    for (std::size_t i = 0; i < plain_layout.layout.pages.size(); ++i) {
        const PageFigures& page = plain_layout.layout.pages[i];
        for (const PlacedRows& placed : page.tables) {
            if (placed.tag != QStringLiteral("legend")) {
                continue;
            }
            // A point to spare for rounding.
            const Legend here{placed.element, static_cast<int>(i) + 1,
                              doc.page.frame_height() - page.used_height - 1.0};
            if (!legends.empty() && legends.back().element == placed.element) {
                legends.back() = here;
            } else {
                legends.push_back(here);
            }
        }
    }
    if (legends.empty()) {
        return;
    }
    std::vector<std::vector<Element>> extra(legends.size());
    auto put = [&](std::size_t i, const Paragraph& p) {
        const double h = FINDINGS_GAP + paragraph_height(p, width);
        if (h > legends[i].room) {
            return false;
        }
        extra[i].emplace_back(Spacer{0, FINDINGS_GAP});
        extra[i].emplace_back(p);
        legends[i].room -= h;
        return true;
    };
    if (!failures.empty()) {
        const Paragraph full = failures_statement(failures);
        const Paragraph short_form = short_failures_statement(failures);
        for (std::size_t i = 0; i < legends.size(); ++i) {
            if (!put(i, full)) {
                put(i, short_form);
            }
        }
    }
    // The notices' texts below every legend, in smaller type where a page has less room; a page
    // without room even for the smallest says how many there are and where their text stands.
    if (!notices.empty()) {
        std::vector<bool> full_on(legends.size(), false);
        for (std::size_t i = 0; i < legends.size(); ++i) {
            for (double size : NOTICE_SIZES) {
                if (put(i, notices_statement(notices, size))) {
                    full_on[i] = true;
                    break;
                }
            }
        }
        const auto first_full = std::find(full_on.begin(), full_on.end(), true);
        const int page = first_full == full_on.end() ? 0 : legends[first_full - full_on.begin()].page;
        for (std::size_t i = 0; i < legends.size(); ++i) {
            if (!full_on[i]) {
                put(i, short_notices_statement(notices, page));
            }
        }
    }
    // From the last legend to the first, so that the indices ahead stay valid.
    for (std::size_t i = legends.size(); i-- > 0;) {
        doc.elements.insert(doc.elements.begin() + legends[i].element + 1, extra[i].begin(), extra[i].end());
    }
}

} // namespace

std::optional<Protocol> build_summary_protocol(const Outcome& outcome, const QString& operator_name,
                                               const QString& d, QString* error) {
    std::optional<Protocol> started = start_protocol(outcome, true, error);
    if (!started) {
        return std::nullopt;
    }
    Protocol& p = *started;
    const double report_width = p.doc.page.frame_width();
    const int n = static_cast<int>(p.targets.size());
    const Table legend = GetLegenda(n, report_width, PDFFONTNAME);
    p.legend_widths = legend.col_widths;
    p.rows_per_page = _custom_break(outcome);

    std::vector<Element>& el = p.doc.elements;
    auto start_page = [&](std::vector<TableRow>& rows) {
        DrawTitle(outcome, el);
        rows.clear();
        DrawTableHeader(outcome, rows, operator_name, d, n);
    };
    auto close_page = [&](std::vector<TableRow>& rows, int sample_rows) {
        el.emplace_back(result_table(std::move(rows), p.result_widths, n));
        el.emplace_back(legend);
        p.sample_rows_per_page.push_back(sample_rows);
    };

    std::vector<TableRow> rows;
    start_page(rows);
    int counter = 0;
    const ParagraphStyle row_style = summary_row_style();
    for (const ResultRow& result : outcome.result_rows) {
        ++counter;
        TableRow row = sample_row(result, row_style, p.targets, outcome.notices);
        if (counter <= p.rows_per_page) {
            rows.push_back(std::move(row));
            continue;
        }
        close_page(rows, p.rows_per_page);
        el.emplace_back(PageBreak{});
        start_page(rows);
        rows.push_back(std::move(row));
        counter = 1;
    }
    close_page(rows, counter);
    add_findings(p.doc, outcome);
    return started;
}

std::optional<Protocol> build_per_sample_protocol(const Outcome& outcome, const QString& operator_name,
                                                  const QString& d, QString* error) {
    std::optional<Protocol> started = start_protocol(outcome, false, error);
    if (!started) {
        return std::nullopt;
    }
    Protocol& p = *started;
    const double report_width = p.doc.page.frame_width();
    const int n = static_cast<int>(p.targets.size());
    p.legend_widths = legend_column_widths(report_width, PER_SAMPLE_LEGEND_KEY_WIDTH, n);
    p.rows_per_page = 1;

    std::vector<TableRow> header;
    DrawTableHeader(outcome, header, operator_name, d, n);
    Table legend;
    legend.rows = legend_rows(n);
    legend.col_widths = p.legend_widths;
    legend.style = get_legend_table_style(n + 1, PDFFONTNAME);
    legend.tag = QStringLiteral("legend");

    std::vector<Element>& el = p.doc.elements;
    auto add_page = [&](const ResultRow* sample) {
        DrawTitle(outcome, el);
        std::vector<TableRow> rows = header;
        if (sample) {
            rows.push_back(sample_row(*sample, data_style_0(), p.targets, outcome.notices));
        }
        el.emplace_back(result_table(std::move(rows), p.result_widths, n));
        el.emplace_back(legend);
        el.emplace_back(PageBreak{});
        p.sample_rows_per_page.push_back(sample ? 1 : 0);
    };
    const std::vector<ResultRow>& samples = outcome.result_rows;
    for (const ResultRow& sample : samples) {
        add_page(&sample);
    }
    // A run without test samples still gets a page: the title, the header rows and the legend.
    if (samples.empty()) {
        add_page(nullptr);
    }
    add_findings(p.doc, outcome);
    return started;
}

WriteOutcome write_document(const Document& doc, const QString& f, const QString& what,
                            const QString& whose) {
    if (const auto refused = path_refusal(f, what, whose)) {
        return *refused;
    }
    const RenderResult r = render_pdf(doc);
    if (!r.ok) {
        return {false, QStringLiteral("Не удалось построить %1: %2").arg(what, r.error)};
    }
    return save_atomically(f, r.pdf, what);
}

ProtocolStamp stamp_now(const SourceIdentity& source) {
    return ProtocolStamp{source, QDateTime::currentDateTime()};
}

QString made_at_text(const QDateTime& moment) {
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC") +
           utc_offset_text(moment);
}

PageFooter program_footer(const QString& made, const QDateTime& made_at, std::vector<QString> lines) {
    PageFooter footer;
    footer.page_of_pages = QStringLiteral("Страница %1 из %2");
    footer.page_line_rest =
        QStringLiteral(" · %1 · %2 %3").arg(program_identity(), made, made_at_text(made_at));
    footer.lines = std::move(lines);
    return footer;
}

void stamp_protocol(Document& doc, const ProtocolStamp& stamp, const QString& operator_name) {
    const QString name = stamp.source.file_name;
    const QString sha = stamp.source.sha256.value_or(QStringLiteral("—"));
    doc.footer =
        program_footer(QStringLiteral("протокол составлен"), stamp.made_at,
                       {QStringLiteral("Исходный файл: %1 · %2").arg(name, chain_anchor_text(stamp.chain)),
                        QStringLiteral("SHA-256 исходного файла: ") + sha});
    PageFooter& footer = doc.footer;
    // The kit lot is printed as given (a plain line): the protocol says which kit it was made with.
    if (!stamp.kit_lot.isEmpty()) {
        footer.lines.insert(footer.lines.begin(),
                            QStringLiteral("Серия набора: ") + visible_controls(stamp.kit_lot));
    }
    if (stamp.reissue_of) {
        footer.lines.insert(footer.lines.begin(),
                            QStringLiteral("Повторная выдача по анализу № %1").arg(*stamp.reissue_of));
    }
    // The state of the results first: preliminary, or who performed and who released them.
    const QStringList release = release_lines(stamp.release, operator_name);
    footer.lines.insert(footer.lines.begin(), release.begin(), release.end());
    footer.last_page_line = stamp.signature_line;
    // Lines more keep to the bottom margin: the lines sit closer, as far from the edge.
    const double room = doc.page.bottom - footer.distance_from_edge;
    const double lines = static_cast<double>(footer.line_count());
    if (footer.leading * lines > room) {
        const double leading = footer.leading;
        footer.leading = std::floor(room / lines * 4.0) / 4.0;
        // The release's lines: the type as much smaller as its lines sit closer, so that none
        // runs into the next.
        if (!release.isEmpty()) {
            footer.size = std::floor(footer.size * footer.leading / leading * 4.0) / 4.0;
        }
    }
    doc.subject = QStringLiteral("Исходный файл: %1; SHA-256: %2").arg(name, sha);
    doc.keywords = QStringLiteral("SHA-256 %1; %2").arg(sha, name);
}

namespace {

using ProtocolBuilder = std::optional<Protocol> (*)(const Outcome&, const QString&, const QString&, QString*);

// Builds a protocol, stamps it and renders it.
BuiltBytes build_and_render(ProtocolBuilder build, const Outcome& outcome, const QString& operator_name,
                            const QString& d, const ProtocolStamp& stamp) {
    QString error;
    auto p = build(outcome, operator_name, d, &error);
    if (!p) {
        return {std::nullopt, error};
    }
    stamp_protocol(p->doc, stamp, operator_name.trimmed());
    const RenderResult r = render_pdf(p->doc);
    if (!r.ok) {
        return {std::nullopt, QStringLiteral("Не удалось построить протокол: %1").arg(r.error)};
    }
    return {r.pdf, {}};
}

// Builds a protocol, stamps it and writes it to f.
WriteOutcome build_and_write(ProtocolBuilder build, const Outcome& outcome, const QString& f,
                             const QString& operator_name, const QString& d, const ProtocolStamp& stamp) {
    QString error;
    auto p = build(outcome, operator_name, d, &error);
    if (!p) {
        return {false, error};
    }
    stamp_protocol(p->doc, stamp, operator_name.trimmed());
    return write_document(p->doc, f);
}

} // namespace

BuiltBytes result_pdf(const Outcome& outcome, const QString& operator_name, const QString& d,
                      const ProtocolStamp& stamp) {
    return build_and_render(build_summary_protocol, outcome, operator_name, d, stamp);
}

BuiltBytes result_by_sample_pdf(const Outcome& outcome, const QString& operator_name, const QString& d,
                                const ProtocolStamp& stamp) {
    return build_and_render(build_per_sample_protocol, outcome, operator_name, d, stamp);
}

WriteOutcome write_result_to_pdf(const Outcome& outcome, const QString& f, const QString& operator_name,
                                 const QString& d, const ProtocolStamp& stamp) {
    return build_and_write(build_summary_protocol, outcome, f, operator_name, d, stamp);
}

WriteOutcome write_result_by_sample_to_pdf(const Outcome& outcome, const QString& f,
                                           const QString& operator_name, const QString& d,
                                           const ProtocolStamp& stamp) {
    return build_and_write(build_per_sample_protocol, outcome, f, operator_name, d, stamp);
}

} // namespace tamvero
