// The reader of RDML, the exchange format of real-time PCR (XML, usually zipped). Each data
// element becomes one data row of the table reader's intake, in document order, and the same
// checks after the last row apply.
#pragma once

#include "core/curves.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace tamvero {

// The limits of what is inflated from a zip: a member larger than this, or compressed more than
// this ratio, is refused as unreadable.
inline constexpr qint64 RDML_MAX_MEMBER_BYTES = qint64(256) << 20;
inline constexpr qint64 RDML_MAX_COMPRESSION_RATIO = 200;
// A plate's RDML zip holds a document or two; a zip of more members than this is refused (with a
// data notice that says so) before any of them is looked at.
inline constexpr int RDML_MAX_ZIP_MEMBERS = 1000;

// The document is read as a stream, never whole: the XML reader holds one piece of it at a time
// (a text, a tag, a comment, a CDATA section, a processing instruction), and the reader the open
// elements and the text of one value. A document with a piece or a value text longer than this
// (in bytes, in characters), or elements nested deeper than this, is refused as unreadable.
inline constexpr qint64 RDML_MAX_PIECE_BYTES = qint64(1) << 20;
inline constexpr int RDML_MAX_DEPTH = 256;

// Whether a file is read as RDML: a name ending in ".rdml" or ".rdm" in any letter case, or in
// ".xml" with a plain XML document whose root element is named rdml.
bool is_rdml_export(const QString& path, const QByteArray& bytes);

// The plate layout of a run, as its pcrFormat writes it.
struct PlateFormat {
    int rows = 0;         // 0 when not written as a positive number
    int columns = 0;      // 0 when not written as a positive number
    QString row_label;    // "ABC" gives letters, anything else numbers
    QString column_label; // the same
};

// The well id of a react: RDML 1.0 writes the id as a well label ("A1") and it stands as
// written; later versions count along each row from 1 (A1 = 1, A12 = 12, B1 = 13 on a plate of
// 12 columns). An id that is not a positive number, or a format without a column count, leaves
// the id as written.
QString rdml_well_id(QStringView react_id, const PlateFormat& format, bool ids_are_labels);

// Reads RDML bytes (a zip or plain XML) into the run state, which must have been reset, and
// returns the reader's status record. The RDML document is the bytes themselves unless they are
// a zip, else the member rdml_data.xml, else the one ".xml" member whose root is rdml; a member is
// inflated as it is read. Nothing when the bytes cannot be read as RDML at all (a broken zip, no
// RDML member or more than one, a member beyond the limits above, XML that is not well-formed or
// carries a document type, a root that is not rdml in the RDML namespace, runs of differing plate
// formats, a zip of more than RDML_MAX_ZIP_MEMBERS members); the load then reports
// DATAFILE_LOAD_ERROR. curves, when not null, receives the
// amplification points of every stored row.
std::optional<StatusRecord> read_rdml_bytes(RunState& rs, const QByteArray& bytes, const WarningSink& sink,
                                            AmplificationCurves* curves = nullptr);

} // namespace tamvero
