// A host's view of the library's load: dlopen the built library and check,
// before any classifier call, that its load-time entry ran: the library's own
// processor level matches this machine and the OpenMP default thread count of
// the loading thread follows the worker-thread setting.
//
// usage: startup_host_load_check --expect-threads <n|auto> [--set <n>]
//   --set n   sets the worker-thread count through CVekSetting before loading
//
// The level lives in a hidden symbol that the library does not export. It is
// found the way a debugger finds it: by name in the library file's static
// symbol table (.symtab, kept in every unstripped build), relocated by the
// load address that the dynamic loader reports.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "CpuInfo.h"
#include "CpuLevel.h"
#include "VekSetting/VekSetting.h"

namespace
{

int g_Failures = 0;

void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_Failures;
}

template <typename T>
T ReadAt(const std::vector<char>& file, std::uint64_t offset)
{
    T value{};
    if (offset <= file.size() && sizeof(T) <= file.size() - offset)
        std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// The value of a defined object symbol in the file's .symtab, or nothing when
// the name is missing or not unique.
std::optional<std::uint64_t> StaticSymbolValue(const std::vector<char>& file, const char* name)
{
    const auto header = ReadAt<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::optional<std::uint64_t> found;
    for (unsigned s = 0; s < header.e_shnum; ++s)
    {
        const auto symtab =
            ReadAt<Elf64_Shdr>(file, header.e_shoff + s * std::uint64_t{header.e_shentsize});
        if (symtab.sh_type != SHT_SYMTAB || symtab.sh_entsize == 0)
            continue;
        const auto strtab = ReadAt<Elf64_Shdr>(
            file, header.e_shoff + symtab.sh_link * std::uint64_t{header.e_shentsize});
        if (strtab.sh_offset > file.size() || strtab.sh_size > file.size() - strtab.sh_offset)
            return std::nullopt;
        for (std::uint64_t i = 0; i < symtab.sh_size / symtab.sh_entsize; ++i)
        {
            const auto sym = ReadAt<Elf64_Sym>(file, symtab.sh_offset + i * symtab.sh_entsize);
            if (ELF64_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_shndx == SHN_UNDEF ||
                sym.st_name >= strtab.sh_size)
                continue;
            const char* symName = file.data() + strtab.sh_offset + sym.st_name;
            if (std::strncmp(symName, name, strtab.sh_size - sym.st_name) != 0)
                continue;
            if (found)
                return std::nullopt;
            found = sym.st_value;
        }
    }
    return found;
}

// The address of a hidden object in a loaded library.
template <typename T>
const T* HiddenObject(const std::vector<char>& file, const link_map* library, const char* name)
{
    const std::optional<std::uint64_t> value = StaticSymbolValue(file, name);
    if (!value)
        return nullptr;
    return reinterpret_cast<const T*>(library->l_addr + *value);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* expectArg = nullptr;
    const char* setArg = nullptr;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--expect-threads") == 0)
            expectArg = argv[i + 1];
        else if (std::strcmp(argv[i], "--set") == 0)
            setArg = argv[i + 1];
    }
    if (expectArg == nullptr)
    {
        std::fprintf(stderr, "usage: %s --expect-threads <n|auto> [--set <n>]\n", argv[0]);
        return 2;
    }
    const int processors = omp_get_num_procs();
    const int expectedThreads = std::strcmp(expectArg, "auto") == 0
                                    ? (processors > 2 ? processors - 1 : processors)
                                    : std::atoi(expectArg);
    const std::optional<std::uint64_t> expectedFeatures = CpuInfoFeatureMask();
    if (!expectedFeatures)
    {
        std::fprintf(stderr, "no flags line in /proc/cpuinfo\n");
        return 2;
    }
    const std::int32_t expectedLevel = CpuLevelFromFeatures(*expectedFeatures);

    if (setArg != nullptr)
        CVekSetting::Inst().SetWorkerThreads(std::atoi(setArg));
    // A default the library cannot leave behind by accident.
    const int before = expectedThreads + 10;
    omp_set_num_threads(before);

    void* handle = dlopen(ZIVIR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }

    // Nothing below calls into the library.
    Check(omp_get_max_threads() == expectedThreads,
          "OpenMP default thread count " + std::to_string(omp_get_max_threads()) + ", expected " +
              std::to_string(expectedThreads) + " (was " + std::to_string(before) +
              " before loading)");

    Check(dlsym(handle, "g_CpuLevel") == nullptr, "g_CpuLevel is not exported");
    link_map* library = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr)
    {
        std::fprintf(stderr, "dlinfo failed: %s\n", dlerror());
        return 1;
    }
    std::ifstream in(library->l_name, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    const auto* level = HiddenObject<std::int32_t>(file, library, "g_CpuLevel");
    const auto* known = HiddenObject<std::int32_t>(file, library, "g_CpuFeaturesKnown");
    const auto* features = HiddenObject<std::uint64_t>(file, library, "g_CpuFeatures");
    if (level == nullptr || known == nullptr || features == nullptr)
    {
        std::fprintf(stderr,
                     "the level's symbols are not in the static symbol table of %s "
                     "(stripped?)\n",
                     library->l_name);
        return 1;
    }
    Check(*level == expectedLevel, "library's g_CpuLevel " + std::to_string(*level) +
                                       ", expected " + std::to_string(expectedLevel));
    Check(*known == 1, "library's feature cache is filled");
    Check(*features == *expectedFeatures, "library's feature mask " + std::to_string(*features) +
                                              ", expected " + std::to_string(*expectedFeatures));

    // Unloading does no work: the default stays as set.
    dlclose(handle);
    Check(omp_get_max_threads() == expectedThreads, "OpenMP default unchanged by unloading");

    return g_Failures == 0 ? 0 : 1;
}
