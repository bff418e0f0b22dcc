/*
 * Writes a circuit to a temporary deck, runs ngspice on it through the shell and parses the
 * two-column result into a Trace, which interpolates between the recorded points.
 */
#include "Ngspice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velmora::test
{
// Times must ascend. Outside the recorded range the end values hold. With times 0, 1, 3 and values
// 0, 10, 20, t = 2 gives k = 2, f = 0.5 and so 15.
double Trace::at(double t) const
{
    if (time.empty())
        return 0.0;
    auto it = std::lower_bound(time.begin(), time.end(), t);
    if (it == time.begin())
        return value.front();
    if (it == time.end())
        return value.back();
    const auto k = static_cast<size_t>(it - time.begin());
    const double f = (t - time[k - 1]) / (time[k] - time[k - 1]);
    return value[k - 1] + f * (value[k] - value[k - 1]);
}

Trace runNgspiceTransient(const std::string& name, const std::string& circuit, const std::string& node,
                          double duration, double maximumStep)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora_ngspice_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto deck = dir / (name + ".cir");
    const auto data = dir / (name + ".dat");
    const auto log = dir / (name + ".log");

    {
        // The scope closes the stream, so the deck is completely written before ngspice opens it.
        std::ofstream out(deck);
        out.precision(12);
        out << "* " << name << "\n"
            << circuit << "\n"
            << ".control\n"
            << "tran " << maximumStep << " " << duration << " 0 " << maximumStep << "\n"
            << "wrdata " << data.string() << " v(" << node << ")\n"
            << "quit\n"
            << ".endc\n"
            << ".end\n";
    }

    // Without this, a run that writes nothing would return an earlier run's data.
    std::filesystem::remove(data);
    const std::string command = "ngspice -b '" + deck.string() + "' > '" + log.string() + "' 2>&1";
    Trace trace;
    if (std::system(command.c_str()) != 0)
        return trace;

    std::ifstream in(data);
    double t, v;
    while (in >> t >> v)
    {
        trace.time.push_back(t);
        trace.value.push_back(v);
    }
    return trace;
}

double celsiusForThermalVoltage(double thermalVoltage)
{
    // For example, 0.025852 V gives about 300 K, so 26.85 degrees.
    constexpr double boltzmannOverCharge = 8.617333262e-5; // V/K
    return thermalVoltage / boltzmannOverCharge - 273.15;
}
} // namespace velmora::test
