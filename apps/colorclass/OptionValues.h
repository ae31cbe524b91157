// Parsers of option values: each takes the text as given and the option's
// name for its one-line error (CUsageError).
#ifndef COLORCLASS_OPTIONVALUES_H
#define COLORCLASS_OPTIONVALUES_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "Options.h"

namespace colorclass
{

long long ParseInteger(const std::string& text, const std::string& what);

// A whole number in low..high.
long long ParseIntegerIn(const std::string& text, const std::string& what, long long low,
                         long long high);

// A finite number.
double ParseNumber(const std::string& text, const std::string& what);

// A finite number in low..high.
double ParseNumberIn(const std::string& text, const std::string& what, double low, double high);

// The index of text among names; otherwise a usage error "WHAT: 'TEXT' is
// neither A nor B" (or "is none of A, B, C").
std::size_t ParseChoice(const std::string& text, const std::string& what,
                        std::initializer_list<const char*> names);

// The parts of text between separators (an empty text gives one empty part).
std::vector<std::string> Split(const std::string& text, char separator);

// --teach X,Y,W,H[:NAME] or, without a name, --reject X,Y,W,H.
tTeachRect ParseTeachRect(const std::string& option, const std::string& text);

}  // namespace colorclass

#endif
