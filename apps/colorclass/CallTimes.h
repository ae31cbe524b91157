// The time of each call of a repeated classification, in call order: the
// first is what a single run costs (cold caches, the table's pages, thread
// start-up), the fastest what the path can do when warm.
#ifndef COLORCLASS_CALLTIMES_H
#define COLORCLASS_CALLTIMES_H

#include <algorithm>
#include <vector>

namespace colorclass
{

struct tCallTimes
{
    std::vector<double> Seconds;

    int Calls() const { return static_cast<int>(Seconds.size()); }
    double First() const { return Seconds.empty() ? 0.0 : Seconds.front(); }
    double Fastest() const
    {
        return Seconds.empty() ? 0.0 : *std::min_element(Seconds.begin(), Seconds.end());
    }
};

}  // namespace colorclass

#endif
