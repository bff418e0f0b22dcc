// The single-precision pedal against the same nodal-DK equations stepped in double precision:
// the matrices as derived (before rounding) and the embedded tables interpolated in double.
#include "EmbeddedTables.h"
#include "pedal/VelmoraDriveCircuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// x' = A x + B u + C i, y = D x + E u + F i with i answered by the tables at p = G x + H u.
class ExactPedal
{
public:
    ExactPedal(const Model& model, double rate)
        : A(model.exact.A)
        , B(model.exact.B)
        , C(model.exact.C)
        , D(model.exact.D)
        , E(model.exact.E)
        , F(model.exact.F)
        , G(model.exact.G)
        , H(model.exact.H)
        , portResistance(model.exact.K(0, 0))
        , weight((rate - 88200.0) / (192000.0 - 88200.0))
        , axis(velmora::test::tables().axis)
        , table88k(velmora::test::tables().t88)
        , table192k(velmora::test::tables().t192)
    {
        u = model.u.cast<double>();
        u[0] = 0.0;

        // The rest point: x = (I - A)^-1 (B u + C i) with i from the tables at its own p.
        const Eigen::MatrixXd W = (Eigen::MatrixXd::Identity(A.rows(), A.cols()) - A).fullPivLu().inverse();
        Eigen::VectorXd i = Eigen::VectorXd::Zero(1);
        for (int iteration = 0; iteration < 20; ++iteration)
        {
            x = W * (B * u + C * i);
            i[0] = current((G * x + H * u)[0]);
        }
        rest = (D * x + E * u + F * i)[0];
    }

    double step(double sample)
    {
        u[0] = sample;
        Eigen::VectorXd i(1);
        i[0] = current((G * x + H * u)[0]);
        const double y = (D * x + E * u + F * i)[0];
        x = A * x + B * u + C * i;
        return y;
    }

    double rest = 0.0;

private:
    // The tables' cell that holds p, interpolated in double; beyond the grid the port voltage
    // stays where the grid's end leaves it, as in the table solver.
    double current(double p) const
    {
        const int n = int(axis.size());
        const double clamped = std::max(double(axis.front()), std::min(p, double(axis.back())));
        int k = std::clamp(int((clamped - axis.front()) / 0.05), 0, n - 2);
        while (k > 0 && axis[size_t(k)] > clamped)
            --k;
        while (k < n - 2 && axis[size_t(k + 1)] < clamped)
            ++k;
        const double f = (clamped - axis[size_t(k)]) / (double(axis[size_t(k + 1)]) - axis[size_t(k)]);
        const auto at = [&](const std::vector<float>& t)
        { return (1.0 - f) * t[size_t(k)] + f * t[size_t(k + 1)]; };
        return (1.0 - weight) * at(table88k) + weight * at(table192k) - (p - clamped) / portResistance;
    }

    Eigen::MatrixXd A, B, C, D, E, F, G, H;
    double portResistance, weight;
    const std::vector<float>&axis, &table88k, &table192k;
    Eigen::VectorXd x, u;
};

double rms(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    return std::sqrt(sum / double(values.size()));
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

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, drive " << c.drive);

        // As the plug-in sets it up: built at 44.1 kHz, prepared at the running rate, then the
        // drive applied; then ten seconds of silence.
        VelmoraDriveCircuit positive, negative;
        for (auto* circuit : {&positive, &negative})
        {
            circuit->prepare(c.rate);
            circuit->setDrive(c.drive);
        }
        ExactPedal exact(positive.getModel(), c.rate);

        float restPositive = 0.0f, restNegative = 0.0f;
        for (int n = 0; n < int(10.0 * c.rate); ++n)
        {
            restPositive = 0.0f;
            restNegative = 0.0f;
            positive.process(&restPositive, 1);
            negative.process(&restNegative, 1);
        }

        // A 220 Hz and 1 kHz tone, and its negative.
        const int length = int(0.25 * c.rate);
        std::vector<double> error, odd, even, reference;
        for (int n = 0; n < length; ++n)
        {
            const double t = n / c.rate;
            const double s = 0.2 * std::sin(2.0 * M_PI * 220.0 * t) + 0.2 * std::sin(2.0 * M_PI * 1000.0 * t);
            float plus = float(s), minus = float(-s);
            positive.process(&plus, 1);
            negative.process(&minus, 1);
            const double y = exact.step(double(float(s)));
            error.push_back(plus - y);
            reference.push_back(y - exact.rest);
            odd.push_back(0.5 * (double(plus) - minus));
            even.push_back(0.5 * (double(plus) + minus) - exact.rest);
        }

        const double offset =
            std::max(std::abs(restPositive - exact.rest), std::abs(restNegative - exact.rest));
        const double evenDb = 20.0 * std::log10(rms(even) / rms(odd));
        const double relative = rms(error) / rms(reference);
        std::printf("%6.0f Hz, drive %.1f: rest %+.2e V off, even part %6.1f dB, rms error %.2e\n", c.rate,
                    double(c.drive), double(restPositive) - exact.rest, evenDb, relative);

        EXPECT_LT(offset, 50e-6);
        EXPECT_LT(evenDb, -80.0);
        EXPECT_LT(relative, 5e-4);
    }
}
