// One colorclass run: read or generate the input, teach, classify, report.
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
