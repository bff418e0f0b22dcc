// Model: the nonlinear solve of v = p + K i(v), and the table interpolation for custom solvers.
#include "engine/Model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The general path's values: any port count within the capacity.
struct AnyPorts
{
    using Vector = CircuitVector;
    using Matrix = CircuitMatrix;

    void evaluate(Nonlinearity& law, const Vector& v, Vector& i, Matrix& J) { law.evaluate(v, i, J); }
    void limit(const Nonlinearity& law, const Vector& from, Vector& to) { law.limitStep(from, to); }
    static void invert(const Matrix& M, Matrix& inverse)
    {
        inverse = Eigen::PartialPivLU<Matrix>(M).inverse();
    }
};

// One port, the general path's commonest case, on 1 x 1 values: scalar arithmetic, the law
// reached through vectors of one entry.
struct OnePort
{
    using Vector = Eigen::Matrix<float, 1, 1>;
    using Matrix = Eigen::Matrix<float, 1, 1>;

    void evaluate(Nonlinearity& law, const Vector& v, Vector& i, Matrix& J)
    {
        // A law that writes nothing leaves the values given.
        volts.resize(1);
        volts[0] = v[0];
        currents.resize(1);
        currents[0] = i[0];
        jacobian.resize(1, 1);
        jacobian(0, 0) = J(0, 0);
        law.evaluate(volts, currents, jacobian);
        i[0] = currents[0];
        J(0, 0) = jacobian(0, 0);
    }
    void limit(const Nonlinearity& law, const Vector& from, Vector& to)
    {
        volts.resize(1);
        volts[0] = from[0];
        currents.resize(1);
        currents[0] = to[0];
        law.limitStep(volts, currents);
        to[0] = currents[0];
    }
    static void invert(const Matrix& M, Matrix& inverse) { inverse(0, 0) = 1.0f / M(0, 0); }

    CircuitVector volts, currents;
    CircuitMatrix jacobian;
};

// The four-port path's: fixed 4 x 4 values and the closed-form inverse.
struct FourPorts
{
    using Vector = Eigen::Vector4f;
    using Matrix = Eigen::Matrix4f;

    void evaluate(Nonlinearity& law, const Vector& v, Vector& i, Matrix& J) { law.evaluateFixed4(v, i, J); }
    void limit(const Nonlinearity& law, const Vector& from, Vector& to)
    {
        previous = from;
        proposed = to;
        law.limitStep(previous, proposed);
        to = proposed;
    }
    static void invert(const Matrix& M, Matrix& inverse) { inverse = M.inverse(); }

    CircuitVector previous, proposed;
};

struct NewtonSettings
{
    int maxIterations;
    float tolerance;
    bool halving;
};

// Newton's method on F(v) = p + K i(v) - v, whose derivative is M = K J - I, from the v given.
// Every step is first limited by the law (junction voltages, as circuit simulators limit them).
// A step whose end leaves the law's float range is halved back toward the iterate, and so, in the
// halving variant, is a step the law left alone after which Newton's next step, M^-1 F, would not
// be shorter than this one (the natural monotonicity test). Each step tried counts against the
// cap. The iteration settles on a step shorter than the tolerance or than float rounding can
// resolve, and the currents returned are the law's at the voltages returned.
template <typename Ports>
void solveByNewton(Ports& ports, Nonlinearity& law, const NewtonSettings& settings,
                   const typename Ports::Vector& p, const typename Ports::Matrix& K,
                   typename Ports::Vector& v, typename Ports::Vector& i)
{
    using Vector = typename Ports::Vector;
    using Matrix = typename Ports::Matrix;
    const Eigen::Index n = p.size();

    // The law's currents and Jacobian at a point and the residual there; false where any of them
    // leaves float range (a squared length beyond it counts too).
    const auto residualAt = [&](const Vector& at, Vector& currents, Matrix& jacobian, Vector& residual)
    {
        ports.evaluate(law, at, currents, jacobian);
        residual.noalias() = K * currents;
        residual += p - at;
        return std::isfinite(residual.squaredNorm() + jacobian.squaredNorm() + currents.squaredNorm());
    };

    // A law that writes nothing leaves its currents and Jacobian at zero.
    Vector vk = v, ik = Vector::Zero(n), r(n);
    Matrix J = Matrix::Zero(n, n);
    if (!vk.allFinite())
        vk.setZero();
    // A start beyond the law's float range (far up an exponential) gives no direction; zero volts,
    // rest, does for every law.
    if (!residualAt(vk, ik, J, r))
    {
        vk.setZero();
        ik.setZero();
        J.setZero(n, n);
        residualAt(vk, ik, J, r);
    }

    const Matrix I = Matrix::Identity(n, n);
    Matrix M(n, n), Minv = Matrix::Zero(n, n), JNext = Matrix::Zero(n, n);
    Vector step = Vector::Zero(n), vNext(n), iNext = Vector::Zero(n), rNext(n), correction(n);
    float lambda = 1.0f, length = 0.0f, resolution = 0.0f, newtonSquared = 0.0f;
    bool limited = false;

    for (int k = 0; k < settings.maxIterations; ++k)
    {
        if (lambda == 1.0f)
        {
            M.noalias() = K * J;
            M -= I;
            Ports::invert(M, Minv);
            correction.noalias() = Minv * r;
            newtonSquared = correction.squaredNorm();
            vNext = vk - correction;
            if (!vNext.allFinite())
                break; // a singular M: the iterate stands
            step = vNext;
            ports.limit(law, vk, vNext);
            limited = vNext != step;
            step = vNext - vk;
            length = step.norm();

            // How far rounding alone moves the step: a few units in the last place of the
            // residual's terms (K i is at most |r| + |p| + |v|), through M^-1.
            const float terms =
                2.0f * (p.cwiseAbs().maxCoeff() + vk.cwiseAbs().maxCoeff()) + r.cwiseAbs().maxCoeff();
            resolution = 8.0f * std::numeric_limits<float>::epsilon() *
                         Minv.cwiseAbs().rowwise().sum().maxCoeff() * terms;
        }
        else
        {
            vNext = vk + lambda * step;
        }

        if (!residualAt(vNext, iNext, JNext, rNext))
        {
            lambda *= 0.5f;
            continue;
        }

        const float taken = lambda * length;
        const bool settled = taken <= settings.tolerance || taken <= resolution;
        // A step the law has limited is taken as the law shaped it: its monotonicity would be
        // judged by a Jacobian blind to what the limit is for.
        if (!settled && settings.halving && !limited)
        {
            // The residual measured as the step it would call for, through this iterate's M^-1:
            // the ports' own scales (a grid's volt against a plate's hundred) then do not decide.
            correction.noalias() = Minv * rNext;
            if (!(correction.squaredNorm() < newtonSquared))
            {
                lambda *= 0.5f;
                continue;
            }
        }

        vk = vNext;
        ik = iNext;
        J = JNext;
        r = rNext;
        lambda = 1.0f;
        if (settled)
            break;
    }

    v = vk;
    i = ik;
}
} // namespace

void Model::solveNonlinear(const CircuitVector& pre, const CircuitMatrix& Kmat, CircuitVector& volts,
                           CircuitVector& currents)
{
    if (customSolver != nullptr)
    {
        customSolver->solve(pre, Kmat, x, currents);
        return;
    }

    if (currents.size() == 4)
    {
        solveNewton4(pre, Kmat, volts, currents);
        return;
    }

    const NewtonSettings settings = {maxIterations, tolerance, newtonVariant == 1};
    if (currents.size() == 1)
    {
        OnePort ports;
        Eigen::Matrix<float, 1, 1> v1(volts[0]), i1(0.0f);
        solveByNewton(ports, *nonlinearity, settings, Eigen::Matrix<float, 1, 1>(pre[0]),
                      Eigen::Matrix<float, 1, 1>(Kmat(0, 0)), v1, i1);
        volts.resize(1);
        volts[0] = v1[0];
        currents[0] = i1[0];
        return;
    }

    AnyPorts ports;
    solveByNewton(ports, *nonlinearity, settings, pre, Kmat, volts, currents);
}

void Model::solveNewton4(const CircuitVector& pre, const CircuitMatrix& Kmat, CircuitVector& volts,
                         CircuitVector& currents)
{
    Eigen::Vector4f v4 = volts.head<4>(), i4 = Eigen::Vector4f::Zero();
    FourPorts ports;
    solveByNewton(ports, *nonlinearity, {maxIterations, tolerance, newtonVariant == 1}, pre.head<4>(),
                  Kmat.topLeftCorner<4, 4>(), v4, i4);
    currents.resize(4);
    currents = i4;
    volts.resize(4);
    volts = v4;
}

Model::LutCell Model::locateLut(float xIn, const std::vector<float>& axis)
{
    const int size = static_cast<int>(axis.size());
    const float first = axis[0];
    const float last = axis[size_t(size - 1)];

    // Written so that a NaN ends up at the lower end.
    const float xc = std::max(first, std::min(xIn, last));

    // The index comes from the whole span; one cell of correction absorbs the rounding of the
    // stored grid values, so that 0 <= f <= 1.
    const float s = static_cast<float>(size - 1) / (last - first);
    int k = static_cast<int>((xc - first) * s);
    k = std::max(0, std::min(k, size - 2));

    if (axis[size_t(k)] > xc && k > 0)
        --k;
    else if (axis[size_t(k + 1)] < xc && k < size - 2)
        ++k;

    const float x0 = axis[size_t(k)];
    return {k, (xc - x0) / (axis[size_t(k + 1)] - x0)};
}

float Model::interpolateLut(float x, const std::vector<float>& axis, const std::vector<float>& table)
{
    const LutCell cell = locateLut(x, axis);
    return (1.0f - cell.f) * table[size_t(cell.k)] + cell.f * table[size_t(cell.k + 1)];
}
