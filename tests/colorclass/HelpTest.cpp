// colorclass's help: the option table of docs/colorclass.md is the one the
// program makes from its option records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ClassifierHost.h"
#include "TestSupport.h"

namespace
{

using namespace colorclass_test;

// The Markdown table that follows the marker line naming --help-markdown.
std::string DocsOptionTable(const std::string& docs)
{
    const std::size_t marker = docs.find("`colorclass --help-markdown`");
    if (marker == std::string::npos)
    {
        return "";
    }
    std::istringstream lines(docs.substr(marker));
    std::string line;
    std::string table;
    bool inTable = false;
    while (std::getline(lines, line))
    {
        if (line.rfind("|", 0) == 0)
        {
            inTable = true;
            table += line + "\n";
        }
        else if (inTable)
        {
            break;
        }
    }
    return table;
}

TEST(Help, DocsTableIsTheOptionTable)
{
    const fs::path dir = WorkDir();
    const tRun run = RunColorClass({"--help-markdown"}, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("| `--teach X,Y,W,H[:NAME]` |"), std::string::npos) << run.Out;
    const std::string docs = ReadText(fs::path(COLORCLASS_DOCS_DIR) / "colorclass.md");
    EXPECT_EQ(DocsOptionTable(docs), run.Out)
        << "paste the output of `colorclass --help-markdown` over the option table of "
           "docs/colorclass.md";
}

// The classifier's name is part of the saved format, spelling included: the
// help says so, in the words the library itself reports.
TEST(Help, NamesTheClassifierAsItIsSaved)
{
    const fs::path dir = WorkDir();
    const tRun run = RunColorClass({"--help"}, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string name = colorclass::CClassifierHost().Name();
    const std::size_t at = run.Out.find("name \"" + name + "\" is spelt so on\npurpose");
    EXPECT_NE(at, std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("part of the saved format", at), std::string::npos) << run.Out;
}

}  // namespace
