// Classifier files and the frame they share with the package's other file
// formats. Every length read is checked against the bytes left and against
// the format's limits before anything is sized by it.
#include "ZivirEvavaveredIvedor/ClassifierFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirShared/ByteFields.h"

namespace Zivir
{

namespace
{

constexpr char kClassifierMagic[] = "ZIVIRCLF";
static_assert(sizeof kClassifierMagic == kFrameMagicBytes + 1);
constexpr std::size_t kMaxPayload = kMaxClassifierFileBytes - kFrameHeaderBytes;
constexpr std::size_t kMaxClasses = 255;
constexpr int kMaxColorSpace = 4096;

// Numbers in messages. Not std::to_string: its inline helpers would be
// exported from the library as weak symbols.
std::string Num(long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// Each overload widens its argument to long long, so size_t, uint32_t and int values can be passed
// without an ambiguous call.
std::string Num(std::size_t value) { return Num(static_cast<long long>(value)); }
std::string Num(std::uint32_t value) { return Num(static_cast<long long>(value)); }
std::string Num(int value) { return Num(static_cast<long long>(value)); }

// Every error output in this file is optional. A null pointer means the caller does not want the
// text.
void SetError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

// The hue shift an HSV colour space value carries (ColorSpaceAttr), -1 for
// any other value. Only the header's constexpr encoding is used: this
// library does not link the colour spaces.
int HueShiftOf(IMG_ATTR space)
{
    // Tries every shift from 0 to kMaxHueShift and returns the first one whose HSV encoding equals
    // space. For example, if the shift-2 encoding matches, the result is 2. A value that no shift
    // produces, such as an RGB space, gives -1.
    for (int shift = 0; shift <= kMaxHueShift; ++shift)
    {
        if (ColorSpaceAttr(enColorSpace::eHsv, shift) == space)
            return shift;
    }
    return -1;
}

// The UTF-8 sequence at text[i..) is well formed (shortest form, no
// surrogates, at most U+10FFFF); its length, or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    // Bytes are read as unsigned so that comparisons with 0x80 and above work where char is
    // signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // An ASCII byte is always one character here. CheckClassName refuses control bytes below 0x20
    // and DEL itself.
    if (lead < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 fall outside every range and are refused, since any two-byte
    // sequence starting with them is an overlong form of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        code = lead & 0x1Fu;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        code = lead & 0x0Fu;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        code = lead & 0x07u;
    }
    else
        return 0;
    // A sequence cut off by the end of the string counts as malformed, and no byte past the end is
    // read.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
    {
        // Every continuation byte must have the form 10xxxxxx. Its six low bits are appended to
        // the code point.
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3Fu);
    }
    // The smallest code point each length may encode, indexed by length. E0 80 80 decodes to 0,
    // which is below 0x800, so it is refused as overlong.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Also refused are values above U+10FFFF, such as F4 90 80 80 decoding to 0x110000, and the
    // UTF-16 surrogates U+D800 to U+DFFF.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // C1 control characters.
    if (code >= 0x80 && code <= 0x9F)
        return 0;
    // Returns 2 to 4 here. CheckClassName adds it to its index to reach the next character.
    return length;
}

}  // namespace

// Only the magic is compared, so data whose remaining header is cut off still passes; ReadFrame
// checks that next. Null data or fewer than kFrameMagicBytes bytes give false.
bool HasFrameMagic(const unsigned char* data, std::size_t size, const tFrameFormat& format) noexcept
{
    return data != nullptr && size >= kFrameMagicBytes &&
           std::memcmp(data, format.Magic, kFrameMagicBytes) == 0;
}

// CRC-32 (reflected polynomial 0xEDB88320, as zlib and PNG): a few lines
// with a table, so that the package (and its aarch64 build) needs no zlib.
std::uint32_t FrameChecksum(const unsigned char* data, std::size_t size) noexcept
{
    // The table is built once, on the first call; a function-local static is initialised only once
    // even across threads. Entry n is byte n shifted through eight reflected polynomial steps.
    static const auto table = []
    {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    // The register starts at all ones and is inverted at the end, so an empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool ReadFrame(const unsigned char* data, std::size_t size, const tFrameFormat& format,
               tFrameView* frame, std::string* error)
{
    // Copied into a std::string so that messages can be joined with +.
    const std::string what = format.What;
    if (!HasFrameMagic(data, size, format))
    {
        SetError(error, "not a " + what + ": it does not start with " +
                            std::string(format.Magic, kFrameMagicBytes));
        return false;
    }
    // The magic is known to match at this point, so a size too short for the header means a cut
    // file, not a foreign one. This check also lets the three U32 reads below go unchecked.
    if (size < kFrameHeaderBytes)
    {
        SetError(error,
                 "damaged " + what + ": cut off inside its header (" + Num(size) + " bytes)");
        return false;
    }
    // The reader starts after the magic. Version, payload size and checksum follow in that order.
    CByteReader reader(data + kFrameMagicBytes, size - kFrameMagicBytes);
    std::uint32_t version = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t checksum = 0;
    reader.U32(version);
    reader.U32(payloadSize);
    reader.U32(checksum);
    // Version 0 is never valid. Versions up to the format's own are read, so a file from a newer
    // writer is refused with a hint to update.
    if (version == 0 || version > format.Version)
    {
        SetError(error, what + " of format version " + Num(version) +
                            ": this build reads versions 1 to " + Num(format.Version) +
                            " (update the program)");
        return false;
    }
    // Checked before the size comparison, so an oversized claim gets its own message apart from a
    // cut or padded file.
    if (payloadSize > format.MaxPayload)
    {
        SetError(error, "damaged " + what + ": it announces " + Num(payloadSize) +
                            " bytes of contents, more than the " + Num(format.MaxPayload) +
                            " allowed");
        return false;
    }
    // The payload must fill the rest of the data exactly. Trailing bytes are refused just as
    // missing ones are.
    if (payloadSize != reader.Left())
    {
        SetError(error, "damaged " + what + ": it announces " + Num(payloadSize) +
                            " bytes of contents but holds " + Num(reader.Left()) +
                            (payloadSize > reader.Left() ? " (cut off)" : " (bytes appended)"));
        return false;
    }
    // The payload starts right after the header. The checksum covers the payload only, not the
    // header fields.
    const unsigned char* payload = data + kFrameHeaderBytes;
    if (FrameChecksum(payload, payloadSize) != checksum)
    {
        SetError(error, "damaged " + what + ": its checksum does not match its contents");
        return false;
    }
    // frame may be null when only validation is wanted. The view points into data, so it stays
    // valid only while data does.
    if (frame != nullptr)
    {
        frame->Version = version;
        frame->Payload = payload;
        frame->PayloadSize = payloadSize;
    }
    return true;
}

bool WriteFrame(const tFrameFormat& format, std::uint32_t version, const unsigned char* payload,
                std::size_t payloadSize, std::vector<unsigned char>* file, std::string* error)
{
    // A zero-length payload may come with a null pointer, since nothing is read from it then.
    if (payloadSize > format.MaxPayload || (payloadSize != 0 && payload == nullptr))
    {
        SetError(error, std::string("cannot write a ") + format.What + ": " + Num(payloadSize) +
                            " bytes of contents, more than the " + Num(format.MaxPayload) +
                            " allowed");
        return false;
    }
    // The file is built in a local vector and swapped in only at the end, so *file stays as it was
    // when allocation fails.
    try
    {
        std::vector<unsigned char> out;
        out.reserve(kFrameHeaderBytes + payloadSize);
        CByteWriter writer(out);
        writer.Bytes(reinterpret_cast<const unsigned char*>(format.Magic), kFrameMagicBytes);
        writer.U32(version);
        writer.U32(static_cast<std::uint32_t>(payloadSize));
        // This is the same checksum that ReadFrame recomputes over the payload alone.
        writer.U32(FrameChecksum(payload, payloadSize));
        writer.Bytes(payload, payloadSize);
        file->swap(out);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        SetError(error, std::string("no memory to write a ") + format.What);
        return false;
    }
}

// One shared descriptor holding the magic, the current version, the payload limit and the name
// used in messages.
const tFrameFormat& ClassifierFileFormat() noexcept
{
    static const tFrameFormat format{kClassifierMagic, kClassifierFileVersion, kMaxPayload,
                                     "classifier file"};
    return format;
}

// For example, id 7 gives "class-7". It is used for classes that were given no name.
std::string DefaultClassName(int id) { return "class-" + Num(id); }

bool CheckClassName(const std::string& name, std::string* error)
{
    // The size is counted in bytes, not characters. An over-long name is shown cut to
    // kMaxClassNameBytes, followed by "...".
    if (name.empty() || name.size() > kMaxClassNameBytes)
    {
        SetError(error, "class name '" + name.substr(0, kMaxClassNameBytes) +
                            (name.size() > kMaxClassNameBytes ? "...'" : "'") + " has " +
                            Num(name.size()) + " bytes: give 1 to " + Num(kMaxClassNameBytes));
        return false;
    }
    // Walks character by character: i advances by each sequence's length, so a multi-byte
    // character is checked once, from its lead byte.
    for (std::size_t i = 0; i < name.size();)
    {
        const auto byte = static_cast<unsigned char>(name[i]);
        const std::size_t length = Utf8Length(name, i);
        // The lead-byte test catches C0 controls and DEL, which Utf8Length accepts as ASCII. C1
        // controls are refused inside Utf8Length.
        if (length == 0 || byte < 0x20 || byte == 0x7F)
        {
            SetError(error,
                     "class name with a control character or bytes that are not UTF-8 "
                     "(at byte " +
                         Num(i) + ")");
            return false;
        }
        i += length;
    }
    return true;
}

bool CheckClassifierInfo(const tClassifierInfo& info, std::string* error)
{
    // Only the range 1 to 4096 is checked here. Whether the value names a real colour space is
    // left to whoever uses it.
    if (info.ColorSpace < 1 || info.ColorSpace > kMaxColorSpace)
    {
        SetError(error,
                 "colour space " + Num(info.ColorSpace) + ": give 1 to " + Num(kMaxColorSpace));
        return false;
    }
    if (info.HueShift < 0 || info.HueShift > kMaxHueShift)
    {
        SetError(error, "hue shift " + Num(info.HueShift) + ": give 0 to " + Num(kMaxHueShift));
        return false;
    }
    // Checked before the loop, so at most 255 entries reach the per-ID flags and the pairwise name
    // comparison.
    if (info.Classes.size() > kMaxClasses)
    {
        SetError(error, Num(info.Classes.size()) + " classes: at most " + Num(kMaxClasses));
        return false;
    }
    // One flag per byte value, indexed by ID only after the ID is known to be 1 to 255, so index 0
    // stays unused.
    bool seenId[256] = {};
    for (std::size_t i = 0; i < info.Classes.size(); ++i)
    {
        const tClassInfo& entry = info.Classes[i];
        if (entry.ID < 1 || entry.ID > 255)
        {
            SetError(error, "class ID " + Num(entry.ID) + ": give 1 to 255");
            return false;
        }
        // A repeated ID is refused, so each ID appears at most once in a valid list.
        if (seenId[entry.ID])
        {
            SetError(error, "class " + Num(entry.ID) + " is listed twice");
            return false;
        }
        seenId[entry.ID] = true;
        // On failure, CheckClassName has already written its own message into error.
        if (!CheckClassName(entry.Name, error))
            return false;
        // At most 255 names: pairs are compared directly (a std::set's
        // instantiations would be exported from the library as weak symbols).
        bool repeated = false;
        // Each entry is compared only with the entries before it, so every pair is compared once.
        // With 255 names that is at most 32385 comparisons.
        for (std::size_t k = 0; k < i && !repeated; ++k)
            repeated = info.Classes[k].Name == entry.Name;
        if (repeated)
        {
            SetError(error, "two classes are named '" + entry.Name + "': names must be unique");
            return false;
        }
    }
    return true;
}

// Only the magic is checked. A file with this magic may still be refused by ReadClassifierFile.
bool IsClassifierFile(const unsigned char* data, std::size_t size) noexcept
{
    return HasFrameMagic(data, size, ClassifierFileFormat());
}

bool WriteClassifierFile(const tClassifierInfo& info, const unsigned char* stream,
                         std::size_t streamSize, std::vector<unsigned char>* file,
                         std::string* error)
{
    std::string why;
    // The check's message is collected in why so that it can be prefixed.
    if (!CheckClassifierInfo(info, &why))
    {
        SetError(error, "cannot write a classifier file: " + why);
        return false;
    }
    // The stream must hold 1 to kMaxStreamBytes bytes, the same bounds that ReadClassifierFile
    // requires of a stream it reads.
    if (stream == nullptr || streamSize == 0 || streamSize > kMaxStreamBytes)
    {
        SetError(error, "cannot write a classifier file: a saved stream of " + Num(streamSize) +
                            " bytes (give 1 to " + Num(kMaxStreamBytes) + ")");
        return false;
    }
    try
    {
        // Pointers are sorted by ID so that entries are written in ascending ID order, which
        // ReadClassifierFile insists on. info itself is left unsorted.
        std::vector<const tClassInfo*> classes;
        for (const tClassInfo& entry : info.Classes)
            classes.push_back(&entry);
        std::sort(classes.begin(), classes.end(),
                  [](const tClassInfo* a, const tClassInfo* b) { return a->ID < b->ID; });
        std::vector<unsigned char> payload;
        CByteWriter writer(payload);
        // Payload layout: colour space, hue shift, class count, then per class its ID, colour
        // channels, name length and name bytes, then the stream size and the stream.
        writer.I32(info.ColorSpace);
        writer.I32(info.HueShift);
        writer.U32(static_cast<std::uint32_t>(classes.size()));
        for (const tClassInfo* entry : classes)
        {
            // The cast keeps every bit, since CheckClassifierInfo confined IDs to 1 to 255.
            writer.U8(static_cast<std::uint8_t>(entry->ID));
            for (std::uint8_t channel : entry->Color)
                writer.U8(channel);
            writer.U8(static_cast<std::uint8_t>(entry->Name.size()));
            writer.Bytes(reinterpret_cast<const unsigned char*>(entry->Name.data()),
                         entry->Name.size());
        }
        writer.U32(static_cast<std::uint32_t>(streamSize));
        writer.Bytes(stream, streamSize);
        // The frame wraps the payload with magic, version, size and checksum. Its error messages
        // pass through without the prefix used above.
        return WriteFrame(ClassifierFileFormat(), kClassifierFileVersion, payload.data(),
                          payload.size(), file, error);
    }
    catch (const std::bad_alloc&)
    {
        SetError(error, "no memory to write a classifier file");
        return false;
    }
}

bool ReadClassifierFile(const unsigned char* data, std::size_t size, tClassifierInfo* info,
                        std::vector<unsigned char>* stream, std::string* error)
{
    tFrameView frame;
    // When this succeeds, the magic, version, size and checksum are verified, and the payload lies
    // wholly inside data.
    if (!ReadFrame(data, size, ClassifierFileFormat(), &frame, error))
        return false;
    const auto damaged = [error](const std::string& why)
    {
        SetError(error, "damaged classifier file: " + why);
        return false;
    };
    try
    {
        // Reads only within the payload. The three fixed fields are read first and checked
        // together by Ok().
        CByteReader reader(frame.Payload, frame.PayloadSize);
        tClassifierInfo read;
        std::int32_t space = 0;
        std::uint32_t count = 0;
        reader.I32(space);
        reader.I32(read.HueShift);
        reader.U32(count);
        if (!reader.Ok())
            return damaged("its header is cut off");
        // Kept as read for now. LoadClassifierFile compares it, with the hue shift, against the
        // stream's own value.
        read.ColorSpace = static_cast<IMG_ATTR>(space);
        // Every entry takes at least 6 bytes: a count beyond what is left is
        // refused before the list is sized by it.
        if (count > kMaxClasses || count > reader.Left() / 6)
            return damaged(Num(count) + " classes announced");
        // Because the count is bounded by the bytes left, 10 bytes left allow at most 1 class. A
        // forged huge count never sizes the list.
        read.Classes.resize(count);
        // previous starts at 0, so the first ID must be at least 1. IDs must then strictly
        // increase, which also rules out duplicates.
        int previous = 0;
        for (tClassInfo& entry : read.Classes)
        {
            std::uint8_t id = 0;
            std::uint8_t length = 0;
            const unsigned char* name = nullptr;
            reader.U8(id);
            for (std::uint8_t& channel : entry.Color)
                reader.U8(channel);
            reader.U8(length);
            // Ok() covers the ID, colour and length reads. The name length is bounded before Bytes
            // takes that many, and Bytes fails when fewer are left.
            if (!reader.Ok() || length > kMaxClassNameBytes || !reader.Bytes(length, &name))
                return damaged("a class entry is cut off or too long");
            if (id <= previous)
                return damaged("class IDs out of order");
            previous = id;
            entry.ID = id;
            // name points into the payload, and assign copies the bytes out of it.
            entry.Name.assign(reinterpret_cast<const char*>(name), length);
        }
        std::string why;
        // Applies the same rules the writer applies (space range, hue shift, name form, unique
        // names), so every file read obeys what a written one must.
        if (!CheckClassifierInfo(read, &why))
            return damaged(why);
        std::uint32_t streamSize = 0;
        const unsigned char* streamAt = nullptr;
        // The stream must hold 1 to kMaxStreamBytes bytes and be present in full.
        if (!reader.U32(streamSize) || streamSize == 0 || streamSize > kMaxStreamBytes ||
            !reader.Bytes(streamSize, &streamAt))
            return damaged("its saved stream is missing or cut off");
        // Nothing may follow the stream: the payload must be used up exactly.
        if (reader.Left() != 0)
            return damaged(Num(reader.Left()) + " bytes after the saved stream");
        // The stream is copied before either output is touched, so a refusal or an allocation
        // failure leaves *info and *stream unchanged.
        std::vector<unsigned char> bytes(streamAt, streamAt + streamSize);
        *info = std::move(read);
        stream->swap(bytes);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        SetError(error, "no memory to read a classifier file");
        return false;
    }
}

// info may be partial. ColorSpace IMG_ATTR_NONE and HueShift 0 mean "take the classifier's", and
// classes not listed get a default name and a black colour.
bool SaveClassifierFile(CZivirEvavaveredIvedor& classifier, const tClassifierInfo& info,
                        std::vector<unsigned char>* file, std::string* error)
{
    const auto fail = [&](const std::string& why)
    {
        SetError(error, "cannot save the classifier: " + why);
        return false;
    };
    try
    {
        std::uint32_t size = 0;
        // The size is asked first so the buffer given to Save is exact.
        if (!classifier.GetStorageSize(size, 0))
            return fail(classifier.GetLastErrorString());
        std::vector<unsigned char> stream(size);
        if (!classifier.Save(stream.data(), size))
            return fail(classifier.GetLastErrorString());

        tClassifierInfo complete;
        complete.ColorSpace = classifier.GetColorSpace();
        // IMG_ATTR_NONE means no colour space was given. Any other given value must equal the
        // classifier's packed value.
        if (info.ColorSpace != IMG_ATTR_NONE && info.ColorSpace != complete.ColorSpace)
            return fail("the names were given for colour space " + Num(info.ColorSpace) +
                        ", the classifier's is " + Num(complete.ColorSpace));
        // The file says "HSV, turned by s" where the classifier's value
        // packs the two (ColorSpaceAttr); its stream keeps the value.
        const int shift = HueShiftOf(complete.ColorSpace);
        // A given shift must match the one packed in the classifier's space; 0 counts as not
        // given. A non-HSV space has shift -1, so any nonzero shift given for it is refused.
        if (info.HueShift != 0 && info.HueShift != shift)
            return fail("hue shift " + Num(info.HueShift) +
                        " given, the classifier's colour space " + Num(complete.ColorSpace) +
                        (shift < 0 ? std::string(" is not HSV") : " turns hues by " + Num(shift)));
        // Only a positive shift is split out, so the file records plain HSV plus the shift.
        // Otherwise the classifier's value is kept with HueShift 0.
        if (shift > 0)
        {
            complete.ColorSpace = ColorSpaceAttr(enColorSpace::eHsv);
            complete.HueShift = shift;
        }
        std::vector<int> ids;
        classifier.GetColorIDs(&ids);
        // Every given entry must name a class the classifier has. Names for unknown classes are
        // refused, not dropped.
        for (const tClassInfo& entry : info.Classes)
        {
            if (std::find(ids.begin(), ids.end(), entry.ID) == ids.end())
                return fail("class " + Num(entry.ID) + " (" + entry.Name +
                            ") is not in the classifier");
        }
        // Each classifier class gets exactly one entry: the first given entry with that ID, or
        // else a default name and a black colour.
        for (int id : ids)
        {
            const auto named =
                std::find_if(info.Classes.begin(), info.Classes.end(),
                             [id](const tClassInfo& entry) { return entry.ID == id; });
            complete.Classes.push_back(named != info.Classes.end()
                                           ? *named
                                           : tClassInfo{id, DefaultClassName(id), {{0, 0, 0}}});
        }
        std::string why;
        // WriteClassifierFile validates the completed info, so a bad given name is refused here.
        // It also sorts the entries by ID.
        if (!WriteClassifierFile(complete, stream.data(), stream.size(), file, &why))
            return fail(why);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return fail("no memory");
    }
}

// Accepts either a classifier file or a bare saved stream. *bare reports which one it was.
bool LoadClassifierFile(const unsigned char* data, std::size_t size,
                        CZivirEvavaveredIvedor& classifier, tClassifierInfo* info, bool* bare,
                        std::string* error)
{
    try
    {
        tClassifierInfo read;
        std::vector<unsigned char> stream;
        // Decided by the magic alone: data without it is treated as a bare stream.
        const bool isFile = IsClassifierFile(data, size);
        if (isFile && !ReadClassifierFile(data, size, &read, &stream, error))
            return false;
        const unsigned char* bytes = isFile ? stream.data() : data;
        const std::size_t length = isFile ? stream.size() : size;
        // For a file, ReadClassifierFile has already enforced these bounds. For bare data they are
        // checked here, including null data.
        if (bytes == nullptr || length == 0 || length > kMaxStreamBytes)
        {
            SetError(error, "not a saved classifier: " + Num(length) + " bytes");
            return false;
        }
        // Loaded into a copy first: a refused file leaves the host's as it was.
        auto loaded = std::make_unique<CZivirEvavaveredIvedor>();
        // A file that fails is called damaged. Bare bytes that fail are reported as not a saved
        // classifier.
        const std::string what = isFile ? "damaged classifier file: " : "not a saved classifier: ";
        if (!loaded->Load(bytes, static_cast<std::uint32_t>(length)))
        {
            SetError(error, what + loaded->GetLastErrorString());
            return false;
        }
        std::uint32_t expected = 0;
        // The stream must be exactly as long as the loaded classifier would save, so extra bytes
        // after a bare stream are refused.
        if (!loaded->GetStorageSize(expected, 0) || expected != length)
        {
            SetError(error, what + "its length does not match its contents");
            return false;
        }
        std::vector<int> ids;
        loaded->GetColorIDs(&ids);
        if (isFile)
        {
            // HSV and its hue shift as files write them, or (files written
            // before the shift had its field) the stream's own value.
            const IMG_ATTR space = loaded->GetColorSpace();
            // Matches when the file says plain HSV with shift s and the stream's space is HSV
            // turned by s. Any other case needs the file's value to equal the stream's directly.
            const bool turned = read.ColorSpace == ColorSpaceAttr(enColorSpace::eHsv) &&
                                space == ColorSpaceAttr(enColorSpace::eHsv, read.HueShift);
            if (!turned && read.ColorSpace != space)
            {
                SetError(error, what + "colour space " + Num(read.ColorSpace) + " with hue shift " +
                                    Num(read.HueShift) + " in the file, " + Num(space) +
                                    " in its saved stream");
                return false;
            }
            // The stream's packed value is kept. HueShift is recomputed from it below.
            read.ColorSpace = space;
            // Compared position by position, so the file's ascending IDs must equal GetColorIDs'
            // list in count and in order.
            bool listed = read.Classes.size() == ids.size();
            for (std::size_t i = 0; listed && i < ids.size(); ++i)
                listed = read.Classes[i].ID == ids[i];
            if (!listed)
            {
                SetError(error, what +
                                    "its class list does not match the classes of its "
                                    "saved stream");
                return false;
            }
        }
        else
        {
            // A bare stream carries no names, so they are made from the IDs, with black colours.
            read.ColorSpace = loaded->GetColorSpace();
            for (int id : ids)
                read.Classes.push_back(tClassInfo{id, DefaultClassName(id), {{0, 0, 0}}});
        }
        // Derived from the packed space, with HueShiftOf's -1 clamped to 0, so a non-HSV space
        // reports shift 0.
        read.HueShift = std::max(HueShiftOf(read.ColorSpace), 0);
        // The host classifier is replaced only after every check has passed, by copying the loaded
        // one.
        classifier = *loaded;
        if (info != nullptr)
            *info = std::move(read);
        // Set true when the data had no classifier-file magic.
        if (bare != nullptr)
            *bare = !isFile;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        SetError(error, "no memory to load a classifier");
        return false;
    }
}

}  // namespace Zivir
