// A classifier or learned colour model file compiled into a colour table,
// with what the element shows of each class: its name and display colour.
#pragma once

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace ZivirGst
{
// A compiled table and its classes; never changed once loaded, so frames
// share it through a shared_ptr while the next one compiles.
struct tLoadedTable
{
    CColorTable Table;
    std::array<std::string, 256> Names;                   // "" for IDs without a class
    std::array<std::array<std::uint8_t, 3>, 256> Colors;  // red, green, blue
    // The names as quarks, the type of each object's region-of-interest meta
    // (looked up once, not once per object).
    std::array<GQuark, 256> NameQuarks{};
};

// Largest file read: the larger of a classifier file's and a model file's
// bound, checked before anything of that size is allocated.
std::size_t MaxClassifierFileBytes() noexcept;

// Reads path (a classifier file, a bare saved stream or a learned colour
// model file, told apart by their first bytes) and compiles it with up to
// threads threads (0: the host's setting). Null with a one-line *error that
// names the file on any failure. Never throws.
std::shared_ptr<const tLoadedTable> LoadTable(const std::string& path, int threads,
                                              std::string* error);
}  // namespace ZivirGst
