// Status codes, the status record, and the one function that turns a record into the texts of
// the two status panes.
#pragma once

#include "core/panes.h"

#include <QString>

#include <functional>

namespace tamvero {

inline constexpr int SUCCESS = 0;
inline constexpr int NOT_YET_ANALYZED = -1;
inline constexpr int DATA_FILE_NAME_LOADED_INFO = 1;
inline constexpr int QC_COMMON_SUCCESS = 200;

inline constexpr int DATAFILE_LOAD_ERROR = 100;
inline constexpr int NO_ALL_FIELDS_OR_WRONG_FILE_ERROR = 52;
inline constexpr int WRONG_WELL_ID_READ_ERROR = 55;
inline constexpr int WRONG_CQ_READED_ERROR = 42;
inline constexpr int TARGET_NAME_EMPTY_ERROR = 54;
inline constexpr int WRONG_TARGET_FOUND_ERROR = 41;
inline constexpr int WRONG_CHANNEL_FOR_TARGET_FOUND_ERROR = 114;
inline constexpr int NO_CHANNEL_FOUND_ERROR = 57;
inline constexpr int SAMPLE_NAME_EMPTY_ERROR = 53;
inline constexpr int TOO_FEW_TARGETS_LOADED_ERROR = 115;
inline constexpr int NO_NTC_FOUND_ERROR = 43;
inline constexpr int NO_NTC_PKO_FOUND_ERROR = 4344;
inline constexpr int NO_NTC_PKO_FOR_EGFR_TARGET_LOADED_ERROR = 40;
inline constexpr int NO_PKO_FOR_TARGET_O_ERROR = 38;
inline constexpr int NO_O_FOR_SAMPLE_FOUND = 22;
inline constexpr int NO_EGFR_FOR_SAMPLE_FOUND = 23;
inline constexpr int PURE_O_BY_IPC_ERROR = 34;
inline constexpr int PURE_EGFR_BY_IPC_ERROR = 35;
inline constexpr int PURE_SAMPLE_TARGET_PAIR_BY_IPC = 37;
inline constexpr int NO_REPETITION_FOR_QC = 48;
inline constexpr int PURE_O_BY_NTC_ERROR = 49;
inline constexpr int PURE_EGFR_BY_NTC_ERROR = 50;
inline constexpr int CPCQ_O_PKO_GT_THRESHOLD_ERROR = 110;
inline constexpr int DCQ_O_PKO_GT_1_ERROR = 111;
inline constexpr int BAD_PKO_TARGETS_LIST = 30;
inline constexpr int PURE_SAMPLE_RESULT_BY_CPCQ_O = 51;
inline constexpr int QC_COMMON_ERROR = 500;

// True for every code the program produces (the two non-message codes included).
bool is_known_status_code(int code);

// A status code with its ready-made argument texts. Which arguments a message shows is decided
// by the message table; the others are ignored.
struct StatusRecord {
    int error = SUCCESS;
    QString value;
    QString values;
    QString targets;
    QString samples;
    QString sample;
    QString poor;
};

// Takes one record at the moment a warning is met.
using WarningSink = std::function<void(const StatusRecord&)>;

// Appends the record's message pieces, each followed by two line breaks, to the two panes.
// Both panes are writable only while it appends, and read-only again when it returns.
void output_error_message(const StatusRecord& record, Panes& panes);

// A sink that hands every record to output_error_message on the given panes.
WarningSink pane_sink(Panes& panes);

} // namespace tamvero
