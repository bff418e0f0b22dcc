#include "pedal/VelmoraDriveCircuit.h"

#include "BinaryData.h"
#include "pedal/VelmoraDriveNetlist.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr NonlinearityKind tripleDiode = 3;

std::uint32_t readWord(const char* data, int sizeInBytes, int offset)
{
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b)
        if (offset + b < sizeInBytes)
            word |= std::uint32_t(static_cast<unsigned char>(data[offset + b])) << (8 * b);
    return word;
}
} // namespace

double audioTaper(double drive)
{
    return std::pow(1.0 / 81.0, drive) * -1.0125 + 1.0125;
}

void loadTable(const char* data, int sizeInBytes, std::vector<float>& values)
{
    if (data == nullptr || sizeInBytes < 4)
        return;

    const std::uint32_t count = readWord(data, sizeInBytes, 0);

    // A value table's header word 1 would be a denormal as a grid value, so it tells the two
    // layouts apart.
    int offset = 4;
    if (sizeInBytes >= 8 && readWord(data, sizeInBytes, 4) == 1u)
        offset = 8;

    values.reserve(values.size() + count);
    for (std::uint32_t k = 0; k < count; ++k, offset += 4)
    {
        float value = 0.0f;
        if (offset + 4 <= sizeInBytes)
        {
            const std::uint32_t bits = readWord(data, sizeInBytes, offset);
            std::memcpy(&value, &bits, sizeof value);
        }
        values.push_back(value);
    }
}

void VelmoraDriveCircuit::LutSolver::solve(const CircuitVector& p, const CircuitMatrix& K,
                                           const CircuitVector&, CircuitVector& i)
{
    if (axis.size() < 2 || table88k.size() < axis.size() || table192k.size() < axis.size())
    {
        i[0] = 0.0f;
        return;
    }

    // One cell for both tables; a NaN reads the lower end.
    const float x = p[0];
    const auto cell = Model::locateLut(x, axis);
    const auto k = static_cast<size_t>(cell.k);
    const float a = (1.0f - cell.f) * table88k[k] + cell.f * table88k[k + 1];
    const float b = (1.0f - cell.f) * table192k[k] + cell.f * table192k[k + 1];

    // Linear in the rate through both tables' rates; other rates extrapolate along that line.
    const double d = sampleRate - 88200.0;
    const double c = 9.633911368015415e-6; // 1 / (192000 - 88200)
    double current = static_cast<double>(a) * (1.0 - d * c) + static_cast<double>(b) * d * c;

    // Beyond the grid the diodes keep the port voltage where the grid's end leaves it, so the
    // extra pre-voltage drops across the port's resistance K: the clipper keeps clamping however
    // hot the signal (a current held at its end value would let the output follow p).
    const float edge = x > axis.back() ? axis.back() : (x < axis.front() ? axis.front() : x);
    if (edge != x && K.size() > 0 && K(0, 0) > 0.0f)
        current -= (static_cast<double>(x) - edge) / static_cast<double>(K(0, 0));

    i[0] = static_cast<float>(current);
}

VelmoraDriveCircuit::VelmoraDriveCircuit()
{
    model = std::make_unique<Model>(velmoraDriveNetlist(), sampleRate, tripleDiode, 0, true);

    loadTable(BinaryData::lutInputAxis, BinaryData::lutInputAxisSize, lutSolver.axis);
    loadTable(BinaryData::lutTable88k, BinaryData::lutTable88kSize, lutSolver.table88k);
    loadTable(BinaryData::lutTable192k, BinaryData::lutTable192kSize, lutSolver.table192k);

    model->customSolver = &lutSolver;
    model->initialiseState();
}

void VelmoraDriveCircuit::prepare(double newSampleRate)
{
    model->setSampleRate(newSampleRate);
    lutSolver.sampleRate = newSampleRate;
    sampleRate = newSampleRate;
}

void VelmoraDriveCircuit::setDrive(float newDrive)
{
    drive = newDrive;
    const double resistance = static_cast<double>(
        static_cast<float>((1.0 - audioTaper(static_cast<double>(newDrive))) * 500000.0 + 1.0));
    model->netlist[0].value = resistance;
    model->rebuild();
}

void VelmoraDriveCircuit::resetState()
{
    model->setInputSample(0.0);
    model->initialiseState();
}

void VelmoraDriveCircuit::process(float* samples, int numSamples)
{
    for (int n = 0; n < numSamples; ++n)
        samples[n] = model->processSample(samples[n]);
}
