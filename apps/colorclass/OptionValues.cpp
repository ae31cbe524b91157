/*
 * Turns the text of option values into checked whole numbers, finite doubles, choice indices,
 * split parts and teach rectangles. Each failure throws CUsageError, and its message begins with
 * the caller's `what` text. The ranged parsers call the plain ones and then check the bounds.
 * ParseTeachRect uses Split, ParseInteger and the plain class-name check in that order: name, then
 * the count of parts, then the numbers, then the size.
 */
#include "OptionValues.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "AppError.h"
#include "ZivirShared/ClassNames.h"

namespace colorclass
{

long long ParseInteger(const std::string& text, const std::string& what)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    // std::from_chars takes no leading whitespace or '+', so " 5" and "+5" fail; a leading '-' is
    // accepted.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A number too large for long long is reported as out of range only when every character was
    // digits. For example "99999999999999999999" is out of range, but "99999999999999999999x" is
    // not a whole number.
    if (ec == std::errc::result_out_of_range && ptr == end)
    {
        throw CUsageError(what + ": '" + text + "' is out of range");
    }
    // ptr != end rejects trailing text, so "12px" fails instead of giving 12.
    if (text.empty() || ec != std::errc() || ptr != end)
    {
        throw CUsageError(what + ": '" + text + "' is not a whole number");
    }
    return value;
}

long long ParseIntegerIn(const std::string& text, const std::string& what, long long low,
                         long long high)
{
    const long long value = ParseInteger(text, what);
    if (value < low || value > high)
    {
        throw CUsageError(what + ": " + text + " is outside " + std::to_string(low) + ".." +
                          std::to_string(high));
    }
    return value;
}

double ParseNumber(const std::string& text, const std::string& what)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars for double also reads "inf" and "nan", so isfinite rejects them here. A value too
    // large for double, such as "1e999", sets ec and fails as not a number.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
    {
        throw CUsageError(what + ": '" + text + "' is not a number");
    }
    return value;
}

double ParseNumberIn(const std::string& text, const std::string& what, double low, double high)
{
    const double value = ParseNumber(text, what);
    if (value < low || value > high)
    {
        // The stream prints the bounds with its default six significant digits, so 0.0 and 1.0
        // show as "0..1".
        std::ostringstream range;
        range << low << ".." << high;
        throw CUsageError(what + ": " + text + " is outside " + range.str());
    }
    return value;
}

std::size_t ParseChoice(const std::string& text, const std::string& what,
                        std::initializer_list<const char*> names)
{
    std::size_t index = 0;
    std::string list;
    for (const char* name : names)
    {
        if (text == name)
        {
            return index;
        }
        ++index;
        // The error list is built while scanning. With two names, "rgb" against {"lab","hsv"}
        // gives "is neither lab nor hsv". With three or more it gives "is none of a, b, c". With
        // one name it gives "is none of a".
        list += names.size() == 2 ? (index == 1 ? "neither " : " nor ")
                                  : (index == 1 ? "none of " : ", ");
        list += name;
    }
    throw CUsageError(what + ": '" + text + "' is " + list);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, start);
        // When no separator is left, at is npos and at - start is huge, so substr takes the rest
        // of the text. Thus "1,,2" gives {"1", "", "2"}.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
        {
            return parts;
        }
        start = at + 1;
    }
}

namespace
{

// Plain names (ZivirShared/ClassNames.h).
void CheckClassName(const std::string& name, const std::string& what)
{
    // Maps the shared name check to one message per fault; eNone returns without throwing.
    switch (Zivir::CheckPlainClassName(name))
    {
        case Zivir::enNameFault::eLength:
            throw CUsageError(what + ": the class name must have 1 to 40 characters");
        case Zivir::enNameFault::eCharacter:
            throw CUsageError(what + ": a class name may hold letters, digits, '-', '_' and '.'");
        case Zivir::enNameFault::eNone:
            break;
    }
}

}  // namespace

tTeachRect ParseTeachRect(const std::string& option, const std::string& text)
{
    const std::string what = option + " " + text;
    tTeachRect rect;
    rect.Text = text;
    std::string numbers = text;
    // Only --teach may carry ":NAME". The name is everything after the first colon, so a second
    // colon ends up in the name and is then judged by CheckClassName.
    if (const std::size_t colon = text.find(':'); colon != std::string::npos)
    {
        if (option != "--teach")
        {
            throw CUsageError(what + ": expected X,Y,W,H");
        }
        numbers = text.substr(0, colon);
        rect.Name = text.substr(colon + 1);
        CheckClassName(rect.Name, what);
    }
    const std::vector<std::string> parts = Split(numbers, ',');
    if (parts.size() != 4)
    {
        throw CUsageError(
            what + (option == "--teach" ? ": expected X,Y,W,H[:NAME]" : ": expected X,Y,W,H"));
    }
    // X and Y may be negative, since ParseInteger accepts '-'. Only the width and height have a
    // lower bound. For example "10,20,30,40:leaf" gives X 10, Y 20, Width 30, Height 40 and Name
    // "leaf".
    rect.X = ParseInteger(parts[0], what);
    rect.Y = ParseInteger(parts[1], what);
    rect.Width = ParseInteger(parts[2], what);
    rect.Height = ParseInteger(parts[3], what);
    if (rect.Width < 1 || rect.Height < 1)
    {
        throw CUsageError(what + ": width and height must be at least 1");
    }
    return rect;
}

}  // namespace colorclass
