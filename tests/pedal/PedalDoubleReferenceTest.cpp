// The single-precision pedal against the same nodal-DK equations stepped in double precision
// (the matrices as derived, before rounding), with two laws for the clipper: the embedded tables
// interpolated in double, and the diode pair's own law solved exactly.
#include "EmbeddedTables.h"
#include "pedal/VelmoraDriveCircuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// The clipper's port current for a pre-voltage p, given the port's resistance K.
using PortLaw = std::function<double(double p, double K)>;

// x' = A x + B u + C i, y = D x + E u + F i with i answered by the law at p = G x + H u.
class ExactPedal
{
public:
    ExactPedal(const Model& model, PortLaw portLaw)
        : A(model.exact.A)
        , B(model.exact.B)
        , C(model.exact.C)
        , D(model.exact.D)
        , E(model.exact.E)
        , F(model.exact.F)
        , G(model.exact.G)
        , H(model.exact.H)
        , portResistance(model.exact.K(0, 0))
        , law(std::move(portLaw))
    {
        u = model.u.cast<double>();
        u[0] = 0.0;

        // The rest point: x = (I - A)^-1 (B u + C i) with i from the law at its own p.
        const Eigen::MatrixXd W = (Eigen::MatrixXd::Identity(A.rows(), A.cols()) - A).fullPivLu().inverse();
        Eigen::VectorXd i = Eigen::VectorXd::Zero(1);
        for (int iteration = 0; iteration < 20; ++iteration)
        {
            x = W * (B * u + C * i);
            i[0] = law((G * x + H * u)[0], portResistance);
        }
        rest = (D * x + E * u + F * i)[0];
    }

    double step(double sample)
    {
        u[0] = sample;
        Eigen::VectorXd i(1);
        i[0] = law((G * x + H * u)[0], portResistance);
        const double y = (D * x + E * u + F * i)[0];
        x = A * x + B * u + C * i;
        return y;
    }

    double rest = 0.0;

private:
    Eigen::MatrixXd A, B, C, D, E, F, G, H;
    double portResistance;
    PortLaw law;
    Eigen::VectorXd x, u;
};

// The tables' cell that holds p, interpolated in double and blended by the rate; beyond the grid
// the port voltage stays where the grid's end leaves it, as in the table solver.
PortLaw tableLaw(double rate)
{
    return [weight = (rate - 88200.0) / (192000.0 - 88200.0)](double p, double K)
    {
        const auto& t = velmora::test::tables();
        const auto& axis = t.axis;
        const int n = int(axis.size());
        const double clamped = std::max(double(axis.front()), std::min(p, double(axis.back())));
        int k = std::clamp(int((clamped - axis.front()) / 0.05), 0, n - 2);
        while (k > 0 && axis[size_t(k)] > clamped)
            --k;
        while (k < n - 2 && axis[size_t(k + 1)] < clamped)
            ++k;
        const double f = (clamped - axis[size_t(k)]) / (double(axis[size_t(k + 1)]) - axis[size_t(k)]);
        const auto at = [&](const std::vector<float>& table)
        { return (1.0 - f) * table[size_t(k)] + f * table[size_t(k + 1)]; };
        return (1.0 - weight) * at(t.t88) + weight * at(t.t192) - (p - clamped) / K;
    };
}

// The antiparallel diode pair (Is 2.52 nA, n 1.752, Vt 26 mV) conducting -i: v = p + K i(v)
// solved in double precision by Newton's method inside the bracket between 0 and p, bisecting
// where a Newton step would leave the bracket or shrink too slowly.
double exactLaw(double p, double K)
{
    const double is = 2.52e-9, a = 1.0 / (1.752 * 0.026);
    const auto current = [&](double v) { return -2.0 * is * std::sinh(a * v); };
    double lo = std::min(0.0, p), hi = std::max(0.0, p);
    double v = 0.5 * (lo + hi), lastStep = hi - lo;
    for (int iteration = 0; iteration < 200 && lo < v && v < hi; ++iteration)
    {
        const double g = v - p - K * current(v);
        if (g == 0.0)
            break;
        (g < 0.0 ? lo : hi) = v;
        const double slope = 1.0 + K * 2.0 * is * a * std::cosh(a * v);
        const double newton = v - g / slope;
        const bool useNewton = newton > lo && newton < hi && 2.0 * std::abs(g / slope) < lastStep;
        const double next = useNewton ? newton : 0.5 * (lo + hi);
        lastStep = std::abs(next - v);
        if (next == v)
            break;
        v = next;
    }
    return current(v);
}

double rms(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    return std::sqrt(sum / double(values.size()));
}

struct Figures
{
    double offset, evenDb, relative;
};

// A tone and its negative through two circuits set up as the plug-in does (built at 44.1 kHz,
// prepared at the running rate, then the drive applied; then, if asked, put at their operating
// point), after `silence` seconds at rest; the rest offset, the even part of the output and the
// rms error against the double-precision run.
Figures measure(double rate, float drive, const PortLaw& law, bool startAtRest, double silence,
                double seconds, const std::function<double(double t)>& tone)
{
    VelmoraDriveCircuit positive, negative;
    for (auto* circuit : {&positive, &negative})
    {
        circuit->prepare(rate);
        circuit->setDrive(drive);
        if (startAtRest)
            circuit->resetState();
    }
    ExactPedal exact(positive.getModel(), law);

    float restPositive = 0.0f, restNegative = 0.0f;
    for (int n = 0; n < int(silence * rate); ++n)
    {
        restPositive = 0.0f;
        restNegative = 0.0f;
        positive.process(&restPositive, 1);
        negative.process(&restNegative, 1);
    }

    const int length = int(seconds * rate);
    std::vector<double> error, odd, even, reference;
    for (int n = 0; n < length; ++n)
    {
        const double s = tone(n / rate);
        float plus = float(s), minus = float(-s);
        positive.process(&plus, 1);
        negative.process(&minus, 1);
        const double y = exact.step(double(float(s)));
        error.push_back(plus - y);
        reference.push_back(y - exact.rest);
        odd.push_back(0.5 * (double(plus) - minus));
        even.push_back(0.5 * (double(plus) + minus) - exact.rest);
    }

    const double offset = std::max(std::abs(restPositive - exact.rest), std::abs(restNegative - exact.rest));
    return {offset, 20.0 * std::log10(rms(even) / rms(odd)), rms(error) / rms(reference)};
}
} // namespace

TEST(PedalDoubleReference, RestingPointSymmetryAndError)
{
    struct Case
    {
        double rate;
        float drive;
    };
    const Case cases[] = {{192000.0, 0.0f}, {192000.0, 0.5f}, {192000.0, 1.0f},
                          {88200.0, 0.0f},  {88200.0, 0.5f},  {88200.0, 1.0f}};

    // A 220 Hz and 1 kHz tone after ten seconds of silence, against the tables' own law.
    const auto tone = [](double t)
    { return 0.2 * std::sin(2.0 * M_PI * 220.0 * t) + 0.2 * std::sin(2.0 * M_PI * 1000.0 * t); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, drive " << c.drive);
        const auto r = measure(c.rate, c.drive, tableLaw(c.rate), false, 10.0, 0.25, tone);
        std::printf("%6.0f Hz, drive %.1f: rest %.2e V off, even part %6.1f dB, rms error %.2e\n", c.rate,
                    double(c.drive), r.offset, r.evenDb, r.relative);
        EXPECT_LT(r.offset, 50e-6);
        EXPECT_LT(r.evenDb, -80.0);
        EXPECT_LT(r.relative, 5e-4);
    }
}

TEST(PedalDoubleReference, EveryOversampledRateFollowsTheDiodeLaw)
{
    // Each host rate times each factor the plug-in offers, 88.2 kHz to 1.536 MHz; 50 ms of the
    // tone from the operating point.
    const double rates[] = {88200.0,  96000.0,  176400.0, 192000.0,  352800.0,
                            384000.0, 705600.0, 768000.0, 1411200.0, 1536000.0};
    const float drives[] = {0.0f, 0.5f, 1.0f};

    const auto tone = [](double t)
    { return 0.5 * std::sin(2.0 * M_PI * 220.0 * t) + 0.05 * std::sin(2.0 * M_PI * 1000.0 * t); };
    for (double rate : rates)
    {
        for (float drive : drives)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, drive " << drive);
            const auto r = measure(rate, drive, exactLaw, true, 0.01, 0.05, tone);
            std::printf("%7.0f Hz, drive %.1f: rest %.2e V off, even part %6.1f dB, rms error %.2e\n", rate,
                        double(drive), r.offset, r.evenDb, r.relative);
            EXPECT_LT(r.offset, 1e-6);
            EXPECT_LT(r.evenDb, -110.0);
            EXPECT_LT(r.relative, 2e-3);
        }
    }
}
