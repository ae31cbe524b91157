// The description of colorclass's options: one record per option, from which
// the parser (ParseOptions), --help (UsageText) and the option table of
// docs/colorclass.md (--help-markdown) are made.
#ifndef COLORCLASS_OPTIONTABLE_H
#define COLORCLASS_OPTIONTABLE_H

#include <span>
#include <string>

#include "Options.h"

namespace colorclass
{

// The groups of --help, in the order printed.
enum class enOptionSection
{
    eClasses,
    eClassifier,
    eColorQuality,
    eSpeed,
    eBatch,
    eObjects,
    eOutput,
    eHidden  // parsed, but in neither --help nor the docs
};

struct tOptionSection
{
    enOptionSection Id;
    const char* Title;  // "Classifier", printed as "Classifier:"
};

struct tOptionRecord
{
    const char* Name;                // "--teach"
    const char* Alias = nullptr;     // a short form, "-h"
    const char* Argument = nullptr;  // "X,Y,W,H[:NAME]"; nullptr: a switch that takes no value
    enOptionSection Section = enOptionSection::eHidden;
    const char* Help = "";          // --help: plain text, wrapped when printed
    const char* Doc = nullptr;      // docs/colorclass.md: Markdown; nullptr: Help
    const char* NoValue = nullptr;  // a switch given a value: why it takes none
    // Records the option; value is "" for a switch. Throws CUsageError.
    void (*Apply)(tOptions& options, const std::string& value) = nullptr;
};

std::span<const tOptionRecord> OptionTable();
std::span<const tOptionSection> OptionSections();

// The text of --help before and after the options.
const char* UsageHead();
const char* UsageTail();

}  // namespace colorclass

#endif
