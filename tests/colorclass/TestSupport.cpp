/*
 * Runs the colorclass program through sh and parses what it writes: summary lines, CSV tables and
 * PNG class maps. RunColorClass quotes each argument and hands the line to RunShell. RunShell
 * sends stdout and stderr to stdout.txt and stderr.txt in dir and reads them back with ReadText,
 * so dir must already exist, which WorkDir ensures. Two runs in one folder overwrite each other's
 * captured output, so each result must be read before the next run.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Pictures.h"
#include "Scene.h"

namespace colorclass_test
{

// A missing or unreadable file gives an empty string: the stream then has nothing to copy, and
// str() stays empty.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces any earlier content. The string is written with its full length, so bytes may hold
// zeros.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// Each single quote inside becomes '\'' (close the quoted run, an escaped quote, reopen), so the
// whole argument stays one sh word; for example it's becomes 'it'\''s'.
std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (const char c : arg)
    {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The folder is COLORCLASS_WORK_DIR/Suite.Name, with any slash in a parameterised name turned into
// an underscore. Whatever an earlier run left there is removed first, so calling this twice in one
// test wipes the first call's files.
fs::path WorkDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::path(COLORCLASS_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

tRun RunColorClass(const std::vector<std::string>& args, const fs::path& dir,
                   const std::string& env)
{
    // env is pasted in unquoted after env, so it must already be valid sh words; only the program
    // path and the arguments are quoted.
    std::string command = (env.empty() ? "" : "env " + env + " ") + Quote(COLORCLASS_EXE);
    for (const std::string& arg : args)
    {
        command += " " + Quote(arg);
    }
    return RunShell(command, dir);
}

tRun RunShell(const std::string& command, const fs::path& dir)
{
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    // The braces group the command, so a list or pipeline has all of its output redirected, not
    // just its last part's.
    const std::string line =
        "{ " + command + "; } > " + Quote(out.string()) + " 2> " + Quote(err.string());
    const int status = std::system(line.c_str());
    tRun run;
    // This is the shell's own exit status: a program killed by a signal shows up as whatever sh
    // reports for it, and -1 only when sh itself did not exit normally.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadText(out);
    run.Err = ReadText(err);
    return run;
}

// Splits each line into a first word (the key) and the remaining words. For example "class 3 1200
// #ff0000 red" sets TaughtPixels[3]=1200, IdOfLabel["#ff0000"]=3 and IdOfName["red"]=3, while
// "class_threshold 3 0.5" gives Values["class_threshold 3"]={"0.5"}. A class, pixels or objects
// line with the wrong word count falls through to Values under its bare key, a later duplicate key
// overwrites an earlier one, and stoi or stol throw on a word that is not a number.
tSummary ReadSummary(const fs::path& path)
{
    tSummary summary;
    std::istringstream text(ReadText(path));
    std::string line;
    while (std::getline(text, line))
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> values;
        for (std::string word; words >> word;)
        {
            values.push_back(word);
        }
        if (key == "class" && values.size() == 4)
        {
            const int id = std::stoi(values[0]);
            summary.TaughtPixels[id] = std::stol(values[1]);
            summary.IdOfLabel[values[2]] = id;
            summary.IdOfName[values[3]] = id;
        }
        else if ((key == "class_threshold" || key == "class_std") && !values.empty())
        {
            summary.Values[key + " " + values[0]] = {values.begin() + 1, values.end()};
        }
        else if (key == "pixels" && values.size() == 2)
        {
            summary.MapPixels[std::stoi(values[0])] = std::stol(values[1]);
        }
        else if (key == "objects" && values.size() == 2)
        {
            summary.Objects[std::stoi(values[0])] = std::stol(values[1]);
        }
        else
        {
            summary.Values[key] = values;
        }
    }
    return summary;
}

std::string Hex(const std::uint8_t* rgb)
{
    // Eight bytes hold '#', six hex digits and the terminator; for example {255,0,16} gives
    // "#ff0010".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

std::vector<int> ReadIds(const fs::path& path)
{
    const colorclass::tRgbaImage ids = colorclass::ReadPng(path.string());
    std::vector<int> result(ids.PixelCount());
    for (std::size_t i = 0; i < result.size(); ++i)
    {
        // Every fourth byte is taken, which is the red channel of each RGBA pixel, as that pixel's
        // class ID.
        result[i] = ids.Pixels[i * 4];
    }
    return result;
}

fs::path WriteScene(const fs::path& dir)
{
    const fs::path path = dir / "scene.png";
    colorclass::WritePng(path.string(), colorclass::GenerateScene().Image, false);
    return path;
}

std::vector<std::string> CsvFields(const std::string& line)
{
    // The list starts with one empty field, so an empty line gives one empty field and a trailing
    // comma adds one more.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
        // A doubled quote inside a quoted run is one literal quote; for example a,"b,""c""" splits
        // into a and b,"c".
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
        {
            fields.back() += '"';
            ++i;
        }
        else if (c == '"')
        {
            quoted = !quoted;
        }
        else if (c == ',' && !quoted)
        {
            fields.emplace_back();
        }
        else
        {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::map<std::string, std::string>> ReadCsv(const fs::path& path,
                                                        std::vector<std::string>& header)
{
    std::istringstream text(ReadText(path));
    std::string line;
    std::getline(text, line);
    // The first line names the columns; a file without lines gives one empty header name and no
    // rows.
    header = CsvFields(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(text, line))
    {
        const std::vector<std::string> fields = CsvFields(line);
        // A row with the wrong field count is reported without stopping the test. Extra fields are
        // dropped, and names that have no field are absent from that row's map.
        EXPECT_EQ(fields.size(), header.size()) << line;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < std::min(fields.size(), header.size()); ++i)
        {
            row[header[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        // rfind from position 0 can only match at the start, so this tests for the prefix; an
        // empty prefix matches every line.
        if (line.rfind(prefix, 0) == 0)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace colorclass_test
