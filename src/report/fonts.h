// The report font: the faces the protocols are set in, carried inside the program.
//
// The protocols name their font family "calibri". The Calibri faces themselves are not shipped;
// the Carlito faces (metric-compatible with Calibri, SIL Open Font License) stand in for them and
// are compiled into the program as the resource TamveroFonts. They are registered from memory, so
// the PDF embeds exactly these faces whatever the machine has installed.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStringView>

namespace tamvero {

// The family name every paragraph style of the protocols uses.
inline const QString PDFFONTNAME = QStringLiteral("calibri");

// Registers the regular, bold and italic faces from the resource, once per program run (later
// calls do nothing). Needs a QGuiApplication. "calibri" then resolves to them: bold selects the
// bold face, italic the italic face, and bold italic the italic face too (there is no bold-italic
// face and no synthetic bold).
void register_report_fonts();

// The command line paints documents and nothing else: it can start with the report faces as its
// only fonts and leave the system's font configuration unread (reading it, and the font database
// Qt builds from it, cost a few milliseconds every run). Call before the application object is
// made. A document that needs more than the faces (a character they lack, or a drawing, which
// paints texts of its own) brings the system's fonts in before it is laid out (see
// fonts_for_text), and from then on they stay: a document prints exactly as it would have with
// the system's fonts from the start, since a text the faces print whole never asks for another
// font.
void start_with_report_faces_alone();

// True while the report faces are the only fonts.
bool report_faces_alone();

// Brings the system's fonts in, while the report faces are alone, for a text about to be laid
// out that has a character one of the faces lacks; for a drawing, always.
void fonts_for_text(QStringView text);
void fonts_for_drawing();

// True once the three faces are registered.
bool report_fonts_registered();

// Why registration failed, in the user's language; empty when it succeeded or was not tried.
QString report_fonts_error();

// The font for a paragraph run: `font_name` is a family the protocols name (PDFFONTNAME maps to the
// registered faces; any other name is passed to Qt as it is), `size_pt` in points.
QFont report_font(const QString& font_name, double size_pt, bool bold, bool italic);

// The licence notice of the report faces, as compiled into the program.
QByteArray report_font_licence();

} // namespace tamvero
