// One colorclass run: read or generate the input, teach, classify, report.
#ifndef COLORCLASS_APP_H
#define COLORCLASS_APP_H

#include <ostream>
#include <string>
#include <vector>

#include "ClassifierHost.h"
#include "Options.h"
#include "Report.h"

namespace colorclass
{

// Throws CAppError (or CUsageError) on failure.
void RunColorClass(const tOptions& options, std::ostream& out);

// Replaces the classifier by the one saved in path; one row per class, named
// class-ID (the saved stream holds no names).
std::vector<tClassRow> LoadClasses(CClassifierHost& host, const std::string& path);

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
