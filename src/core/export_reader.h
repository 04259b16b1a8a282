// The reader of instrument exports (ABI 7500, CFX96 with English or Russian columns; RDML).
#pragma once

#include "core/curves.h"
#include "core/run_state.h"
#include "core/status.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace tamvero {

enum class DeviceId { None = 0, ABI_7500 = 1, CFX_96 = 2, CFX_96_RUS = 3 };

inline constexpr int NUM_LOADED_FIELDS = 5;

// The delimiter a file name asks for: TAB for a ".txt" extension in any letter case (the part
// from the last dot; a dot at the start of the name does not count), comma otherwise.
QChar delimiter_for_path(const QString& path);

// Reads the export at path into the run state (which must have been reset) and returns the
// reader's status record. Warnings go to the sink as they are met. Nothing is returned when the
// file cannot be opened, read or decoded, or when the reading breaks off; the load then reports
// DATAFILE_LOAD_ERROR.
std::optional<StatusRecord> read_data_file(RunState& rs, const QString& path, const WarningSink& sink);

// Reads bytes that came from a file named path into the run state, as read_data_file does after
// reading the file. The name decides the reader: RDML (see rdml_reader.h), whose curves go to
// curves when it is not null, or the table reader with the delimiter the name asks for (curves
// then says the file had none).
std::optional<StatusRecord> read_data_bytes(RunState& rs, const QString& path, QByteArray bytes,
                                            const WarningSink& sink, AmplificationCurves* curves = nullptr);

// The line reader over decoded text (lines end at LF, CR or CR LF).
std::optional<StatusRecord> egfr_csv_reader(RunState& rs, QStringView text, QChar delimiter,
                                            const WarningSink& sink);

// The export kind that one line names when it is read as a candidate header line (a line of at
// least NUM_LOADED_FIELDS cells); DeviceId::None otherwise.
DeviceId export_kind_of_line(QStringView line, QChar delimiter);

} // namespace tamvero
