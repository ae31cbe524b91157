// The main of a fuzz target's replay program, for builds without libFuzzer
// (any compiler): feeds every file given, or every file of every folder
// given, to LLVMFuzzerTestOneInput once, in name order. The target's own
// checks abort on a fault, as they do under the fuzzer. ctest replays each
// fuzzer's seed corpus with it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        if (fs::is_directory(argv[i]))
        {
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i]))
            {
                inputs.push_back(entry.path());
            }
        }
        else
        {
            inputs.emplace_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty())
    {
        std::fprintf(stderr, "%s: no inputs; give files or folders of them\n", argv[0]);
        return 2;
    }
    for (const fs::path& input : inputs)
    {
        std::ifstream file(input, std::ios::binary);
        if (!file)
        {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
            return 2;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
