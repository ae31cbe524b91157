// Helpers shared by the colorclass tests: running the program, fresh
// folders, and reading what it wrote.
#ifndef COLORCLASS_TESTSUPPORT_H
#define COLORCLASS_TESTSUPPORT_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace colorclass_test
{

namespace fs = std::filesystem;

struct tRun
{
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

std::string ReadText(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);

// The argument in single quotes for sh.
std::string Quote(const std::string& arg);

// A fresh folder per test.
fs::path WorkDir();

// env: "NAME=value" settings for the program's environment, or "".
tRun RunColorClass(const std::vector<std::string>& args, const fs::path& dir,
                   const std::string& env = "");

// Runs a shell command line as given (for pipes and FIFOs); its output
// goes to files in dir.
tRun RunShell(const std::string& command, const fs::path& dir);

// summary.txt: "key values..." lines; class lines are "class ID PIXELS LABEL NAME".
struct tSummary
{
    std::map<std::string, std::vector<std::string>> Values;
    std::map<std::string, int> IdOfLabel;  // "#rrggbb" -> class ID
    std::map<std::string, int> IdOfName;
    std::map<int, long> TaughtPixels;
    std::map<int, long> MapPixels;
    std::map<int, long> Objects;  // "objects ID COUNT", with --objects
};

tSummary ReadSummary(const fs::path& path);

std::string Hex(const std::uint8_t* rgb);

// Reads map-ids.png: the class ID of each pixel.
std::vector<int> ReadIds(const fs::path& path);

// The built-in scene, as a PNG file, for tests that pass an image.
fs::path WriteScene(const fs::path& dir);

// Splits one CSV line (quoted fields may hold commas and doubled quotes).
std::vector<std::string> CsvFields(const std::string& line);

// The CSV as rows of named fields; header receives the first line's names.
std::vector<std::map<std::string, std::string>> ReadCsv(const fs::path& path,
                                                        std::vector<std::string>& header);

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

}  // namespace colorclass_test

#endif
