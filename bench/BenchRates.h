// What the benchmarks measure against: a plain SSE2 read loop (the memory
// bound) and a console reporter that keeps every run's rate for a table of
// ratios printed after the runs.
#ifndef ZIVIR_BENCH_BENCHRATES_H
#define ZIVIR_BENCH_BENCHRATES_H

#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ZivirBench
{

// Reads every byte of [begin, end) once with 16-byte aligned loads into four
// independent OR chains; the length is a multiple of 64. The kernels
// prefetch ahead; the second form does too, for comparison.
template <bool kPrefetch>
inline __m128i ReadAllSse2(const std::uint8_t* begin, const std::uint8_t* end)
{
    __m128i a = _mm_setzero_si128();
    __m128i b = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    __m128i d = _mm_setzero_si128();
    for (const std::uint8_t* p = begin; p < end; p += 64)
    {
        if constexpr (kPrefetch)
            _mm_prefetch(reinterpret_cast<const char*>(p) + 2048, _MM_HINT_T0);
        a = _mm_or_si128(a, _mm_load_si128(reinterpret_cast<const __m128i*>(p)));
        b = _mm_or_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16)));
        c = _mm_or_si128(c, _mm_load_si128(reinterpret_cast<const __m128i*>(p + 32)));
        d = _mm_or_si128(d, _mm_load_si128(reinterpret_cast<const __m128i*>(p + 48)));
    }
    return _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
}

// Prints the runs as usual and keeps one rate per run, the median when
// repeated, read from one counter ("bytes_per_second", "items_per_second").
// A run named "Kind/<W>x<H>/rest" is kept under the size "<W>x<H>" and the
// name "Kind/rest"; a run without a size under the size "".
class CRateReporter : public benchmark::ConsoleReporter
{
public:
    explicit CRateReporter(std::string counter) : m_Counter(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        benchmark::ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports)
        {
            const bool use = run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                                               : run.repetitions <= 1;
            const auto rate = run.counters.find(m_Counter);
            if (!use || run.error_occurred || rate == run.counters.end())
                continue;
            // The same rate by the timing thread's CPU time: the ratios of
            // one-thread runs that it gives hold on a loaded machine too.
            const double cpu = run.GetAdjustedCPUTime();
            const double cpuRate =
                cpu > 0 ? rate->second.value * run.GetAdjustedRealTime() / cpu : 0.0;
            tRow row{"", "", rate->second.value, cpuRate};
            const std::string& name = run.run_name.function_name;
            for (std::size_t begin = 0; begin <= name.size();)
            {
                const std::size_t end = std::min(name.find('/', begin), name.size());
                const std::string part = name.substr(begin, end - begin);
                if (row.m_Size.empty() && IsSize(part))
                    row.m_Size = part;
                else
                    row.m_Name += (row.m_Name.empty() ? "" : "/") + part;
                begin = end + 1;
            }
            m_Rows.push_back(row);
        }
    }

protected:
    struct tRow
    {
        std::string m_Name;
        std::string m_Size;
        double m_Rate;
        double m_CpuRate;  // by the timing thread's CPU time
    };

    // The sizes in the order they first ran.
    std::vector<std::string> Sizes() const
    {
        std::vector<std::string> sizes;
        for (const tRow& row : m_Rows)
            if (std::find(sizes.begin(), sizes.end(), row.m_Size) == sizes.end())
                sizes.push_back(row.m_Size);
        return sizes;
    }

    // The rate of a run; 0 when it did not run.
    double Rate(const std::string& name, const std::string& size) const
    {
        const tRow* row = Find(name, size);
        return row != nullptr ? row->m_Rate : 0.0;
    }

    // The rate of a run by CPU time; 0 when it did not run.
    double CpuRate(const std::string& name, const std::string& size) const
    {
        const tRow* row = Find(name, size);
        return row != nullptr ? row->m_CpuRate : 0.0;
    }

    std::vector<tRow> m_Rows;

private:
    const tRow* Find(const std::string& name, const std::string& size) const
    {
        for (const tRow& row : m_Rows)
            if (row.m_Name == name && row.m_Size == size)
                return &row;
        return nullptr;
    }

    // "<width>x<height>"
    static bool IsSize(const std::string& part)
    {
        unsigned width = 0;
        unsigned height = 0;
        char rest = 0;
        return std::sscanf(part.c_str(), "%ux%u%c", &width, &height, &rest) == 2;
    }

    std::string m_Counter;
};

}  // namespace ZivirBench

#endif
