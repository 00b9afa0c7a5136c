#pragma once

// Summary lines that scripts read after Google Benchmark's table: "figure NAME VALUE UNIT".

#include <cstdio>
#include <map>
#include <string>
#include <utility>

class BenchFigures final
{
public:
    static BenchFigures &instance()
    {
        static BenchFigures figures;
        return figures;
    }

    // Later calls for the same name replace earlier ones (benchmarks run several iterations).
    void set(const std::string &name, double value, const std::string &unit)
    {
        m_figures[name] = {value, unit};
    }

    double value(const std::string &name) const
    {
        auto it = m_figures.find(name);
        return it == m_figures.end() ? 0.0 : it->second.first;
    }

    void print() const
    {
        for (const auto &[name, figure] : m_figures)
            std::printf("figure %s %.6g %s\n", name.c_str(), figure.first, figure.second.c_str());
        std::fflush(stdout);
    }

private:
    std::map<std::string, std::pair<double, std::string>> m_figures;
};

// Use instead of BENCHMARK_MAIN() so that the figure lines follow the table.
#define NB_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        benchmark::Initialize(&argc, argv);                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                    \
            return 1;                                                                              \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        BenchFigures::instance().print();                                                          \
        return 0;                                                                                  \
    }
