/*
 * Runs a saved classifier, or a compiled nearest-neighbour model, over many pictures and writes
 * one CSV row per picture: per-class pixel shares, object counts with --objects, the overall class
 * and timings. RunBatch loads and describes the classifier, then hands ClassifyAll two callbacks:
 * one runs before each picture and may compile the lookup table, the other classifies one picture
 * through ClassifyPicture. ClassifyAll lists the inputs with ListBatchPictures, writes each row
 * through CCsvWriter as soon as it is done and reports through CProgress. A picture that fails
 * only fills its row's error, and the run fails at the end if any did; an internal error ends it
 * at once.
 */
#include "Batch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "AppError.h"
#include "ClassifierHost.h"
#include "ColorQuality.h"
#include "MapObjects.h"
#include "ModelRun.h"
#include "Pictures.h"
#include "Report.h"
#include "TableHost.h"
#include "Teach.h"
#include "Thresholds.h"

namespace colorclass
{

namespace
{

namespace fs = std::filesystem;
using tClock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the wall clock during a batch cannot make a
// duration jump or go negative.
double SecondsSince(tClock::time_point start)
{
    return std::chrono::duration<double>(tClock::now() - start).count();
}

// A failed picture keeps only Error and ReadSeconds (see the end of ClassifyPicture); every other
// field stays zero.
struct tBatchRow
{
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::array<std::uint64_t, 256> PixelsPerId{};
    std::array<std::uint32_t, 256> ObjectsPerId{};  // with --objects
    int OverallClass = 0;
    double ReadSeconds = 0.0;
    double ClassifySeconds = 0.0;
    std::string Error;

    // Width is widened to 64 bits before the product, so a large picture cannot overflow a 32-bit
    // multiplication.
    std::uint64_t Pixels() const { return static_cast<std::uint64_t>(Width) * Height; }
};

// What prints the progress: a bar redrawn in place on a terminal, one line
// per picture elsewhere (a log, a pipe, a test).
class CProgress
{
public:
    CProgress(std::ostream& out, bool terminal, std::size_t total)
        : m_Out(out), m_Terminal(terminal), m_Total(total)
    {
    }

    // Called before a picture is read: on a terminal the bar names the picture while still
    // counting index pictures as done; elsewhere nothing is printed until Done.
    void Reading(std::size_t index, const std::string& path)
    {
        if (m_Terminal)
        {
            Draw(index, path);
        }
    }

    // The counter is 1-based: index 4 of 10 prints "[5/10] ". Errors print on both kinds of
    // output, success lines only off a terminal, where no bar shows them.
    void Done(std::size_t index, const std::string& path, const tBatchRow& row)
    {
        const std::string counter =
            "[" + std::to_string(index + 1) + "/" + std::to_string(m_Total) + "] ";
        if (!row.Error.empty())
        {
            // Errors stay on screen above the bar.
            Clear();
            m_Out << counter << path << ": error: " << row.Error << "\n";
        }
        else if (!m_Terminal)
        {
            m_Out << counter << path << ": " << row.Pixels() << " pixels, overall class "
                  << row.OverallClass
                  << FormatText(", %.2f ms", (row.ReadSeconds + row.ClassifySeconds) * 1e3) << "\n";
        }
        if (m_Terminal)
        {
            // After the last picture no name follows, so the finished bar shows only the count.
            Draw(index + 1, index + 1 == m_Total ? std::string() : path);
        }
        m_Out.flush();
    }

    // A line of its own above the bar.
    void Note(const std::string& line)
    {
        Clear();
        m_Out << line << "\n";
        m_Out.flush();
    }

    // Clears the bar so the summary that follows starts on a clean line.
    void Finish()
    {
        Clear();
        m_Out.flush();
    }

private:
    static constexpr std::size_t kBarWidth = 24;
    static constexpr std::size_t kLineWidth = 79;

    // The filled part is proportional: 5 of 10 done gives 24 * 5 / 10 = 12 '#' and 12 '.'; an
    // empty batch shows a full bar rather than dividing by zero.
    void Draw(std::size_t done, const std::string& path)
    {
        const std::size_t filled = m_Total == 0 ? kBarWidth : kBarWidth * done / m_Total;
        std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                           "] " + std::to_string(done) + "/" + std::to_string(m_Total);
        // The name is added only when room is left after the two separating spaces; Shorten cuts
        // it to that room.
        if (!path.empty() && line.size() + 2 < kLineWidth)
        {
            line += "  " + Shorten(path, kLineWidth - line.size() - 2);
        }
        // The carriage return redraws over the old bar; a shorter new line would leave the old
        // tail visible, so spaces blank it and the line is drawn again.
        m_Out << '\r' << line;
        if (line.size() < m_Shown)
        {
            m_Out << std::string(m_Shown - line.size(), ' ') << '\r' << line;
        }
        m_Shown = line.size();
        m_Out.flush();
    }

    void Clear()
    {
        // Off a terminal nothing was drawn, so there is nothing to erase.
        if (m_Terminal && m_Shown != 0)
        {
            m_Out << '\r' << std::string(m_Shown, ' ') << '\r';
            m_Shown = 0;
        }
    }

    // The end of a long name, cut at a character boundary of UTF-8.
    static std::string Shorten(const std::string& text, std::size_t width)
    {
        // Under 4 columns there is no room for "..." and one character, so an overlong text is
        // dropped entirely.
        if (text.size() <= width || width < 4)
        {
            return text.size() <= width ? text : std::string();
        }
        // Keeps the last width-3 bytes: a 100-byte path at width 40 keeps its last 37.
        // Continuation bytes (10xxxxxx) are skipped so the cut starts on a character's first byte,
        // which may make the result a little shorter.
        std::size_t from = text.size() - (width - 3);
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80)
        {
            ++from;
        }
        return "..." + text.substr(from);
    }

    std::ostream& m_Out;
    bool m_Terminal;
    std::size_t m_Total;
    std::size_t m_Shown = 0;  // characters of the bar on screen
};

// With --objects, the objects of each class in the picture's map.
void CountObjects(const tOptions& options, const std::vector<std::uint8_t>& map,
                  const tRgbaImage& image, tBatchRow& row)
{
    if (options.Objects)
    {
        // One count per class ID, so rows can be indexed directly by ID.
        row.ObjectsPerId =
            FindMapObjects(options, map, image.Width, image.Height, nullptr).List.SelectedPerClass;
    }
}

// One picture: read, classify, count. Failures of the picture end up in the
// row; an internal error still ends the run.
tBatchRow ClassifyPicture(const std::string& path, CClassifierHost& host, const CTableHost* table,
                          const CColorTable* modelTable, const tOptions& options)
{
    const int threads = options.Threads;
    tBatchRow row;
    // Started before reading, so ReadSeconds includes reading and the colour conversion, and on
    // failure all the time spent up to it.
    const tClock::time_point start = tClock::now();
    try
    {
        // Reading includes the conversion into the classifier's colour space.
        tRgbaImage image = ReadPicture(path);
        if (modelTable != nullptr)
        {
            // A model's table reads the RGB picture; its overall class is the
            // class with the most pixels (the lower on a tie), 0 for none.
            row.ReadSeconds = SecondsSince(start);
            row.Width = image.Width;
            row.Height = image.Height;
            const tClock::time_point classify = tClock::now();
            std::vector<std::uint8_t> map(image.PixelCount());
            std::uint32_t counts[256];
            if (const char* message =
                    ClassifyWithModelTable(*modelTable, image, threads, map.data(), counts))
            {
                throw CInternalError(std::string("model table: ") + message);
            }
            // Strict ">" keeps the lower ID on a tie. The first comparison is against the
            // unclassified count: with counts 0:100, 1:50, 2:120 the overall class is 2; with
            // 0:100, 1:50 it stays 0.
            for (int id = 0; id < 256; ++id)
            {
                row.PixelsPerId[static_cast<std::size_t>(id)] = counts[id];
                if (id != 0 && counts[id] > counts[row.OverallClass])
                {
                    row.OverallClass = id;
                }
            }
            CountObjects(options, map, image, row);
            row.ClassifySeconds = SecondsSince(classify);
            return row;
        }
        // The classifier and its table read pixels in the classifier's colour space, so the
        // picture is converted once here.
        if (host.ColorSpace() != kColorSpaceRgba)
        {
            image = ToColorSpace(image, host.ColorSpace());
        }
        row.ReadSeconds = SecondsSince(start);
        row.Width = image.Width;
        row.Height = image.Height;
        const tClock::time_point classify = tClock::now();
        if (table != nullptr)
        {
            // One pass (repeat 1): the table gives the map and the counts, while the overall class
            // is still asked of the classifier itself.
            const tTableResult result = table->Classify(image, threads, 1);
            std::copy(result.Counts.begin(), result.Counts.end(), row.PixelsPerId.begin());
            row.OverallClass = host.OverallClass(image);
            CountObjects(options, result.Map, image, row);
        }
        else
        {
            // Repeat 1, since a batch classifies and times each picture once.
            const tRunResult result = host.Classify(image, 1);
            for (const std::uint8_t id : result.Map)
            {
                ++row.PixelsPerId[id];
            }
            row.OverallClass = result.OverallClass;
            CountObjects(options, result.Map, image, row);
        }
        row.ClassifySeconds = SecondsSince(classify);
    }
    catch (const CInternalError&)
    {
        // CInternalError derives from CAppError, so this handler must come before the CAppError
        // one; otherwise an internal error would be recorded as a picture failure and the run
        // would go on.
        throw;
    }
    catch (const CAppError& error)
    {
        row.Error = error.what();
    }
    catch (const CPictureError& error)
    {
        row.Error = error.what();
    }
    catch (const std::bad_alloc&)
    {
        row.Error = "out of memory";
    }
    if (!row.Error.empty())
    {
        // Resets the row so no partial size or counts from before the failure reach the CSV;
        // ReadSeconds then holds the whole time until the failure.
        row = tBatchRow{.Error = row.Error};
        row.ReadSeconds = SecondsSince(start);
    }
    return row;
}

// One table for the whole batch: compiled at the start (--table on, or when
// it cannot fit, to say why), or with --table auto once the pixels classified
// so far pay for it; never with --table off.
class CBatchTable
{
public:
    // The entry count is fixed at construction; the host is held by reference and must outlive
    // this object.
    CBatchTable(enTableUse use, const CClassifierHost& host)
        : m_Use(use), m_Host(host), m_Entries(TableEntries(host.Components(), host.BitResolution()))
    {
    }

    // The line to print before the pictures; "" for none.
    std::string Start()
    {
        // Zero entries is the case where the table cannot fit: with --table auto it is compiled at
        // once anyway, so the printed line says why it is not used.
        if (m_Use == enTableUse::eOn || (m_Use == enTableUse::eAuto && m_Entries == 0))
        {
            return Compile();
        }
        if (m_Use == enTableUse::eAuto)
        {
            m_Pending = true;
            return "Table: compiled once the pictures classified reach " +
                   std::to_string(PixelsThatPayFor(m_Entries)) +
                   " pixels (--table on compiles it first)";
        }
        return "";
    }

    // Compiles the pending table once pixels pay for it; the line to print
    // then, else "".
    std::string AfterPixels(std::uint64_t pixels)
    {
        // pixels counts only pictures classified before this one. With a threshold of 10 M and 4 M
        // per picture, compiling happens before the fourth picture; m_Pending makes it happen
        // once.
        if (!m_Pending || pixels < PixelsThatPayFor(m_Entries))
        {
            return "";
        }
        m_Pending = false;
        return Compile();
    }

    const CTableHost* Get() const { return m_Table.get(); }

private:
    std::string Compile()
    {
        m_Table = std::make_unique<CTableHost>();
        // On failure the table is dropped, so Get returns null and later pictures go through the
        // classifier; the reason survives only in the returned line.
        if (!m_Table->Compile(m_Host.Object()))
        {
            const std::string reason = m_Table->Reason();
            m_Table.reset();
            return "Table not used: " + reason;
        }
        return FormatText("Compile table: %.2f ms, %s, %s", m_Table->CompileSeconds() * 1e3,
                          FormatTableSize(m_Table->Entries()).c_str(), CColorTable::GetCodePath());
    }

    enTableUse m_Use;
    const CClassifierHost& m_Host;
    std::size_t m_Entries;
    bool m_Pending = false;
    std::unique_ptr<CTableHost> m_Table;
};

class CCsvWriter
{
public:
    // Columns: file, size, pixel count and share_0, then one share per class, optional object
    // counts per class, and the fixed tail. m_Ids records class IDs in column order so Write fills
    // the columns in the same order.
    CCsvWriter(const std::string& path, const std::vector<tClassRow>& classes, bool bare,
               bool objects)
        : m_Path(path), m_Objects(objects)
    {
        m_File.open(path, std::ios::trunc);
        if (!m_File)
        {
            throw CAppError("cannot write '" + path + "': " + std::strerror(errno));
        }
        m_File << "file,width,height,pixels,share_0";
        for (const std::string& column : ClassColumns(classes, bare, "share_"))
        {
            m_File << "," << CsvField(column);
        }
        for (const std::string& column :
             m_Objects ? ClassColumns(classes, bare, "objects_") : std::vector<std::string>())
        {
            m_File << "," << CsvField(column);
        }
        for (const tClassRow& row : classes)
        {
            m_Ids.push_back(row.Id);
        }
        m_File << ",overall_class,read_ms,classify_ms,error\n";
        Check();
    }

    void Write(const std::string& picture, const tBatchRow& row)
    {
        m_File << CsvField(picture);
        if (row.Error.empty())
        {
            const double pixels = static_cast<double>(row.Pixels());
            m_File << "," << row.Width << "," << row.Height << "," << row.Pixels();
            // Shares are fractions of the picture's pixels: 250 of 1000 gives 0.250000. Error rows
            // never reach this division.
            m_File << FormatText(",%.6f", static_cast<double>(row.PixelsPerId[0]) / pixels);
            for (const int id : m_Ids)
            {
                const auto count =
                    static_cast<double>(row.PixelsPerId[static_cast<std::size_t>(id)]);
                m_File << FormatText(",%.6f", count / pixels);
            }
            for (const int id : m_Objects ? m_Ids : std::vector<int>())
            {
                m_File << "," << row.ObjectsPerId[static_cast<std::size_t>(id)];
            }
            m_File << "," << row.OverallClass;
            m_File << FormatText(",%.3f,%.3f,", row.ReadSeconds * 1e3, row.ClassifySeconds * 1e3);
        }
        else
        {
            // No size, shares, objects or class; the time spent before the
            // failure.
            m_File << std::string(4 + m_Ids.size() * (m_Objects ? 2 : 1) + 1, ',');
            // With 3 classes and no objects the line above writes 8 commas, leaving width through
            // overall_class empty; this adds read_ms, an empty classify_ms and the error, 11
            // commas in all like the header.
            m_File << FormatText(",%.3f,,", row.ReadSeconds * 1e3) << CsvField(row.Error);
        }
        m_File << "\n";
        // Row by row: a batch stopped half-way keeps what it did.
        m_File.flush();
        Check();
    }

    void Close()
    {
        m_File.close();
        Check();
    }

private:
    // Any failed write, including a full disk, ends the run as an error naming the file.
    void Check()
    {
        if (!m_File)
        {
            throw CAppError("cannot write '" + m_Path + "'");
        }
    }

    std::string m_Path;
    bool m_Objects;  // a count of objects per class
    std::vector<int> m_Ids;
    std::ofstream m_File;
};

// An explicit CSV path is used as given; otherwise batch.csv goes into the output folder, created
// if needed.
std::string CsvPathOf(const tOptions& options)
{
    if (!options.CsvPath.empty())
    {
        return options.CsvPath;
    }
    const fs::path outDir(options.OutDir);
    std::error_code error;
    fs::create_directories(outDir, error);
    // A file already at the folder's path may raise no error but is not a folder, so both cases
    // are reported.
    if (error || !fs::is_directory(outDir))
    {
        throw CAppError("cannot create the output folder '" + options.OutDir +
                        "': " + (error ? error.message() : "a file of that name is in the way"));
    }
    return (outDir / "batch.csv").string();
}

}  // namespace

std::vector<tBatchEntry> ListBatchPictures(const std::vector<std::string>& inputs)
{
    std::vector<tBatchEntry> entries;
    for (const std::string& input : inputs)
    {
        std::error_code error;
        // Anything that is not a folder, or cannot be checked, becomes an entry as given, so a
        // missing path still gets a row whose read fails.
        if (!fs::is_directory(input, error))
        {
            entries.push_back({input, ""});
            continue;
        }
        // Every entry but hidden ones and folders (through links too) gets
        // a row: a dangling link, a link loop, a FIFO or a device is read
        // like a picture, and its row says why it cannot be.
        std::vector<std::string> files;
        // Only the folder's top level is listed; subfolders are skipped, not descended.
        for (fs::directory_iterator it(input, error), end; !error && it != end; it.increment(error))
        {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            // is_directory follows links, so a link to a folder is skipped too; an entry whose
            // type cannot be read counts as a file.
            const bool folder = it->is_directory(typeError) && !typeError;
            if (!name.empty() && name[0] != '.' && !folder)
            {
                files.push_back(it->path().string());
            }
        }
        // A listing that fails part-way drops the files found so far; the folder gets one error
        // row instead.
        if (error)
        {
            entries.push_back(
                {input, "cannot list the folder '" + input + "': " + error.message()});
            continue;
        }
        // Sorted so the row order does not depend on the order the file system lists entries.
        std::sort(files.begin(), files.end());
        for (std::string& file : files)
        {
            entries.push_back({std::move(file), ""});
        }
    }
    return entries;
}

std::vector<std::string> ClassColumns(const std::vector<tClassRow>& classes, bool bare,
                                      const std::string& prefix)
{
    // Names are unique, but a class may be named like a column of its own
    // (a class "0" beside the unclassified share_0): such a column takes its
    // ID as well.
    const std::set<std::string> fixed = {"file",    "width",       "height",
                                         "pixels",  "share_0",     "overall_class",
                                         "read_ms", "classify_ms", "error"};
    std::set<std::string> taken(fixed);
    std::vector<std::string> columns;
    for (const tClassRow& row : classes)
    {
        std::string column = prefix + (bare ? std::to_string(row.Id) : row.Name);
        // A clash gets the ID appended: a class named "0" with ID 3 under prefix "share_" becomes
        // "share_0#3". Each call starts from the fixed names only, so share and object columns are
        // checked separately.
        if (!taken.insert(column).second)
        {
            column += "#" + std::to_string(row.Id);
            taken.insert(column);
        }
        columns.push_back(column);
    }
    return columns;
}

std::string CsvField(const std::string& text)
{
    // A spreadsheet runs a cell that starts with one of these as a formula:
    // such a text is kept as text by a leading apostrophe, and quoted.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    // Plain text without separators, quotes or line breaks goes out unchanged.
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos)
    {
        return text;
    }
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text)
    {
        // Quotes are doubled inside the quoted field: a"b becomes "a""b", and =SUM(A1) becomes
        // "'=SUM(A1)".
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

namespace
{

// Every picture of the batch into the CSV, with progress and totals. before
// runs ahead of each picture (picture index, pixels classified so far);
// classifyOne classifies one.
void ClassifyAll(const tOptions& options, std::ostream& out, bool terminal,
                 const std::vector<tClassRow>& classes, bool bare,
                 const std::function<void(std::size_t, std::uint64_t, CProgress&)>& before,
                 const std::function<tBatchRow(const std::string&)>& classifyOne)
{
    const std::vector<tBatchEntry> pictures = ListBatchPictures(options.BatchInputs);
    if (pictures.empty())
    {
        // Only reached when every input is an empty folder; a listing failure or a missing path
        // still yields an entry.
        throw CAppError("no pictures to classify: the folders given hold no files");
    }
    // The CSV is opened before any picture, so an unwritable path fails before any work is done.
    const std::string csvPath = CsvPathOf(options);
    CCsvWriter csv(csvPath, classes, bare, options.Objects);
    out << "Pictures: " << pictures.size() << "\n";
    out.flush();

    CProgress progress(out, terminal, pictures.size());
    std::size_t failed = 0;
    std::uint64_t pixels = 0;
    double readSeconds = 0.0;
    double classifySeconds = 0.0;
    const tClock::time_point start = tClock::now();
    for (std::size_t i = 0; i < pictures.size(); ++i)
    {
        const tBatchEntry& entry = pictures[i];
        // Runs before the progress line so a note about compiling the table appears above the bar
        // for this picture.
        before(i, pixels, progress);
        progress.Reading(i, entry.Path);
        tBatchRow row;
        if (entry.Error.empty())
        {
            row = classifyOne(entry.Path);
        }
        else
        {
            row.Error = entry.Error;
        }
        // Written before the progress update, so the CSV already holds the row when the screen
        // shows it done.
        csv.Write(entry.Path, row);
        progress.Done(i, entry.Path, row);
        failed += row.Error.empty() ? 0 : 1;
        // Only successful pictures add pixels, which also drive the table's threshold.
        pixels += row.Error.empty() ? row.Pixels() : 0;
        readSeconds += row.ReadSeconds;
        classifySeconds += row.ClassifySeconds;
    }
    const double seconds = SecondsSince(start);
    progress.Finish();
    csv.Close();

    const std::size_t classified = pictures.size() - failed;
    out << "\nClassified " << classified << " of " << pictures.size() << " pictures";
    if (failed != 0)
    {
        out << " (" << failed << " failed)";
    }
    out << FormatText(": %.2f Mpixel in %.3f s\n", static_cast<double>(pixels) / 1e6, seconds);
    // Guards against a zero duration, which would otherwise divide by zero.
    const double perSecond = seconds > 0.0 ? 1.0 / seconds : 0.0;
    out << FormatText(
        "Throughput: %.1f pictures/s, %.1f Mpixel/s (reading %.3f s, classifying %.3f s)\n",
        static_cast<double>(classified) * perSecond, static_cast<double>(pixels) / 1e6 * perSecond,
        readSeconds, classifySeconds);
    out << "CSV: " << fs::absolute(csvPath).lexically_normal().string() << "\n";
    out.flush();
    if (failed != 0)
    {
        // The CSV and summary are complete first; then the run still ends with a failure exit
        // code.
        throw CAppError(std::to_string(failed) + " of " + std::to_string(pictures.size()) +
                        " pictures could not be classified; see the error column of '" + csvPath +
                        "'");
    }
}

}  // namespace

void RunBatch(const tOptions& options, std::ostream& out, bool terminal)
{
    if (IsModelFileAt(options.LoadPath))
    {
        // One compiled model for every picture.
        const Zivir::CColorModel model = LoadModelFile(options.LoadPath);
        std::vector<int> ids;
        // A model's classes are taken to be IDs 1 through the highest class.
        for (int id = 1; id <= model.GetHighestClass(); ++id)
        {
            ids.push_back(id);
        }
        // A model holds no names: its columns are by ID, as for a bare stream.
        std::vector<tClassRow> rows(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            rows[i].Id = ids[i];
        }
        out << "Loaded a nearest-neighbour model of " << ids.size() << " classes from '"
            << options.LoadPath << "'\n";
        const CColorTable modelTable = CompileModel(model, options.BitResolution, out);
        // ClassifyPicture returns before touching the host when a model table is given, so this
        // empty host only fills the parameter.
        CClassifierHost unused;  // a model needs no classifier
        ClassifyAll(
            options, out, terminal, rows, true, [](std::size_t, std::uint64_t, CProgress&) {},
            [&](const std::string& path)
            { return ClassifyPicture(path, unused, nullptr, &modelTable, options); });
        return;
    }
    CClassifierHost host;
    bool bare = false;
    std::vector<tClassRow> classes = LoadClasses(host, options.LoadPath, &bare);
    CheckLoadedSpace(options, host);
    // Without a threshold rule on the command line, the classes keep the thresholds saved with
    // them.
    const bool keepSaved = !options.ThresholdRuleGiven;
    const bool alphaFromRule = SetClassThresholds(options, host, classes);

    out << "Classifier: \"" << host.Name() << "\" version " << host.Version() << ", channels "
        << ChannelNames(host.ColorSpace(), host.Components()) << ", " << host.BitResolution()
        << " bits"
        << (host.ColorSpace() != kColorSpaceRgba
                ? ", space " + std::string(SpaceName(host.ColorSpace()))
                : std::string())
        << "\n";
    out << "Loaded " << classes.size() << " classes from '" << options.LoadPath << "'"
        << (keepSaved ? " with their saved thresholds" : "") << "\n";
    if (alphaFromRule)
    {
        out << kAlphaFromRuleNote << "\n";
    }

    // Start may compile the table now; with --table auto it leaves compiling to AfterPixels in the
    // callback below.
    CBatchTable table(options.Table, host);
    if (const std::string line = table.Start(); !line.empty())
    {
        out << line << "\n";
    }

    ClassifyAll(
        options, out, terminal, classes, bare,
        [&](std::size_t i, std::uint64_t pixels, CProgress& progress)
        {
            if (const std::string line = table.AfterPixels(pixels); !line.empty())
            {
                progress.Note(line + FormatText(" (from picture %zu on)", i + 1));
            }
        },
        [&](const std::string& path)
        { return ClassifyPicture(path, host, table.Get(), nullptr, options); });
}

}  // namespace colorclass
