// What the table reader can say beside a refusal of the file: which required column a line that
// looks like the header line lacks and what it holds instead, that the file is separated by
// semicolons, that the file's targets are none of this kit's. The refusal itself stays as it is;
// these are data notices that tell the user the way out.
#pragma once

#include "core/notices.h"

#include <QString>
#include <QStringList>

#include <array>

namespace tamvero {

inline constexpr char NOTICE_HEADER_FIELDS_MISSING[] = "header_fields_missing";
inline constexpr char NOTICE_SEMICOLON_SEPARATED[] = "semicolon_separated";
inline constexpr char NOTICE_OTHER_KIT_EXPORT[] = "other_kit_export";

// The line (from 1) that came closest to a header line; missing holds the required columns it
// lacks, as the user knows them ("«Cq»/«Cт»"); unmatched its cells that named none of them.
DataNotice header_fields_missing_notice(qint64 line, const QStringList& missing,
                                        const QStringList& unmatched);
// The header line was found only when the line was split at ";" (a spreadsheet saved with the
// Russian list separator).
DataNotice semicolon_separated_notice(qint64 line);
// The target texts of the file (as written, in code-point order), none of them one of this kit's.
DataNotice other_kit_export_notice(const QStringList& targets);

} // namespace tamvero
