#include "report/fonts.h"
#include "report/protocols.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <QResource>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <array>
#include <optional>

// The resource lives in a static library: make sure its registration is linked and run.
static void init_tamvero_fonts_resource() {
    Q_INIT_RESOURCE(TamveroFonts);
}

namespace tamvero {

namespace {

const QString kResourceDir = QStringLiteral(":/tamvero/fonts/");

const std::array<QString, 3> kFaceFiles = {QStringLiteral("Carlito-Regular.ttf"),
                                           QStringLiteral("Carlito-Bold.ttf"),
                                           QStringLiteral("Carlito-Italic.ttf")};

struct ReportFaces {
    bool alone = false; // the only fonts there are (start_with_report_faces_alone)
    std::optional<std::array<QRawFont, 3>> outlines; // to see which characters the faces have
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

// The bytes of a face in the resource. The faces are stored uncompressed (see CMakeLists.txt):
// the font database then reads them where the program's image holds them, never from a copy
// (three faces are about 2 MB that would otherwise be copied and paged in on every run). A
// compressed entry is unpacked into memory of its own.
QByteArray face_bytes(const QString& path) {
    const QResource resource(path);
    if (!resource.isValid()) {
        return {};
    }
    if (resource.compressionAlgorithm() == QResource::NoCompression) {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                       static_cast<qsizetype>(resource.size()));
    }
    return resource.uncompressedData();
}

// Registers one face from the resource and returns its family name, or nothing.
std::optional<QString> add_face(const QString& file, QString& error) {
    const QByteArray bytes = face_bytes(kResourceDir + file);
    if (bytes.isEmpty()) {
        error = QStringLiteral("Шрифт протокола %1 не найден в программе.").arg(file);
        return std::nullopt;
    }
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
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
    const auto regular = add_face(kFaceFiles[0], error);
    const auto bold = regular ? add_face(kFaceFiles[1], error) : std::nullopt;
    const auto italic = bold ? add_face(kFaceFiles[2], error) : std::nullopt;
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

void start_with_report_faces_alone() {
    // A configuration made here reads no file: no font folders, no rules. The faces, registered
    // as the program's own fonts, are all it holds.
    FcConfig* bare = FcConfigCreate();
    if (bare == nullptr) {
        return; // the system's configuration is read as usual
    }
    if (FcConfigSetCurrent(bare)) {
        faces().alone = true;
    }
    FcConfigDestroy(bare); // the current configuration keeps its own reference
}

bool report_faces_alone() {
    return faces().alone;
}

namespace {

// Whether every face has a glyph for every character of the text. Qt prints a no-break space and
// a tab with the space's glyph when a face has none, so they need no other font either.
bool faces_have(QStringView text) {
    ReportFaces& f = faces();
    if (!f.outlines) {
        init_tamvero_fonts_resource();
        std::array<QRawFont, 3> outlines;
        for (std::size_t i = 0; i < kFaceFiles.size(); ++i) {
            outlines[i] = QRawFont(face_bytes(kResourceDir + kFaceFiles[i]), 12, QFont::PreferNoHinting);
        }
        f.outlines = outlines;
    }
    for (const uint c : text.toUcs4()) {
        if (c == 0x00A0 || c == u'\t') {
            continue;
        }
        for (const QRawFont& face : *f.outlines) {
            if (!face.isValid() || !face.supportsCharacter(c)) {
                return false;
            }
        }
    }
    return true;
}

// Reads the system's font configuration and has Qt's font database read its fonts and register
// the report faces in it again.
void bring_in_system_fonts() {
    ReportFaces& f = faces();
    f.alone = false;
    FcConfig* system = FcInitLoadConfigAndFonts();
    if (system == nullptr) {
        return; // no configuration to read: the faces stay the only fonts
    }
    FcConfigSetCurrent(system);
    FcConfigDestroy(system);
    if (f.registered) {
        QFontDatabase::removeAllApplicationFonts(); // Qt reads the fonts again at the next use
        f.registered = false;
        register_report_fonts();
    }
}

} // namespace

void fonts_for_text(QStringView text) {
    if (faces().alone && !faces_have(text)) {
        bring_in_system_fonts();
    }
}

void fonts_for_drawing() {
    if (faces().alone) {
        bring_in_system_fonts();
    }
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
