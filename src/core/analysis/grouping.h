// What every analysis stage shares: the grouped Cq table, the selection of the samples that can
// still be analysed, the remaining-targets verdict, and the forms of the target and sample lists
// that the stages put into their messages.
//
// The stages never flag a well as bad: they remove it from d_res, and whatever is left is what
// the next stage sees. Every walk over the wells takes a snapshot of the ids first.
#pragma once

#include "core/run_state.h"
#include "core/status.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tamvero {

// Rebuilds sample_target_cqs_dict from d_res: one FAM Cq per well, filed under the well's sample
// and FAM target, in well order. The IPC Cq is never grouped; 255 is grouped like any value.
void build_sample_target_cqs_dict(RunState& rs);

// Rebuilds the grouped table and good_samples_list, then removes from d_res every well whose
// sample was not selected. NTC is selected whenever it has a well; any other sample (PKO
// included) only with target O and at least one other target key.
void build_good_sample_list(RunState& rs);

// SUCCESS when the wells left carry O and at least one other FAM target, else QC_COMMON_ERROR.
StatusRecord remaining_targets_verdict(const RunState& rs);

// True for "NTC" / "PKO" compared on the upper-cased name.
bool is_ntc_name(const QString& name);
bool is_pko_name(const QString& name);

// The name between ASCII double quotes.
QString quoted_name(const QString& name);

// Report names of the keys in catalogue order, each in double quotes, joined by ", ".
QString quoted_target_list(const QStringList& keys);
QString quoted_target_list(const NameSet& keys);
QString quoted_target_list(const std::vector<QString>& keys);

// Each name in double quotes, joined by ", ", in the order given.
QString quoted_sample_list(const std::vector<QString>& names);

// The quoted target list of every loaded FAM target except O and the blank-sample targets.
QString loaded_target_list(const RunState& rs);

// Removes, in well order, every well for which drop(record) holds. The decision for a well may
// depend only on the well itself and on what the caller computed before the walk.
template <typename Pred> void remove_wells_if(RunState& rs, Pred drop) {
    rs.d_res.remove_if([&](const QString&, const WellRecord& well) { return drop(well); });
}

// The mean of the values summed in list order from 0.0; the caller never passes an empty list.
double mean_cq(const std::vector<double>& values);

} // namespace tamvero
