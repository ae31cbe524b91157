// Classifier files the GStreamer element's tests classify with, written
// from scratch so that the tests need no sample files.
#pragma once

#include <string>
#include <vector>

namespace ZivirGstTest
{
// A classifier file of the colours of videotestsrc's bars at full level
// (white, yellow, cyan, green, magenta, red, blue, black), one class each,
// RGB at 6 bits.
std::vector<unsigned char> BarsClassifier();
// A classifier file with one class, "gray": every pixel whose three channels
// are equal (as a monochrome camera's frames become in RGB).
std::vector<unsigned char> GrayClassifier();
// A classifier file with two classes, "dark" and "light", split at 128 on
// every channel: a different rule from the bars on the same frames.
std::vector<unsigned char> DarkLightClassifier();
// A learned colour model file (RGB, k nearest neighbours) of the bars'
// colours with their names: the other kind of file the element reads.
std::vector<unsigned char> BarsModel();
// Writes bytes to path; false when it cannot.
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
}  // namespace ZivirGstTest
