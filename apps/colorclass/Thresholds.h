// Each class's thresholds: the --sigma rule, fixed values (--threshold), or
// those a loaded classifier was saved with.
#ifndef COLORCLASS_THRESHOLDS_H
#define COLORCLASS_THRESHOLDS_H

#include <vector>

#include "ClassifierHost.h"
#include "Options.h"
#include "Report.h"

namespace colorclass
{

// Sets each class's thresholds by the options' rule, or keeps those a loaded
// classifier was saved with when no rule is given; fills in the rows'
// learned statistics and thresholds. True when alpha takes part in a loaded
// classifier and so had to get the rule (see kAlphaFromRuleNote).
bool SetClassThresholds(const tOptions& options, CClassifierHost& host,
                        std::vector<tClassRow>& classes);

constexpr const char* kAlphaFromRuleNote =
    "Note: saved classifiers hold no alpha thresholds; alpha uses --sigma and --min-threshold";

}  // namespace colorclass

#endif
