// Writes the pedal's solver grid and its 88.2 kHz and 192 kHz tables into a folder
// (resources/tables by default).
#include "LutGenerator.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
// The folder must already exist, because ofstream creates no directories. A file that could not be
// opened also makes the result false, so the caller needs no separate check.
bool write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "resources/tables";
    const auto axis = lut::makeAxis();

    bool ok = write(folder + "/lutInputAxis", lut::encodeAxis(axis));
    for (const auto& [name, rate] :
         {std::pair<const char*, double>{"lutTable88k", 88200.0}, {"lutTable192k", 192000.0}})
    {
        const double K = lut::portResistance(rate);
        const auto table = lut::solveTable(axis, K);
        // The write stands before "&& ok", so a table is still written after an earlier failure,
        // while ok stays false once any file has failed.
        ok = write(folder + "/" + name, lut::encodeTable(table)) && ok;
        std::printf("%s: K = %.6f ohm, i(-400 V) = %.7g A\n", name, K, double(table.front()));
    }

    // One message covers the axis and both tables.
    if (!ok)
        std::fprintf(stderr, "could not write the tables into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
