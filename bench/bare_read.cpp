// The floor under `tamvero-egfr-cli analyze --json FILE`: a bare QCoreApplication program that
// reads the same file whole, decodes it as UTF-8 and prints its line count. bench/cli_figures
// times the two side by side.
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: bare_read FILE\n", stderr);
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
