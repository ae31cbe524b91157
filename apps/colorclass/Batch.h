// Batch mode: one saved classifier, many pictures, one CSV row per picture.
#ifndef COLORCLASS_BATCH_H
#define COLORCLASS_BATCH_H

#include <ostream>
#include <string>
#include <vector>

#include "Options.h"
#include "Report.h"

namespace colorclass
{

// The pictures of the inputs, in order: a folder gives every entry sorted by
// name (not those whose names start with '.', not its subfolders), dangling
// links, link loops, FIFOs and devices included, to be read or reported;
// anything else is taken as a picture file, to be read or reported.
struct tBatchEntry
{
    std::string Path;
    std::string Error;  // set when a folder could not be listed
};
std::vector<tBatchEntry> ListBatchPictures(const std::vector<std::string>& inputs);

// A CSV field, quoted when it holds a comma, a quote or a line break; one
// that starts with =, +, -, @, a tab or a carriage return (a formula to a
// spreadsheet) gets a leading apostrophe and quotes.
std::string CsvField(const std::string& text);

// The CSV's column of each class for one figure, prefix "share_" or
// "objects_": <prefix><name>, or <prefix><name>#<ID> where that would repeat
// another column; <prefix><ID> for the classes of a bare saved stream, which
// holds no names.
std::vector<std::string> ClassColumns(const std::vector<tClassRow>& classes, bool bare,
                                      const std::string& prefix);

// Classifies every picture of options.BatchInputs with the classifier of
// options.LoadPath (through the compiled colour table when it fits) and
// writes the CSV, with the objects of each class counted when
// options.Objects asks. A picture that cannot be read gets its message in its row
// and the batch goes on; at the end CAppError reports how many failed. On a
// terminal the progress is a bar redrawn in place, otherwise one line per
// picture.
void RunBatch(const tOptions& options, std::ostream& out, bool terminal);

}  // namespace colorclass

#endif
