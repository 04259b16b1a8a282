// The floors under the command line that bench/cli_figures compares it with, QtCore only:
//   bare_read FILE             a bare QCoreApplication program that reads the file whole, decodes
//                              it as UTF-8 and prints its line count (the floor of one export);
//   bare_read --split FILE...  reads every file whole, decodes it as UTF-8 and splits it into
//                              lines and tab- or comma-separated cells (by the name's extension),
//                              printing the number of cells (the floor of a batch and of a big
//                              export: what any reader of these files must do at least).
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringView>

#include <cstdio>

namespace {

long long split_cells(QStringView text, char16_t delimiter) {
    long long cells = 0;
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || data[i] == u'\n' || data[i] == u'\r') {
            if (i > start) {
                const QStringView line = text.sliced(start, i - start);
                cells += line.count(QChar(delimiter)) + 1;
            }
            start = i + 1;
        }
    }
    return cells;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--split")) {
        long long cells = 0;
        for (qsizetype i = 2; i < args.size(); ++i) {
            QFile f(args[i]);
            if (!f.open(QIODevice::ReadOnly)) {
                return 1;
            }
            const QString text = QString::fromUtf8(f.readAll());
            cells += split_cells(text,
                                 args[i].endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ? u'\t' : u',');
        }
        std::printf("%lld\n", cells);
        return 0;
    }
    if (args.size() != 2) {
        std::fputs("usage: bare_read FILE | bare_read --split FILE...\n", stderr);
        return 2;
    }
    QFile f(args[1]);
    if (!f.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QString text = QString::fromUtf8(f.readAll());
    std::printf("%lld\n", static_cast<long long>(text.count(QLatin1Char('\n'))));
    return 0;
}
