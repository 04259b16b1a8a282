// The stamp of a protocol: a footer on every page (page numbers, the source file's name and
// SHA-256, the program, the moment) and the document information, read back with poppler; and
// the rows per page, which the footer must leave as they are.
#include "core/load.h"
#include "core/program_info.h"
#include "report/protocols.h"
#include "report_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace tamvero {
namespace {

using test::egfr_targets;
using test::finished_run;
using test::numbered_samples;
using test::run_tool;

using test::HEADER_ROWS;
using test::painted_sample_rows;

// The identity of a real fixture file as the load takes it, and its SHA-256 computed here.
struct Fixture {
    SourceIdentity source;
    QString sha256;
};
Fixture fixture() {
    const QString path = QStringLiteral(TAMVERO_TEST_DATA "/analysis/passing_run.txt");
    const Outcome outcome = load(LoadRequest{path, {}, false});
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return {outcome.source,
            QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())};
}

// The value of one entry of pdfinfo's document information ("Subject", "Keywords").
QString info_entry(const QString& info, const QString& key) {
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(info).captured(1);
}

// The texts of the XMP packet that PDF/A ties to the document information, read with an XML
// parser: each dc:description (its entries) and each pdf:Keywords (as an attribute of a
// description or as an element of its own).
struct XmpTexts {
    QStringList descriptions;
    QStringList keywords;
    bool well_formed = false;
};
XmpTexts xmp_texts(const QString& xmp) {
    const QString dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
    const QString pdf = QStringLiteral("http://ns.adobe.com/pdf/1.3/");
    const QString rdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    XmpTexts out;
    QXmlStreamReader x(xmp);
    bool in_description = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.namespaceUri() == rdf && x.name() == QLatin1String("Description")) {
                for (const QXmlStreamAttribute& a : x.attributes()) {
                    if (a.namespaceUri() == pdf && a.name() == QLatin1String("Keywords")) {
                        out.keywords << a.value().toString();
                    }
                }
            } else if (x.namespaceUri() == dc && x.name() == QLatin1String("description")) {
                in_description = true;
            } else if (in_description && x.namespaceUri() == rdf && x.name() == QLatin1String("li")) {
                out.descriptions << x.readElementText();
            } else if (x.namespaceUri() == pdf && x.name() == QLatin1String("Keywords")) {
                out.keywords << x.readElementText();
            }
        } else if (x.isEndElement() && x.namespaceUri() == dc && x.name() == QLatin1String("description")) {
            in_description = false;
        }
    }
    out.well_formed = !x.hasError();
    return out;
}

// The XMP packet of a written PDF says what its document information says: dc:description the
// Subject, pdf:Keywords the Keywords.
void expect_xmp_agrees_with_info(const QString& pdf) {
    const QString info = run_tool("pdfinfo", {pdf}).value_or("");
    const XmpTexts xmp = xmp_texts(run_tool("pdfinfo", {"-meta", pdf}).value_or(""));
    EXPECT_TRUE(xmp.well_formed);
    ASSERT_FALSE(info_entry(info, QStringLiteral("Subject")).isEmpty()) << info.toStdString();
    EXPECT_EQ(xmp.descriptions.join(QStringLiteral(" | ")).toStdString(),
              info_entry(info, QStringLiteral("Subject")).toStdString());
    EXPECT_EQ(xmp.keywords.join(QStringLiteral(" | ")).toStdString(),
              info_entry(info, QStringLiteral("Keywords")).toStdString());
}

// A fixed moment three hours east of UTC.
QDateTime moment() {
    return QDateTime(QDate(2024, 5, 14), QTime(9, 30, 5), QTimeZone(3 * 3600));
}

struct StampCase {
    const char* name;
    bool summary;
    int samples;
    bool no_ntc;
    bool no_rep;
    std::vector<int> rows; // sample rows on each page
};

TEST(StampedProtocols, EveryPageEndsWithTheFooterAndTheRowsPerPageStay) {
    const StampCase cases[] = {
        {"summary, 22 a page", true, 50, false, false, {22, 22, 6}},
        {"summary, 17 a page", true, 35, true, false, {17, 17, 1}},
        {"summary, 12 a page", true, 25, true, true, {12, 12, 1}},
        {"summary, full pages", true, 44, false, false, {22, 22}},
        {"per sample", false, 3, true, true, {1, 1, 1}},
    };
    const Fixture fx = fixture();
    ASSERT_EQ(fx.source.sha256, fx.sha256);
    // The history's chain as it stood: its short form after the file's name.
    const ChainHead head{7, QStringLiteral("89abcde0123456789") + QString(47, u'0')};
    const ProtocolStamp stamp{fx.source, moment(), std::nullopt, {}, {ChainAnchor::State::Head, head}};
    EXPECT_EQ(made_at_text(stamp.made_at), "2024-05-14 09:30:05 UTC+03:00");
    const bool poppler = test::have_tool("pdftotext") && test::have_tool("pdfinfo");
    QTemporaryDir dir;

    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The widest header: eight targets.
        RunState rs = finished_run(egfr_targets(8), numbered_samples(c.samples), c.no_ntc, c.no_rep);
        auto p = c.summary ? build_summary_protocol(outcome_of(rs), QStringLiteral("Иванова Анна Сергеевна"),
                                                    "2018-10-10")
                           : build_per_sample_protocol(
                                 outcome_of(rs), QStringLiteral("Иванова Анна Сергеевна"), "2018-10-10");
        ASSERT_TRUE(p);
        const RenderResult plain_render = render_pdf(p->doc);
        stamp_protocol(p->doc, stamp);
        const RenderResult stamped = render_pdf(p->doc);
        ASSERT_TRUE(stamped.ok) << stamped.error.toStdString();

        // The footer changes nothing above it.
        EXPECT_EQ(painted_sample_rows(stamped.layout), c.rows);
        EXPECT_EQ(painted_sample_rows(plain_render.layout), c.rows);
        const int pages = stamped.layout.page_count();
        ASSERT_EQ(pages, static_cast<int>(c.rows.size()));
        for (int i = 0; i < pages; ++i) {
            const PageFigures& page = stamped.layout.pages[i];
            EXPECT_FALSE(page.overflow);
            EXPECT_EQ(page.used_height, plain_render.layout.pages[i].used_height);
            ASSERT_EQ(page.footer.size(), 3u);
            EXPECT_TRUE(
                page.footer[0].startsWith(QStringLiteral("Страница %1 из %2 · ").arg(i + 1).arg(pages)));
        }
        // The footer lies in the bottom margin, below everything the page holds.
        EXPECT_LE(p->doc.footer.height() + p->doc.footer.distance_from_edge, p->doc.page.bottom);

        if (!poppler) {
            continue;
        }
        // Kept for a look when TAMVERO_KEEP_PDF names a folder.
        const QString keep = qEnvironmentVariable("TAMVERO_KEEP_PDF");
        const QString f =
            (keep.isEmpty() ? dir.path() : keep) + "/stamped " + QString::fromLatin1(c.name) + ".pdf";
        ASSERT_TRUE(c.summary
                        ? write_result_to_pdf(outcome_of(rs), f, "o", "2018-10-10", stamp).ok
                        : write_result_by_sample_to_pdf(outcome_of(rs), f, "o", "2018-10-10", stamp).ok);
        for (int i = 1; i <= pages; ++i) {
            SCOPED_TRACE(i);
            const QString text = run_tool("pdftotext", {"-enc", "UTF-8", "-f", QString::number(i), "-l",
                                                        QString::number(i), f, "-"})
                                     .value_or("");
            // The footer is the page's last text.
            const QStringList lines = text.trimmed().split(u'\n');
            ASSERT_GE(lines.size(), 3);
            EXPECT_EQ(
                lines[lines.size() - 3],
                QStringLiteral("Страница %1 из %2 · Тамверо EGFR 1.0 (%3) · протокол составлен 2024-05-14 "
                               "09:30:05 UTC+03:00")
                    .arg(i)
                    .arg(pages)
                    .arg(program_revision()));
            EXPECT_EQ(lines[lines.size() - 2],
                      "Исходный файл: passing_run.txt · Голова цепочки истории: 7:89abcde012345678");
            EXPECT_EQ(lines[lines.size() - 1], "SHA-256 исходного файла: " + fx.sha256);
        }
        const QString info = run_tool("pdfinfo", {f}).value_or("");
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))));
        EXPECT_TRUE(info.contains("Subject:         Исходный файл: passing_run.txt; SHA-256: " + fx.sha256))
            << info.toStdString();
        EXPECT_TRUE(info.contains("Keywords:        SHA-256 " + fx.sha256 + "; passing_run.txt"));
        const QString xmp = run_tool("pdfinfo", {"-meta", f}).value_or("");
        EXPECT_TRUE(xmp.contains("<dc:description>"));
        EXPECT_TRUE(xmp.contains("pdf:Keywords=\"SHA-256 " + fx.sha256));
        EXPECT_TRUE(xmp.contains("pdfaid:part=\"1\""));
        expect_xmp_agrees_with_info(f);
    }
}

TEST(StampedProtocols, AReissueSaysSoOnEveryPageInsideTheMarginAndMovesNoRow) {
    const StampCase cases[] = {
        {"summary, 12 a page", true, 25, true, true, {12, 12, 1}},
        {"summary, full pages", true, 44, false, false, {22, 22}},
        {"per sample", false, 3, true, true, {1, 1, 1}},
    };
    const Fixture fx = fixture();
    const ProtocolStamp first{fx.source, moment()};
    const ProtocolStamp reissue{fx.source, moment(), 17, {}, {ChainAnchor::State::Unreachable, {}}};
    const bool poppler = test::have_tool("pdftotext");
    QTemporaryDir dir;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunState rs = finished_run(egfr_targets(8), numbered_samples(c.samples), c.no_ntc, c.no_rep);
        auto build = [&] {
            return c.summary
                       ? build_summary_protocol(outcome_of(rs), "Иванова Анна Сергеевна", "2018-10-10")
                       : build_per_sample_protocol(outcome_of(rs), "Иванова Анна Сергеевна", "2018-10-10");
        };
        auto p = build();
        auto plain = build();
        ASSERT_TRUE(p && plain);
        stamp_protocol(p->doc, reissue);
        stamp_protocol(plain->doc, first);
        const RenderResult r = render_pdf(p->doc);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(painted_sample_rows(r.layout), c.rows);
        EXPECT_LE(p->doc.footer.height() + p->doc.footer.distance_from_edge, p->doc.page.bottom);
        EXPECT_EQ(p->doc.footer.distance_from_edge, plain->doc.footer.distance_from_edge);
        for (const PageFigures& page : r.layout.pages) {
            EXPECT_FALSE(page.overflow);
            ASSERT_EQ(page.footer.size(), 4u);
            EXPECT_EQ(page.footer[1], QStringLiteral("Повторная выдача по анализу № 17"));
            EXPECT_EQ(page.footer[2],
                      QStringLiteral("Исходный файл: passing_run.txt · Голова цепочки истории не "
                                     "указана: история анализов недоступна"));
        }
        if (!poppler) {
            continue;
        }
        const QString f = dir.filePath(QString::fromLatin1(c.name) + ".pdf");
        ASSERT_TRUE(c.summary
                        ? write_result_to_pdf(outcome_of(rs), f, "o", "2018-10-10", reissue).ok
                        : write_result_by_sample_to_pdf(outcome_of(rs), f, "o", "2018-10-10", reissue).ok);
        const QStringList pages =
            run_tool("pdftotext", {"-enc", "UTF-8", f, "-"}).value_or("").split(u'\f', Qt::SkipEmptyParts);
        ASSERT_EQ(pages.size(), static_cast<qsizetype>(c.rows.size()));
        for (const QString& page : pages) {
            const QStringList lines = page.trimmed().split(u'\n');
            ASSERT_GE(lines.size(), 4);
            EXPECT_EQ(lines[lines.size() - 3], "Повторная выдача по анализу № 17");
            EXPECT_EQ(lines[lines.size() - 1], "SHA-256 исходного файла: " + fx.sha256);
        }
    }
}

TEST(StampedProtocols, ALongOrMarkupLikeFileNameStaysOneLineAndPlain) {
    SourceIdentity source;
    source.file_name =
        QStringLiteral("Прогон <b>%1</b> & ") + QString(300, u'я') + QStringLiteral(" конец.csv");
    // "ff" is a ligature in the report face: a hash must still read back letter by letter.
    source.sha256 = QStringLiteral("0ff1") + QString(60, u'f');
    RunState rs = finished_run(egfr_targets(3), numbered_samples(2));
    auto p = build_summary_protocol(outcome_of(rs), "o", "2018-10-10");
    ASSERT_TRUE(p);
    stamp_protocol(p->doc, ProtocolStamp{source,
                                         moment(),
                                         std::nullopt,
                                         {},
                                         {ChainAnchor::State::Head,
                                          {4096, QStringLiteral("0a1b") + QString(60, u'c')}}});
    const RenderResult r = render_pdf(p->doc);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.layout.page_count(), 1);
    const std::vector<QString>& footer = r.layout.pages[0].footer;
    ASSERT_EQ(footer.size(), 3u);
    EXPECT_TRUE(footer[1].startsWith(QStringLiteral("Исходный файл: Прогон <b>%1</b> & ")));
    // Shortened in the middle: the chain's head at the end stays whole.
    EXPECT_TRUE(
        footer[1].endsWith(QStringLiteral(" конец.csv · Голова цепочки истории: 4096:0a1bcccccccccccc")))
        << footer[1].toStdString();
    EXPECT_TRUE(footer[1].contains(QChar(0x2026)));
    EXPECT_TRUE(footer[0].startsWith(QStringLiteral("Страница 1 из 1")));
    if (!test::have_tool("pdfinfo") || !test::have_tool("pdftotext")) {
        return;
    }
    QTemporaryDir dir;
    const QString f = dir.filePath("long.pdf");
    ASSERT_TRUE(write_document(p->doc, f).ok);
    EXPECT_TRUE(run_tool("pdftotext", {"-enc", "UTF-8", f, "-"})
                    .value_or("")
                    .contains("SHA-256 исходного файла: " + *source.sha256));
    // The whole name is in the document information.
    EXPECT_TRUE(run_tool("pdfinfo", {f}).value_or("").contains(source.file_name));
    EXPECT_TRUE(run_tool("pdfinfo", {"-meta", f})
                    .value_or("")
                    .contains(QStringLiteral("Прогон &lt;b&gt;%1&lt;/b&gt; &amp; ")));
    expect_xmp_agrees_with_info(f);
}

// Control characters cannot stand in XML even as references: a name that holds them still
// leaves a well-formed XMP packet that says what the document information says.
TEST(StampedProtocols, ControlCharactersInTheNameLeaveTheMetadataWellFormed) {
    if (!test::have_tool("pdfinfo")) {
        GTEST_SKIP() << "pdfinfo is not installed";
    }
    SourceIdentity source;
    source.file_name = QString::fromUtf8("run\x1b[31m\x01\x7f\xc2\x85.txt");
    source.sha256 = QString(64, u'a');
    RunState rs = finished_run(egfr_targets(3), numbered_samples(2));
    auto p = build_summary_protocol(outcome_of(rs), "o", "2018-10-10");
    ASSERT_TRUE(p);
    stamp_protocol(p->doc, ProtocolStamp{source, moment()});
    QTemporaryDir dir;
    const QString f = dir.filePath("controls.pdf");
    ASSERT_TRUE(write_document(p->doc, f).ok);
    expect_xmp_agrees_with_info(f);
    EXPECT_EQ(info_entry(run_tool("pdfinfo", {f}).value_or(""), QStringLiteral("Keywords")),
              QStringLiteral("SHA-256 %1; run\\x1B[31m\\x01\\x7F\\x85.txt").arg(*source.sha256));
}

} // namespace
} // namespace tamvero
