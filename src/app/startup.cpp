#include "app/startup.h"

#include "app/main_window.h"
#include "history/location.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tamvero {

const QString START_USAGE =
    QStringLiteral("Использование: tamvero-egfr [--history ПУТЬ|URI] [ФАЙЛ]\n"
                   "  ФАЙЛ        экспорт прибора, который загружается при запуске\n"
                   "  --history ПУТЬ|URI  история анализов на этот запуск: файл SQLite\n"
                   "              или postgresql://пользователь@узел:порт/база\n"
                   "  --help      эта справка\n"
                   "  --version   название, версия и сборка программы\n");

QTranslator* installQtTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

StartRequest parseStartArguments(const QStringList& arguments) {
    StartRequest request;
    bool only_files = false;
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!only_files && a == QStringLiteral("--")) {
            only_files = true;
        } else if (!only_files && (a == QStringLiteral("--help") || a == QStringLiteral("-h"))) {
            request.help = true;
        } else if (!only_files && a == QStringLiteral("--version")) {
            request.version = true;
        } else if (!only_files && a == QStringLiteral("--history")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                request.error =
                    QStringLiteral("После --history укажите путь к файлу истории или адрес postgresql://");
                return request;
            }
            request.history = arguments[++i];
        } else if (!only_files && a.startsWith(u'-') && a != QStringLiteral("-")) {
            request.error = QStringLiteral("Неизвестный параметр: %1").arg(a);
            return request;
        } else {
            files << a;
        }
    }
    if (files.size() > 1) {
        request.error = QStringLiteral("Можно указать только один файл, указано: %1").arg(files.size());
        return request;
    }
    if (!files.isEmpty()) {
        request.file = files.front();
    }
    if (!request.history.isEmpty()) {
        const history::ParsedLocation parsed = history::parse_location(request.history);
        if (!parsed.location) {
            request.error = parsed.error;
        }
    }
    return request;
}

void openAtStart(MainWindow& window, const StartRequest& request) {
    if (!request.history.isEmpty()) {
        window.historySide()->setHistoryLocation(request.history);
    }
    if (request.file.isEmpty()) {
        return;
    }
    // The open dialog hands over a full path; so does the command line.
    window.loadChosenFile(QFileInfo(request.file).absoluteFilePath());
}

} // namespace tamvero
