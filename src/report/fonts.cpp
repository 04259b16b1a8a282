#include "report/fonts.h"
#include "report/protocols.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <optional>

// The resource lives in a static library: make sure its registration is linked and run.
static void init_tamvero_fonts_resource() {
    Q_INIT_RESOURCE(TamveroFonts);
}

namespace tamvero {

namespace {

const QString kResourceDir = QStringLiteral(":/tamvero/fonts/");

struct ReportFaces {
    bool registered = false;
    QString regular;
    QString bold;
    QString italic;
    QString error;
};

ReportFaces& faces() {
    static ReportFaces f;
    return f;
}

// Registers one face from the resource and returns its family name, or nothing.
std::optional<QString> add_face(const QString& file, QString& error) {
    QFile in(kResourceDir + file);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Шрифт протокола %1 не найден в программе.").arg(file);
        return std::nullopt;
    }
    const int id = QFontDatabase::addApplicationFontFromData(in.readAll());
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        error = QStringLiteral("Шрифт протокола %1 повреждён и не может быть загружен.").arg(file);
        return std::nullopt;
    }
    return families.front();
}

} // namespace

void register_report_fonts() {
    ReportFaces& f = faces();
    if (f.registered) {
        return;
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        f.error = QStringLiteral("Шрифты протокола не загружены: для построения PDF нужна графическая "
                                 "подсистема Qt (QGuiApplication).");
        return;
    }
    init_tamvero_fonts_resource();
    QString error;
    const auto regular = add_face(QStringLiteral("Carlito-Regular.ttf"), error);
    const auto bold = regular ? add_face(QStringLiteral("Carlito-Bold.ttf"), error) : std::nullopt;
    const auto italic = bold ? add_face(QStringLiteral("Carlito-Italic.ttf"), error) : std::nullopt;
    if (!italic) {
        f.error = error;
        return;
    }
    f.regular = *regular;
    f.bold = *bold;
    f.italic = *italic;
    // Anything else that asks for the protocols' family by name gets the same faces.
    QFont::insertSubstitution(PDFFONTNAME, f.regular);
    f.registered = true;
    f.error.clear();
}

bool report_fonts_registered() {
    return faces().registered;
}

QString report_fonts_error() {
    return faces().error;
}

QFont report_font(const QString& font_name, double size_pt, bool bold, bool italic) {
    const ReportFaces& f = faces();
    QString family = font_name;
    if (f.registered && font_name.compare(PDFFONTNAME, Qt::CaseInsensitive) == 0) {
        family = italic ? f.italic : bold ? f.bold : f.regular;
    }
    QFont font(family);
    font.setPointSizeF(size_pt);
    // Bold italic is the italic face at its own weight: never a synthetic bold.
    font.setWeight(bold && !italic ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    font.setKerning(true);
    return font;
}

QByteArray report_font_licence() {
    init_tamvero_fonts_resource();
    QFile in(kResourceDir + QStringLiteral("Carlito-OFL.txt"));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace tamvero
