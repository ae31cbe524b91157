// One colorclass run on one picture: read, teach, threshold, classify,
// report (App.cpp); the steps' parts live in Teach, Thresholds, TableHost,
// Report and Outputs.
#ifndef COLORCLASS_APP_H
#define COLORCLASS_APP_H

#include <ostream>

#include "Options.h"

namespace colorclass
{

// Throws CAppError (or CUsageError) on failure.
void RunColorClass(const tOptions& options, std::ostream& out);

}  // namespace colorclass

#endif
