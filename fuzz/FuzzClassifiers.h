// Classifiers of several shapes, shared by the seed corpus and the fuzzer.
#ifndef ZIVIR_FUZZ_FUZZCLASSIFIERS_H
#define ZIVIR_FUZZ_FUZZCLASSIFIERS_H

#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace ZivirFuzz
{

struct tSeed
{
    std::string name;
    std::vector<unsigned char> stream;
};

// Builds a classifier of the named shape; every call gives the same one.
void BuildShape(const std::string& name, CZivirEvavaveredIvedor& classifier);

// The shapes, each saved through GetStorageSize and an exact buffer (one
// saved without GetStorageSize, so its size field is 0).
std::vector<tSeed> SeedStreams();

}  // namespace ZivirFuzz

#endif
