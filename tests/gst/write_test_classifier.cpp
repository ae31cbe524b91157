// Writes one of the tests' classifier files: write_test_classifier
// bars|gray|darklight PATH (for the tests that run gst-launch-1.0).
#include <cstdio>
#include <string>

#include "TestClassifiers.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: write_test_classifier bars|gray|darklight PATH\n");
        return 2;
    }
    const std::string kind = argv[1];
    const auto bytes = kind == "bars"   ? ZivirGstTest::BarsClassifier()
                       : kind == "gray" ? ZivirGstTest::GrayClassifier()
                                        : ZivirGstTest::DarkLightClassifier();
    return ZivirGstTest::WriteFile(argv[2], bytes) ? 0 : 1;
}
