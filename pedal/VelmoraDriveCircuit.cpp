#include "pedal/VelmoraDriveCircuit.h"

#include "BinaryData.h"
#include "pedal/DiodePairLaw.h"
#include "pedal/VelmoraDriveNetlist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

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
    const size_t n = axis.size();
    if (n < 2 || table88k.size() < n || table192k.size() < n)
    {
        i[0] = 0.0f;
        return;
    }

    // The grid is even to within float rounding (its values are float(-400 + 0.05 k)), so the
    // cell and the position in it come straight from the pre-voltage: no search and no read of
    // the grid on the way, since this sits in the model's per-sample feedback loop. 0 <= f <= 1;
    // a NaN reads the lower end.
    const float first = axis.front(), last = axis.back();
    if (axis.data() != scaledAxis || n != scaledAxisSize)
    {
        // A division on every call would sit on the loop's critical path.
        scaledAxis = axis.data();
        scaledAxisSize = n;
        gridScale = static_cast<float>(n - 1) / (last - first);
    }
    const float scale = gridScale;
    const float x = p[0];
    const float xc = std::max(first, std::min(x, last));

    // The place in the cell is measured from the scaled pre-voltage itself, not from the place
    // on the whole grid, whose rounding (as a number near 8000) would step it by 50 uV.
    const float q = xc * scale;
    const float middle = -first * scale;
    const int k = std::max(0, std::min(static_cast<int>(q + middle), static_cast<int>(n) - 2));
    const float f = q - (static_cast<float>(k) - middle);
    const auto cell = static_cast<size_t>(k);
    const float a = (1.0f - f) * table88k[cell] + f * table88k[cell + 1];
    const float b = (1.0f - f) * table192k[cell] + f * table192k[cell + 1];

    // Linear in the rate through both tables' rates; other rates extrapolate along that line.
    const float weight =
        static_cast<float>((sampleRate - 88200.0) * 9.633911368015415e-6); // 1 / (192000 - 88200)
    float current = a * (1.0f - weight) + b * weight;

    // Beyond the grid the diodes keep the port voltage where the grid's end leaves it, so the
    // extra pre-voltage drops across the port's resistance K: the clipper keeps clamping however
    // hot the signal (a current held at its end value would let the output follow p).
    if (xc != x && x == x && K.size() > 0 && K(0, 0) > 0.0f)
        current -= (x - xc) / K(0, 0);

    i[0] = current;
}

VelmoraDriveCircuit::VelmoraDriveCircuit()
{
    model = std::make_unique<Model>(velmoraDriveNetlist(), sampleRate, tripleDiode, 0, true);

    loadTable(BinaryData::lutInputAxis, BinaryData::lutInputAxisSize, lutSolver.axis);
    loadTable(BinaryData::lutTable88k, BinaryData::lutTable88kSize, lutSolver.table88k);
    loadTable(BinaryData::lutTable192k, BinaryData::lutTable192kSize, lutSolver.table192k);

    model->customSolver = &lutSolver;
    model->initialiseState();

    if (!model->canStepOnePort())
        throw std::logic_error("the pedal's netlist no longer fits the one-port stepper");

    // Every circuit starts from the same netlist at 44.1 kHz, where the law is solved: once.
    static const SharedPortLines atConstruction = makePortLines(sampleRate, model->K(0, 0));
    portLines = atConstruction;
    updatePortLaw();
}

VelmoraDriveCircuit::SharedPortLines VelmoraDriveCircuit::makePortLines(double rate) const
{
    if (rate == sampleRate)
        return makePortLines(rate, model->K(0, 0));

    // K at that rate: the model's netlist, with the present drive, derived for the rate.
    const auto atRate = std::make_unique<Model>(model->netlist, rate, tripleDiode, 0, false);
    return makePortLines(rate, atRate->K(0, 0));
}

VelmoraDriveCircuit::SharedPortLines VelmoraDriveCircuit::makePortLines(double rate, float K) const
{
    const auto& axis = lutSolver.axis;
    const size_t n = axis.size();
    const double first = axis.front(), last = axis.back();
    auto made = std::make_shared<PortLines>();
    made->sampleRate = rate;
    made->portResistance = K;

    // The port current at each grid value. Inside the span, the solver's blend of the tables on
    // their grid. Outside it, the law itself on a grid twice as fine: the smaller K is, the more
    // of the signal's time the port spends at the diodes' knee, where straight lines cut the
    // curve, so the tables' 50 mV would leave several times their error at the highest rates.
    std::vector<double> currents;
    if (rate >= 88200.0 && rate <= 192000.0)
    {
        const double weight = (rate - 88200.0) * 9.633911368015415e-6; // 1 / (192000 - 88200)
        currents.resize(n);
        for (size_t k = 0; k < n; ++k)
            currents[k] =
                double(lutSolver.table88k[k]) * (1.0 - weight) + double(lutSolver.table192k[k]) * weight;
        made->scale = static_cast<float>(n - 1) / (axis.back() - axis.front());
    }
    else
    {
        const size_t fine = 2 * (n - 1) + 1;
        std::vector<double> grid(fine);
        for (size_t k = 0; k < fine; ++k)
            grid[k] = first + (last - first) * double(k) / double(fine - 1);
        currents = diodePair::solvePortCurrents(grid, double(K));
        made->scale = static_cast<float>(double(fine - 1) / (last - first));
    }

    // Cells as the solver takes them, from the grid's mean step; one more so that pre-voltages
    // below the grid land in the first cell. Grid value k sits at q = scale p = k - middle.
    const size_t points = currents.size();
    made->count = static_cast<int>(points + 1);
    made->origin = 1.0f - axis.front() * made->scale;
    made->lines.resize(2 * (points + 1));
    float* lines = made->lines.data();
    const double scale = made->scale;
    const double middle = -first * scale;
    const auto setLine = [lines, middle](size_t cell, double atGridValue, double slope, size_t k)
    {
        lines[2 * cell] = static_cast<float>(atGridValue - slope * (double(k) - middle));
        lines[2 * cell + 1] = static_cast<float>(slope);
    };

    // Cell k + 1 joins grid values k and k + 1.
    for (size_t k = 0; k + 1 < points; ++k)
        setLine(k + 1, currents[k], currents[k + 1] - currents[k], k);

    // Beyond the ends the current falls by the extra pre-voltage over K: the port voltage stays.
    const double beyond = K > 0.0f ? -1.0 / (scale * K) : 0.0;
    setLine(0, currents.front(), beyond, 0);
    setLine(points, currents.back(), beyond, points - 1);
    return made;
}

void VelmoraDriveCircuit::setPreparedPortLines(const std::vector<SharedPortLines>& prepared)
{
    // The audio thread's oversampling change hands over the same set again: nothing to copy.
    if (preparedPortLines != prepared)
        preparedPortLines = prepared;
}

void VelmoraDriveCircuit::updatePortLaw()
{
    const float K = model->K(0, 0);
    const auto fits = [this, K](const SharedPortLines& lines)
    { return lines != nullptr && lines->sampleRate == sampleRate && lines->portResistance == K; };
    if (!fits(portLines))
    {
        const auto ahead = std::find_if(preparedPortLines.begin(), preparedPortLines.end(), fits);
        portLines = ahead != preparedPortLines.end() ? *ahead : makePortLines(sampleRate, K);
    }
    portLaw.lines = portLines->lines.data();
    portLaw.count = portLines->count;
    portLaw.origin = portLines->origin;
    portLaw.scale = portLines->scale;
}

void VelmoraDriveCircuit::prepare(double newSampleRate)
{
    model->setSampleRate(newSampleRate);
    lutSolver.sampleRate = newSampleRate;
    sampleRate = newSampleRate;
    updatePortLaw();
}

void VelmoraDriveCircuit::setDrive(float newDrive)
{
    drive = newDrive;
    const double resistance = static_cast<double>(
        static_cast<float>((1.0 - audioTaper(static_cast<double>(newDrive))) * 500000.0 + 1.0));
    model->netlist[0].value = resistance;
    model->rebuild();
    updatePortLaw();
}

void VelmoraDriveCircuit::resetState()
{
    model->setInputSample(0.0);
    model->initialiseState();
}

void VelmoraDriveCircuit::process(float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;
    // The stepper's address is not taken, so it can live in registers; copies come and go.
    const auto begun = beginSteps();
    auto steps = begun;
    for (int n = 0; n < numSamples; ++n)
        samples[n] = steps.step(samples[n]);
    const auto done = steps;
    finishSteps(done);
}
